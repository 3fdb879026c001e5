// Read-outs of the party windows of calls for the input feed.
#include "app/shell/feed_dump_party.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "app/shell/feed_dump_media.h"
#include "app/shell/feed_text.h"
#include "host/gfx_surface.h"
#include "host/ui/ui_window.h"
#include "video/party.h"
#include "windows/party_window.h"

namespace {

// Writes a call party's window as tab-separated lines for the input feed. The entry function maps
// the window to its party, and the helper appends state, present buttons, counters, banner and
// picture to the caller's string.
void party_lines(T_cP* cP, std::string* out)
{
    T_OsCP* os = cP->os_cp;
    *out += "party\t" + feed_clean(cP->name, sizeof cP->name) + "\t" + std::to_string(os->button_mode) + "\t" +
            std::to_string(cP->status_mode) + "\t" + (cP->connected ? "1" : "0") + "\t" +
            feed_clean(cP->status_text, sizeof cP->status_text) + "\n";
    for (int id = 0; id < kCPButtonCount; ++id)
        if (os->button_present[id])
            *out += "button\t" + std::to_string(id) + "\t" + feed_rect(os->button_rect[id]) + "\t" +
                    std::to_string(av_UI_CP_GetButtonState(cP, id)) + "\n";
    *out += "popup\t" + feed_rect(os->popup_rect) + "\n";
    // The party's pictures received (shown, or marked unchanged) and bytes.
    *out += "recv\t" + std::to_string(cP->recv.frames) + "\t" + std::to_string(cP->recv.bytes) + "\n";
    // The banner's first byte is its length, capped to the bytes that follow it: in a 64-byte
    // field a length of 200 would become 63.
    const size_t banner = cP->banner[0] < sizeof cP->banner ? cP->banner[0] : sizeof cP->banner - 1;
    *out += "banner\t" + std::string(cP->banner_switch ? "1" : "0") + "\t" +
            feed_clean(reinterpret_cast<const char*>(cP->banner + 1), banner) + "\n";
    GfxRect r{};
    // A null surface drops the picture line; passed on, it would print black cells.
    if (const GfxSurface* s = av_OS_CP_Surface(cP, &r)) *out += feed_picture_grid(s, r, kFeedGridCell);
}

}  // namespace

bool feed_dump_party(UiWindow* w, std::string* out)
{
    // os_cp is tested here because party_lines reads through it unchecked; on false nothing has
    // been appended.
    if (T_cP* cP = av_UI_CPWindow_Window2cP(w); cP != nullptr && cP->os_cp != nullptr) {
        party_lines(cP, out);
        return true;
    }
    return false;
}
