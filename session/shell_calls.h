// Calls of the session's opening and closing, and of message receiving, up
// into the shell: the dialogs a closing session takes down, the guest
// invitation's pass and home room, and the chat window's free outputs.
// Main thread. The shell and the call windows define them; the session
// tests link recording fakes (tests/support/session/).
#pragma once
#include <cstdint>

void ui_com_invite_close_dialog();
void ui_com_fto_close_dialog();
// Null clears them.
void com_set_invite_pass(const char* password, const char* text);
void com_set_home_room(const char* name);
// True while the chat window has a private output free.
bool av_UI_ChatOutputAvailable();
