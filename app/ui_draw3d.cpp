// 3D drawing, the coloured text button and fitted text (see ui_draw3d.h).
// The shade picks three greys from the ramp: highlight s+15, face s+13,
// shadow s+6, each clamped to the ramp, so shade 0 gives white, 0xDDDD and
// 0x6666.
#include "app/ui_draw3d.h"

#include <algorithm>
#include <cstring>

#include "host/ui/ui_region.h"
#include "host/ui/ui_window.h"

#define G(i) UiRGB{0x1111 * i, 0x1111 * i, 0x1111 * i}
const UiRGB RGBgrays[16] = {G(0), G(1), G(2), G(3), G(4), G(5), G(6), G(7),
                            G(8), G(9), G(10), G(11), G(12), G(13), G(14), G(15)};
#undef G
const UiRGB RGBbgColor{0xDDDD, 0xDDDD, 0xDDDD};
const UiRGB RGBdkColor{0x6666, 0x6666, 0x6666};
const UiRGB RGBwhite{0xFFFF, 0xFFFF, 0xFFFF};
const UiRGB RGBred{0xEEEE, 0, 0};
const UiRGB RGBblack{0, 0, 0};

namespace {

const UiRGB kAttention{0xFFFF, 0xFFFF, 0xA400};

// Any shade is allowed: 2 asks for entries 17, 15 and 8, so highlight and face both end up white.
const UiRGB& gray(int i) { return RGBgrays[std::clamp(i, 0, 15)]; }

// Keeps the port's pen and colours across a drawing routine.
struct PenKeeper {
    // The whole port is copied, but only pen, colours and text settings are put back. A routine
    // that changes the clip must restore it itself.
    UiPort saved{};
    UiPort* port;
    PenKeeper() : port(ui_get_port())
    {
        if (port) saved = *port;
    }
    ~PenKeeper()
    {
        if (!port) return;
        port->fore = saved.fore;
        port->back = saved.back;
        port->pen = saved.pen;
        port->pen_h = saved.pen_h;
        port->pen_v = saved.pen_v;
        port->font = saved.font;
        port->size = saved.size;
        port->face = saved.face;
        port->mode = saved.mode;
    }
};

// Both ends are painted: columns 10 to 49 need a right edge of 50. The fore colour stays changed,
// so callers hold a PenKeeper.
void hline(int h0, int h1, int v, const UiRGB& c)
{
    ui_rgb_fore_color(c);
    ui_paint_rect(GfxRect{int16_t(v), int16_t(h0), int16_t(v + 1), int16_t(h1 + 1)});
}

void vline(int h, int v0, int v1, const UiRGB& c)
{
    ui_rgb_fore_color(c);
    ui_paint_rect(GfxRect{int16_t(v0), int16_t(h), int16_t(v1 + 1), int16_t(h + 1)});
}

// One-pixel frame: `tl` colour on the left and top, `br` on the bottom and right.
void frame2(const GfxRect& r, const UiRGB& tl, const UiRGB& br)
{
    // The bottom and right lines come last, so they own the shared bottom-left and top-right
    // corners.
    hline(r.left, r.right - 1, r.top, tl);
    vline(r.left, r.top, r.bottom - 1, tl);
    hline(r.left, r.right - 1, r.bottom - 1, br);
    vline(r.right - 1, r.top, r.bottom - 1, br);
}

}  // namespace

// Fills r with the face, then draws one frame per unit of depth, each a pixel further in. Negative
// depth swaps highlight and shadow, so the panel looks sunk; 0 leaves it flat.
void av_UI_Draw3DRect(const GfxRect& r, int16_t depth, int16_t shade)
{
    PenKeeper keep;
    const UiRGB& hi = gray(shade + 15);
    const UiRGB& face = gray(shade + 13);
    const UiRGB& lo = gray(shade + 6);
    ui_rgb_fore_color(face);
    ui_paint_rect(r);
    const UiRGB& tl = depth < 0 ? lo : hi;
    const UiRGB& br = depth < 0 ? hi : lo;
    int n = depth < 0 ? -depth : depth;
    for (int i = 0; i < n; ++i) {
        GfxRect in{int16_t(r.top + i), int16_t(r.left + i), int16_t(r.bottom - i), int16_t(r.right - i)};
        // A depth too large for r ends here: at height 4 the frames are 4 and 2 rows high, and the
        // third would be empty.
        if (in.bottom <= in.top || in.right <= in.left) break;
        frame2(in, tl, br);
    }
}

