// The participant list in a scripted room: layout for expanded and
// collapsed rows, the title and footer texts, rebuilding (sound 0 only when
// the list changed), row buttons and indicators redrawn by the party
// logic, the picture click, the collapsor and the row drag as state
// machines fed by mouse records, the popup menu and hover tips.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/ui_sounds.h"
#include "host/clock.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_sound.h"
#include "media/media_state.h"
#include "windows/participant_list_res.h"
#include "windows/participant_list_test_env.h"

namespace {

// One 60 Hz tick in whole milliseconds, rounded up: 1000 / 60 is 16, plus 1 gives 17. Seven of
// these make 119 ms, past the 116.7 ms that seven real ticks last; with 16 the sum would be 112 ms
// and fall short.
constexpr uint32_t kTickMs = 1000 / 60 + 1;

// Arguments run top, left, bottom, right, as in GfxRect, not x before y. Taking int keeps the
// casts to int16_t out of the expected values below.
GfxRect rect(int t, int l, int b, int r) { return GfxRect{int16_t(t), int16_t(l), int16_t(b), int16_t(r)}; }

// Answers just true or false, so a failed check prints no coordinates; the loops add the row index
// to the message for that reason.
bool same(const GfxRect& a, const GfxRect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

std::string footer()
{
    // The buffer must hold the text and its final zero; the longest footer expected here, "No
    // other guests", takes 15 characters.
    char text[32];
    av_OS_PL_BotText(-1, text, sizeof text);
    return text;
}

// Black pixels inside r (text drawn there).
int black_in(const GfxRect& r)
{
    // Bottom and right are exclusive. The match is exact, so a grey edge pixel of a glyph does not
    // count, and the callers compare with a low bound such as 20 instead of a fixed number.
    int n = 0;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h) n += window_pixel(gOS_PL.window, h, v) == 0;
    return n;
}

// Counts the background colour of the hover tip. A positive count shows that the tip was painted,
// and zero after it goes shows that the list drew its own content back over it.
int cyan_in(const GfxRect& r)
{
    int n = 0;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h) n += window_pixel(gOS_PL.window, h, v) == 0x00FFFFu;
    return n;
}

// Adds nothing to the fixture; it gives the tests their suite name. ListTest makes the list before
// each test and shuts it down afterwards, so no test sees the rows of another.
class ParticipantList : public ListTest {};

