// Feeds arbitrary bytes to the readers of whole tickets: the peer's reader
// with an authority-key table that knows one authority, and the client's
// reader under a session key. Kept sections must fit their fields and the
// readers must stay inside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "platform/log.h"

static void quiet(int32_t, const unsigned char*) {}

static void check_ticket(const T_Ticket& t)
{
    if (t.auth_hdr.length > kTkAuthorityBody || t.domain_hdr.length > kTkDomainBody ||
        t.user_hdr.length > kTkUserBody || t.email_hdr.length > kTkEmailBody || t.join_hdr.length > kTkJoinBody ||
        t.s6_hdr.length > kTkTgtSessionBody || t.tkl.length > 30 || t.user.name_count > kTkMaxNames)
        abort();
    if (strnlen(t.auth_name, 32) == 32 || strnlen(t.email, 65) == 65 || strnlen(t.svcl.host, 32) == 32) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static T_AkLu* table = nullptr;
    if (table == nullptr) {
        log_set_sink(quiet);
        sec_init(1, 2);
        uint8_t master[16] = {9}, key[16] = {1, 2, 3};
        table = tkt_ak_lu_new(nullptr, nullptr, master);
        tkt_ak_lu_new_ak(table, "uds.example.org", 7, key);
    }
    uint8_t* buf = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    const uint8_t* lim = buf + size;
    int32_t code = 0;
    T_Ticket t{};
    T_TkMachine machine{};
    const uint8_t* p = tkt_decode_ticket(buf, lim, &code, &t, &machine, table);
    if (p < buf || p > lim) abort();
    check_ticket(t);
    if (code == 0) tkt_validate_ticket(&t);
    T_Ticket c{};
    const uint8_t s[16] = {4, 5, 6};
    p = tkt_unpack_ticket(buf, lim, &code, &c, s);
    if (p < buf || p > lim) abort();
    check_ticket(c);
    T_Ticket n{};
    tkt_decode_ticket(buf, lim, &code, &n, nullptr, nullptr);
    check_ticket(n);
    free(buf);
    return 0;
}
