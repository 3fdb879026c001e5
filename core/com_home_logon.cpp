// The logon and connection that the presence and place-directory clients
// share (see com_home_logon.h). Main thread.
#include "core/com_home_logon.h"

#include <algorithm>

#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_statement.h"
#include "core/tkt_sections.h"
#include "platform/log.h"

namespace {

// Carries a home client's logon from the queue to a connection, and back to the queue after a
// failure, taking what differs between clients from its T_ComHomeClient. The continuation picks
// the first prerequisite still missing on each pass, so clearing ticket.held or ep.address is how
// other steps have it fetched anew. Once connected, the handler hands results to com_tr_complete
// and the retry function sorts the failed logons. A logon can be queued only while sv->tc is null,
// which the handler restores when the connection is lost.
void return_msg(const T_ComHomeClient& c, T_TtpMsg* msg)
{
    int32_t err = com_ttp_reply_return(msg);
    if (err) ttp_os_log("%s client ttp_reply_return err = %d\n", c.name, err);
}

// Queues a logon with the failed transaction as the waiting one, at its own step. False when
// com_home_logon_begin refuses, for instance because a connection is still set, so a retryable
// code does not guarantee a retry.
bool again(const T_ComHomeClient& c, T_Transaction* tr) { return com_home_logon_begin(c, tr, tr->step) != 0; }

}  // namespace

int32_t com_home_logon_begin(const T_ComHomeClient& c, T_Transaction* waiting, int32_t step)
{
    ttp_os_log("%s_home_logon_begin\n", c.name);
    T_Service* sv = *c.service;
    if (sv == nullptr) return 0;
    if (sv->tc != nullptr) {
        ttp_os_log("%s_home_logon_begin with v.sv_tc != NULL!!!\n", c.name);
        return 0;
    }
    // Without a host name the held ticket is given up, which sends the continuation to get_ticket
    // before it looks at the address.
    if (sv->host[0] == 0) sv->ticket.held = 0;
    const int32_t reset = com_tr_caller_reset(waiting, step);
    return com_queue_connect_tr(sv, c.cont, c.complete, c.tries, reset);
}

int32_t com_home_logon_cont(const T_ComHomeClient& c, T_Transaction* tr)
{
    T_Service* sv = tr->service;
    // A user's fresh logon passes its reset to each prerequisite once.
    if (!sv->ticket.held) {
        ttp_os_log("%s_home_logon_cont ticket invalid\n", c.name);
        // With reset 1 and nothing held, the first pass calls get_ticket(1) and sets step 1; the
        // next hands 1 to com_get_addr_begin and sets step 2. A later pass finds the higher step
        // and hands on 0, so a prerequisite that is still missing is not reset again.
        int32_t reset = tr->step == kHomeStep_None ? tr->reset : 0;
        if (tr->step == kHomeStep_None) tr->step = kHomeStep_Ticket;
        return c.get_ticket(reset);
    }
    if (sv->ep.address == 0) {
        ttp_os_log("%s_home_logon_cont no IP address\n", c.name);
        int32_t reset = tr->step <= kHomeStep_Ticket ? tr->reset : 0;
        if (tr->step <= kHomeStep_Ticket) tr->step = kHomeStep_Address;
        return com_get_addr_begin(sv, reset);
    }
    tr->step = kHomeStep_Composed;
    int32_t n = c.compose(sv, tr->message, tr->message + kTrMessage);
    tr->message_length = static_cast<uint16_t>(n);
    // The handler and the logon state are set only after this check, so a request that does not
    // fit leaves both as they were.
    if (n == 0) return 0;
    sv->handler = c.handler;
    c.state->state = kSs_LogonInProgress;
    tr->state = kTrs_Ready;
    ttp_os_log("%s_home_logon ready\n", c.name);
    return 1;
}