// Sets the expanded flags by hand and lets av_OS_PL_Resize do the layout. Rows start at 15, below
// the title bar, and take 53 pixels expanded or 16 collapsed; the footer adds 16. With the middle
// row collapsed: 15 + 53 = 68, + 16 = 84, + 53 = 137, + 16 = 153 for the window.
TEST_F(ParticipantList, RowsLayOutExpandedAndCollapsed)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> expanded;   // top to bottom
        std::vector<GfxRect> rows;
        int16_t height;
    };
    // The fully expanded case has to stay last, because the item checks after the loop read the
    // first row as that case leaves it.
    const Case cases[] = {
        {"three, the middle collapsed", {1, 0, 1},
         {rect(15, 0, 68, 160), rect(68, 0, 84, 160), rect(84, 0, 137, 160)}, 153},
        {"three collapsed", {0, 0, 0}, {rect(15, 0, 31, 160), rect(31, 0, 47, 160), rect(47, 0, 63, 160)}, 79},
        {"three expanded", {1, 1, 1}, {rect(15, 0, 68, 160), rect(68, 0, 121, 160), rect(121, 0, 174, 160)}, 190},
    };
    std::vector<T_cP*> p = join({"Cy", "Bea", "Al"});   // listed Al, Bea, Cy
    // p follows the order of joining while the list shows the newest party first, so the indexes
    // are turned round here to match the expected rows.
    const std::vector<T_cP*> top_down = {p[2], p[1], p[0]};
    EXPECT_EQ(rows(), (std::vector<std::string>{"Al", "Bea", "Cy"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < 3; ++i) top_down[i]->pl_expanded = c.expanded[i];
        av_OS_PL_Resize();
        EXPECT_EQ(height(), c.height);
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(top_down[i]->pl_row, c.rows[i])) << i;
        EXPECT_TRUE(same(gOS_PL.footer_rect, rect(c.height - 16, 0, c.height, 160)));
    }
    // The first row's items, below its name bar (B = 31).
    const T_OsPL* r = top_down[0]->os_pl;
    // The collapsor fills the left 16 pixels of the name bar, which spans 15 to 31. The offsets
    // below count from B: the picture starts at B + 3 = 34 and the first line of buttons at B + 1
    // = 32.
    EXPECT_TRUE(same(r->collapsor_rect, rect(15, 0, 31, 16)));
    EXPECT_TRUE(same(r->picture_rect, rect(34, 4, 64, 44)));
    // Ids do not follow the screen order. From left to right the first line holds buttons 0, 2, 1
    // and 3, starting at 54 and 16 pixels apart; button 4 sits on the second line, 18 pixels lower
    // and 56 wide.
    EXPECT_TRUE(same(r->button_rect[0], rect(32, 54, 48, 70)));
    EXPECT_TRUE(same(r->button_rect[2], rect(32, 70, 48, 86)));
    EXPECT_TRUE(same(r->button_rect[1], rect(32, 86, 48, 102)));
    EXPECT_TRUE(same(r->button_rect[3], rect(32, 102, 48, 118)));
    EXPECT_TRUE(same(r->button_rect[4], rect(50, 102, 66, 158)));
    EXPECT_TRUE(same(r->meter_rect, rect(35, 124, 44, 156)));
    EXPECT_TRUE(same(r->indicator_rect[1], rect(50, 86, 66, 102)));
    EXPECT_EQ(r->button_tip_at[4].v, 48);
    EXPECT_EQ(r->indicator_tip_at[3].h, 74);
}

// Walks one list through its states in order: open but in no room, alone in a room, with guests,
// renamed by a second join, and out of the room again. Each step builds on the one before.
TEST_F(ParticipantList, TitleAndFooterFollowTheRoom)
{
    av_OS_PL_OpenWindow();
    // The title is a length byte followed by the characters, without a final zero, so the string
    // is built from title + 1 and title[0].
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gOS_PL.title + 1), gOS_PL.title[0]), "Not in room");
    // -1 stands for being in no room, which keeps it apart from the count in a room without
    // guests.
    EXPECT_EQ(av_UI_PL_GetCount(), -1);
    EXPECT_EQ(footer(), "");
    EXPECT_EQ(black_in(gOS_PL.footer_rect), 0);
    join({});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gOS_PL.title + 1), gOS_PL.title[0]), "Lab");
    av_OS_PL_DrawAll();
    EXPECT_EQ(footer(), "No other guests");
    EXPECT_GT(black_in(gOS_PL.footer_rect), 20);
    call_world_party("Ann");
    call_world_party("Bob");
    // av_UI_PL_UpdateList just asks for a rebuild; the next av_UI_PL_Idle does it. Without both
    // calls the footer would not yet count Ann and Bob.
    av_UI_PL_UpdateList(0);
    av_UI_PL_Idle();
    // Two parties were added and the text says 3, so the number takes in one more than the parties
    // in the list. With no party the text is "No other guests", not "1 guest".
    EXPECT_EQ(footer(), "3 guests");
    // A long room name keeps 31 characters.
    av_UI_PL_JoinConf(std::string(80, 'R').c_str(), 0);
    EXPECT_EQ(gOS_PL.title[0], 31);
    av_UI_PL_LeaveConf();
    EXPECT_EQ(av_UI_PL_GetCount(), -1);
    EXPECT_TRUE(rows().empty());
    // With no rows left the height is the 15 pixels above the first row plus the 16 of the footer.
    EXPECT_EQ(height(), 31);
}

