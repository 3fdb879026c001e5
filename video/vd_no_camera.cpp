// The capture side without a camera or movie source: requests for a
// capture size are recorded (a repeated width changes nothing), the
// largest capture width is 640, and there is never a movie or a playing
// source. The camera and movie sources replace this file.
#include "video/vd_capture.h"

int gVD_capture_width = 0, gVD_capture_height = 0;
int gVD_capture_reconfigs = 0;

void av_VD_SetCapSize_Request(int height, int width, int force)
{
    if (width == gVD_capture_width && !force) return;
    gVD_capture_width = width;
    gVD_capture_height = height;
    ++gVD_capture_reconfigs;
}

int av_VD_GetCapsize_Max_Width() { return 640; }
void av_VD_Encode_Remote(bool) {}
void av_VD_Encode_Remote_New() {}
void av_VD_VideoPause_AVF(bool) {}
bool av_VD_Movie_Active() { return false; }
void av_VD_Movie_Stop() {}
bool av_VD_Play_Active() { return false; }
void av_VD_Play_Stop() {}
