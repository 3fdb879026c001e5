// Laying out and drawing the participant list: the title bar with its
// popup icon, a row per listed party (name bar and collapsor; when
// expanded the picture, buttons 0-4, the meter and indicators 0-2), the
// footer with the guest count, and the hover tip. Rows use the party
// window's icons, tips and meter. A name the peer chooses stays inside its
// name bar. Without a window nothing is drawn. Main thread only.
#include <cstdio>
#include <cstring>

#include "app/ui_draw3d.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_window.h"
#include "video/vp_image.h"
#include "windows/participant_list.h"

namespace {

// Rows, title and footer share one fixed width, so only the window's height changes with the
// members. Coordinates are local to the list's window, with 0, 0 at the top left of the title bar.
constexpr int16_t kWidth = 160;
// An expanded row is kNameHeight + kBodyHeight = 53 pixels high and a collapsed one 16.
constexpr int16_t kTitleHeight = 15, kNameHeight = 16, kBodyHeight = 37, kFooterHeight = 16;
constexpr int16_t kGeneva = 3;
constexpr UiRGB kCyan{0, 0xFFFF, 0xFFFF};
constexpr UiRGB kGrey{0x8888, 0x8888, 0x8888};
constexpr GfxRect kNoClip{-32768, -32768, 32767, 32767};

// Draws into the list's window: sets its port for the life of the object
// and puts the caller's back. ok() is false without a window.
class PortScope {
public:
    // The old port is saved before the switch. Without a window port_ stays null, so callers
    // either test ok() or have already passed row_drawable, which checks the window.
    PortScope() : saved_(ui_get_port())
    {
        if (gOS_PL.window != nullptr) {
            port_ = ui_window_port(gOS_PL.window);
            ui_set_port(port_);
        }
    }
    ~PortScope()
    {
        // The clip is widened while the list's port is still current; after ui_set_port it would
        // change the caller's port instead. Scopes may nest, but an inner one also resets the clip
        // of the outer one, so set a clip again after calling another drawing function.
        if (port_ != nullptr) ui_clip_rect(kNoClip);
        ui_set_port(saved_);
    }
    bool ok() const { return port_ != nullptr; }

private:
    UiPort* saved_;
    UiPort* port_ = nullptr;
};

GfxRect rect(int top, int left, int bottom, int right)
{
    return GfxRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

// A negative d grows the rect: DrawVideo passes -2 to get the frame around the picture.
GfxRect inset(const GfxRect& r, int16_t d)
{
    return rect(r.top + d, r.left + d, r.bottom - d, r.right - d);
}

void plot(const GfxRect& r, int16_t icon_id)
{
    if (const UiIconArt* icon = ui_get_cicon(icon_id)) ui_plot_icon(r, icon);
}

void text_style(uint8_t face, const UiRGB& fore)
{
    ui_text_font(kGeneva);
    ui_text_size(9);
    ui_text_face(face);
    ui_text_mode(kUiSrcOr);
    ui_rgb_fore_color(fore);
}

// Guards the functions that read os_pl. Because it also checks the window, a PortScope opened
// after it needs no ok() test.
bool row_drawable(T_cP* cP) { return gOS_PL.window != nullptr && cP != nullptr && cP->os_pl != nullptr; }

// A collapsed row keeps the button, picture and meter rects of its last expanded layout, or zeros,
// so nothing in the body may be drawn unless the row is expanded.
bool buttons_drawable(T_cP* cP) { return row_drawable(cP) && cP->pl_in_list && cP->pl_expanded; }

// A row's button or indicator: its whole rect erased, its icon plotted.
// False (nothing drawn) when the state has no icon.
bool draw_item(const GfxRect& r, int16_t icon_id)
{
    // Icon id 0 marks a state without a picture. The lookup comes before the erase, so a missing
    // icon leaves the old drawing in place, and the false result lets the caller keep the old tip
    // too.
    const UiIconArt* icon = icon_id != 0 ? ui_get_cicon(icon_id) : nullptr;
    if (icon == nullptr) return false;
    PortScope scope;
    ui_rgb_back_color(RGBbgColor);
    ui_erase_rect(r);
    ui_plot_icon(r, icon);
    return true;
}

// Places one row at *y and moves *y to the row's end, where the next row or the footer starts. The
// first row has top 15: its name bar spans 15 to 31, and when expanded its body runs from B = 31
// to 68.
void lay_out_row(T_cP* cP, int16_t* y)
{
    T_OsPL* r = cP->os_pl;
    const int16_t top = *y;
    r->name_rect = rect(top, 0, top + kNameHeight, kWidth);
    r->collapsor_rect = rect(top, 0, top + kNameHeight, 16);
    // Only the name bar and collapsor are placed for a collapsed row. After pl_expanded is set,
    // av_OS_PL_Resize must therefore run before the row is drawn.
    if (!cP->pl_expanded) {
        cP->pl_row = r->name_rect;
        *y = int16_t(top + kNameHeight);
        return;
    }
    const int16_t B = int16_t(top + kNameHeight);
    r->picture_rect = rect(B + 3, 4, B + 33, 44);
    r->body_rect = rect(B, 47, B + kBodyHeight, kWidth);
    // The ids don't run left to right: the upper line holds 0, 2, 1, 3, each 16 pixels wide from x
    // = 54, and the wide button 4 sits on the lower line, right of the indicators.
    r->button_rect[0] = rect(B + 1, 54, B + 17, 70);
    r->button_rect[2] = rect(B + 1, 70, B + 17, 86);
    r->button_rect[1] = rect(B + 1, 86, B + 17, 102);
    r->button_rect[3] = rect(B + 1, 102, B + 17, 118);
    r->button_rect[4] = rect(B + 19, 102, B + 35, 158);
    // The meter is also indicator 3, so both rects must stay equal.
    r->meter_rect = r->indicator_rect[3] = rect(B + 4, 124, B + 13, 156);
    r->indicator_rect[0] = rect(B + 19, 54, B + 35, 70);
    r->indicator_rect[2] = rect(B + 19, 70, B + 35, 86);
    r->indicator_rect[1] = rect(B + 19, 86, B + 35, 102);
    // Tips of upper-line items are set at B + 29, below the item, and those of the lower line at B
    // + 17, above it, so a tip doesn't start on top of its own item.
    r->button_tip_at[0] = UiPoint{int16_t(B + 29), 34};
    r->button_tip_at[2] = UiPoint{int16_t(B + 29), 50};
    r->button_tip_at[1] = UiPoint{int16_t(B + 29), 66};
    r->button_tip_at[3] = UiPoint{int16_t(B + 29), 57};
    r->button_tip_at[4] = UiPoint{int16_t(B + 17), 42};
    r->indicator_tip_at[0] = UiPoint{int16_t(B + 17), 34};
    r->indicator_tip_at[2] = UiPoint{int16_t(B + 17), 50};
    r->indicator_tip_at[1] = UiPoint{int16_t(B + 17), 66};
    r->indicator_tip_at[3] = UiPoint{int16_t(B + 29), 74};
    cP->pl_row = rect(top, 0, B + kBodyHeight, kWidth);
    *y = int16_t(B + kBodyHeight);
}

}  // namespace

void av_OS_PL_Resize()
{
    T_OsPLWindow& w = gOS_PL;
    w.title_rect = rect(0, 0, kTitleHeight, kWidth - 15);
    w.popup_rect = rect(0, kWidth - 15, kTitleHeight, kWidth);
    int16_t y = kTitleHeight;
    // Rows stack in the order of gCPListHead, and parties not listed or without a row part take no
    // height. With rows expanded, collapsed and expanded, y goes 15, 68, 84, 137, and the footer
    // ends at 153.
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->pl_in_list && p->os_pl != nullptr) lay_out_row(p, &y);
    w.footer_rect = rect(y, 0, y + kFooterHeight, kWidth);
    w.height = int16_t(y + kFooterHeight);
    if (w.window != nullptr) ui_size_window(w.window, kWidth, w.height);
}