// Counts sound starts around each rebuild. The steps share one room and add up: Bob, who joins in
// the second step, is still listed in the third and is the one left in the fourth.
TEST_F(ParticipantList, RebuildPlaysSoundOnlyWhenTheListChanges)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The new directory holds no sound files, yet the starts are still
    // expected to count.
    char dir[] = "/tmp/dk_pl_sounds_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("DORNAK_SOUND_DIR", dir, 1);
    av_UI_Sound_Initialize();
    std::vector<T_cP*> p = join({"Ann"});
    struct Step {
        const char* what;
        std::function<void()> act;
        int sounds;
        std::vector<std::string> listed;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 0, {"Ann"}},
        {"a member joins", [] { call_world_party("Bob"); }, 1, {"Bob", "Ann"}},
        {"nothing changed again", [] {}, 0, {"Bob", "Ann"}},
        {"a member leaves the room", [&] { script(p[0]).member = false; }, 1, {"Bob"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        host_clock_fake_advance(1000);
        s.act();
        // Read after the step's action and before the idle passes, so the difference holds what
        // the list itself started and nothing from the action.
        const uint32_t before = ui_sound_starts();
        av_UI_PL_Idle();   // nothing asked for: no rebuild
        av_UI_PL_UpdateList(12345);   // its value is ignored
        av_UI_PL_Idle();
        av_UI_PL_Idle();   // at most one rebuild per request
        EXPECT_EQ(int(ui_sound_starts() - before), s.sounds);
        EXPECT_EQ(rows(), s.listed);
    }
    // A member who joins comes expanded.
    EXPECT_TRUE(gCPListHead->pl_expanded);
    // The environment belongs to the whole process; left set, the variable would still point later
    // tests at this directory.
    unsetenv("DORNAK_SOUND_DIR");
}

// Finds out what was redrawn through marker pixels: mark puts one at the centre of an item, and a
// redraw of that item wipes it. A marker still there means the item was left alone, which a
// comparison of pictures could not show when the new drawing equals the old.
TEST_F(ParticipantList, RowsShowThePartyStateWhereverItChanges)
{
    std::vector<T_cP*> p = join({"Ann", "Bob"});
    T_cP* ann = p[0];
    const T_OsPL* r = ann->os_pl;
    ASSERT_TRUE(av_UI_PL_ButtonsShowing(ann));
    // Covers the row's five buttons and indicators 0 to 2 of Ann's row alone; an item in another
    // row has to be marked separately. The meter has a test of its own.
    auto mark_all = [r] {
        for (int id = 0; id <= 4; ++id) mark(r->button_rect[id]);
        for (int id = 0; id <= 2; ++id) mark(r->indicator_rect[id]);
    };
    // The party's button 5 has no place in the row; button 2 does.
    mark_all();
    av_UI_CP_DoButtonClick(ann, 5);
    for (int id = 0; id <= 4; ++id) EXPECT_TRUE(marked(r->button_rect[id])) << id;
    av_UI_CP_DoButtonClick(ann, 2);
    EXPECT_FALSE(marked(r->button_rect[2]));
    EXPECT_TRUE(marked(r->button_rect[0]));
    // Both sides are pointers into the shared tip table, so this compares addresses, not text. It
    // shows that the same click also reached the party window, where av_OS_CP_DrawButton stores
    // the tip for the new state.
    EXPECT_EQ(ann->os_cp->button_tip[2], gCP_Tip_Text[gCPL_OS_button_tip[2][av_UI_CP_GetButtonState(ann, 2)]]);
    // Privacy redraws button 4 and indicators 1 and 2 of every row.
    mark_all();
    // Bob's button is marked by hand because making Ann private has to redraw it too: the private
    // party is one global, gPrivate_cP, so a change for one row can alter another.
    mark(p[1]->os_pl->button_rect[4]);
    av_UI_CP_DoButtonClick(ann, 4);
    EXPECT_EQ(gPrivate_cP, ann);
    EXPECT_FALSE(marked(r->button_rect[4]));
    EXPECT_FALSE(marked(r->indicator_rect[1]));
    EXPECT_FALSE(marked(r->indicator_rect[2]));
    EXPECT_TRUE(marked(r->indicator_rect[0]));
    EXPECT_FALSE(marked(p[1]->os_pl->button_rect[4]));
    // The self-view's microphone mute redraws indicator 1 of every row.
    mark_all();
    av_UI_PL_DrawIndicatorAll(1);
    EXPECT_FALSE(marked(r->indicator_rect[1]));
    EXPECT_TRUE(marked(r->indicator_rect[2]));
    // A collapsed row, or a hidden list, shows no buttons.
    ann->pl_expanded = 0;
    // The flag is changed without a new layout, so the answer has to come from the flag itself and
    // not from rects computed earlier.
    EXPECT_FALSE(av_UI_PL_ButtonsShowing(ann));
    ann->pl_expanded = 1;
    av_OS_PL_CloseWindow();
    EXPECT_FALSE(av_UI_PL_ButtonsShowing(ann));
}

