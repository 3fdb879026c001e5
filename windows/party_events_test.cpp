// The party window's events: opening and reopening, placement around the
// other windows, clicks and tracked collapsors, press-and-hold buttons
// released anywhere, the popup's renumbering, hover tips, Copy, drops and
// the task-bar alert.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <sys/stat.h>

#include "host/file_test_root.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_taskbar.h"
#include "session/cc_records.h"
#include "tests/support/app/shell_fake.h"
#include "video/upper_calls.h"
#include "video/vp_records.h"
#include "windows/chat_window.h"
#include "windows/self_view.h"
#include "windows/party_res.h"
#include "windows/party_test_env.h"

namespace {

// Adds to the party environment helpers for extra windows and clicks. Windows and dialog made here
// are disposed before the base class tears down the rest.
class PartyEvents : public PartyTest {
protected:
    void TearDown() override
    {
        for (UiWindow* w : made_) ui_dispose_window(w);
        if (splash_ != nullptr) ui_dispose_dialog(splash_);
        PartyTest::TearDown();
    }
    // Takes left before top, whereas GfxRect lists top first. The window is kept in made_, so a
    // test need not dispose of it.
    UiWindow* window_at(int16_t left, int16_t top, int16_t w, int16_t h, bool visible = true)
    {
        UiWindowDesc d;
        d.bounds = GfxRect{top, left, int16_t(top + h), int16_t(left + w)};
        d.visible = visible;
        d.title = "other";
        UiWindow* win = ui_new_window(d);
        made_.push_back(win);
        return win;
    }
    // The grid cell (row v, column h) the window was placed in: rows 210
    // apart from 20, columns 161 apart from 0. The desktop's frame may
    // shift the window by a pixel or two once it is shown.
    static UiPoint where(T_cP* p)
    {
        const GfxRect c = ui_window_bounds(p->os_cp->normal);
        // The added 8 absorbs the frame's shift before the division rounds down: a top of 228
        // gives (228 - 20 + 8) / 210 = 1, where without it the result would be 0.
        return UiPoint{int16_t((c.top - 20 + 8) / 210), int16_t((c.left + 8) / 161)};
    }
    static UiPoint centre(const GfxRect& r)
    {
        return UiPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
    }
    // Calls the handlers directly with the rect's centre: a mouse-down goes to HandleClickContent,
    // anything else to HandleMouseUp. A full click takes two calls.
    static void click(T_cP* p, const GfxRect& r, uint16_t what = kUiMouseDown)
    {
        const UiPoint c = centre(r);
        const T_UiEvent ev = mouse_at(p->os_cp->normal, what, c.h, c.v);
        if (what == kUiMouseDown) av_UI_CPWindow_HandleClickContent(ev, p->os_cp->normal);
        else av_UI_CPWindow_HandleMouseUp(ev);
    }
    std::vector<UiWindow*> made_;
    // A test that disposes of the dialog itself must set this back to null, or TearDown would
    // dispose of it twice.
    UiDialog* splash_ = nullptr;
};

TEST_F(PartyEvents, OpenShowsReopenKeepsCloseHides)
{
    T_cP* p = open_party("Ann");
    UiWindow* w = p->os_cp->normal;
    EXPECT_TRUE(ui_window_visible(w));
    EXPECT_EQ(ui_get_wtitle(w), "Ann");
    EXPECT_EQ(g_shell.windows_opened, 1);
    EXPECT_EQ(av_UI_CPWindow_Window2cP(w), p);
    EXPECT_EQ(av_UI_CPWindow_Window2cP(p->os_cp->collapsed), p);
    EXPECT_FALSE(ui_window_visible(p->os_cp->collapsed));
    EXPECT_FALSE(ui_update_pending(w));   // drawn and validated at once
    // A close without disposal: the window is hidden but kept, which the reopening below relies
    // on.
    av_OS_CP_CloseWindow(p, 0);
    EXPECT_FALSE(ui_window_visible(w));
    EXPECT_EQ(p->video_panel_open, kCPHidden);
    EXPECT_EQ(g_shell.windows_closed, 1);
    av_UI_CPWindow_Open(p);
    EXPECT_EQ(p->os_cp->normal, w);
    EXPECT_TRUE(ui_window_visible(w));
    // Showing the kept window again is not announced as a new one, so the count stays at 1.
    EXPECT_EQ(g_shell.windows_opened, 1);
    av_OS_CP_CloseWindow(p, 1);
    EXPECT_EQ(p->os_cp->normal, nullptr);
    // w is disposed by now; it is only compared as a pointer, not used as a window.
    EXPECT_EQ(av_UI_CPWindow_Window2cP(w), nullptr);
    av_OS_CP_CloseWindow(p, 1);   // nothing current: nothing happens
    // The hiding close and the disposing close each counted once; the third call returned before
    // its notice.
    EXPECT_EQ(g_shell.windows_closed, 2);
}

// A picture the video layer writes straight into the window's surface and
// presents reaches the screen: what the desktop shows then is what a fresh
// paint of the window shows, the picture included.
TEST_F(PartyEvents, PresentedPictureReachesTheScreen)
{
    T_cP* p = open_party("ann");
    // Lets the window's first paint finish, so that what appears later comes from the present call
    // and not from that paint.
    ui_pump();
    GfxRect vr{};
    GfxSurface* s = av_OS_CP_Surface(p, &vr);
    ASSERT_NE(s, nullptr);
    ASSERT_LT(vr.top, vr.bottom);
    // An orange with 16 bits per channel; the top bytes of FFFF, 8000 and 0000 give the FF8000
    // expected below.
    gfx_fill_rect(s, vr, gfx_native(s->depth, 0xFFFF, 0x8000, 0));
    av_OS_Present(s, vr);
    ui_pump();
    auto* w = static_cast<QWidget*>(ui_window_widget(p->os_cp->normal));
    // Taken from the screen, whereas painted below has the widget render itself afresh. Both are
    // converted to one format so they can be compared as a whole.
    const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint mid((vr.left + vr.right) / 2, (vr.top + vr.bottom) / 2);
    // Checked first to tell the failures apart: a wrong surface fails here, and a right surface
    // that was not presented fails on the next line.
    EXPECT_EQ(painted.pixel(mid) & 0xFFFFFF, 0xFF8000u) << "the surface does not hold the picture";
    EXPECT_EQ(shown.pixel(mid) & 0xFFFFFF, 0xFF8000u) << "the screen does not show the presented picture";
    EXPECT_EQ(shown, painted) << "the screen differs from a fresh paint";
}

TEST_F(PartyEvents, RoomMembersOpenWithButtonsHiddenWhenSet)
{
    // Both settings must be in place before the party opens, because opening is when the buttons
    // are hidden.
    call_world().in_my_conf = true;
    gCC_Conf_hideButtons = 1;
    T_cP* p = open_party("Ann");
    EXPECT_TRUE(p->buttons_hidden);
    EXPECT_EQ(height(p), 151);   // status bar, picture and banner
}

TEST_F(PartyEvents, OpensRightBehindTheSplash)
{
    static const UiDialogTemplate kSplash{1006, {100, 100, 300, 400}, "", nullptr, 0, true, true};
    splash_ = ui_get_new_dialog(kSplash);
    ASSERT_NE(splash_, nullptr);
    call_world().splash = splash_;
    UiWindow* sw = ui_dialog_window(splash_);
    ASSERT_EQ(ui_front_window(), sw);
    T_cP* p = open_party("Ann");
    EXPECT_EQ(ui_front_window(), sw);
    // Directly behind the splash, with no window in between.
    EXPECT_EQ(ui_next_window(sw), p->os_cp->normal);
    // Without the splash it opens in front of everything.
    call_world().splash = nullptr;
    ui_dispose_dialog(splash_);
    splash_ = nullptr;
    T_cP* q = open_party("Bob");
    EXPECT_EQ(ui_front_window(), q->os_cp->normal);
}

TEST_F(PartyEvents, FirstPassAvoidsSelfViewPartiesAndAddressBook)
{
    T_cP* a = open_party("Ann");
    EXPECT_EQ(where(a).v, 0);
    EXPECT_EQ(where(a).h, 0);
    // Disposed, not hidden: a hidden party window would go on holding the first place.
    av_OS_CP_CloseWindow(a, 1);
    // Spans 20 to 338 in the first column, so it blocks that column in the first row and in the
    // second, which starts at 230. Its corner at (0, 20) leaves the grid's origin unchanged.
    gLAVData.window = window_at(0, 20, 160, 318, false);   // tested even while hidden
    T_cP* b = open_party("Bob");
    EXPECT_EQ(where(b).h, 1);
    EXPECT_EQ(where(b).v, 0);
    // Starts at 322, where the third column begins, and reaches 622, so it blocks the third and
    // fourth columns of the first row. Bob already holds the second.
    call_world().address_book = window_at(322, 20, 300, 300);
    T_cP* c = open_party("Cat");
    EXPECT_EQ(where(c).v, 1);   // the first row is taken
    EXPECT_EQ(where(c).h, 1);
    // TearDown disposes of this window, so the shared pointer is cleared first.
    gLAVData.window = nullptr;
}

TEST_F(PartyEvents, SecondPassPlacesOverTheChatWindow)
{
    // The chat window, open and made to cover the first places.
    av_UI_ChatWindow_Initialize();
    ASSERT_TRUE(av_UI_IsChatWindowOpen());
    gChatData.height = 600;
    gChatData.width = 800;
    av_UI_ChatWindow_Resize();
    ui_move_window(av_UI_ChatWindow_GetWindowPtr(), 0, 0);
    // The first pass finds the chat window in the way; the second does not look at it and takes
    // the very first place.
    T_cP* p = open_party("Ann");
    EXPECT_EQ(where(p).v, 0);
    EXPECT_EQ(where(p).h, 0);
    T_cP* q = open_party("Bob");
    EXPECT_EQ(where(q).v, 0);
    // The second pass still avoids other parties, so Bob moves on to the next column.
    EXPECT_EQ(where(q).h, 1);
    av_UI_ChatWindow_Shutdown();
}

TEST_F(PartyEvents, ClicksPressButtonsWithTheirSound)
{
    T_cP* p = open_party("Ann");
    calls_clear();
    click(p, p->os_cp->button_rect[2]);
    // Checked before the mouse comes up: this button acts on the press itself, and the release
    // only clears the record of it.
    EXPECT_FALSE(p->sw_chat);
    EXPECT_EQ(g_OS_CP_Down_cP, p);
    EXPECT_EQ(g_OS_CP_Down_button, 2);
    click(p, p->os_cp->button_rect[2], kUiMouseUp);
    EXPECT_EQ(g_OS_CP_Down_cP, nullptr);
    // Hidden buttons take no clicks.
    av_UI_CP_Menu_Buttons(p);
    // Aims at the area below the picture, centred 25 under its bottom edge and at h = 105. With
    // the bar hidden the button loop is skipped, so no press is recorded.
    click(p, GfxRect{int16_t(p->video_rect.bottom + 20), 100, int16_t(p->video_rect.bottom + 30), 110});
    EXPECT_EQ(g_OS_CP_Down_cP, nullptr);
    EXPECT_TRUE(p->sw_video);
}

TEST_F(PartyEvents, HoldButtonReleasedOutsideTheWindowStillReleases)
{
    T_cP* p = open_party("Ann", kCPModeConnect);
    // Connect mode brings the press-and-hold buttons: 15 is reported as video and 16 as audio. The
    // down call is expected before any release.
    click(p, p->os_cp->button_rect[15]);
    EXPECT_EQ(calls_of("com_user_avm_av_button_hit"),
              std::vector<std::string>{"com_user_avm_av_button_hit Ann video down"});
    T_UiEvent up;
    up.what = kUiMouseUp;
    // v comes first, so this is 590 down and 790 across. The handler does not test the point for a
    // held button.
    up.where = UiPoint{590, 790};   // far from the window
    av_UI_CPWindow_HandleMouseUp(up);
    EXPECT_EQ(calls_of("com_user_avm_av_button_hit").back(), "com_user_avm_av_button_hit Ann video up");
    // The party going away between press and release forgets the press.
    click(p, p->os_cp->button_rect[16]);
    // Clears the recorded press, so the mouse-up that follows finds no button to release and no
    // audio up is sent.
    av_UI_cP_onClose(p);
    av_UI_CPWindow_HandleMouseUp(up);
    EXPECT_EQ(count_of("com_user_avm_av_button_hit Ann audio up"), 0);
}

TEST_F(PartyEvents, CollapsorsAreTrackedUntilTheMouseComesUp)
{
    T_cP* p = open_party("Ann");
    const GfxRect r = p->os_cp->scollapsor_rect;
    // Pressed, dragged out and released outside: nothing changes.
    click(p, r);
    EXPECT_TRUE(av_UI_CPWindow_Tracking());
    // One event serves for the move and the release, as both handlers read only its position, h =
    // 80 and v = 5.
    const T_UiEvent away = mouse_at(p->os_cp->normal, kUiMouseUp, 80, 5);
    av_UI_CPWindow_HandleMouseMove(away);
    av_UI_CPWindow_HandleMouseUp(away);
    EXPECT_FALSE(av_UI_CPWindow_Tracking());
    EXPECT_FALSE(p->stats_open);
    // The idle pass runs while the button is down.
    click(p, r);
    av_UI_CP_Idle();
    EXPECT_TRUE(av_UI_CPWindow_Tracking());
    // The release point is tested afresh, so the collapsor acts here wherever the idle pass last
    // saw the real mouse.
    click(p, r, kUiMouseUp);
    EXPECT_TRUE(p->stats_open);
    EXPECT_EQ(height(p), 260);
    // The video collapsor is inert while the picture area is closed and no
    // picture came; with one it closes the area.
    av_UI_CP_DoVCollapsor(p);
    // Guards the setup: the next click shows an inert collapsor only if the area really is closed
    // and vr is not set.
    ASSERT_FALSE(p->video_shown);
    click(p, p->os_cp->vcollapsor_rect);
    EXPECT_FALSE(av_UI_CPWindow_Tracking());
    call_world_give_picture(p, 160, 120, 3);
    // vr is set now, so the press is tracked although the area was closed, and after the release
    // the area is expected to be open.
    click(p, p->os_cp->vcollapsor_rect);
    click(p, p->os_cp->vcollapsor_rect, kUiMouseUp);
    EXPECT_TRUE(p->video_shown);
}

// With a profile available "View profile" becomes item 3 and later items move down by one: Send
// Files is 3 without it and 4 with it, while item 2 stays the same.
TEST_F(PartyEvents, PopupRenumbersAroundViewProfile)
{
    struct Case {
        bool profile;
        int16_t item;
        const char* want;
    };
    const Case cases[] = {
        {false, 2, "com_uc_send_menu_hit Ann"},
        {false, 3, "com_uc_files_menu_hit Ann"},
        {true, 3, "com_uc_profile_menu_hit Ann"},
        {true, 4, "com_uc_files_menu_hit Ann"},
        {true, 11, "com_uc_block_menu_hit Ann"},
        {true, 2, "com_uc_send_menu_hit Ann"},
    };
    T_cP* p = open_party("Ann");
    for (const Case& c : cases) {
        call_world().profile_active = c.profile;
        calls_clear();
        // Static because the timer's lambda captures nothing and can still reach them.
        static int16_t item;
        static std::string third;
        item = c.item;
        // Queued before the popup opens: the click handler waits in the menu, and the timer fires
        // there to read the third item and choose one.
        QTimer::singleShot(0, [] {
            third = ui_get_menu_item_text(kCPMenuPopup, 3);
            ui_menu_trigger(kCPMenuPopup, item);
        });
        av_UI_CPWindow_Popup_HandleClick(p);
        EXPECT_EQ(third, c.profile ? "View profile" : "Send Files");
        ASSERT_FALSE(call_world().calls.empty());
        EXPECT_EQ(call_world().calls.front(), c.want) << c.item;
        // The send command may run only for the cases that ask for it, so a choice that triggers
        // two commands would show up here.
        EXPECT_EQ(count_of("com_uc_send_menu_hit"), c.want == std::string("com_uc_send_menu_hit Ann") ? 1 : 0);
    }
    // The last case leaves the profile active, so 2 keeps its number and 3 is shown as 4.
    EXPECT_EQ(cp_mi(2), 2);
    EXPECT_EQ(cp_mi(3), 4);
}

TEST_F(PartyEvents, PopupSubmenusSetSizeAndFrameRate)
{
    T_cP* p = open_party("Ann");
    static bool two_checked;
    QTimer::singleShot(0, [] {
        // Read before the choice is made, so it shows the check mark for the size in force when
        // the menu opened.
        two_checked = ui_menu_item_checked(kCPMenuSize, 2);
        ui_menu_trigger(kCPMenuSize, 3);
    });
    av_UI_CPWindow_Popup_HandleClick(p);
    EXPECT_TRUE(two_checked);
    EXPECT_EQ(p->display_mode, 3);
    EXPECT_EQ(width(p), 320);
    // Each popup needs its own timer, as one shot serves one opening of the menu.
    QTimer::singleShot(0, [] { ui_menu_trigger(kCPMenuFrameRate, 1); });
    av_UI_CPWindow_Popup_HandleClick(p);
    EXPECT_EQ(p->frame_rate, 1);
    EXPECT_FALSE(p->imp2_wanted);
}

TEST_F(PartyEvents, HoverShowsTheItemsTipOnTheOtherRow)
{
    T_cP* p = open_party("Ann");
    T_OsCP* os = p->os_cp;
    const UiPoint c = centre(os->button_rect[0]);
    // A null event is the one kind that draws a tip; the same point with a mouse-down is tried
    // further down.
    T_UiEvent ev = mouse_at(os->normal, kUiNullEvent, c.h, c.v);
    GfxRect r{};
    EXPECT_EQ(av_UI_CPWindow_HandleStopEvent(ev, &r, os->normal), 1);
    ASSERT_NE(os->tip, nullptr);
    // The first byte is the length, so the text is taken from the second byte on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(os->tip + 1), os->tip[0]), "Stop incoming video");
    EXPECT_EQ(os->tip_rect.top, os->button_tip_at[0].v - 10);
    EXPECT_EQ(r.top - ui_window_bounds(os->normal).top, os->button_rect[0].top);
    // The tip is drawn black on cyan inside its rect, and goes with the mouse.
    auto cyan = [os] {
        int n = 0;
        for (int v = os->tip_rect.top; v < os->tip_rect.bottom; ++v)
            for (int h = os->tip_rect.left; h < os->tip_rect.right; ++h) n += window_pixel(os->normal, h, v) == 0x00FFFFu;
        return n;
    };
    EXPECT_GT(cyan(), 100);
    av_UI_CPWindow_HandleMoveEvent(ev, &r, os->normal);
    EXPECT_EQ(os->tip, nullptr);
    EXPECT_EQ(cyan(), 0);
    // A mouse record only answers the rect; a miss answers nothing.
    ev.what = kUiMouseDown;
    // Returns 0 and sets no tip, even though the point still lies on the button.
    EXPECT_EQ(av_UI_CPWindow_HandleStopEvent(ev, &r, os->normal), 0);
    EXPECT_EQ(os->tip, nullptr);
    const T_UiEvent miss = mouse_at(os->normal, kUiNullEvent, 80, 60);
    EXPECT_EQ(av_UI_CPWindow_HandleStopEvent(miss, &r, os->normal), 0);
    // r held the button's rect from the call before, so an empty rect proves that a miss resets
    // it.
    EXPECT_EQ(r.bottom - r.top, 0);
}

TEST_F(PartyEvents, CopyPutsThePictureOnTheClipboardPixelEqual)
{
    T_cP* p = open_party("Ann");
    T_VR* vr = call_world_give_picture(p, 160, 120, 9);
    // Item 4 is Copy, so this takes the menu's route to the clipboard.
    av_UI_CPWindow_HandleEditMenu(p->os_cp->normal, 4);
    UiPicture* pic = ui_scrap_get_picture();
    ASSERT_NE(pic, nullptr);
    const GfxSurface* px = ui_picture_pixels(pic);
    ASSERT_EQ(px->width, 160);
    ASSERT_EQ(px->height, 120);
    int off = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // Rows are row_bytes apart and each pixel takes 4 bytes: byte 0 is left out and bytes
            // 1 to 3 are red, green and blue.
            const uint8_t* s = vr->shown->pixels + y * vr->shown->row_bytes + x * 4;
            const uint32_t want = uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
            // Counts mismatches instead of failing on each of the 19200 pixels, so a wrong copy
            // gives one message with the extent of the damage.
            off += (gfx_get_pixel(px, x, y) & 0xFFFFFF) != want;
        }
    EXPECT_EQ(off, 0);
    ui_kill_picture(pic);
    // Without a picture nothing is put there.
    ui_scrap_clear();
    // The scrap was emptied just before, so a size of 0 afterwards shows that the copy returned
    // without putting anything there.
    p->vr = nullptr;
    av_UI_CPWindow_CopyVideo(p);
    EXPECT_EQ(ui_scrap_picture_size(), 0);
}