bool com_home_logon_retry(const T_ComHomeClient& c, T_Transaction* tr, T_Service* sv, int32_t code,
                          const uint8_t* next, const uint8_t* end)
{
    // The client's list comes before the switch, so a code in it ends the logon even where a case
    // below would retry it.
    if (std::find(c.final_codes.begin(), c.final_codes.end(), code) != c.final_codes.end()) return false;
    switch (code) {
    // Ticket and address are kept here; only the time is corrected before the next attempt.
    case kCom_ClockSkew: com_sv_adopt_time(sv, next, end); return again(c, tr);
    case kTk_DomainExpired:
    case kTk_UserExpired:
    case kTk_BadDomain:
    case kTk_BadUser:
    case kCom_Refused:
    case kTk_BadSession:
    case kCom_Redirect:
        // The address is left alone, so only the ticket has to be fetched anew.
        sv->ticket.held = 0;
        return again(c, tr);
    case kCom_NoData:
    case kCom_NoAnswer:
        ttp_os_log("Unexpected result on %s_home_logon = %d\n", c.name, code);
        // On a no, the logon ends with ticket and address kept; otherwise both are cleared and the
        // retry goes through both prerequisites.
        if (!com_client_failure_drops(c.state)) return false;
        sv->ep.address = 0;
        sv->ep.port = 0;
        sv->ticket.held = 0;
        return again(c, tr);
    case kCom_Cancelled: ttp_os_log("%s_home_logon_complete canceled\n", c.name); return false;
    default:
        ttp_os_log("Unexpected result on %s_home_logon = %d\n", c.name, code);
        // No retry here, but the next logon has to start with a new ticket.
        sv->ticket.held = 0;
        return false;
    }
}

int32_t com_home_connect_handler(const T_ComHomeClient& c, T_ComTtpTc* tc, T_TtpMsg* msg, void* context,
                                 int32_t type, uint8_t* request, uint32_t request_length, uint8_t* reply,
                                 uint32_t reply_length)
{
    T_Service* sv = *c.service;
    // A null tc is refused on its own, since it would otherwise equal the null sv->tc of a service
    // without a connection.
    if (sv == nullptr || tc == nullptr || tc != sv->tc) {
        com_sv_wrong_tc(tc, msg, type, c.name);
        return 0;
    }
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    const bool counts = tr != nullptr || c.answers_without_tr;
    switch (type) {
    case kMsg_Request:
        if (request_length == 0) {
            com_ttp_reply_send(tc, msg, nullptr, 0);
            break;
        }
        ttp_os_log("%s client got request length = %d\n", c.name, request_length);
        // The message goes along because this handler neither answers nor returns it after the
        // call.
        c.proc_request(tc, msg, request, request_length);
        break;
    case kMsg_Reply:
        ttp_os_log("%s client got reply length = %d\n", c.name, reply_length);
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 0);
        return_msg(c, msg);
        if (counts) com_sv_unavailable_disc(sv);
        break;
    case kMsg_Accepted:
        ttp_os_log("%s client got connect reply_accept length = %d\n", c.name, reply_length);
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 0);
        return_msg(c, msg);
        if (tr != nullptr && tr->cancelled) com_sv_disconnect(sv);
        break;
    case kMsg_Refused:
        ttp_os_log("%s client got connect reply_refuse length = %d\n", c.name, reply_length);
        if (tr != nullptr) com_tr_complete(tr, reply, static_cast<int32_t>(reply_length), 1);
        return_msg(c, msg);
        break;
    case kMsg_Aborted:
        ttp_os_log("%s client got reply_aborted length = %d\n", c.name, reply_length);
        // With no reply bytes, the length argument carries a transport status instead.
        if (tr != nullptr) com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 1);
        if (counts && c.state->logged_on_once) com_sv_unavailable(sv);
        return_msg(c, msg);
        break;
    case kMsg_ConnectAborted:
        ttp_os_log("%s client got reply_unauth length = %d\n", c.name, reply_length);
        if (tr != nullptr) com_tr_complete(tr, nullptr, kTrStatus_Refused, 1);
        return_msg(c, msg);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected: {
        ttp_os_log("%s client got timeout/disconnect\n", c.name);
        // Clearing the link lets a new logon be queued and makes late messages of this connection
        // fail the check at the top.
        sv->tc = nullptr;
        if (sv->state != kSv_Unavailable) sv->state = kSv_Idle;
        // Read before com_sv_unavailable runs, so lost is told the state at the moment of the
        // loss.
        const bool on = c.state->state != kSs_Off;
        if (on) com_sv_unavailable(sv);
        c.lost(on);
        g_com_transQ.submit = 1;
        break;
    }
    default: break;
    }
    return 0;
}
