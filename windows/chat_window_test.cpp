// The chat window around its outputs: showing and hiding it (the parties'
// chat requests follow), the splitter and its outline, the popup menu's
// commands, fonts, drops, and the text files: saving, logging and sending a
// file line by line on the fake clock.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/gfx_surface.h"
#include "host/ui/ui_menu.h"
#include "core/call_window_calls.h"
#include "media/media_upper_calls.h"
#include "session/action_calls.h"
#include "windows/chat_res.h"
#include "windows/chat_test_env.h"

namespace {

// Reads in binary mode, so the CR and LF bytes the tests compare arrive as stored. A file that
// cannot be opened gives an empty string, which then fails the comparison in the test.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier file at the path. The stream closes on return, so the bytes are on disk
// before the window opens the file.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST_F(ChatTest, ClosingStopsThePartiesChatAndOpeningAsksAgain)
{
    T_cP* ann = call_world_party("Ann");
    T_cP* bob = call_world_party("Bob");
    (void)ann;
    (void)bob;
    // The shell's counters are read first and compared as differences, so windows opened or closed
    // during the fixture's own start do not matter.
    const int closed = g_shell.windows_closed, opened = g_shell.windows_opened;
    av_UI_ChatWindow_HandleClickClose();
    EXPECT_FALSE(av_UI_IsChatWindowOpen());
    EXPECT_EQ(g_shell.windows_closed, closed + 1);
    EXPECT_EQ(count_of("VT_WriteChat flush"), 1);
    // Compared as a whole list: one request for each party, Bob before Ann although Ann was made
    // first.
    EXPECT_EQ(calls_of("VT_RFP_SyncREQ_UI"), (std::vector<std::string>{"VT_RFP_SyncREQ_UI Bob", "VT_RFP_SyncREQ_UI Ann"}));
    EXPECT_EQ(count_of("VT_RFP_ResetREQ_DT"), 2);
    // Hidden, messages still arrive; drawing waits.
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", "while away", 0, 0);
    EXPECT_EQ(text(0), "ann: while away");
    // Forgets the requests made by closing, so the counts of two below belong to opening alone.
    calls_clear();
    av_UI_ChatWindow_Open();
    EXPECT_TRUE(av_UI_IsChatWindowOpen());
    EXPECT_EQ(g_shell.windows_opened, opened + 1);
    EXPECT_EQ(count_of("VT_RFP_SyncREQ_UI"), 2);
    EXPECT_EQ(count_of("VT_RFP_ResetREQ_DT"), 2);
    // A text block shows a hidden window.
    av_UI_ChatWindow_Close();
    av_UI_ChatWindow_AddNewText(0, "notice", 6, 0, 0);
    EXPECT_TRUE(av_UI_IsChatWindowOpen());
}

TEST_F(ChatTest, ShutdownStoresTheWindowAndTheNextStartReadsIt)
{
    // Values unlike those in use before, so that a restart which only set defaults would fail. The
    // input height is set directly and Resize lays the window out from it.
    gChatData.input_height = 100;
    av_UI_ChatWindow_Resize();
    av_UI_ChatWindow_NewFontSize(4, 12);
    // The window is closed before shutdown because the stored record also holds whether it was
    // showing.
    av_UI_ChatWindow_Close();
    av_UI_ChatWindow_Shutdown();
    av_UI_ChatWindow_Initialize();
    EXPECT_FALSE(av_UI_IsChatWindowOpen());   // closed at quit: stays hidden
    EXPECT_EQ(gChatData.input_height, 100);
    EXPECT_EQ(gChatData.font, 4);
    EXPECT_EQ(gChatData.size, 12);
    EXPECT_EQ(gChatData.height, 240);
    EXPECT_EQ(gChatData.width, 484);
}

TEST_F(ChatTest, SplitterStaysWithinItsLimits)
{
    // h 240 and e 64 put the splitter zone at 171..175.
    struct Case {
        // Where the drag ends, in the window's own coordinates, and the input height expected from
        // it.
        int16_t to_v;
        int16_t input_height;
    };
    // The input area grows by the distance dragged up from the press at 172: to 100 gives 64 + 72
    // = 136, to 150 gives 64 + 22 = 86. Dragging to 0 would give 236 and is held at 172; dragging
    // down to 239 would give less than nothing and is held at 64.
    const Case cases[] = {{172, 64}, {0, 172}, {100, 136}, {150, 86}, {239, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to_v);
        // Each case leaves its own height behind. Going back to 64 and laying out again puts the
        // splitter under the press at 172.
        gChatData.input_height = 64;
        av_UI_ChatWindow_Resize();
        av_UI_ChatWindow_HandleClickContent(mouse_at(gChatData.window, kUiMouseDown, 300, 172));
        ASSERT_EQ(gChatData.tracking, kChatTrackSplitter);
        av_UI_ChatWindow_HandleMouseMove(mouse_at(gChatData.window, kUiMouseUp, 300, c.to_v));
        av_UI_ChatWindow_HandleMouseUp(mouse_at(gChatData.window, kUiMouseUp, 300, c.to_v));
        EXPECT_EQ(gChatData.input_height, c.input_height);
        EXPECT_GE(gChatData.input_height, kChatMinInput);
        EXPECT_LE(gChatData.input_height, gChatData.height - kChatMinInput);
        // The transcript ends 22 above the input area: with an input height of 136 its bottom is
        // 240 - 136 - 22 = 82.
        EXPECT_EQ(gChatData.transcript.bottom, gChatData.height - c.input_height - 22);
    }
}

TEST_F(ChatTest, SplitterOutlinePutsBackThePixelsUnderIt)
{
    av_UI_ChatWindow_DrawAll();
    GfxSurface* s = ui_window_surface(gChatData.window);
    // Copies one full pixel row of the window's surface, so a single comparison covers the whole
    // width.
    auto row = [s](int v) {
        std::vector<uint32_t> px;
        for (int h = 0; h < s->width; ++h) px.push_back(gfx_get_pixel(s, h, v));
        return px;
    };
    // The press at 172 is one below the splitter's top at 171, and the outline keeps that
    // distance: with the mouse at 100 its top edge is on row 99. Both rows are read before the
    // press, while no outline can be in them.
    const std::vector<uint32_t> at100 = row(100 + 171 - 172), at172 = row(171);
    av_UI_ChatWindow_HandleClickContent(mouse_at(gChatData.window, kUiMouseDown, 300, 172));
    av_UI_ChatWindow_HandleMouseMove(mouse_at(gChatData.window, kUiMouseUp, 300, 100));
    EXPECT_NE(row(99), at100);   // the outline's top edge
    av_UI_ChatWindow_HandleMouseMove(mouse_at(gChatData.window, kUiMouseUp, 300, 172));
    EXPECT_EQ(row(99), at100);
    // Released where it was pressed, so the height stays 64 and row 171 must look as it did before
    // the drag.
    av_UI_ChatWindow_HandleMouseUp(mouse_at(gChatData.window, kUiMouseUp, 300, 172));
    EXPECT_EQ(row(171), at172);
    EXPECT_EQ(gChatData.input_height, 64);
}

TEST_F(ChatTest, PopupMenuCommands)
{
    // Item texts and check marks are brought up to date by this call, so it comes before they are
    // read, and again after a command changes them.
    av_UI_ChatWindow_AdjustMenu();
    EXPECT_EQ(ui_get_menu_item_text(kChatMenu, kChatItemLog), "Log to file...");
    EXPECT_EQ(ui_get_menu_item_text(kChatMenu, kChatItemLoad), "Load from file...");
    EXPECT_FALSE(ui_menu_item_checked(kChatMenu, kChatItemJoinAlert));
    EXPECT_TRUE(ui_menu_item_checked(kChatFontMenu, 1));   // "geneva" names neither family: font 3
    EXPECT_TRUE(ui_menu_item_checked(kChatSizeMenu, 1));
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemJoinAlert);
    EXPECT_EQ(calls_of("com_ab_settings_join_alert_set"), std::vector<std::string>{"com_ab_settings_join_alert_set 1"});
    av_UI_ChatWindow_AdjustMenu();
    EXPECT_TRUE(ui_menu_item_checked(kChatMenu, kChatItemJoinAlert));
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemSendFile);
    EXPECT_EQ(count_of("com_select_file_message"), 1);
    // Clear empties the transcript and its links.
    av_UI_ChatWindow_AppendMessage(0, "bob", "{ID=5,F} Offer: a.txt (1 KB)", 0, 132);
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemClear);
    EXPECT_EQ(text(0), "");
    EXPECT_EQ(gChatOutputs[0].links.count, 0);
    // Fonts: the shown text takes the new font and size, keeping its faces.
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", "hi", 0, 0);
    // Item 2 of the font menu selects font 4 and item 4 of the size menu selects size 14; both
    // differ from the items checked above.
    av_UI_ChatWindow_DoMenu(kChatFontMenu, 2);
    av_UI_ChatWindow_DoMenu(kChatSizeMenu, 4);
    EXPECT_EQ(gChatData.font, 4);
    EXPECT_EQ(gChatData.size, 14);
    // The line reads "ann: hi", so offset 0 lies in the bold name and offset 5 is the first byte
    // of the plain message.
    const UiTEStyle name = ui_te_get_style(te(0), 0), body = ui_te_get_style(te(0), 5);
    EXPECT_EQ(name.font, 4);
    EXPECT_EQ(name.size, 14);
    EXPECT_EQ(name.face, kUiBold);
    EXPECT_EQ(body.face, 0);
    EXPECT_GT(gChatScrollStep, 14);
}

