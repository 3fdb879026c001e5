// Feeds arbitrary bytes to the presence client wherever a server's bytes
// reach it: as a push (every pushed statement's handler, through the
// connection's handler), as the reply that completes a user location, an
// access query, a presence query or a message, and to every body reader of
// the client's side. Nothing may read or write outside the data or a
// reader's destination, and every reader either moves forward within the
// data or reports it short. The first byte picks the road; the rest is the
// bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/tkt_kinds.h"
#include "core/uc_calls.h"
#include "crypto/sec_hash.h"
#include "platform/log.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

static void quiet(int32_t, const unsigned char*) {}

// A reader's new position: forward within the data, or past the limit
// (short; a padded reader may report where its padding would end).
static void check_at(const uint8_t* start, const uint8_t* q, const uint8_t* lim, int line)
{
    if (q >= start && q <= lim + 4) return;
    fprintf(stderr, "reader at line %d left the data\n", line);
    abort();
}
#define check(start, q, lim) check_at(start, q, lim, __LINE__)

static void terminated(const char* s, size_t size)
{
    if (strnlen(s, size) >= size) abort();
}

static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

static void bodies(const uint8_t* buf, const uint8_t* lim)
{
    T_CimWelcome w{};
    check(buf, cim_clt_unpack_welcome(buf, lim, &w), lim);
    terminated(w.text, sizeof w.text);
    T_TkGuest g{};
    check(buf, cim_clt_unpack_tkg(buf, lim, &g), lim);
    uint32_t d = 0, a = 0, id = 0;
    uint8_t index = 0, call = 0, message = 0, status = 0;
    check(buf, cim_clt_unpack_acl_response(buf, lim, &d, &a, &index, &call, &message), lim);
    check(buf, cim_clt_unpack_uls_reply(buf, lim, &d, &a, &index), lim);
    // Every buffer size a caller may give, the text and key readers included.
    for (int32_t want : {0, 1, 16, 17, 33, 1024}) {
        char* text = static_cast<char*>(malloc(static_cast<size_t>(want ? want : 1)));
        int32_t size = want;
        T_Cmh c{};
        T_UAddr ua{};
        const uint8_t* q = cim_clt_unpack_cmh_from(buf, lim, &c, &ua, want ? text : nullptr, &size, kKey);
        check(buf, q, lim);
        bool text_kind = c.kind == kCmh_Text || c.kind == kCmh_FileText || c.kind == kCmh_Secret;
        if (want > 0 && q <= lim && text_kind) terminated(text, static_cast<size_t>(want));
        free(text);
    }
    for (const uint8_t* p = buf; p < lim;) {
        T_Cmh c{};
        const uint8_t* q = cim_clt_unpack_cmh_log(p, lim, &c);
        check(p, q, lim);
        if (q > lim || q == p) break;
        p = q;
    }
    int32_t error = 0;
    T_UAddr ua{};
    T_Ticket* t = static_cast<T_Ticket*>(calloc(1, sizeof(T_Ticket)));
    check(buf, cim_clt_unpack_uu_connect(buf, lim, &error, &ua, t), lim);
    free(t);
    uint16_t length = 0, number = 0;
    uint8_t text[2048];
    check(buf, cim_clt_unpack_display_text(buf, lim, &id, &length, text, sizeof text), lim);
    char url[512];
    uint8_t target = 0;
    const uint8_t* q = cim_clt_unpack_display_url(buf, lim, &id, &target, &number, url, sizeof url);
    check(buf, q, lim);
    if (q <= lim) terminated(url, sizeof url);
    T_UName name{};
    char access[64];
    cim_clt_unpack_ppx_id(buf, lim, &name, access, kKey);
    check(buf, cim_unpack_uaddr(buf, lim, &ua), lim);
    uint8_t modes[kCimModes];
    int32_t n = kCimModes;
    check(buf, cim_unpack_cmm(buf, lim, modes, &n), lim);
    check(buf, cim_unpack_query_notify(buf, lim, &d, &a, &index), lim);
    T_CimQueryReply r{};
    check(buf, cim_unpack_query_reply(buf, lim, &r), lim);
    char domain[32], user[16];
    q = cim_unpack_notify(buf, lim, domain, user, &status);
    check(buf, q, lim);
    if (q <= lim) {
        terminated(domain, sizeof domain);
        terminated(user, sizeof user);
    }
    uint8_t stats[kCimStatsLen];
    check(buf, cim_unpack_uu_stats(buf, lim, stats), lim);
    char first[64], second[64];
    check(buf, cim_unpack_log_string(buf, lim, first, sizeof first, second, sizeof second), lim);
}

// Starts one request, sends it and completes it with the bytes.
static void complete(uint8_t pick, uint8_t* buf, uint32_t n)
{
    T_UName bob{"bob", {}};
    T_Uc* uc = uc_db_name_get("example.org", &bob);
    uc->did.domain_id = 9;
    uc->uid.account_id = pick & 1 ? 0 : 20;
    static T_CimPresenceItem list[3];
    switch (pick % 4) {
    case 0: cim_uls_begin(uc, nullptr, 0); break;
    case 1: cim_get_acl_begin(uc, 1); break;
    case 2:
        list[0] = T_CimPresenceItem{20, 9, 0, "bob", "example.org"};
        list[1] = T_CimPresenceItem{21, 9, 0, "\"kim\"", "example.org"};
        list[2] = T_CimPresenceItem{0xFFFFFFFF, 0, 0, "", ""};
        cim_query_notify_begin(1, 1, list, 3, nullptr, 0);
        break;
    default: cim_message_user_begin(uc, kCmh_Text, "hi", nullptr, nullptr); break;
    }
    com_submit_transQ(&g_com_transQ);
    if (core_fake::sent.empty()) return;
    auto* tr = static_cast<T_Transaction*>(core_fake::sent.back().context);
    com_tr_complete(tr, buf, static_cast<int32_t>(n), 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    static T_ComTtpTc tc;
    if (!ready) {
        log_set_sink(quiet);
        sec_init(1, 2);
        tr_new_pool(16, 8);
        tr_init_transQ(&g_com_transQ);
        com_client_init_id(&g_myID);
        g_hcim = static_cast<T_Service*>(calloc(1, sizeof(T_Service)));
        g_hcim->type = kSvType_Cim;
        strcpy(g_hcim->host, "cim.example.org");
        g_hcim->ep = T_TtpEp{0x0A000001, kPortCim, 0};
        for (int i = 0; i < 16; i++) g_hcim->session_key[i] = kKey[i];
        ready = true;
    }
    if (size == 0) return 0;
    // A copy of exactly the bytes' size, so any read past them is caught.
    uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    memcpy(buf, data + 1, n);
    const uint8_t* lim = buf + n;

    tr_delete_transQ(&g_com_transQ);
    core_fake::reset_ttp();
    core_fake::reset();
    g_hcim->tc = &tc;
    g_hcim->state = kSv_Idle;
    g_hcim->ticket.held = 1;
    g_cim_state.state = kSs_LoggedOn;
    g_cim.stats_wanted = 0;
    T_TtpMsg msg{};
    uint8_t pick = data[0];
    if (pick < 96) {
        cim_connect_handler(&tc, &msg, nullptr, kMsg_Request, buf, n, nullptr, 0);
    } else if (pick < 192) {
        complete(pick, buf, n);
    } else {
        bodies(buf, lim);
    }
    tr_delete_transQ(&g_com_transQ);
    g_hcim->tc = nullptr;
    free(buf);
    return 0;
}
