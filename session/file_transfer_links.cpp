// Link stubs for the windows and modules file transfer calls before they
// are built (session/file_transfer_calls.h): no content window, no chat
// line, no dialog, no audio/video-message folder. Weak, so the real module
// or a test's recording fake takes their place.
#include "session/file_transfer_calls.h"

#define DK_LINK_STUB __attribute__((weak))

DK_LINK_STUB void ui_browser_set_status_bar(const char*) {}
DK_LINK_STUB void ui_browser_update_buttons() {}
DK_LINK_STUB int32_t ui_browser_refresh_folder(const char*) { return 0; }
DK_LINK_STUB void ui_browser_navigate_file(const char*, const char*, int32_t, int32_t) {}
DK_LINK_STUB void ui_browser_init_user(const char*, const char*) {}
DK_LINK_STUB bool ui_browser_permit_dialog(const char*, const char*, const char[4][64], uint8_t, T_Ft*, const char*,
                                           const char*)
{
    return false;
}
DK_LINK_STUB void av_UI_ChatSetFTStatus(const char*) {}
DK_LINK_STUB void av_UI_ChatOutput_AdjustFileMsg(T_Uc*, uint32_t, const char*, const uint8_t*) {}
DK_LINK_STUB void ui_com_fto_open_dialog(T_Fto*) {}
DK_LINK_STUB void av_OS_CP_DisplayRateString(const char*) {}
DK_LINK_STUB void AVF_com_playout_pause(int32_t) {}
DK_LINK_STUB void ui_browser_navigate(const char*, int32_t) {}
