// The actions the windows take on one contact: its status line, whose it
// is, opening its party window, the connect and answer buttons, starting a
// call and ending one that call control or the user hangs up. Main thread
// only. The button states live in the contact (T_Uc::buttons); the party
// window reads them back through com_uc_button_mode and the *_state
// queries and is told to redraw with CC_com_adjust_buttons.
#include "session/session_actions.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "session/action_calls.h"
#include "session/cc_ops.h"
#include "session/contact_menu.h"

namespace {

// Set by the application shell.
uint8_t g_in_background = 0;

// A press of the connect button this soon after the peer hung up is
// ignored (ms).
constexpr int32_t kReconnectGuardMs = 2000;
// Reason kept in the contact when the caller withdraws its own request.
constexpr const char* kCallerEnded = "Caller ended";
// Display mode of a party window opened from the address book.
constexpr int32_t kDisplayParty = 2;

bool is_unknown(const char* text) { return com_strcasecmp(text, "Unknown") == 0; }

bool set_button(T_Uc* uc, int32_t which, uint8_t state)
{
    if (uc->buttons[which] == state) return false;
    uc->buttons[which] = state;
    return true;
}

// Creates the contact's chat tab as a button press does, when the chat
// window is up.
void chat_tab_for_call(T_Uc* uc)
{
    if (av_UI_ChatReady()) com_message_button_create(uc, 1, 0, 1);
}

}  // namespace

// ---- Status and identity ----

const char* com_stst(T_Uc* uc, int32_t status)
{
    if (uc != nullptr) uc->status = static_cast<uint8_t>(status);
    return uss_stst(static_cast<uint32_t>(status));
}

bool com_stst_is_default(T_Uc* uc)
{
    if (uc == nullptr) return false;
    return uc->status == kStst_Disconnected || uc->status == kStst_Connected || uc->status == kStst_TextMessage;
}

int32_t com_uc_owner(const T_Uc* uc)
{
    if (uc == nullptr) return 0;
    uint8_t index = g_myID.name_index < kIdNames ? g_myID.name_index : 0;
    const T_UName& own = g_myID.names[index];
    if (com_strcasecmp(uc->did.name, g_myID.domain) != 0 || com_strcasecmp(uc->uid.name.name, own.name) != 0)
        return 2;
    if (memcmp(uc->uid.name.pin, own.pin, sizeof own.pin) != 0) ttp_os_log("com_uc_owner pin mismatch\n");
    return 1;
}

bool com_null_user(const T_Uc* uc)
{
    return uc != nullptr && is_unknown(uc->did.name) && is_unknown(uc->uid.name.name);
}

bool com_uc_connect_pending(const T_Uc* uc)
{
    if (uc == nullptr) return false;
    if (uc->st >= kUcst_LocalResponsePending && uc->st <= kUcst_ConnectAccepted) return true;
    return uc->st == kUcst_Idle && uc->buttons[kButtonConnect] == kButton_Down;
}

bool com_uc_join_connected(T_Uc* uc)
{
    if (uc == nullptr) return false;
    uint32_t room = com_pl_room_joined();
    return room != 0 && (room == uc->room_id || room == uc->room2_id);
}

void com_uc_press_status(T_Uc* uc)
{
    if ((uc->status == kStst_TextMessage || uc->status == kStst_Gone) && uc->st != kUcst_Connected)
        com_stst(uc, kStst_Disconnected);
}

int32_t com_get_in_background() { return g_in_background; }
void com_set_in_background(int32_t on) { g_in_background = on ? 1 : 0; }

// ---- Opening windows ----

bool com_open_user(T_Uc* uc, int32_t message, int32_t connect)
{
    if (uc == nullptr) return false;
    com_reset_services();
    ttp_os_log("com_open_user %s\n", uc->uid.name.name);
    if (uc->st == kUcst_Connected) {
        CC_com_open_video(uc->cc, 1);
        return true;
    }
    com_enable_buttons(uc, 1);
    if (uc->cc == nullptr) {
        uc->cc = CC_com_open_user(uc, uc->uid.name.name, com_stst(uc, kStst_Disconnected), kDisplayParty);
        if (uc->cc == nullptr) {
            uc->st = kUcst_Idle;
            return false;
        }
    } else {
        CC_com_open_video(uc->cc, 0);
    }
    if (connect) {
        uc->buttons[kButtonConnect] = kButton_Up;
        com_connect_button_hit(uc);
        return true;
    }
    if (uc->uid.account_id == 0 || uc->did.domain_id == 0) {
        com_enable_buttons(uc, 0);
        cim_uls_begin(uc, nullptr, 0);
    } else if (uc->room_member_identity && !(uc->pin_flags & kUcPin_FromPlaces)) {
        com_enable_buttons(uc, 0);
        cds_get_pin_begin(uc, nullptr, 0);
    } else if (av_UI_ChatReady()) {
        com_message_button_create(uc, message, 1, 1);
    }
    return true;
}

