// Drawing the address-book window: the frame of tabs, title row, list,
// input line and status area; the list rows with their icons, online marks
// and two text columns; control entries drawn as buttons; the text panel
// shown in place of the list; the titles and icon buttons. Everything
// draws into the window's port at once (no deferred painting), so the
// model can call a setter at any time. Main thread only.
#include <algorithm>
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/window/ab_window.h"
#include "addressbook/window/ab_window_input.h"
#include "host/ui/ui_copy.h"
#include "host/ui/ui_draw.h"

namespace {

// The ground that draw_title and draw_button erase with. It is the same grey as the 'a' face in
// the 20 x 16 button palettes of ab_window_icons.cpp, so the two should change together.
constexpr UiRGB kBackground{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr UiRGB kBlack{0, 0, 0};
constexpr UiRGB kUnread{0xFFFF, 0xFFFF, 0xA400};
constexpr UiRGB kBlue{0, 0, 0xFFFF};
constexpr UiRGB kButtonFace{0x8000, 0x8000, 0x8000};
constexpr UiRGB kBevelLight{0xC000, 0xC000, 0xC000};
constexpr UiRGB kBevelDark{0x4000, 0x4000, 0x4000};

// Takes top, left, bottom, right in that order. The casts narrow to 16 bits without clamping, so
// callers must pass coordinates that fit an int16_t.
GfxRect rect(int t, int l, int b, int r)
{
    return GfxRect{static_cast<int16_t>(t), static_cast<int16_t>(l), static_cast<int16_t>(b),
                   static_cast<int16_t>(r)};
}

// Maps a list row to window coordinates by counting from ab->top, the first visible row: with top
// 5, row 7 starts two row heights below list.top. The result is not cut to the list, so the last
// visible row may reach past list.bottom, and row may equal count.
GfxRect row_rect(int32_t row)
{
    const T_AB_OS* ab = gAB_OS;
    const int top = ab->list.top + kAbRowHeight * (row - ab->top);
    return rect(top, ab->list.left, top + kAbRowHeight, ab->list.right);
}

// A length-prefixed copy of a C text (at most 255 characters).
void to_pstr(const char* text, unsigned char* out)
{
    // The length lives in one byte, hence the limit of 255, and out must have room for 256 bytes.
    // A null text gives an empty string.
    const size_t n = text != nullptr ? std::min<size_t>(strlen(text), 255) : 0;
    out[0] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(out + 1, text, n);
}

void draw_pstr_at(const unsigned char* t, int h, int v)
{
    ui_move_to(static_cast<int16_t>(h), static_cast<int16_t>(v));
    ui_draw_string(t);
}

void bevel(const GfxRect& r, int depth, const UiRGB& top_left, const UiRGB& bottom_right)
{
    // Each pass draws a one-pixel ring, one pixel further in than the last. The bottom and right
    // edges are painted second, so they own the top-right and bottom-left corners.
    for (int i = 0; i < depth; ++i) {
        const GfxRect in = rect(r.top + i, r.left + i, r.bottom - i, r.right - i);
        ui_rgb_fore_color(top_left);
        ui_paint_rect(rect(in.top, in.left, in.top + 1, in.right));
        ui_paint_rect(rect(in.top, in.left, in.bottom, in.left + 1));
        ui_rgb_fore_color(bottom_right);
        ui_paint_rect(rect(in.bottom - 1, in.left, in.bottom, in.right));
        ui_paint_rect(rect(in.top, in.right - 1, in.bottom, in.right));
    }
}

// Needed before any row is drawn: it cuts the partly visible last row, and copy_clipped reads this
// same clip back from the port.
void clip_to_list() { ui_clip_rect(gAB_OS->list); }

// The texts of the rows being drawn, drawn together once the rows' grounds
// and icons are down (rows never overlap, so the order is kept).
class RowTexts {
public:
    // Lets a local RowTexts draw its texts on leaving scope, which av_OS_AB_DrawEntry and
    // av_OS_AB_DrawListButton depend on.
    ~RowTexts() { flush(); }
    void add(const unsigned char* pstr, int h, int v, const UiRGB& fore, const UiRGB& back, bool fill)
    {
        // A full batch is drawn at once and filling restarts at slot 0, so no text is dropped.
        if (n_ == kRuns) flush();
        // The text is copied because callers reuse their buffer before the flush: draw_entry
        // builds both columns in the same array.
        std::memcpy(text_[n_], pstr, size_t(pstr[0]) + 1);
        // The run points into text_, just past the length byte, so the object must stay where it
        // is until flush. UiPoint takes v before h.
        runs_[n_] = UiTextRun{UiPoint{static_cast<int16_t>(v), static_cast<int16_t>(h)}, text_[n_] + 1, text_[n_][0],
                              fore, back, fill};
        ++n_;
    }
    void flush()
    {
        ui_draw_text_runs(runs_, n_);
        n_ = 0;
    }

private:
    // A row adds at most two runs, so one batch covers at least 64 rows. The texts alone take 128
    // * 256 = 32768 bytes, on the stack wherever a RowTexts is a local.
    static constexpr size_t kRuns = 128;
    unsigned char text_[kRuns][256];
    UiTextRun runs_[kRuns];
    size_t n_ = 0;
};

// baseline is a window coordinate, not an offset into r. The text starts at x = 31 and is not
// shortened here; a caller that needs it to fit must truncate first.
void draw_title(const GfxRect& r, const unsigned char* text, int baseline)
{
    ui_rgb_back_color(kBackground);
    ui_erase_rect(r);
    ui_rgb_fore_color(kBlack);
    draw_pstr_at(text, 31, baseline);
}

void draw_up_title()
{
    T_AB_OS* ab = gAB_OS;
    unsigned char t[256];
    // Truncation works on a copy, so the full title stays in ab->title and reappears when the
    // window grows wider.
    std::memcpy(t, ab->title, sizeof t);
    // The room left for text runs from x = 31, where draw_title starts it, to the right edge of
    // the title row.
    av_OS_AB_Trunc_Trailing(t, static_cast<int16_t>(ab->title_rect.right - 31));
    ui_clip_rect(ab->title_rect);
    draw_title(ab->title_rect, t, 51);
    // Opens the clip again; without this, av_OS_AB_DrawWindow would lose the frames it draws after
    // the title.
    ui_clip_rect(rect(-32768, -32768, 32767, 32767));
}

// The pressed look is not stored anywhere, so the next call with pressed false shows the button up
// again.
void draw_button(int32_t index, bool pressed)
{
    T_AB_OS* ab = gAB_OS;
    const int16_t s = ab->button_state[index];
    const GfxRect r = ab->button_rect[index];
    ui_rgb_back_color(kBackground);
    ui_erase_rect(r);
    // A state outside 0 to 3 has no image, and the button stays blank on the erased ground.
    if (s < 0 || s > 3) return;
    // Images 0 to 3 are the normal states and 4 to 7 the same states pressed: state 2 pressed uses
    // image 6.
    const UiIconArt* art = ab->button_image[index][pressed ? s + 4 : s];
    if (art != nullptr) ui_plot_icon(r, art);
}

}  // namespace

namespace {

// Copies rows src_top.. of a surface onto r of the window, only what lies
// inside the port's clip (the list).
void copy_clipped(const GfxSurface* src, int16_t src_top, const GfxRect& r)
{
    const UiPort* port = ui_get_port();
    GfxRect dst = r;
    // Only top and bottom are cut; left and right are taken as given.
    dst.top = std::max(dst.top, port->clip.top);
    dst.bottom = std::min(dst.bottom, port->clip.bottom);
    if (dst.bottom <= dst.top) return;
    // The source moves by as much as the top was cut: with r.top 95 and a clip top of 100, copying
    // starts 5 pixel rows further down in the surface. Both rectangles keep equal sizes, so
    // nothing is scaled.
    const GfxRect from = rect(src_top + (dst.top - r.top), 0, src_top + (dst.bottom - r.top), r.right - r.left);
    ui_copy_bits_to_window(src, gAB_OS->window, from, dst, kUiSrcCopy);
}

}  // namespace

void av_OS_AB_DrawIcon(const GfxRect& r, int32_t row)
{
    T_AB_OS* ab = gAB_OS;
    if (row < 0 || row >= ab->capacity || ab->strip.depth == 0) return;
    // The strip holds one picture per list row, stacked kAbIconH apart, so it is indexed by row
    // and not by icon number.
    copy_clipped(&ab->strip, static_cast<int16_t>(row * kAbIconH), r);
}

void av_OS_AB_DrawSlot(const GfxRect& r, int16_t slot, bool unread)
{
    T_AB_OS* ab = gAB_OS;
    // There is one cache for ordinary rows and one for unread rows. The copy replaces the ground
    // under it, so unread must match the colour the row was erased with.
    const GfxSurface* cache = &ab->icon_cache[unread ? 1 : 0];
    if (slot < 0 || slot >= kAbEntryIcons || ab->icons[slot] == nullptr || cache->depth == 0) return;
    copy_clipped(cache, static_cast<int16_t>(slot * kAbIconH), r);
}

namespace {

void draw_list_button(int32_t entry, int32_t row, RowTexts& texts)
{
    T_AB_OS* ab = gAB_OS;
    const GfxRect r = row_rect(row);
    ui_rgb_fore_color(kButtonFace);
    ui_paint_rect(r);
    // Swapping the light and dark edges makes the pressed row look sunk.
    const bool down = row == ab->pressed;
    bevel(r, 2, down ? kBevelDark : kBevelLight, down ? kBevelLight : kBevelDark);
    unsigned char t[256];
    to_pstr(com_ab_column_text(0, ab->entries[entry].nd, nullptr), t);
    av_OS_AB_Trunc_Trailing(t, static_cast<int16_t>(ab->list.right - ab->col_x[1] - 2));
    texts.add(t, ab->col_x[1], r.bottom - 4, kWhite, kButtonFace, false);
}

void draw_entry(int32_t entry, int32_t row, RowTexts& texts)
{
    T_AB_OS* ab = gAB_OS;
    if (entry < 0 || entry >= ab->count) return;
    T_TreeNd* nd = ab->entries[entry].nd;
    const int16_t icon = ab->entries[entry].icon;
    // A control entry takes the whole row as a button, with no icon, online mark or second column.
    if (icon == kAbIconButton) {
        draw_list_button(entry, row, texts);
        return;
    }
    const GfxRect r = row_rect(row);
    const bool unread = com_ab_highlight_item(nd) != 0;
    const UiRGB row_back = unread ? kUnread : kWhite;
    ui_rgb_back_color(row_back);
    ui_erase_rect(r);
    // The icon stands on the bottom edge of the row, and the online mark below is placed relative
    // to it.
    const GfxRect ir = rect(r.bottom - kAbIconH, ab->col_x[0], r.bottom, ab->col_x[0] + kAbIconW);
    if (icon == kAbIconPicture) av_OS_AB_DrawIcon(ir, row);
    else av_OS_AB_DrawSlot(ir, icon, unread);
    if (com_ab_nd_online(nd) > 0)
        av_OS_AB_DrawSlot(rect(ir.top + 3, ir.right + 2, ir.top + 15, ir.right + 18), kAbOnlineSlot, unread);
    const int baseline = r.bottom - 2;
    uint8_t cut_at_start = 0;
    unsigned char t[256];
    // com_ab_column_text reports through cut_at_start which end of the name to give up when it is
    // too wide.
    to_pstr(com_ab_column_text(0, nd, &cut_at_start), t);
    const int name_x = ab->col_x[1] + 12;
    // The name starts 12 pixels into its column, so a column 100 wide leaves 88 for the text.
    const int16_t name_w = static_cast<int16_t>(ab->col_x[1] + ab->col_w[1] - name_x);
    if (cut_at_start) av_OS_AB_Trunc_Leading(t, name_w);
    else av_OS_AB_Trunc_Trailing(t, name_w);
    // The row's ground is already under the texts; only the drag target's
    // name has a ground of its own.
    const UiRGB text_fore = row == ab->pressed ? kBlue : kBlack;
    // The drag target wins over the pressed colour: white on blue, with its ground filled by the
    // text run itself.
    if (row == ab->drag_target) texts.add(t, name_x, baseline, kWhite, kBlue, true);
    else texts.add(t, name_x, baseline, text_fore, row_back, false);
    if (ab->col_w[2] > 0) {
        to_pstr(com_ab_column_text(1, nd, nullptr), t);
        av_OS_AB_Trunc_Trailing(t, ab->col_w[2]);
        texts.add(t, ab->col_x[2], baseline, text_fore, row_back, false);
    }
}

}  // namespace

void av_OS_AB_DrawListButton(int32_t entry, int32_t row)
{
    RowTexts texts;
    draw_list_button(entry, row, texts);
}

// Sets neither port nor clip; the caller must have done both, as av_OS_AB_UpdateEntry does.
void av_OS_AB_DrawEntry(int32_t entry, int32_t row)
{
    RowTexts texts;
    draw_entry(entry, row, texts);
}

void av_OS_AB_DrawList()
{
    AbPort port;
    if (!port.ok) return;
    T_AB_OS* ab = gAB_OS;
    // The text panel occupies the same rectangle, so rows are not drawn while it holds text.
    if (ab->text_length > 0) return;
    clip_to_list();
    // Each row erases its own ground; what lies below the last row is
    // erased here, so every pixel of the list is filled once.
    static RowTexts texts;
    int32_t row = ab->top;
    for (; row < ab->count; ++row) {
        if (row_rect(row).top >= ab->list.bottom) break;
        draw_entry(row, row, texts);
    }
    GfxRect below = ab->list;
    // row is now the first one not drawn, so the white area starts at its top. With no entries
    // that is list.top and the whole list is cleared.
    below.top = static_cast<int16_t>(std::max<int>(ab->list.top, row_rect(row).top));
    ui_rgb_back_color(kWhite);
    if (below.top < below.bottom) ui_erase_rect(below);
    // texts is static and its destructor does not run here, so it must be flushed by hand while
    // the list clip is still set.
    texts.flush();
}

void av_OS_AB_UpdateEntry(int32_t row)
{
    AbPort port;
    if (!port.ok) return;
    T_AB_OS* ab = gAB_OS;
    if (ab->text_length > 0 || row < ab->top || row >= ab->count) return;
    if (row_rect(row).top >= ab->list.bottom) return;
    clip_to_list();
    av_OS_AB_DrawEntry(row, row);
}

void av_OS_AB_DisplayText(const char* text, int32_t length)
{
    T_AB_OS* ab = gAB_OS;
    int32_t n = 0;
    for (int32_t i = 0; i < length && n < kAbTextMax; ++i) {
        // Line ends all become a single '\r': the '\r' of a "\r\n" pair is skipped and its '\n'
        // converted, so "a\r\nb" is stored as three characters. Text beyond kAbTextMax is dropped.
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
        ab->text[n++] = text[i] == '\n' ? '\r' : text[i];
    }
    ab->text_length = n;
    ab->top = 0;
    av_OS_AB_DrawDisplayText();
}

void av_OS_AB_DrawDisplayText()
{
    AbPort port;
    if (!port.ok) return;
    T_AB_OS* ab = gAB_OS;
    clip_to_list();
    ui_rgb_back_color(kWhite);
    ui_erase_rect(ab->list);
    if (ab->text_length <= 0) return;
    ui_te_set_view(ab->panel, ab->list);
    ui_te_set_text(ab->panel, reinterpret_cast<const uint8_t*>(ab->text), static_cast<size_t>(ab->text_length));
    ui_te_set_select(ab->panel, 0, 0);
    av_OS_AB_TE_SetScroll();
    // Only an editable panel takes the keyboard from the input line; the old field is deactivated
    // before the new one becomes active.
    if (ab->editable && ab->active != ab->panel) {
        ui_te_deactivate(ab->input);
        ab->active = ab->panel;
        ui_te_activate(ab->panel);
    }
}

// Resets the panel's state even when no window exists. It does not repaint the list, which is left
// to the caller.
void av_OS_AB_ClearText()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->text_length <= 0) return;
    ab->editable = ab->modified = 0;
    ab->text_length = 0;
    if (ab->window == nullptr) return;
    ui_te_set_text(ab->panel, nullptr, 0);
    ui_te_set_view(ab->panel, GfxRect{0, 0, 0, 0});
    if (ab->active != ab->input) {
        ui_te_deactivate(ab->panel);
        ab->active = ab->input;
        ui_te_activate(ab->input);
    }
}

