// Pixel conversions between the codec's planar 4:2:0 pictures (full-size Y,
// quarter-size U and V, rows following each other directly) and the
// program's pixel formats: 32-bit 0-R-G-B, 24-bit R-G-B, 16-bit big-endian
// 0RRRRRGGGGGBBBBB and 4-bit gray (two pixels a byte, left one high, 0
// white). Chroma is taken from the top-left pixel of each 2x2 block on the
// way in and shared by the block's four pixels on the way out. Also the
// half-size and rotated outputs and the integer-factor point downsampling.
// Stateless loops; the program calls them on the main thread.
#pragma once
#include <cstdint>

// Forward: the RGB side has `row_bytes` per row; width and height are even.
void VP_RGB32_to_YUV411(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v);
void VP_RGB24_to_YUV411(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v);
void VP_RGB16_to_YUV411(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v);
void VP_Gray4_to_YUV411(const uint8_t* pixels, int height, int width, int row_bytes, uint8_t* y, uint8_t* u, uint8_t* v);

// Inverse, full size.
void VP_YUV411_to_RGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes);
void VP_YUV411_to_RGB16(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes);
void VP_YUV411_to_Gray4(const uint8_t* y, uint8_t* pixels, int height, int width, int row_bytes);

// Half size: the destination is dst_height x dst_width; the planes are twice that.
void VP_YUV411_to_RGB32_D2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int dst_height, int dst_width, int row_bytes);
void VP_YUV411_to_RGB16_D2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int dst_height, int dst_width, int row_bytes);

// Rotated: the destination has the source's size. Quarter turns need
// width >= height (else nothing is written) and fill the centred square.
void VP_YUV411_to_RGB32_rot90(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes);
void VP_YUV411_to_RGB32_rot180(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes);
void VP_YUV411_to_RGB32_rot270(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* pixels, int height, int width, int row_bytes);

// The widest vectors the 32-bit output may use: 512, 256, 128 or 0 bits
// (plain code); a processor without a width never uses it. Tests hold every
// path to the rule on one machine. Returns the cap before.
int VP_PixelConvert_CapVectors(int bits);

// Point sampling by an integer factor (at least 1).
void RGB_16_DS(uint8_t* dst, int dst_row_bytes, int factor, const uint8_t* src, int src_row_bytes, int src_height, int src_width);
void RGB_32_DS(uint8_t* dst, int dst_row_bytes, int factor, const uint8_t* src, int src_row_bytes, int src_height, int src_width);
void YUV411_DS(uint8_t* dy, uint8_t* du, uint8_t* dv, int factor, const uint8_t* sy, const uint8_t* su, const uint8_t* sv,
               int src_height, int src_width);
