// A still JPEG or PNG as a camera: decoded once when opened (libjpeg,
// libpng), then handed over again at 30 frames a second so the capture
// sees a camera that never freezes.
#include <libavutil/pixfmt.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <cstring>
#include <vector>

#include "host/camera/cam.h"
#include "host/camera/cam_pace.h"

namespace {

// Serves one decoded picture again and again as camera frames. cam_open_still picks libpng or
// libjpeg by the end of the file name, the decoder fills a vector of packed 24-bit RGB and its
// width and height, and these move into the backend. From then on next() does no decoding: it asks
// the pace whether a frame is due and hands out a pointer to the same bytes, which the backend
// owns.
class Still final : public CamBackend {
public:
    Still(std::vector<uint8_t> rgb, int w, int h, std::string path)
        : rgb_(std::move(rgb)), w_(w), h_(h), path_(std::move(path)), pace_(30, 1)
    {
    }
    CamSize size() const override { return {static_cast<int16_t>(w_), static_cast<int16_t>(h_)}; }
    std::string identity() const override { return path_; }
    bool next(CamFrame* f) override
    {
        uint64_t n;
        if (!pace_.take(&n)) return false;
        *f = CamFrame{AV_PIX_FMT_RGB24, w_, h_, {rgb_.data()}, {w_ * 3}};
        return true;
    }

private:
    std::vector<uint8_t> rgb_;
    int w_, h_;
    std::string path_;
    CamPace pace_;
};

struct JpegError {
    // Must stay the first member: jpeg_fail casts the manager's address back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler may not
// return, so this one formats the message and jumps back into decode_jpeg.
void jpeg_fail(j_common_ptr c)
{
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// The decoder's state lives outside the function that jumps back into it.
bool decode_jpeg(std::FILE* f, std::vector<uint8_t>* rgb, int* w, int* h, std::string* reason)
{
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in the default handlers and would overwrite it.
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        *reason = err.message;
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    if (d.image_width == 0 || d.image_height == 0 || d.image_width > kCamMaxSide || d.image_height > kCamMaxSide) {
        jpeg_destroy_decompress(&d);
        *reason = "picture size out of range (1 to 8192 a side)";
        return false;
    }
    // Comes after the header is read, which picks a default, and before decompression starts. A
    // grayscale file then still gives three bytes a pixel.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    *w = static_cast<int>(d.output_width);
    *h = static_cast<int>(d.output_height);
    rgb->assign(static_cast<size_t>(*w) * *h * 3, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb->data() + static_cast<size_t>(d.output_scanline) * *w * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

bool decode_png(const char* path, std::vector<uint8_t>* rgb, int* w, int* h, std::string* reason)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        *reason = img.message;
        return false;
    }
    if (img.width == 0 || img.height == 0 || img.width > kCamMaxSide || img.height > kCamMaxSide) {
        png_image_free(&img);
        *reason = "picture size out of range (1 to 8192 a side)";
        return false;
    }
    img.format = PNG_FORMAT_RGB;
    // The zeros matter: with no background passed, libpng blends a picture that has alpha onto
    // what the buffer holds, so its clear parts come out black.
    rgb->assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) {
        *reason = img.message;
        png_image_free(&img);
        return false;
    }
    *w = static_cast<int>(img.width);
    *h = static_cast<int>(img.height);
    return true;
}

}  // namespace

std::unique_ptr<CamBackend> cam_open_still(const char* path, std::string* reason)
{
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    std::string why;
    const size_t len = std::strlen(path);
    // Only these two spellings choose libpng; every other name goes to the JPEG decoder. The
    // length test keeps path + len - 4 inside the string.
    const bool png = len >= 4 && (std::strcmp(path + len - 4, ".png") == 0 || std::strcmp(path + len - 4, ".PNG") == 0);
    bool ok;
    if (png) {
        ok = decode_png(path, &rgb, &w, &h, &why);
    } else {
        std::FILE* f = std::fopen(path, "rb");
        if (!f) {
            *reason = std::string("cannot open ") + path;
            return nullptr;
        }
        ok = decode_jpeg(f, &rgb, &w, &h, &why);
        std::fclose(f);
    }
    if (!ok) {
        *reason = path + std::string(": ") + why;
        return nullptr;
    }
    return std::make_unique<Still>(std::move(rgb), w, h, path);
}
