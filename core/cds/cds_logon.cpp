// The place-directory logon, its reply, the events of the connection and
// the dispatcher of what the server pushes on it (see cds_client.h). The
// logon waits for the CDS ticket and the server's address; its result
// decides whether to retry with a corrected clock, a new ticket or a fresh
// address. Main thread.
#include <cstdio>
#include <cstring>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_home_logon.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/uc_calls.h"
#include "core/uds/uds_client.h"
#include "core/ui_calls.h"
#include "crypto/sec_wipe.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "net/rfp_engine.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"

// This client's endpoint as the server sees it. The kCds_EpPublic statement of the logon reply
// fills it, and logged_on compares its port with the one the CIM service reported.
T_TtpEp g_cds_my_ep;

namespace {

enum : uint32_t { kMsgLoggingOn = 57 };

constexpr int32_t kErrorTextMax = 256;
// From the second failure on, cds_reset_try lets this many seconds pass after the last one before
// it resets the services again.
constexpr uint32_t kResetQuietSeconds = 10;

void ep_text(char* out, size_t size, const T_TtpEp& ep)
{
    const uint32_t a = ep.address;
    snprintf(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, ep.port);
}

// What follows a successful logon.
void logged_on(T_Transaction* tr, T_Service* sv, const uint8_t* p, const uint8_t* end)
{
    // The reply is read first because its statements fill g_cds_my_ep and the clock offset, and
    // the log line and port comparison below need the former.
    cds_clt_proc_logon_reply(sv, p, end);
    // Set before com_save_service so that the record handed over already holds the endpoint that
    // has just worked.
    sv->last_good = sv->ep;
    com_save_service(g_client_svc_dbh, sv, g_client_key);
    com_user_ak_lu_save_key(sv);
    g_cds_state.logged_on_once = 1;
    char ep[32];
    ep_text(ep, sizeof ep, g_cds_my_ep);
    ttp_os_log("CDS logon complete public addr = %s\n", ep);
    // A translator that maps each connection to its own port gives the two
    // services different public ports: direct connections will struggle.
    if (cim_get_my_ep().port != g_cds_my_ep.port) {
        ttp_os_log("Connection oriented nat found\n");
        ui_com_help_alert("nat_alert.txt");
    }
    com_client_adjust_retry(&g_cds_state, 1);
    // A success clears the counts of earlier failures, so the next lost connection starts from
    // zero and cds_reset_try does not hold it back.
    tr->tries = 0;
    g_cds_state.state = kSs_LoggedOn;
    g_cds_state.failure_count = 0;
    g_cds_state.logon_time = com_local_time();
    com_pl_set_comment(nullptr);

    char path[256];
    int32_t join = 0;
    // The path is read and then cleared in the configuration, so one logon uses it and a later
    // reconnect does not open it again.
    com_cfg_get_open_path(path, &join);
    path[sizeof path - 1] = 0;
    com_cfg_set_open_path("", 0);
    const bool guest = (g_myID.flags & kIdFlagGuest) != 0;
    // The order decides: a guest without bit 0x100 gets com_ab_close even if a path is waiting.
    // Otherwise a path wins, and only a guest without one is sent home. Any other user without a
    // path stays where he is.
    if (guest && !(g_myID.flags & 0x100)) com_ab_close();
    else if (path[0]) com_pl_open_path(path, join);
    else if (guest) com_pl_open_home();
}

}  // namespace

// ---- The logon ----

namespace {

// A refusal the server explains: the logon ends and keeps its ticket.
constexpr int32_t kFinalCodes[] = {25};

void lost(bool on)
{
    if (on) com_pl_disconnected();
}

// What the shared home logon code needs to run this service. The entries are positional and must
// follow the order of T_ComHomeClient. The service pointer and the state go in by address, so the
// shared code works on the current values and not on a copy.
const T_ComHomeClient kCdsClient = {"cds",
                                    &g_hcds,
                                    &g_cds_state,
                                    kCdsLogonTries,
                                    uds_get_CDS_ticket_begin,
                                    cds_compose_logon,
                                    cds_home_logon_cont,
                                    cds_home_logon_complete,
                                    cds_connect_handler,
                                    cds_clt_proc_request,
                                    kFinalCodes,
                                    false,
                                    lost};

}  // namespace

// The steps run in com_home_logon_begin, which finds the compose, continue and complete functions
// of this file through kCdsClient.
int32_t cds_home_logon_begin(T_Transaction* caller, int32_t step)
{
    return com_home_logon_begin(kCdsClient, caller, step);
}

int32_t cds_home_logon_cont(T_Transaction* tr) { return com_home_logon_cont(kCdsClient, tr); }

