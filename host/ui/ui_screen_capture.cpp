// Screen copies (see ui_screen_capture.h).
#include "host/ui/ui_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/ui/ui_screen_frame.h"
#include "host/ui/ui_screen_desktop.h"
#include "host/ui/ui_screen_portal.h"
#include "host/ui/ui_screen_stream.h"
#include "host/wake.h"

namespace {

// Copies a screen rectangle into a 16-bit surface and reports the pointer, asking in turn the fake
// desktop, the offscreen desktop, and then the portal's stream or X11. The choice between the last
// two stays in g_source and the X connection in g_x, both made at first need and kept until
// ui_screen_shutdown. Under the portal, captures give 0 until the session that ui_screen_prepare
// starts is on and a frame has come; ui_screen_state tells how far it is.
GfxSurface g_fake{};
bool g_fake_on = false;
UiPoint g_fake_pointer{0, 0};
// Negative means no fake answer; 0 or more overrides whatever ui_screen_state would find.
int g_fake_answer = -1;

// Where the real screen is read, chosen at the first need.
enum : int { kSourceUnknown = 0, kSourceX11 = 1, kSourcePortal = 2 };
int g_source = kSourceUnknown;

// The X connection and the shared segment, made on first use.
struct X11 {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    int16_t width = 0, height = 0;
    uint8_t depth = 0;
    bool xwayland = false;   // an X server inside a Wayland desktop
    bool shm = false;
    xcb_shm_seg_t seg = 0;
    int shmid = -1;
    // Non-null only while the segment is attached on both sides; seg and size count only then.
    uint8_t* mem = nullptr;
    size_t size = 0;
    // Stops further connection attempts until ui_screen_shutdown resets the struct.
    bool failed = false;
};
X11 g_x;

void x_detach()
{
    if (g_x.mem) {
        // Needs the live connection, so this has to run before xcb_disconnect.
        xcb_shm_detach(g_x.c, g_x.seg);
        shmdt(g_x.mem);
        g_x.mem = nullptr;
        g_x.size = 0;
    }
}

bool x_open()
{
    if (g_x.c) return true;
    // A missing DISPLAY is not recorded as a failure, so it is looked up again next time.
    if (g_x.failed || !getenv("DISPLAY")) return false;
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even on error, and it still has to be released.
        xcb_disconnect(c);
        g_x.failed = true;
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the display's default screen: DISPLAY ":0.1" gives screen_no 1, so one step.
    for (int i = 0; i < screen_no && it.rem; i++) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        g_x.failed = true;
        return false;
    }
    g_x.c = c;
    g_x.root = it.data->root;
    g_x.width = int16_t(it.data->width_in_pixels);
    g_x.height = int16_t(it.data->height_in_pixels);
    g_x.depth = it.data->root_depth;
    xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    g_x.shm = v != nullptr;
    free(v);
    // XWayland announces itself with an extension of its name.
    const char kXWayland[] = "XWAYLAND";
    // The length leaves out the string's closing zero, which is not part of the name.
    xcb_query_extension_reply_t* e =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kXWayland - 1, kXWayland), nullptr);
    g_x.xwayland = e && e->present;
    free(e);
    return true;
}

// A Wayland desktop whose screen X11 cannot read: the portal's then.
bool portal_source()
{
    if (g_source == kSourceUnknown) {
        const char* wl = getenv("WAYLAND_DISPLAY");
        // x_open runs before xwayland is read, because it sets that flag. With WAYLAND_DISPLAY
        // set, a plain X server still selects X11; XWayland or no X server selects the portal.
        g_source = wl && *wl && (!x_open() || g_x.xwayland) ? kSourcePortal : kSourceX11;
    }
    return g_source == kSourcePortal;
}

int cast_capture(const GfxRect& r, GfxSurface* dst)
{
    if (cast_portal_state() != kCastOn) return 0;
    const CastFrame* f = cast_stream_frame();
    if (!f) return 0;
    cast_frame_cut(*f, cast_portal_place(), r, dst);
    return 1;
}

// The stream's pointer, from frame pixels to the desktop.
bool cast_pointer(UiPoint* out)
{
    int32_t x = 0, y = 0;
    const CastFrame* f = cast_portal_state() == kCastOn ? cast_stream_frame() : nullptr;
    if (!f || !cast_stream_pointer(&x, &y)) return false;
    const CastPlace at = cast_portal_place();
    // Scales in 64 bits from frame pixels to the place on the desktop. With a frame 3840 wide
    // shown 1920 wide at x 100, pixel 1000 lands at 100 + 500 = 600. A place without a size leaves
    // the pixel unscaled.
    const int64_t gx = at.x + (at.width > 0 ? int64_t(x) * at.width / f->width : x);
    const int64_t gy = at.y + (at.height > 0 ? int64_t(y) * at.height / f->height : y);
    *out = UiPoint{int16_t(std::clamp<int64_t>(gy, -32768, 32767)), int16_t(std::clamp<int64_t>(gx, -32768, 32767))};
    return true;
}

