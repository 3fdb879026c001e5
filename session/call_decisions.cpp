// Call acceptance, missed calls and rollover (see call_decisions.h). The
// decisions read the contact's access word for the user's current call or
// message mode; the one-time override is checked against the calendar clock
// when the next request arrives, and cleared there once it has run out.
#include "session/call_decisions.h"

#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/call_window_calls.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_client.h"
#include "core/com_life.h"
#include "core/uc_calls.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/pending_calls.h"
#include "session/user_connections.h"

namespace {

// Answers a contact's call and message requests, carries the chosen answer out, and deals with
// missed and rolled-over calls. The request functions return a decision; com_user_connect_response
// sends an answer and moves the state of the connection concerned. Calls, file and proxy
// connections keep separate states (st, fst, pst), each stored with the time of its change, and
// set_st keeps that pair together for calls. A rollover ends in com_user_rollover_complete, which
// acts only while the call state is idle.
void set_st(T_Uc* uc, uint8_t st)
{
    uc->st = st;
    uc->st_time = ttp_os_time();
}

}  // namespace

void com_user_acl_override(T_Uc* uc, bool ring)
{
    if (!uc) return;
    uc->override = ring ? kOverride_Ring : kOverride_Busy;
    uc->override_time = com_local_time();
}

// The order sets the precedence: a crossed call beats the access word, a block beats both, and a
// running override comes last, except that ring leaves an acceptance alone and busy leaves a block
// alone. A request does not use the override up; it applies until its time is over.
int32_t com_user_connect_request(T_Uc* uc)
{
    if (!uc) return kCall_Ignore;
    // A crossed call: this side is calling the contact too.
    int32_t result = uc->st == kUcst_RemoteResponsePending || uc->st == kUcst_ConnectAccepted
                         ? kCall_Accept
                         : acl_connect_result(uc->access, com_ab_cm());
    if (uc_db_mid_is_blocked(false, uc)) result = kCall_Blocked;
    // Unsigned, so a clock set back makes the age wrap: stored 1000, now 990 gives 4294967286, and
    // the override ends at once.
    const uint32_t age = com_local_time() - uc->override_time;
    if (uc->override == kOverride_Ring) {
        if (age > kRingOverrideSeconds - 1) uc->override = kOverride_None;
        else if (result != kCall_Accept) result = kCall_Ring;   // a blocked caller rings too
    }
    if (uc->override == kOverride_Busy) {
        if (age >= kBusyOverrideSeconds) uc->override = kOverride_None;
        else if (result != kCall_Blocked) result = kCall_Busy;
    }
    ttp_os_log("com_user_connect_request result = %d\n", result);
    return result;
}

// An open chat tab gives 0 whatever the access word or a block says. Without one a block gives 2;
// com_user_open_missed goes on only at 0.
int32_t com_user_message_request(T_Uc* uc)
{
    if (!uc) return 0;
    int32_t result = uc->chat_tab > 0 ? 0 : acl_message_result(uc->access, com_ab_mm());
    if (uc->chat_tab <= 0 && uc_db_mid_is_blocked(false, uc)) result = 2;
    ttp_os_log("com_user_message_request result = %d\n", result);
    return result;
}

void com_user_connect_response(T_Uc* uc, int32_t kind, int32_t code, const char* text)
{
    ttp_os_log("com_user_connect_response cmh_type %d\n", kind);
    com_reset_services();
    if (!uc) return;
    snprintf(uc->response, sizeof uc->response, "%s", text ? text : "");
    switch (kind) {
    case kCmh_CallAccepted:
        cim_connect_accept_begin(uc, kCmh_CallAccepted, code);
        set_st(uc, kUcst_ConnectAccepted);
        CC_com_set_status(uc->cc, com_stst(uc, 2));
        break;
    case kCmh_CallRefused:
        cim_connect_refuse_begin(uc, kCmh_CallRefused, code);
        set_st(uc, kUcst_Idle);
        break;
    // A file or proxy connection's answer goes back through the presence
    // service as a call's does: without it the asking side never logs on.
    case kCmh_FileAccepted:
    case kCmh_FileRefused: {
        // A peer before build 48 is refused with kind 6 and the refusal's
        // code instead of kind 7.
        const bool accept = kind == kCmh_FileAccepted && code == 1;
        // Kind and code both decide: a file acceptance with a code other than 1 takes the refusal
        // path with its kind unchanged, and leaves fst idle.
        if (accept) cim_connect_accept_begin(uc, kind, code);
        else cim_connect_refuse_begin(uc, kind, code);
        uc->fst = accept ? kUcst_RemoteResponsePending : kUcst_Idle;
        uc->fst_time = ttp_os_time();
        break;
    }
    case kCmh_PpxAccepted:
    case kCmh_PpxRefused:
        if (kind == kCmh_PpxAccepted) cim_connect_accept_begin(uc, kind, code);
        else cim_connect_refuse_begin(uc, kind, code);
        uc->pst = kind == kCmh_PpxAccepted ? kUcst_RemoteResponsePending : kUcst_Idle;
        uc->pst_time = ttp_os_time();
        break;
    default:
        break;
    }
}

