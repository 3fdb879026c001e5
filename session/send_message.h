// Chat lines and file offers on their way out, the chat input's status
// line, the contacts' pictures and icons, and the client's start-up
// actions (address book and logon at start, a logon document's delayed
// logon). The chat window offers every typed line to com_send_message
// first and sends it to the connected parties itself only when that
// declines. Main thread only. The core and the address book call some of
// these through their own headers (core/session_calls.h,
// addressbook/session_calls.h), the video pipeline through
// video/upper_calls.h.
#pragma once
#include <cstdint>

#include "addressbook/session_calls.h"
#include "core/session_calls.h"
#include "video/upper_calls.h"

struct T_Uc;
struct T_VP_Image;

// The first presence server version that carries file offers.
constexpr uint8_t kServerFileOffers = 42;

// Broadcast chat mode: while set, lines of the public tab go to the armed
// place as a broadcast.
extern uint8_t g_chat_broadcast;
// Set once com_ui_client_init has run.
extern uint8_t g_com_client_init;

// The status line over the chat input (to_all: every connection; else the
// place node's tab, else the message target's).
void com_get_chat_status(int32_t to_all, uint32_t place_node, char* out, int32_t size);

// Offers a typed line. 1: handled here, the window shows text (possibly
// replaced, at most text_size - 1 characters) under sender; 0: nothing was
// sent, the window sends the line to the connected parties. message_id
// (optional) is the presence message's archive id, else 0.
int32_t com_send_message(uint32_t place_node, char* text, int32_t text_size, char* sender, int32_t sender_size,
                         uint32_t* message_id);

// Offers a file (colon path) as a chat file message to uc, or without uc to
// every connected contact; true when at least one offer went out.
bool com_send_file_message(T_Uc* uc, const char* path);
// Lets the user pick a file and offers it.
void com_select_file_message(T_Uc* uc);
// A click on a file line of the chat for the message target.
void com_chat_click_file(const char* sender, uint32_t id, uint8_t type, int32_t options, const char* text,
                         int32_t size);

void com_get_default_domain(char* out, int32_t size);
const char* com_get_my_name();

// The contact's picture when a call ends (counted pictures only), stored
// with its icon.
void com_save_image(T_Uc* uc, T_VP_Image* picture);

// Client start-up: opens the address book and starts the logon.
int32_t com_ui_bg_launch();
void com_ui_client_init(int32_t show_logon);

// What the weak entry points above forward to; the session tests'
// recording fakes take the entry points' place for other modules' tests.
void sm_save_image(T_Uc* uc, T_VP_Image* picture);
void sm_select_file_message(T_Uc* uc);
