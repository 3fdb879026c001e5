// The capture picture and its geometry. The camera service crops and scales
// each grab straight into the capture picture, so the source rectangle is
// all the configuration there is: the camera's picture cropped to the
// capture aspect, optionally its centre half (the 2x zoom). A size change
// keeps the last picture (drawn scaled into the new one) and skips the next
// 10 grabs, which the camera may still deliver at the old geometry. Also
// the grab-rate statistics every source updates. Main thread only.
#include "video/vd_capture.h"

#include "host/camera/cam.h"
#include "platform/log.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"

T_VP_Image gVD_im16{};
GfxRect gVD_DstRect{0, 0, 120, 160};
GfxRect gVD_SrcRect{};
bool gVD_VideoCapable = false;
CamSource* gVD_Camera = nullptr;
int gVD_ZoomLevel = 0;
bool gVD_SGSettingsDialogOpen = false;
bool gVD_CaptureInProgress = false;
int32_t gVD_frameRate = 0;
uint32_t g_sg_grab_seq = 0, g_sg_done_seq = 0;
int g_vd_skip_frame = 0;
int gVD_capture_width = 0, gVD_capture_height = 0;
int gVD_capture_reconfigs = 0;
std::string gVD_NoCameraReason;

namespace {

constexpr int kSkipAfterResize = 10;
constexpr int kRateRing = 8;
uint32_t g_rate_ring[kRateRing];   // cs of the last grabs
uint32_t g_rate_count = 0;

// The capture picture at the capture size; the old picture, when there is
// one, drawn scaled into it so the last frame survives a size change.
void new_capture_picture()
{
    const int w = gVD_DstRect.right, h = gVD_DstRect.bottom;
    if (gVD_im16.pixels && gVD_im16.width == w && gVD_im16.height == h) return;
    GfxSurface fresh;
    if (!gfx_surface_new(&fresh, 32, w, h)) return;
    // Black in the picture's own byte layout (0, R, G, B).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(fresh.base + size_t(y) * fresh.row_bytes)[x] = 0;
    if (gVD_im16.os && gVD_im16.pixels) {
        const GfxSurface& old = gVD_im16.os->surface;
        gfx_copy_bits(&old, &fresh, GfxRect{0, 0, old.height, old.width}, GfxRect{0, 0, fresh.height, fresh.width});
    }
    VP_OS_GWToImage(&fresh, &gVD_im16);
}

void log_rect(const char* what, const GfxRect& r)
{
    ttp_os_log("%s btrl %d %d %d %d\n", what, r.bottom, r.top, r.right, r.left);
}

}  // namespace

GfxRect av_VD_AdjustAspect(const GfxRect& src, int w, int h)
{
    const int W = src.right, H = src.bottom;
    // The two cameras whose centre is taken without scaling at 160x120.
    if (w == 160 && h == 120) {
        if (W == 176 && H == 144) return GfxRect{12, 8, 132, 168};
        if (W == 176 && H == 120) return GfxRect{0, 8, 120, 168};
    }
    GfxRect r = src;
    if (int64_t{w} * H < int64_t{h} * W) {
        const int nw = static_cast<int>(int64_t{w} * H / h);
        r.left = static_cast<int16_t>((W - nw) / 2);
        r.right = static_cast<int16_t>(r.left + nw);
    } else {
        const int nh = static_cast<int>(int64_t{h} * W / w);
        r.top = static_cast<int16_t>((H - nh) / 2);
        r.bottom = static_cast<int16_t>(r.top + nh);
    }
    return r;
}

GfxRect av_VD_AdjustZoom(const GfxRect& src)
{
    const int w = src.right - src.left, h = src.bottom - src.top;
    GfxRect r;
    r.left = static_cast<int16_t>(src.left + w / 4);
    r.right = static_cast<int16_t>(r.left + w / 2);
    r.top = static_cast<int16_t>(src.top + h / 4);
    r.bottom = static_cast<int16_t>(r.top + h / 2);
    return r;
}

void av_VD_ConfigureVDIG()
{
    gVD_capture_width = gVD_DstRect.right;
    gVD_capture_height = gVD_DstRect.bottom;
    if (gVD_Camera) {
        const CamSize s = cam_source_size(gVD_Camera);
        const GfxRect bounds{0, 0, s.height, s.width};
        log_rect("sg bounds", bounds);
        gVD_SrcRect = av_VD_AdjustAspect(bounds, gVD_DstRect.right, gVD_DstRect.bottom);
        if (gVD_ZoomLevel) gVD_SrcRect = av_VD_AdjustZoom(gVD_SrcRect);
        log_rect("gVD_SrcRect", gVD_SrcRect);
        if (!cam_set_output(gVD_Camera, gVD_SrcRect, gVD_DstRect.right, gVD_DstRect.bottom))
            ttp_os_log("!av_VD_ConfigureVDIG: output refused\n");
    }
    new_capture_picture();
    gVD_CaptureInProgress = false;
    g_rate_count = 0;
}

void av_VD_SetCapSize_Request(int height, int width, int)
{
    if (width == gVD_capture_width) return;
    gVD_DstRect = GfxRect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    ttp_os_log("Reset cap size width %d\n", width);
    ++gVD_capture_reconfigs;
    av_VD_ConfigureVDIG();
    g_vd_skip_frame = kSkipAfterResize;
}

int av_VD_GetCapsize_Max_Width() { return 640; }

void av_VD_GrabFrame_PostProcess()
{
    const uint32_t now = VP_NowCS();
    const uint32_t before = g_rate_ring[(g_rate_count + 1) % kRateRing];   // 7 grabs ago
    g_rate_ring[g_rate_count % kRateRing] = now;
    ++g_rate_count;
    // Eight grabs in one centisecond would divide by zero: the last rate
    // stands until time has moved.
    if (now != before) gVD_frameRate = static_cast<int32_t>(700 / static_cast<int32_t>(now - before));
}

void av_VD_Encode_Remote(bool) {}
void av_VD_Encode_Remote_New() {}
void av_VD_VideoPause_AVF(bool) {}
int av_VD_Get_Photo_Res(const int16_t** table)
{
    *table = nullptr;
    return 0;
}
void av_VD_Set_Photo_Res_WH(int, int) {}
int av_VD_GetPhotoFile() { return 0; }
void av_VD_SetPhotoFile(int) {}
