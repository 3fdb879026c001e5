// The offscreen desktop's screen (see ui_screen_desktop.h).
#include "host/ui/ui_screen_desktop.h"

#include <QGuiApplication>
#include <algorithm>
#include <vector>

#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"

// Stands in for the real screen by compositing the program's own windows into a 16-bit picture.
// The capture blackens the wanted area, gathers the visible windows by walking the list from the
// front, then copies them in reverse. Nearer windows thus overwrite the ones behind them.
bool ui_screen_offscreen()
{
    return ui_started() && QGuiApplication::platformName() == QLatin1String("offscreen");
}

int ui_screen_desktop_capture(const GfxRect& r, GfxSurface* dst)
{
    const int width = std::min<int>(r.right - r.left, dst->width);
    const int height = std::min<int>(r.bottom - r.top, dst->height);
    if (width <= 0 || height <= 0) return 1;
    gfx_fill_rect(dst, GfxRect{0, 0, int16_t(height), int16_t(width)}, 0);
    std::vector<UiWindow*> front_first;
    for (UiWindow* w = ui_front_window(); w; w = ui_next_window(w))
        if (ui_window_visible(w)) front_first.push_back(w);
    for (auto it = front_first.rbegin(); it != front_first.rend(); ++it) {
        const GfxSurface* s = ui_window_surface(*it);
        if (!s || !s->base) continue;
        const GfxRect b = ui_window_bounds(*it);
        // The part of the window inside r, in the window's own coordinates.
        const int top = std::max<int>(r.top, b.top), left = std::max<int>(r.left, b.left);
        // The edges are also held to the surface's own size, so a surface smaller than its
        // window's bounds is not read past its end.
        const int bottom = std::min({int(r.top) + height, int(b.bottom), b.top + int(s->height)});
        const int right = std::min({int(r.left) + width, int(b.right), b.left + int(s->width)});
        if (top >= bottom || left >= right) continue;
        const GfxRect src{int16_t(top - b.top), int16_t(left - b.left), int16_t(bottom - b.top),
                          int16_t(right - b.left)};
        // For example, r.left 80 and a window at 100 give source column 0 and destination column
        // 20.
        const GfxRect to{int16_t(top - r.top), int16_t(left - r.left), int16_t(bottom - r.top),
                         int16_t(right - r.left)};
        gfx_copy_bits(s, dst, src, to);
    }
    return 1;
}
