// User connections and transport events (see user_connections.h). A
// contact holds up to four transport connections: the one it opened as
// caller (tc_client), the one it accepted (tc_server), the one in use (tc,
// one of those two) and a duplicate waiting to be dropped by the next
// status check (tc_disconnect). Every change of st, fst or pst is stamped
// with the transport clock, which the status check compares against.
#include "session/user_connections.h"

#include <cstdio>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "core/call_window_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "core/cim/cim_bodies.h"
#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/timebase.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/data_key.h"
#include "session/file_transfer.h"
#include "session/later_calls.h"
#include "session/pending_calls.h"
#include "session/user_logon.h"
#include "session/user_statements.h"

namespace {

// Counts the closing NUL, so a reason carries at most 63 characters, both when sent and in the
// buffer that receives one.
constexpr int32_t kReasonMax = 64;
uint32_t g_last_open_time = 0;   // local seconds of the last peer connection opened
T_UName g_user_name;             // the session's user address

// Tests both pointers for null first; without that a null connection would match any empty slot of
// the contact.
bool owned(const T_Uc* uc, const T_ComTtpTc* tc)
{
    return uc && tc && (uc->tc == tc || uc->tc_client == tc || uc->tc_server == tc || uc->tc_disconnect == tc);
}

// A connection that ends: the other one, if any, takes over.
void remove_tc(T_Uc* uc, T_ComTtpTc* tc)
{
    // If tc and tc_server are A and tc_client is B, the end of A leaves B in use and the call goes
    // on. Only the contact's pointers change here: the connection is not disconnected and its user
    // is not cleared, so this suits connections the transport is already ending.
    if (uc->tc_server == tc) {
        uc->tc_server = nullptr;
        uc->tc = uc->tc_client;
    } else if (uc->tc_client == tc) {
        uc->tc_client = nullptr;
        uc->tc = uc->tc_server;
    }
    if (uc->tc_disconnect == tc) uc->tc_disconnect = nullptr;
    // Catches a connection named by tc alone, or one that both slots named, which the takeover
    // above would have put back.
    if (uc->tc == tc) uc->tc = nullptr;
}

void reply_return(T_TtpMsg* msg)
{
    if (!msg) return;
    int32_t err = com_ttp_reply_return(msg);
    if (err != 0) ttp_os_log("com user ttp_reply_return err = %d\n", err);
}

// Moves the contact to the connection a message came in on, but only when the one in use is no
// longer connected. A live connection is not replaced here; duplicates are left to
// com_user_resolve_double_connect.
void take_as_tc(T_Uc* uc, T_ComTtpTc* tc)
{
    if (com_ttp_is_connected(uc->tc)) return;
    ttp_os_log("got request on cid %d uc_tc cid %d not connected\n", com_ttp_get_cid(tc), com_ttp_get_cid(uc->tc));
    uc->tc = tc;
}

void on_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, uint8_t* data, uint32_t length)
{
    // A request that belongs to no contact still gets an empty reply, so the sender is not left
    // waiting for one.
    if (!tc || !uc) {
        com_ttp_reply_send(tc, msg, nullptr, 0);
        return;
    }
    if (length > 0) {
        take_as_tc(uc, tc);
        // No reply is sent on this path: msg is handed on, and the statement's own handling
        // answers it, as com_user_proc_request_disconnect does.
        com_user_proc_request(tc, msg, uc, data, data + length);
        return;
    }
    // A keep-alive.
    if (uc->tc != tc) {
        ttp_os_log("com user got request uc->v.uc_tc != tc\n");
        com_user_resolve_double_connect(uc, tc);
    }
    com_ttp_reply_send(tc, msg, nullptr, 0);
    com_user_do_req_pending(uc);
}

