// Calls of the media glue up into the layers above it: recording (AVF_*),
// the call and chat windows, the participant list, the self-view and the
// shell. Those layers define them; the media glue's tests link recording
// fakes (tests/support/media/). Main thread unless noted.
#pragma once
#include <cstdint>

struct T_cP;
struct T_Uc;
struct T_localFwd;

// Recording.
bool AVF_Playing();
void AVF_ClearWriteQ();
void AVF_QTRecordAClear();
void AVF_Maint();
void AVF_I_PlayOutPackets(int32_t t);          // receive thread
void AVF_Record_Session_StartCP(T_cP* party, const uint8_t* saa, int32_t value);
void AVF_Update_record_allowed(T_cP* party);
// The recorder's receiver with this routing identity: its mask, or null.
uint32_t* AVF_Receiver_DT(uint32_t address, uint16_t port);
bool AVF_Record_Local();                       // gAVF_Record_Local
uint16_t AVF_Record_Rate();                    // gAVF_record_rate, kbps
void com_avf_record_uc(T_Uc* uc, int32_t on);

// Chat window.
// time: local seconds, 0 for a line that just arrived.
void av_UI_ChatWindow_AddNewReceivedString(int32_t tab, uint32_t time, const char* name, const char* text,
                                           int32_t kind, int32_t flag);
void av_UI_ChatWindow_AddNewText(int32_t tab, const char* text, int32_t length, int32_t a, int32_t b);
void av_UI_ChatWindow_SetStatus(int32_t code, const char* text, bool redraw);
bool av_UI_IsChatWindowOpen();
void av_UI_ChatWindow_PrivateEcho(const char* sender, const char* recipient, const char* line);
// The shared browser window.
void ui_browser_navigate(const char* url, int32_t value);

// Party windows and the participant list.
void av_UI_CP_Open_Video(T_cP* party);
void av_UI_CP_Update_HiRes(T_cP* party);
void av_UI_CP_VideoText(T_cP* party, const char* text);   // null: no text over the picture
void av_OS_CP_DrawBanner(T_cP* party);
void av_OS_CP_DrawIndicator(T_cP* party, int32_t index);
void av_OS_CP_DrawStats(T_cP* party);
void av_OS_Dialog_RecordNotify_Open(T_cP* party);
void av_OS_Dialog_RecordNotify_cP_Close(T_cP* party);
void av_UI_PrivacyControls_Update();
// Self-view: the local banner (length byte, text), or null.
const uint8_t* av_UI_LocalAV_GetBannerPtr();

// Session modules: screen sharing's update (it returns its argument), the
// audio/video messages of a contact.
int32_t com_user_screen_send_update(int32_t value);
void com_user_avm_open_uc(T_Uc* uc);
// A URL a played recording pushed for its contact: asked about first.
void com_user_ft_ask_url(T_Uc* uc, const char* url);

// Shell: wakes the main loop (any thread); the shell's 10-ms hook (receive
// thread).
void VT_RFP_Run_Idle();
void VT_RFP_PT_Ext();