TEST_F(PartyEvents, EditMenuOffersCopyOnly)
{
    // The order matters, as items are addressed by position: Cut is 3, Copy 4, Paste 5, Clear 6
    // and All 8.
    static const UiMenuItemDesc kItems[] = {{"Undo"}, {"-"}, {"Cut"}, {"Copy"}, {"Paste"}, {"Clear"}, {"-"}, {"All"}};
    ui_new_menu(UiMenuDesc{129, "Edit", kItems, 8});
    T_cP* p = open_party("Ann");
    av_UI_CPWindow_AdjustEditMenu(p->os_cp->normal, 129);
    const bool want[] = {true, false, false, true, false, false, false, false};
    for (int16_t i : {3, 4, 5, 6, 8}) {
        // Item numbers start at 1 and the array at 0. Undo and the second divider are not checked.
        EXPECT_EQ(ui_menu_item_enabled(129, i), want[i - 1]) << i;
    }
    ui_dispose_menu(129);
}

TEST_F(PartyEvents, DropsOfferFilesAndFoldersOrAreRefused)
{
    T_cP* p = open_party("Ann");
    UiWindow* w = p->os_cp->normal;
    // 305 characters, over the limit of 255.
    const std::string long_path = "Home:" + std::string(300, 'a');
    struct Case {
        const char* what;
        std::vector<UiDropItem> items;
        bool send_enabled, offer_ok;
        int16_t want;
        std::vector<std::string> offered;
    };
    // Each item gives whether it is a file, then the host path or text, then the colon path, which
    // is the one offered. In the last case the file is offered but not taken, so the drop is
    // refused although the call is logged.
    const Case cases[] = {
        {"a folder", {{true, "/home/u/Work", "Home:u:Work:"}}, true, true, 0,
         {"com_send_file_message Ann Home:u:Work"}},
        {"a file and a text", {{false, "hello", ""}, {true, "/tmp/a.txt", "Tmp:a.txt"}}, true, true, 0,
         {"com_send_file_message Ann Tmp:a.txt"}},
        {"send disabled", {{true, "/tmp/a.txt", "Tmp:a.txt"}}, false, true, kDragNotAcceptedErr, {}},
        {"only text", {{false, "hello", ""}}, true, true, kDragNotAcceptedErr, {}},
        {"a path too long to name", {{true, "/x", long_path}}, true, true, kDragNotAcceptedErr, {}},
        {"the core takes none", {{true, "/tmp/a.txt", "Tmp:a.txt"}}, true, false, kDragNotAcceptedErr,
         {"com_send_file_message Ann Tmp:a.txt"}},
    };
    for (const Case& c : cases) {
        calls_clear();
        script(p).send_enabled = c.send_enabled;
        script(p).file_offer_result = c.offer_ok;
        EXPECT_EQ(av_UI_CPWindow_DragReceive(w, 0, c.items), c.want) << c.what;
        EXPECT_EQ(calls_of("com_send_file_message"), c.offered) << c.what;
    }
    // A window that belongs to no party is refused before its items are looked at.
    EXPECT_EQ(av_UI_CPWindow_DragReceive(window_at(10, 10, 50, 50), 0, cases[0].items), kDragNotAcceptedErr);
}