void on_reply(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, uint8_t* data, uint32_t length)
{
    // uc is the context given at sending, and null if that is no longer the connection's user.
    // owner is the user named now, so an empty reply sent under another context still finds its
    // contact.
    T_Uc* owner = static_cast<T_Uc*>(com_ttp_get_tc_user(tc));
    if (owned(uc, tc)) {
        take_as_tc(uc, tc);
        com_user_do_req_pending(uc);
        com_user_proc_reply(tc, uc, data, data + length);
    } else if (owner && length == 0) {
        // An empty reply is the moment to look for a duplicate connection, or for a file
        // connection with nothing left to do. The second needs st and pst at 0, since a call or
        // another sub-connection may share the same transport connection.
        if (owner->tc != tc) {
            ttp_os_log("com user got reply uc->v.uc_tc != tc\n");
            com_user_resolve_double_connect(owner, tc);
        } else if (owner->st == kUcst_Idle && owner->pst == kUcst_Idle && owner->fst == kUcst_ConnectAccepted &&
                   com_user_ft_is_idle(owner)) {
            com_user_set_fst(owner, kUcst_Connected);   // the idle file connection goes at the next check
        }
        com_user_do_req_pending(owner);
    }
    // The message goes back exactly once, whichever branch ran, and also when no contact was
    // found.
    reply_return(msg);
    if (owner) {
        com_user_request_recvfile(owner, 5);
        com_user_request_sendfile(owner, 5);
    }
}

void on_accepted(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, uint8_t* data, uint32_t length)
{
    ttp_os_log("com user connection accepted cid %d\n", com_ttp_get_cid(tc));
    if (owned(uc, tc)) {
        // Comes first because it may change which connection is in use, and the address refresh
        // below reads uc->tc.
        com_user_resolve_double_connect(uc, tc);
        // Makes the status check set the segment size again for this connection, once the call has
        // been up for kSegsizeAgeMs.
        uc->segsize_set = 0;
        com_user_refresh_remote_addr(uc);
        com_user_proc_reply(tc, uc, data, data + length);
    }
    reply_return(msg);
}

// The transport frees a connection after its end event. One whose user was
// taken off it (the dropped half of a double connection) may still be named
// by its contact: no contact keeps naming it.
void forget_everywhere(T_ComTtpTc* tc)
{
    // Needs the whole active list because the event no longer tells which contact is meant. Only
    // pointers are cleared; st, fst and pst stay, and their time-outs in the status check still
    // apply.
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i))
        if (owned(uc, tc)) remove_tc(uc, tc);
}

void on_refused(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc)
{
    ttp_os_log("com user connection refused cid %d\n", com_ttp_get_cid(tc));
    if (!owned(uc, tc)) {
        forget_everywhere(tc);   // the transport frees a refused connection
    } else {
        if (uc->tc_client == tc) uc->tc_client = nullptr;
        // If the peer's own call was accepted in the meantime, its connection takes over and the
        // refusal goes unnoticed by the user. The call ends only when there is no such connection.
        uc->tc = uc->tc_server;
        if (!uc->tc_server) {
            com_user_set_st(uc, kUcst_Idle);
            com_user_set_pst(uc, kUcst_Idle);
            com_connect_button_complete(uc);
            CC_com_sound_connect_response_refuse();
            // A member of a joined room keeps its cc; with st now at 0 the status check calls it
            // again later.
            if (!com_uc_join_connected(uc)) {
                com_user_connect_closed(uc);
                CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Auto);
            }
        }
    }
    reply_return(msg);
}

void on_ended(T_ComTtpTc* tc, T_Uc* uc, bool timeout)
{
    ttp_os_log(timeout ? "com user timeout received cid %d\n" : "com user disconnect received cid %d\n",
               com_ttp_get_cid(tc));
    if (!uc) {
        ttp_os_log("user NULL\n");
        forget_everywhere(tc);
        return;
    }
    remove_tc(uc, tc);
    // The other half of a double connection has taken over, so none of the contact's states
    // change.
    if (uc->tc) return;
    // Only an established call ends here. One that is still ringing or waiting for its logon keeps
    // its st and is ended by the status check's time-out.
    if (uc->st == kUcst_Connected) {
        com_user_set_st(uc, kUcst_Idle);
        com_user_ft_disconnected(uc, true);
        if (!com_uc_join_connected(uc)) {
            com_user_connect_closed(uc);
            if (timeout) {
                CC_com_sound_connect_timeout();
                CC_com_close_connect(uc->cc, com_stst(uc, 4), kCCClose_Keep);
            } else {
                CC_com_sound_connect_end();
                CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Auto);
            }
        }
    }
    if (uc->fst == kUcst_ConnectAccepted) {
        ttp_os_log("ucfst_connected connect closed\n");
        com_user_set_fst(uc, kUcst_Idle);
        com_user_ft_disconnected(uc, true);
        // Deletes the contact only if the file connection was its last use. The record is marked,
        // not freed, so the lines below may still read it.
        if (uc->st == kUcst_Idle && !uc->cc && uc->pst == kUcst_Idle) com_user_delete_uc(uc);
    }
    if (uc->pst == kUcst_ConnectAccepted) {
        ttp_os_log("ucpst_connected connect closed\n");
        com_user_set_pst(uc, kUcst_Idle);
    }
    if (timeout) com_user_ppx_timeout(uc);
}

}  // namespace

