// Drawing a party's 640 x 480 picture into its window each frame (the
// picture step of the party window and the flush that hands it to the
// desktop) against a bare QPainter drawImage of the same pixels into a
// backing image of the window's size (bench/peers/qpainter_blit.cpp), in
// the peer's best setting: the picture already in the backing image's
// format, no scaling, composition mode Source. Ours reads the pipeline's
// own picture layout (0, R, G, B bytes) and converts as it copies, which
// is the job the window really has. The sides alternate (ours, peer, ours,
// peer, ...) and each keeps its best round; the ratio printed is the
// peer's time over ours (above 1: we are faster). The window's CPU per
// frame at 30 frames a second is printed beside. Offscreen desktop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/peers/qpainter_blit.h"
#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "tests/support/windows/call_world.h"
#include "video/vp_records.h"
#include "windows/party_window.h"

// The self-view's surface and the flush of a drawn picture belong to the
// windows above the pipeline; this program has only a party window.
GfxSurface* av_OS_LV_Surface(GfxRect*) { return nullptr; }
void av_OS_Present(GfxSurface*, const GfxRect&) {}

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (ui_init() != 1) return 1;
    call_world_reset();
    av_OS_CP_Init();
    T_cP* p = call_world_party("Bench");
    p->display_mode = 4;
    p->video_shown = 1;
    T_VR* vr = call_world_give_picture(p, 640, 480, 7);
    av_UI_CPWindow_Open(p);
    GfxSurface* win = ui_window_surface(p->os_cp->normal);
    const GfxRect video = p->video_rect;
    // The peer's picture: the same pixels, made once in the backing format.
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* s = vr->shown->pixels + y * vr->shown->row_bytes + x * 4;
            picture.setPixel(x, y, 0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3]);
        }
    QImage backing(win->width, win->height, QImage::Format_RGB32);
    backing.fill(0);
    auto ours_once = [&] { av_OS_CP_DrawActiveVideo(p); };
    auto peer_once = [&] { qpainter_blit(&backing, picture, video.top); };
    ours_once();
    peer_once();
    // Same pixels on both sides before anything is timed.
    int off = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            off += (gfx_get_pixel(win, x, video.top + y) & 0xFFFFFF) != (backing.pixel(x, video.top + y) & 0xFFFFFF);
    if (off != 0) {
        std::printf("pictures differ in %d pixels\n", off);
        return 1;
    }
    std::printf("ours: av_OS_CP_DrawActiveVideo 640x480 0RGB picture -> 32-bit window surface, flush; "
                "peer: QPainter::drawImage RGB32 -> RGB32, CompositionMode_Source, no scaling\n");
    const int rounds = 15, iters = 40;
    double best_ours = 1e30, best_peer = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < iters; ++i) ours_once();
        const auto t1 = Clock::now();
        for (int i = 0; i < iters; ++i) peer_once();
        const auto t2 = Clock::now();
        best_ours = std::min(best_ours, std::chrono::duration<double, std::micro>(t1 - t0).count() / iters);
        best_peer = std::min(best_peer, std::chrono::duration<double, std::micro>(t2 - t1).count() / iters);
    }
    const double ratio = best_peer / best_ours;
    std::printf("party picture 640x480: ours %8.1f us  qpainter %8.1f us  ratio %.2fx (target >= 0.8x)\n", best_ours,
                best_peer, ratio);
    std::printf("window CPU at 30 fps: %.2f%% of one core (%.1f us of each 33.3 ms frame)\n",
                best_ours * 30 / 1e4, best_ours);
    call_world_clear();
    return ratio >= 0.8 ? 0 : 2;
}
