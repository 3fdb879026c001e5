// Contact pictures in the images folder and the box filters. The picture
// file's header is outside input (the folder is the user's, the file a
// peer's last frame): a load checks every field against the layout a save
// writes and against the file's real length before it allocates or touches
// the caller's buffer, and copies row by row at the buffer's own stride.
#include "addressbook/uc_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "addressbook/ab_page.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "platform/bytes.h"
#include "platform/file_path.h"

const char* uc_db_image_fname(const T_Uc* uc)
{
    static char path[256];
    const char* folder = uc_db_images_path();
    if (uc == nullptr || folder[0] == 0) return nullptr;
    int n = snprintf(path, sizeof path, "%s%d-%d-%d", folder, static_cast<int32_t>(uc->did.domain_id),
                     static_cast<int32_t>(uc->uid.account_id), static_cast<int32_t>(uc->uid.name_index));
    return n > 0 && static_cast<size_t>(n) < sizeof path ? path : nullptr;
}

bool uc_db_save_image(const T_Uc* uc, int32_t format, int32_t width, int32_t height, const uint8_t* pixels,
                      uint32_t size)
{
    if (uc == nullptr || uc->uid.account_id == 0 || pixels == nullptr || size > INT32_MAX) return false;
    const char* path = uc_db_image_fname(uc);
    if (path == nullptr) return false;
    int32_t f = db_os_file_open_excl(path);
    if (f < 0) f = db_os_file_create(path);
    if (f < 0) return false;
    uint8_t h[kUcImageHeader] = {};
    be_put32(h, 1);
    be_put32(h + 4, uc->did.domain_id);
    be_put32(h + 8, uc->uid.account_id);
    h[12] = uc->uid.name_index;
    be_put16(h + 14, static_cast<uint16_t>(format));
    be_put16(h + 16, static_cast<uint16_t>(width));
    be_put16(h + 18, static_cast<uint16_t>(height));
    be_put32(h + 20, size);
    bool ok = db_os_file_write_at(f, h, sizeof h, 0) != 0 &&
              db_os_file_write_at(f, pixels, static_cast<int32_t>(size), kUcImageHeader) != 0;
    db_os_file_close(f);
    return ok;
}

namespace {

struct PictureHeader {
    uint16_t format, width, height;
    uint32_t size;
    int32_t depth;        // 16 or 32
    uint32_t row;         // bytes per row in the file
};

// Reads and checks the header: a known format, at most 640 x 480 with at
// least one row, whole rows that hold the width, and a file that holds all
// the rows it claims.
bool read_header(int32_t f, PictureHeader* p)
{
    uint8_t h[kUcImageHeader];
    if (db_os_file_read_at(f, h, sizeof h, 0) == 0) return false;
    p->format = be_get16(h + 14);
    p->width = be_get16(h + 16);
    p->height = be_get16(h + 18);
    p->size = be_get32(h + 20);
    if (p->format != kUcImage16 && p->format != kUcImage32) return false;
    if (p->width > kUcImageMaxW || p->height == 0 || p->height > kUcImageMaxH) return false;
    p->depth = p->format == kUcImage16 ? 16 : 32;
    p->row = p->size / p->height;
    if (p->size % p->height != 0 || p->row < p->width * static_cast<uint32_t>(p->depth / 8)) return false;
    int32_t length = db_os_file_end(f);
    return length >= 0 && p->size <= static_cast<uint32_t>(length) && static_cast<uint32_t>(length) - p->size >= kUcImageHeader;
}

}  // namespace

bool uc_db_load_image(const T_Uc* uc, int32_t* format, int32_t* width, int32_t* height, int32_t depth,
                      uint8_t* buffer, int32_t bytes_per_row, uint32_t* capacity)
{
    if (buffer == nullptr || capacity == nullptr || bytes_per_row <= 0 || (depth != 16 && depth != 32)) return false;
    const char* path = uc_db_image_fname(uc);
    if (path == nullptr) return false;
    int32_t f = db_os_file_open_read(path);
    if (f < 0) return false;
    PictureHeader p;
    if (!read_header(f, &p)) {
        db_os_file_close(f);
        return false;
    }
    // The reduction: the least of 1, 2 and 4 whose share of the room the
    // picture needs fits, at the same depth at factor 1 the file's size.
    // Every output row must also lie inside the buffer at its stride.
    uint64_t buf_row = static_cast<uint32_t>(bytes_per_row);
    uint64_t needed = p.height * (p.row > buf_row ? p.row : buf_row);
    uint32_t out_px = static_cast<uint32_t>(depth / 8);
    int32_t factor = 0;
    for (int32_t k : {1, 2, 4}) {
        uint64_t share = k == 1 && depth == p.depth ? p.size : needed / static_cast<uint64_t>(k * k);
        uint32_t rows = p.height / k, cols = p.width / k;
        uint64_t extent = rows == 0 ? 0 : (rows - 1) * buf_row + cols * out_px;
        if (*capacity >= share && cols * out_px <= buf_row && extent <= *capacity) {
            factor = k;
            break;
        }
    }
    uint8_t* pixels = factor != 0 ? static_cast<uint8_t*>(malloc(p.size ? p.size : 1)) : nullptr;
    bool ok = pixels != nullptr && (p.size == 0 || db_os_file_read_at(f, pixels, static_cast<int32_t>(p.size),
                                                                       kUcImageHeader) != 0);
    db_os_file_close(f);
    if (!ok) {
        free(pixels);
        return false;
    }
    int32_t src_row = static_cast<int32_t>(p.row);
    if (factor == 1 && depth == p.depth) {
        for (uint32_t r = 0; r < p.height; r++)
            memcpy(buffer + r * buf_row, pixels + r * p.row, p.width * out_px);
    } else if (depth == 16 && p.depth == 16) {
        RGB16_DS(buffer, bytes_per_row, factor, pixels, src_row, p.height, p.width);
    } else {
        RGB_DS(buffer, bytes_per_row, depth, factor, pixels, src_row, p.depth, p.height, p.width);
    }
    free(pixels);
    *format = p.format;
    *width = p.width / factor;
    *height = p.height / factor;
    *capacity = p.size / static_cast<uint32_t>(factor * factor);
    return true;
}

