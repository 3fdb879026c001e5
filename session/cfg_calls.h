// Calls of the client start-up, the delayed logon and the profile-page
// switch up into the account dialogs and the shell: starting the logon
// (app/account/logon.h) and showing the profile item of the menus
// (app/shell/menus.h). Main thread. Those layers define them; the session
// tests link recording fakes (tests/support/session/cfg_fakes.h).
#pragma once
#include <cstdint>

// Starts the logon: with open, the logon dialog shows; a pending logon
// document logs on by itself. 0 when the request waits for its time.
int32_t com_register_logon(int32_t open);
void ui_com_activate_profile_access(bool on);
