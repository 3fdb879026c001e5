// The events of an accepted presence connection, the dispatch of each
// request to its handler, and the three requests the user-directory server
// sends as a master account of its domain: create a user record (63),
// delete a user (64), set a ticket reset time (65). Main thread.
#include <cstring>
#include <initializer_list>

#include "core/cim/cim_bodies.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/cim/cim_srv.h"
#include "transport/ttp.h"

namespace {

enum : uint8_t {
    kCimSt_CreateUser = 63,
    kCimSt_DeleteUser = 64,
    kCimSt_ExpireTicket = 65,
};

// guests tells whether a guest's request of this type may reach the handler.
struct T_CimRoute {
    uint8_t type;
    bool guests;
    T_CimHandler handler;
};

// Searched from the top by cim_srv_proc_request, where the first row with the type wins, so a type
// needs one row only. The guest column is the only right checked there; that the sender is a
// master account is checked inside the last three handlers.
constexpr T_CimRoute kRoutes[] = {
    {kCim_GetLog, false, cim_srv_proc_get_log},
    {kCim_SetPin, false, cim_srv_proc_cds_pin},
    {kCim_UuStats, true, cim_srv_proc_uu_stats},
    {kCim_LogString, true, cim_srv_proc_log_string},
    {kCim_ConReq, true, cim_srv_proc_cmh},
    {kCim_ConRep, true, cim_srv_proc_cmh},
    {kCim_Message, true, cim_srv_proc_cmh},
    {kCim_AclQuery, false, cim_srv_proc_acl_query},
    {kCim_AclSet, false, cim_srv_proc_acl_set_user},
    {kCim_Cmm, false, cim_srv_proc_acl_set_cmm},
    {kCim_UlsQuery, true, cim_srv_proc_uls_query},
    {kCim_Query, false, cim_srv_proc_query_notify},
    {kCim_OnlineStatus, false, cim_srv_proc_set_status},
    {kCimSt_CreateUser, false, cim_srv_proc_create_user},
    {kCimSt_DeleteUser, false, cim_srv_proc_delete_user},
    {kCimSt_ExpireTicket, false, cim_srv_proc_expire_ticket},
};

// Called once the push has been completed, for the events that end one of this server's own
// requests. A failure is only logged.
void give_back(T_TtpMsg* msg)
{
    int32_t err = com_ttp_reply_return(msg);
    if (err) ttp_os_log("cim server ttp_reply_return err = %d\n", err);
}

// The push a reply answers, when it is still on the owner's queue.
T_Transaction* push_of(T_CimCu* u, void* context)
{
    // The context is just an address until it is found on u's queue: the push may have left the
    // queue before its event arrives. Null then means there is nothing to complete.
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    return u != nullptr && tr != nullptr && cim_tr_on_queue(u, tr) ? tr : nullptr;
}

// The domain and account ids of 64 and 65, checked against the sender:
// false when the reply has been sent.
bool admin_target(T_ComTtpTc* tc, T_TtpMsg* msg, const T_CimCu* u, const uint8_t* body, const uint8_t* end,
                  uint32_t* domain_id, uint32_t* account_id, uint32_t* time)
{
    // The reads are chained and a short body shows as p beyond end, so one test after the last
    // read covers them all. The outputs count only when the function returns true.
    const uint8_t* p = com_unpack_long(body, end, domain_id);
    p = com_unpack_long(p, end, account_id);
    if (time != nullptr) p = com_unpack_long(p, end, time);
    int32_t code = 0;
    // The length comes first because the ids mean nothing in a short body. A master of domain 2
    // that names domain 3 gets kCimS_WrongDomain; an ordinary account that names its own domain
    // gets kCimS_NotMaster.
    if (p > end) code = kCimS_Malformed;
    else if (*domain_id != u->tkd.domain_id) code = kCimS_WrongDomain;
    else if (u->tku.account_id < kCimMasterAccount) code = kCimS_NotMaster;
    if (code == 0) return true;
    com_send_error(tc, msg, code);
    return false;
}

}  // namespace

