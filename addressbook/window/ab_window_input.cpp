// The address-book window's events (see ab_window_input.h): the Edit menu,
// keys, clicks on its parts and the tracking of a held mouse button. Each
// tracked press keeps its state here between events; a mouse move or an
// idle pass moves it on at the newest mouse point, and the mouse-up ends
// it. Main thread only.
#include "addressbook/window/ab_window_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_drag.h"
#include "app/shell_calls.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_text.h"

namespace {

// A press sets one of these, and only the mouse-up or a reset goes back to Idle. The value decides
// which fields of AbInput mean anything: index and inside for Button and Tab, text for Text.
enum class Track { Idle, List, Button, Tab, Scroll, Text };

struct AbInput {
    Track track = Track::Idle;
    int32_t index = -1;          // icon button or tab tracked
    UiTE* text = nullptr;        // the text field whose selection follows the mouse
    bool inside = false;         // the mouse is on the tracked button
    UiPoint mouse{0, 0};         // last mouse point, window-local
    uint16_t modifiers = 0;
    // Row of the last single click, or -1 when the next click cannot pair with one.
    int32_t last_click_row = -1;
    uint32_t last_click_ticks = 0;
    int32_t thumb_value = 0;     // scroll bar value when the thumb was taken
    int16_t thumb_v = 0;         // mouse v then
    int32_t thumb_scrolled = 0;  // rows (list) or pixels (text) scrolled so far
    int32_t thumb_range = 1;
};
AbInput g_in;

// The right and bottom edges lie outside, so two rectangles that share an edge never both claim a
// point.
bool in(const GfxRect& r, UiPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// The list and the text panel share one area and one scroll bar; a nonzero text length decides
// which of them gets the clicks and the scrolling.
bool text_shown() { return gAB_OS->text_length > 0; }

// Only the panel can be read-only; the input line takes edits whatever editable says.
bool read_only(const UiTE* te) { return te == gAB_OS->panel && !gAB_OS->editable; }

UiPoint local_of(const T_UiEvent& ev) { return ui_global_to_local(gAB_OS->window, ev.where); }

bool window_ok() { return gAB_OS != nullptr && gAB_OS->window != nullptr; }

void focus(UiTE* te)
{
    T_AB_OS* ab = gAB_OS;
    if (ab->active == te) return;
    ui_te_deactivate(ab->active);
    ab->active = te;
    ui_te_activate(te);
}

// A selection dragged past the text panel's top or bottom scrolls it by a
// quarter of the distance on every move and idle pass, so holding the
// mouse there keeps scrolling.
void drag_text(UiPoint m)
{
    // Only the panel scrolls here, in whole pixels: 20 pixels below the bottom scrolls by 5, while
    // 3 or fewer divide down to 0.
    UiTE* te = g_in.text;
    if (te == gAB_OS->panel) {
        const GfxRect v = ui_te_view(te);
        if (m.v < v.top) av_OS_AB_TE_Scroll((m.v - v.top) / 4);
        else if (m.v > v.bottom) av_OS_AB_TE_Scroll((m.v - v.bottom) / 4);
    }
    // The drag comes after the scroll, so the selection reaches the text now under the mouse.
    ui_te_drag(te, m);
}

void press_text(UiTE* te, UiPoint p, bool extend)
{
    ui_select_window(gAB_OS->window);
    focus(te);
    ui_te_press(te, p, extend);
    g_in.track = Track::Text;
    g_in.text = te;
}

void release_text(UiPoint p)
{
    ui_te_release(g_in.text, p);
    g_in.text = nullptr;
    // The release may have made or emptied a selection, on which Cut, Copy and Clear depend.
    av_Menus_AdjustEditMenu();
}

void draw_tab(int32_t i, uint8_t state)
{
    if (av_UI_CTB_SetState(&gAB_OS->tabs[i], state)) av_OS_AB_DrawTabs();
}

// Shared by mouse moves, idle passes and the mouse-up. The point is stored so that an idle pass
// can repeat it with newer ticks.
void move_tracked(UiPoint local, uint32_t ticks)
{
    T_AB_OS* ab = gAB_OS;
    g_in.mouse = local;
    switch (g_in.track) {
    case Track::List: av_OS_AB_Drag_MouseMove(local, ticks); break;
    case Track::Button: {
        const bool now = in(ab->button_rect[g_in.index], local);
        // Only a crossing of the button's edge changes its look; repeated idle passes with a still
        // mouse draw nothing.
        if (now != g_in.inside) {
            g_in.inside = now;
            if (now) av_OS_AB_SetButtonDown(g_in.index);
            else av_OS_AB_SetButton(g_in.index, -1);
        }
        break;
    }
    case Track::Tab: {
        const bool now = av_UI_CTB_HitTest(&ab->tabs[g_in.index], local);
        if (now != g_in.inside) {
            g_in.inside = now;
            draw_tab(g_in.index, now ? kCTBSelected : kCTBNormal);
        }
        break;
    }
    case Track::Scroll: ui_sb_track(ab->scroll, local, ticks); break;
    case Track::Text: drag_text(local); break;
    case Track::Idle: break;
    }
}

void release_button()
{
    T_AB_OS* ab = gAB_OS;
    const int32_t index = g_in.index;
    // The button comes up whether or not the mouse is still on it; only a release inside goes on
    // to the command.
    av_OS_AB_SetButton(index, -1);
    if (!g_in.inside) return;
    // Going up would leave an edited text behind, so com_ab_text_edit_complete is asked first, and
    // a nonzero answer drops the click.
    if (index == kAbBtnUp && text_shown() && ab->editable && com_ab_text_edit_complete(ab->modified) != 0) return;
    // The command ids starting at kAbb_Up must run in the same order as the button indices.
    com_ab_click_button(index + kAbb_Up);
}

void release_tab()
{
    T_AB_OS* ab = gAB_OS;
    if (!g_in.inside) {
        draw_tab(g_in.index, kCTBNormal);
        return;
    }
    // All three states are set before one draw, so exactly one tab ends up as the current one,
    // shown by kCTBPressed.
    for (int i = 0; i < 3; ++i) av_UI_CTB_SetState(&ab->tabs[i], i == g_in.index ? kCTBPressed : kCTBNormal);
    av_OS_AB_DrawTabs();
    com_ab_click_button(g_in.index + kAbb_People);
}

void release_scroll(UiPoint local)
{
    T_AB_OS* ab = gAB_OS;
    const int16_t part = ui_sb_release(ab->scroll, local);
    // Only the thumb can stop between rows, and text scrolls by pixels, so neither the other parts
    // nor a shown text needs the landing below.
    if (part != kUiSbThumb || text_shown()) return;
    // The list lands on whole rows where the thumb was let go.
    const int32_t rows = ui_sb_value(ab->scroll) / kAbRowHeight - ab->top;
    // While dragging, rows are cut towards zero from the press point; here they come from the
    // bar's own value. A thumb taken at row 3 and let go half a row higher has not moved the list
    // yet, but its value now divides to row 2, so the list moves by -1.
    av_OS_AB_ScrollList(rows, true);
}

// The press on an icon button or a tab that is not the current one.
bool press_buttons(UiPoint local)
{
    T_AB_OS* ab = gAB_OS;
    for (int32_t b = 0; b < kAbButtons; ++b) {
        if (!in(ab->button_rect[b], local)) continue;
        // A disabled Up button still uses up the press, so the caller does not try the scroll bar
        // or select the window, but no tracking starts.
        if (b == kAbBtnUp && ab->button_state[b] == 0) return true;
        g_in.track = Track::Button;
        g_in.index = b;
        g_in.inside = true;
        av_OS_AB_SetButtonDown(b);
        return true;
    }
    for (int32_t t = 0; t < 3; ++t) {
        if (!av_UI_CTB_HitTest(&ab->tabs[t], local)) continue;
        // The current tab swallows its press the same way.
        if (ab->tabs[t].state == kCTBPressed) return true;
        g_in.track = Track::Tab;
        g_in.index = t;
        g_in.inside = true;
        draw_tab(t, kCTBSelected);
        return true;
    }
    return false;
}

}  // namespace

// Gives the window back wherever the point is, and null only when there is no window. The I-beam
// shows over the input line's view alone, not over the text panel.
UiWindow* av_OS_AB_AdjustCursor(UiPoint global)
{
    if (!window_ok()) return nullptr;
    const UiPoint p = ui_global_to_local(gAB_OS->window, global);
    if (in(gAB_OS->input_view, p)) ui_set_cursor(gAB_OS->ibeam);
    else ui_set_cursor(nullptr);
    return gAB_OS->window;
}

bool av_OS_AB_GetEditMenuFunctionEnable(int16_t item)
{
    if (!window_ok()) return false;
    UiTE* te = gAB_OS->active;
    // Equal ends are a bare caret, which leaves nothing to cut, copy or clear.
    const bool selection = ui_te_sel_end(te) > ui_te_sel_start(te);
    switch (item) {
    case kAbEditCut:
    case kAbEditClear: return !read_only(te) && selection;
    case kAbEditCopy: return selection;
    case kAbEditPaste: {
        std::string scrap;
        // The read-only test comes first, so the scrap is not fetched for a field that could not
        // take it.
        return !read_only(te) && ui_scrap_get_text(&scrap) && !scrap.empty();
    }
    case kAbEditSelectAll: return ui_te_length(te) > 0;
    default: return false;
    }
}

// Checks read-only again itself, so a command that arrives while its item is disabled changes
// nothing. Copy, Select All and refused edits return early; only cut, paste and clear reach the
// modified mark at the end.
void av_OS_AB_HandleEditMenuFunction(int16_t item)
{
    if (!window_ok()) return;
    T_AB_OS* ab = gAB_OS;
    UiTE* te = ab->active;
    const bool ro = read_only(te);
    switch (item) {
    case kAbEditCut:
        if (ro) return;
        ui_te_cut(te);
        break;
    case kAbEditCopy: ui_te_copy(te); return;
    case kAbEditPaste:
        if (ro) return;
        ui_te_paste(te);
        break;
    case kAbEditClear:
        if (ro) return;
        ui_te_delete(te);
        break;
    case kAbEditSelectAll: ui_te_set_select(te, 0, ui_te_length(te)); return;
    default: return;
    }
    // Edits in the input line do not count as a change to the shown text.
    if (te == ab->panel) ab->modified = 1;
}

void av_OS_AB_HandleKeyDownEvent(const T_UiEvent& ev)
{
    if (!window_ok()) return;
    T_AB_OS* ab = gAB_OS;
    av_Menus_AdjustEditMenu();
    const uint8_t ch = static_cast<uint8_t>(ev.message & kUiCharCodeMask);
    if (ab->active == ab->input) {
        ui_te_key(ab->input, ch);
        char text[256];
        const std::string& t = ui_te_text(ab->input);
        // At most 255 bytes are passed on, which leaves room for the terminator. The copy is
        // needed because t refers to the field's own text, and the model may clear that line
        // during the call.
        const size_t n = std::min<size_t>(t.size(), 255);
        std::memcpy(text, t.data(), n);
        text[n] = '\0';
        // Shift wins over Option when both are held: 1 for Shift, 4 for Option alone, 0 for
        // neither.
        const int32_t hint = (ev.modifiers & kUiShiftKey) ? 1 : (ev.modifiers & kUiOptionKey) ? 4 : 0;
        // The model gets the whole line after each key, Return included, not just the new
        // character.
        com_ab_input(text, hint);
        return;
    }
    if (!ab->editable) return;
    ui_te_key(ab->panel, ch);
    ab->modified = 1;
    // The key may have changed the text's height or its scroll offset, so the bar's range and
    // value are read afresh.
    av_OS_AB_TE_SetScroll();
}

void av_OS_AB_HandleActivate(const T_UiEvent&)
{
    if (window_ok()) av_UI_DrawGrowBox(gAB_OS->window);
}

void av_OS_AB_HandleSuspendResume(const T_UiEvent&)
{
    if (window_ok() && ui_window_visible(gAB_OS->window)) av_UI_DrawGrowBox(gAB_OS->window);
}

void av_OS_AB_HandleUpdateEvent(const T_UiEvent&)
{
    if (!window_ok()) return;
    ui_begin_update(gAB_OS->window);
    av_OS_AB_DrawWindow();
    // The sides go top, left, bottom, right, hence height before width.
    ui_valid_rect(gAB_OS->window, GfxRect{0, 0, gAB_OS->height, gAB_OS->width});
    ui_end_update(gAB_OS->window);
}

void av_OS_AB_HandleClickClose() { av_OS_AB_Hide(); }

void av_OS_AB_HandleClickGrow(const T_UiEvent& ev)
{
    if (!window_ok()) return;
    T_AB_OS* ab = gAB_OS;
    // The new size comes packed, height in the upper 16 bits and width in the lower: 0x012C0190 is
    // 300 high and 400 wide. Zero means no new size.
    const int32_t got = ui_grow_window(ab->window, ev);
    if (got == 0) return;
    const GfxRect screen = ui_main_screen_bounds();
    // The inner max keeps the upper bound from falling below the minimum on a small screen, since
    // std::clamp needs ordered bounds.
    const int16_t h = std::clamp<int16_t>(static_cast<int16_t>(got >> 16), kAbMinHeight,
                                          static_cast<int16_t>(std::max<int>(kAbMinHeight, screen.bottom - screen.top)));
    const int16_t w = std::clamp<int16_t>(static_cast<int16_t>(got & 0xFFFF), kAbMinWidth,
                                          static_cast<int16_t>(std::max<int>(kAbMinWidth, screen.right - screen.left)));
    if (h == ab->height && w == ab->width) return;
    ui_size_window(ab->window, w, h);
    ab->height = h;
    ab->width = w;
    // The stored size must be set before this, and the whole window is then drawn and marked valid
    // at its new size.
    av_OS_AB_Resize();
    av_OS_AB_DrawWindow();
    ui_valid_rect(ab->window, GfxRect{0, 0, h, w});
}

void av_OS_AB_Idle()
{
    if (!window_ok()) return;
    // Replays the last mouse point at the current time, which keeps a held drag or selection
    // scrolling without any mouse move.
    if (g_in.track != Track::Idle) move_tracked(g_in.mouse, ui_tick_count());
    if (ui_front_nonfloating_window() == gAB_OS->window) ui_te_idle(gAB_OS->active);
}

void av_OS_AB_HandleClickContent(const T_UiEvent& ev)
{
    if (!window_ok()) return;
    T_AB_OS* ab = gAB_OS;
    const UiPoint p = local_of(ev);
    g_in.mouse = p;
    g_in.modifiers = ev.modifiers;
    const bool shift = (ev.modifiers & kUiShiftKey) != 0;
    if (in(ab->list, p) && !text_shown()) {
        ab->down_point = p;
        ab->down_ticks = ev.when;
        ui_select_window(ab->window);
        // A press below the last entry gives a row at or past count: nothing is marked as pressed,
        // but the press is still tracked until the mouse-up.
        const int32_t row = ab->top + (p.v - ab->list.top) / kAbRowHeight;
        if (row < ab->count) {
            ab->pressed = row;
            av_OS_AB_UpdateEntry(row);
        }
        g_in.track = Track::List;
        return;
    }
    // The list case has returned above, so here the area shows the text panel.
    if (in(ab->list, p)) {
        press_text(ab->panel, p, shift);
        return;
    }
    if (!in(ab->input_view, p)) {
        if (press_buttons(p)) return;
        if (in(ab->scroll_rect, p)) {
            const int16_t part = ui_sb_part(ab->scroll, p);
            // The starting value and point must be in place before ui_sb_press, because
            // av_OS_AB_ThumbProc measures the drag from them.
            if (part == kUiSbThumb) av_OS_AB_TrackThumbBegin(p);
            if (ui_sb_press(ab->scroll, p, ev.when) != kUiSbNone) g_in.track = Track::Scroll;
            return;
        }
        ui_select_window(ab->window);
        return;
    }
    press_text(ab->input, p, shift);
}

void av_OS_AB_HandleMouseMove(const T_UiEvent& ev)
{
    if (!window_ok() || g_in.track == Track::Idle) return;
    move_tracked(local_of(ev), ev.when);
}

void av_OS_AB_HandleMouseUp(const T_UiEvent& ev)
{
    if (!window_ok() || g_in.track == Track::Idle) return;
    const UiPoint p = local_of(ev);
    // A last step at the release point brings the inside flag and the selection up to date even if
    // no move event came before the mouse-up.
    move_tracked(p, ev.when);
    const Track t = g_in.track;
    // Tracking ends before the release acts, so code reached from a click already sees the window
    // as idle. The other fields stay, as the release functions still read them.
    g_in.track = Track::Idle;
    switch (t) {
    case Track::List: av_OS_AB_DoMouseUp(p, ev.when, ev.modifiers); break;
    case Track::Button: release_button(); break;
    case Track::Tab: release_tab(); break;
    case Track::Scroll: release_scroll(p); break;
    case Track::Text: release_text(p); break;
    case Track::Idle: break;
    }
}

bool av_OS_AB_Tracking() { return g_in.track != Track::Idle; }

void av_OS_AB_InputReset()
{
    av_OS_AB_Drag_Drop();
    // This also forgets the last click, so the first click after a reset cannot count as a double
    // click.
    g_in = AbInput{};
}

void av_OS_AB_DoMouseUp(UiPoint p, uint32_t ticks, uint16_t modifiers)
{
    T_AB_OS* ab = gAB_OS;
    if (text_shown()) return;
    // Once a drag has begun, the release is a drop and never a click.
    if (ab->drag_source >= 0) {
        av_OS_AB_Drag_MouseUp(p);
        return;
    }
    const int32_t row = in(ab->list, p) ? ab->top + (p.v - ab->list.top) / kAbRowHeight : -1;
    // A click counts only when the button comes up on the row it went down on.
    if (ab->pressed >= 0 && row == ab->pressed && row < ab->count) {
        const int32_t column = p.h < ab->col_x[2] ? 0 : 2;
        // The unsigned difference stays right when the tick counter wraps. With a double-click
        // time of 30 ticks, a gap of 39 pairs and a gap of 40 does not.
        const bool dbl = row == g_in.last_click_row && ticks - g_in.last_click_ticks < ui_double_click_ticks() + 10;
        if (dbl) {
            // Forgetting the row makes a third quick click a single one again.
            g_in.last_click_row = -1;
            g_in.last_click_ticks = 0;
        } else {
            g_in.last_click_row = row;
            g_in.last_click_ticks = ticks;
        }
        // The row is released and redrawn before the click goes out, since the click may load
        // another page.
        ab->pressed = -1;
        av_OS_AB_UpdateEntry(row);
        const int32_t modifier = (modifiers & (kUiOptionKey | kUiControlKey)) ? 1 : 0;
        com_ab_click_entry(ab->entries[row].nd, dbl ? 1 : 0, modifier, column);
        return;
    }
    // Released elsewhere: the row loses its pressed look and no click is sent.
    if (ab->pressed >= 0) {
        const int32_t was = ab->pressed;
        ab->pressed = -1;
        av_OS_AB_UpdateEntry(was);
    }
}

void av_OS_AB_ScrollList(int32_t rows, bool redraw)
{
    T_AB_OS* ab = gAB_OS;
    if (rows == 0 || ab == nullptr) return;
    // The outer max must come last. With 30 entries and 10 visible, top 18 plus 5 stops at 20;
    // with 6 entries the limit is -4 and top becomes 0.
    ab->top = std::max(0, std::min(ab->top + rows, ab->count - ab->visible));
    if (redraw) av_OS_AB_DrawList();
}

void av_OS_AB_ScrollProc(UiScrollBar* sb, int16_t part)
{
    T_AB_OS* ab = gAB_OS;
    if (text_shown()) {
        av_OS_AB_TE_ScrollProc(sb, part);
        return;
    }
    int32_t delta = 0;
    switch (part) {
    case kUiSbUpArrow: delta = -kAbRowHeight; break;
    case kUiSbDownArrow: delta = kAbRowHeight; break;
    case kUiSbPageUp: delta = -ab->visible * kAbRowHeight; break;
    case kUiSbPageDown: delta = ab->visible * kAbRowHeight; break;
    default: return;
    }
    const int32_t old = ui_sb_value(sb);
    // The bar's value is in pixels, and the list moves by the change left after clamping, so at
    // either end the step is 0 and nothing is redrawn.
    const int32_t now = std::clamp(old + delta, 0, ui_sb_max(sb));
    ui_sb_set_value(sb, now);
    av_OS_AB_ScrollList((now - old) / kAbRowHeight, true);
}

// The mouse travel in pixels that covers the bar's full range; at least 1, as av_OS_AB_ThumbProc
// divides by it.
void av_OS_AB_ScrollBarRange(int32_t range) { g_in.thumb_range = std::max(range, 1); }

void av_OS_AB_TrackThumbBegin(UiPoint local)
{
    g_in.thumb_value = ui_sb_value(gAB_OS->scroll);
    g_in.thumb_v = local.v;
    g_in.thumb_scrolled = 0;
}

void av_OS_AB_ThumbProc(UiScrollBar* sb, UiPoint local)
{
    // Measured from the press rather than the last move, so rounding does not add up. With a
    // maximum of 400 and a range of 100, 25 pixels of mouse travel move the value by 100. The
    // 64-bit product keeps long texts from overflowing.
    const int64_t moved = int64_t(ui_sb_max(sb)) * (local.v - g_in.thumb_v) / g_in.thumb_range;
    const int32_t value = std::clamp<int32_t>(static_cast<int32_t>(g_in.thumb_value + moved), 0, ui_sb_max(sb));
    ui_sb_set_value(sb, value);
    const int32_t scrolled = value - g_in.thumb_value;
    if (text_shown()) {
        if (scrolled != g_in.thumb_scrolled) {
            // The text moves against the thumb: going from 8 to 12 pixels scrolls it by -4.
            ui_te_scroll(gAB_OS->panel, static_cast<int16_t>(g_in.thumb_scrolled - scrolled));
            g_in.thumb_scrolled = scrolled;
        }
        return;
    }
    // Only whole rows count, so two and a half rows of thumb travel scroll the list by 2, and only
    // the difference from the rows already scrolled is applied.
    const int32_t rows = scrolled / kAbRowHeight;
    if (rows != g_in.thumb_scrolled) {
        av_OS_AB_ScrollList(rows - g_in.thumb_scrolled, true);
        g_in.thumb_scrolled = rows;
    }
}

void av_OS_AB_TE_SetScroll()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    UiTE* te = ab->panel;
    const int32_t offset = ui_te_scroll_offset(te);
    const GfxRect v = ui_te_view(te);
    int32_t max = ui_te_height(te, INT32_MAX, 1) - (v.bottom - v.top);
    // A text that fits its view leaves nothing to scroll, so the range closes to 0.
    if (offset < 0 || max < 0) max = 0;
    AbPort port;
    ui_sb_set_min(ab->scroll, 0);
    ui_sb_set_max(ab->scroll, max);
    ui_sb_set_value(ab->scroll, offset);
}

