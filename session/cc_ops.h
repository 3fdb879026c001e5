// Call control: the operations the peer sessions and the session actions
// call on a contact's CC. They open a party window for a contact, mark a
// call as connecting, connected or closed, set the window's status line,
// play the call sounds and pass the per-party URL, video and message-mode
// settings to the media glue and the windows. Main thread only.
#pragma once
#include <cstdint>

#include "core/session_calls.h"
#include "addressbook/session_calls.h"

struct T_cP;
struct T_CC;
struct T_Uc;

// Modes of CC_com_remote_open.
enum : int32_t {
    kCCOpen_Request = 0,
    kCCOpen_Accepted = 1,
    kCCOpen_RoomMember = 2,
    kCCOpen_Messages = 3,
    kCCOpen_AvMessages = 4,
};

// Modes of CC_com_close_connect.
enum : int32_t {
    kCCClose_Keep = 0,
    kCCClose_Auto = 1,    // closes the window when windows close automatically
    kCCClose_Close = 2,
};

// Status modes of a party window.
enum : int16_t {
    kCPStatus_Connected = 7,
    kCPStatus_Text = 11,
    kCPStatus_Default = 14,
};

// Call sounds (av_UI_Sound_Play).
enum : int16_t {
    kSound_NewJoin = 0,
    kSound_ConnectLog = 1,
    kSound_ConnectRequest = 5,
    kSound_Accepted = 6,
    kSound_Message = 7,
    kSound_RequestOutbound = 23,
    kSound_ResponseRefuse = 24,
    kSound_ResponseNone = 25,
    kSound_ResponseError = 26,
    kSound_ConnectBegin = 27,
    kSound_ConnectEnd = 28,
    kSound_ConnectTimeout = 29,
};

T_CC* CC_com_open_user(T_Uc* uc, const char* name, const char* status, int32_t display_mode);
void CC_com_open_video(T_CC* cc, int32_t which);
bool CC_com_local_connect(T_CC* cc, const char* status);
void CC_com_connect(T_CC* cc);
// True when the party window stays open.
bool CC_com_close_connect(T_CC* cc, const char* status, int32_t mode);
void CC_com_set_remote_addr(T_CC* cc, uint32_t address, uint16_t port);
void CC_com_unlink_cc(T_CC* cc);
void CC_com_unlink_uc(T_CC* cc);

// The party keeps a copy of the peer's data key and deciphers its media
// with it; null switches deciphering off.
void CC_com_set_rfp_decrypt_key(T_CC* cc, const uint8_t* key);
// The local media sender keeps a copy of the data key and enciphers what it
// sends; null switches enciphering off.
void CC_com_set_rfp_encrypt_key(const uint8_t* key);
// The sender's key, or null while it sends in the clear.
const uint8_t* CC_com_rfp_encrypt_key();

void CC_com_adjust_buttons(T_CC* cc);
bool CC_com_buttons_showing(T_cP* party);
void CC_com_alert_user(T_CC* cc);
void CC_stop_video(T_CC* cc);
void CC_com_set_window_title(const char* text);

bool CC_com_url_send_to(T_CC* cc);
bool CC_com_url_recv_from(T_CC* cc);
void CC_com_url_recv_set(T_CC* cc, bool on);
uint32_t CC_com_current_mtu();

void CC_com_sound_connect_request_outbound();
void CC_com_sound_connect_begin();
void CC_com_sound_connect_end();
void CC_com_sound_connect_timeout();

// Converts the party's last decoded picture and saves it as the contact's.
void CC_save_last_picture(T_CC* cc);