// Sends one statement as the reply. The header carries the padded length, so a body of 5 bytes is
// announced as 8 and followed by 3 bytes of padding. The buffer is static and the next call
// overwrites it.
void cim_reply_statement(T_ComTtpTc* tc, T_TtpMsg* msg, uint8_t type, const uint8_t* body, uint32_t length)
{
    static uint8_t buf[kCimReplyBuffer];
    uint8_t* lim = buf + sizeof buf;
    // A body that does not fit is dropped whole, and the peer still gets a reply of this type,
    // with an empty body.
    if (length > sizeof buf - kStHeader) length = 0;
    uint8_t* p = com_pack_com_sta(buf, lim, type, 0, static_cast<uint16_t>((length + 3) & ~3u));
    p = com_pack_mem(p, lim, body, length);
    p = com_pad_4(p, lim, buf + kStHeader);
    com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(p - buf));
}

int32_t cim_srv_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    // Null when the connection has no owner, which the cases below have to allow for.
    T_CimCu* u = static_cast<T_CimCu*>(com_ttp_get_tc_user(tc));
    switch (type) {
    case kMsg_Request:
        if (u != nullptr) com_ttp_get_tc_ep(tc, &u->ep);
        // An empty request gets an empty reply, even on a connection without an owner, because
        // this comes before the owner check.
        if (request_length == 0) {
            com_ttp_reply_send(tc, msg, nullptr, 0);
            break;
        }
        if (u == nullptr || request == nullptr) {
            com_send_error(tc, msg, u == nullptr ? kCimS_NoOwner : kCimS_Malformed);
            break;
        }
        cim_srv_proc_request(tc, msg, u, request, request + request_length);
        break;
    case kMsg_Reply:
        if (u != nullptr) {
            com_ttp_get_tc_ep(tc, &u->ep);
            if (T_Transaction* tr = push_of(u, context))
                cim_tr_complete(tr, reply, static_cast<int32_t>(reply_length), true);
        }
        give_back(msg);
        break;
    case kMsg_Accepted:
    case kMsg_Refused:
        // Both events complete the push, but only an accepted one asks for the rest of the queue
        // to be submitted.
        if (T_Transaction* tr = push_of(u, context))
            cim_tr_complete(tr, reply, static_cast<int32_t>(reply_length), type == kMsg_Accepted);
        give_back(msg);
        break;
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
        // There are no reply bytes here, so the status takes the place of the length, and the
        // queue is not submitted again.
        if (T_Transaction* tr = push_of(u, context)) cim_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false);
        give_back(msg);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected:
        ttp_os_log("cim server got %s\n", type == kMsg_Timeout ? "timeout" : "disconnect");
        if (u != nullptr) cim_srv_cu_logoff(u);
        break;
    default: break;
    }
    return 0;
}

void cim_srv_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const uint8_t* data, const uint8_t* end)
{
    if (g_cim_my_name[0] == '\0') {
        com_send_error(tc, msg, kCimS_NoService);
        return;
    }
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // The first test keeps end - body from being negative in the second. A statement that
    // announces 12 bytes with 8 left is refused, so body + st.length below stays within the
    // request.
    if (body > end || st.length > end - body) {
        com_send_error(tc, msg, kCimS_Malformed);
        return;
    }
    for (const T_CimRoute& r : kRoutes) {
        if (r.type != st.type) continue;
        if (u->is_guest && !r.guests) {
            ttp_os_log("cim server guest request type = %d refused\n", st.type);
            com_send_error(tc, msg, kCimS_Guest);
            return;
        }
        r.handler(tc, msg, u, &st, body, body + st.length);
        return;
    }
    // A guest gets the same code for an unknown type as for a forbidden one, so the answer does
    // not tell which types exist.
    if (u->is_guest) {
        com_send_error(tc, msg, kCimS_Guest);
        return;
    }
    ttp_os_log("cim server got unknown request type = %d\n", st.type);
    com_send_error(tc, msg, kCimS_Unknown);
}

// ---- Requests of the user-directory server ----

