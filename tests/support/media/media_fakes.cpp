// Recording fakes of the layers above the media glue and of the video and
// audio paths' calls up (see media_world.h). Main thread unless noted.
#include <algorithm>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "addressbook/session_calls.h"
#include "audio/upper_calls.h"
#include "core/com_life.h"
#include "media/media_upper_calls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "session/session_actions.h"
#include "session/window_calls.h"
#include "tests/support/media/media_world.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vd_capture.h"

// The sessions' state the glue reads.
uint8_t gCC_Connected = 0;
uint32_t gCC_RFP_LAddr = 0;
uint16_t gCC_RFP_LPort = 0;
T_cP* gCPListHead = nullptr;

using media_world::world;

bool CC_IsConnected(const T_CC* cc) { return cc && cc->state == kCC_Connected; }
void CC_LocalClose(T_CC* cc, int32_t reason) { world().closes.emplace_back(cc, reason); }
int32_t com_uc_owner(const T_Uc*) { return world().uc_owner; }
bool com_uc_is_mobile(const T_Uc* uc)
{
    const auto& m = world().mobile_ucs;
    return world().mobile || std::find(m.begin(), m.end(), uc) != m.end();
}
void com_chat_public_status(char* status, int32_t size, char* title, int32_t title_size)
{
    if (size > 0) std::snprintf(status, static_cast<size_t>(size), "%s", "Ready");
    if (title_size > 0) title[0] = 0;
}
void com_maint()
{
    ++world().maint_runs;
    if (world().during_core_maint) world().during_core_maint();
}
const uint8_t* CC_com_rfp_encrypt_key() { return world().send_key_on ? world().send_key : nullptr; }

// Recording, weak so that a program that also links the recorder runs its own.
__attribute__((weak)) bool AVF_Playing() { return world().playing; }
__attribute__((weak)) void AVF_ClearWriteQ() {}
__attribute__((weak)) void AVF_QTRecordAClear() {}
__attribute__((weak)) void AVF_Maint() {}
__attribute__((weak)) void AVF_I_PlayOutPackets(int32_t) {}
__attribute__((weak)) void AVF_Record_Session_StartCP(T_cP*, const uint8_t*, int32_t) {}
__attribute__((weak)) void AVF_Update_record_allowed(T_cP*) {}
__attribute__((weak)) uint32_t* AVF_Receiver_DT(uint32_t address, uint16_t port)
{
    auto& w = world();
    return (w.recorder_receiver && address == w.recorder_address && port == w.recorder_port) ? w.recorder_receiver
                                                                                              : nullptr;
}
__attribute__((weak)) bool AVF_Record_Local() { return world().record_local; }
__attribute__((weak)) uint16_t AVF_Record_Rate() { return world().record_rate; }
void com_avf_record_uc(T_Uc*, int32_t) {}
__attribute__((weak)) bool AVF_Recording() { return false; }
__attribute__((weak)) int AVF_Recording_Res() { return world().record_res; }
__attribute__((weak)) void AVF_QTRecordVFrame(T_cP*, T_VP_Image*, uint16_t) {}
__attribute__((weak)) bool AVF_QTExportRunning() { return false; }
__attribute__((weak)) void AVF_QTRecordAFrame(T_cP*, int32_t, uint16_t, int32_t, int32_t, const uint8_t*, int32_t) {}

// Chat window and browser.
void av_UI_ChatWindow_AddNewReceivedString(int32_t tab, uint32_t time, const char* name, const char* text,
                                           int32_t kind, int32_t)
{
    world().chats.push_back({tab, time, name ? name : "", text ? text : "", kind});
}
void av_UI_ChatWindow_AddNewText(int32_t tab, const char* text, int32_t length, int32_t, int32_t)
{
    world().chats.push_back({tab, 0, "", std::string(text, static_cast<size_t>(length)), -1});
}
void av_UI_ChatWindow_SetStatus(int32_t code, const char*, bool) { world().statuses.push_back(code); }
bool av_UI_IsChatWindowOpen() { return world().chat_window_open; }
void av_UI_ChatWindow_Open() { world().chat_window_open = true; }
void av_UI_ChatWindow_PrivateEcho(const char* sender, const char* recipient, const char* line)
{
    world().echoes.push_back(std::string(sender) + ">" + recipient + ":" + line);
}
void ui_browser_navigate(const char* url, int32_t) { world().urls.emplace_back(url); }

// Party windows, participant list, self-view.
void av_UI_CP_Open_Video(T_cP*) {}
void av_UI_CP_VideoText(T_cP*, const char* text) { world().video_texts.emplace_back(text ? text : "-"); }
void av_UI_CP_Update_HiRes(T_cP*) { ++world().hires_updates; }
void av_OS_CP_DrawBanner(T_cP*) { ++world().banners_drawn; }
void av_OS_CP_DrawIndicator(T_cP*, int32_t) {}
void av_OS_CP_DrawStats(T_cP*) {}
void av_UI_CPWindow_AdjustAllButtons(T_cP*) {}
void av_UI_PL_UpdateList(int32_t) {}
void av_OS_Dialog_RecordNotify_Open(T_cP*) {}
void av_OS_Dialog_RecordNotify_cP_Close(T_cP*) {}
void av_UI_PrivacyControls_Update() {}
const uint8_t* av_UI_LocalAV_GetBannerPtr()
{
    return world().local_banner.empty() ? nullptr : world().local_banner.data();
}
int32_t com_user_screen_send_update(int32_t value) { return value; }
void com_user_avm_open_uc(T_Uc*) {}
void com_user_ft_ask_url(T_Uc* uc, const char* url) { world().asked_urls.emplace_back(uc, url); }

// Shell (any thread).
void VT_RFP_Run_Idle() { media_world::counts().wakes.fetch_add(1, std::memory_order_relaxed); }
void VT_RFP_PT_Ext() {}

// The video path's calls up.
T_Uc* CC_cP_Contact(T_cP* party) { return party && party->cc ? party->cc->uc : nullptr; }
void com_save_icon(T_Uc*, T_VP_Image*) {}
bool com_load_image(T_Uc*, T_VP_Image*, int16_t*, int16_t*) { return false; }
bool CC_AVF_PB_TakePreviewClose(T_cP*) { return false; }
void CC_AVF_PB_Close(T_cP*) {}
GfxSurface* av_OS_LV_Surface(GfxRect*) { return nullptr; }
GfxSurface* av_OS_CP_Surface(T_cP*, GfxRect*) { return nullptr; }
void av_OS_Present(GfxSurface*, const GfxRect&) {}
void av_OS_LV_Redraw() {}
bool av_OS_CP_CompositeSetResolution(T_cP*) { return false; }
void av_OS_PL_DrawVideo(T_cP*) {}

// The audio path's calls up (any thread).
void av_wake_up_wne() {}
bool av_Shell_PTTKeyDown() { return false; }
void av_UI_LocalAV_Draw_PTTButton() {}