void av_UI_Draw3DRectHollow(const GfxRect& r, int16_t depth, int16_t shade) { av_UI_Draw3DRect(r, depth, shade); }

void av_UI_Draw3DBar(const GfxRect& r, int16_t depth, int16_t shade)
{
    PenKeeper keep;
    ui_rgb_fore_color(gray(shade + 13));
    ui_paint_rect(r);
    int n = depth < 0 ? -depth : depth;
    const UiRGB& top = depth < 0 ? gray(shade + 6) : gray(shade + 15);
    const UiRGB& bottom = depth < 0 ? gray(shade + 15) : gray(shade + 6);
    // Stops before the two lines meet: at height 5, rows 0, 1, 3 and 4 are drawn and the middle
    // row keeps the face.
    for (int i = 0; i < n && r.top + i < r.bottom - 1 - i; ++i) {
        hline(r.left, r.right - 1, r.top + i, top);
        hline(r.left, r.right - 1, r.bottom - 1 - i, bottom);
    }
}

void av_UI_Draw3DSeparatorRect(const GfxRect& r, bool raised)
{
    PenKeeper keep;
    if (raised) {
        frame2(r, RGBwhite, RGBdkColor);
        return;
    }
    // Etched: a grey frame one pixel smaller, white along the outer bottom
    // and right and one pixel inside along the left and top.
    GfxRect g{r.top, r.left, int16_t(r.bottom - 1), int16_t(r.right - 1)};
    // For r with top 10, left 10, bottom 14 and right 50, grey runs along rows 10 and 12, white
    // along row 13 and column 49, and the inner white line lies on row 11.
    frame2(g, RGBdkColor, RGBdkColor);
    hline(r.left, r.right - 1, r.bottom - 1, RGBwhite);
    vline(r.right - 1, r.top, r.bottom - 1, RGBwhite);
    if (g.bottom - g.top > 2) vline(r.left + 1, r.top + 1, g.bottom - 2, RGBwhite);
    if (g.right - g.left > 2) hline(r.left + 1, g.right - 2, r.top + 1, RGBwhite);
}

void av_UI_DrawDefaultButtonRect(const GfxRect& r)
{
    PenKeeper keep;
    ui_rgb_fore_color(RGBblack);
    ui_pen_size(3, 3);
    ui_frame_round_rect(GfxRect{int16_t(r.top - 4), int16_t(r.left - 4), int16_t(r.bottom + 4), int16_t(r.right + 4)},
                        16, 16);
}

void av_UI_DrawGrowBox(UiWindow* w)
{
    PenKeeper keep;
    GfxSurface* s = ui_window_surface(w);
    GfxRect box{int16_t(s->height - 15), int16_t(s->width - 15), s->height, s->width};
    // PenKeeper does not cover the clip, so a region holds it; it must be set back before the
    // region is disposed.
    UiRegion* saved = ui_new_rgn();
    ui_get_clip(saved);
    ui_clip_rect(box);
    ui_rgb_fore_color(RGBbgColor);
    ui_paint_rect(box);
    // Three ridges across the corner.
    for (int k = 0; k < 3; ++k) {
        // Diagonals of 4, 8 and 12 pixels, each rising to the right from the row above the box's
        // last one.
        int o = 4 + 4 * k;
        for (int i = 0; i < o; ++i) {
            ui_rgb_fore_color(RGBdkColor);
            ui_paint_rect(GfxRect{int16_t(box.bottom - 2 - i), int16_t(box.right - 2 - o + i + 1),
                                  int16_t(box.bottom - 1 - i), int16_t(box.right - 1 - o + i + 1)});
        }
    }
    ui_set_clip(saved);
    ui_dispose_rgn(saved);
}

void av_UI_OffsetRect(GfxRect* r, int16_t dh, int16_t dv)
{
    r->left = int16_t(r->left + dh);
    r->right = int16_t(r->right + dh);
    r->top = int16_t(r->top + dv);
    r->bottom = int16_t(r->bottom + dv);
}

