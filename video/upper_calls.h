// Calls of the video pipeline up into the peer sessions (contact pictures
// and icons, the playback preview), recording (movie export of shown
// pictures, the running recording's size) and the call windows (window
// surfaces, video rectangles, redraws). Main thread. Those layers define
// them; the video unit tests link recording fakes.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"

struct T_cP;
struct T_Uc;
struct T_VP_Image;

// Peer sessions.
T_Uc* CC_cP_Contact(T_cP* party);                 // the party's contact, or null
void com_save_icon(T_Uc* contact, T_VP_Image* picture);
bool com_load_image(T_Uc* contact, T_VP_Image* picture, int16_t* width, int16_t* height);
// True (and cleared) when the party's control record asks to close after
// the first picture; then CC_AVF_PB_Close ends the playback.
bool CC_AVF_PB_TakePreviewClose(T_cP* party);
void CC_AVF_PB_Close(T_cP* party);

// Recording.
void AVF_QTRecordVFrame(T_cP* party, T_VP_Image* picture, uint16_t stamp);
bool AVF_Recording();            // gAVF_Record
int AVF_Recording_Res();         // gAVF_Record_Res: 2, 3 or 4

// Call windows: the surface of the self-view or of a party window, with the
// video rectangle inside it; null without such a window. Presented after
// each drawing.
GfxSurface* av_OS_LV_Surface(GfxRect* video_rect);
GfxSurface* av_OS_CP_Surface(T_cP* party, GfxRect* video_rect);
void av_OS_Present(GfxSurface* surface, const GfxRect& rect);
void av_OS_LV_Redraw();
bool av_OS_CP_CompositeSetResolution(T_cP* party);
void av_OS_PL_DrawVideo(T_cP* party);
