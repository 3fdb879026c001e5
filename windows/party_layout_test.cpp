// The party window's layout: window sizes for each picture size, bar and
// switch, the buttons each bar offers, and where the call bar's items land.
#include <gtest/gtest.h>

#include "windows/party_test_env.h"

namespace {

// One row of switches and the window size they must give. The label what also names the party and
// marks the row in a failure message.
struct SizeCase {
    const char* what;
    int16_t size;
    bool video, banner, stats, hidden;
    int32_t mode;
    int16_t w, h;
};

// Each height is 15 for the status bar plus picture, banner, bar and statistics. The connect row
// has its banner switch on and still expects 15 + 120 + 18 = 153, because the banner belongs to
// the call bar alone.
const SizeCase kSizes[] = {
    {"call bar, banner off", 2, true, false, false, false, kCPModeCall, 160, 171},
    {"call bar, banner on", 2, true, true, false, false, kCPModeCall, 160, 187},
    {"statistics open", 2, true, false, true, false, kCPModeCall, 160, 244},
    {"size code 3", 3, true, false, false, false, kCPModeCall, 320, 291},
    {"picture area closed", 2, false, false, false, false, kCPModeCall, 160, 51},
    {"connect bar", 2, true, true, false, false, kCPModeConnect, 160, 153},
    {"answer bar", 2, true, true, false, false, kCPModeAnswer, 160, 153},
    {"buttons hidden", 2, true, false, false, true, kCPModeCall, 160, 135},
    {"size code 4", 4, true, false, false, false, kCPModeCall, 640, 531},
    {"size code 1 (right items fall outside)", 1, true, false, false, false, kCPModeCall, 80, 111},
    {"size code 0", 0, true, false, false, false, kCPModeCall, 0, 51},
};

class PartyLayout : public PartyTest {};

TEST_F(PartyLayout, WindowSizeFollowsPictureBarAndSwitches)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.what);
        // A party per row keeps one row's switches from leaking into the next. They are set before
        // the window opens, so the opening itself has to produce the right layout; no resize is
        // called here.
        T_cP* p = call_world_party(c.what);
        script(p).button_mode = c.mode;
        p->display_mode = uint8_t(c.size);
        p->video_shown = c.video;
        p->banner_switch = c.banner;
        p->stats_open = c.stats;
        p->buttons_hidden = c.hidden;
        av_UI_CPWindow_Open(p);
        ASSERT_NE(p->os_cp->normal, nullptr);
        // Width 0 cannot be a window: the layout's own numbers say it.
        if (c.size == 0) {
            EXPECT_EQ(p->os_cp->width, 0);
            EXPECT_EQ(p->os_cp->height, c.h);
            continue;
        }
        EXPECT_EQ(width(p), c.w);
        EXPECT_EQ(height(p), c.h);
        EXPECT_EQ(p->video_rect.top, 15);
        // Pictures are 4:3, so the height follows from the width: 320 * 3 / 4 = 240. A closed
        // picture keeps its top at 15 and has no height.
        EXPECT_EQ(p->video_rect.bottom - p->video_rect.top, c.video ? c.w * 3 / 4 : 0);
    }
}

// One party goes through the three bars in turn, so a flag left over from the bar before would
// show up as an extra id.
TEST_F(PartyLayout, EachBarOffersItsButtons)
{
    struct Bar {
        int32_t mode;
        std::vector<int> present;
    };
    const Bar bars[] = {
        {kCPModeCall, {0, 1, 2, 3, 4, 5, 11}},
        {kCPModeConnect, {6, 7, 12, 13, 14, 15, 16, 17}},
        {kCPModeAnswer, {8, 9, 10}},
    };
    T_cP* p = open_party("Ann");
    for (const Bar& b : bars) {
        script(p).button_mode = b.mode;
        av_OS_CP_ButtonMode(p);
        std::vector<int> got;
        // Ids are gathered in rising order, so the expected lists must be sorted too for the
        // vectors to compare equal.
        for (int id = 0; id < kCPButtonCount; ++id)
            if (p->os_cp->button_present[id]) got.push_back(id);
        EXPECT_EQ(got, b.present) << "mode " << b.mode;
        EXPECT_EQ(p->os_cp->button_mode, b.mode);
    }
    // An unknown bar leaves the flags as they were.
    script(p).button_mode = 7;
    av_OS_CP_ButtonMode(p);
    // The answer bar was the last one set in the loop, so its mode and button 8 must survive the
    // unknown value.
    EXPECT_EQ(p->os_cp->button_mode, kCPModeAnswer);
    EXPECT_TRUE(p->os_cp->button_present[8]);
}