void av_OS_AB_DrawTEntry()
{
    AbPort port;
    if (!port.ok) return;
    T_AB_OS* ab = gAB_OS;
    av_UI_Draw3DRect(ab->input_frame, -2, 0);
    ui_rgb_back_color(kWhite);
    // Stays 2 pixels inside the frame so the edge just drawn survives.
    ui_erase_rect(rect(ab->input_frame.top + 2, ab->input_frame.left + 2, ab->input_frame.bottom - 2,
                       ab->input_frame.right - 2));
    draw_button(kAbBtnHelp, false);
}

static void set_title(unsigned char* field, const char* text)
{
    // Null keeps the stored title, so the title calls below can be used with null just to repaint.
    // The field must hold 256 bytes.
    if (text != nullptr) to_pstr(text, field);
}

void av_OS_AB_DrawUpTitle(const char* text)
{
    if (gAB_OS == nullptr) return;
    // Stored before the port is tested, so a title set while drawing is impossible still appears
    // at the next full redraw.
    set_title(gAB_OS->title, text);
    AbPort port;
    if (port.ok) draw_up_title();
}

void av_OS_AB_DrawCallTitle(const char* text)
{
    if (gAB_OS == nullptr) return;
    set_title(gAB_OS->call_title, text);
    AbPort port;
    // The three status lines hang from the window's bottom at 42, 26 and 10 pixels, 16 apart.
    // av_OS_AB_DrawWindow repeats these numbers and must agree.
    if (port.ok) draw_title(gAB_OS->call_rect, gAB_OS->call_title, gAB_OS->height - 42);
}