// The same through the desktop: the window's drop handler is installed
// when it opens, and a drop it refuses is left to the desktop.
TEST_F(PartyEvents, DesktopDropsReachTheOpenWindow)
{
    // A real folder with a space in its name, so the drop passes through the desktop's own path
    // conversion.
    HostFileTestRoot files;
    const std::string folder = files.base() + "/Shared Work";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    T_cP* p = open_party("Ann");
    UiWindow* w = p->os_cp->normal;
    calls_clear();
    EXPECT_TRUE(drop_on_window(w, {folder}));
    const std::vector<std::string> offered = calls_of("com_send_file_message Ann ");
    ASSERT_EQ(offered.size(), 1u);
    const std::string path = offered[0].substr(strlen("com_send_file_message Ann "));
    EXPECT_NE(path.find("Shared Work"), std::string::npos);
    // A folder's trailing colon must be gone by the time the path is offered.
    EXPECT_NE(path.back(), ':');
    calls_clear();
    EXPECT_FALSE(drop_on_window(w, {}, "just text"));
    script(p).send_enabled = false;
    // The same folder was accepted above, so the refusal comes from sending being disabled.
    EXPECT_FALSE(drop_on_window(w, {folder}));
    EXPECT_EQ(count_of("com_send_file_message"), 0);
}

