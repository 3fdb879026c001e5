// Recorded sessions and the user connections: the record-id statements
// written into a recording to name the user behind each section, the replay
// of recorded statements during playback through the normal handlers (with
// no transport connection, no request handle and the playout connection),
// the playback state 5 of a user connection, and the option that hides the
// users' calling codes in recordings. Main thread only.
#pragma once
#include <cstdint>

struct T_Uc;
struct T_CC;

extern uint8_t g_com_avf_hide_address;
extern T_Uc* uc_playout;              // whom replayed statements are for
extern T_Uc* g_uc_playout_to_uc;      // the contact a message plays into
extern uint32_t uc_record_tkd_account; // domain id of the last record id written
extern uint32_t uc_record_tku_account; // account id of the last record id written

// A record-id statement (statement 50 when to) for uc, or for the local user
// when uc is null, after a service statement when asked, recorded. 1, or 0
// when it could not be made or written.
int32_t com_avf_write_record_id(T_Uc* uc, int32_t with_service, uint8_t code, int32_t to);
void com_user_update_record_id(void* uc);
void com_user_record_statement(const uint8_t* statement, uint32_t length);

// Replays one statement record; the call-control record of the user a
// record-id statement named, or null.
T_CC* com_avf_read_statement(const uint8_t* data, uint32_t length);
struct T_UName;
T_Uc* com_user_open_avf_uc(const char* display, const T_UName* user, uint8_t code);
void com_cc_avf_open(T_Uc* uc, int32_t allowed);
int32_t com_cc_avf_close(T_Uc* uc);
void com_avf_playout_stopped();
void com_avf_playout_to_uc(T_Uc* uc);
void com_avf_record_uc(T_Uc* uc, int32_t on);
int32_t com_avf_hide_address_get();
void com_avf_hide_address_set(int32_t value);
void com_avf_init(T_Uc* uc, int32_t preview);
void com_avf_begin_record(int32_t session);
