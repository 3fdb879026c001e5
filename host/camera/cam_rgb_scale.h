// Scaling of packed 32-bit RGB pictures (one byte per component, four bytes
// a pixel in any order) onto the camera's 0, R, G, B output, without
// libswscale, whose general route for these sources costs several times
// what a YUV source does. The filter is a triangle: plain bilinear
// interpolation when growing, widened by the ratio when shrinking so every
// source pixel counts, with pixel centres aligned. Weights are fixed point
// and made once per geometry; the fourth byte (pad or alpha) is filtered
// like the colours, as libswscale does for these sources.
// Main thread only, like the camera service that owns the tables.
#pragma once
#include <cstdint>

struct CamRgbScale;

// True for a packed RGB format of four 8-bit bytes a pixel that the scaler
// takes (an AVPixelFormat).
bool cam_rgb_scalable(int format);

// Tables for src_w x src_h pictures of that format onto width x height;
// null when the format is not one cam_rgb_scalable takes or a size is
// not positive.
CamRgbScale* cam_rgb_scale_new(int src_w, int src_h, int format, int width, int height);
void cam_rgb_scale_free(CamRgbScale* s);

// Scales the picture at src (rows src_stride bytes apart) onto dst (rows
// dst_stride bytes apart), at the sizes the tables were made for.
void cam_rgb_scale(CamRgbScale* s, const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride);
