// The session actions' neighbours, recorded; see action_fakes.h.
#include "tests/support/session/action_fakes.h"

#include <algorithm>
#include <cstdio>

#include "addressbook/chat_calls.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "platform/strings.h"
#include "session/action_calls.h"
#include "session/cfg_actions.h"
#include "session/later_calls.h"
#include "session/send_message.h"
#include "session/shell_calls.h"
#include "tests/support/session/session_fakes.h"

namespace action_fake {

// The function-local static is built on first use, so the fakes can be called from any initializer
// without depending on the order of static construction.
State& state()
{
    static State s;
    return s;
}

// Restores the default answers only. The recorded lines live in session_fake::state().calls and
// stay until that state is cleared.
void reset() { state() = State{}; }

}  // namespace action_fake

namespace {

using action_fake::state;

// Builds name, optional contact, optional text and then the value, which is printed even when it
// was not passed: rec("com_set_home_room", nullptr, "Lobby") gives "com_set_home_room Lobby 0". An
// empty but non-null text leaves two spaces before the number. Lines are cut at 159 characters.
void rec(const char* name, const T_Uc* uc = nullptr, const char* text = nullptr, long value = 0)
{
    char line[160];
    snprintf(line, sizeof line, "%s%s%s%s%s %ld", name, uc ? " " : "", uc ? uc->uid.name.name : "",
             text ? " " : "", text ? text : "", value);
    session_fake::state().calls.emplace_back(line);
}

}  // namespace

// Places model.
void com_pl_set_call_busy_connect(int32_t busy) { rec("com_pl_set_call_busy_connect", nullptr, nullptr, busy); }
// Leaves no line in the call list; out is written even without a title, so the return value tells
// whether there is one.
bool com_pl_join_title_room(bool, char* out, int32_t size)
{
    strncpyn(out, state().room_title.c_str(), size);
    return !state().room_title.empty();
}
bool com_pl_is_id_moderator(uint32_t node_id, char* name, int32_t size)
{
    // The test for an empty place comes first because moderated_node defaults to 0; without it,
    // node 0 would count as a moderator in a fresh state.
    bool on = !state().moderated_place.empty() && node_id == state().moderated_node;
    strncpyn(name, on ? state().moderated_place.c_str() : "", size);
    return on;
}
void com_pl_room_leave() { rec("com_pl_room_leave"); }
uint32_t com_pl_room_joined() { return state().joined_room; }
uint32_t com_pl_place_joined() { return state().joined_place; }
void com_pl_set_comment(const char* text) { rec("com_pl_set_comment", nullptr, text); }

// Chat window: tabs 1 to chat_tabs.
bool av_UI_ChatReady() { return state().chat_ready; }
// Only records the call. chat_ready does not change, so a test that needs the window to become
// ready sets it itself.
void av_UI_ChatWindow_Open() { rec("av_UI_ChatWindow_Open"); }
// Hands out the lowest free number: with tabs 1 and 3 open the next is 2. The search is needed
// because tabs_open is kept in the order of opening, not sorted. When all chat_tabs are taken the
// call is still recorded and the result is 0, which is no tab's number.
int32_t av_UI_ChatOutputNew(const char* title, uint32_t, const void*)
{
    rec("av_UI_ChatOutputNew", nullptr, title);
    std::vector<int32_t>& open = state().tabs_open;
    for (int32_t tab = 1; tab <= state().chat_tabs; tab++) {
        if (std::find(open.begin(), open.end(), tab) == open.end()) {
            open.push_back(tab);
            return tab;
        }
    }
    return 0;
}
void av_UI_ChatOutputDelete(int32_t tab)
{
    rec("av_UI_ChatOutputDelete", nullptr, nullptr, tab);
    std::vector<int32_t>& open = state().tabs_open;
    // Deleting a tab that is not open changes nothing here, and current_tab keeps its value even
    // if it named the deleted tab.
    open.erase(std::remove(open.begin(), open.end(), tab), open.end());
}
void av_UI_ChatOutputSet(int32_t tab)
{
    rec("av_UI_ChatOutputSet", nullptr, nullptr, tab);
    state().current_tab = tab;
}
// Does not reset current_tab, which holds the last tab set, not necessarily one still shown.
void av_UI_ChatOutputUnset(int32_t tab) { rec("av_UI_ChatOutputUnset", nullptr, nullptr, tab); }
bool av_UI_ChatOutputAvailable() { return static_cast<int32_t>(state().tabs_open.size()) < state().chat_tabs; }
// The line keeps the sender and the style only; the other string argument is dropped, so tests
// cannot check it here.
void av_UI_ChatWindow_AppendMessage(int32_t, const char* sender, const char*, uint32_t, int32_t style)
{
    rec("av_UI_ChatWindow_AppendMessage", nullptr, sender, style);
}

// File transfer, audio/video messages, chat sending, profile page.
void com_user_ft_open_received(T_Uc* uc) { rec("com_user_ft_open_received", uc); }
void com_select_file_message(T_Uc* uc) { rec("com_select_file_message", uc); }
void com_profile_access(T_Uc* uc) { rec("com_profile_access", uc); }
void com_user_ft_init(int32_t call_mode) { rec("com_user_ft_init", nullptr, nullptr, call_mode); }
void com_user_ft_shutdown() { rec("com_user_ft_shutdown"); }
// The line is recorded whether or not the message is taken; ft_channel_takes decides only the
// answer.
int32_t com_user_ft_xchannel_message_recv(T_Uc* uc, const char* text, int32_t, int32_t)
{
    rec("com_user_ft_xchannel_message_recv", uc, text);
    return state().ft_channel_takes ? 1 : 0;
}
int32_t com_user_ft_message_recv_av(T_Uc* uc, const T_Cmh*, const char* text, int32_t)
{
    rec("com_user_ft_message_recv_av", uc, text);
    return state().ft_av_takes ? 1 : 0;
}
int32_t com_user_ft_message_recv(int32_t mode, int32_t, T_Uc* uc, uint32_t, const char* text, int32_t length, uint32_t,
                                 uint32_t* ft_id)
{
    // The mode is folded into the name, so a test can tell the two kinds of call apart by the
    // start of the line.
    rec(mode ? "com_user_ft_message_recv show" : "com_user_ft_message_recv books", uc, text);
    // A caller that passes ft_id gets it overwritten even when the answer is 0, the default for no
    // transfer named.
    if (ft_id) *ft_id = state().ft_message_id;
    return length;
}

// Dialogs.
void com_ui_logon_menu_do() { rec("com_ui_logon_menu_do"); }
void ui_com_invite_close_dialog() { rec("ui_com_invite_close_dialog"); }
void ui_com_fto_close_dialog() { rec("ui_com_fto_close_dialog"); }
void com_set_invite_pass(const char* password, const char*) { rec("com_set_invite_pass", nullptr, password); }
void com_set_home_room(const char* name) { rec("com_set_home_room", nullptr, name); }
void ui_com_user_settings(const char* domain, const char* user_name, const char* title, int32_t call,
                          int32_t message, int32_t transfer, int32_t file_offer, int32_t avm, int32_t option)
{
    rec("ui_com_user_settings", nullptr, user_name);
    // The values fill Settings by position, and the six numbers share one type, so a swapped order
    // would compile unnoticed. The three strings must not be null, since std::string is built from
    // them. Earlier dialogs are kept; the latest is at the back.
    state().settings.push_back({domain, user_name, title, call, message, transfer, file_offer, avm, option});
}
