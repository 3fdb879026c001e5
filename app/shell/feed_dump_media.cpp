// The input feed's read-outs of the self-view and of playback windows, and
// its requests for popup menus and file dialogs (see feed_dump_media.h).
// The pictures are read from the windows' own surfaces, so a test sees
// what a user would.
#include "app/shell/feed_dump_media.h"

#include <cstdlib>

#include "app/shell/feed_text.h"
#include "host/ui/ui_inject.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_window.h"
#include "record/avf_play.h"
#include "record/avf_record.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/vp_records.h"
#include "windows/party_window.h"
#include "windows/self_view.h"

namespace {

// The self-view: each panel's collapsor and popup icon with its open flag,
// the five recording buttons, the recorder's state, what was sent, and the
// picture.
void dump_self_view(std::string* out)
{
    const T_LAVData& d = gLAVData;
    for (int16_t i = 0; i < kLavPanels; ++i)
        *out += "panel\t" + std::to_string(i) + "\t" + feed_rect(d.collapsor[i]) + "\t" + feed_rect(d.popup[i]) +
                "\t" + std::to_string(d.panel_open[i]) + "\n";
    if (d.panel_open[kLavRecord])
        for (int16_t i = 0; i < kLavRecButtons; ++i)
            *out += "record\t" + std::to_string(i) + "\t" + feed_rect(d.record_button[i]) + "\n";
    *out += "banner\t" + std::string(d.banner_shown ? "1" : "0") + "\t" + feed_rect(d.banner_rect) + "\t" +
            feed_clean(std::string(reinterpret_cast<const char*>(d.banner + 1), d.banner[0])) + "\n";
    *out += "recording\t" + std::to_string(AVF_Recording() ? 1 : 0) + "\t" + std::to_string(AVF_GetRecordSec()) +
            "\t" + std::to_string(AVF_Playing() ? 1 : 0) + "\n";
    // The pictures the camera handed to the coder so far, and the bytes the
    // rate sampler last counted as sent.
    if (const T_RecvRate* sent = VT_RFP_Local_Stats())
        *out += "sent\t" + std::to_string(sent->frames_offered) + "\t" + std::to_string(sent->bytes) + "\n";
    if (d.panel_open[kLavVideo] && d.size_code > 0) *out += feed_picture_grid(ui_window_surface(d.window), d.video, kFeedGridCell);
}

void dump_playback(T_cP* cP, UiWindow* w, std::string* out)
{
    *out += "party\tplayback\t" + feed_clean(cP->name) + "\t" + std::to_string(cP->video_shown ? 1 : 0) + "\t" +
            std::to_string(AVF_Playing() ? 1 : 0) + "\n";
    if (cP->video_shown && cP->vr && cP->vr->shown) *out += feed_picture_grid(ui_window_surface(w), cP->video_rect, kFeedGridCell);
}

std::string menu_items(int16_t menu)
{
    std::string out;
    const int16_t n = ui_count_menu_items(menu);
    for (int16_t i = 1; i <= n; ++i)
        out += "menuitem\t" + std::to_string(i) + "\t" + (ui_menu_item_enabled(menu, i) ? "1" : "0") + "\t" +
               (ui_menu_item_checked(menu, i) ? "1" : "0") + "\t" + feed_clean(ui_get_menu_item_text(menu, i)) + "\n";
    return out;
}

std::string file_request(const std::vector<std::string>& f)
{
    std::string title, field;
    if (!ui_modal_dialog(&title, &field)) return "error no file dialog\n";
    if (f[0] == "filedialog" && f.size() == 1) return "filedialog\t" + feed_clean(title) + "\t" + feed_clean(field) + "\nok\n";
    if (f[0] == "filekey" && f.size() == 2) {
        // The keys that end a file dialog or mend what was typed.
        const UiInjectKey key = f[1] == "return"   ? UiInjectKey::kReturn
                                : f[1] == "escape" ? UiInjectKey::kEscape
                                                   : UiInjectKey::kBackspace;
        if (f[1] != "return" && f[1] != "escape" && f[1] != "backspace") return "error unknown key\n";
        ui_inject_modal_key(key, 0, 0);
        return "ok\n";
    }
    if (f[0] == "filetype" && f.size() == 2) {
        for (char c : f[1])
            if (!ui_inject_modal_key(UiInjectKey::kChar, c, 0)) return "error the file dialog closed\n";
        return "ok\n";
    }
    return "error unknown request\n";
}

}  // namespace

bool feed_in_nested_loop()
{
    std::string title, field;
    return ui_popup_menu_showing() != 0 || ui_modal_dialog(&title, &field);
}

bool feed_dump_media(UiWindow* w, std::string* out)
{
    if (w == gLAVData.window) {
        dump_self_view(out);
        return true;
    }
    T_cP* cP = av_UI_CPWindow_Window2cP(w);
    if (!cP || !cP->playback) return false;
    dump_playback(cP, w, out);
    return true;
}

std::string feed_picture_grid(const GfxSurface* s, const GfxRect& r, int cell)
{
    if (cell <= 0) return "";
    const int cols = (r.right - r.left) / cell, rows = (r.bottom - r.top) / cell;
    std::string cells;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint64_t sum[3] = {0, 0, 0};
            for (int v = r.top + y * cell; v < r.top + (y + 1) * cell; ++v)
                for (int h = r.left + x * cell; h < r.left + (x + 1) * cell; ++h) {
                    if (s == nullptr || s->depth == 0 || h < 0 || v < 0 || h >= s->width || v >= s->height) continue;
                    uint16_t c[3];
                    gfx_native_rgb(s->depth, gfx_get_pixel(s, h, v), &c[0], &c[1], &c[2]);
                    for (int k = 0; k < 3; ++k) sum[k] += c[k] >> 8;
                }
            const uint64_t n = uint64_t(cell) * uint64_t(cell);
            if (!cells.empty()) cells += ' ';
            cells += std::to_string(sum[0] / n) + "," + std::to_string(sum[1] / n) + "," + std::to_string(sum[2] / n);
        }
    return "picture\t" + feed_rect(r) + "\t" + std::to_string(cols) + "\t" + std::to_string(rows) + "\t" + cells +
           "\n";
}

bool feed_answer_media(const std::vector<std::string>& f, std::string* out)
{
    int16_t menu = 0, item = 0;
    if (f[0] == "menu" && f.size() == 2) {
        *out = feed_short(f[1], &menu) ? menu_items(menu) + "ok\n" : "error bad menu\n";
        return true;
    }
    if (f[0] == "choose" && f.size() == 3) {
        // A separator line (it reads as no text) is no item one can choose:
        // Qt would take the choice and do nothing.
        if (!feed_short(f[1], &menu) || !feed_short(f[2], &item) || item < 1 || item > ui_count_menu_items(menu) ||
            ui_get_menu_item_text(menu, item).empty())
            *out = "error no such item\n";
        else if (!ui_menu_item_enabled(menu, item))
            *out = "error the item is disabled\n";
        else
            ui_menu_trigger(menu, item), *out = "ok\n";
        return true;
    }
    if (f[0] == "filedialog" || f[0] == "filekey" || f[0] == "filetype") {
        *out = file_request(f);
        return true;
    }
    return false;
}
