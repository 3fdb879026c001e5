// The address-book window's geometry: where every part lies for the
// window's size, the list's columns for the display type, and texts cut to
// a width at their end or start. Main thread only.
#include "addressbook/window/ab_window.h"

#include <algorithm>
#include <cstring>

#include "addressbook/ab_control.h"
#include "addressbook/window/ab_window_input.h"
#include "host/ui/ui_draw.h"
#include "platform/calendar.h"

namespace {

GfxRect rect(int t, int l, int b, int r)
{
    return GfxRect{static_cast<int16_t>(t), static_cast<int16_t>(l), static_cast<int16_t>(b),
                   static_cast<int16_t>(r)};
}

struct ColumnRule {
    int16_t base, cap, second_cap;   // second_cap 0: the rest
};
constexpr ColumnRule kColumns[3] = {{120, 190, 150}, {100, 120, 0}, {150, 250, 0}};

// The window's texts are font 3 at 10 points, whose characters have whole
// pixel widths and no kerning: a text's width is the sum of its
// characters', so the cuts add from a table instead of measuring again at
// every step. Another font is measured.
int16_t width_of(const unsigned char* t)
{
    static int16_t table[256];
    static bool made = false;
    const UiPort* p = ui_get_port();
    if (p == nullptr || p->font != 3 || p->size != 10 || p->face != 0) return ui_text_width(t + 1, t[0]);
    if (!made) {
        for (int c = 0; c < 256; ++c) {
            const uint8_t ch = static_cast<uint8_t>(c);
            table[c] = ui_text_width_in(3, 10, 0, &ch, 1);
        }
        made = true;
    }
    int w = 0;
    for (int i = 1; i <= t[0]; ++i) w += table[t[i]];
    return static_cast<int16_t>(std::min(w, 32767));
}

// The widest date the People and Log pages show in their second column
// (a time and a date in each month), in the list's font: measured once.
int16_t widest_date()
{
    static int16_t widest = -1;
    if (widest >= 0) return widest;
    widest = 0;
    for (int month = 0; month < 12; ++month) {
        // 12:59 PM on the 28th of each month of 2026, in the column's form.
        const uint32_t t = 1767225540u + uint32_t(month) * 31u * 86400u + 27u * 86400u;
        char text[64];
        com_date_string_ampm(text, sizeof text, t, kAbDateColumnParts);
        const int16_t w = ui_text_width_in(3, 10, 0, reinterpret_cast<const uint8_t*>(text), strlen(text));
        widest = std::max(widest, w);
    }
    return widest;
}

}  // namespace

void av_OS_AB_Resize()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr || ab->window == nullptr) return;
    const int H = ab->height, W = ab->width;
    av_UI_CTB_SetRect(&ab->tabs[0], rect(5, 6, 25, 86));
    av_UI_CTB_SetRect(&ab->tabs[1], rect(5, 91, 25, 171));
    av_UI_CTB_SetRect(&ab->tabs[2], rect(5, 176, 25, 256));
    ab->title_frame = rect(35, 6, 55, W - 6);
    ab->button_rect[kAbBtnUp] = rect(37, 7, 53, 27);
    ab->title_rect = rect(37, 31, 53, W - 8);
    ab->list_frame = rect(61, 6, H - 88, W - 6);
    ab->scroll_rect = rect(61, W - 23, H - 88, W - 7);
    ab->list = rect(62, 7, H - 89, W - 24);
    ab->input_frame = rect(H - 82, 6, H - 62, W - 6);
    ab->button_rect[kAbBtnHelp] = rect(H - 80, 7, H - 64, 27);
    ab->input_view = rect(H - 80, 31, H - 65, W - 8);
    ab->status_frame = rect(H - 57, 6, H - 5, W - 66);
    ab->button_rect[kAbBtnCall] = rect(H - 55, 7, H - 39, 27);
    ab->call_rect = rect(H - 55, 31, H - 40, W - 68);
    ab->button_rect[kAbBtnMessage] = rect(H - 39, 7, H - 23, 27);
    ab->msg_rect = rect(H - 39, 31, H - 24, W - 68);
    ab->button_rect[kAbBtnOnline] = rect(H - 23, 7, H - 7, 27);
    ab->online_rect = rect(H - 23, 31, H - 8, W - 68);
    ab->logo_rect = rect(H - 47, W - 64, H - 17, W - 16);
    // The icon buttons' names: their tooltips and what assistive tools read.
    ui_set_named_areas(ab->window, {{ab->button_rect[kAbBtnUp], "Up one level"},
                                    {ab->button_rect[kAbBtnHelp], "Help"},
                                    {ab->button_rect[kAbBtnCall], "How incoming calls are answered"},
                                    {ab->button_rect[kAbBtnMessage], "How incoming messages are handled"},
                                    {ab->button_rect[kAbBtnOnline], "Whether you show as online"}});
    ui_sb_set_rect(ab->scroll, ab->scroll_rect);
    av_OS_AB_ScrollBarRange((ab->scroll_rect.bottom - ab->scroll_rect.top) - 48);
    ab->visible = std::max(0, (ab->list.bottom - ab->list.top) / kAbRowHeight);
    ui_te_set_view(ab->input, ab->input_view);
    ab->panel_rect = ab->list;
    ui_te_set_view(ab->panel, ab->text_length > 0 ? ab->list : GfxRect{0, 0, 0, 0});
    av_OS_AB_SizeColumns();
    if (ab->text_length > 0) av_OS_AB_TE_SetScroll();
    else av_OS_AB_SetScrollBarList(false);
}