void cim_srv_create_user(const T_TkDomain* d, const T_TkUser* user)
{
    uint32_t did = 0, aid = 0;
    uint8_t idx = 0;
    // A name already taken in the domain ends the call, whichever account holds it. name_count is
    // tested first, as names[0] means nothing without it.
    if (user->name_count > 0 && cim_db_select_name_acc(d->name, user->names[0].name, &did, &aid, &idx)) {
        ttp_os_log("cim_srv_create_user name %s exists for account %d\n", fs8(user->names[0].name), aid);
        return;
    }
    T_CimCu* u = cim_db_select_user(d->domain_id, user->account_id);
    // An existing record is left as it is. Selected or created, the record is held by one
    // reference, which the single return below gives up.
    if (u == nullptr) u = cim_db_create_user(d, user);
    else ttp_os_log("cim_srv_create_user account %d exists\n", user->account_id);
    cim_db_return_user(u);
}

void cim_srv_proc_create_user(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                              const uint8_t* end)
{
    T_TkDomain d{};
    T_TkUser user{};
    int32_t code = kTk_Ok;
    const uint8_t* p = body;
    // The domain section must come first, then the user section. p moves on only after a section
    // has decoded without error.
    for (uint8_t want : {kTk_DomainClear, kTk_UserClear}) {
        T_ComSt h{};
        const uint8_t* b = tkt_unpack_tkh(p, end, &h);
        if (b > end || h.length > end - b || h.type != want) {
            code = kTk_Malformed;
            break;
        }
        if (want == kTk_DomainClear) tkt_decode_domain(b, h.length, &code, &d, nullptr);
        else tkt_decode_user(b, h.length, &code, &user, nullptr);
        if (code) break;
        p = b + h.length;
    }
    // The two sections must fill the body exactly. The sender sees kCimS_Malformed for any
    // decoding error; the exact code goes to the log alone.
    if (code == 0 && p != end) code = kCimS_Malformed;
    if (code) {
        ttp_os_log("cim_srv_proc_create_user decode error = %d\n", code);
        com_send_error(tc, msg, kCimS_Malformed);
    } else if (u->tku.account_id < kCimMasterAccount) {
        // The master check precedes the domain check here, the reverse of admin_target: an
        // ordinary account naming a foreign domain gets kCimS_NotMaster here but kCimS_WrongDomain
        // there.
        com_send_error(tc, msg, kCimS_NotMaster);
    } else if (d.domain_id != u->tkd.domain_id) {
        // Its only sender serves one domain, the one it logged on with.
        ttp_os_log("cim_srv_proc_create_user domain %d from master of %d\n", d.domain_id, u->tkd.domain_id);
        com_send_error(tc, msg, kCimS_WrongDomain);
    } else {
        cim_srv_create_user(&d, &user);
        // Also the answer when the name or account existed, since cim_srv_create_user reports
        // nothing back.
        com_send_error(tc, msg, kCimS_Ok);
    }
    // Every branch above falls through to here. An early return would leave the decoded sections
    // on the stack.
    sec_wipe(&d, sizeof d);
    sec_wipe(&user, sizeof user);
}

void cim_srv_proc_delete_user(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                              const uint8_t* end)
{
    uint32_t domain_id = 0, account_id = 0;
    // On false the error reply is already out, so a second one must not follow.
    if (!admin_target(tc, msg, u, body, end, &domain_id, &account_id, nullptr)) return;
    ttp_os_log("cim_delete_user %d %d\n", domain_id, account_id);
    cim_account_delete(domain_id, account_id);
    com_send_error(tc, msg, kCimS_Ok);
}

void cim_srv_proc_expire_ticket(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                                const uint8_t* end)
{
    uint32_t domain_id = 0, account_id = 0, time = 0;
    if (!admin_target(tc, msg, u, body, end, &domain_id, &account_id, &time)) return;
    if (T_CimCu* x = cim_db_select_user(domain_id, account_id)) {
        // With a time of 1000, a ticket issued at 999 is refused from now on; 0 lifts the limit.
        x->ticket_reset = time;
        ttp_os_log("cim_expire_ticket %s %d\n", fs8(x->tku.names[0].name), time);
        // Written at once, so the new limit does not wait for the record's last return, which may
        // be far off while the user is logged on.
        cim_db_update_user(x, true);
        cim_db_return_user(x);
    }
    // An account without a record gets the same answer.
    com_send_error(tc, msg, kCimS_Ok);
}