// A shared segment of at least bytes.
bool x_segment(size_t bytes)
{
    // A larger segment is reused, so a run of captures allocates only when one needs more room.
    if (g_x.mem && g_x.size >= bytes) return true;
    x_detach();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* mem = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The id must then be removed here, or the segment
    // would outlive the process.
    if (mem == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    g_x.seg = xcb_generate_id(g_x.c);
    xcb_void_cookie_t ck = xcb_shm_attach_checked(g_x.c, g_x.seg, uint32_t(id), 0);
    // Waits for the server's answer. The segment may be marked for removal only after the server
    // has tried to attach, since a new attach to a removed id can fail.
    xcb_generic_error_t* err = xcb_request_check(g_x.c, ck);
    shmctl(id, IPC_RMID, nullptr);   // gone once both sides detach
    if (err) {
        free(err);
        shmdt(mem);
        return false;
    }
    // Stored only after both sides are attached, so x_detach never meets a half-made segment.
    g_x.mem = static_cast<uint8_t*>(mem);
    g_x.size = bytes;
    g_x.shmid = id;
    return true;
}

// The part of r on a screen of the size, in screen coordinates, and where
// it lands in the destination.
bool clip(const GfxRect& r, int16_t sw, int16_t sh, const GfxSurface* dst, GfxRect* src, UiPoint* at)
{
    int top = std::max<int>(r.top, 0), left = std::max<int>(r.left, 0);
    // For r from (-10, -20) to (90, 80), a 1920 by 1080 screen and a 100 by 100 destination, the
    // source is rows 0 to 90 and columns 0 to 80, landing at v 10, h 20. The sums are made in int,
    // so 16-bit edges cannot wrap.
    int bottom = std::min<int>({int(r.bottom), int(sh), r.top + int(dst->height)});
    int right = std::min<int>({int(r.right), int(sw), r.left + int(dst->width)});
    if (top >= bottom || left >= right) return false;
    *src = GfxRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
    *at = UiPoint{int16_t(top - r.top), int16_t(left - r.left)};
    return true;
}

int x_capture(const GfxRect& r, GfxSurface* dst)
{
    // Both depths are read below as 4 bytes per pixel; others are refused.
    if (!x_open() || (g_x.depth != 24 && g_x.depth != 32)) return 0;
    GfxRect s;
    UiPoint at;
    // A rectangle wholly off the screen counts as success and leaves dst untouched.
    if (!clip(r, g_x.width, g_x.height, dst, &s, &at)) return 1;
    const int w = s.right - s.left, h = s.bottom - s.top;
    // Two bytes per pixel, which ui_screen_capture has ensured by its depth test.
    uint8_t* out = dst->base + size_t(at.v) * dst->row_bytes + size_t(at.h) * 2;
    // When no segment can be had, the pixels come through the connection instead.
    if (g_x.shm && x_segment(size_t(w) * size_t(h) * 4)) {
        xcb_shm_get_image_cookie_t ck = xcb_shm_get_image(g_x.c, g_x.root, s.left, s.top, uint16_t(w), uint16_t(h),
                                                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, g_x.seg, 0);
        xcb_shm_get_image_reply_t* rep = xcb_shm_get_image_reply(g_x.c, ck, nullptr);
        // The reply marks the point where the server has filled the segment; reading it earlier
        // could show old pixels.
        if (!rep) return 0;
        free(rep);
        ui_screen_reduce(g_x.mem, uint32_t(w) * 4, kUiPixBGRX, w, h, out, dst->row_bytes);
        return 1;
    }
    xcb_get_image_reply_t* rep = xcb_get_image_reply(
        g_x.c, xcb_get_image(g_x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, g_x.root, s.left, s.top, uint16_t(w), uint16_t(h), ~0u),
        nullptr);
    if (!rep) return 0;
    // The length is checked first so the conversion cannot read past the reply.
    if (size_t(xcb_get_image_data_length(rep)) >= size_t(w) * size_t(h) * 4)
        ui_screen_reduce(xcb_get_image_data(rep), uint32_t(w) * 4, kUiPixBGRX, w, h, out, dst->row_bytes);
    free(rep);
    return 1;
}

}  // namespace

