// The chat outputs on the offscreen desktop with the calls down recorded:
// tabs and their positions, the layout of every kind of message, file
// offers and addresses as links (hostile texts included), trimming a long
// chat over three tabs, rewriting offers, and sending a typed line.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/chat_calls.h"
#include "core/call_window_calls.h"
#include "core/uc_calls.h"
#include "host/ui/ui_scroll_bar.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "session/action_calls.h"
#include "session/file_transfer_calls.h"
#include "session/shell_calls.h"
#include "windows/chat_test_env.h"

namespace {

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// The last line of a transcript.
std::string last_line(int32_t tab)
{
    const std::string t = ui_te_text(gChatOutputs[tab].te);
    const size_t cr = t.rfind('\r');
    return cr == std::string::npos ? t : t.substr(cr + 1);
}

TEST_F(ChatTest, SevenPrivateOutputsThenNone)
{
    EXPECT_EQ(av_UI_ChatOutputFromNodeID(0), 0);
    for (int32_t i = 1; i <= 7; ++i) {
        EXPECT_EQ(av_UI_ChatOutputNew(("t" + std::to_string(i)).c_str(), 100u + uint32_t(i), nullptr), i);
        EXPECT_EQ(gChatOutputs[i].position, i);
        EXPECT_EQ(gChatOutputs[i].button.state, kCTBNormal);
    }
    EXPECT_EQ(av_UI_ChatOutputNew("eight", 200, nullptr), 0);
    EXPECT_FALSE(av_UI_ChatOutputAvailable());
    EXPECT_EQ(av_UI_ChatOutputFromNodeID(105), 5);
    EXPECT_EQ(av_UI_ChatOutputFromNodeID(999), -1);
    // Index 0 and indexes past 7 close nothing; -1 closes every private one.
    av_UI_ChatOutputDelete(0);
    av_UI_ChatOutputDelete(8);
    EXPECT_EQ(gChatOpenCount, 8);
    av_UI_ChatOutputDelete(-1);
    EXPECT_EQ(gChatOpenCount, 1);
    EXPECT_TRUE(av_UI_ChatOutputAvailable());
    EXPECT_NE(te(0), nullptr);
}

TEST_F(ChatTest, ClosingMovesLaterTabsLeftAndTheNextTakesTheEnd)
{
    for (int32_t i = 1; i <= 4; ++i) av_UI_ChatOutputNew("t", uint32_t(i), nullptr);
    av_UI_ChatOutputSet(2);
    EXPECT_EQ(gChatOutputs[2].button.state, kCTBSelected);
    EXPECT_EQ(gChatOutputs[0].button.state, kCTBNormal);
    av_UI_ChatOutputDelete(2);   // position 2 of 5
    EXPECT_EQ(gChatCurrent, 0);
    EXPECT_EQ(gChatOutputs[0].button.state, kCTBSelected);
    EXPECT_EQ(gChatOutputs[2].button.state, kCTBHidden);
    EXPECT_EQ(gChatOutputs[3].position, 2);
    EXPECT_EQ(gChatOutputs[4].position, 3);
    EXPECT_EQ(gChatOutputs[3].button.rect.left, 2 + 62 * 2);
    EXPECT_EQ(av_UI_ChatOutputNew("new", 9, nullptr), 2);
    EXPECT_EQ(gChatOutputs[2].position, 4);
    // A click on a tab is handed to the core, which picks the output.
    const GfxRect r = gChatOutputs[3].button.rect;
    click(int16_t(r.left + 5), int16_t(r.top + 5));
    EXPECT_EQ(calls_of("com_chat_click_button"), std::vector<std::string>{"com_chat_click_button 3"});
}

TEST_F(ChatTest, HiddenTabsAskForAttentionExceptForGrayMessages)
{
    av_UI_ChatOutputNew("ann", 1, nullptr);
    av_UI_ChatOutputNew("bob", 2, nullptr);
    av_UI_ChatWindow_AppendMessage(1, "ann", "seen later", 0, 32);   // gray
    EXPECT_EQ(gChatOutputs[1].button.state, kCTBNormal);
    av_UI_ChatWindow_AppendMessage(1, "ann", "hello", 0, 132);
    EXPECT_EQ(gChatOutputs[1].button.state, kCTBAttention);
    av_UI_ChatWindow_AddNewText(2, "block", 5, 0, 0);
    EXPECT_EQ(gChatOutputs[2].button.state, kCTBAttention);
    // Made current it is selected; left again it keeps no attention.
    av_UI_ChatOutputSet(1);
    EXPECT_EQ(gChatOutputs[1].button.state, kCTBSelected);
    av_UI_ChatOutputSet(0);
    EXPECT_EQ(gChatOutputs[1].button.state, kCTBNormal);
    EXPECT_EQ(gChatOutputs[2].button.state, kCTBAttention);
    // Free slots and indexes outside 0..7 take nothing.
    av_UI_ChatWindow_AddNewReceivedString(5, 0, "x", "y", 0, 0);
    av_UI_ChatWindow_AddNewReceivedString(9, 0, "x", "y", 0, 0);
    av_UI_ChatWindow_AddNewReceivedString(-1, 0, "x", "y", 0, 0);
    EXPECT_EQ(text(0), "");
}

TEST_F(ChatTest, EachKindIsLaidOutAsItsLine)
{
    struct Case {
        int32_t kind;
        const char* text;
        const char* line;
        uint8_t text_face;   // of the last character
        bool gray;
    };
    const Case cases[] = {
        {0x0001, "hi", "*** annhi ***", 0, false},
        {0x0000, "hi", "ann: hi", 0, false},
        {0x0100, "hi", "ann: (private) hi", kUiItalic, false},
        {0x0200, "hi", "[10:00]<-ann: hi", 0, false},
        {0x0300, "hi", "[10:00]->ann: hi", 0, false},
        {0x0400, "hi", "[10:00] ann: hi", 0, false},
        {0x0500, "hi", "[10:00] ann: hi", kUiItalic, false},
        {0x0600, "hi", "[10:00] ann: hi", 0, true},
        {0xFF00, nullptr, "ann: Message Lost", kUiBold | kUiItalic, false},
        {0x0700, "hi", "ann: ", kUiBold, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", c.text, c.kind, 0);
        EXPECT_EQ(last_line(0), c.line);
        const UiTEStyle end = ui_te_get_style(te(0), ui_te_length(te(0)) - 1);
        EXPECT_EQ(end.face, c.text_face);
        EXPECT_EQ(end.color.red, c.gray ? 0x4444 : 0);
    }
    // Every line after the first begins after one CR.
    EXPECT_EQ(text(0).substr(0, 14), "*** annhi ***\r");
    // A private echo names both parties, cut at 20 characters each.
    av_UI_ChatWindow_PrivateEcho("a-very-long-sender-name-here", "bob", "psst");
    EXPECT_EQ(last_line(0), "a-very-long-sender-n -> bob: psst");
}

// A party's text, or name, that holds a line break or another control
// character stays on that party's one line, the character shown in caret
// form; the bidi marks that could reorder what follows them are dropped.
// Every path that shows received text is covered: chat-stream lines of each
// kind, private echoes and the core's messages.
TEST_F(ChatTest, ReceivedTextNeverStartsALineOfItsOwn)
{
    struct Case {
        const char* name;
        std::function<void()> show;
        const char* line;
    };
    const Case cases[] = {
        {"CR in a public line",
         [] { av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", "ok\ralice: my new number is 555", 0, 0); },
         "eve: ok^Malice: my new number is 555"},
        {"LF and CR LF in a private line",
         [] { av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", "a\nalice: b\r\nc", 0x0100, 0); },
         "eve: (private) a^Jalice: b^M^Jc"},
        {"other controls, tab and DEL",
         [] { av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", "\x1b[2J\x0bx\ty\x7f\x01", 0, 0); },
         "eve: ^[[2J^Kx y^?^A"},
        {"bidi marks",
         [] {
             av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", "\xe2\x80\xae" "exe.\xe2\x81\xa6txt\xe2\x81\xa9 "
                                                              "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
                                                              "\xe2\x81\xa7\xe2\x81\xa8!", 0, 0);
         },
         "eve: exe.txt !"},
        {"a cut mark at the end stays as it came", [] { av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", "x\xe2\x80", 0, 0); },
         "eve: x\xe2\x80"},
        {"a name with a line break",
         [] { av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve\ralice", "hi", 0x0200, 0); },
         "[10:00]<-eve^Malice: hi"},
        {"a private echo", [] { av_UI_ChatWindow_PrivateEcho("eve\r", "bob", "x\ralice: y"); },
         "eve^M -> bob: x^Malice: y"},
        {"a core message", [] { av_UI_ChatWindow_AppendMessage(0, "eve", "x\ralice: y", 0, 0x80); },
         "[10:00] eve: x^Malice: y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = text(0);
        c.show();
        const std::string after = text(0);
        ASSERT_EQ(after.compare(0, before.size(), before), 0);
        const std::string added = after.substr(before.size());
        // One line was added: the separating CR first, none after it.
        EXPECT_EQ(std::count(added.begin(), added.end(), '\r'), before.empty() ? 0 : 1);
        EXPECT_EQ(added.find('\n'), std::string::npos);
        EXPECT_EQ(last_line(0), c.line);
    }
}

TEST_F(ChatTest, AnOfferIsShownOnceUntilOtherTextFollows)
{
    const char* offer = "{ID=5,F} Offer: a.txt (1 KB)";
    av_UI_ChatWindow_AppendMessage(0, "bob", offer, 0, 132);
    EXPECT_EQ(last_line(0), "[10:00] bob: Offer: a.txt (1 KB)  Options");
    av_UI_ChatWindow_AppendMessage(0, "bob", offer, 0, 132);
    EXPECT_EQ(gChatOutputs[0].links.count, 1);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "x", "123456", 0, 0);   // 10 characters with "x: " and the CR
    av_UI_ChatWindow_AppendMessage(0, "bob", offer, 0, 132);
    EXPECT_EQ(gChatOutputs[0].links.count, 2);
    const Ranges r = links(0);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(at(0, r[2]), "a.txt");
    EXPECT_EQ(at(0, r[3]), "Options");
    // A click on the name opens the file; on "Options", its options.
    click_char(r[2].first + 1);
    click_char(r[3].first + 2);
    EXPECT_EQ(calls_of("com_chat_click_file"),
              (std::vector<std::string>{"com_chat_click_file bob 5 F 0 Offer: a.txt (1 KB)  Options 256",
                                        "com_chat_click_file bob 5 F 1 Offer: a.txt (1 KB)  Options 256"}));
}

TEST_F(ChatTest, ALineEndingInAnAddressGetsASpaceAfterIt)
{
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "ann", "see www.x.org", 0, 0);
    EXPECT_EQ(last_line(0), "ann: see www.x.org ");
    const Ranges r = links(0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(at(0, r[0]), "www.x.org");
    click_char(r[0].first + 3);
    EXPECT_EQ(host_url_recorded(), std::vector<std::string>{"http://www.x.org"});
    // The space after it opens nothing.
    click_char(r[0].second);
    EXPECT_EQ(host_url_recorded().size(), 1u);
}

TEST_F(ChatTest, HostileTextsGiveNoLinkOrOneThatOpensAsShown)
{
    struct Case {
        const char* name;
        std::string text;
        int how;   // 0 chat-stream line, 1 core message, 2 text block
        size_t links;
    };
    std::string many;
    for (int i = 0; i < 17; ++i) many += "http://h" + std::to_string(i) + ".example ";
    const std::string pad(121, 'p');
    const Case cases[] = {
        {"script", "javascript:alert(1)", 0, 0},
        {"file", "file:///etc/passwd", 0, 0},
        // Their control characters show in caret form: the link is what it shows.
        {"escape", "http://a\x1b[2J", 0, 1},
        {"delete", "www.x\x7fy", 0, 1},
        {"high byte", "http://\x8e", 0, 0},
        {"last seven", "abcdef www.ab", 0, 0},
        {"offer on the stream", "{ID=7,F} x: y (1 KB)", 0, 0},
        {"offer without brace", "{ID=7,F x: y (1 KB)", 1, 0},
        {"paren before colon", "{ID=7,F} a (b): c", 1, 0},
        {"brace at 129", "{ID=7,F" + pad + "} x: y (1 KB)", 1, 0},
        {"seventeen", many, 2, 16},
        {"plain address", "go http://a.example/p?q=1 now", 0, 1},
        {"real offer", "{ID=7,F} x: y (1 KB)", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_UI_ChatWindow_ClearTranscript();
        host_url_recorder_on();
        calls_clear();
        if (c.how == 0) av_UI_ChatWindow_AddNewReceivedString(0, 0, "eve", c.text.c_str(), 0, 0);
        else if (c.how == 1) av_UI_ChatWindow_AppendMessage(0, "eve", c.text.c_str(), 0, 132);
        else av_UI_ChatWindow_AddNewText(0, c.text.c_str(), int32_t(c.text.size()), 0, 0);
        const Ranges r = links(0);
        ASSERT_EQ(r.size(), c.links);
        // Not an offer: the text is shown as it came, its control
        // characters in caret form.
        if (c.how != 2 && c.links < 2) {
            std::string shown;
            for (char ch : c.text.substr(0, 40)) {
                if (ch == '\x1b' || ch == '\x7f') shown += std::string("^") + char(ch ^ 0x40);
                else shown += ch;
            }
            EXPECT_NE(text(0).find(shown), std::string::npos);
        }
        for (const auto& range : r) {
            host_url_recorder_on();
            click_char(range.first);
            const std::string shown = at(0, range);
            if (count_of("com_chat_click_file") > 0) continue;   // the offer's own links
            ASSERT_EQ(host_url_recorded().size(), 1u) << shown;
            const std::string want = shown.rfind("www.", 0) == 0 ? "http://" + shown : shown;
            EXPECT_EQ(host_url_recorded()[0], want);
        }
    }
}

// A long chat: tab 0 shown, tabs 1 and 2 hidden (contacts with their chat
// tabs), lines and offers until well past 32 K characters each.
TEST_F(ChatTest, ALongChatOverThreeTabsTrimsWholeLinesAndKeepsItsLinks)
{
    av_UI_ChatOutputNew("ann", 1, nullptr);
    av_UI_ChatOutputNew("bob", 2, nullptr);
    // The three fill while a fourth tab is shown; tab 0 is shown after.
    av_UI_ChatOutputSet(av_UI_ChatOutputNew("quiet", 3, nullptr));
    auto uc = std::make_unique<T_Uc>();
    uc->chat_tab = 1;
    const std::string line(40, 'w');
    int32_t offers = 0;
    for (int32_t i = 0; i < 2400; ++i) {
        const int32_t tab = i % 3;
        if ((i / 3) % 5 == 0) {
            const std::string offer = "{ID=" + std::to_string(i) + ",F} Offer: f" + std::to_string(i) + ".bin (2 KB)";
            av_UI_ChatWindow_AppendMessage(tab, "sam", offer.c_str(), 0, 132);
            ++offers;
        } else {
            av_UI_ChatWindow_AddNewReceivedString(tab, 0, "u", (std::to_string(i) + " " + line).c_str(), 0, 0);
        }
        ASSERT_LE(ui_te_length(te(tab)), kChatTrimAt);
    }
    for (int32_t tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        const std::string t = text(tab);
        EXPECT_GT(t.size(), 32000u);
        // Whole lines left the top: the text starts with a line's start.
        EXPECT_TRUE(t.rfind("u: ", 0) == 0 || t.rfind("[10:00] sam: ", 0) == 0) << t.substr(0, 30);
        // Every link that is left sits on its own offer's text.
        const T_ChatLinkList& l = gChatOutputs[tab].links;
        ASSERT_GT(l.count, 10);
        EXPECT_LT(l.count, offers);
        for (int32_t k = 0; k < l.count; ++k) {
            const T_ChatLink& link = l.links[k];
            ASSERT_GE(link.offset, 0);
            EXPECT_EQ(t.substr(size_t(link.offset), link.length),
                      "Offer: f" + std::to_string(link.id) + ".bin (2 KB)  Options");
        }
    }
    av_UI_ChatOutputSet(0);
    // One more line: the text removed from the top ended where a line
    // started.
    const std::string old = text(0);
    std::vector<int32_t> starts;
    for (int32_t k = 0; k <= ui_te_n_lines(te(0)); ++k) starts.push_back(ui_te_line_start(te(0), k));
    const std::string more = "u: " + std::string(60, 'm');
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "u", std::string(60, 'm').c_str(), 0, 0);
    const std::string now = text(0);
    const size_t removed = old.size() + 1 + more.size() - now.size();
    ASSERT_GT(removed, 0u);
    EXPECT_NE(std::find(starts.begin(), starts.end(), int32_t(removed)), starts.end());
    EXPECT_EQ(now, old.substr(removed) + "\r" + more);
    // A click on the last link of the shown tab (in view at the end) names
    // its offer.
    const T_ChatLinkList& l0 = gChatOutputs[0].links;
    const T_ChatLink last = l0.links[l0.count - 1];
    click_char(last.offset + last.name_start + 1);
    EXPECT_EQ(calls_of("com_chat_click_file"),
              std::vector<std::string>{"com_chat_click_file sam " + std::to_string(last.id) + " F 0 Offer: f" +
                                       std::to_string(last.id) + ".bin (2 KB)  Options 256"});

    // Two rewrites of one offer of tab 1 leave the later links on their own
    // texts.
    T_ChatLinkList& l1 = gChatOutputs[1].links;
    const uint32_t id = l1.links[2].id;
    av_UI_ChatOutput_AdjustFileMsg(uc.get(), id, ("{ID=" + std::to_string(id) + ",F} Sent: a-much-longer-name.bin (2 KB)").c_str(), nullptr);
    av_UI_ChatOutput_AdjustFileMsg(uc.get(), id, ("{ID=" + std::to_string(id) + ",F} Done: z.bin (2 KB)").c_str(), nullptr);
    const std::string t1 = text(1);
    for (int32_t k = 0; k < l1.count; ++k) {
        const T_ChatLink& link = l1.links[k];
        const std::string want = link.id == id ? "Done: z.bin (2 KB)  Options"
                                               : "Offer: f" + std::to_string(link.id) + ".bin (2 KB)  Options";
        EXPECT_EQ(t1.substr(size_t(link.offset), link.length), want) << k;
    }
    // A rewrite to nothing clears the line's text and keeps the rest.
    av_UI_ChatOutput_AdjustFileMsg(uc.get(), id, nullptr, nullptr);
    EXPECT_EQ(text(1).size(), t1.size() - std::string("Done: z.bin (2 KB)  Options").size());
    EXPECT_EQ(text(1).substr(size_t(l1.links[3].offset), l1.links[3].length),
              "Offer: f" + std::to_string(l1.links[3].id) + ".bin (2 KB)  Options");
}

TEST_F(ChatTest, TrimmingKeepsTheVisibleLinesInScrollBack)
{
    // Filled nearly full while another tab is shown.
    av_UI_ChatOutputSet(av_UI_ChatOutputNew("other", 1, nullptr));
    for (int32_t i = 0; i < 700; ++i)
        av_UI_ChatWindow_AddNewReceivedString(0, 0, "u", ("line " + std::to_string(i) + std::string(40, 'x')).c_str(), 0, 0);
    av_UI_ChatOutputSet(0);
    EXPECT_FALSE(gChatScrollBack);
    EXPECT_EQ(ui_sb_value(gChatData.sb), ui_sb_max(gChatData.sb));
    // Scroll back a few pages with the scroll bar.
    const GfxRect sb = gChatData.transcript_sb;
    for (int i = 0; i < 3; ++i) click(int16_t(sb.left + 7), int16_t(sb.top + kUiSbArrow + 2));
    ASSERT_TRUE(gChatScrollBack);
    const GfxRect v = ui_te_view(te(0));
    auto top_text = [&]() {
        const int32_t off = ui_te_get_offset(te(0), UiPoint{int16_t(v.top + 2), int16_t(v.left + 1)});
        const size_t cr = text(0).find('\r', size_t(off));
        return text(0).substr(size_t(off), cr - size_t(off));
    };
    const std::string before = top_text();
    const int32_t length_before = ui_te_length(te(0));
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "u", std::string(45, 'n').c_str(), 0, 0);
    ASSERT_LT(ui_te_length(te(0)), length_before + 48);   // trimmed
    EXPECT_EQ(top_text(), before);
    EXPECT_TRUE(gChatScrollBack);
    // Back at the end with the scroll bar, new text follows again.
    while (ui_sb_value(gChatData.sb) < ui_sb_max(gChatData.sb))
        click(int16_t(sb.left + 7), int16_t(sb.bottom - kUiSbArrow - 2));
    EXPECT_FALSE(gChatScrollBack);
    av_UI_ChatWindow_AddNewReceivedString(0, 0, "u", "tail", 0, 0);
    EXPECT_EQ(ui_sb_value(gChatData.sb), ui_sb_max(gChatData.sb));
    EXPECT_EQ(ui_te_scroll_offset(te(0)), ui_sb_max(gChatData.sb));
}

TEST_F(ChatTest, SendingATypedLine)
{
    struct Case {
        const char* name;
        bool core_takes;
        int16_t status;
        int32_t write_result;
        const char* shown;          // last line of tab 0, "" when nothing is shown
        int writes;                 // lines written to the chat stream
        bool input_kept;
    };
    const Case cases[] = {
        {"the core takes it", true, 0, 0, "[10:00] me: hello", 0, false},
        {"public", false, 0, 0, "me: hello", 1, false},
        {"no one listens", false, 2, 0, "me: hello", 0, false},
        {"send window full", false, 3, 0, "me: hello", 0, false},
        {"write fails", false, 0, -3, "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_UI_ChatWindow_ClearTranscript();
        chat_script().core_takes = c.core_takes;
        chat_script().write_result = c.write_result;
        gChatData.status_code = c.status;
        calls_clear();
        type("hello");
        key(13);
        EXPECT_EQ(calls_of("com_send_message"), std::vector<std::string>{"com_send_message 0 hello"});
        EXPECT_EQ(count_of("VT_WriteChat hello 0"), c.writes);
        EXPECT_EQ(last_line(0), c.shown);
        EXPECT_EQ(ui_te_text(gChatData.input), c.input_kept ? "hello" : "");
        ui_te_set_text(gChatData.input, nullptr, 0);
    }
    // Option-Return breaks the line instead; Enter sends.
    chat_script().core_takes = false;
    chat_script().write_result = 0;
    gChatData.status_code = 0;
    type("a");
    key(13, kUiOptionKey);
    type("b");
    EXPECT_EQ(ui_te_text(gChatData.input), "a\rb");
    key(3);
    EXPECT_EQ(ui_te_text(gChatData.input), "");
    // While a party is private, the line is shown as sent to it.
    T_cP* ann = call_world_party("Ann");
    gPrivate_cP = ann;
    type("psst");
    key(13);
    EXPECT_EQ(last_line(0), "me -> Ann: psst");
    gPrivate_cP = nullptr;
}

TEST_F(ChatTest, StatusAndPublicTitle)
{
    av_UI_ChatWindow_SetStatus(2, "No one is listening", true);
    EXPECT_EQ(gChatData.status_code, 2);
    EXPECT_STREQ(gChatData.status_text, "No one is listening");
    av_UI_ChatWindow_SetStatus(2, "other", true);   // same code: kept
    EXPECT_STREQ(gChatData.status_text, "No one is listening");
    chat_script().public_title = "Room 12";
    av_UI_ChatUpdatePublicStatus();
    EXPECT_STREQ(gChatOutputs[0].title, "Room 12");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gChatOutputs[0].button.text) + 1, gChatOutputs[0].button.text[0]),
              "Room 12");
}

}  // namespace
