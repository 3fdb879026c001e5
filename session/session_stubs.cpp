// Link stubs for the session modules that call control needs before they
// are built: each gives its module's "nothing there" answer (no peer
// connected, no contact, no media glue). They are weak, so the module that
// defines a call for real, or a test's recording fake, takes its place;
// each module deletes its stubs here when it lands.
#include "core/uc_calls.h"
#include "session/action_calls.h"
#include "session/pending_calls.h"

#define DK_LINK_STUB __attribute__((weak))

DK_LINK_STUB int32_t com_ab_accept_no_pin_get() { return 0; }

// The calls of the session actions and the contact menu whose owners are
// not built yet: no peer connection, no room, no folder, no dialog.
DK_LINK_STUB void av_UI_ChatOutputSet(int32_t) {}
DK_LINK_STUB void av_UI_ChatOutputUnset(int32_t) {}
DK_LINK_STUB void com_ui_logon_menu_do() {}

DK_LINK_STUB void VT_RFP_Set_Local_SAC(uint32_t) {}
DK_LINK_STUB void VT_RFP_CP_Reset(T_cP*, uint32_t, uint16_t, uint32_t, const char*) {}
DK_LINK_STUB int32_t VT_RFP_Access_Dest_Allow(uint32_t, uint16_t) { return 0; }
DK_LINK_STUB void VT_RFP_Open_Video(T_cP*, int32_t, int32_t) {}
DK_LINK_STUB void VT_RFP_SetSendRecvStatus(int32_t, int32_t) {}
DK_LINK_STUB void VT_RFP_CP_Open(T_cP*) {}
DK_LINK_STUB void VT_StopReceive(T_cP*) {}
DK_LINK_STUB void VT_StopSend(T_cP*) {}
DK_LINK_STUB void VT_RFP_Update_Audio_Version() {}
DK_LINK_STUB void VT_RFP_Reflect_cP(T_cP*, bool) {}
DK_LINK_STUB void VT_RFP_SyncREQ_UI(T_cP*) {}
DK_LINK_STUB void VT_RFP_ResetREQ_DT(T_cP*) {}
DK_LINK_STUB bool VT_Get_URL_send_to(T_cP*) { return false; }
DK_LINK_STUB bool VT_Get_URL_send() { return false; }
DK_LINK_STUB bool VT_Get_URL_recv_from(T_cP*) { return false; }
DK_LINK_STUB bool VT_Get_URL_recv() { return false; }
DK_LINK_STUB uint32_t VT_RFP_CP_FramesBegun(T_cP*) { return 0; }
DK_LINK_STUB T_RecvRate* VT_RFP_Local_Stats() { return nullptr; }

// The shell's dialogs, the guest invitation and the chat window
// (session/shell_calls.h, addressbook/chat_calls.h): no window open.
#include "addressbook/chat_calls.h"
#include "session/shell_calls.h"

DK_LINK_STUB void ui_com_fto_close_dialog() {}
DK_LINK_STUB bool av_UI_ChatOutputAvailable() { return false; }
DK_LINK_STUB void av_UI_ChatWindow_AppendMessage(int32_t, const char*, const char*, uint32_t, int32_t) {}
// The sharing window and the session recording around screen sharing
// (session/screen_calls.h): no picture to share, no window to show the
// peer's, nothing recorded.
#include "session/screen_calls.h"
DK_LINK_STUB bool av_OS_BR_GetBits(int32_t, int32_t, uint8_t**, int32_t*) { return false; }
DK_LINK_STUB void av_OS_BR_UpdateBits(int32_t) {}
DK_LINK_STUB void av_OS_BR_Menu_Insert(const char*, const char*, int32_t) {}
DK_LINK_STUB void av_OS_BR_SetStatus(const char*) {}
DK_LINK_STUB void av_OS_BR_LoadFPath(const char*) {}
DK_LINK_STUB void SendScreenSelection(int32_t) {}
DK_LINK_STUB bool AVF_com_recording() { return false; }
DK_LINK_STUB void com_user_update_record_id(void*) {}
DK_LINK_STUB void com_user_record_statement(const uint8_t*, uint32_t) {}