TEST_F(ChatTest, DropsSendFilesAndTextAsLines)
{
    // 1,024 bytes of long lines with spaces: at most 20 lines of at most 255.
    std::string text;
    while (text.size() < 1024) text += "word" + std::to_string(text.size()) + " ";
    // The last word added may run past 1,024, so the text is cut to the exact size, possibly
    // inside a word.
    text.resize(1024);
    EXPECT_EQ(av_UI_ChatWindow_DragReceive({UiDropItem{false, text, ""}}), 0);
    const std::vector<std::string> sent = calls_of("com_send_message");
    // Three lines of 255 hold only 765 bytes, so fewer than four lines would mean lost text.
    ASSERT_GE(sent.size(), 4u);
    ASSERT_LE(sent.size(), 20u);
    std::string joined;
    for (const std::string& s : sent) {
        const std::string line = s.substr(std::string("com_send_message 0 ").size());
        EXPECT_LE(line.size(), 255u);
        // A long line is cut at a space and that space is not sent, so joining the pieces with one
        // space must give the dropped text back.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, text);   // nothing lost or repeated
    // Thirty short lines send the first twenty.
    calls_clear();
    std::string lines;
    // Each CR LF pair ends one line. If it counted as two, blank lines would use up part of the
    // twenty, and the last line sent would not be l19.
    for (int i = 0; i < 30; ++i) lines += "l" + std::to_string(i) + "\r\n";
    av_UI_ChatWindow_DragReceive({UiDropItem{false, lines, ""}});
    EXPECT_EQ(count_of("com_send_message"), 20);
    EXPECT_EQ(calls_of("com_send_message").back(), "com_send_message 0 l19");
    // A folder's trailing colon is dropped; nothing usable is refused.
    calls_clear();
    EXPECT_EQ(av_UI_ChatWindow_DragReceive({UiDropItem{true, "/x/Stuff", "Dornak:Stuff:"}}), 0);
    EXPECT_EQ(calls_of("com_send_file_message"), std::vector<std::string>{"com_send_file_message (none) Dornak:Stuff"});
    EXPECT_EQ(av_UI_ChatWindow_DragReceive({}), -1857);
}

TEST_F(ChatTest, SavedTranscriptIsUtf8WithLineFeeds)
{
    EXPECT_EQ(av_UI_ChatWindow_FileName("Public"), "Public.txt");
    EXPECT_EQ(av_UI_ChatWindow_FileName(""), "chat.txt");
    EXPECT_EQ(av_UI_ChatWindow_FileName("a/b"), "a-b.txt");
    // An empty transcript is not saved.
    av_UI_ChatWindow_Save();
    EXPECT_TRUE(host_dialog_shown().empty());
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", "caf\x8e \xd2quoted\xd3", 0, 0);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "bob", "second", 0, 0);
    // The answer is queued before the command runs, since the save dialog takes it while Save is
    // being called.
    host_dialog_queue_save("Dornak:Public.txt", false);
    av_UI_ChatWindow_Save();
    ASSERT_EQ(host_dialog_shown().size(), 1u);
    EXPECT_EQ(host_dialog_shown()[0].default_name, "Public.txt");
    const std::string path = root.data() + "/Public.txt";
    // The message bytes are Mac Roman: 8E is an e with an acute accent, D2 and D3 are curly double
    // quotes. They become two and three UTF-8 bytes each. Lines are separated by a line feed, with
    // none after the last.
    EXPECT_EQ(read_file(path), "ann: caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d\nbob: second");
    // The system's file command gives a second opinion on the encoding and line ends. If the
    // command is missing, nothing reaches the pipe and the fgets check below stops the test.
    FILE* p = popen(("file -b '" + path + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char kind[256] = "";
    ASSERT_NE(fgets(kind, sizeof kind, p), nullptr);
    pclose(p);
    EXPECT_NE(std::string(kind).find("UTF-8"), std::string::npos) << kind;
    EXPECT_EQ(std::string(kind).find("CR"), std::string::npos) << kind;
    // A tab titled "a/b" proposes one file name, no folder.
    av_UI_ChatOutputSet(av_UI_ChatOutputNew("a/b", 7, nullptr));
    av_UI_ChatWindow_AddNewReceivedString(gChatCurrent, 0, "x", "y", 0, 0);
    // Cancelling is enough here: the dialog has already recorded the name proposed to it.
    host_dialog_queue_cancel();
    av_UI_ChatWindow_Save();
    EXPECT_EQ(host_dialog_shown().back().default_name, "a-b.txt");
}

TEST_F(ChatTest, LogHoldsTheTranscriptAndEveryAddition)
{
    // Added before logging starts, so it can reach the file only as part of the transcript written
    // at the start.
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", "before", 0, 0);
    host_dialog_queue_save("Dornak:log.txt", false);
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemLog);
    ASSERT_TRUE(gChatOutputs[0].logging);
    av_UI_ChatWindow_AdjustMenu();
    EXPECT_EQ(ui_get_menu_item_text(kChatMenu, kChatItemLog), "Close log");
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "bob", "after", 0, 0);
    av_UI_ChatWindow_AddNewText(0, "block", 5, 0, 0);
    // The same menu item closes the log, as its changed text says.
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemLog);
    EXPECT_FALSE(gChatOutputs[0].logging);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "cat", "not logged", 0, 0);
    // Unlike a saved transcript, the log ends each entry with a line feed, also the text block
    // that came without one.
    EXPECT_EQ(read_file(root.data() + "/log.txt"), "ann: before\nbob: after\nblock\n");
}