// Builds the logon request between buf and lim and returns its length, or 0 if it does not fit.
// Each packer takes the write position and returns the next one. A position past lim means
// overflow, so a single test at the end covers all of them.
int32_t cds_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = com_pack_service_header(buf, lim, kSvc_Cds, sv->host, 1);
    // The packet key becomes the session key that the ticket statement below carries to the
    // server.
    sv->packet_key = sv->session_key;
    T_TkSession session{};
    // Bound to session so that the stack copy of the key is cleared on return. The lambda below
    // borrows session by reference, so both must live until the statement is packed.
    SecWipe wipe_session(session);
    session.time = com_service_time(sv);
    memcpy(session.key, sv->session_key, 16);
    const T_TkGuest* guest = (sv->type & kSvType_Guest) ? &sv->ticket.guest : nullptr;
    p = cds_statement(p, lim, kCds_Ticket, 0,
                      [&](uint8_t* b, uint8_t* l) { return tkt_encode_user_ticket(b, l, &sv->ticket, &session, guest); });
    p = com_pack_time_st(p, lim);
    T_TtpEp ep{};
    RFP_GetEP(&ep.address, &ep.port);
    // A loopback address would point any other machine at itself, so it is sent as 0. The port
    // still goes out.
    if (PIO_addr_is_loopback(ep.address)) ep.address = 0;
    p = cds_clt_pack_ep_private(p, lim, &ep);
    p = cds_statement(p, lim, kCds_UuKey, 0,
                      [&](uint8_t* b, uint8_t* l) { return tkt_encode_uu_key(b, l, 1, sv->uu_key, sv->session_key); });
    p = cds_statement(p, lim, kCds_HomeNode, 0,
                      [&](uint8_t* b, uint8_t* l) { return cds_pack_home_node(b, l, com_pl_get_home_node(), 0, 0); });
    p = cds_statement(p, lim, kCds_MbrNode, 0,
                      [&](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, com_pl_get_mbr_node()); });
    p = cds_statement(p, lim, kCds_Status, 0, [&](uint8_t* b, uint8_t* l) {
        // An index outside the name table falls back to 0, so cmm is not read past its end. An
        // index equal to kIdNames is already outside.
        uint8_t index = g_myID.name_index >= kIdNames ? 0 : g_myID.name_index;
        b = com_pack_byte(b, l, static_cast<uint8_t>(com_ab_get_online_status()));
        b = com_pack_byte(b, l, g_myID.cmm[index]);
        return com_pack_byte(b, l, com_pl_get_call_busy());
    });
    return p > lim ? 0 : static_cast<int32_t>(p - buf);
}

// Ends one logon attempt. The error code comes from the transaction and, if there is data, from
// the reply itself. Success goes to logged_on with the rest of the reply, and anything else goes
// to the shared retry logic, which gets the same rest.
void cds_home_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    const uint8_t* end = data ? data + length : nullptr;
    const uint8_t* p = nullptr;
    char text[kErrorTextMax];
    text[0] = 0;
    int32_t code = kCom_NoData;
    if (sv != nullptr) {
        code = com_tr_error(data, length);
        if (data != nullptr) {
            ui_com_logon_set_status(uss(kMsgLoggingOn));
            p = com_unpack_error_text(data, end, &code, text, sizeof text);
            // A short reply can leave the position past the end. It is pulled back so that the
            // version read and the later readers start inside the data.
            if (p > end) p = end;
            uint32_t version = 0;
            const uint8_t* q = com_clt_unpack_vers(p, end, &version);
            // The version is taken only if it is wholly there; otherwise p stays put and the bytes
            // are left to the next reader. A version of 0 keeps the stored one.
            if (q <= end) {
                p = q;
                if (version != 0) be_put32(sv->version, version);
            }
        }
        sv->state = kSv_Idle;
    }
    ttp_os_log("cds_home_logon_complete return = %d\n", code);
    // Off comes first for every outcome. logged_on then raises the state to kSs_LoggedOn, while a
    // failure stays at Off unless the retry changes it.
    g_cds_state.state = kSs_Off;
    if (sv == nullptr) return;
    if (code == kCom_Ok) {
        logged_on(tr, sv, p, end);
        return;
    }
    bool queued = com_home_logon_retry(kCdsClient, tr, sv, code, p, end);
    // The network error is shown only when no further attempt was queued, so it does not appear
    // while another one is on its way.
    if (!queued && code == kCom_NoAnswer) ui_com_logon_set_status(com_network_error(sv));
}

