// The presence logon, its reply and welcome, and the events of the
// presence connection (see cim_client.h). Main thread.
#include <cstdio>
#include <cstring>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/cim/cim_statement.h"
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
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "net/relay.h"
#include "net/rfp_engine.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Composes the logon request to the presence server, reads the reply and either brings the client
// into the logged-on state or passes the failure on. The begin, continue and connection entry
// points hand kCimClient to the shared home-logon code, and that record names this file's compose
// and complete functions as callbacks. Completion takes the result, its text and the server
// version off the front of the reply, and logged_on then walks the remaining statements. What
// these yield lands in the service record, g_myID, g_cim and g_cim_state, whose state field
// decides cim_is_connected.
T_CimClient g_cim;

namespace {

// Ids passed to uss(). Several of the texts serve as snprintf formats, so their placeholders must
// match the arguments at each call.
enum : uint32_t {
    kMsgLoggingOn = 57,
    kMsgWelcomeUser = 59,
    kMsgDisconnectedPrevious = 60,
    kMsgLastLogon = 61,
    kMsgEmail = 62,
    kMsgCounts = 63,
    kMsgLogonFailed = 64,
    kMsgWelcomeGuest = 142,
    kMsgGuestOf = 143,
    kMsgPatience = 204,
};

constexpr uint32_t kPatienceAt = 33;          // messages plus missed calls
constexpr uint32_t kTicketFlagProfile = 0x40;
// A last_logon value that is a marker and not a time, so it must be tested for before any
// conversion to a date.
constexpr uint32_t kJustDisconnected = 0xFFFFFFFF;
constexpr int32_t kWelcomeMax = 512;
constexpr int32_t kErrorTextMax = 512;

// size is the whole capacity of out, which must already be terminated. With 500 of 512 bytes used,
// 12 are offered to the copy; at 511 used nothing more is added.
void append(char* out, int32_t size, const char* text)
{
    size_t n = strlen(out);
    if (static_cast<int32_t>(n) + 1 < size) strncpyn(out + n, text, size - static_cast<int32_t>(n));
}

// What follows a successful logon.
void logged_on(T_Transaction* tr, T_Service* sv, const uint8_t* p, const uint8_t* end)
{
    // Cleared first, so a reply without a service header does not leave the previous server's
    // numbers standing.
    g_cim_state.server_service = g_cim_state.server_version = g_cim_state.server_build = 0;
    // Zeroed, so without a welcome statement the counts are 0 and no backlog is expected.
    T_CimWelcome w{};
    cim_clt_proc_logon_reply(sv, p, end, &w);
    ttp_os_log("CIM logon vers %d build %d\n", g_cim_state.server_version, g_cim_state.server_build);
    com_client_update_id(&sv->ticket, sv);
    if (cim_clt_proc_welcome(sv, &w)) {
        ttp_os_log("Pre-acquire new cim ticket due to expire\n");
        uds_get_CIM_ticket_begin(0);
    }
    // Moves the flag rather than copying it: a later logon arms it again only if it has been set
    // anew.
    g_myID.delete_local_armed = g_myID.delete_local;
    g_myID.delete_local = 0;
    // Set before the save, so the record handed over already names the address that worked.
    sv->last_good = sv->ep;
    com_save_service(g_client_svc_dbh, sv, g_client_key);
    com_folder_set(&sv->ticket, &g_myID);
    com_user_new(&g_myID);
    com_user_ak_lu_save_key(sv);
    com_user_server_reachable();

    g_cim_state.logged_on_once = 1;
    char ep[32];
    // The high byte is printed first: 0x0A000001 gives 10.0.0.1.
    const uint32_t a = g_cim.public_ep.address;
    snprintf(ep, sizeof ep, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             g_cim.public_ep.port);
    ttp_os_log("CIM logon complete public addr = %s\n", ep);
    com_client_adjust_retry(&g_cim_state, 1);
    tr->tries = 0;
    // The caller left the state at off, so cim_is_connected turns true only here; the steps above
    // still run as not connected.
    g_cim_state.state = kSs_LoggedOn;
    g_cim_state.failure_count = 0;
    g_cim_state.logon_time = com_local_time();

    // A collection copies this logon's session key and builds its path from g_myID.folder, so both
    // must be in place. 8 missed calls with 56 messages start one, 8 with 55 do not.
    cim_clt_defer_init(w.missed, w.messages);
    com_ui_logon_complete(1, 0);
    if (com_user_open_missed_get()) com_open_missed();
    else if (com_user_unread_total() || w.missed || w.messages) com_ab_set_ppc(1, 0);
    cim_get_log_begin();
    com_ab_update_online(1);
    if (sv->ticket.user.flags & kTicketFlagProfile) com_profile_access_activate(1);
    cds_home_logon_begin(nullptr, 0);
    com_cfg_proc_insert_user();
    uint8_t r[16];
    sec_random_16(r);
    // Four of the random bytes, first one highest, make a fresh key for each logon: 12 34 56 78 in
    // hex becomes 0x12345678. The buffer is then wiped.
    uint32_t relay_key = (uint32_t{r[0]} << 24) | (uint32_t{r[1]} << 16) | (uint32_t{r[2]} << 8) | r[3];
    sec_wipe(r, sizeof r);
    ppx_set_account(g_myID.account_id, g_myID.domain_id, relay_key);
    com_user_ppx_get_home_addr(0);
    com_cfg_proc_call_path();
    ui_com_server_status_update();
    ttp_os_log("cim connected id_tku_flags %x\n", sv->ticket.user.flags);
}

}  // namespace

