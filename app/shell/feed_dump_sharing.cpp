// The sharing window's read-out (see feed_dump_sharing.h).
#include "app/shell/feed_dump_sharing.h"

#include <algorithm>
#include <string>

#include "app/shell/feed_dump_media.h"
#include "app/shell/feed_text.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "session/screen_share.h"
#include "windows/sharing.h"
#include "windows/sharing_frame.h"

// Appends the sharing window's toolbar, switches, status, clock, selection frame and pictures to
// the caller's string. State comes from the global gBR_OS and the overlay, and both pictures go
// through feed_picture_grid.
bool feed_dump_sharing(UiWindow* w, std::string* out)
{
    const T_BrWindow* b = gBR_OS;
    // Refusal comes before the first append, since the caller tries several read-outs on one
    // string.
    if (w == nullptr || b == nullptr || w != b->window) return false;
    for (int i = 0; i < kBrButtons; ++i)
        *out += "button\t" + std::to_string(i) + "\t" + feed_rect(b->button_rect[i]) + "\t" +
                std::to_string(b->mode[i]) + "\n";
    *out += "switches\t" + std::to_string(b->send) + "\t" + std::to_string(b->receive) + "\t" +
            std::to_string(b->hold) + "\t" + std::to_string(b->screen) + "\n";
    // The first byte of the status is its length and the text follows.
    std::string status(reinterpret_cast<const char*>(b->status + 1), b->status[0]);
    for (char& c : status)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    *out += "status\t" + status + "\n";
    *out += "ticks\t" + std::to_string(ui_tick_count()) + "\n";
    const GfxRect sel = overlay_selection();
    *out += "frame\t" + std::string(overlay_showing() ? "1" : "0") + "\t" +
            (com_user_screen_continuous_get() ? "1" : "0") + "\t" + feed_rect(sel) + "\n";
    const GfxSurface& shared = overlay_capture_bits();
    if (shared.base) {
        // Clipped to the smaller of selection and surface: a selection 100 high on a surface 128
        // high gives bottom 100.
        const GfxRect r{0, 0, int16_t(std::min<int>(sel.bottom - sel.top, shared.height)),
                        int16_t(std::min<int>(sel.right - sel.left, shared.width))};
        // Cutting at the first tab swaps the label, so "picture\t0\t0" becomes "shared\t0\t0".
        const std::string grid = feed_picture_grid(&shared, r, kFeedGridCell);
        *out += "shared" + grid.substr(grid.find('\t'));
    }
    if (b->bits.base && b->pic_width > 0 && b->pic_height > 0) {
        const GfxRect& c = b->content_rect;
        // Only what remains after scrolling counts: a picture 300 high scrolled by 250 covers 50
        // rows of a 200-high area.
        const GfxRect r{c.top, c.left, int16_t(c.top + std::min<int>(b->pic_height - b->scroll_v, c.bottom - c.top)),
                        int16_t(c.left + std::min<int>(b->pic_width - b->scroll_h, c.right - c.left))};
        // Scrolling past the picture's end leaves an empty rectangle and no line.
        if (r.bottom > r.top && r.right > r.left) *out += feed_picture_grid(ui_window_surface(b->window), r, kFeedGridCell);
    }
    return true;
}