TEST_F(PartyEvents, CallInTheBackgroundShowsNameAndPictureInTheTaskBar)
{
    T_cP* p = open_party("Ann");
    // The alert needs both conditions, the program in the background and a picture; each of the
    // first two calls lacks at least one of them.
    av_OS_CP_Alert(p);   // in front: nothing
    EXPECT_FALSE(ui_taskbar_picture(nullptr));
    call_world().in_background = 1;
    av_OS_CP_Alert(p);   // no picture yet: nothing
    EXPECT_FALSE(ui_taskbar_picture(nullptr));
    T_VR* vr = call_world_give_picture(p, 160, 120, 5);
    av_OS_CP_Alert(p);
    GfxSurface tile{};
    ASSERT_TRUE(ui_taskbar_picture(&tile));
    EXPECT_TRUE(av_OS_CP_BounceInstalled());
    ASSERT_EQ(tile.width, 128);
    // Below the name bar the picture's middle, one to one.
    const uint8_t* s = vr->shown->pixels + (8 + 70 - 16) * vr->shown->row_bytes + (16 + 64) * 4;
    EXPECT_EQ(gfx_get_pixel(&tile, 64, 70) & 0xFFFFFF, uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3]);
    // A point near the top right corner, inside the name bar, so it shows the bar's colour and not
    // the picture.
    EXPECT_EQ(gfx_get_pixel(&tile, 127, 1) & 0xFFFFFF, 0x38E0F8u);
    gfx_surface_dispose(&tile);
    // Ends the bounce; taking the picture out of the task bar is left to av_OS_CP_RestoreDock
    // below.
    NotifyResponse();
    EXPECT_FALSE(av_OS_CP_BounceInstalled());
    av_OS_CP_RestoreDock();
    EXPECT_FALSE(ui_taskbar_picture(nullptr));
    EXPECT_FALSE(av_OS_CP_DockChanged());
}

}  // namespace
