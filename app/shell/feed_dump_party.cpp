// Read-outs of the party windows and the self-view for the input feed.
#include "app/shell/feed_dump_party.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "host/gfx_surface.h"
#include "host/ui/ui_window.h"
#include "video/party.h"
#include "windows/party_window.h"
#include "windows/self_view.h"

namespace {

std::string rect_text(const GfxRect& r)
{
    return std::to_string(r.top) + "\t" + std::to_string(r.left) + "\t" + std::to_string(r.bottom) + "\t" +
           std::to_string(r.right);
}

// A text field: tabs and line ends would split the line.
std::string field(const char* s, size_t max)
{
    std::string t(s, strnlen(s, max));
    for (char& c : t)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return t;
}

void party_lines(T_cP* cP, std::string* out)
{
    T_OsCP* os = cP->os_cp;
    *out += "party\t" + field(cP->name, sizeof cP->name) + "\t" + std::to_string(os->button_mode) + "\t" +
            std::to_string(cP->status_mode) + "\t" + (cP->connected ? "1" : "0") + "\t" +
            field(cP->status_text, sizeof cP->status_text) + "\n";
    for (int id = 0; id < kCPButtonCount; ++id)
        if (os->button_present[id])
            *out += "button\t" + std::to_string(id) + "\t" + rect_text(os->button_rect[id]) + "\t" +
                    std::to_string(av_UI_CP_GetButtonState(cP, id)) + "\n";
    *out += "popup\t" + rect_text(os->popup_rect) + "\n";
    const size_t banner = cP->banner[0] < sizeof cP->banner ? cP->banner[0] : sizeof cP->banner - 1;
    *out += "banner\t" + std::string(cP->banner_switch ? "1" : "0") + "\t" +
            field(reinterpret_cast<const char*>(cP->banner + 1), banner) + "\n";
    GfxRect r{};
    if (const GfxSurface* s = av_OS_CP_Surface(cP, &r)) *out += feed_picture_grid(s, r, kFeedGridCell);
}

}  // namespace

bool feed_dump_party(UiWindow* w, std::string* out)
{
    if (T_cP* cP = av_UI_CPWindow_Window2cP(w); cP != nullptr && cP->os_cp != nullptr) {
        party_lines(cP, out);
        return true;
    }
    if (w == nullptr || w != av_UI_LocalAV_GetWindowPtr()) return false;
    const T_LAVData& d = gLAVData;
    for (int16_t panel = 0; panel < kLavPanels; ++panel)
        *out += "panel\t" + std::to_string(panel) + "\t" + rect_text(d.collapsor[panel]) + "\t" +
                rect_text(d.popup[panel]) + "\t" + std::to_string(d.panel_open[panel]) + "\n";
    *out += "banner\t" + std::string(d.banner_shown ? "1" : "0") + "\t" + rect_text(d.banner_rect) +
            "\t" + field(reinterpret_cast<const char*>(d.banner + 1), d.banner[0]) + "\n";
    if (d.panel_open[kLavVideo] && d.size_code > 0) *out += feed_picture_grid(ui_window_surface(w), d.video, kFeedGridCell);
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
            cells += (cells.empty() ? "" : " ") + std::to_string(sum[0] / n) + "," + std::to_string(sum[1] / n) + "," +
                     std::to_string(sum[2] / n);
        }
    return "picture\t" + rect_text(r) + "\t" + std::to_string(cols) + "\t" + std::to_string(rows) + "\t" + cells +
           "\n";
}
