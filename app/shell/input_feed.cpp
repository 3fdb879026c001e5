// The input feed (see input_feed.h). Requests are read from the descriptor
// whenever the loop's wait finds it readable, up to a bounded line; each is
// answered at once. Clicks and keys go through host/ui/ui_inject.h, so the
// program sees them as records in its queue and handles them on its next
// pass, exactly as a user's input.
#include "app/shell/input_feed.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/window/ab_window.h"
#include "app/shell/feed_dump_chat.h"
#include "app/shell/feed_dump_media.h"
#include "app/shell/feed_dump_party.h"
#include "app/shell/feed_dump_sharing.h"
#include "app/shell/feed_text.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_inject.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_window.h"
#include "platform/log.h"

namespace {

constexpr size_t kLineMax = 4096;   // a longer request is refused whole

int g_fd = -1;
std::string g_in;         // bytes of the request being read
bool g_skipping = false;  // dropping the rest of an overlong line

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

std::string pstr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

UiWindow* find_window(const std::string& title)
{
    if (title.empty()) return ui_front_nonfloating_window();
    for (UiWindow* w = ui_front_window(); w; w = ui_next_window(w))
        if (ui_window_visible(w) && ui_get_wtitle(w) == title) return w;
    // "title#n": the nth visible window of that title, front first (a
    // playback window bears the name of the self-view it recorded).
    const size_t hash = title.rfind('#');
    int n = hash == std::string::npos ? 0 : atoi(title.c_str() + hash + 1);
    for (UiWindow* w = ui_front_window(); w && n > 0; w = ui_next_window(w))
        if (ui_window_visible(w) && ui_get_wtitle(w) == title.substr(0, hash) && --n == 0) return w;
    return nullptr;
}

uint8_t parse_mods(const std::string& s)
{
    uint8_t m = 0;
    for (char c : s) {
        if (c == 's') m |= kUiInjectShift;
        if (c == 'c') m |= kUiInjectCtrl;
        if (c == 'a') m |= kUiInjectAlt;
    }
    return m;
}

// A dialog's items: kind, rectangle, shown, hilite and text. What a
// password field holds is shown only as its length in stars.
void dump_dialog(UiDialog* d, std::string* out)
{
    const int16_t n = ui_count_ditl(d);
    for (int16_t i = 1; i <= n; ++i) {
        const uint8_t kind = ui_item_kind(d, i);
        std::string text = ui_get_item_text(d, i);
        if (kind == kUiItemPassword) text.assign(text.size(), '*');
        const int hilite = ui_item_has_control(d, i) ? ui_control_hilite(d, i) : 0;
        *out += "item\t" + std::to_string(i) + "\t" + std::to_string(kind) + "\t" + feed_rect(ui_item_rect(d, i)) +
                "\t" + (ui_item_visible(d, i) ? "1" : "0") + "\t" + std::to_string(hilite) + "\t" + feed_clean(text) + "\n";
    }
}

// The address book: its page title, icon buttons with their states and
// titles, and each listed row with its online mark and two columns.
void dump_address_book(std::string* out)
{
    const T_AB_OS* ab = gAB_OS;
    *out += "title\t" + feed_clean(pstr(ab->title)) + "\n";
    const unsigned char* titles[kAbButtons] = {nullptr, nullptr, ab->call_title, ab->msg_title, ab->online_title};
    for (int32_t i = 0; i < kAbButtons; ++i)
        *out += "button\t" + std::to_string(i) + "\t" + feed_rect(ab->button_rect[i]) + "\t" +
                std::to_string(ab->button_state[i]) + "\t" + (titles[i] ? feed_clean(pstr(titles[i])) : "") + "\n";
    *out += "input\t" + feed_rect(ab->input_view) + "\n";
    for (int32_t i = 0; i < 3; ++i)
        *out += "tab\t" + std::to_string(i) + "\t" + feed_rect(ab->tabs[i].rect) + "\t" +
                std::to_string(ab->tabs[i].state) + "\t" + feed_clean(pstr(ab->tabs[i].text)) + "\n";
    if (ab->text_length > 0) {
        *out += "text\t" + feed_clean(std::string(ab->text, static_cast<size_t>(ab->text_length))) + "\n";
        return;
    }
    for (int32_t row = ab->top; row < ab->count; ++row) {
        const int top = ab->list.top + kAbRowHeight * (row - ab->top);
        if (top >= ab->list.bottom) break;
        // A row's rectangle ends where its second column starts: a click at
        // its middle lands on the name, as a user clicks an entry.
        const int16_t right = ab->col_x[2] > ab->list.left ? std::min(ab->col_x[2], ab->list.right) : ab->list.right;
        const GfxRect r{static_cast<int16_t>(top), ab->list.left, static_cast<int16_t>(top + kAbRowHeight), right};
        T_TreeNd* nd = ab->entries[row].nd;
        const std::string name = com_ab_column_text(0, nd, nullptr);
        const std::string second = com_ab_column_text(1, nd, nullptr);
        *out += "row\t" + std::to_string(row) + "\t" + feed_rect(r) + "\t" + std::to_string(com_ab_nd_online(nd)) +
                "\t" + feed_clean(name) + "\t" + feed_clean(second) + "\n";
    }
}

std::string dump(UiWindow* w)
{
    std::string out = "window\t" + feed_clean(ui_get_wtitle(w)) + "\t" + feed_rect(ui_window_bounds(w)) + "\n";
    if (UiDialog* d = ui_get_dialog_from_window(w)) dump_dialog(d, &out);
    else if (gAB_OS && w == gAB_OS->window) dump_address_book(&out);
    else if (!feed_dump_chat(w, &out) && !feed_dump_media(w, &out) && !feed_dump_sharing(w, &out)) feed_dump_party(w, &out);
    return out;
}

bool key_named(const std::string& name, UiInjectKey* key)
{
    static const struct {
        const char* name;
        UiInjectKey key;
    } kNames[] = {{"return", UiInjectKey::kReturn}, {"enter", UiInjectKey::kEnter}, {"escape", UiInjectKey::kEscape},
                  {"tab", UiInjectKey::kTab}, {"backspace", UiInjectKey::kBackspace}};
    for (const auto& k : kNames)
        if (name == k.name) return *key = k.key, true;
    if (name.size() == 1) return *key = UiInjectKey::kChar, true;
    return false;
}

std::string answer(const std::string& line)
{
    const std::vector<std::string> f = split_tabs(line);
    if (std::string media; feed_answer_media(f, &media)) return media;
    if (f[0] == "windows" && f.size() == 1) {
        std::string out;
        for (UiWindow* w = ui_front_window(); w; w = ui_next_window(w))
            out += std::string("window\t") + (ui_window_visible(w) ? "1" : "0") + "\t" + feed_clean(ui_get_wtitle(w)) + "\n";
        return out + "ok\n";
    }
    if (f.size() < 2) return "error unknown request\n";
    UiWindow* w = find_window(f[1]);
    if (!w) return "error no such window\n";
    if (f[0] == "dump" && f.size() == 2) return dump(w) + "ok\n";
    if (f[0] == "click" && f.size() == 5) {
        UiPoint p{};
        if (!feed_short(f[2], &p.h) || !feed_short(f[3], &p.v)) return "error bad point\n";
        return ui_inject_click(w, p, parse_mods(f[4])) ? "ok\n" : "error point outside the window\n";
    }
    if ((f[0] == "press" || f[0] == "release") && f.size() == 5) {
        UiPoint p{};
        if (!feed_short(f[2], &p.h) || !feed_short(f[3], &p.v)) return "error bad point\n";
        return ui_inject_button(w, p, parse_mods(f[4]), f[0] == "press") ? "ok\n" : "error point outside the window\n";
    }
    if (f[0] == "key" && f.size() == 4) {
        UiInjectKey key;
        if (!key_named(f[2], &key)) return "error unknown key\n";
        ui_inject_key(w, key, f[2][0], parse_mods(f[3]));
        return "ok\n";
    }
    if (f[0] == "drop" && f.size() == 5) {
        UiPoint p{};
        if (!feed_short(f[2], &p.h) || !feed_short(f[3], &p.v)) return "error bad point\n";
        return ui_inject_drop(w, p, {f[4]}) ? "ok\n" : "error the window took nothing\n";
    }
    if (f[0] == "type" && f.size() == 3) {
        for (char c : f[2]) {
            // A window may close under a key (Return in a dialog).
            if (!ui_window_exists(w)) return "error the window closed\n";
            ui_inject_key(w, UiInjectKey::kChar, c, 0);
        }
        return "ok\n";
    }
    return "error unknown request\n";
}

void reply(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = send(g_fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void readable(void*)
{
    // A request waits until the program has taken every record queued
    // before it, so a read-out shows what earlier input did; the descriptor
    // stays readable and is reported again at the loop's next wait. A popup
    // being shown holds the click that opened it (its mouse-up stays
    // queued) until a choice ends it, so then a request is served at once.
    T_UiEvent queued;
    if (ui_event_avail(kUiEveryEvent, &queued) && !feed_in_nested_loop()) return;
    char buf[1024];
    const ssize_t n = recv(g_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        av_InputFeed_Stop();
        return;
    }
    for (ssize_t i = 0; i < n && g_fd >= 0; ++i) {
        if (buf[i] != '\n') {
            if (!g_skipping && g_in.size() < kLineMax) g_in += buf[i];
            else g_skipping = true;
            continue;
        }
        if (g_skipping) reply("error request too long\n");
        else reply(answer(g_in));
        g_in.clear();
        g_skipping = false;
    }
}

}  // namespace

bool av_InputFeed_Start()
{
    const char* v = getenv("DORNAK_INPUT_FD");
    if (!v) return true;
    const std::string text = v;
    unsetenv("DORNAK_INPUT_FD");
    char* end = nullptr;
    const long fd = strtol(text.c_str(), &end, 10);
    int domain = 0, type = 0, listening = 1;
    socklen_t len = sizeof domain;
    const bool usable = !text.empty() && *end == '\0' && fd > 2 && fd < 65536 &&
                        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
                        domain == AF_UNIX && (len = sizeof type, true) &&
                        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
                        type == SOCK_STREAM && (len = sizeof listening, true) &&
                        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 &&
                        listening == 0;
    if (!usable) {
        ttp_os_log("!The input feed was refused: DORNAK_INPUT_FD is no inherited local socket\n");
        return false;
    }
    g_fd = static_cast<int>(fd);
    fcntl(g_fd, F_SETFD, FD_CLOEXEC);
    ui_watch_fd(g_fd, readable, nullptr);
    ttp_os_log("Input feed on descriptor %d\n", g_fd);
    return true;
}

void av_InputFeed_Stop()
{
    if (g_fd < 0) return;
    ui_unwatch_fd(g_fd);
    close(g_fd);
    g_fd = -1;
    g_in.clear();
    g_skipping = false;
}
