// Appending styled messages to a full chat transcript: the chat window's
// own append (name in bold, text plain, private lines in italics, stamped
// lines, an address underlined in blue; the oldest whole lines trimmed so
// the transcript stays at 32,760 characters; the view kept at the end)
// against Qt's log view, QPlainTextEdit::appendPlainText with
// setMaximumBlockCount (bench/peers/plain_text_log.cpp), holding the same
// lines at the same width and font. Both are shown on the offscreen
// desktop, and each round ends with the event loop run, so layout and
// painting left for later are paid on both sides. Two cases: a message
// painted on its own, and a burst of 50 between two paints. The sides
// alternate (ours, peer, ours, peer, ...), each keeps its best round, and
// the ratio printed is the peer's time over ours (target at least 0.5).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peers/plain_text_log.h"
#include "core/call_window_calls.h"
#include "host/file_test_root.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_text.h"
#include "tests/support/windows/call_world.h"
#include "tests/support/windows/chat_world.h"
#include "windows/chat_window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Message {
    const char* name;
    std::string text;
    int32_t kind;
};

// A conversation of 40 messages of 10 to 200 characters, every kind a
// party or the core hands in, some with an address.
std::vector<Message> conversation()
{
    static const char* const names[] = {"Ann Example", "Bob", "Cy Longername", "Dee"};
    static const int32_t kinds[] = {kChatPlain, kChatPlain, kChatStamped, kChatPrivate, kChatIncoming, kChatPlain};
    static const char* const words[] = {"meeting", "the", "slides", "are", "ready", "for", "review", "tomorrow",
                                        "can", "you", "hear", "me", "now", "video", "looks", "fine", "on", "my",
                                        "side", "thanks"};
    std::vector<Message> out;
    unsigned seed = 7;
    for (int i = 0; i < 40; ++i) {
        std::string t;
        const size_t want = 10 + (seed = seed * 1103515245u + 12345u) % 190;
        while (t.size() < want) t += std::string(t.empty() ? "" : " ") + words[(seed = seed * 1103515245u + 12345u) % 20];
        if (i % 5 == 2) t += " see http://example.org/notes/" + std::to_string(i);
        out.push_back(Message{names[i % 4], t, kinds[i % 6]});
    }
    return out;
}

double load_average()
{
    double l = -1;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &l) != 1) l = -1;
        fclose(f);
    }
    return l;
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    HostFileTestRoot root;
    if (ui_init() != 1) return 1;
    if (!chat_world_open_window()) return 1;
    UiTE* te = gChatOutputs[0].te;

    // Fill ours until it trims, noting each message's line as shown: the
    // peer appends the same lines.
    const std::vector<Message> talk = conversation();
    std::vector<std::string> lines;
    size_t next = 0;
    auto ours_once = [&] {
        const Message& m = talk[next++ % talk.size()];
        av_UI_ChatWindow_AddNewReceivedString(0, 0, m.name, m.text.c_str(), m.kind, 0);
    };
    while (ui_te_length(te) + 300 < kChatTrimAt) {
        const int32_t from = ui_te_length(te);
        ours_once();
        const std::string& all = ui_te_text(te);
        if (lines.size() < talk.size()) lines.push_back(all.substr(size_t(from == 0 ? 0 : from + 1)));
    }
    for (int i = 0; i < 200; ++i) ours_once();
    ui_pump();
    const std::string& all = ui_te_text(te);
    int blocks = 1;
    for (char c : all) blocks += c == '\r';
    const GfxRect view = ui_te_view(te);
    PlainTextLog* peer = plain_text_log_new(view.right - view.left, view.bottom - view.top, gChatData.size, blocks);
    size_t peer_next = 0;
    auto peer_once = [&] { plain_text_log_append(peer, lines[peer_next++ % lines.size()]); };
    for (int i = 0; i < blocks + 200; ++i) peer_once();
    plain_text_log_pump();

    std::printf("ours: av_UI_ChatWindow_AddNewReceivedString into the shown public tab of the chat window "
                "(%d x %d, transcript view %d x %d, font %d size %d), %d-character transcript of %d lines, "
                "trimmed by whole lines, shown, offscreen\n",
                gChatData.width, gChatData.height, view.right - view.left, view.bottom - view.top, gChatData.font,
                gChatData.size, ui_te_length(te), blocks);
    std::printf("peer: %s, %d characters\n", plain_text_log_settings(peer).c_str(), plain_text_log_chars(peer));
    std::printf("load average before: %.2f\n", load_average());

    struct Case {
        const char* what;
        int per_paint;
        int rounds;
    };
    const Case cases[] = {{"one message per paint", 1, 400}, {"50 messages per paint", 50, 30}};
    bool ok = true;
    for (const Case& c : cases) {
        double best_ours = 1e30, best_peer = 1e30;
        for (int r = 0; r < c.rounds; ++r) {
            const auto t0 = Clock::now();
            for (int i = 0; i < c.per_paint; ++i) ours_once();
            ui_pump();
            const auto t1 = Clock::now();
            for (int i = 0; i < c.per_paint; ++i) peer_once();
            plain_text_log_pump();
            const auto t2 = Clock::now();
            best_ours = std::min(best_ours, std::chrono::duration<double, std::micro>(t1 - t0).count() / c.per_paint);
            best_peer = std::min(best_peer, std::chrono::duration<double, std::micro>(t2 - t1).count() / c.per_paint);
        }
        const double ratio = best_peer / best_ours;
        std::printf("%-22s ours %8.1f us/message  peer %8.1f us/message  ratio %.2fx (target >= 0.5x)\n", c.what,
                    best_ours, best_peer, ratio);
        ok = ok && ratio >= 0.5;
    }
    std::printf("load average after: %.2f\n", load_average());

    // The work was done: both hold a full transcript ending in the last line.
    const int32_t length = ui_te_length(te);
    const std::string& last = lines[(peer_next - 1) % lines.size()];
    if (length > kChatTrimAt || length < kChatTrimAt - 400 || plain_text_log_last(peer) != last ||
        plain_text_log_chars(peer) < kChatTrimAt / 2) {
        std::printf("transcripts are not as expected (ours %d characters)\n", length);
        return 1;
    }
    plain_text_log_dispose(peer);
    av_UI_ChatWindow_Shutdown();
    call_world_clear();
    return ok ? 0 : 2;
}
