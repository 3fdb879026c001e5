// The events of an accepted place-directory connection and the dispatch
// of each request to its handler. Main thread.
#include <cstring>

#include "core/cds/cds_bodies.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/cds/cds_srv.h"
#include "transport/ttp.h"

namespace {

// One row pairs a statement type with its handler. cds_srv_proc_request scans the rows in order
// and stops at the first match, so a type listed twice would reach just its first handler.
struct T_CdsRoute {
    uint8_t type;
    T_CdsHandler handler;
};

// Two handlers appear twice, cds_srv_proc_lnk_delete and cds_srv_proc_room_add; the type passed
// along tells their requests apart, as the first uses it to add a ban. A type without a row is
// answered with kCdsS_Unknown.
constexpr T_CdsRoute kRoutes[] = {
    {kCds_GetContents, cds_srv_proc_cont_by_id},
    {kCds_GetPath, cds_srv_proc_cont_by_name},
    {kCds_MbrComment, cds_srv_proc_mbr_comment},
    {kCds_PlcCreate, cds_srv_proc_node_create},
    {kCds_NodeDelete, cds_srv_proc_node_delete},
    {kCds_LnkCreate, cds_srv_proc_lnk_create},
    {kCds_LnkDelete, cds_srv_proc_lnk_delete},
    {kCds_Join, cds_srv_proc_room_join},
    {kCds_Leave, cds_srv_proc_room_leave},
    {kCds_LnkFlags, cds_srv_proc_set_lnk_flags},
    {kCds_BanUser, cds_srv_proc_ban_user},
    {kCds_Moderator, cds_srv_proc_moderator},
    {kCds_TxtCreate, cds_srv_proc_text_create},
    {kCds_LnkToBan, cds_srv_proc_lnk_to_ban},
    {kCds_BanLnkDelete, cds_srv_proc_lnk_delete},
    {kCds_Broadcast, cds_srv_proc_text_broadcast},
    {46, cds_srv_proc_expire_ticket},
    {kCds_RoomAdd, cds_srv_proc_room_add},
    {kCds_MbrPin, cds_srv_proc_mbr_get_pin},
    {kCds_MbrParents, cds_srv_proc_mbr_parents},
    {kCds_Counts, cds_srv_proc_get_counts},
    {kCds_More, cds_srv_proc_more},
    {kCds_MbrDelete, cds_srv_proc_mbr_delete},
    {kCds_NodeMsg, cds_srv_proc_node_msg},
    {kCds_Status, cds_srv_proc_set_status},
    {kCds_MbrAdd, cds_srv_proc_room_add},
    {kCds_CallList, cds_srv_proc_call_list},
    {kCds_NodeKey, cds_srv_proc_set_node_key},
};

// A failed return is logged and goes no further; the event handler has nothing left to do with the
// message.
void give_back(T_TtpMsg* msg)
{
    int32_t err = com_ttp_reply_return(msg);
    if (err) ttp_os_log("cds server ttp_reply_return err = %d\n", err);
}

// Keeps the user's public endpoint in step with the connection's.
void refresh_ep(T_ComTtpTc* tc, T_CdsDu* du)
{
    if (du == nullptr) return;
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    // A log line needs a new address or port, but the three fields below, the relay included, are
    // stored on each call. The address prints from its high byte down: 0xC0A80105 gives
    // 192.168.1.5.
    if (ep.address != du->pub_addr || ep.port != du->pub_port) {
        char old_ep[32], new_ep[32];
        snprintf(old_ep, sizeof old_ep, "%u.%u.%u.%u:%u", du->pub_addr >> 24, (du->pub_addr >> 16) & 255,
                 (du->pub_addr >> 8) & 255, du->pub_addr & 255, du->pub_port);
        com_ttp_get_tc_ep_string(tc, new_ep, sizeof new_ep);
        ttp_os_log("ep_public changed mbr_id %d name %s old_ep %s new_ep %s\n", du->mbr_id,
                   fs8(du->user.names[0].name), old_ep, new_ep);
    }
    du->pub_addr = ep.address;
    du->pub_port = ep.port;
    du->pub_relay = ep.relay;
}

// The push a reply answers, when it is still on the owner's queue.
T_Transaction* push_of(T_CdsDu* du, void* context)
{
    T_Transaction* tr = static_cast<T_Transaction*>(context);
    // The context comes back as a bare pointer from an earlier push, so it has to be found on the
    // queue before cds_tr_complete gets it. Null makes the caller skip the completion.
    return du != nullptr && tr != nullptr && cds_tr_on_queue(du, tr) ? tr : nullptr;
}

}  // namespace

int32_t cds_srv_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    T_CdsDu* du = static_cast<T_CdsDu*>(com_ttp_get_tc_user(tc));
    switch (type) {
    case kMsg_Request:
        refresh_ep(tc, du);
        // Tested before the user, so an empty request gets an empty reply even on a connection
        // that has no user.
        if (request_length == 0) com_ttp_reply_send(tc, msg, nullptr, 0);
        else if (du == nullptr || request == nullptr) com_send_error(tc, msg, kCdsS_NoUser);
        else cds_srv_proc_request(tc, msg, du, request, request + request_length);
        break;
    case kMsg_Reply:
        refresh_ep(tc, du);
        if (T_Transaction* tr = push_of(du, context))
            cds_tr_complete(tr, reply, static_cast<int32_t>(reply_length), true);
        give_back(msg);
        break;
    case kMsg_Accepted:
    case kMsg_Refused:
        ttp_os_log("cds server got connect reply_%s length = %d\n", type == kMsg_Accepted ? "accept" : "refuse",
                   reply_length);
        if (T_Transaction* tr = push_of(du, context))
            cds_tr_complete(tr, reply, static_cast<int32_t>(reply_length), type == kMsg_Accepted);
        give_back(msg);   // with or without a user: the transport leaves it to us
        break;
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
        ttp_os_log("cds server got reply_aborted length = %d\n", reply_length);
        // There are no reply bytes here, so a status goes in the place of the length, beside a
        // null reply.
        if (T_Transaction* tr = push_of(du, context)) cds_tr_complete(tr, nullptr, kTrStatus_NoAnswer, false);
        give_back(msg);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected:
        ttp_os_log(type == kMsg_Timeout ? "cds server got timeout\n" : "cds server got disconnect\n");
        // These two events give no message back, unlike the reply events above.
        if (du != nullptr) cds_srv_du_logoff(du);
        break;
    default: break;
    }
    return 0;
}

void cds_srv_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, const uint8_t* data, const uint8_t* end)
{
    if (g_cds_my_name[0] == '\0') {
        ttp_os_log("cds_srv_proc_request no cds service\n");
        com_send_error(tc, msg, kCdsS_NoService);
        return;
    }
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // The unpackers step past end when bytes are missing, so body is compared first. After that, a
    // stated length of 24 with 20 bytes left is refused.
    if (body > end || st.length > end - body) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    // Done before the handler runs, so a push the handler itself queues is not among those
    // aborted.
    if (st.type == kCds_GetContents || st.type == kCds_GetPath) cds_tr_abort_pending(du);
    for (const T_CdsRoute& r : kRoutes) {
        if (r.type != st.type) continue;
        // Both ends are passed, the statement's own and the whole request's, which lets
        // cds_srv_proc_node_create read the 34 behind a 32.
        r.handler(tc, msg, du, st.type, body, body + st.length, end);
        return;
    }
    ttp_os_log("cds server got unknown request type = %d\n", st.type);
    com_send_error(tc, msg, kCdsS_Unknown);
}