// A text file sent line by line, one line every two seconds of the fake
// clock, from the idle step.
TEST_F(ChatTest, TextFilesAreSentLineByLine)
{
    // Sixty groups of ten bytes, ending in a space. The first two lines are cut at offset 249 of
    // what remains, the last space within 255, and the final 100 bytes go out whole: 249 + 1 + 249
    // + 1 + 100 = 600.
    const std::string spaced = [] {
        std::string s;
        while (s.size() < 600) s += "abcdefghi ";
        return s.substr(0, 600);
    }();
    struct Case {
        const char* name;
        std::string file;
        // The exact lines expected; empty means that the lines are checked by joining them again.
        std::vector<std::string> lines;
    };
    // LF, CR LF and a lone CR each end a line, a blank line is sent as an empty message, and an
    // unfinished last line is still sent. A line end at the very end of the file adds no empty
    // message. Without spaces, 600 bytes are cut hard into 255, 255 and 90.
    const Case cases[] = {
        {"three lines", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"CR LF", "a\r\nb\r\n\r\nc", {"a", "b", "", "c"}},
        {"no end", "x\ry", {"x", "y"}},
        {"no spaces", std::string(600, 'z') + "\n",
         {std::string(255, 'z'), std::string(255, 'z'), std::string(90, 'z')}},
        {"spaces", spaced, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root.data() + "/in.txt", c.file);
        calls_clear();
        host_dialog_queue_open({"Dornak:in.txt"});
        av_UI_ChatWindow_DoPlayMenu();
        ASSERT_TRUE(av_UI_ChatWindow_Loading());
        std::vector<std::string> got;
        av_UI_ChatWindow_Idle();
        ASSERT_EQ(count_of("com_send_message"), 1);   // the first line at the next idle pass
        // The bound keeps a load that never ends from hanging the test; the longest case has four
        // lines.
        for (int pass = 0; pass < 20 && av_UI_ChatWindow_Loading(); ++pass) {
            host_clock_fake_advance(2000);
            av_UI_ChatWindow_Idle();   // exactly two seconds: not yet
            const int before = count_of("com_send_message");
            host_clock_fake_advance(10);
            av_UI_ChatWindow_Idle();
            // At most one line for each step of the clock. It may also be none, when the pass only
            // finds the end of the file.
            EXPECT_LE(count_of("com_send_message"), before + 1);
        }
        EXPECT_FALSE(av_UI_ChatWindow_Loading());
        // 19 is the length of "com_send_message 0 ", the recorded call's name and output number.
        for (const std::string& s : calls_of("com_send_message")) got.push_back(s.substr(19));
        if (!c.lines.empty()) {
            EXPECT_EQ(got, c.lines);
        } else {
            // Cut at the last space within 255: nothing lost or repeated.
            std::string joined;
            for (const std::string& l : got) {
                EXPECT_LE(l.size(), 255u);
                joined += (joined.empty() ? "" : " ") + l;
            }
            EXPECT_EQ(joined, c.file);
            EXPECT_EQ(got.size(), 3u);
        }
    }
}

