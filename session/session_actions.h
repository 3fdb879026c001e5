// The actions the call and conference windows, the address book and the
// core take on one contact: opening its party window, starting and ending
// a call, the connect, message and answer buttons, the status line, the
// contact's chat tab and message alerts, and the chat window's status and
// date texts. Main thread; each returns at once, the slow work going to a
// presence-service transaction or to call control. The ones the core and
// the address book call are declared in their headers
// (core/session_calls.h, addressbook/session_calls.h,
// session/pending_calls.h).
#pragma once
#include <cstdint>

#include "addressbook/session_calls.h"
#include "core/session_calls.h"
#include "session/pending_calls.h"

struct T_Uc;

// Session states of a contact's main call (uc_st) the actions test.
// Button states: 0 disabled, 1 up, 2 down.
enum : uint8_t {
    kButton_Disabled = 0,
    kButton_Up = 1,
    kButton_Down = 2,
};
// Index of each button in T_Uc::buttons.
enum : int32_t {
    kButtonConnect = 0,
    kButtonMessage = 1,
    kButtonAnswer = 2,
};

// Status codes (com_stst).
enum : int32_t {
    kStst_Disconnected = 0,
    kStst_Looking = 1,
    kStst_Connecting = 2,
    kStst_Unreachable = 3,
    kStst_Dropped = 4,
    kStst_Connected = 5,
    kStst_NoAnswer = 6,
    kStst_Request = 7,
    kStst_Unknown = 8,
    kStst_WrongPin = 9,
    kStst_MessagesBlocked = 10,
    kStst_Blocked = 11,
    kStst_Offline = 12,
    kStst_ServerUnreachable = 13,
    kStst_Gone = 14,
    kStst_Accepted = 15,
    kStst_TextMessage = 16,
    kStst_Reason = 18,   // the reason text received with the peer's disconnect
};

// Answers of the answer row (com_uc_response_button_hit).
enum : int32_t {
    kAnswer_Accept = 1,
    kAnswer_Busy = 3,
    kAnswer_Block = 4,
};

// The placeholder user "Unknown" in domain and name: its buttons are inert.
bool com_null_user(const T_Uc* uc);
bool com_uc_connect_pending(const T_Uc* uc);
// A button press on a contact that is not connected clears a "Text
// message" or "No longer available" status.
void com_uc_press_status(T_Uc* uc);
// The application shell sets whether it is in the background.
void com_set_in_background(int32_t on);

bool com_open_user_room(T_Uc* uc);

int32_t com_toggle_button(int32_t state);
int32_t com_connect_button_state(const T_Uc* uc);
int32_t com_message_button_state(const T_Uc* uc);
int32_t com_uc_response_button_state(const T_Uc* uc, int32_t which);
void com_connect_button_hit(T_Uc* uc);
void com_uc_response_button_hit(T_Uc* uc, int32_t which);
void com_uc_request_URL(T_Uc* uc, int32_t allow);

// Chat tabs: the contact whose tab is the message target, or null.
T_Uc* com_message_target();
void com_message_button_hit(T_Uc* uc);
void com_message_button_down(T_Uc* uc);
void com_message_button_delete_oldest();
void com_chat_click_button(int32_t tab);
// Run when a text message from the contact arrives; force alerts always.
void com_message_alert(T_Uc* uc, int32_t force);

bool com_room_title(int32_t kind, char* out, int32_t size);
void com_chat_public_status(char* status, int32_t status_size, char* title, int32_t title_size);
// time 0 is now (local seconds).
void com_chat_date(uint32_t time, char* out, int32_t size);
