// Icons and raw picture rows. The live icon is point-sampled from the local
// picture (no averaging) into 40x30 big-endian RGB 5-5-5 and sent to every
// party as an auxiliary payload; the last one is kept and sent again on
// request. Raw rows in recording files carry no header: the recording's
// own record gives width, height and depth. A file error closes the file,
// which ends the recording.
#include "video/vp_icons.h"

#include <cstring>

#include "platform/log.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/upper_calls.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"

uint8_t gVP_icon_buffer[kIconBytes];
int32_t gVP_icon_buffer_size = 0;
uint8_t gVP_icon_buffer_type = 0;

namespace {

// Re-makes the picture when its pixels have another size or depth.
bool fit(T_VP_Image* image, int height, int width, int depth)
{
    if (image->pixels && (image->height != height || image->width != width || image->depth != depth))
        VP_OS_DisposeImage(image);
    if (!image->pixels && !VP_OS_InitImage(image, height, width, depth)) return false;
    return true;
}

}  // namespace

void VP_TransmitIcon(bool grab)
{
    if (grab) {
        T_VP_Image* image = VP_com_local_video();
        if (!image || !image->pixels) return;
        int32_t size = kIconBytes;
        VP_ImageToPackedBits(image, kIconRows, kIconColumns, gVP_icon_buffer, &size);
        gVP_icon_buffer_size = size;
        gVP_icon_buffer_type = image->depth == 4 ? 1 : 2;
        ttp_os_log("Grab icon size = %d\n", size);
    }
    if (gVP_icon_buffer_type == 0 || gVP_icon_buffer_size == 0) return;
    const int32_t err = VT_AuxWrite(gVP_icon_buffer, gVP_icon_buffer_type, gVP_icon_buffer_size, 1, nullptr, 0);
    ttp_os_log("Sending icon Aux Write err = %d\n", err);
}

void VP_ImageToPackedBits(const T_VP_Image* image, int rows, int columns, uint8_t* buffer, int32_t* size)
{
    const int32_t need = rows * columns * 2;
    if (*size < need || rows <= 0 || columns <= 0) {
        *size = 0;
        return;
    }
    *size = need;
    const int vstep = image->height / rows, hstep = image->width / columns;
    uint8_t* out = buffer;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = image->pixels + static_cast<size_t>(r * vstep) * image->row_bytes;
        for (int c = 0; c < columns; ++c) {
            const int x = c * hstep;
            uint16_t px = 0;
            if (image->depth == 16) {
                px = static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
            } else if (image->depth == 32) {
                const uint8_t* p = row + 4 * x;
                px = static_cast<uint16_t>((p[1] >> 3) << 10 | (p[2] >> 3) << 5 | (p[3] >> 3));
            } else if (image->depth == 4) {
                // Gray: the 4-bit value (0 white) as an equal 5-bit level.
                const int nib = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
                const int g = (255 - 17 * nib) >> 3;
                px = static_cast<uint16_t>(g << 10 | g << 5 | g);
            }
            *out++ = static_cast<uint8_t>(px >> 8);
            *out++ = static_cast<uint8_t>(px);
        }
    }
}

void VP_Set_PL_Icon(T_cP* party, const uint8_t* block)
{
    if (!party || !block) return;
    if (!VP_PackedBitsToImage(block, kIconRows, kIconColumns, 16, &party->icon)) return;
    com_save_icon(CC_cP_Contact(party), &party->icon);
    av_OS_PL_DrawVideo(party);
}

uint8_t* VP_PackedBitsToImage(const uint8_t* block, int rows, int columns, int depth, T_VP_Image* image)
{
    if (!fit(image, rows, columns, depth)) return nullptr;
    if (depth == 4 || depth == 16) {
        const size_t row = static_cast<size_t>(columns) * depth / 8;
        for (int r = 0; r < rows; ++r)
            std::memcpy(image->pixels + static_cast<size_t>(r) * image->row_bytes, block + r * row, row);
    }
    return image->pixels;
}

bool VP_FileToImage(T_AvFile* file, int height, int width, int depth, T_VP_Image* image)
{
    if (!fit(image, height, width, depth)) return false;
    const int32_t row = width * depth / 8;
    for (int r = 0; r < height; ++r)
        if (av_File_ReadBytes(file, row, image->pixels + static_cast<size_t>(r) * image->row_bytes) != 0) {
            av_File_CloseFile(file);
            return false;
        }
    return true;
}

bool VP_ImageToFile(const T_VP_Image* image, T_AvFile* file, int32_t* bytes)
{
    *bytes = 0;
    if (!image || !image->pixels) return false;
    const int32_t row = image->width * image->depth / 8;
    for (int r = 0; r < image->height; ++r) {
        if (av_File_WriteBytes(file, row, image->pixels + static_cast<size_t>(r) * image->row_bytes) != 0) {
            av_File_CloseFile(file);
            return false;
        }
        *bytes += row;
    }
    return true;
}
