// The windows the sessions call that the driver has none of: the invite
// dialog, the home room it names and the contact's settings dialog. Each
// does nothing, as with no such window open.
#include "session/action_calls.h"
#include "session/shell_calls.h"

void ui_com_invite_close_dialog() {}
void com_set_home_room(const char*) {}
void ui_com_user_settings(const char*, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