void av_OS_AB_DrawMsgTitle(const char* text)
{
    if (gAB_OS == nullptr) return;
    set_title(gAB_OS->msg_title, text);
    AbPort port;
    if (port.ok) draw_title(gAB_OS->msg_rect, gAB_OS->msg_title, gAB_OS->height - 26);
}

void av_OS_AB_DrawOnlineTitle(const char* text)
{
    if (gAB_OS == nullptr) return;
    set_title(gAB_OS->online_title, text);
    AbPort port;
    if (port.ok) draw_title(gAB_OS->online_rect, gAB_OS->online_title, gAB_OS->height - 10);
}

void av_OS_AB_DrawTabs()
{
    AbPort port;
    if (!port.ok) return;
    for (const T_CTB& tab : gAB_OS->tabs) av_UI_CTB_Draw(&tab);
}

void av_OS_AB_SetButton(int32_t index, int16_t state)
{
    if (gAB_OS == nullptr || index < 0 || index >= kAbButtons) return;
    // A state out of range is not stored, but the button is still redrawn up in its old state.
    if (state >= 0 && state <= 3) gAB_OS->button_state[index] = state;
    AbPort port;
    if (port.ok) draw_button(index, false);
}

void av_OS_AB_SetButtonDown(int32_t index)
{
    if (gAB_OS == nullptr || index < 0 || index >= kAbButtons) return;
    AbPort port;
    if (port.ok) draw_button(index, true);
}

