// Calls of call control into the other session modules: user connections,
// the session actions for the windows, the contact menu, the audio/video
// messages of file transfer, the address book's setting and the media glue
// (VT_*). Each is defined by its module; the session tests link recording
// fakes (tests/support/session/). Main thread.
#pragma once
#include <cstdint>

#include "video/media_calls.h"

struct T_cP;
struct T_Uc;

// User connections: true while a peer is connected.
bool com_user_connected();

// Session actions for the windows.
// Ends the contact's call; true when its party window stays open.
bool com_cc_close_connect(T_Uc* uc, int32_t mode, int32_t reason);
// The party window went: the contact is released by the next upkeep when
// nothing else uses it (com_cc_release_deferred).
void com_cc_delete_cc(T_Uc* uc);
// Releases the contacts whose windows went; with wait_for_requests, those
// that a presence request still names wait for a later upkeep.
void com_cc_release_deferred(bool wait_for_requests);
// A contact released otherwise leaves the waiting list.
void com_cc_release_forget(const T_Uc* uc);
// Starts a call; false when the request could not be queued.
bool com_connect_uc(T_Uc* uc);
int32_t com_uc_button_mode(T_Uc* uc);
// True for the default status codes 0, 5 and 16.
bool com_stst_is_default(T_Uc* uc);
bool com_uc_join_connected(T_Uc* uc);

// Contact menu: the own public media endpoint.
void com_get_public_addr(uint32_t* address, uint16_t* port);

// Audio/video messages.
void com_user_avm_init_uc(T_Uc* uc);

// The address book's setting: calls accepted without a calling code.
int32_t com_ab_accept_no_pin_get();

// Media glue.
void VT_RFP_Set_Local_SAC(uint32_t sac);
void VT_RFP_CP_Reset(T_cP* party, uint32_t address, uint16_t port, uint32_t sac, const char* name);
int32_t VT_RFP_Access_Dest_Allow(uint32_t address, uint16_t port);
void VT_RFP_Open_Video(T_cP* party, int32_t which, int32_t flag);
void VT_RFP_SetSendRecvStatus(int32_t send, int32_t receive);
void VT_RFP_CP_Open(T_cP* party);
void VT_StopReceive(T_cP* party);
void VT_StopSend(T_cP* party);
void VT_RFP_Update_Audio_Version();
void VT_RFP_Reflect_cP(T_cP* party, bool on);
void VT_RFP_SyncREQ_UI(T_cP* party);
bool VT_Get_URL_send_to(T_cP* party);
bool VT_Get_URL_send();
bool VT_Get_URL_recv_from(T_cP* party);
bool VT_Get_URL_recv();
// Frames the receive thread began for the party (a call's usage figures).
uint32_t VT_RFP_CP_FramesBegun(T_cP* party);