void av_OS_AB_SizeColumns()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr) return;
    const ColumnRule& rule = kColumns[ab->display_type < 3 ? ab->display_type : 0];
    const int lw = ab->list.right - ab->list.left;
    ab->col_x[0] = static_cast<int16_t>(ab->list.left + 1);
    ab->col_w[0] = kAbIconW;
    // C++ division truncates toward 0, as the rule wants for narrow lists.
    int name = rule.base + (lw - 262) / 4;
    name = std::max(0, std::min({name, static_cast<int>(rule.cap), lw}));
    ab->col_x[1] = static_cast<int16_t>(ab->list.left + 24);
    ab->col_w[1] = static_cast<int16_t>(name);
    int second = std::max(0, lw - name);
    if (rule.second_cap > 0) second = std::min(second, static_cast<int>(rule.second_cap));
    // The list's own width less the name column is more than lies right of
    // the name column (it starts 24 pixels in). Where both columns do not
    // fit there, the People and Log pages keep their dates whole in the
    // desktop's font, and the names take what is left.
    const int beside = ab->list.right - ab->col_x[1] - 3;
    if (ab->display_type == 0 && name + second > beside) {
        second = std::min(std::max(second, static_cast<int>(widest_date())), std::max(0, beside));
        name = std::max(0, std::min(name, beside - second));
        ab->col_w[1] = static_cast<int16_t>(name);
    }
    ab->col_x[2] = static_cast<int16_t>(ab->col_x[1] + name + 3);
    // The second column ends at the list's edge, so its text is cut to
    // what shows, not clipped.
    second = std::max(0, std::min(second, static_cast<int>(ab->list.right - ab->col_x[2])));
    ab->col_w[2] = static_cast<int16_t>(second);
    ab->col_x[3] = static_cast<int16_t>(ab->col_x[2] + second);
    ab->col_w[3] = 0;
}

void av_OS_AB_Trunc_Trailing(unsigned char* text, int16_t width)
{
    if (width_of(text) <= width) return;
    uint8_t n = std::min<uint8_t>(text[0], 253);
    if (n == 0) return;
    // The last character kept gives way to the dots.
    n = static_cast<uint8_t>(n - 1);
    std::memcpy(text + 1 + n, "...", 3);
    text[0] = static_cast<uint8_t>(n + 3);
    while (text[0] > 3 && width_of(text) >= width) {
        std::memmove(text + text[0] - 3, text + text[0] - 2, 3);
        text[0] = static_cast<uint8_t>(text[0] - 1);
    }
}

void av_OS_AB_Trunc_Leading(unsigned char* text, int16_t width)
{
    if (width_of(text) <= width) return;
    if (text[0] < 3) return;
    std::memcpy(text + 1, "...", 3);
    for (int step = 0; step < 250 && text[0] > 3 && width_of(text) >= width; ++step) {
        std::memmove(text + 4, text + 5, static_cast<size_t>(text[0] - 4));
        text[0] = static_cast<uint8_t>(text[0] - 1);
    }
}
