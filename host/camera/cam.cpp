// The camera service's front: picks the backend a source name gives, and turns each
// backend frame into the caller's picture with one pass that crops, scales
// and converts (the crop is an offset into the source planes, so nothing is
// copied first): our own scaler for packed 32-bit RGB, libswscale for every
// other format. The conversion context is cached per source.
#include "host/camera/cam.h"

#include "host/camera/cam_rgb_scale.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct CamSource {
    std::unique_ptr<CamBackend> backend;
    GfxRect crop{};
    int out_w = 0, out_h = 0;
    CamScaler scaler;
};

static CamOpener g_opener = nullptr;
static CamLister g_lister = nullptr;

void cam_set_opener(CamOpener opener) { g_opener = opener; }
void cam_set_lister(CamLister lister) { g_lister = lister; }

std::vector<CamDeviceInfo> cam_devices(std::string* reason)
{
    return g_lister ? g_lister(reason) : cam_v4l2_devices(reason);
}

static bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

static std::unique_ptr<CamBackend> open_backend(const std::string& source, std::string* reason)
{
    if (g_opener) return g_opener(source.c_str(), reason);
    if (source == "synthetic") return cam_open_synthetic();
    if (ends_with(source, ".y4m")) return cam_open_y4m(source.c_str(), reason);
    if (ends_with(source, ".jpg") || ends_with(source, ".jpeg") || ends_with(source, ".png"))
        return cam_open_still(source.c_str(), reason);
    if (!source.empty()) return cam_open_v4l2(source.c_str(), reason);
    const std::vector<CamDeviceInfo> devices = cam_devices(reason);
    if (devices.empty()) return nullptr;
    return cam_open_v4l2(devices.front().id.c_str(), reason);
}

CamSource* cam_open(const char* source, std::string* reason)
{
    std::string s = source ? source : "";
    if (s.empty()) {
        const char* env = std::getenv("DORNAK_CAMERA");
        if (env) s = env;
    }
    std::string why;
    std::unique_ptr<CamBackend> b = open_backend(s, &why);
    if (!b) {
        if (reason) *reason = why.empty() ? "no camera" : why;
        return nullptr;
    }
    auto* cam = new CamSource;
    cam->backend = std::move(b);
    const CamSize sz = cam->backend->size();
    cam_set_output(cam, GfxRect{0, 0, sz.height, sz.width}, sz.width, sz.height);
    return cam;
}

void cam_close(CamSource* cam)
{
    if (!cam) return;
    cam_scaler_free(&cam->scaler);
    delete cam;
}

CamSize cam_source_size(const CamSource* cam) { return cam->backend->size(); }
std::string cam_identity(const CamSource* cam) { return cam->backend->identity(); }
std::vector<CamSize> cam_sizes(const CamSource* cam) { return cam->backend->sizes(); }
bool cam_set_size(CamSource* cam, CamSize size) { return cam->backend->set_size(size); }

bool cam_set_output(CamSource* cam, const GfxRect& crop, int width, int height)
{
    if (width <= 0 || height <= 0 || width > kCamMaxSide || height > kCamMaxSide) return false;
    if (crop.bottom <= crop.top || crop.right <= crop.left) return false;
    cam->crop = crop;
    cam->out_w = width;
    cam->out_h = height;
    return true;
}

void cam_scaler_free(CamScaler* s)
{
    sws_freeContext(s->sws);
    cam_rgb_scale_free(s->rgb);
    *s = CamScaler{};
}

// The scaler's context made for these sizes and this source format, kept
// while they stay. (The library's own cached lookup compares what it
// stored, which it amends for these formats and flags, so it would build
// the filters again for every frame.)
static bool scaler_for(CamScaler* s, int src_w, int src_h, int format, int width, int height)
{
    if ((s->sws || s->rgb) && s->src_w == src_w && s->src_h == src_h && s->format == format && s->width == width &&
        s->height == height)
        return true;
    cam_scaler_free(s);
    if (cam_rgb_scalable(format))
        s->rgb = cam_rgb_scale_new(src_w, src_h, format, width, height);
    else
        s->sws = sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(format), width, height, AV_PIX_FMT_0RGB,
                                SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!s->sws && !s->rgb) return false;
    s->src_w = src_w, s->src_h = src_h, s->format = format, s->width = width, s->height = height;
    return true;
}

bool cam_scale_frame(CamScaler* scaler, const CamFrame& f, const GfxRect& crop, uint8_t* pixels, int row_bytes,
                     int width, int height)
{
    const auto fmt = static_cast<AVPixelFormat>(f.format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))) return false;
    if (f.width <= 0 || f.height <= 0 || width <= 0 || height <= 0) return false;
    // Clip the crop to the frame; subsampled planes need the crop's origin
    // on a chroma sample.
    const int cw = 1 << d->log2_chroma_w, ch = 1 << d->log2_chroma_h;
    const int left = std::clamp<int>(crop.left, 0, f.width - 1) / cw * cw;
    const int top = std::clamp<int>(crop.top, 0, f.height - 1) / ch * ch;
    const int right = std::clamp<int>(crop.right, left + 1, f.width);
    const int bottom = std::clamp<int>(crop.bottom, top + 1, f.height);
    const uint8_t* src[4] = {};
    int stride[4] = {};
    for (int p = 0; p < 4 && f.data[p]; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int x = chroma ? left >> d->log2_chroma_w : left;
        const int y = chroma ? top >> d->log2_chroma_h : top;
        // Bytes per pixel of this plane: packed formats step over every
        // component at once.
        int step = 0;
        for (int c = 0; c < d->nb_components; ++c)
            if (d->comp[c].plane == p) step = d->comp[c].step;
        src[p] = f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p] + static_cast<ptrdiff_t>(x) * step;
        stride[p] = f.linesize[p];
    }
    if (!scaler_for(scaler, right - left, bottom - top, f.format, width, height)) return false;
    if (scaler->rgb) {
        cam_rgb_scale(scaler->rgb, src[0], stride[0], pixels, row_bytes);
        return true;
    }
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dst_stride[4] = {row_bytes, 0, 0, 0};
    sws_scale(scaler->sws, src, stride, 0, bottom - top, dst, dst_stride);
    return true;
}

bool cam_poll(CamSource* cam, uint8_t* pixels, int row_bytes)
{
    CamFrame f{};
    if (!cam->backend->next(&f)) return false;
    return cam_scale_frame(&cam->scaler, f, cam->crop, pixels, row_bytes, cam->out_w, cam->out_h);
}