void com_user_set_current_name(const T_UName* name)
{
    // The name is copied, so the caller's record need not outlive the call; null empties it. The
    // pointer from com_user_current_name stays valid and shows later changes.
    g_user_name = name ? *name : T_UName{};
}
const T_UName* com_user_current_name() { return &g_user_name; }

// The stamp is renewed even if st already has this value, so setting a state again restarts its
// time-out. The same holds for fst and pst below.
void com_user_set_st(T_Uc* uc, uint8_t st)
{
    uc->st = st;
    uc->st_time = ttp_os_time();
}
void com_user_set_fst(T_Uc* uc, uint8_t fst)
{
    uc->fst = fst;
    uc->fst_time = ttp_os_time();
}
void com_user_set_pst(T_Uc* uc, uint8_t pst)
{
    uc->pst = pst;
    uc->pst_time = ttp_os_time();
}

void com_user_refresh_remote_addr(T_Uc* uc)
{
    // Without a connection in use the last known address is kept.
    if (!uc->tc) return;
    com_ttp_get_tc_ep(uc->tc, &uc->public_ep);
    CC_com_set_remote_addr(uc->cc, uc->public_ep.address, uc->public_ep.port);
}

int32_t com_user_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                 uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    if (!tc) ttp_os_log("com_user_connect_handler no tc!\n");
    // The context is the contact for requests, time-outs and disconnects,
    // and the context given at sending (the contact too) for the rest. A
    // contact that lets go of a connection, or goes itself, first clears the
    // connection's user, so a context that is no longer the user may name a
    // record that is gone: it is never read.
    T_Uc* uc = context != nullptr && com_ttp_get_tc_user(tc) == context ? static_cast<T_Uc*>(context) : nullptr;
    // From here uc is either the connection's current user or null, and each branch copes with
    // null: a request is still answered, a message is still given back, and an ended connection is
    // searched for in all contacts.
    switch (type) {
    case kMsg_Request:
        on_request(tc, msg, uc, request, request_length);
        break;
    case kMsg_Reply:
        on_reply(tc, msg, uc, reply, reply_length);
        break;
    case kMsg_Accepted:
        on_accepted(tc, msg, uc, reply, reply_length);
        break;
    case kMsg_Refused:
        on_refused(tc, msg, uc);
        break;
    case kMsg_Aborted:
    case kMsg_ConnectAborted:
        // An abort only takes the connection off its contact. st is untouched, so a call that was
        // being set up ends through the time-outs of the status check.
        ttp_os_log("com user reply aborted cid %d\n", com_ttp_get_cid(tc));
        if (owned(uc, tc))
            remove_tc(uc, tc);
        else
            forget_everywhere(tc);
        reply_return(msg);
        break;
    case kMsg_Timeout:
    case kMsg_Disconnected:
        on_ended(tc, uc, type == kMsg_Timeout);
        break;
    default:
        break;
    }
    return 0;
}

//   0  1  call result: 4 blocked, else 1
//   1  1  message result: 2 blocked, else 0
//   2  n  reason text with its NUL, padded to 4
int32_t com_user_compose_disconnect(uint8_t* buf, uint8_t* end, const T_Uc* uc, const char* reason)
{
    const uint8_t call = acl_connect_result(uc ? uc->access : 0, com_ab_cm()) == kAcl_Blocked ? 4 : 1;
    const uint8_t message = acl_message_result(uc ? uc->access : 0, com_ab_mm()) == 2 ? 2 : 0;
    // strnlen stops at 63, so a longer reason is cut rather than refused, and null counts as empty
    // text.
    const uint32_t text = static_cast<uint32_t>(strnlen(reason ? reason : "", kReasonMax - 1));
    // Two result bytes, the text and its NUL, rounded up to a multiple of 4. "Dropped connection"
    // has 18 characters: 2 + 18 + 1 = 21, so the body is 24. With no reason it is 4, and the
    // longest reason gives 68.
    const uint32_t body = (2 + text + 1 + 3) & ~3u;
    uint8_t* p = com_pack_com_sta(buf, end, kUserSt_Disconnect, 0, static_cast<uint16_t>(body));
    // Keeps the start of the body, because the padding is counted from there and not from the
    // start of the statement.
    uint8_t* b = p;
    p = com_pack_byte(p, end, call);
    p = com_pack_byte(p, end, message);
    p = com_pack_mem(p, end, reason ? reason : "", text);
    p = com_pack_byte(p, end, 0);
    p = com_pad_4(p, end, b);
    // p past end means the statement did not fit. The cap keeps the returned length within the
    // buffer.
    if (p > end) p = end;
    return static_cast<int32_t>(p - buf);
}

