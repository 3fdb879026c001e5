// Screen picture files: a captured screen rectangle saved once, named by
// the date and time, in the user's "Screen Captures" folder, and shown again
// in the content window when opened. A file is a 16-byte header and the
// pixels compressed in one piece. Main thread.
#pragma once
#include <cstdint>

// Header (big-endian):
//   0  u8   0xC0
//   1  u8   pixel format: 16; bit 7 set: little-endian pixels
//   2  u16  0
//   4  u16  x0            6  u16  y0
//   8  u16  x1 (width)   10  u16  y1 (height)
//  12  u32  length of the compressed pixels
struct T_PixHeader {
    uint8_t magic;
    uint8_t format;
    uint16_t x0, y0, x1, y1;
    uint32_t length;
};
constexpr uint32_t kPixHeader = 16;
constexpr uint8_t kPixMagic = 0xC0;
constexpr uint8_t kPixFormat16 = 16;
constexpr uint8_t kPixLittle = 0x80;
// The largest picture a file may hold: rows x columns x 2 bytes.
constexpr uint64_t kPixMaxBytes = 4096ull * 4096ull * 2ull;

// What com_user_screen_file_to_pix answers besides 0 (shown).
enum : int32_t {
    kPixErr_Open = -1,
    kPixErr_Header = 2,   // short, or a rectangle or length the file cannot hold
    kPixErr_Memory = 3,
    kPixErr_Picture = 4,  // the content window has no picture of that size
};

uint8_t* pack_pix_header(uint8_t* p, uint8_t* lim, const T_PixHeader* h);
const uint8_t* unpack_pix_header(const uint8_t* p, const uint8_t* lim, T_PixHeader* h);

// Writes a new picture file of the pixels and shows it.
void com_user_screen_pix_to_file(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes);
// Shows the picture file at path (colon path); 0 when shown.
int32_t com_user_screen_file_to_pix(const char* path);
