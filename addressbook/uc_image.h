// A contact's last picture, kept in the user's images folder when a call
// ends, loaded back at the size a caller's buffer has room for, and the
// 40 x 30 icon made from it; with the two box filters that reduce a
// picture by a whole factor. Pixels are big-endian words: 16-bit
// 0RRRRRGGGGGBBBBB, or 32-bit 0, red, green, blue. Main thread only.
#pragma once
#include <cstdint>

#include "core/uc_calls.h"

// Picture file (big-endian): 1 (4), domain id (4), account id (4), name
// index (1), 0 (1), format (2: 1 = 16-bit, 2 = 32-bit), width (2), height
// (2), size of the pixel data (4: height x bytes per row), then the rows,
// top first.
inline constexpr uint32_t kUcImageHeader = 24;
inline constexpr uint16_t kUcImage16 = 1, kUcImage32 = 2;
// The largest picture any video size makes.
inline constexpr uint32_t kUcImageMaxW = 640, kUcImageMaxH = 480;

// The contact's picture path in a shared buffer, or null without a contact
// or an images folder.
const char* uc_db_image_fname(const T_Uc* uc);
bool uc_db_save_image(const T_Uc* uc, int32_t format, int32_t width, int32_t height, const uint8_t* pixels,
                      uint32_t size);
// Loads the picture into buffer (rows bytes_per_row apart) at depth 16 or
// 32, reduced by 2 or 4 when the capacity (in bytes) asks for it; gives
// back the stored format, the width and height loaded and the bytes used.
// A refused file or a buffer without room leaves the buffer untouched.
bool uc_db_load_image(const T_Uc* uc, int32_t* format, int32_t* width, int32_t* height, int32_t depth,
                      uint8_t* buffer, int32_t bytes_per_row, uint32_t* capacity);
// Makes the contact's 40 x 30 icon from a picture 30, 120, 240 or 480 rows
// high (other heights leave the icon alone) and stores it.
void uc_db_save_icon(T_Uc* uc, const uint8_t* pixels, int32_t depth, int32_t width, int32_t height,
                     int32_t bytes_per_row);

// 16-bit to 16-bit: each output component is the block's integer mean.
void RGB16_DS(uint8_t* dst, int32_t dst_row, int32_t factor, const uint8_t* src, int32_t src_row,
              int32_t src_height, int32_t src_width);
// 16 or 32 bits to 16 or 32: block sums scaled by a shift of the factor
// (see uc_image.cpp), cut to 8 bits.
void RGB_DS(uint8_t* dst, int32_t dst_row, int32_t dst_depth, int32_t factor, const uint8_t* src, int32_t src_row,
            int32_t src_depth, int32_t src_height, int32_t src_width);
