// The capture side's entry points that the video pipeline and its callers
// use. Until the camera and movie sources exist these are the "no camera,
// no movie" forms of vd_no_camera.cpp: the capture size is only recorded.
#pragma once
#include <cstdint>

// Asks the capture for a size; a request for the width already captured
// does nothing unless forced.
void av_VD_SetCapSize_Request(int height, int width, int force);
int av_VD_GetCapsize_Max_Width();
void av_VD_Encode_Remote(bool on);
void av_VD_Encode_Remote_New();
void av_VD_VideoPause_AVF(bool paused);
bool av_VD_Movie_Active();
void av_VD_Movie_Stop();
bool av_VD_Play_Active();
void av_VD_Play_Stop();

// The capture size last requested (0 before the first request), and the
// number of reconfigurations the requests caused.
extern int gVD_capture_width, gVD_capture_height;
extern int gVD_capture_reconfigs;