void com_user_send_disconnect(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const char* reason)
{
    uint8_t buf[128];
    int32_t n = com_user_compose_disconnect(buf, buf + sizeof buf, uc, reason);
    // With a message at hand the statement goes out as the reply to the peer's request. Otherwise
    // it is a request of its own, with the contact as context so that the reply finds its way back
    // to it.
    if (msg) {
        ttp_os_log("com_user send disconnect reply\n");
        com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(n));
    } else {
        ttp_os_log("com_user send disconnect request\n");
        com_ttp_connected_request(tc, 1, uc, buf, static_cast<uint32_t>(n));
    }
}

void com_user_proc_disconnect(const uint8_t* body, const uint8_t* end, T_Uc* uc, char* reason, int32_t size)
{
    uint8_t call = 1, message = 0;
    const uint8_t* p = com_unpack_byte(body, end, &call);
    p = com_unpack_byte(p, end, &message);
    // A body too short for both result bytes counts as 1 and 0, the values sent when nothing is
    // blocked, even if the first byte could be read.
    if (p > end) call = 1, message = 0;
    uc->connect_result = call;
    uc->message_result = message;
    if (reason && size > 0) {
        // The reason is optional: a body that ends after the two bytes leaves an empty string,
        // which the caller takes as "no reason given".
        reason[0] = '\0';
        if (p < end) com_unpack_string(p, end, reason, size);
    }
    uc->result_time = com_local_time();
    com_uc_acl_update(uc);
}

void com_user_proc_request_disconnect(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* body,
                                      const uint8_t* end)
{
    char reason[kReasonMax];
    memset(reason, 0, sizeof reason);
    ttp_os_log("com_user_proc_request USER_ST_DISCONNECT\n");
    int32_t mode = kCCClose_Auto;
    // Asked before the room ids are cleared further down, because the answer decides how the cc is
    // closed at the end.
    if (com_uc_join_connected(uc)) {
        ttp_os_log("com_user_mbr_disconnect via USER_ST_DISCONNECT\n");
        mode = kCCClose_Close;
    }
    com_user_connect_closed(uc);
    com_user_ft_disconnected(uc, false);
    com_user_proc_disconnect(body, end, uc, reason, sizeof reason);
    // The connection itself is not dropped here; the peer gets its reply first and the transport's
    // end event follows.
    com_user_send_disconnect(tc, msg, uc, nullptr);
    // With st at 0, the end event that comes later does not close the call a second time in
    // on_ended.
    com_user_set_st(uc, kUcst_Idle);
    uc->pst = kUcst_Idle;
    uc->pst_time = uc->st_time;
    uc->peer_end_time = uc->st_time;
    const char* shown;
    // The peer's text is translated in place, then cut to the size of uc->response. That copy is
    // what gets shown, so it outlives the local buffer.
    if (reason[0]) {
        com_user_translate_status(reason);
        snprintf(uc->response, sizeof uc->response, "%s", reason);
        com_stst(uc, 18);
        shown = uc->response;
    } else {
        shown = com_stst(uc, 0);
    }
    uc->room_id = uc->joined_room_id = uc->place_id = 0;
    CC_com_sound_connect_end();
    CC_com_close_connect(uc->cc, shown, mode);
}

// Takes tc by value, so a caller may pass one of the contact's own slots, which is cleared here. A
// null tc does nothing, and a null uc limits the work to the connection. disconnect is false when
// the transport is to close it by itself.
void com_user_delete_tc(T_Uc* uc, T_ComTtpTc* tc, bool disconnect)
{
    if (!tc) return;
    // Cleared before the disconnect, so that an event this causes reaches the handler without a
    // contact and cannot change the contact's states.
    com_ttp_set_tc_user(tc, nullptr);
    if (disconnect) com_ttp_disconnect_tc(tc);
    if (!uc) return;
    if (uc->tc == tc) {
        uc->tc = nullptr;
        // The user's sends go out on this connection. Its end no longer
        // reaches the user (cleared above), so they end here with it rather
        // than go on, at their old offsets, over the connection that
        // replaces it; a peer that still wants an item asks for it again.
        com_user_ft_send_complete_uc(uc);
    }
    if (uc->tc_client == tc) uc->tc_client = nullptr;
    if (uc->tc_server == tc) uc->tc_server = nullptr;
    if (uc->tc_disconnect == tc) uc->tc_disconnect = nullptr;
}