void av_OS_PL_DrawAll()
{
    PortScope scope;
    if (!scope.ok()) return;
    ui_rgb_back_color(RGBbgColor);
    // Uses the height of the last av_OS_PL_Resize, so a change in the rows must be laid out before
    // this call.
    ui_erase_rect(rect(0, 0, gOS_PL.height, kWidth));
    av_OS_PL_DrawTitle(nullptr, kPLTitleBlack);
    for (T_cP* p = gCPListHead; p != nullptr; p = p->next)
        if (p->pl_in_list) av_OS_PL_DrawCP(p);
    av_OS_PL_DrawBot(-1);
    ui_flush_window(gOS_PL.window);
}

void av_OS_PL_DrawTitle(const char* text, int16_t colour)
{
    T_OsPLWindow& w = gOS_PL;
    // Null text redraws the stored title. New text is stored even without a window, so a later
    // draw shows it. At most 31 bytes fit after the length byte: "Lab" is stored as 3, 'L', 'a',
    // 'b'.
    if (text != nullptr) {
        const size_t n = strnlen(text, sizeof w.title - 1);
        w.title[0] = uint8_t(n);
        memcpy(w.title + 1, text, n);
    }
    PortScope scope;
    if (!scope.ok()) return;
    av_UI_Draw3DRect(w.title_rect, 1, 0);
    text_style(kUiBold, colour == kPLTitleRed ? RGBred : colour == kPLTitleBlack ? RGBblack : kGrey);
    // Keeps a long room name inside the bar's edge and out of the popup icon to its right.
    ui_clip_rect(inset(w.title_rect, 1));
    ui_move_to(int16_t(w.title_rect.left + 4), int16_t(w.title_rect.bottom - 4));
    ui_draw_string(w.title);
    ui_clip_rect(kNoClip);
    av_OS_PL_DrawPopupIcon(false);
}

