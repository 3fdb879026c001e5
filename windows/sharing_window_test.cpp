// The sharing window: history, toolbar modes and the send latch, closing
// and reopening, the lent bitmap, scrolling, drops and the stored record.
#include "app/prefs_file.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_screen_capture.h"
#include "host/ui/ui_scroll_bar.h"
#include "host/ui/ui_window.h"
#include "session/screen_calls.h"
#include "windows/sharing_test_env.h"

namespace {

// Drives an open sharing window with made-up mouse events and direct handler calls, then checks
// the outcome in two places: the window state behind gBR_OS, and sharing_world.calls, the ordered
// log of outgoing calls. Because the log accumulates, tests clear it just before the step whose
// traffic they compare. The fixture opens the window before each of its tests and empties the log,
// since opening itself sends URL settings. Tests that need a stored record in place before
// start-up, or no window at all, use the plain base fixture or none.
struct SharingWindowTest : SharingTest {
    void SetUp() override
    {
        SharingTest::SetUp();
        ASSERT_EQ(ui_browser_open(), 1);
        sharing_world.calls.clear();
    }
    // Takes a window-local point and adds the window's origin, because the handlers receive screen
    // coordinates. UiPoint lists the vertical value first: with the window at top 40, left 100,
    // local v 10, h 20 becomes {50, 120}.
    static T_UiEvent at(uint16_t what, UiPoint local, uint32_t when)
    {
        const GfxRect b = ui_window_bounds(gBR_OS->window);
        T_UiEvent ev;
        ev.what = what;
        ev.when = when;
        ev.where = UiPoint{int16_t(b.top + local.v), int16_t(b.left + local.h)};
        ev.window = gBR_OS->window;
        return ev;
    }
    // The result is window-local, ready for at(), which adds the window's origin. Adding the
    // origin here as well would count it twice.
    static UiPoint centre(int16_t button)
    {
        const GfxRect r = gBR_OS->button_rect[button];
        return UiPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
    }
    // A press and release on the button, held for ticks.
    static void press(int16_t button, uint32_t ticks)
    {
        av_OS_BR_HandleClickContent(at(kUiMouseDown, centre(button), 1000));
        // The length of the hold is the difference between the two timestamps; no real time
        // passes.
        av_OS_BR_HandleMouseUp(at(kUiMouseUp, centre(button), 1000 + ticks));
    }
    static std::vector<std::string> menu_titles()
    {
        std::vector<std::string> out;
        // Menu items count from 1 but the vector from 0, so item r ends up at index r - 1.
        for (int16_t i = 1; i <= ui_count_menu_items(kBrMenu); ++i) out.push_back(ui_get_menu_item_text(kBrMenu, i));
        return out;
    }
};

TEST_F(SharingWindowTest, HistoryKeepsTheNewest24AndMovesRepeatsToTheTop)
{
    // One insert more than the history holds: the 25th pushes out address 1, leaving 25 down to 2
    // from top to bottom.
    for (int i = 1; i <= 25; ++i) {
        const std::string t = "https://example.org/" + std::to_string(i);
        av_OS_BR_Menu_Insert(t.c_str(), t.c_str(), 1);
    }
    EXPECT_EQ(gBR_OS->items, 24);
    EXPECT_EQ(ui_count_menu_items(kBrMenu), 24);
    EXPECT_EQ(av_OS_BR_Menu_Find("https://example.org/1"), -1);
    EXPECT_EQ(menu_titles().front(), "https://example.org/25");
    EXPECT_EQ(menu_titles().back(), "https://example.org/2");

    // Address 10 is already listed, so it moves up instead of taking a new place: the count stays
    // 24 and 25 slips to second.
    av_OS_BR_Menu_Insert("https://example.org/10", "https://example.org/10", 1);
    EXPECT_EQ(gBR_OS->items, 24);
    EXPECT_EQ(menu_titles().front(), "https://example.org/10");
    EXPECT_EQ(menu_titles()[1], "https://example.org/25");
    // Ranks follow the menu's order, one entry each.
    std::vector<int> seen(25, 0);
    // Slots in history need not be in menu order; rank carries the order, counted from 1, and
    // slots without a positive rank are skipped. A rank of 3 must name the title at menu index 2.
    for (int16_t i = 0; i < gBR_OS->used; ++i)
        if (gBR_OS->history[i].rank > 0) {
            EXPECT_EQ(menu_titles()[size_t(gBR_OS->history[i].rank - 1)], gBR_OS->history[i].title);
            seen[size_t(gBR_OS->history[i].rank)]++;
        }
    // With 24 ranks each seen exactly once, no entry is missing from the order and no two share a
    // place.
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(seen[size_t(r)], 1) << r;
}

TEST_F(SharingWindowTest, BackAndForwardWalkTheHistory)
{
    // The last insert becomes the current entry, so there is nothing newer to go forward to. Two
    // steps back then lead from c over b to a, the oldest.
    for (const char* t : {"https://a.example", "https://b.example", "https://c.example"})
        av_OS_BR_Menu_Insert(t, t, 1);
    EXPECT_EQ(gBR_OS->mode[kBrForward], kBrModeDisabled);
    EXPECT_EQ(gBR_OS->mode[kBrBack], kBrModePush);
    press(kBrBack, 2);
    press(kBrBack, 2);
    EXPECT_STREQ(gBR_OS->path, "https://a.example");
    EXPECT_EQ(gBR_OS->mode[kBrBack], kBrModeDisabled);
    EXPECT_EQ(gBR_OS->mode[kBrForward], kBrModePush);
    press(kBrBack, 2);   // disabled: nothing
    press(kBrForward, 2);
    EXPECT_STREQ(gBR_OS->path, "https://b.example");
    // Each successful step opens its address, and the log has three entries for four presses: the
    // press on the disabled Back button must add none.
    EXPECT_EQ(host_url_recorded(), (std::vector<std::string>{"https://b.example", "https://a.example",
                                                             "https://b.example"}));
}

TEST_F(SharingWindowTest, HoldKeepsAnAddressUntilItIsChosen)
{
    press(kBrHold, 2);
    EXPECT_EQ(gBR_OS->mode[kBrHold], kBrModeOn);
    // With Hold on, an arriving address goes into the history but is not opened, and current stays
    // -1 because nothing has been chosen yet.
    ui_browser_navigate("https://held.example", 1);
    EXPECT_TRUE(host_url_recorded().empty());
    ASSERT_GE(av_OS_BR_Menu_Find("https://held.example"), 0);
    EXPECT_EQ(gBR_OS->current, -1);
    // Item 1 is the held address, the sole entry; choosing it opens it and makes it the path.
    av_OS_BR_Menu_Select(1);
    EXPECT_EQ(host_url_recorded(), std::vector<std::string>{"https://held.example"});
    EXPECT_STREQ(gBR_OS->path, "https://held.example");
}

TEST_F(SharingWindowTest, SendClickSharesOnceAndALongPressLatches)
{
    av_OS_BR_Menu_Insert("https://a.example", "https://a.example", 1);
    // The two holds sit on either side of the latch limit: 44 ticks is still a click, 45 latches.
    // Their order matters, because the click leaves the button unlatched for the long press, and
    // the long press leaves it latched for the step after the loop.
    struct {
        uint32_t held;
        int16_t mode_after;
        uint8_t send_after;
    } cases[] = {{44, kBrModeLatch, 0}, {45, kBrModeLatched, 1}};
    for (auto& c : cases) {
        sharing_world.calls.clear();
        press(kBrSend, c.held);
        EXPECT_EQ(gBR_OS->mode[kBrSend], c.mode_after) << c.held;
        EXPECT_EQ(gBR_OS->send, c.send_after) << c.held;
        std::vector<std::string> expect{"VT_Set_URL_send 1", "com_user_ft_url https://a.example",
                                        "com_user_ft_url_complete"};
        // A plain click switches sending on for one share and off again at the end; a latched
        // button leaves it on, so the closing call must be absent.
        if (!c.send_after) expect.push_back("VT_Set_URL_send 0");
        EXPECT_EQ(sharing_world.calls, expect) << c.held;
    }
    // A click on the latched button turns sending off.
    sharing_world.calls.clear();
    press(kBrSend, 2);
    EXPECT_EQ(gBR_OS->mode[kBrSend], kBrModeLatch);
    EXPECT_EQ(sharing_world.calls, std::vector<std::string>{"VT_Set_URL_send 0"});
    // A press that ends outside the button does nothing.
    sharing_world.calls.clear();
    // Held for 80 ticks, well past the latch limit, so it is the place of the release and not its
    // timing that cancels the press.
    av_OS_BR_HandleClickContent(at(kUiMouseDown, centre(kBrSend), 10));
    av_OS_BR_HandleMouseUp(at(kUiMouseUp, UiPoint{200, 200}, 90));
    EXPECT_TRUE(sharing_world.calls.empty());
}

TEST_F(SharingWindowTest, ScreenSwitchWithLatchedSendSharesContinuously)
{
    GfxSurface desk{};
    ASSERT_EQ(gfx_surface_new(&desk, 32, 1024, 768), 1);
    ui_screen_fake_set(&desk);
    gfx_surface_dispose(&desk);
    // Sixty ticks latch the button. This has to come before the screen switch, which shares
    // continuously here because sending is already latched.
    press(kBrSend, 60);
    sharing_world.calls.clear();
    press(kBrScreen, 2);
    EXPECT_TRUE(overlay_showing());
    EXPECT_TRUE(sharing_world.continuous);
    EXPECT_EQ(sharing_count("com_user_screen_newframe"), 1) << testing::PrintToString(sharing_world.calls);
    EXPECT_EQ(sharing_count("com_user_screen_update"), 1);
    // The first frame went out when the switch was turned on; later ones come from the idle
    // handler, under a different call.
    av_OS_BR_Idle();
    EXPECT_EQ(sharing_count("com_user_screen_update_idle"), 1);
    press(kBrScreen, 2);
    EXPECT_FALSE(overlay_showing());
    EXPECT_FALSE(sharing_world.continuous);
    // The fake screen is set through a global call, so it is taken away again rather than left for
    // a later test.
    ui_screen_fake_set(nullptr);
}

TEST_F(SharingWindowTest, ScreenTheDesktopWithholdsTurnsTheSwitchOffWithAReason)
{
    GfxSurface desk{};
    ASSERT_EQ(gfx_surface_new(&desk, 32, 1024, 768), 1);
    ui_screen_fake_set(&desk);
    gfx_surface_dispose(&desk);
    press(kBrSend, 60);   // latched: the switch shares continuously
    // Refusal and failure come back as the switch is pressed, while an ended cast shows up later,
    // during idle, after sharing has begun.
    struct Case {
        int answer;
        bool after_start;   // the desktop ends a running cast
        const char* status;
    };
    const Case cases[] = {
        {kUiScreenRefused, false, "Screen sharing was not allowed"},
        {kUiScreenFailed, false, "Screen sharing is not available on this desktop"},
        {kUiScreenEnded, true, "Screen sharing was stopped by the desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // For the ended case the start must succeed first, so the fake answers ready and changes
        // its answer once the cast runs.
        ui_screen_fake_answer(c.after_start ? kUiScreenReady : c.answer);
        press(kBrScreen, 2);
        if (c.after_start) {
            EXPECT_TRUE(overlay_showing());
            EXPECT_TRUE(sharing_world.continuous);
            ui_screen_fake_answer(c.answer);
            av_OS_BR_Idle();
        }
        // The switch must fall back to off by itself. The next case relies on that too: its press
        // would otherwise turn the switch off instead of on.
        EXPECT_EQ(gBR_OS->screen, 0);
        EXPECT_EQ(gBR_OS->mode[kBrScreen], kBrModeOff);
        EXPECT_FALSE(overlay_showing());
        EXPECT_FALSE(sharing_world.continuous);
        // The status text is stored with its length in byte 0 and the characters from byte 1, so
        // the string is built from pointer and length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(gBR_OS->status + 1), gBR_OS->status[0]), c.status);
    }
    // While the desktop's chooser is up the switch stays on.
    ui_screen_fake_answer(kUiScreenAsking);
    press(kBrScreen, 2);
    // An idle pass while the answer is still open must not be taken for a refusal.
    av_OS_BR_Idle();
    EXPECT_EQ(gBR_OS->screen, 1);
    EXPECT_EQ(gBR_OS->mode[kBrScreen], kBrModeOn);
    ui_screen_fake_answer(-1);
    ui_screen_fake_set(nullptr);
}

TEST_F(SharingWindowTest, ClosingStopsUrlTrafficAndReopeningRestoresIt)
{
    // Leaves both directions on before closing: send is latched, and receive, which starts on, is
    // switched off and on again.
    press(kBrSend, 60);
    press(kBrReceive, 2);   // receive off
    EXPECT_EQ(sharing_count("com_user_ft_cancel_recv_all"), 1);
    press(kBrReceive, 2);   // back on
    sharing_world.calls.clear();
    av_OS_BR_HandleClickClose();
    EXPECT_FALSE(ui_browser_is_open());
    EXPECT_EQ(sharing_calls_of("VT_Set_URL"), (std::vector<std::string>{"VT_Set_URL_recv 0", "VT_Set_URL_send 0"}));
    sharing_world.calls.clear();
    ASSERT_EQ(ui_browser_open(), 1);
    // The same two settings return without a button press, so the choices outlast the closed
    // window.
    EXPECT_EQ(sharing_calls_of("VT_Set_URL"), (std::vector<std::string>{"VT_Set_URL_recv 1", "VT_Set_URL_send 1"}));
}

TEST_F(SharingWindowTest, StopCancelsBothWays)
{
    press(kBrStop, 2);
    EXPECT_EQ(sharing_world.calls,
              (std::vector<std::string>{"com_user_ft_cancel_recv_all", "com_user_ft_cancel_send_all"}));
}

TEST_F(SharingWindowTest, LentBitmapIsBoundedAndRounded)
{
    // Sides are rounded up to a multiple of 8, and 8184 is the largest accepted: 8185 would round
    // to 8192. Zero and negative sides are refused.
    struct {
        int32_t width, height;
        bool lent;
    } cases[] = {{101, 33, true}, {8184, 8, true}, {8185, 8, false}, {8, 8185, false}, {0, 10, false},
                 {-5, 10, false}, {1, 1, true}};
    for (auto& c : cases) {
        uint8_t* base = nullptr;
        int32_t row = 0;
        EXPECT_EQ(av_OS_BR_GetBits(c.width, c.height, &base, &row), c.lent) << c.width << "x" << c.height;
        if (!c.lent) continue;
        ASSERT_NE(base, nullptr);
        // At two bytes a pixel, width 101 rounds to 104 and needs at least 208 bytes a row; height
        // 33 rounds to 40. The checks are lower bounds, so a longer row is allowed.
        EXPECT_GE(row, ((c.width + 7) & ~7) * 2);
        EXPECT_GE(gBR_OS->bits.height, (c.height + 7) & ~7);
    }
}

TEST_F(SharingWindowTest, LargePictureScrollsAndSmallOneSitsTopLeft)
{
    uint8_t* base;
    int32_t row;
    // 600 x 500 in a content area of 308 x 248.
    ASSERT_TRUE(av_OS_BR_GetBits(600, 500, &base, &row));
    const int32_t ch = gBR_OS->content_rect.bottom - gBR_OS->content_rect.top;
    const int32_t cw = gBR_OS->content_rect.right - gBR_OS->content_rect.left;
    EXPECT_TRUE(ui_sb_visible(gBR_OS->vbar));
    // The range is the picture less the visible part: 500 - 248 = 252 down and 600 - 308 = 292
    // across. It uses the requested size, not the rounded one, so the padding can't be scrolled
    // into view.
    EXPECT_EQ(ui_sb_max(gBR_OS->vbar), 500 - ch);
    EXPECT_EQ(ui_sb_max(gBR_OS->hbar), 600 - cw);
    // Far more pages than the picture has, to show that the position stops at the maximum. The
    // negative thumb position below tests the other end.
    for (int k = 0; k < 100; ++k) av_OS_BR_Scroll(true, kUiSbPageDown);
    EXPECT_EQ(gBR_OS->scroll_v, 500 - ch);
    av_OS_BR_Scroll(true, kUiSbUpArrow);
    EXPECT_EQ(gBR_OS->scroll_v, 500 - ch - 8);
    av_OS_BR_ScrollThumb(false, -10000);
    EXPECT_EQ(gBR_OS->scroll_h, 0);
    // The picture's pixel at the scroll position shows at the content's corner.
    // The lent bitmap takes pixels big-endian, as the decoders write them.
    uint8_t* px = base + size_t(gBR_OS->scroll_v) * size_t(row);
    // 0x7C00 sets the top five colour bits and no others, which widens to full red, 0xFF0000. The
    // comparison masks off the highest byte, which holds no colour.
    px[0] = 0x7C, px[1] = 0x00;   // red
    av_OS_BR_UpdateBits(0);
    const GfxSurface* s = ui_window_surface(gBR_OS->window);
    EXPECT_EQ(gfx_get_pixel(s, gBR_OS->content_rect.left, gBR_OS->content_rect.top) & 0xFFFFFF, 0xFF0000u);

    // Asking for a new size replaces the picture, so the scroll position from the larger one must
    // not survive. Use the new base and row from here on.
    ASSERT_TRUE(av_OS_BR_GetBits(40, 30, &base, &row));
    EXPECT_FALSE(ui_sb_visible(gBR_OS->vbar));
    EXPECT_EQ(gBR_OS->scroll_v, 0);
}

// Drawing the picture while the window updates leaves nothing to update:
// an update that asked for another would redraw the window without end and
// keep every other record waiting behind it.
TEST_F(SharingWindowTest, AnUpdateWithAPictureShownAsksForNoOther)
{
    uint8_t* base;
    int32_t row;
    ASSERT_TRUE(av_OS_BR_GetBits(120, 90, &base, &row));
    av_OS_BR_UpdateBits(0);
    // Marks the content as needing a redraw, so that the handler has real work and a pending
    // update afterwards could come only from the drawing.
    ui_inval_rect(gBR_OS->window, gBR_OS->content_rect);
    av_OS_BR_HandleUpdateEvent();
    EXPECT_FALSE(ui_update_pending(gBR_OS->window));
    av_OS_BR_Scroll(true, kUiSbPageDown);
    av_OS_BR_UpdateBits(1);
    EXPECT_FALSE(ui_update_pending(gBR_OS->window));
}

TEST_F(SharingWindowTest, DropsNeedFileTransfer)
{
    const std::string path = outside("drop.txt");
    write(posix(path), "x");
    // The item points into path's own characters, so path must stay alive and unchanged while the
    // item is in use.
    const T_BrDragItem items[] = {{kBrFlavorFile, reinterpret_cast<const uint8_t*>(path.data()), path.size()}};
    sharing_world.ft_active = false;
    EXPECT_EQ(av_OS_BR_DragReceive(items, 1), kBrDragNotAccepted);
    EXPECT_TRUE(sharing_world.calls.empty());
    sharing_world.ft_active = true;
    // The explicit length keeps the zero byte in the middle; built from the literal alone, the
    // string would end after the first letter.
    const std::string nul("a\0b", 3);
    // File transfer is active by now, so the refusal is down to the items themselves: text with a
    // zero byte inside, and a flavor that isn't taken.
    const T_BrDragItem bad[] = {{kBrFlavorText, reinterpret_cast<const uint8_t*>(nul.data()), nul.size()},
                                {0x50494354, reinterpret_cast<const uint8_t*>("x"), 1}};
    EXPECT_EQ(av_OS_BR_DragReceive(bad, 2), kBrDragNotAccepted);
    EXPECT_EQ(av_OS_BR_DragReceive(items, 1), 0);
    // The trailing space in the prefix keeps com_user_ft_url_complete out of the result.
    EXPECT_EQ(sharing_calls_of("com_user_ft_url "), std::vector<std::string>{"com_user_ft_url " + path});
    EXPECT_GE(av_OS_BR_Menu_Find(path.c_str()), 0);
}

TEST(SharingPrefs, BrsrRecordReadsBackAndRefusesStrangers)
{
    T_BrPrefs p;
    p.open_at_quit = 1;
    p.top = -20;
    p.left = 700;
    p.height = 400;
    p.width = 300;
    p.frame = GfxRect{10, 20, 110, 321};
    uint8_t bytes[kBrsrSize];
    br_prefs_pack(p, bytes);
    // Numbers are stored high byte first and negatives in two's complement: -20 is FF EC, 700 is
    // 02 BC, 321 is 01 41. The version is in bytes 2 and 3, the open flag in byte 4, then top,
    // left, height, width and the frame as top, left, bottom, right.
    const uint8_t expect[kBrsrSize] = {0x00, 0x01, 0x00, 0x01, 1, 0, 0xFF, 0xEC, 0x02, 0xBC, 0x01, 0x90,
                                       0x01, 0x2C, 0, 10, 0, 20, 0, 110, 0x01, 0x41, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kBrsrSize), std::vector<uint8_t>(expect, expect + kBrsrSize));
    T_BrPrefs back = br_prefs_unpack(bytes, sizeof bytes);
    EXPECT_EQ(back.top, -20);
    EXPECT_EQ(back.width, 300);
    EXPECT_EQ(back.frame.right, 321);
    EXPECT_EQ(back.open_at_quit, 1);
    // Another size or version: the defaults.
    uint8_t other[kBrsrSize];
    memcpy(other, bytes, sizeof other);
    // Changes just the low byte of the version in an otherwise valid record, so nothing else can
    // cause the fallback. The 23-byte case is one byte short of a full record.
    other[3] = 2;
    for (auto r : {br_prefs_unpack(bytes, 23), br_prefs_unpack(other, kBrsrSize), br_prefs_unpack(nullptr, 0)}) {
        EXPECT_EQ(r.left, 490);
        EXPECT_EQ(r.height, 325);
        EXPECT_EQ(r.frame.bottom, 250);
        EXPECT_EQ(r.open_at_quit, 0);
    }
}

TEST_F(SharingTest, StoredSizesOutsideTheGrowLimitsAreBroughtIn)
{
    const GfxRect screen = ui_main_screen_bounds();
    // Oversized values come down to the screen's size, values that are too small rise to the
    // minimum, and 300 x 200 passes unchanged.
    struct {
        int16_t width, height, want_w, want_h;
    } cases[] = {
        {30000, 30000, int16_t(screen.right - screen.left), int16_t(screen.bottom - screen.top)},
        {-5, 0, kBrMinWidth, kBrMinHeight},
        {300, 200, 300, 200},
    };
    for (auto& c : cases) {
        T_BrPrefs p;
        p.open_at_quit = 1;
        p.width = c.width;
        p.height = c.height;
        p.frame = GfxRect{400, 900, 100, 50};   // inverted: nothing to capture
        uint8_t bytes[kBrsrSize];
        br_prefs_pack(p, bytes);
        // The record must be stored before av_OS_BR_Init, which reads it. The type and number are
        // the same ones the quit test reads back.
        ASSERT_EQ(av_Preferences_SaveResource(bytes, sizeof bytes, 0x62727372, 1000, "Sharing"), 0);
        av_OS_BR_Init();
        ASSERT_NE(gBR_OS, nullptr);
        EXPECT_EQ(gBR_OS->width, c.want_w);
        EXPECT_EQ(gBR_OS->height, c.want_h);
        sharing_world.calls.clear();
        SendScreenSelection(1);
        SendScreenSelection(0);
        EXPECT_EQ(sharing_count("com_user_screen_newframe"), 0);
        EXPECT_EQ(sharing_count("com_user_screen_pix_to_file"), 0);
        // Ends this round so that the next Init starts afresh. Shutdown stores a record of its
        // own, which the next pass overwrites with its case.
        av_OS_BR_Shutdown();
    }
}

TEST_F(SharingWindowTest, QuitStoresTheWindowAndFrameForTheNextStart)
{
    av_OS_BR_SetSize(400, 300);
    // The move takes left before top, so 120 is expected back as left and 200 as top.
    ui_move_window(gBR_OS->window, 120, 200);
    InitScreenCap(GfxRect{100, 150, 260, 411});
    // The window is still open at this point, which is why the record says to open it again.
    av_OS_BR_Shutdown();
    EXPECT_EQ(gBR_OS, nullptr);
    std::vector<uint8_t> bytes;
    av_Preferences_CopyResource(&bytes, 0x62727372, 1000);
    ASSERT_EQ(bytes.size(), kBrsrSize);
    const T_BrPrefs p = br_prefs_unpack(bytes.data(), bytes.size());
    EXPECT_EQ(p.open_at_quit, 1);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 300);
    EXPECT_EQ(p.left, 120);
    EXPECT_EQ(p.top, 200);
    av_OS_BR_Init();
    ASSERT_NE(gBR_OS, nullptr);
    // No open call is made here: Init brings the window back because of the stored flag.
    EXPECT_TRUE(ui_browser_is_open());
    GfxRect f;
    GetOverlaySelect(&f);
    EXPECT_EQ(f.top, 100);
    EXPECT_EQ(f.left, 150);
    EXPECT_EQ(f.bottom, 260);
    EXPECT_EQ(f.right, 411);
    // The selection lies 3 pixels inside the frame on each edge checked: 150 + 3 = 153 and 260 - 3
    // = 257.
    EXPECT_EQ(overlay_selection().left, 153);
    EXPECT_EQ(overlay_selection().bottom, 257);
}

}  // namespace
