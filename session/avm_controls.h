// The audio/video-message controls of a contact's party window: the two
// record buttons, the file button and the player's back, play, forward and
// delete buttons over the contact's index (avm_index.h); turning a
// recording into an offer through the send confirmation and file
// transfer; the receive permission; chained playback. Recording and
// playing are the recorder's (avm_calls.h). Main thread.
#pragma once
#include <cstdint>

#include "addressbook/session_calls.h"   // com_user_avm_load_id
#include "core/session_calls.h"          // com_user_avm_play_stop
#include "session/action_calls.h"        // com_user_avm_playing

struct T_Cmh;
struct T_Ft;
struct T_Uc;
struct T_AvmSendDlg;
struct T_AvmRecvDlg;

// Button states for the party window.
int32_t com_user_avm_button_play_state(T_Uc* uc);
int32_t com_user_avm_button_bstop_state(T_Uc* uc);
int32_t com_user_avm_button_fstop_state(T_Uc* uc);
int32_t com_user_avm_button_delete_state(T_Uc* uc);
int32_t com_user_avm_button_av_state(T_Uc* uc, int32_t video);
// The message Delete would remove (window index), or -1.
int32_t com_user_avm_to_delete(T_Uc* uc);

// Button actions; each returns whether something is shown or started.
int32_t com_user_avm_button_play_hit(T_Uc* uc);
int32_t com_user_avm_button_bstop_hit(T_Uc* uc);
int32_t com_user_avm_button_fstop_hit(T_Uc* uc);
int32_t com_user_avm_button_delete_hit(T_Uc* uc);
int32_t com_user_avm_av_button_hit(T_Uc* uc, int32_t video, int32_t start);
int32_t com_user_avm_file_button_hit(T_Uc* uc, int32_t which);

void com_user_avm_play_complete(T_Uc* uc);
void com_user_avm_open_uc(T_Uc* uc);
void com_user_avm_recv_complete(T_Uc* uc, uint32_t ft_id);
void com_user_avm_send_ft_complete(T_Uc* uc, T_Ft* ft);
void com_user_avm_recv_confirm(T_Uc* uc, const T_Cmh* cmh, const char* offer);
void com_user_avm_recv_display_new(T_Uc* uc, int32_t index);
void com_user_avm_record_complete(T_Uc* uc, const char* path, uint8_t kind, int32_t seconds);
int32_t com_user_avm_idx_add_send_pending(T_Uc* uc, uint8_t kind, const char* path);
void com_user_avm_idx_delete_send(T_Uc* uc, const char* path);
void com_user_avm_send_confirm(T_Uc* uc, uint8_t kind, const char* path, int32_t seconds);
void com_user_avm_send_complete(const T_AvmSendDlg* record, bool send, bool always);
void com_user_avm_recv_confirm_complete(const T_AvmRecvDlg* record, int32_t accept);
void com_user_avm_send_help();
void com_user_avm_recv_help();