bool com_open_user_room(T_Uc* uc)
{
    if (uc == nullptr || uc->cc == nullptr) return false;
    CC_com_open_video(uc->cc, uc->room_member_connection);
    return true;
}

void com_open_missed()
{
    if (com_get_in_background()) return;
    com_client_logon_text_set(nullptr, 0);
    T_UcMissed* entry = uc_db_missed_next(nullptr, false);
    while (entry != nullptr) {
        T_Uc* uc = uc_db_active_get(entry->domain, &entry->user);
        bool opened = uc != nullptr && com_user_open_missed(uc);
        if (uc != nullptr && !opened) com_user_delete_uc(uc);
        entry = uc_db_missed_next(entry, opened);
    }
}

// ---- Buttons ----

void com_enable_buttons(T_Uc* uc, int32_t on)
{
    if (uc == nullptr) return;
    bool changed = false;
    if (on) {
        for (int32_t b : {kButtonConnect, kButtonMessage, kButtonAnswer})
            if (uc->buttons[b] == kButton_Disabled) changed |= set_button(uc, b, kButton_Up);
    } else {
        for (int32_t b : {kButtonConnect, kButtonMessage})
            if (uc->buttons[b] != kButton_Disabled) changed |= set_button(uc, b, kButton_Disabled);
    }
    if (changed) CC_com_adjust_buttons(uc->cc);
}

int32_t com_toggle_button(int32_t state)
{
    if (state == kButton_Up) return kButton_Down;
    if (state == kButton_Down) return kButton_Up;
    return state;
}

int32_t com_uc_button_mode(T_Uc* uc)
{
    enum { kNone = 0, kConnectRow = 1, kAnswerRow = 2 };
    if (uc == nullptr || com_uc_join_connected(uc)) return kNone;
    switch (uc->st) {
    case kUcst_Idle:
    case kUcst_RemoteResponsePending:
    case kUcst_ConnectAccepted:
    case kUcst_Deleted:
        return kConnectRow;
    case kUcst_LocalResponsePending:
        return kAnswerRow;
    case kUcst_Playout:
        return com_user_avm_playing(uc) ? kConnectRow : kNone;
    default:
        return kNone;
    }
}

int32_t com_connect_button_state(const T_Uc* uc)
{
    if (uc == nullptr || com_null_user(uc)) return kButton_Disabled;
    return uc->buttons[kButtonConnect];
}

int32_t com_message_button_state(const T_Uc* uc)
{
    if (uc == nullptr || com_null_user(uc)) return kButton_Disabled;
    return uc->buttons[kButtonMessage];
}

int32_t com_uc_response_button_state(const T_Uc* uc, int32_t which)
{
    if (uc == nullptr) return kButton_Disabled;
    return which == kAnswer_Accept ? uc->buttons[kButtonAnswer] : int32_t{kButton_Up};
}

void com_connect_button_complete(T_Uc* uc)
{
    if (uc == nullptr) return;
    for (int32_t b : {kButtonConnect, kButtonAnswer})
        if (uc->buttons[b] == kButton_Down) uc->buttons[b] = kButton_Up;
}

bool com_connect_uc(T_Uc* uc)
{
    if (uc == nullptr) return false;
    com_reset_services();
    if (uc->st == kUcst_Connected) return true;
    com_user_avm_play_stop(uc);
    com_user_acl_override(uc, 1);
    CC_com_local_connect(uc->cc, com_stst(uc, kStst_Looking));
    uc->last_contact = com_local_time();
    com_ab_log_connect(uc, -1);
    if (!cim_connect_user_begin(uc, 0, 1)) {
        uc->st = kUcst_Idle;
        com_connect_button_complete(uc);
        CC_com_sound_connect_response_error();
        CC_com_set_status(uc->cc, com_stst(uc, kStst_Unreachable));
        return false;
    }
    com_pl_set_call_busy_connect(1);
    uc->incoming = 0;
    uc->rollover_node_id = 0;
    uc->st = kUcst_RemoteResponsePending;
    uc->st_time = uc->ring_time = ttp_os_time();
    CC_com_sound_connect_request_outbound();
    return true;
}

void com_connect_button_hit(T_Uc* uc)
{
    if (uc == nullptr || com_null_user(uc)) return;
    if (g_hcim == nullptr) {
        com_ui_logon_menu_do();
        return;
    }
    com_uc_press_status(uc);
    // Only a call the peer ended starts the guard (a contact never called
    // has no end time, which must not hold the first seconds of a run).
    if (uc->buttons[kButtonConnect] == kButton_Up && uc->peer_end_time != 0 &&
        host_ms_diff(ttp_os_time(), uc->peer_end_time) < kReconnectGuardMs) {
        ttp_os_log("Connect attempt too soon after remote disconnect ignored\n");
        return;
    }
    uint8_t& button = uc->buttons[kButtonConnect];
    button = static_cast<uint8_t>(com_toggle_button(button));
    if (button == kButton_Down) {
        chat_tab_for_call(uc);
        // A call that cannot be queued puts the button up itself; toggling
        // it back as well would leave it down with no call.
        com_connect_uc(uc);
    } else if (button == kButton_Up) {
        com_user_disconnect_uc(uc, nullptr);
        uc->st = kUcst_Idle;
        uc->st_time = ttp_os_time();
        com_user_connect_closed(uc);
        CC_com_close_connect(uc->cc, com_stst(uc, kStst_Disconnected), kCCClose_Keep);
    }
    CC_com_adjust_buttons(uc->cc);
}

