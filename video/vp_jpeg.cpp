// Reading a JPEG file into a 32-bit picture (contact pictures, photo
// messages). The file may come from a peer, so every decoding error jumps
// back here through our own error manager and the call returns false; the
// library's default handler would end the process. One-component files
// are decoded as RGB, so every line is walked three bytes a pixel. The
// picture gets the file's centred region of the picture's aspect, reduced
// by a box filter whose running totals carry their remainders from one
// column (and row) to the next.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "video/vp_image.h"

namespace {

struct JpegErr {
    jpeg_error_mgr pub;
    jmp_buf back;
};

void on_error(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->back, 1);
}

void no_message(j_common_ptr) {}

// A warning means damaged data (a file cut short, a corrupt segment): the
// library would fill in gray and go on; we refuse the file instead.
void on_message(j_common_ptr cinfo, int level)
{
    if (level < 0) longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->back, 1);
}

// Everything the read owns, released in one place whatever happens.
struct JpegRead {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    FILE* file = nullptr;
    uint8_t* line = nullptr;
    uint32_t* acc = nullptr;   // per output column: red, green, blue, count
    bool created = false;
};

void release(JpegRead* r)
{
    if (r->created) jpeg_destroy_decompress(&r->cinfo);
    if (r->file) std::fclose(r->file);
    std::free(r->line);
    std::free(r->acc);
    delete r;
}

// The rows and columns of the picture, filled from the started decompressor.
bool read_body(JpegRead* r, T_VP_Image* image)
{
    jpeg_decompress_struct& c = r->cinfo;
    const uint32_t H = image->height, W = image->width;
    const uint32_t JH = c.output_height, JW = c.output_width;
    if (c.output_components != 3 || JW == 0 || JH == 0) return false;

    uint32_t rh = H, rw = W;
    if (JH > H) {
        rh = JH;
        rw = W * JH / H;
        if (rw > JW && W < JW) {
            rw = JW;
            rh = H * JW / W;
        }
    } else if (JW > W) {
        rw = JW;
        rh = H * JW / W;
    }
    const uint32_t skip_x = rw < JW ? (JW - rw) / 2 : 0;
    uint32_t skip_y = rh < JH ? (JH - rh) / 2 : 0;

    r->line = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(JW) * 3));
    r->acc = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(W) * 4, sizeof(uint32_t)));
    if (!r->line || !r->acc) return false;
    JSAMPROW row[1] = {r->line};

    while (skip_y > 0 && c.output_scanline < JH) {
        jpeg_read_scanlines(&c, row, 1);
        --skip_y;
    }
    uint32_t carry_y = 0;
    for (uint32_t out_row = 0; out_row < H; ++out_row) {
        while (c.output_scanline < JH) {
            jpeg_read_scanlines(&c, row, 1);
            uint32_t i = skip_x, carry_x = 0;
            for (uint32_t j = 0; j < W; ++j) {
                uint32_t* a = r->acc + 4 * j;
                while (carry_x < rw && i < JW) {
                    const uint8_t* p = r->line + 3 * i;
                    a[0] += p[0];
                    a[1] += p[1];
                    a[2] += p[2];
                    ++a[3];
                    ++i;
                    carry_x += W;
                }
                carry_x = carry_x >= rw ? carry_x - rw : 0;
            }
            carry_y += H;
            if (carry_y >= rh) {
                carry_y -= rh;
                break;
            }
        }
        uint8_t* out = image->pixels + static_cast<size_t>(out_row) * image->row_bytes;
        for (uint32_t j = 0; j < W; ++j) {
            uint32_t* a = r->acc + 4 * j;
            const uint32_t n = a[3] > 1 ? a[3] : 1;
            out[4 * j] = 0;
            out[4 * j + 1] = static_cast<uint8_t>(a[0] / n);
            out[4 * j + 2] = static_cast<uint8_t>(a[1] / n);
            out[4 * j + 3] = static_cast<uint8_t>(a[2] / n);
            a[0] = a[1] = a[2] = a[3] = 0;
        }
    }
    return true;
}

}  // namespace

bool VP_Image_From_JPEG(T_VP_Image* image, const char* path)
{
    if (!image || image->depth != 32 || !image->pixels || image->row_bytes < 4u * image->width ||
        image->width == 0 || image->height == 0 || !path)
        return false;
    auto* r = new JpegRead;
    r->file = std::fopen(path, "rb");
    if (!r->file) {
        release(r);
        return false;
    }
    image->y = image->u = image->v = nullptr;

    r->cinfo.err = jpeg_std_error(&r->err.pub);
    r->err.pub.error_exit = on_error;
    r->err.pub.output_message = no_message;
    r->err.pub.emit_message = on_message;
    if (setjmp(r->err.back)) {
        release(r);
        return false;
    }
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    jpeg_stdio_src(&r->cinfo, r->file);
    if (jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK) {
        release(r);
        return false;
    }
    r->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&r->cinfo);
    const bool ok = read_body(r, image);
    // The rest of the file is not read; abort instead of finishing.
    jpeg_abort_decompress(&r->cinfo);
    release(r);
    return ok;
}