// Replaces the text in place, so the buffer must really have 64 bytes; the language does not
// enforce the size in the parameter. Text that matches none of the four exactly stays as it is.
void com_user_translate_status(char text[64])
{
    const char* local = nullptr;
    if (strcmp(text, "Busy now") == 0) local = uss(1);
    else if (strcmp(text, "Blocked") == 0) local = uss(2);
    else if (strcmp(text, "Accepted") == 0) local = uss(0);
    else if (strcmp(text, "Dropped connection") == 0) local = uss_stst(4);
    if (local) snprintf(text, 64, "%s", local);
}

bool com_user_hold_missed(T_Uc*, uint32_t, uint32_t)
{
    // Opening missed calls is always on, so nothing is held back.
    return false;
}

void com_user_missed_call(T_Uc* uc)
{
    if (!uc) return;
    const char* text = uss(4);
    // Shown in the chat only if that is ready, the program is in the foreground and the contact
    // has a window; otherwise the call is logged.
    if (av_UI_ChatReady() && !com_get_in_background() && uc->cc) {
        com_message_button_create(uc, 1, 0, 0);
        VT_com_display_message(uc->chat_tab, 0, 0, uc->uid.name.name, uc->request_times[0], text);
        return;
    }
    T_Cmh cmh{};
    cmh.count = 1;
    cmh.kind = 0;
    cmh.to_index = uc->last_request;
    cmh.server_time = uc->request_times[0];
    cmh.sender_time = uc->request_times[1];
    cmh.place_id = uc->request_ids[0];
    cmh.room_id = uc->request_ids[1];
    com_ab_log_message(uc, &cmh, nullptr, 1);
}

bool com_user_open_missed(T_Uc* uc)
{
    if (!uc) return false;
    uc->connect_result = kAcl_Accept;
    uc->message_result = 0;
    // The two results are set and applied before the request check, which can still refuse, for
    // example with 2 for a blocked contact.
    com_uc_acl_update(uc);
    if (com_user_message_request(uc) != 0) return false;
    uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kCCOpen_Messages, com_stst(uc, 0));
    if (!uc->cc) return false;
    if (av_UI_ChatReady()) com_message_button_create(uc, 1, 0, 0);
    return true;
}

void com_user_rollover(T_Uc* uc)
{
    if (!uc) return;
    ttp_os_log("com_user_rollover %s\n", uc->uid.name.name);
    bool withdrawn = false;
    if (uc->st == kUcst_RemoteResponsePending) {
        snprintf(uc->response, sizeof uc->response, "Call aborted");
        withdrawn = cim_connect_refuse_begin(uc, kCmh_CallRefused, kAcl_Busy) != 0;
    }
    com_user_disconnect_uc(uc, nullptr);
    set_st(uc, kUcst_Idle);
    uc->room_id = uc->joined_room_id = uc->place_id = 0;
    com_user_connect_closed(uc);
    // Saved first, because com_user_rollover_complete clears the field and the call list below
    // still needs the node.
    const uint32_t node = uc->rollover_node_id;
    // When the withdrawal has begun, the window is not closed here and the node id stays set,
    // which a later com_user_rollover_complete needs.
    if (!withdrawn) com_user_rollover_complete(uc);
    cds_call_list_begin(node);
}

// Clearing the node id makes a repeated call do nothing, and a contact whose state is no longer
// idle keeps its window open.
void com_user_rollover_complete(T_Uc* uc)
{
    if (!uc || uc->rollover_node_id == 0 || uc->st != kUcst_Idle) return;
    uc->rollover_node_id = 0;
    CC_com_close_connect(uc->cc, com_stst(uc, 0), kCCClose_Close);
}
