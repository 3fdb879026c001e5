// The chat window's read-out (see feed_dump_chat.h). Lines, one a line:
//   tab<TAB>slot<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>state<TAB>title
//   current<TAB>slot
//   input<TAB>top<TAB>left<TAB>bottom<TAB>right    the field typed into
//   send<TAB>code<TAB>text            the send status of the call's chat:
//                                     0 when lines go to the parties
//   line<TAB>text                     the shown transcript, CR by CR
//   file<TAB>id<TAB>type<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>in
//   view<TAB>text
//   options<TAB>id<TAB>top<TAB>left<TAB>bottom<TAB>right<TAB>in view
// A file line's rectangle covers the offer's name on its first line of
// text, the options line's its "Options" link; "in view" is 1 when that
// rectangle lies inside the transcript's view, where a click reaches it.
// Chat holds no secret, so the text is given as it stands (tabs and line
// ends made blanks).
#include "app/shell/feed_dump_chat.h"

#include <algorithm>
#include <cstring>

#include "app/shell/feed_text.h"
#include "windows/chat_window.h"

namespace {

int32_t line_of(UiTE* te, int32_t offset)
{
    int32_t line = 0;
    const int32_t n = ui_te_n_lines(te);
    while (line + 1 < n && ui_te_line_start(te, line + 1) <= offset)
        ++line;
    return line;
}

// The rectangle of a part of a link's text, cut at the end of the line it
// starts on.
GfxRect part_rect(UiTE* te, const T_ChatLink& l, int32_t from, int32_t to)
{
    const int32_t start = l.offset + from, end = l.offset + to;
    const int32_t line = line_of(te, start);
    const UiPoint a = ui_te_get_point(te, start);
    const int32_t line_end = ui_te_line_start(te, line + 1);
    UiPoint b = ui_te_get_point(te, std::min(end, line_end));
    if (b.v != a.v) b.h = ui_te_view(te).right;
    return GfxRect{a.v, a.h, static_cast<int16_t>(a.v + ui_te_line_height(te, line)), b.h};
}

bool inside(const GfxRect& r, const GfxRect& view)
{
    return r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right &&
           r.left < r.right;
}

}  // namespace

bool feed_dump_chat(UiWindow* w, std::string* out)
{
    if (w == nullptr || w != gChatData.window) return false;
    for (int32_t i = 0; i < kChatOutputs; ++i) {
        const T_ChatOutput& o = gChatOutputs[i];
        if (o.te == nullptr) continue;
        *out += "tab\t" + std::to_string(i) + "\t" + feed_rect(o.button.rect) + "\t" + std::to_string(o.button.state) +
                "\t" + feed_clean(o.title) + "\n";
    }
    *out += "current\t" + std::to_string(gChatCurrent) + "\n";
    *out += "input\t" + feed_rect(gChatData.input_area) + "\n";
    *out += "send\t" + std::to_string(gChatData.status_code) + "\t" +
            feed_clean(std::string(gChatData.status_text, strnlen(gChatData.status_text, sizeof gChatData.status_text))) +
            "\n";
    const T_ChatOutput& shown = gChatOutputs[gChatCurrent];
    if (shown.te == nullptr) return true;
    const std::string& text = ui_te_text(shown.te);
    for (size_t at = 0; at < text.size();) {
        size_t cr = text.find('\r', at);
        if (cr == std::string::npos) cr = text.size();
        *out += "line\t" + feed_clean(text.substr(at, cr - at)) + "\n";
        at = cr + 1;
    }
    const GfxRect view = ui_te_view(shown.te);
    for (int32_t i = 0; i < shown.links.count; ++i) {
        const T_ChatLink& l = shown.links.links[i];
        if (l.offset < 0 || size_t(l.offset) >= text.size()) continue;
        const GfxRect r = part_rect(shown.te, l, l.name_start, l.name_end);
        *out += "file\t" + std::to_string(l.id) + "\t" + std::string(1, char(l.type)) + "\t" + feed_rect(r) + "\t" +
                (inside(r, view) ? "1" : "0") + "\t" + feed_clean(text.substr(size_t(l.offset), l.length)) + "\n";
        const GfxRect o = part_rect(shown.te, l, l.options_start, l.options_end);
        *out += "options\t" + std::to_string(l.id) + "\t" + feed_rect(o) + "\t" + (inside(o, view) ? "1" : "0") + "\n";
    }
    return true;
}