void com_uc_response_button_hit(T_Uc* uc, int32_t which)
{
    if (uc == nullptr) return;
    switch (which) {
    case kAnswer_Accept:
        ttp_os_log("com_uc_response_button_hit accept\n");
        uc->buttons[kButtonAnswer] = kButton_Down;
        chat_tab_for_call(uc);
        com_user_connect_response(uc, 1, 1, uss(0));
        break;
    case kAnswer_Busy:
        ttp_os_log("com_uc_response_button_hit busy\n");
        com_user_connect_response(uc, 2, kAnswer_Busy, uss(1));
        com_user_acl_override(uc, 0);
        if (CC_com_close_connect(uc->cc, com_stst(uc, kStst_Disconnected), kCCClose_Keep)) com_uc_acl_update(uc);
        break;
    case kAnswer_Block:
        com_user_connect_response(uc, 2, kAnswer_Block, uss(2));
        com_block_user(uc, 1, 1);
        break;
    default:
        break;
    }
}

void com_uc_request_URL(T_Uc* uc, int32_t allow)
{
    if (uc != nullptr && allow && uc->transfer_permission == 2) uc->transfer_permission = 0;
}

// ---- Hang-ups from call control ----

bool com_cc_close_connect(T_Uc* uc, int32_t close, int32_t timeout)
{
    if (uc == nullptr) return false;
    if (uc->room_member_connection) {
        if (!timeout) {
            ttp_os_log("com_cc_close_connect ignored, uc_joined\n");
            return false;
        }
        ttp_os_log("com_cc_close_connect room connect timeout\n");
        com_user_disconnect_uc(uc, nullptr);
        return true;
    }
    ttp_os_log("com_cc_close_connect close %d\n", close);
    const char* status;
    if (timeout) {
        status = com_stst(uc, kStst_Dropped);
        if (uc->st == kUcst_Connected) CC_com_sound_connect_timeout();
    } else {
        status = com_stst(uc, kStst_Disconnected);
        if (uc->st == kUcst_Connected) {
            CC_com_sound_connect_end();
        } else if (uc->st == kUcst_RemoteResponsePending) {
            strncpyn(uc->response, kCallerEnded, sizeof uc->response);
            cim_connect_refuse_begin(uc, 2, 3);
        }
        uc->rollover_node_id = 0;
    }
    com_user_connect_closed(uc);
    com_user_disconnect_uc(uc, nullptr);
    CC_com_close_connect(uc->cc, status, close != 0 ? kCCClose_Auto : kCCClose_Keep);
    return true;
}

namespace {

// Contacts whose window went, released by the next upkeep. Compared by
// address only: one released meanwhile is no longer on the active list.
std::vector<const T_Uc*> g_windows_gone;

// Nothing but a window used the contact: no transfer, no sub-connection.
bool only_windowed(const T_Uc* uc)
{
    bool transfers = uc->ft_queues[0] != nullptr || uc->ft_queues[1] != nullptr || uc->ft_queues[2] != nullptr;
    return !transfers && uc->fst == 0 && uc->pst == 0;
}

}  // namespace

// The window often goes in the middle of an action that goes on with the
// contact (blocking from the answer row closes it between queuing the
// refusal and the access-word update): the release waits for the upkeep
// that follows, and for the presence requests that name the contact.
void com_cc_delete_cc(T_Uc* uc)
{
    if (uc == nullptr) return;
    uc->cc = nullptr;
    if (!only_windowed(uc)) return;
    if (std::find(g_windows_gone.begin(), g_windows_gone.end(), uc) == g_windows_gone.end())
        g_windows_gone.push_back(uc);
}

void com_cc_release_deferred(bool wait_for_requests)
{
    if (g_windows_gone.empty()) return;
    std::vector<const T_Uc*> waiting;
    int32_t i = 0;
    while (T_Uc* uc = uc_db_active_next(&i)) {
        if (std::find(g_windows_gone.begin(), g_windows_gone.end(), uc) == g_windows_gone.end()) continue;
        if (uc->cc != nullptr || uc->st == kUcst_Deleted || !only_windowed(uc)) continue;   // its next window decides
        if (wait_for_requests && com_tr_holds_data(&g_com_transQ, uc)) waiting.push_back(uc);
        else com_user_delete_uc(uc);
    }
    g_windows_gone.swap(waiting);
}

void com_cc_release_forget(const T_Uc* uc)
{
    g_windows_gone.erase(std::remove(g_windows_gone.begin(), g_windows_gone.end(), uc), g_windows_gone.end());
}