// ---- The logon ----

namespace {

// Results that end the logon and keep its ticket: refusals the server
// explains, and a mobile user's domain it does not know.
constexpr int32_t kFinalCodes[] = {kCimR_Refused, kCimR_NoRetry53, kCimR_NoRetry54, kCimR_MobileNoDomain};

// Acts only on false; a call with true changes nothing on display.
void lost(bool on)
{
    if (!on) ui_com_server_status_update();
}

// A reply or abort with no transaction still counts against the service.
const T_ComHomeClient kCimClient = {"cim",
                                    &g_hcim,
                                    &g_cim_state,
                                    kCimLogonTries,
                                    uds_get_CIM_ticket_begin,
                                    cim_compose_logon,
                                    cim_home_logon_cont,
                                    cim_home_logon_complete,
                                    cim_connect_handler,
                                    cim_clt_proc_request,
                                    kFinalCodes,
                                    true,
                                    lost};

}  // namespace

int32_t cim_home_logon_begin(T_Transaction* waiting, int32_t step)
{
    return com_home_logon_begin(kCimClient, waiting, step);
}

int32_t cim_home_logon_cont(T_Transaction* tr) { return com_home_logon_cont(kCimClient, tr); }

// The packers are chained without a check after each one: a statement that does not fit leaves p
// beyond lim, and the single test at the end turns that into 0. The session key must be in sv
// beforehand.
int32_t cim_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim)
{
    uint8_t* p = com_pack_service_header(buf, lim, kSvc_Cim, sv->host, 1);
    // Refers to the key's storage and makes no copy, so a later change of session_key shows
    // through packet_key too.
    sv->packet_key = sv->session_key;
    T_TkSession session{};
    SecWipe wipe_session(session);
    session.time = com_service_time(sv);
    memcpy(session.key, sv->session_key, 16);
    // A null guest tells the encoder that this is no guest logon.
    const T_TkGuest* guest = (sv->type & kSvType_Guest) ? &sv->ticket.guest : nullptr;
    p = cim_statement(p, lim, kCim_Ticket, 0,
                      [&](uint8_t* b, uint8_t* l) { return tkt_encode_user_ticket(b, l, &sv->ticket, &session, guest); });
    p = com_pack_time_st(p, lim);
    T_TtpEp ep{};
    RFP_GetEP(&ep.address, &ep.port);
    if (PIO_addr_is_loopback(ep.address)) ep.address = 0;
    com_ttp_set_ep_ticket_id(com_user_make_ep_id(&ep));
    p = cim_clt_pack_ep_private(p, lim, &ep);
    T_TtpEp pub{};
    // The public address is optional: the statement is left out when none is known or it is 0.
    if (com_clt_get_public_ip(&pub) && pub.address != 0) {
        ttp_os_log("set ep public %x %u\n", pub.address, pub.port);
        p = cim_clt_pack_ep_public(p, lim, &pub);
    }
    // Encoded with the session key, the same one the ticket statement above carries.
    p = cim_statement(p, lim, kCim_UuKey, 0,
                      [&](uint8_t* b, uint8_t* l) { return tkt_encode_uu_key(b, l, 1, sv->uu_key, sv->session_key); });
    return p > lim ? 0 : static_cast<int32_t>(p - buf);
}

