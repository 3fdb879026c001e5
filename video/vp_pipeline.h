// The frame pipeline: one picture per video step of the main loop is
// brought to the send size, encoded, sent (key frames as acknowledged data,
// the others as bulk data) and shown in the self-view. Also the picture
// copies and conversions the callers share. Main thread only.
#pragma once
#include <cstdint>

struct T_VP_Image;

extern T_VP_Image* gVP_encode_image;
extern bool gReflect_video;
extern bool gVP_dst_i_update;
extern uint16_t gVP_dst_i_width, gVP_dst_i_height, gVP_dst_i_bpp;
extern bool after0;
extern uint32_t gPauseFrameCSec;

void VP_ProcVideoFrame(T_VP_Image* image);
bool VP_Send_Video();
bool VP_Send_No_Grab(bool paused);
bool VP_ProcVideoFrame_CorrectLocalSize();
T_VP_Image* VP_com_local_video();
void VP_Copy_ImageBits(T_VP_Image* dst, const T_VP_Image* src);
void VP_YUV_to_RGB(T_VP_Image* dst, T_VP_Image* src);
// Downsamples source into destination at width x height by the integer
// factor between them, re-making destination when its size or depth
// differs. False when the factor is not a whole number of at least 1 or
// the destination cannot be made.
bool VP_Image_DS(T_VP_Image* dst, int width, int height, const T_VP_Image* src);
// Frees the pipeline's downsampling picture (shutdown).
void VP_Pipeline_Shutdown();