// Level and playing state are scripted, and each av_UI_CP_Idle comes 500 ms of fake time after the
// last. The meter must be drawn again while sound plays, once more when it stops, and not after
// that, so a silent room costs no drawing.
TEST_F(ParticipantList, MeterRedrawsInTheRowOnlyWhileTheLevelCanMove)
{
    T_cP* ann = join({"Ann"})[0];
    const GfxRect m = ann->os_pl->meter_rect;
    av_UI_CP_Do_Audio_Meters(true);
    script(ann).playing = true;
    // The top of the range that the meter drawing accepts, giving a full bar.
    script(ann).level = 255;
    host_clock_fake_advance(500);
    av_UI_CP_Idle();
    EXPECT_EQ(ann->meter_state, 2);
    // Playing: each pass draws the meter.
    for (int i = 0; i < 2; ++i) {
        mark(m);
        host_clock_fake_advance(500);
        av_UI_CP_Idle();
        EXPECT_FALSE(marked(m)) << i;
    }
    // Silent: the change is drawn once, then left alone.
    script(ann).playing = false;
    script(ann).last_played_cs = 0x80000000u;
    mark(m);
    host_clock_fake_advance(500);
    av_UI_CP_Idle();
    EXPECT_EQ(ann->meter_state, 0);
    EXPECT_FALSE(marked(m));
    // Marked a second time after the drop to state 0; this marker has to survive the next pass,
    // since nothing can change any more.
    mark(m);
    host_clock_fake_advance(500);
    av_UI_CP_Idle();
    EXPECT_TRUE(marked(m));
}

TEST_F(ParticipantList, ButtonAndPictureClicks)
{
    T_cP* ann = join({"Ann"})[0];
    const T_OsPL* r = ann->os_pl;
    // The first click turns chat off and the second turns it back on, so a party of the call world
    // starts with chat on.
    click(r->button_rect[2]);
    EXPECT_FALSE(ann->sw_chat);
    click(r->button_rect[2]);
    EXPECT_TRUE(ann->sw_chat);
    // The picture of a member whose window is closed opens it.
    calls_clear();
    click(r->picture_rect);
    EXPECT_EQ(ann->video_panel_open, kCPShownNormal);
    EXPECT_EQ(ann->video_shown, 1);
    EXPECT_EQ(calls_of("VT_RFP_"), (std::vector<std::string>{"VT_RFP_SyncREQ_UI Ann", "VT_RFP_ResetVideoReception Ann 0",
                                                            "VT_RFP_ResetREQ_DT Ann"}));
    // Now open, the picture's bevel is sunken and a click closes the window.
    calls_clear();
    click(r->picture_rect);
    EXPECT_EQ(calls_of("CC_WindowClose"), std::vector<std::string>{"CC_WindowClose Ann"});
    // The body outside the buttons and picture does nothing by itself.
    const bool video = ann->sw_video;
    // A small spot that belongs to no item. With the picture at 34 to 64 by 4 to 44, the click
    // lands at v = 65, h = 48: below and right of the picture, left of the buttons at 54, and
    // still inside the row, which ends at 68.
    click(rect(r->picture_rect.bottom + 1, 46, r->picture_rect.bottom + 2, 50));
    EXPECT_EQ(ann->sw_video, video);
    EXPECT_FALSE(av_OS_PL_Tracking());
}

