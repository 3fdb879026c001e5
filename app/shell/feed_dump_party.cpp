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

std::string picture_line(const GfxSurface* s, const GfxRect& r)
{
    return "picture\t" + rect_text(r) + "\t" + feed_picture_cells(s, r) + "\n";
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
    if (const GfxSurface* s = av_OS_CP_Surface(cP, &r)) *out += picture_line(s, r);
}

}  // namespace

bool feed_dump_party(UiWindow* w, std::string* out)
{
    if (T_cP* cP = av_UI_CPWindow_Window2cP(w); cP != nullptr && cP->os_cp != nullptr) {
        party_lines(cP, out);
        return true;
    }
    if (w == nullptr || w != av_UI_LocalAV_GetWindowPtr()) return false;
    *out += "selfview\t" + std::to_string(gLAVData.size_code) + "\n";
    for (int16_t panel = 0; panel < kLavPanels; ++panel)
        *out += "panel\t" + std::to_string(panel) + "\t" + (gLAVData.panel_open[panel] ? "1" : "0") + "\t" +
                rect_text(gLAVData.popup[panel]) + "\n";
    *out += "banner\t" + std::string(gLAVData.banner_shown ? "1" : "0") + "\t" + rect_text(gLAVData.banner_rect) +
            "\t" + field(reinterpret_cast<const char*>(gLAVData.banner + 1), gLAVData.banner[0]) + "\n";
    if (gLAVData.panel_open[kLavVideo]) *out += picture_line(ui_window_surface(w), gLAVData.video);
    return true;
}

std::string feed_picture_cells(const GfxSurface* s, const GfxRect& r)
{
    std::string out;
    const int w = r.right - r.left, h = r.bottom - r.top;
    for (int row = 0; row < kFeedGridRows; ++row)
        for (int col = 0; col < kFeedGridColumns; ++col) {
            const int x0 = r.left + col * w / kFeedGridColumns, x1 = r.left + (col + 1) * w / kFeedGridColumns;
            const int y0 = r.top + row * h / kFeedGridRows, y1 = r.top + (row + 1) * h / kFeedGridRows;
            uint64_t sum = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    if (s == nullptr || s->depth == 0 || x < 0 || y < 0 || x >= s->width || y >= s->height) continue;
                    uint16_t cr, cg, cb;
                    gfx_native_rgb(s->depth, gfx_get_pixel(s, x, y), &cr, &cg, &cb);
                    sum += (299u * (cr >> 8) + 587u * (cg >> 8) + 114u * (cb >> 8)) / 1000u;
                    ++n;
                }
            if (!out.empty()) out += ' ';
            out += std::to_string(n ? sum / n : 0);
        }
    return out;
}