// Runs for replies and for failures alike, so data may be null. Each path ends in logged_on, in a
// retry that has taken over, or in a failure report, apart from the ticket case explained below.
void cim_home_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    const uint8_t* end = data ? data + length : nullptr;
    const uint8_t* p = nullptr;
    char text[kErrorTextMax];
    text[0] = 0;
    // This code stands when the transaction has no service, in which case the reply is not read at
    // all.
    int32_t code = kCom_NoData;
    if (sv != nullptr) {
        // Two stages: first whether a usable reply came, then, only if so, the server's own
        // result, which replaces code.
        code = com_tr_error(data, length);
        if (code == 0) {
            ui_com_logon_set_status(uss(kMsgLoggingOn));
            p = com_unpack_error_text(data, end, &code, text, sizeof text);
            // An overrun is cut back to end, so the later readers see an empty rest instead of a
            // pointer outside the reply.
            if (p > end) p = end;
            uint32_t version = 0;
            const uint8_t* q = com_clt_unpack_vers(p, end, &version);
            // The version is optional: p moves on only when it could be read, and a version of 0
            // keeps the stored one.
            if (q <= end) {
                p = q;
                if (version != 0) be_put32(sv->version, version);
            }
        }
        sv->state = kSv_Idle;
    }
    ttp_os_log("cim_home_logon_complete return = %d cv_build %d\n", code, g_cim_state.server_build);
    // Off for every outcome; logged_on raises it again on success.
    g_cim_state.state = kSs_Off;
    if (sv == nullptr) {
        com_ui_logon_complete(0, code);
        return;
    }
    if (code == kCimR_MobileNoDomain) ttp_os_log("cim_home_logon_complete mobile_no_domain\n");
    // True means the shared code has taken the logon over, so nothing is reported to the user yet.
    if (code != kCom_Ok && com_home_logon_retry(kCimClient, tr, sv, code, p, end)) return;
    if (code == kCom_Ok) {
        logged_on(tr, sv, p, end);
        return;
    }
    // 34 while waiting on the ticket: its request failed and has told the
    // user already. 34 while waiting on the address: the lookup failed.
    if (code == kCom_Unavailable && tr->step == kHomeStep_Ticket) return;
    // Network failures get a text of their own; otherwise the server's explanation is preferred to
    // the general one. A cancelled logon shows no text, but its completion is still reported
    // below.
    if (code == kCom_NoAnswer || code == kCom_Unavailable) ui_com_logon_set_status(com_network_error(sv));
    else if (code != kCom_Cancelled) ui_com_logon_set_status(text[0] ? text : uss(kMsgLogonFailed));
    com_ui_logon_complete(0, code);
}

// ---- The logon reply and the welcome ----

void cim_clt_proc_logon_reply(T_Service* sv, const uint8_t* p, const uint8_t* lim, T_CimWelcome* w)
{
    // Reset so that a guest entry from an earlier logon does not survive a reply that brings none.
    sv->ticket.guest.index = 0;
    while (p != nullptr && p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The length is compared with the bytes left, after body is known to lie within lim, so no
        // pointer is formed past the buffer. A statement claiming 10 bytes with 6 left ends the
        // reading; those before it stay applied.
        if (body > lim || st.length > lim - body) return;
        const uint8_t* end = body + st.length;
        switch (st.type) {
        case kCim_ServiceHeader:
            if (end - body >= 3) {
                g_cim_state.server_service = body[0];
                g_cim_state.server_version = body[1];
                g_cim_state.server_build = body[2];
            }
            break;
        case kCim_Time: {
            uint32_t t = 0;
            // Unsigned subtraction read as signed: server time 1000 against local 1005 gives -5,
            // which cim_time_from_local adds back.
            if (com_unpack_long(body, end, &t) <= end) sv->clock_offset = static_cast<int32_t>(t - com_local_time());
            break;
        }
        case kCim_Welcome: cim_clt_unpack_welcome(body, end, w); break;
        case kCim_EpPublic: com_unpack_ep(body, end, &g_cim.public_ep); break;
        case kCim_Tkg: cim_clt_unpack_tkg(body, end, &sv->ticket.guest); break;
        case kCim_UuStats:
            ttp_os_log("cim_clt_proc_logon_reply request UU_STATS\n");
            g_cim.stats_wanted = 1;
            break;
        case kCim_LogString:
            cim_unpack_log_string(body, end, g_cim.log_string, sizeof g_cim.log_string, nullptr, 0);
            ttp_os_log("cim_clt_proc_logon_reply request log string %s\n", fs8(g_cim.log_string));
            break;
        case kCim_DefaultPpx: {
            T_UName name{};
            char access[64];
            // The access text is read with the session key and wiped on leaving the case, once it
            // has been passed on.
            SecWipe wipe_access(access);
            cim_clt_unpack_ppx_id(body, end, &name, access, sv->session_key);
            ttp_os_log("cim default ppx %s\n", fs8(name.name));
            // An empty name leaves the present default alone.
            if (name.name[0]) {
                char uname[32];
                com_string_from_uname(uname, &name);
                com_user_ppx_set_default(uname, access);
            }
            break;
        }
        case kCim_Cmm: {
            // n goes in as the room and comes back as the number of modes. Reading into a local
            // array keeps g_myID.cmm unchanged when the statement is malformed.
            int32_t n = kIdNames;
            uint8_t modes[kIdNames] = {};
            if (cim_unpack_cmm(body, end, modes, &n) > end) break;
            memcpy(g_myID.cmm, modes, static_cast<size_t>(n));
            ttp_os_log("cim_unpack_cmm %x\n", g_myID.cmm[0]);
            // An index outside the table falls back to the first name.
            uint8_t index = g_myID.name_index >= kIdNames ? 0 : g_myID.name_index;
            // Busy needs both low bits: modes 3 and 7 count, 2 does not.
            com_pl_set_call_busy_status((g_myID.cmm[index] & 3) == 3);
            break;
        }
        case kCim_DisplayText: cim_clt_proc_display_text(body, end); break;
        default: ttp_os_log("cim_clt_proc_logon_reply unknown type = %d\n", st.type); break;
        }
        // Moves by the declared length, however much the case has read, so unknown or longer
        // statements do not upset the next one.
        p = end;
    }
}