// Walks the statements of the reply, each a header with type and length followed by its body.
// Unknown types are logged and skipped. A statement that runs past lim ends the walk, but what was
// read before it stays in force and the places model is still told of the connection.
int32_t cds_clt_proc_logon_reply(T_Service* sv, const uint8_t* p, const uint8_t* lim)
{
    while (p != nullptr && p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The body is tested against lim first, so the subtraction is only relied on for a body
        // inside the reply.
        if (body > lim || st.length > lim - body) break;
        const uint8_t* end = body + st.length;
        switch (st.type) {
        case kSt_Time: {
            uint32_t t = 0;
            // Server time minus local time, in seconds: server 1000 and local 940 give 60. With
            // the two swapped the unsigned difference wraps, and the cast turns it into -60.
            if (com_unpack_long(body, end, &t) <= end) sv->clock_offset = static_cast<int32_t>(t - com_local_time());
            break;
        }
        case kCds_HomeNode: {
            uint32_t id = 0, flags = 0, key = 0;
            if (cds_unpack_home_node(body, end, &id, &flags, &key) <= end) com_pl_set_home_node(id, flags, key);
            break;
        }
        case kCds_MbrNode: {
            uint32_t id = 0, id2 = 0;
            uint8_t role = 0;
            const uint8_t* q = com_unpack_long(body, end, &id);
            q = com_unpack_long(q, end, &id2);
            // The three reads are chained and tested once: a short body shows as a position past
            // end, and then none of the values are used.
            q = com_unpack_byte(q, end, &role);
            if (q <= end) com_pl_set_mbr_node(id, id2, role);
            break;
        }
        case kCds_EpPublic: com_unpack_ep(body, end, &g_cds_my_ep); break;
        case kCds_InsertPath: cds_clt_proc_insert_path(body, end); break;
        case kCds_ServerRoot: {
            uint32_t id = 0, flags = 0;
            const uint8_t* q = com_unpack_long(body, end, &id);
            q = com_unpack_long(q, end, &flags);
            if (q <= end) com_pl_set_server_root(id, flags);
            break;
        }
        case kCds_DisplayText: cds_clt_proc_display_text(body, end, true); break;
        default: ttp_os_log("cds_clt_unpack_reply unknown type = %d\n", st.type); break;
        }
        // Moves on by the declared length, not by what the case consumed, so extra bytes in a
        // known statement do no harm.
        p = end;
    }
    com_pl_connected();
    return 0;
}

// ---- The connection ----

int32_t cds_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                            uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    return com_home_connect_handler(kCdsClient, tc, msg, context, type, request, request_length, reply,
                                    reply_length);
}

namespace {

// Handles one pushed statement and returns where the next one begins. That is end for all but the
// joins, which also consume the member list behind them and therefore need lim.
const uint8_t* push_st(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t* lim, int32_t* c)
{
    switch (st->type) {
    case kSt_Time: cds_clt_proc_time(body, end, c); break;
    case kCds_Logoff: ttp_os_log("cds_client got LOGOFF\n"); break;
    case kCds_InsertPath: cds_clt_proc_insert_path(body, end); break;
    case kCds_MbrDisconnect: cds_clt_proc_mbr_disconnect(st, body, end, c); break;
    case kCds_NodeUpdate: cds_clt_proc_update_node(st, body, end, c); break;
    case kCds_MsgChat: cds_clt_proc_msg_chat(body, end); break;
    case kCds_JoinNew:
    case kCds_JoinUpdate: return cds_clt_proc_join(st, body, end, lim, c);
    case kCds_DisplayText: cds_clt_proc_display_text(body, end, false); break;
    case kCds_NodeMsg: cds_clt_proc_node_msg(body, end); break;
    case kCds_DisplayUrl: cds_clt_proc_display_url(body, end); break;
    default:
        *c = kCom_Unknown;
        ttp_os_log("cds client got unknown request type = %d\n", st->type);
        break;
    }
    return end;
}

}  // namespace

int32_t cds_clt_proc_push(const uint8_t* data, uint32_t length) { return com_proc_push(data, length, push_st); }

void cds_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    // The status of the push goes back to the server as the answer to the same message.
    com_send_error(tc, msg, cds_clt_proc_push(data, length));
}

void cds_clt_proc_time(const uint8_t* body, const uint8_t* end, int32_t* status)
{
    uint32_t t = 0;
    if (com_unpack_long(body, end, &t) > end) {
        *status = kCom_Malformed;
        return;
    }
    // The same calculation as in the logon reply, but a push can come when g_hcds is null, and
    // then the time is dropped.
    if (g_hcds != nullptr) g_hcds->clock_offset = static_cast<int32_t>(t - com_local_time());
}

void cds_disconnect_ttp(T_Service* sv)
{
    com_sv_disconnect(sv);
    // Only the current directory service may turn the state off; disconnecting another service
    // object leaves it alone.
    if (sv != nullptr && sv == g_hcds) g_cds_state.state = kSs_Off;
}

// Returns 0 if the caller must wait and 1 if there is nothing to wait for or the reset was done.
// With two failures, the last at 100, a call at 105 returns 0 and one at 110 resets. After a
// single failure it resets at once.
int32_t cds_reset_try()
{
    ttp_os_log("cds_reset_try status %d\n", g_cds_state.state);
    if (g_cds_state.state != kSs_WaitRetry) return 1;
    const uint32_t now = com_local_time();
    ttp_os_log("cds_reset_try local time %d last_fail %d\n", now, g_cds_state.failure_time);
    if (g_cds_state.failure_count > 1 && now - g_cds_state.failure_time < kResetQuietSeconds) return 0;
    ttp_os_log("cds_reset_try reset services\n");
    com_reset_services();
    // Leaves kSs_WaitRetry, so the next call returns at the first test and does not reset twice.
    g_cds_state.state = kSs_Off;
    return 1;
}
