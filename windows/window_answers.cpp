// What the layers below ask of the call windows under names of their own:
// the self-view's picture surface and its local picture for the video
// pipeline and the recorder, the text and message state drawn on a party's
// video for playback, the privacy switches redrawn for the media glue, and
// the content window's file and photo for the recorder. Each goes to the
// window that holds it. Main thread.
#include <cstdio>
#include <cstring>

#include "host/ui/ui_window.h"
#include "media/media_upper_calls.h"
#include "platform/file_record.h"
#include "record/window_calls.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vp_records.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/self_view.h"
#include "windows/sharing.h"

GfxSurface* av_OS_LV_Surface(GfxRect* video_rect)
{
    if (gLAVData.window == nullptr || !gLAVData.panel_open[0]) return nullptr;
    if (video_rect != nullptr) *video_rect = gLAVData.video;
    return ui_window_surface(gLAVData.window);
}

// A picture written straight into a window's surface (the self-view's or a
// party's) is shown by that window's next paint.
void av_OS_Present(GfxSurface* surface, const GfxRect& rect)
{
    if (UiWindow* w = ui_window_of_surface(surface)) ui_present_surface(w, rect);
}

void av_OS_LV_Redraw() { av_UI_LocalAV_DrawVideoDisplay(); }

const T_VP_Image* av_UI_LocalAV_Picture() { return gLocal_VP != nullptr ? gLocal_VP->shown : nullptr; }

void av_UI_CP_VideoText(T_cP* party, const char* text) { av_OS_CP_DrawTextOnVideo(party, text); }

// The party window shows a message's state as text on its video: its kind
// and size, and whether it plays.
void av_UI_CP_MessagePanel(T_cP* party, const T_AvfMessagePanel* panel)
{
    if (panel == nullptr) {
        av_OS_CP_DrawTextOnVideo(party, nullptr);
        return;
    }
    const char* kind = panel->kind == 'A' ? "Audio" : panel->kind == 'P' ? "Photo" : "Video";
    char text[kCPVideoTextMax + 1];
    snprintf(text, sizeof text, "%s message %u KB%s", kind, panel->kb, panel->playing ? " (playing)" : "");
    av_OS_CP_DrawTextOnVideo(party, text);
}

void av_UI_PrivacyControls_Update()
{
    av_UI_CP_RefreshGlobalPrivacyUI();
    av_UI_PL_RefreshGlobalPrivacyUI();
}

void ui_browser_open_file(T_AvFile* file)
{
    char path[256];
    if (file != nullptr && av_File_ToPath(file, path)) ui_browser_open_file(static_cast<const char*>(path));
}

void ui_browser_display_photo(const char* path)
{
    if (path == nullptr) return;
    const char* colon = strrchr(path, ':');
    ui_browser_display_photo(colon != nullptr ? colon + 1 : path, path);
}