void av_OS_AB_TE_Scroll(int32_t delta)
{
    T_AB_OS* ab = gAB_OS;
    const int32_t old = ui_sb_value(ab->scroll);
    const int32_t now = std::clamp(old + delta, 0, ui_sb_max(ab->scroll));
    AbPort port;
    ui_sb_set_value(ab->scroll, now);
    // The text gets the clamped distance, so it stays in step with the bar: at 90 of 100, a delta
    // of 25 sets the bar to 100 and scrolls the text by -10.
    ui_te_scroll(ab->panel, static_cast<int16_t>(old - now));
}

void av_OS_AB_TE_ScrollProc(UiScrollBar*, int16_t part)
{
    UiTE* te = gAB_OS->panel;
    // At least one pixel, so an arrow still moves the text if the line height comes back as 0.
    const int32_t line = std::max<int32_t>(1, ui_te_line_height(te, 0));
    const GfxRect v = ui_te_view(te);
    const int32_t page = std::max(1, v.bottom - v.top);
    switch (part) {
    case kUiSbUpArrow: av_OS_AB_TE_Scroll(-line); break;
    case kUiSbDownArrow: av_OS_AB_TE_Scroll(line); break;
    case kUiSbPageUp: av_OS_AB_TE_Scroll(-page); break;
    case kUiSbPageDown: av_OS_AB_TE_Scroll(page); break;
    default: break;
    }
}