void uc_db_save_icon(T_Uc* uc, const uint8_t* pixels, int32_t depth, int32_t width, int32_t height,
                     int32_t bytes_per_row)
{
    T_Uicon* icon = uicon_get_uc(uc);
    if (icon == nullptr) return;
    uint8_t* bits = uicon_get_bits_30x40(icon);
    uicon_set_30x40(icon);
    if (pixels != nullptr && height == kUiconLargeH) {
        // An icon as received: 30 rows of 80 bytes.
        for (int32_t r = 0; r < kUiconLargeH; r++)
            memcpy(bits + r * kUiconLargeRow, pixels + r * bytes_per_row, kUiconLargeRow);
    } else if (pixels != nullptr && (height == 120 || height == 240 || height == 480)) {
        // Frames of the video sizes only, so the reduced width is 40.
        RGB_DS(bits, kUiconLargeRow, 16, height / kUiconLargeH, pixels, bytes_per_row, depth, height, width);
    }
    com_ab_update_uc_icon(uc, uicon_get_bits(icon));
    uicon_return_bits(icon, true);
}

// ---- Box filters ----

static inline uint32_t px16(const uint8_t* p) { return be_get16(p); }

void RGB16_DS(uint8_t* dst, int32_t dst_row, int32_t factor, const uint8_t* src, int32_t src_row,
              int32_t src_height, int32_t src_width)
{
    if (dst == nullptr || src == nullptr || factor <= 0) return;
    int32_t rows = src_height / factor, cols = src_width / factor;
    uint32_t area = static_cast<uint32_t>(factor * factor);
    dst_row &= ~1;
    for (int32_t y = 0; y < rows; y++) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_row;
        for (int32_t x = 0; x < cols; x++) {
            uint32_t r = 0, g = 0, b = 0;
            for (int32_t i = 0; i < factor; i++) {
                const uint8_t* in = src + static_cast<ptrdiff_t>(y * factor + i) * src_row + x * factor * 2;
                for (int32_t j = 0; j < factor; j++, in += 2) {
                    uint32_t v = px16(in);
                    r += (v >> 10) & 31, g += (v >> 5) & 31, b += v & 31;
                }
            }
            be_put16(out + x * 2, static_cast<uint16_t>(((r / area) << 10) | ((g / area) << 5) | (b / area)));
        }
    }
}

// Shift of a block sum by the factor: 1 -> 0, 2 -> 2, 4 -> 4, 8 -> 6,
// 16 -> 8, any other -> 6.
static int32_t ds_shift(int32_t factor)
{
    switch (factor) {
    case 1: return 0;
    case 2: return 2;
    case 4: return 4;
    case 8: return 6;
    case 16: return 8;
    default: return 6;
    }
}

void RGB_DS(uint8_t* dst, int32_t dst_row, int32_t dst_depth, int32_t factor, const uint8_t* src, int32_t src_row,
            int32_t src_depth, int32_t src_height, int32_t src_width)
{
    if (dst == nullptr || src == nullptr || factor <= 0) return;
    int32_t rows = src_height / factor, cols = src_width / factor;
    int32_t m = ds_shift(factor);
    // Right shift of the sums (negative: left): 8-bit components into 5
    // lose 3 more bits, 5-bit components into 8 gain 3.
    int32_t shift = src_depth == dst_depth ? m : (src_depth == 32 ? m + 3 : m - 3);
    int32_t in_px = src_depth == 32 ? 4 : 2;
    for (int32_t y = 0; y < rows; y++) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_row;
        for (int32_t x = 0; x < cols; x++) {
            uint32_t sum[3] = {0, 0, 0};
            for (int32_t i = 0; i < factor; i++) {
                const uint8_t* in = src + static_cast<ptrdiff_t>(y * factor + i) * src_row + x * factor * in_px;
                for (int32_t j = 0; j < factor; j++, in += in_px) {
                    if (src_depth == 32) {
                        sum[0] += in[1], sum[1] += in[2], sum[2] += in[3];
                    } else {
                        uint32_t v = px16(in);
                        sum[0] += (v >> 10) & 31, sum[1] += (v >> 5) & 31, sum[2] += v & 31;
                    }
                }
            }
            uint32_t c[3];
            for (int k = 0; k < 3; k++) c[k] = (shift >= 0 ? sum[k] >> shift : sum[k] << -shift) & 0xFF;
            if (dst_depth == 32) {
                uint8_t* o = out + x * 4;
                o[0] = 0, o[1] = static_cast<uint8_t>(c[0]), o[2] = static_cast<uint8_t>(c[1]),
                o[3] = static_cast<uint8_t>(c[2]);
            } else {
                be_put16(out + x * 2, static_cast<uint16_t>(((c[0] & 31) << 10) | ((c[1] & 31) << 5) | (c[2] & 31)));
            }
        }
    }
}
