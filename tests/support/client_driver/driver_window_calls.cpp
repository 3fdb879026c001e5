// The windows the sessions call that the driver has none of: the invite
// and transfer dialogs, the home room it names, the contact's settings
// dialog, the logon menu item and the chat window's tab choice (the chat
// window's own lines are the core fakes'). Each does nothing, as with no
// such window open; no new tab is ever free.
#include "session/action_calls.h"
#include "session/shell_calls.h"

void ui_com_invite_close_dialog() {}
void ui_com_fto_close_dialog() {}
void com_set_home_room(const char*) {}
void ui_com_user_settings(const char*, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void com_ui_logon_menu_do() {}
void av_UI_ChatOutputSet(int32_t) {}
void av_UI_ChatOutputUnset(int32_t) {}
bool av_UI_ChatOutputAvailable() { return false; }
