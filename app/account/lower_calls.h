// Calls of the account dialogs down into parts of the client whose own
// headers do not exist yet: the identity kept aside while a recording plays,
// the self-view's title and the presence connection. Each declaration moves
// into its layer's header when that layer lands. Main thread only.
#pragma once
#include <cstdint>

// Puts the user's own identity back when a recording replaced it.
void com_user_restore_id();
// The title of the local audio and video window.
void CC_com_set_window_title(const char* text);
// Non-zero while the presence service is connected; *guest is 1 for a
// guest logon, else 0.
bool com_connected(int32_t* guest);