TEST_F(ChatTest, StoppingALoadSendsNoMore)
{
    write_file(root.data() + "/in.txt", "1\n2\n3\n4\n");
    host_dialog_queue_open({"Dornak:in.txt"});
    av_UI_ChatWindow_DoPlayMenu();
    av_UI_ChatWindow_Idle();
    host_clock_fake_advance(2010);
    av_UI_ChatWindow_Idle();
    ASSERT_EQ(count_of("com_send_message"), 2);
    av_UI_ChatWindow_AdjustMenu();
    EXPECT_EQ(ui_get_menu_item_text(kChatMenu, kChatItemLoad), "Stop load");
    // While a load runs, this item stops it instead of asking for a file, so no dialog answer is
    // queued.
    av_UI_ChatWindow_DoMenu(kChatMenu, kChatItemLoad);
    EXPECT_FALSE(av_UI_ChatWindow_Loading());
    // More than two intervals, enough for further lines if the load were still alive.
    host_clock_fake_advance(5000);
    av_UI_ChatWindow_Idle();
    EXPECT_EQ(count_of("com_send_message"), 2);
    // A hidden window's load waits.
    host_dialog_queue_open({"Dornak:in.txt"});
    av_UI_ChatWindow_DoPlayMenu();
    av_UI_ChatWindow_Close();
    // A new load sends its first line at the next idle pass, so the unchanged count is due to the
    // hidden window alone.
    av_UI_ChatWindow_Idle();
    EXPECT_EQ(count_of("com_send_message"), 2);
    av_UI_ChatWindow_Open();
    // The clock has not moved: the waiting first line goes out as soon as the window is open
    // again.
    av_UI_ChatWindow_Idle();
    EXPECT_EQ(count_of("com_send_message"), 3);
}

}  // namespace