// Feeds press, move and release as separate records, the way the list gets them, and checks that
// the flag changes at the release and only if that falls inside the collapsor.
TEST_F(ParticipantList, CollapsorIsTrackedUntilTheMouseComesUp)
{
    std::vector<T_cP*> p = join({"Bob", "Ann"});
    T_cP* ann = p[1];   // the top row
    const UiPoint c = centre(ann->os_pl->collapsor_rect);
    // The collapsor's centre is v = 23, h = 8, so this point is 53, 68: off the collapsor but
    // still in Ann's row.
    const UiPoint away{int16_t(c.v + 30), int16_t(c.h + 60)};
    struct Case {
        const char* what;
        UiPoint released_at;
        bool flips;
    };
    const Case cases[] = {{"released outside", away, false}, {"released inside", c, true}, {"again", c, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const uint8_t before = ann->pl_expanded;
        const int16_t h = height();
        av_OS_PL_HandleClickContent(at(kUiMouseDown, c), window());
        EXPECT_TRUE(av_OS_PL_Tracking());
        // The idle pass and mouse moves go on while the button is down.
        av_OS_PL_HandleMouseMove(at(kUiNullEvent, away));
        // These passes run between press and release because tracking is a state and not a loop
        // that holds the program; neither of them may end it or flip the row early.
        av_OS_PL_TrackIdle();
        av_UI_PL_Idle();
        EXPECT_EQ(ann->pl_expanded, before);
        av_OS_PL_HandleMouseMove(at(kUiNullEvent, k.released_at));
        av_OS_PL_HandleMouseUp(at(kUiMouseUp, k.released_at));
        EXPECT_FALSE(av_OS_PL_Tracking());
        EXPECT_EQ(ann->pl_expanded != before, k.flips);
        // Collapsing takes 53 - 16 = 37 pixels off the window and expanding gives them back. With
        // two rows the height goes 137, 137, 100, 137 over the three cases.
        EXPECT_EQ(height(), k.flips ? (before ? h - 37 : h + 37) : h);
    }
}

// Follows a row drag from press to release. The frame moves with the mouse inside fixed limits,
// and the release changes neither the order nor the rows, so the picture at the end must equal the
// one taken at the start.
TEST_F(ParticipantList, RowDragShowsAFrameAndLeavesTheOrder)
{
    join({"Cy", "Bea", "Al"});
    const std::vector<std::string> order = rows();
    T_cP* bea = gCPListHead->next;
    const GfxRect row = bea->pl_row;
    const UiPoint press{int16_t(row.top + 8), 100};   // in the name bar, off the collapsor
    const QImage before = static_cast<QWidget*>(ui_window_widget(window()))->grab().toImage();
    UiWindowDesc d;
    d.bounds = GfxRect{40, 40, 300, 300};
    // A new window comes to the front, which puts the list behind it; the check near the end can
    // then show that the press brought the list forward.
    UiWindow* other = ui_new_window(d);
    ASSERT_NE(ui_front_window(), window());
    av_OS_PL_HandleClickContent(at(kUiMouseDown, press), window());
    ASSERT_TRUE(av_OS_PL_Tracking());
    // Before 7 ticks the frame does not show.
    av_OS_PL_HandleMouseMove(at(kUiNullEvent, UiPoint{int16_t(press.v + 10), 100}));
    EXPECT_FALSE(av_OS_PL_DragFrameShown(nullptr));
    // 119 ms pass, enough for the 7-tick delay. The move sent before this point was held back, so
    // a short press does not flash a frame.
    host_clock_fake_advance(7 * kTickMs);
    struct Move {
        int dv;
        int16_t top;   // the frame's top
    };
    const int16_t height_of_row = int16_t(row.bottom - row.top);
    // The frame's top is the row's top plus the mouse's travel since the press, then limited.
    // Bea's row is 68 to 121, so the tops are 78, then 15, then 174 - 53 = 121.
    const Move moves[] = {
        {10, int16_t(row.top + 10)},
        {-500, 15},                                                    // held below the title bar
        {+500, int16_t(gOS_PL.footer_rect.top - height_of_row)},       // and above the footer
    };
    GfxRect last{};
    for (const Move& m : moves) {
        av_OS_PL_HandleMouseMove(at(kUiNullEvent, UiPoint{int16_t(press.v + m.dv), 100}));
        GfxRect f{};
        ASSERT_TRUE(av_OS_PL_DragFrameShown(&f)) << m.dv;
        EXPECT_EQ(f.top, m.top) << m.dv;
        EXPECT_EQ(f.bottom - f.top, height_of_row);
        // The frame is light grey; where it was before shows again as it was.
        EXPECT_EQ(pixel(f.left, f.top), 0xBBBBBBu);
        // Old and new frame may overlap, so the check runs when the old one lies wholly above the
        // new. That holds for the third move alone: the frame goes from 15..68 to 121..174, and
        // rows 15 to 67 of column 0 must look as before.
        if (last.bottom != 0 && last.bottom <= f.top) {
            const QImage now = static_cast<QWidget*>(ui_window_widget(window()))->grab().toImage();
            for (int v = last.top; v < last.bottom; ++v) EXPECT_EQ(now.pixel(0, v), before.pixel(0, v)) << v;
        }
        last = f;
    }
    av_OS_PL_TrackIdle();
    av_OS_PL_HandleMouseUp(at(kUiMouseUp, UiPoint{int16_t(press.v + 500), 100}));
    EXPECT_FALSE(av_OS_PL_Tracking());
    EXPECT_FALSE(av_OS_PL_DragFrameShown(nullptr));
    EXPECT_EQ(rows(), order);
    EXPECT_TRUE(same(bea->pl_row, row));
    // The window came to the front and shows what it showed before.
    EXPECT_EQ(ui_front_window(), window());
    const QImage after = static_cast<QWidget*>(ui_window_widget(window()))->grab().toImage();
    EXPECT_EQ(after, before);
    ui_dispose_window(other);
}

// Closing a party frees its row data while the drag still refers to that row, so av_UI_PL_CloseCP
// has to end the tracking itself. The late release then finds no drag, and the rebuild lists Bea
// alone.
TEST_F(ParticipantList, PartyClosedDuringADragEndsIt)
{
    std::vector<T_cP*> p = join({"Bea", "Al"});
    T_cP* al = p[1];
    const UiPoint press{int16_t(al->pl_row.top + 8), 100};
    av_OS_PL_HandleClickContent(at(kUiMouseDown, press), window());
    host_clock_fake_advance(7 * kTickMs);
    av_OS_PL_HandleMouseMove(at(kUiNullEvent, UiPoint{int16_t(press.v + 20), 100}));
    ASSERT_TRUE(av_OS_PL_DragFrameShown(nullptr));
    av_UI_PL_CloseCP(al, 1);
    EXPECT_EQ(al->os_pl, nullptr);
    EXPECT_FALSE(av_OS_PL_Tracking());
    av_OS_PL_HandleMouseUp(at(kUiMouseUp, press));
    av_UI_PL_UpdateList(0);
    av_UI_PL_Idle();
    EXPECT_EQ(rows(), std::vector<std::string>{"Bea"});
}

// A rebuild while the frame shows repaints the window; the frame comes back
// at the next move and leaves no stale pixels when it goes.
TEST_F(ParticipantList, RebuildDuringADragLeavesNoTrace)
{
    std::vector<T_cP*> p = join({"Bea", "Al"});
    const UiPoint press{int16_t(p[1]->pl_row.top + 8), 100};
    av_OS_PL_HandleClickContent(at(kUiMouseDown, press), window());
    host_clock_fake_advance(7 * kTickMs);
    av_OS_PL_HandleMouseMove(at(kUiNullEvent, UiPoint{int16_t(press.v + 20), 100}));
    ASSERT_TRUE(av_OS_PL_DragFrameShown(nullptr));
    call_world_party("Cy");
    av_UI_PL_UpdateList(0);
    av_UI_PL_Idle();
    // The rebuild hides the frame but keeps the drag going: the next move shows the frame again
    // without a new press or a new delay.
    EXPECT_FALSE(av_OS_PL_DragFrameShown(nullptr));
    av_OS_PL_HandleMouseMove(at(kUiNullEvent, UiPoint{int16_t(press.v + 30), 100}));
    EXPECT_TRUE(av_OS_PL_DragFrameShown(nullptr));
    av_OS_PL_HandleMouseUp(at(kUiMouseUp, UiPoint{int16_t(press.v + 30), 100}));
    auto grab = [] { return static_cast<QWidget*>(ui_window_widget(window()))->grab().toImage(); };
    const QImage after = grab();
    // A full redraw right after the release must change nothing. Pixels left over from the frame
    // would be in the first picture and gone from the second.
    av_OS_PL_DrawAll();
    EXPECT_EQ(grab(), after);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Cy", "Al", "Bea"}));
}

// Opens the popup in four states and checks which items are enabled and what the choice does.
// Collapse is on when a row is expanded, expand when a row is collapsed, and leave while in the
// room; {0, 1} therefore turns on all three.
TEST_F(ParticipantList, PopupLeavesCollapsesAndExpands)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> expanded;
        bool in_room;
        int16_t item;
        bool leave_on, collapse_on, expand_on;
        std::vector<uint8_t> after;
        int leaves;
    };
    // The case out of the room has to be last, since av_UI_PL_LeaveConf ends the room that the
    // others need. Item 0 stands for closing the menu without a choice.
    const Case cases[] = {
        {"collapse all", {1, 1}, true, kPLItemCollapseAll, true, true, false, {0, 0}, 0},
        {"expand all", {0, 1}, true, kPLItemExpandAll, true, true, true, {1, 1}, 0},
        {"leave", {0, 0}, true, kPLItemLeave, true, false, true, {0, 0}, 1},
        {"out of the room", {}, false, 0, false, false, false, {}, 0},
    };
    std::vector<T_cP*> p = join({"Bea", "Al"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.in_room) av_UI_PL_LeaveConf();
        for (size_t i = 0; i < c.expanded.size(); ++i) p[i]->pl_expanded = c.expanded[i];
        av_OS_PL_Resize();
        calls_clear();
        // Static, so that the timer's lambda can reach them without a capture.
        static int16_t item;
        static bool on[3];
        item = c.item;
        // Has to be set up before the click. The timer fires once an event loop runs, which
        // happens while the menu is up inside click; the lambda then reads the item states and
        // picks or cancels, and that lets click return.
        QTimer::singleShot(0, [] {
            for (int16_t i = 1; i <= 3; ++i) on[i - 1] = ui_menu_item_enabled(kPLMenuPopup, i);
            if (item != 0) ui_menu_trigger(kPLMenuPopup, item);
            else ui_popup_menu_cancel();
        });
        click(gOS_PL.popup_rect);
        EXPECT_EQ(on[0], c.leave_on);
        EXPECT_EQ(on[1], c.collapse_on);
        EXPECT_EQ(on[2], c.expand_on);
        for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(p[i]->pl_expanded, c.after[i]) << i;
        EXPECT_EQ(count_of("com_room_leave"), c.leaves);
    }
}

