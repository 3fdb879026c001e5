// Calls of the address book and places model into the peer sessions. Main
// thread; the sessions define them.
#pragma once
#include <cstdint>

struct T_CC;
struct T_Uc;

// True when the contact can be reached without asking for its calling code.
bool com_user_pin_valid(T_Uc* uc);
void CC_com_room_join(const char* room_name);
void CC_com_room_leave();
void CC_com_open_message_mode(T_CC* cc);