// Ends whatever the contact has open and returns all three states to 0, but keeps the contact and
// its cc. The peer is told only if st is not 0 and the connection is up; a member of a joined room
// is dropped without a word.
void com_user_disconnect_uc(T_Uc* uc, const char* reason)
{
    if (!uc) return;
    com_user_screen_delete_uc(uc);
    com_connect_button_complete(uc);
    ttp_os_log("com_user_disconnect_uc cid %d\n", com_ttp_get_cid(uc->tc));
    bool sent = false;
    if (uc->st != kUcst_Idle && com_ttp_is_connected(uc->tc)) {
        if (com_uc_join_connected(uc)) {
            ttp_os_log("com_user_disconnect_ud silent drop uc_join_connected\n");
            com_user_delete_tc(uc, uc->tc, true);
        } else {
            com_user_send_disconnect(uc->tc, nullptr, uc, reason);
            sent = true;   // the transport closes the connection after the reply
        }
    }
    com_user_ft_disconnected(uc, false);
    // After a statement was sent, this connection must stay up until the reply. This call clears
    // every slot that names it, so the three calls below cannot disconnect it; deleting tc_server
    // or tc_client first would cut it off.
    com_user_delete_tc(uc, uc->tc, !sent);
    com_user_delete_tc(uc, uc->tc_server, true);
    com_user_delete_tc(uc, uc->tc_client, true);
    com_user_delete_tc(uc, uc->tc_disconnect, true);
    const uint32_t now = ttp_os_time();
    // Set directly rather than through the setters, so that all three share one stamp.
    uc->st = uc->fst = uc->pst = kUcst_Idle;
    uc->st_time = uc->fst_time = uc->pst_time = now;
    com_user_data_key_recv_done(uc);
    // Must follow the reset of the states, or this contact would still count as connected and the
    // data key would not be renewed after the last connection ends.
    if (!com_user_connected()) com_user_data_key_init(false);
    com_user_ppx_disconnected(uc);
}

void com_user_delete_uc(T_Uc* uc)
{
    // A second call does nothing, so the missed-contact entry and the cleanup below happen once.
    if (!uc || uc->st == kUcst_Deleted) return;
    ttp_os_log("com_user_delete_uc %s\n", uc->uid.name.name);
    com_message_button_up(uc, 1);
    if (uc->chat_tab > 0) {
        av_UI_ChatOutputDelete(uc->chat_tab);
        uc->chat_tab = 0;
    }
    uc_db_update_uc(uc);
    // Messages not yet read or played would be lost from view with the contact, so its name is put
    // on the missed list, unless it was held quietly or the setting is off.
    if ((uc->unread > 0 || uc->avm_unplayed) && !uc->held_quietly && com_user_open_missed_get())
        uc_db_missed_insert(uc->did.name, &uc->uid.name);
    // Only marks the record. Loops over the active list may be running, so it stays there until
    // uc_db_active_cleanup.
    uc->st = kUcst_Deleted;
    com_cc_release_forget(uc);
    uc_db_active_dirty();
    CC_com_unlink_cc(uc->cc);
    uc->cc = nullptr;
    // Slots often name the same connection. Each call clears all slots that match, so a repeated
    // one is null by its turn and is passed over.
    com_user_delete_tc(uc, uc->tc, true);
    com_user_delete_tc(uc, uc->tc_server, true);
    com_user_delete_tc(uc, uc->tc_client, true);
    com_user_delete_tc(uc, uc->tc_disconnect, true);
    com_ttp_forget_user(uc);   // a connection it let go of may still name it
    com_user_ft_delete_uc(uc);
}