// Rests the mouse on items and then moves it off. A tip shows on a stop with a null event, starts
// 10 pixels above its anchor, and is gone after the move.
TEST_F(ParticipantList, HoverTipsForButtonsIndicatorsAndThePicture)
{
    T_cP* ann = join({"Ann"})[0];
    const T_OsPL* r = ann->os_pl;
    const GfxRect b = ui_window_bounds(window());
    struct Case {
        const char* what;
        GfxRect item;
        UiPoint anchor;
        std::string tip;
    };
    const Case cases[] = {
        {"button 0", r->button_rect[0], r->button_tip_at[0], "Stop incoming video"},
        {"button 4", r->button_rect[4], r->button_tip_at[4],
         std::string(reinterpret_cast<const char*>(ann->os_cp->button_tip[4] + 1), ann->os_cp->button_tip[4][0])},
        {"the meter", r->meter_rect, r->indicator_tip_at[3],
         std::string(reinterpret_cast<const char*>(ann->os_cp->indicator_tip[3] + 1), ann->os_cp->indicator_tip[3][0])},
        {"the picture", r->picture_rect, UiPoint{int16_t(r->picture_rect.top + 14), r->picture_rect.right},
         "Open video window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const T_UiEvent ev = at(kUiNullEvent, centre(c.item));
        GfxRect hot{};
        EXPECT_EQ(av_OS_PL_HandleStopEvent(ev, &hot, window()), 1);
        // The rect handed back is in desktop coordinates: the item's place in the window plus the
        // window's top left corner.
        EXPECT_TRUE(same(hot, rect(c.item.top + b.top, c.item.left + b.left, c.item.bottom + b.top,
                                   c.item.right + b.left)));
        EXPECT_EQ(tip_text(), c.tip);
        EXPECT_EQ(gOS_PL.tip_rect.top, c.anchor.v - 10);
        EXPECT_EQ(gOS_PL.tip_rect.left, c.anchor.h);
        EXPECT_GT(gOS_PL.tip_rect.right, gOS_PL.tip_rect.left);
        EXPECT_GT(cyan_in(gOS_PL.tip_rect), 20);   // black on cyan
        // Clears the tip pointer but leaves tip_rect as it was, which lets the next check look for
        // cyan where the tip stood.
        av_OS_PL_HandleMoveEvent(ev, &hot, window());
        EXPECT_EQ(gOS_PL.tip, nullptr);
        EXPECT_EQ(cyan_in(gOS_PL.tip_rect), 0);
    }
    // A mouse record answers the rect without a tip; a miss answers nothing.
    GfxRect hot{};
    EXPECT_EQ(av_OS_PL_HandleStopEvent(at(kUiMouseDown, centre(r->button_rect[1])), &hot, window()), 0);
    EXPECT_GT(hot.bottom, hot.top);
    EXPECT_EQ(gOS_PL.tip, nullptr);
    EXPECT_EQ(av_OS_PL_HandleStopEvent(at(kUiNullEvent, centre(ann->os_pl->name_rect)), &hot, window()), 0);
    // An empty rect, with top equal to bottom, is the sign that no item was hit. The name bar has
    // no tip.
    EXPECT_EQ(hot.bottom, hot.top);
    EXPECT_EQ(av_OS_PL_HandleStopEvent(at(kUiNullEvent, centre(r->button_rect[1])), &hot, nullptr), 0);
}

// Shuts the list down while Ann's party lives on, then calls the drawing and state entries; each
// has to cope with a null window.
TEST_F(ParticipantList, NothingIsDrawnWithoutAWindow)
{
    T_cP* ann = join({"Ann"})[0];
    av_OS_PL_Shutdown();
    ASSERT_EQ(gOS_PL.window, nullptr);
    // Every entry the other layers call stays quiet.
    av_OS_PL_DrawAll();
    av_OS_PL_DrawCP(ann);
    av_OS_PL_DrawVideo(ann);
    av_OS_PL_DrawButton(ann, 0, 1);
    av_OS_PL_DrawIndicator(ann, 1, 1);
    av_OS_PL_DrawAudioMeter(ann);
    av_UI_PL_RefreshGlobalPrivacyUI();
    av_OS_PL_OpenWindow();
    av_OS_PL_TrackIdle();
    EXPECT_FALSE(av_UI_PL_GetShowing());
    EXPECT_FALSE(av_UI_PL_ButtonsShowing(ann));
    // Makes the list again, so that TearDown shuts down a live one as it does after the other
    // tests.
    av_UI_PL_Init();
}

}  // namespace