// Packs 4-byte pixels into 5 bits each of red, green and blue, with the top bit clear: full red
// gives 0x7C00 and white 0x7FFF. Both strides are in bytes, and the fourth source byte is ignored.
void ui_screen_reduce(const uint8_t* src, uint32_t src_stride, int order, int width, int height, uint8_t* dst,
                      uint32_t dst_stride)
{
    // Green is byte 1 in both orders, so only red and blue swap; any order other than kUiPixRGBX
    // is read as BGRX.
    const int ri = order == kUiPixRGBX ? 0 : 2, bi = order == kUiPixRGBX ? 2 : 0;
    for (int v = 0; v < height; v++) {
        const uint8_t* s = src + size_t(v) * src_stride;
        uint16_t* d = reinterpret_cast<uint16_t*>(dst + size_t(v) * dst_stride);
        for (int h = 0; h < width; h++, s += 4)
            d[h] = uint16_t((s[ri] >> 3) << 10 | (s[1] >> 3) << 5 | (s[bi] >> 3));
    }
}

int ui_screen_capture(const GfxRect& r, GfxSurface* dst)
{
    if (!dst || !dst->base || dst->depth != 16) return 0;
    if (g_fake_on) {
        GfxRect s;
        UiPoint at;
        if (!clip(r, g_fake.width, g_fake.height, dst, &s, &at)) return 1;
        // The same size as the source part, so the copy does not stretch.
        GfxRect d{at.v, at.h, int16_t(at.v + s.bottom - s.top), int16_t(at.h + s.right - s.left)};
        gfx_copy_bits(&g_fake, dst, s, d);
        return 1;
    }
    if (ui_screen_offscreen()) return ui_screen_desktop_capture(r, dst);
    return portal_source() ? cast_capture(r, dst) : x_capture(r, dst);
}

bool ui_screen_pointer(UiPoint* out)
{
    if (g_fake_on) {
        *out = g_fake_pointer;
        return true;
    }
    // The offscreen desktop has no pointer of its own to show.
    if (ui_screen_offscreen()) return false;
    if (portal_source()) return cast_pointer(out);
    if (!x_open()) return false;
    xcb_query_pointer_reply_t* rep = xcb_query_pointer_reply(g_x.c, xcb_query_pointer(g_x.c, g_x.root), nullptr);
    if (!rep) return false;
    *out = UiPoint{rep->root_y, rep->root_x};
    free(rep);
    return true;
}

void ui_screen_fake_set(const GfxSurface* desktop)
{
    gfx_surface_dispose(&g_fake);
    // Switched off until the new copy is complete, so null or a failed allocation returns the
    // module to the real sources.
    g_fake_on = false;
    if (!desktop || !desktop->base) return;
    if (!gfx_surface_new(&g_fake, desktop->depth, desktop->width, desktop->height)) return;
    GfxRect all{0, 0, desktop->height, desktop->width};
    // Takes a copy, so the caller may change or free its surface afterwards.
    gfx_copy_bits(desktop, &g_fake, all, all);
    g_fake_on = true;
}

void ui_screen_fake_pointer(UiPoint p) { g_fake_pointer = p; }

void ui_screen_fake_answer(int state) { g_fake_answer = state; }

int ui_screen_state()
{
    if (g_fake_answer >= 0) return g_fake_answer;
    // The portal alone needs asking; the other sources count as ready even before a connection is
    // tried.
    if (g_fake_on || ui_screen_offscreen() || !portal_source()) return kUiScreenReady;
    switch (cast_portal_state()) {
    case kCastOn: return kUiScreenReady;
    case kCastAsking: return kUiScreenAsking;
    case kCastRefused: return kUiScreenRefused;
    case kCastFailed: return kUiScreenFailed;
    case kCastEnded: return kUiScreenEnded;
    default: return kUiScreenNotAsked;
    }
}

int ui_screen_prepare()
{
    // Starts the portal only where a real capture would use it, so fakes and offscreen runs never
    // open a session.
    if (g_fake_answer < 0 && !g_fake_on && !ui_screen_offscreen() && portal_source()) cast_portal_start(host_wake_signal);
    return ui_screen_state();
}

void ui_screen_shutdown()
{
    cast_portal_stop();
    // Detach comes before the disconnect because it sends a request on that connection.
    x_detach();
    if (g_x.c) xcb_disconnect(g_x.c);
    // Also clears failed, so a later capture may try to connect again.
    g_x = X11{};
    // The source is chosen afresh from the environment at the next need.
    g_source = kSourceUnknown;
}