void av_OS_PL_DrawPopupIcon(bool pressed)
{
    PortScope scope;
    if (!scope.ok()) return;
    if (pressed) av_UI_Draw3DRect(gOS_PL.popup_rect, 0, -4);
    else av_UI_Draw3DRect(gOS_PL.popup_rect, 1, 0);
    plot(gOS_PL.popup_rect, kCPPopupIcon);
}

void av_OS_PL_BotText(int16_t n, char* out, size_t size)
{
    // Outside a room count is -1, which gives 0 and an empty footer. A count of 0 gives 1, "No
    // other guests", and a count of 2 gives "3 guests".
    if (n < 0) n = int16_t(gUI_PL.count + 1);
    if (n <= 0) snprintf(out, size, "%s", "");
    else if (n == 1) snprintf(out, size, "No other guests");
    else snprintf(out, size, "%d guests", n);
}

void av_OS_PL_DrawBot(int16_t n)
{
    PortScope scope;
    if (!scope.ok()) return;
    const GfxRect& f = gOS_PL.footer_rect;
    av_UI_Draw3DRect(f, 1, 0);
    char text[32];
    av_OS_PL_BotText(n, text, sizeof text);
    if (text[0] == 0) return;
    text_style(kUiBold, RGBblack);
    ui_move_to(int16_t(f.left + 4), int16_t(f.bottom - 4));
    ui_draw_text(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void av_OS_PL_DrawCP(T_cP* cP)
{
    if (!row_drawable(cP) || !cP->pl_in_list) return;
    T_OsPL* r = cP->os_pl;
    {
        PortScope scope;
        ui_rgb_back_color(RGBbgColor);
        ui_erase_rect(cP->pl_row);
        av_UI_Draw3DRect(r->name_rect, 1, -2);
        av_OS_CP_DrawCollapsor(r->collapsor_rect, cP->pl_expanded != 0, false, true);
        text_style(0, RGBblack);
        ui_clip_rect(inset(r->name_rect, 1));
        ui_move_to(int16_t(r->collapsor_rect.right + 2), int16_t(r->name_rect.bottom - 4));
        // The name may fill its whole array without a terminator, so its length is bounded by the
        // array and the clip bounds its width.
        ui_draw_text(reinterpret_cast<const uint8_t*>(cP->name), strnlen(cP->name, sizeof cP->name));
        ui_clip_rect(kNoClip);
    }
    if (!cP->pl_expanded) return;
    av_OS_PL_DrawVideo(cP);
    av_OS_PL_DrawButtonBar(cP);
    // The line comes last, on the row's bottom pixel line. Right and bottom edges lie outside a
    // rect, hence the - 1: a row from 15 to 68 gets its line at y = 67, from x = 0 to 159.
    PortScope scope;
    ui_rgb_fore_color(RGBblack);
    ui_pen_normal();
    ui_move_to(cP->pl_row.left, int16_t(cP->pl_row.bottom - 1));
    ui_line_to(int16_t(cP->pl_row.right - 1), int16_t(cP->pl_row.bottom - 1));
}

void av_OS_PL_DrawCollapsor(T_cP* cP, bool pressed)
{
    if (!row_drawable(cP) || !cP->pl_in_list) return;
    PortScope scope;
    av_OS_CP_DrawCollapsor(cP->os_pl->collapsor_rect, cP->pl_expanded != 0, pressed, true);
}

void av_OS_PL_DrawVideo(T_cP* cP)
{
    if (!buttons_drawable(cP)) return;
    const GfxRect pic = cP->os_pl->picture_rect;
    {
        PortScope scope;
        // The frame is drawn even when the member has no picture yet, and it shows whether the
        // video panel is open.
        av_UI_Draw3DRect(inset(pic, -2), cP->video_panel_open != kCPHidden ? -1 : 1, 0);
    }
    const T_VP_Image& icon = cP->icon;
    if (icon.os == nullptr && icon.pixels == nullptr) return;
    GfxSurface* dst = ui_window_surface(gOS_PL.window);
    // A picture with an os surface is copied straight to the window, less its one-pixel border.
    // One with only pixels is drawn into the window's surface and must then be presented to show
    // up.
    if (icon.os != nullptr) {
        const GfxSurface& s = icon.os->surface;
        ui_copy_bits_to_window(&s, gOS_PL.window, inset(rect(0, 0, s.height, s.width), 1), inset(pic, 1), kUiSrcCopy);
    } else {
        VP_OS_DrawImage(&icon, dst, inset(pic, 1));
        ui_present_surface(gOS_PL.window, inset(pic, 1));
    }
    ui_flush_window(gOS_PL.window);
}

void av_OS_PL_DrawButtonBar(T_cP* cP)
{
    if (!buttons_drawable(cP)) return;
    // States are asked for afresh, so the bar can be redrawn at any time. Indicator 3 is missing
    // below because av_OS_PL_DrawAudioMeter draws it.
    for (int32_t id : {0, 2, 1, 4, 3}) av_OS_PL_DrawButton(cP, id, av_UI_CP_GetButtonState(cP, id));
    av_OS_PL_DrawAudioMeter(cP);
    for (int32_t id : {0, 2, 1}) av_OS_PL_DrawIndicator(cP, id, av_UI_CP_GetIndicatorState(cP, id));
    av_OS_PL_DrawTip();
}

void av_OS_PL_DrawButton(T_cP* cP, int32_t id, int32_t state)
{
    // The range checks must stay ahead of the table lookups, which use id and state as indexes.
    if (!buttons_drawable(cP) || id < 0 || id > 4 || state < 0 || state > 4) return;
    const uint8_t* tip = gCP_Tip_Text[gCPL_OS_button_tip[id][state]];
    // The tip goes into the party window's record and changes only when the icon was drawn, so
    // text and picture agree. The hover tip is then repainted, since the erase may have cut into
    // it.
    if (draw_item(cP->os_pl->button_rect[id], gCPL_OS_button[id][state]) && cP->os_cp != nullptr)
        cP->os_cp->button_tip[id] = tip;
    av_OS_PL_DrawTip();
}

void av_OS_PL_DrawIndicator(T_cP* cP, int32_t id, int32_t state)
{
    if (!buttons_drawable(cP) || id < 0 || id > 2 || state < 0 || state > 3) return;
    const uint8_t* tip = gCP_Tip_Text[gCPL_OS_indicator_tip[id][state]];
    if (draw_item(cP->os_pl->indicator_rect[id], gCPL_OS_indicator[id][state]) && cP->os_cp != nullptr)
        cP->os_cp->indicator_tip[id] = tip;
    av_OS_PL_DrawTip();
}

void av_OS_PL_DrawAudioMeter(T_cP* cP)
{
    if (!buttons_drawable(cP)) return;
    const uint8_t* tip = nullptr;
    {
        PortScope scope;
        tip = av_OS_CP_DrawMeterIn(cP, cP->os_pl->meter_rect);
    }
    // A null tip leaves the stored text and the hover tip as they are.
    if (tip == nullptr) return;
    if (cP->os_cp != nullptr) cP->os_cp->indicator_tip[3] = tip;
    av_OS_PL_DrawTip();
}

void av_OS_PL_DrawTip()
{
    const T_OsPLWindow& w = gOS_PL;
    if (w.tip == nullptr) return;
    PortScope scope;
    if (!scope.ok()) return;
    ui_text_font(kGeneva);
    ui_text_size(9);
    ui_text_face(0);
    // Copy mode paints the cyan background along with the letters, so the tip covers what lies
    // under it without a separate erase.
    ui_text_mode(kUiSrcCopy);
    ui_rgb_fore_color(RGBblack);
    ui_rgb_back_color(kCyan);
    ui_clip_rect(rect(0, 0, w.height, kWidth));
    ui_move_to(w.tip_rect.left, int16_t(w.tip_rect.bottom - 2));
    ui_draw_string(w.tip);
}