TEST_F(PartyLayout, CallBarItemsSitUnderThePicture)
{
    T_cP* p = open_party("Ann");   // size 2, banner on: T = 15 + 120 + 16
    const T_OsCP* os = p->os_cp;
    // Written out instead of read from the part, so a wrong picture or banner height fails here
    // and doesn't shift both sides alike.
    const int16_t T = 151, W = 160;
    struct Item {
        const char* what;
        GfxRect got, want;
    };
    const Item items[] = {
        {"button 11", os->button_rect[11], {int16_t(T + 1), 2, int16_t(T + 17), 18}},
        {"button 5", os->button_rect[5], {int16_t(T + 1), W - 122, int16_t(T + 17), W - 106}},
        {"button 3", os->button_rect[3], {int16_t(T + 1), W - 58, int16_t(T + 17), W - 42}},
        {"meter", os->meter_rect, {int16_t(T + 4), W - 36, int16_t(T + 13), W - 4}},
        {"indicator 4", os->indicator_rect[4], {int16_t(T + 19), W - 140, int16_t(T + 35), W - 124}},
        {"button 4", os->button_rect[4], {int16_t(T + 19), W - 58, int16_t(T + 35), W - 2}},
        {"banner", os->banner_rect, {135, 0, 151, 160}},
        {"statistics", os->stats_rect, {int16_t(T + 36), 0, int16_t(T + 109), W}},
        {"popup", os->popup_rect, {0, W - 15, 15, W}},
    };
    // Comparing edge by edge lets a failure name both the item and the side that moved.
    for (const Item& i : items) {
        EXPECT_EQ(i.got.top, i.want.top) << i.what;
        EXPECT_EQ(i.got.left, i.want.left) << i.what;
        EXPECT_EQ(i.got.bottom, i.want.bottom) << i.what;
        EXPECT_EQ(i.got.right, i.want.right) << i.what;
    }
    // A tip of a row-1 button is written on row 2 and the reverse.
    EXPECT_EQ(os->button_tip_at[0].v, T + 29);
    EXPECT_EQ(os->indicator_tip_at[0].v, T + 17);
    // The banner is centred on a 24-character Monaco measure.
    EXPECT_GT(os->banner_left, 0);
    // The limits leave room for differing font metrics: at width 160 they accept a measure from 81
    // to 158 pixels.
    EXPECT_LT(os->banner_left, 40);
    EXPECT_GT(os->banner_baseline, 135);
    EXPECT_LT(os->banner_baseline, 151);
}

// Buttons 8 and 10 belong to the answer bar, yet can be checked with the connect bar open, because
// the row layout places both sets at once.
TEST_F(PartyLayout, ConnectAndAnswerRowsUseTheirOwnPlaces)
{
    T_cP* p = open_party("Ann", kCPModeConnect);
    const T_OsCP* os = p->os_cp;
    EXPECT_EQ(os->button_rect[12].left, 0);
    EXPECT_EQ(os->button_rect[7].right, 159);
    EXPECT_EQ(os->button_rect[8].left, 160 - 53);
    EXPECT_EQ(os->button_rect[10].left, 160 - 157);
    EXPECT_EQ(os->bar_rect.bottom - os->bar_rect.top, 18);
}

TEST_F(PartyLayout, CollapsedPartyGetsTheSmallPictureOnly)
{
    T_cP* p = open_party("Ann");
    p->collapsed = true;
    av_OS_CP_Resize(p);
    // The collapsed picture starts at 0, 0, so bottom and right are its height and width. The
    // window may stand anywhere on the screen, so its bounds are compared by difference.
    EXPECT_EQ(p->video_rect.bottom, 60);
    EXPECT_EQ(p->video_rect.right, 80);
    const GfxRect c = ui_window_bounds(p->os_cp->collapsed);
    EXPECT_EQ(c.right - c.left, 80);
    EXPECT_EQ(c.bottom - c.top, 60);
}

}  // namespace
