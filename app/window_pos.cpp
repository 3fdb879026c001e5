// Window positions (see window_pos.h).
#include "app/window_pos.h"

#include <algorithm>

#include "host/ui/ui_window.h"
#include "platform/log.h"

int av_UI_ValidWindowPosition(int16_t* h, int16_t* v)
{
    GfxRect s = ui_main_screen_bounds();
    DEBUG_Draw2Numbers(0, "Screen bottom right ", s.bottom, s.right);
    // UiPoint takes v before h. The two title points stand for the bar's left and right ends.
    UiPoint corner{*v, *h}, title{int16_t(*v - 19), *h}, title_right{int16_t(*v - 19), int16_t(*h + 40)};
    if (ui_point_on_desktop(corner) && ui_point_on_desktop(title) && ui_point_on_desktop(title_right)) return 1;
    // The lower bound is applied last, so left wins on a screen narrower than 40 pixels.
    int nh = std::max<int>(std::min<int>(*h, s.right - 40), s.left);
    int nv = std::max<int>(std::min<int>(*v, s.bottom - 20), s.top + 39);
    nh &= ~3;   // a multiple of 4 (rounding down also for negative screens)
    *h = static_cast<int16_t>(nh);
    *v = static_cast<int16_t>(nv);
    return 0;
}

bool OverlapOkay(const GfxRect& a, const GfxRect& b)
{
    // Disjoint rectangles give a negative height or width and so pass. Spans 0 to 100 and 19 to
    // 200 share 81 pixels, which is over the limit.
    int height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    int width = std::min(a.right, b.right) - std::max(a.left, b.left);
    return !(height > 80 && width > 8);
}
