// Feeds arbitrary bytes to the UDS client wherever a server's bytes reach
// it: as the reply that completes a logon, a TGT or a service-ticket
// request (through the connection's handler), as a push, and to every
// body reader of the client and the server. Nothing may read outside the
// data, and every reader either moves forward within it or reports it
// short. The first byte picks the completion; the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/uds/uds_client.h"
#include "crypto/sec_hash.h"
#include "platform/log.h"
#include "tests/support/core/ttp/com_ttp_double.h"

static void quiet(int32_t, const unsigned char*) {}

static void check(const uint8_t* start, const uint8_t* q, const uint8_t* lim)
{
    if (q != lim + 1 && (q < start || q > lim)) abort();
}

static T_Service* make_service(uint8_t type)
{
    T_Service* sv = static_cast<T_Service*>(calloc(1, sizeof(T_Service)));
    sv->type = type;
    strcpy(sv->host, "example.org");
    sv->ep = T_TtpEp{0x0A000001, kPortUds, 0};
    for (int i = 0; i < 16; i++) sv->session_key[i] = static_cast<uint8_t>(i * 7 + 1);
    return sv;
}

static void bodies(const uint8_t* buf, const uint8_t* lim, uint32_t size)
{
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    T_UdsFetchHeader h{};
    const uint8_t* p = uds_clt_unpack_fetch_header(buf, lim, &h);
    check(buf, p, lim);
    // A fetch reply walked as the account list reads it.
    while (p <= lim && p < lim) {
        T_UdsFetchRec r{};
        const uint8_t* q = uds_clt_unpack_fetch(p, lim, h.fields, &r);
        check(p, q, lim);
        if (q > lim || q == p || strlen(r.email) >= sizeof r.email) break;
        p = q;
    }
    T_UdsCreateUser cu{};
    check(buf, uds_unpack_create_user(buf, lim, &cu), lim);
    if (strlen(cu.domain) >= sizeof cu.domain || strlen(cu.name) >= sizeof cu.name) abort();
    uint8_t kind = 0;
    char text[64];
    check(buf, uds_unpack_acc_url_req(buf, lim, &kind, text, sizeof text), lim);
    char url[512];
    uds_clt_unpack_acc_url(buf, size, url, sizeof url, key);
    if (strlen(url) >= sizeof url) abort();
    char gpass[16];
    uds_clt_unpack_gpass(buf, size, gpass, key);
    if (strlen(gpass) >= sizeof gpass) abort();
    T_UdsPuserRequest pu{};
    uds_srv_unpack_create_puser(buf, size, &pu, key);
    T_UdsConfirmPuser cp{};
    int32_t code = 0;
    uds_clt_unpack_confirm_puser(buf, lim, &cp, key, &code);
    char d[32], n[21], e[65];
    uint8_t mode;
    check(buf, uds_unpack_admin_disable(buf, lim, d, n, &mode), lim);
    check(buf, uds_unpack_admin_disable_email(buf, lim, e, &mode), lim);
    uint32_t start;
    check(buf, uds_unpack_admin_fetch(buf, lim, &start, &mode), lim);
    T_ComSvh svh{};
    const uint8_t* sq = com_unpack_service_header(buf, lim, &svh);
    if (sq != lim && sq != lim + 1) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        log_set_sink(quiet);
        sec_init(1, 2);
        tr_new_pool(16, 8);
        g_uds = make_service(kSvType_Uds);
        g_hcim = make_service(kSvType_Cim);
        g_hcds = make_service(kSvType_Cds);
        ready = true;
    }
    if (size == 0) return 0;
    // A copy of exactly the reply's size, so any read past it is caught.
    uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    memcpy(buf, data + 1, n);
    const uint8_t* lim = buf + n;

    tr_delete_transQ(&g_com_transQ);
    core_fake::reset_ttp();
    for (T_Service* sv : {g_uds, g_hcim, g_hcds}) {
        sv->state = kSv_Idle;
        sv->ticket.held = 0;
    }
    static T_ComTtpTc tc;
    g_uds->tc = &tc;
    memset(g_uds_clt_admin_key, data[0] & 1, sizeof g_uds_clt_admin_key);
    T_TtpMsg msg{};

    static const T_TrComplete completions[] = {uds_logon_complete, uds_get_TGT_ticket_complete,
                                               uds_get_CIM_ticket_complete, uds_get_CDS_ticket_complete};
    uint8_t pick = data[0] >> 1;
    if (pick < 4) {
        T_Transaction* tr = tr_new_tr();
        if (tr != nullptr) {
            tr->service = g_uds;
            tr->state = kTrs_Sent;
            tr->complete = completions[pick];
            int32_t type = pick == 0 ? ((data[0] & 1) ? kMsg_Refused : kMsg_Accepted) : kMsg_Reply;
            uds_client_connect_handler(&tc, &msg, tr, type, nullptr, 0, buf, n);
            tr_delete_tr(tr);
        }
    } else if (pick < 8) {
        uds_client_connect_handler(&tc, &msg, g_uds, kMsg_Request, buf, n, nullptr, 0);
    } else {
        bodies(buf, lim, n);
    }
    g_uds->tc = nullptr;
    tr_delete_transQ(&g_com_transQ);
    free(buf);
    return 0;
}