void av_UI_GetGlobalWindowPos(UiWindow* w, int16_t* h, int16_t* v)
{
    GfxRect b = ui_window_bounds(w);
    *h = b.left;
    *v = b.top;
}

void av_UI_CTB_Init(T_CTB* b, int16_t text_size, const UiRGB& bg, const UiRGB& text)
{
    // Zeroing leaves the button hidden, with no text or rectangle, so it neither draws nor takes
    // hits until a state is set.
    std::memset(b, 0, sizeof *b);
    b->text_size = text_size;
    b->sel_bg = bg;
    b->sel_text = text;
}

void av_UI_CTB_SetRect(T_CTB* b, const GfxRect& r) { b->rect = r; }
void av_UI_CTB_SetText(T_CTB* b, const char* t) { av_UI_CtoPString(t, b->text, 31); }

int av_UI_CTB_SetState(T_CTB* b, uint8_t state)
{
    if (b->state == state) return 0;
    b->state = state;
    return 1;
}

// The bottom and right edges are outside. Only states 1 to 3 take a hit, so a pressed button (4)
// does not.
bool av_UI_CTB_HitTest(const T_CTB* b, UiPoint p)
{
    bool inside = p.v >= b->rect.top && p.v < b->rect.bottom && p.h >= b->rect.left && p.h < b->rect.right;
    return inside && b->state >= kCTBNormal && b->state <= kCTBAttention;
}

void av_UI_CTB_Draw(const T_CTB* b)
{
    if (b->state == kCTBHidden) return;
    PenKeeper keep;
    frame2(b->rect, RGBdkColor, RGBwhite);
    GfxRect in{int16_t(b->rect.top + 1), int16_t(b->rect.left + 1), int16_t(b->rect.bottom - 1),
               int16_t(b->rect.right - 1)};
    bool sunk = b->state == kCTBSelected || b->state == kCTBPressed;
    UiRGB bg = sunk ? b->sel_bg : b->state == kCTBAttention ? kAttention : RGBbgColor;
    UiRGB fg = sunk ? b->sel_text : RGBblack;
    ui_rgb_back_color(bg);
    ui_erase_rect(in);
    ui_text_font(3);
    ui_text_face(0);
    ui_text_size(b->text_size);
    ui_text_mode(kUiSrcOr);
    // av_UI_FitString cuts in place, so it gets a copy; the button keeps its full text for a
    // later, wider rectangle.
    Str255 label;
    av_UI_Str255Cpy(label, b->text);
    int16_t w = av_UI_FitString(label, int16_t(in.right - in.left - 4));
    ui_rgb_fore_color(fg);
    // With rect 5, 5, 25, 100 the inside starts at column 6 and is 93 wide, so a 21-pixel label
    // starts at 6 + 36 = 42.
    ui_move_to(int16_t(in.left + (in.right - in.left - w) / 2), int16_t(in.bottom - (b->text_size > 9 ? 5 : 4)));
    ui_draw_string(label);
    if (sunk) frame2(in, RGBdkColor, RGBwhite);
    else frame2(in, RGBwhite, RGBdkColor);
}

int16_t av_UI_FitString(unsigned char* text, int16_t width)
{
    int16_t w = ui_string_width(text);
    // A text exactly as wide as width already counts as too wide. One or two characters cannot
    // hold three dots and stay whole, so the result can be wider than asked.
    if (w < width || text[0] <= 2) return w;
    std::memcpy(text + 1 + text[0] - 3, "...", 3);
    w = ui_string_width(text);
    // "Confere..." becomes "Confer...": a dot replaces the last kept letter and the length drops
    // by one, which cuts the old final dot. At three characters the loop ends, even if the dots
    // alone do not fit.
    while (w >= width && text[0] > 3) {
        // Drop the character before "...".
        text[text[0] - 3] = '.';
        text[0] = static_cast<unsigned char>(text[0] - 1);
        w = ui_string_width(text);
    }
    return w;
}

void av_UI_DrawStringJustified(int16_t mode, const unsigned char* text)
{
    // An unknown mode draws nothing and leaves the pen alone.
    if (mode < 0 || mode > 2) return;
    int16_t w = ui_string_width(text);
    if (mode == 1) ui_move(int16_t(-w / 2), 0);
    if (mode == 2) ui_move(int16_t(-w), 0);
    ui_draw_string(text);
}
