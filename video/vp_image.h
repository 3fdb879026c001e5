// Pictures of the video pipeline (T_VP_Image): the capture picture, the
// self-view, each party's decoded picture, icons and pictures read from
// recordings and JPEG files. Pixels live on a host surface (16 and 32 bits)
// or in a plain 4-bit buffer, in the program's byte layouts: 32 bits 0, R,
// G, B; 16 bits big-endian 0RRRRRGGGGGBBBBB; 4 bits two gray pixels a byte,
// the left one high. A picture may also hold a planar 4:2:0 buffer. The
// picture owns its surface, its platform part and its 4:2:0 buffer.
// Drawing into windows converts to the window surface's native pixels.
// Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"

struct T_cP;
struct T_VR;

// The picture's platform part: its pixel storage and bounds.
struct T_VP_ImageOS {
    GfxSurface surface;        // 16- and 32-bit pixels
    uint8_t* gray = nullptr;   // 4-bit pixels
    GfxRect bounds{};          // 0, 0, height, width
};

struct T_VP_Image {
    uint8_t* pixels;     // null when there are none
    uint8_t* yuv;        // width x height x 3/2 bytes, owned, or null
    int32_t yuv_size;
    uint8_t* y;          // planes of a 4:2:0 picture, or null (then derived from yuv)
    uint8_t* u;
    uint8_t* v;
    uint16_t row_bytes;
    uint16_t height, width;
    uint16_t depth;      // 4, 16, 24 or 32
    T_VP_ImageOS* os;
};

// Non-zero on success. Zero for a size of 0 or a depth other than 4, 16, 32.
int32_t VP_OS_InitImage(T_VP_Image* image, int height, int width, int depth);
void VP_OS_InitImageBits(T_VP_Image* image);
// Wraps an existing surface (16 or 32 bits, or null): the picture takes its
// pixels, size and depth, and owns it from then on.
void VP_OS_GWToImage(GfxSurface* surface, T_VP_Image* image);
void VP_OS_DisposeImage(T_VP_Image* image);
uint8_t* VP_OS_AllocateImageYUV(T_VP_Image* image);
void VP_OS_SetImageRect(T_VP_Image* image, int height, int width);
void VP_OS_UpdateVideo_Local(T_VR* local);
void VP_OS_UpdateVideo_cP(T_cP* party, T_VR* record);
bool VP_OS_YUV_To_Screen_Enabled();
void VP_OS_ClearImage(T_VP_Image* image);
void VP_OS_LoadDefaultUserImage(T_VP_Image* image);

// Draws the picture scaled by nearest pixel onto rect of a window surface.
void VP_OS_DrawImage(const T_VP_Image* image, GfxSurface* dst, const GfxRect& rect);

// Fills an existing 32-bit picture from a JPEG file (a POSIX path): the
// centred region of the file's aspect, box-filtered to the picture's size.
// False for a wrong picture, an unopenable or corrupt file; the process
// always lives.
bool VP_Image_From_JPEG(T_VP_Image* image, const char* path);

// The 4:2:0 planes of a picture: its own plane pointers, else derived from
// its 4:2:0 buffer; false when it has neither.
bool VP_ImagePlanes(const T_VP_Image* image, const uint8_t** y, const uint8_t** u, const uint8_t** v);
