// Calls of the capture and movie sources up into the shell (string drawing
// on a picture, the note alert, the preferences file),
// the call windows (the self-view's pause byte, the clipboard's picture)
// and recording (a dropped recording played to the network). Main thread.
// Those layers define them; the video unit tests link recording fakes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/gfx_surface.h"

// Shell. Draws text (Mac Roman, C string) on a 32-bit surface in DejaVu
// Sans at size points with face bits (1 bold), white on black when erase
// is set, else white with nothing behind: justify 0 starts at h, 2 ends
// at h; v is the baseline.
void av_UI_DrawStringOn(GfxSurface* surface, int16_t h, int16_t v, int16_t justify, int16_t size, uint8_t face,
                        bool erase, const char* text);
void ui_com_alert_text(const char* text);
void av_UI_Dialogs_AlertNote();
bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id);
int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char* name);
void av_Preferences_DeleteResource(uint32_t type, int16_t id);

// Call windows. True while the self-view's video is paused.
bool av_UI_LocalAV_Paused();
// The clipboard's picture as a 32-bit surface (the caller disposes it);
// false when the clipboard holds none. Put replaces the clipboard's content.
bool av_OS_Clip_GetPicture(GfxSurface* out);
void av_OS_Clip_PutPicture(const GfxSurface& picture);

// Recording.
bool av_File_Is_AVF(const char* path);
void AVF_PlayFileToNet(const char* path);
