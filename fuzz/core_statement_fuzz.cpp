// Feeds arbitrary bytes to every statement reader: each must stay inside
// the data, and a reader either moves forward within it or reports an
// overflow as the limit plus one. The connect-request dispatch must always
// answer within its reply buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/com_statement.h"
#include "platform/log.h"

static void quiet(int32_t, const unsigned char*) {}

static void check(const uint8_t* start, const uint8_t* q, const uint8_t* lim)
{
    if (q != lim + 1 && (q < start || q > lim)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    log_set_sink(quiet);
    // A copy of exactly the input's size, so any read past it is caught.
    uint8_t* buf = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    const uint8_t* lim = buf + size;
    uint8_t b;
    uint16_t s;
    uint32_t l;
    char text[32];
    T_TtpEp ep{};
    T_UName un{};
    T_TkUid uid{};
    T_TkDid did{};
    T_Svcl svcl{};
    T_ComSt st{};
    int32_t code = 0;
    uint8_t mem[16];
    check(buf, com_unpack_byte(buf, lim, &b), lim);
    check(buf, com_unpack_short(buf, lim, &s), lim);
    check(buf, com_unpack_long(buf, lim, &l), lim);
    check(buf, com_unpack_string(buf, lim, text, sizeof text), lim);
    check(buf, com_unpack_mem_mask(buf, lim, mem, sizeof mem), lim);
    check(buf, com_unpack_ep(buf, lim, &ep), lim);
    check(buf, com_unpack_uname(buf, lim, &un), lim);
    check(buf, com_unpack_tkuid(buf, lim, &uid), lim);
    check(buf, com_unpack_tkdid(buf, lim, &did), lim);
    check(buf, com_unpack_svcl(buf, static_cast<uint32_t>(size), &code, &svcl), lim);
    check(buf, com_unpack_com_st(buf, lim, &st), lim);
    check(buf, com_unpack_error_text(buf, lim, &code, text, sizeof text), lim);
    if (strlen(text) >= sizeof text) abort();
    check(buf, com_unpack_time(buf, lim, &l), lim);
    uint32_t addr;
    uint16_t port, raw;
    check(buf, com_unpack_redirect(buf, lim, &addr, &port, &raw), lim);
    check(buf, com_clt_unpack_vers(buf, lim, &l), lim);
    // A reply read statement by statement, as the clients walk one.
    const uint8_t* p = com_unpack_error(buf, lim, &code);
    while (p < lim) {
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        if (body > lim || st.length > lim - body) break;
        p = body + st.length;
    }
    uint8_t reply[64];
    uint32_t reply_length = sizeof reply;
    com_proc_connect_request(nullptr, nullptr, buf, static_cast<uint32_t>(size), reply, &reply_length);
    if (reply_length > sizeof reply) abort();
    free(buf);
    return 0;
}