void com_user_connect_opened(T_Uc* uc)
{
    com_user_ppx_connect_opened(uc);
    uc->open_time = com_local_time();
    g_last_open_time = uc->open_time;
    // Fixed at opening: the room may have been left by the time the call closes, and
    // com_user_connect_closed must still know whether the time counts as a call.
    uc->room_member_connection = com_uc_join_connected(uc) ? 1 : 0;
    ttp_os_log("com_user_connect_opened room %d time %d down %d tku_flags %x\n", uc->room_member_connection,
               uc->open_time, 0, uc->uid.flags);
}

void com_user_connect_closed(T_Uc* uc)
{
    if (!uc || uc->file_only) return;
    ttp_os_log("com_user_connect_closed open %d closed %d\n", uc->open_time, uc->close_time);
    bool busy = false;
    // This contact is left out of the search because some callers close the call before they reset
    // st, and it would then count itself as busy.
    com_user_update_one_connect(uc, &busy);
    com_pl_set_call_busy_connect(busy);
    uc->remote_requests = 0;
    // 0 means never opened or already closed, so calling this again for the same call adds no time
    // and sends no statistics.
    if (uc->open_time == 0) return;
    uc->close_time = com_local_time();
    // A call opened at second 100 and closed at 101 gives no statistics; closed at 102 it does.
    // Its time is added to connected_time below either way, unless it was a room connection.
    if (uc->close_time - uc->open_time >= 2) com_user_uu_stats(uc, false, nullptr);
    if (!uc->room_member_connection) {
        uc->connected_time += uc->close_time - uc->open_time;
        ttp_os_log("uc_connected_time = %d\n", uc->connected_time);
    }
    uc->open_time = 0;
    uc->room_member_connection = 0;
    uc->incoming = 0;
}

// Looks for different constants in st and fst because an established file connection has fst at
// kUcst_ConnectAccepted. pst does not count.
bool com_user_connected()
{
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i))
        if (uc->st == kUcst_Connected || uc->fst == kUcst_ConnectAccepted) return true;
    return false;
}

void com_user_update_one_connect(T_Uc* uc, bool* busy)
{
    *busy = false;
    int32_t i = 0;
    // The range test relies on the numeric order of the states from kUcst_RemoteResponsePending up
    // to kUcst_Connected.
    while (T_Uc* other = uc_db_active_next(&i))
        if (other != uc && other->st >= kUcst_RemoteResponsePending && other->st <= kUcst_Connected) *busy = true;
}

void com_user_connect_list(char* buf, int32_t size)
{
    if (size <= 0) return;
    buf[0] = '\0';
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        if (uc->st != kUcst_Connected || uc->room_member_connection) continue;
        // Each name is appended with its separator in front, so two calls give ", bob, ann" with
        // the leading comma kept. A list that is too long is cut: n stops at size - 1, and from
        // then on only the NUL is written again.
        size_t n = strlen(buf);
        snprintf(buf + n, static_cast<size_t>(size) - n, ", %s", uc->uid.name.name);
    }
}

void com_user_close_all()
{
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        // Tested first, since the disconnect below resets st. The call is closed before the
        // disconnect too, so that its time is counted while the contact is still as it was during
        // the call.
        if (uc->st == kUcst_Connected) CC_com_sound_connect_end();
        com_user_connect_closed(uc);
        com_user_disconnect_uc(uc, nullptr);
        com_ttp_forget_user(uc);   // the record goes with the session
        CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Close);
    }
}

void com_user_mbr_disconnect(T_Uc* uc)
{
    if (!uc) return;
    ttp_os_log("com_user_mbr_disconnect\n");
    com_user_connect_closed(uc);
    // Cleared before the disconnect, so that the contact is no longer treated as a member of the
    // room, neither by the silent drop there nor by the status check's calling again.
    uc->room_id = uc->joined_room_id = uc->place_id = 0;
    com_user_disconnect_uc(uc, nullptr);
    CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Close);
}

void com_user_room_leave(uint32_t id)
{
    int32_t i = 0;
    // Either id is enough to match. Contacts outside a room hold 0 in both fields, so id must be
    // that of a real room. The disconnect leaves the contacts in the active list, so the walk can
    // go on.
    while (T_Uc* uc = uc_db_active_next(&i))
        if (uc->room_id == id || uc->joined_room_id == id) com_user_mbr_disconnect(uc);
}

void com_user_server_reachable()
{
    int32_t i = 0;
    // Contacts with any other status keep the text they show.
    while (T_Uc* uc = uc_db_active_next(&i))
        if (uc->status == 13) CC_com_set_status(uc->cc, com_stst(uc, 0));
}