bool cim_clt_proc_welcome(T_Service* sv, const T_CimWelcome* w)
{
    g_cim.public_ep = w->ep;
    char text[kWelcomeMax] = {};
    char line[kWelcomeMax];
    if (g_myID.flags & kIdFlagGuest) {
        snprintf(line, sizeof line, uss(kMsgWelcomeGuest), g_myID.logon_name.name);
        append(text, sizeof text, line);
        snprintf(line, sizeof line, uss(kMsgGuestOf), g_myID.names[0].name, g_myID.domain);
        append(text, sizeof text, line);
        append(text, sizeof text, w->text);
    } else {
        snprintf(line, sizeof line, uss(kMsgWelcomeUser), g_myID.logon_name.name, g_myID.domain);
        append(text, sizeof text, line);
        // Reported only when the displaced connection came from another address; from the same
        // address the user just sees the current time as last logon.
        if (w->last_logon == kJustDisconnected && w->prev_address != w->ep.address) {
            const uint32_t a = w->prev_address;
            snprintf(line, sizeof line, uss(kMsgDisconnectedPrevious), a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                     a & 255);
        } else {
            uint32_t t = (w->last_logon == 0 || w->last_logon == kJustDisconnected)
                             ? com_local_time()
                             : com_service_to_local_time(sv, w->last_logon);
            char date[96];
            com_date_string(date, sizeof date, t, 0, 1);
            snprintf(line, sizeof line, uss(kMsgLastLogon), date);
        }
        append(text, sizeof text, line);
        // An address that is empty or starts with an asterisk is not shown.
        if (sv->ticket.email[0] && sv->ticket.email[0] != '*') {
            snprintf(line, sizeof line, uss(kMsgEmail), sv->ticket.email);
            append(text, sizeof text, line);
        }
        snprintf(line, sizeof line, uss(kMsgCounts), w->messages, w->missed);
        append(text, sizeof text, line);
        // Up to 32 items the server's own text is shown; from 33 on, the patience message takes
        // its place.
        append(text, sizeof text,
               uint32_t{w->messages} + w->missed < kPatienceAt ? w->text : uss(kMsgPatience));
    }
    ui_com_logon_set_status_welcome(text);
    uint32_t lifetime = sv->ticket.user.expiry - sv->ticket.user.issue;
    // Renewal is due when less than a third of the ticket's lifetime is left: of 900, 299 asks for
    // it and 300 does not.
    return w->ticket_left < lifetime / 3;
}

// ---- The connection ----

int32_t cim_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                            uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    return com_home_connect_handler(kCimClient, tc, msg, context, type, request, request_length, reply,
                                    reply_length);
}

void cim_disconnect_ttp(T_Service* sv)
{
    com_sv_disconnect(sv);
    // Only the current home service changes the state. The null test matters because a null sv
    // would otherwise equal a null g_hcim.
    if (sv != nullptr && sv == g_hcim) g_cim_state.state = kSs_Off;
}

bool cim_is_connected() { return g_cim_state.state == kSs_LoggedOn; }

T_TtpEp cim_get_my_ep() { return g_cim.public_ep; }

uint32_t cim_time_from_local(uint32_t local)
{
    // A negative offset works through unsigned wrap-around: 1005 with -5 gives 1000. Without a
    // service the local time is returned as it is.
    return g_hcim == nullptr ? local : local + static_cast<uint32_t>(g_hcim->clock_offset);
}