void av_OS_AB_SetScrollBarList(bool from_top)
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    AbPort port;
    // The bar counts pixels, not rows: 30 entries with 10 visible give 20 row heights. A list that
    // fits gives 0.
    const int32_t max = std::max(0, (ab->count - ab->visible) * kAbRowHeight);
    ui_sb_set_min(ab->scroll, 0);
    // Read before the maximum changes, since lowering the maximum may alter the value.
    const int32_t before = ui_sb_value(ab->scroll);
    ui_sb_set_max(ab->scroll, max);
    if (from_top) ui_sb_set_value(ab->scroll, ab->top * kAbRowHeight);
    else if (before > max) av_OS_AB_ScrollList((max - before) / kAbRowHeight, false);
}

void av_OS_AB_DrawWindow()
{
    AbPort port;
    if (!port.ok) return;
    T_AB_OS* ab = gAB_OS;
    ui_erase_rect(rect(0, 0, ab->height, ab->width));
    for (const T_CTB& tab : ab->tabs) av_UI_CTB_Draw(&tab);
    av_UI_Draw3DRect(ab->title_frame, -2, 0);
    draw_up_title();
    av_UI_Draw3DRect(ab->list_frame, -1, 0);
    if (ab->text_length > 0) av_OS_AB_DrawDisplayText();
    else av_OS_AB_DrawList();
    // The list and the text panel leave the clip narrowed to the list, so it must be opened before
    // the scroll bar and status area are drawn.
    ui_clip_rect(rect(-32768, -32768, 32767, 32767));
    ui_sb_draw(ab->scroll);
    av_OS_AB_DrawTEntry();
    av_UI_Draw3DRect(ab->status_frame, -2, 0);
    draw_title(ab->call_rect, ab->call_title, ab->height - 42);
    draw_title(ab->msg_rect, ab->msg_title, ab->height - 26);
    draw_title(ab->online_rect, ab->online_title, ab->height - 10);
    for (int32_t b = 0; b < kAbButtons; ++b) draw_button(b, false);
    av_UI_DrawGrowBox(ab->window);
    if (ab->logo != nullptr) ui_plot_icon(ab->logo_rect, ab->logo);
}
