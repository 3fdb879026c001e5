// Drawing into a port: a window's surface or an offscreen one, with a pen,
// foreground and background colours, a clip rectangle and a text style.
// Lines, frames and fills are set pixel by pixel the way the callers expect
// (a pen hangs below and right of its point; a frame lies inside its
// rectangle); round frames and text go through Qt on the same pixels. Text
// is Mac Roman bytes, drawn with its baseline at the pen, which then moves
// past it. Fonts 0, 1 and 3 are DejaVu Sans and 4 DejaVu Sans Mono, at pixel
// sizes with full hinting and no kerning, so widths are whole pixels and the
// same on every machine that has the fonts. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

struct UiWindow;

struct UiRGB {
    uint16_t red, green, blue;
};

enum : uint8_t {
    kUiBold = 1, kUiItalic = 2, kUiUnderline = 4, kUiOutline = 8, kUiShadow = 16, kUiCondense = 32, kUiExtend = 64,
};
enum : int16_t {
    kUiSrcCopy = 0, kUiSrcOr = 1,   // text modes: background filled, transparent
};

struct UiFontInfo {
    int16_t ascent, descent, wid_max, leading;
};

struct UiPort {
    GfxSurface* surface = nullptr;
    UiWindow* window = nullptr;     // set for a window's port
    UiPoint pen{0, 0};
    int16_t pen_h = 1, pen_v = 1;
    UiRGB fore{0, 0, 0};
    UiRGB back{0xFFFF, 0xFFFF, 0xFFFF};
    GfxRect clip{-32768, -32768, 32767, 32767};
    int16_t font = 0, size = 12, mode = kUiSrcOr;
    uint8_t face = 0;
};

// A window's port (made with the window, kept until it goes).
UiPort* ui_window_port(UiWindow* w);
void ui_port_init(UiPort* p, GfxSurface* s);

void ui_set_port(UiPort* p);
UiPort* ui_get_port();

void ui_rgb_fore_color(const UiRGB& c);
void ui_rgb_back_color(const UiRGB& c);
void ui_get_fore_color(UiRGB* c);
void ui_get_back_color(UiRGB* c);
void ui_pen_size(int16_t h, int16_t v);
void ui_pen_normal();
void ui_move_to(int16_t h, int16_t v);
void ui_move(int16_t dh, int16_t dv);
void ui_line_to(int16_t h, int16_t v);
void ui_clip_rect(const GfxRect& r);

void ui_frame_rect(const GfxRect& r);
void ui_paint_rect(const GfxRect& r);   // foreground colour
void ui_erase_rect(const GfxRect& r);   // background colour
void ui_frame_round_rect(const GfxRect& r, int16_t oval_w, int16_t oval_h);

void ui_text_font(int16_t font);
void ui_text_size(int16_t size);
void ui_text_face(uint8_t face);
void ui_text_mode(int16_t mode);
void ui_draw_text(const uint8_t* text, size_t len);
void ui_draw_string(const uint8_t* pstr);       // length-prefixed
int16_t ui_text_width(const uint8_t* text, size_t len);
int16_t ui_string_width(const uint8_t* pstr);
void ui_get_font_info(UiFontInfo* info);

// Several texts in the port's font drawn at once (a list's rows): each at
// its own baseline point in its own colour, in copy mode on its own
// background. One pass over the port instead of one per text.
struct UiTextRun {
    UiPoint pen;
    const uint8_t* text;
    size_t len;
    UiRGB fore, back;
    bool fill_back;   // copy mode: the background behind the text is filled
};
void ui_draw_text_runs(const UiTextRun* runs, size_t count);

// Width of text in an explicit style (no port needed).
int16_t ui_text_width_in(int16_t font, int16_t size, uint8_t face, const uint8_t* text, size_t len);
