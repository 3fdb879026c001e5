// The chat window on the offscreen desktop, its transcript widget included,
// compared with reviewed pictures (windows/testdata) within a per-channel
// tolerance, at the default 484 x 240 and at 640 x 480: three tabs (the
// public one shown, a private one in attention, a place), every kind of
// message with an address and a file offer as links, a typed line in the
// input; then the same window scrolled back a page, its blue indicator on.
// Rewrite the pictures with
//   DK_WRITE_GOLDEN=1 build/windows/dk_windows_tests --gtest_filter='ChatGolden*'
// and review them before committing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <string>

#include "core/call_window_calls.h"
#include "host/ui/ui_scroll_bar.h"
#include "media/media_upper_calls.h"
#include "tests/support/ui_env/golden_compare.h"
#include "tests/support/windows/chat_world.h"
#include "windows/chat_test_env.h"

namespace {

struct Size {
    int16_t width, height;
    const char* tag;
};
constexpr Size kSizes[] = {{484, 240, "484x240"}, {640, 480, "640x480"}};

QImage image_of_chat()
{
    ui_pump();
    auto* w = static_cast<QWidget*>(ui_window_widget(gChatData.window));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ChatGolden : public ChatTest {
protected:
    void resize_to(const Size& s)
    {
        gChatData.width = s.width;
        gChatData.height = s.height;
        av_UI_ChatWindow_Resize();
        av_UI_ChatWindow_DrawAll();
    }

    // Earlier talk to scroll back through, then one message of each kind
    // and a line being typed.
    void scene()
    {
        chat_world_every_kind(30);
        type("typing a reply");
    }
};

TEST_F(ChatGolden, WindowMatchesItsPictures)
{
    for (const Size& s : kSizes) {
        SCOPED_TRACE(s.tag);
        av_UI_ChatWindow_Shutdown();
        av_UI_ChatWindow_Initialize();
        av_UI_ChatWindow_SetStatus(0, "", false);
        resize_to(s);
        scene();
        ASSERT_EQ(gChatOutputs[1].button.state, kCTBAttention);
        ASSERT_EQ(gChatOutputs[2].button.state, kCTBNormal);
        const QImage end = image_of_chat();
        ASSERT_EQ(end.size() / end.devicePixelRatio(), QSize(s.width, s.height));
        // The larger size has no picture of its own at pixel ratio 2.
        const bool own_at_two = &s == &kSizes[0];
        golden_matches(end, std::string(DK_TESTDATA_DIR "/chat_") + s.tag + ".png", s.tag, own_at_two);
        // A page back with the scroll bar: scroll-back mode, the indicator blue.
        const GfxRect sb = gChatData.transcript_sb;
        click(int16_t(sb.left + 7), int16_t(sb.top + kUiSbArrow + 2));
        ASSERT_TRUE(gChatScrollBack);
        const std::string back = std::string("chat_scrollback_") + s.tag + ".png";
        golden_matches(image_of_chat(), std::string(DK_TESTDATA_DIR "/") + back, back.c_str(), own_at_two);
    }
}

// The window shows only what each message changed (its transcript lines,
// the scroll bar, the character count): after each message of a long
// conversation, with the window's drawing shown as it goes, the pixels on
// the screen equal the window painted afresh.
TEST_F(ChatGolden, WhatTheScreenShowsAfterEachMessageEqualsAFreshPaint)
{
    av_UI_ChatWindow_SetStatus(0, "", false);
    resize_to(kSizes[0]);
    chat_world_every_kind(30);
    auto* w = static_cast<QWidget*>(ui_window_widget(gChatData.window));
    const char* const texts[] = {"short", "a longer line that wraps over the edge of the transcript at this width, twice over",
                                 "see http://example.org/notes", ""};
    const int32_t kinds[] = {kChatPlain, kChatStamped, kChatPrivate, kChatIncoming, kChatLost};
    // Full, so each message trims the oldest lines.
    for (int i = 0; ui_te_length(gChatOutputs[0].te) < kChatTrimAt - 200; ++i)
        av_UI_ChatWindow_AddNewReceivedString(0, 0, "Cy", texts[1], kinds[i % 5], 0);
    for (int i = 0; i < 60; ++i) {
        av_UI_ChatWindow_AddNewReceivedString(0, 0, i % 2 ? "Ann Example" : "Bob", texts[i % 4], kinds[i % 5], 0);
        ui_pump();
        const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown, image_of_chat()) << "message " << i;
    }
    EXPECT_GT(ui_te_length(gChatOutputs[0].te), kChatTrimAt - 400);
}

}  // namespace
