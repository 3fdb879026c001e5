// Read-outs of the party windows of calls for the input feed.
#include "app/shell/feed_dump_party.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "app/shell/feed_dump_media.h"
#include "host/gfx_surface.h"
#include "host/ui/ui_window.h"
#include "video/party.h"
#include "windows/party_window.h"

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
    // The party's pictures received (shown, or marked unchanged) and bytes.
    *out += "recv\t" + std::to_string(cP->recv.frames) + "\t" + std::to_string(cP->recv.bytes) + "\n";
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
    return false;
}
