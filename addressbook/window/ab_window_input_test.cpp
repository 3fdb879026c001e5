// The window's input over the real address book: presses that click or
// drag, double clicks by the desktop's time, drops on folders and on the
// title row, the automatic scroll at the list's bottom on the idle pass,
// icon buttons that cancel when left, keys handed to the input with their
// hints, the Edit menu on a read-only text, and the up button asking the
// places model about an edited text first. Records go straight to the
// window's handlers, as the shell's event loop gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addressbook/pl_model.h"
#include "addressbook/window/ab_window_calls_ext.h"
#include "addressbook/window/ab_window_test_env.h"
#include "addressbook/window_calls.h"
#include "tests/support/common/log_capture.h"

namespace {

class AbWindowInput : public AbWindowTest {
protected:
    void SetUp() override
    {
        AbWindowTest::SetUp();
        open_book();
        ann = add("ann.1234", 40);
        type("Work/\r");
        work = child(people(), "Work");
        ASSERT_NE(work, nullptr);
        com_ab_load_page(people());
        mouse.ticks = ui_tick_count();
    }
    T_TreeNd* add(const char* address, uint32_t account) { return com_ab_uc_node(kAtPeople, add_uc(address, account)); }
    // Press on a row's name, move far enough to drag, then onto a point.
    void drag_row_to(T_TreeNd* nd, int h, int v)
    {
        const int32_t r = row_of(nd);
        ASSERT_GE(r, 0);
        mouse.down(name_h(), row_v(r));
        mouse.move(name_h(), row_v(r) + 4);
        mouse.move(h, v);
        mouse.up(h, v);
    }
    static int count_clicks(const LogCapture& log, const char* suffix)
    {
        int n = 0;
        for (const std::string& l : log.lines())
            if (l.rfind("com_ab_click_entry", 0) == 0 && l.size() >= strlen(suffix) &&
                l.compare(l.size() - strlen(suffix), std::string::npos, suffix) == 0)
                ++n;
        return n;
    }
    T_TreeNd* ann = nullptr;
    T_TreeNd* work = nullptr;
};

TEST_F(AbWindowInput, AWobbleClicksAndThreePixelsDrag)
{
    struct Case {
        int dh, dv;
        bool drags;
    } cases[] = {{2, 2, false}, {-2, 1, false}, {3, 0, true}, {0, -3, true}, {2, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dh) + "," + std::to_string(c.dv));
        com_ab_load_page(people());
        const int32_t r = row_of(ann);
        mouse.down(name_h(), row_v(r));
        EXPECT_EQ(gAB_OS->pressed, r);
        mouse.move(name_h() + c.dh, row_v(r) + c.dv);
        EXPECT_EQ(gAB_OS->drag_source >= 0, c.drags);
        mouse.up(name_h() + c.dh, row_v(r) + c.dv);
        EXPECT_EQ(gAB_OS->pressed, -1);
        EXPECT_EQ(gAB_OS->drag_source, -1);
        EXPECT_EQ(gAB_OS->drag_target, -1);
        // A click on a contact's name opens its controls; a drag onto
        // itself moves nothing and stays on the page.
        EXPECT_EQ(g_ab.shown[kAtPeople] == g_ab_ctrl_root, !c.drags);
        EXPECT_EQ(tree_parent(ann), people());
    }
}

TEST_F(AbWindowInput, ClicksWithinTheDoubleClickTimeAndTenTicksPair)
{
    const uint32_t dbl = ui_double_click_ticks();
    struct Case {
        uint32_t gap;
        const char* second;
    } cases[] = {{dbl + 9, " 1"}, {dbl + 10, " 0"}, {1, " 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        com_ab_load_page(people());
        mouse.ticks += 1000;   // long after any earlier click
        LogCapture log;
        const int v = row_v(0), h = name_h();
        mouse.click(h, v);
        mouse.ticks += c.gap;
        mouse.click(h, v);
        EXPECT_EQ(count_clicks(log, " 0") + count_clicks(log, " 1"), 2);
        const std::vector<std::string> lines = log.lines();
        std::vector<std::string> clicks;
        for (const std::string& l : lines)
            if (l.rfind("com_ab_click_entry", 0) == 0) clicks.push_back(l.substr(l.size() - 2));
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[0], " 0");
        EXPECT_EQ(clicks[1], c.second);
    }
    // After a double click the next click is a single one again.
    com_ab_load_page(people());
    mouse.ticks += 1000;
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        mouse.click(name_h(), row_v(0));
        mouse.ticks += 2;
    }
    EXPECT_EQ(count_clicks(log, " 0"), 2);
    EXPECT_EQ(count_clicks(log, " 1"), 1);
}

TEST_F(AbWindowInput, DropsMoveOntoFoldersAndUpButNotWhatMayNotMove)
{
    // A contact dropped on a plain folder row moves into it.
    drag_row_to(ann, name_h(), row_v(row_of(work)));
    EXPECT_EQ(tree_parent(ann), work);
    EXPECT_EQ(row_of(ann), -1) << "the page was reloaded";

    // A Trash cannot go into another folder.
    T_TreeNd* trash = child(people(), "Trash");
    ASSERT_NE(trash, nullptr);
    drag_row_to(trash, name_h(), row_v(row_of(work)));
    EXPECT_EQ(tree_parent(trash), people());

    // People's Blocked folder cannot be dragged.
    T_TreeNd* zed = com_ab_insert_blocked(contact("zed", 41));
    ASSERT_NE(zed, nullptr);
    com_ab_load_page(people());
    ASSERT_GE(row_of(g_ab.blocked), 0);
    drag_row_to(g_ab.blocked, name_h(), row_v(row_of(work)));
    EXPECT_EQ(tree_parent(g_ab.blocked), people());

    // Dropped on the title row, an entry moves to the shown folder's parent.
    com_ab_load_page(work);
    ASSERT_GE(row_of(ann), 0);
    drag_row_to(ann, 60, 45);
    EXPECT_EQ(tree_parent(ann), people());
}

TEST_F(AbWindowInput, HoldingADragOnTheBottomRowScrollsARowAtATime)
{
    for (int i = 0; i < 24; ++i) add(("c" + std::to_string(10 + i)).c_str(), 100 + static_cast<uint32_t>(i));
    com_ab_load_page(people());
    ASSERT_GT(gAB_OS->count, gAB_OS->visible);
    const int32_t last_top = gAB_OS->count - gAB_OS->visible;
    const int bottom_v = gAB_OS->list.bottom - 4;
    mouse.ticks = ui_tick_count();
    mouse.down(name_h(), row_v(0));
    mouse.move(name_h(), row_v(0) + 5);
    ASSERT_GE(gAB_OS->drag_source, 0);
    const uint32_t start = mouse.ticks;
    mouse.ticks = start + 1;
    mouse.move(name_h(), bottom_v);
    EXPECT_EQ(gAB_OS->top, 0) << "a scroll waits more than 10 ticks";
    std::vector<int32_t> tops;
    uint32_t t = start;
    for (int pass = 0; pass < 40 * 12; ++pass) {
        ab_ticks_to(++t);
        av_OS_AB_Idle();
        if (tops.empty() || tops.back() != gAB_OS->top) tops.push_back(gAB_OS->top);
        if (pass == 9) {
            EXPECT_EQ(gAB_OS->top, 0) << "10 ticks are not yet more than 10";
        }
    }
    // One row per step from 0 to the last page, never past it.
    ASSERT_EQ(tops.size(), static_cast<size_t>(last_top + 1));
    for (size_t i = 0; i < tops.size(); ++i) EXPECT_EQ(tops[i], static_cast<int32_t>(i));
    mouse.ticks = ui_tick_count();
    mouse.up(name_h(), bottom_v);
    EXPECT_EQ(gAB_OS->drag_source, -1);
}

TEST_F(AbWindowInput, LeavingAnIconButtonBeforeReleaseCancels)
{
    com_ab_load_page(work);
    ASSERT_EQ(gAB_OS->button_state[kAbBtnUp], 1);
    const GfxRect up = gAB_OS->button_rect[kAbBtnUp];
    mouse.down(up.left + 5, up.top + 5);
    EXPECT_TRUE(av_OS_AB_Tracking());
    mouse.move(up.right + 10, up.top + 5);
    mouse.up(up.right + 10, up.top + 5);
    EXPECT_EQ(g_ab.shown[kAtPeople], work) << "left before release";
    mouse.down(up.left + 5, up.top + 5);
    mouse.move(up.right + 10, up.top + 5);
    mouse.move(up.left + 6, up.top + 6);
    mouse.up(up.left + 6, up.top + 6);
    EXPECT_EQ(g_ab.shown[kAtPeople], people()) << "back on the button at release";
    EXPECT_EQ(gAB_OS->button_state[kAbBtnUp], 0) << "at the root the up button is off";
    mouse.click(up.left + 5, up.top + 5);
    EXPECT_FALSE(av_OS_AB_Tracking()) << "a disabled up button takes no press";
}

TEST_F(AbWindowInput, EveryKeyReachesTheInputWithItsHint)
{
    struct Case {
        const char* text;
        uint16_t modifiers;
        int calls;   // Return calls the contact unless shift is held
    } cases[] = {{"dan", 0, 1}, {"eve", kUiShiftKey, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        core_fake::calls.clear();
        for (const char* p = c.text; *p != '\0'; ++p) {
            ab_key(static_cast<uint8_t>(*p), c.modifiers);
            EXPECT_EQ(ui_te_text(gAB_OS->input), std::string(c.text, static_cast<size_t>(p - c.text + 1)));
        }
        ab_key('\r', c.modifiers);
        EXPECT_NE(child(people(), std::string(c.text) + "."), nullptr);
        EXPECT_EQ(calls(std::string("com_open_user ") + c.text), c.calls);
        EXPECT_EQ(ui_te_text(gAB_OS->input), "") << "the model cleared the line";
    }
}

TEST_F(AbWindowInput, AReadOnlyTextCopiesButTakesNoEdits)
{
    ui_com_ab_display_text("read me", 0);
    mouse.click(gAB_OS->list.left + 4, gAB_OS->list.top + 4);
    ASSERT_EQ(gAB_OS->active, gAB_OS->panel);
    av_OS_AB_HandleEditMenuFunction(kAbEditSelectAll);
    ui_scrap_put_text(reinterpret_cast<const uint8_t*>("scrap"), 5);
    struct Case {
        int16_t item;
        bool read_only, editable;
    } cases[] = {{kAbEditCut, false, true},  {kAbEditCopy, true, true},  {kAbEditPaste, false, true},
                 {kAbEditClear, false, true}, {kAbEditSelectAll, true, true}};
    for (const Case& c : cases) EXPECT_EQ(av_OS_AB_GetEditMenuFunctionEnable(c.item), c.read_only) << c.item;
    ab_key('x');
    av_OS_AB_HandleEditMenuFunction(kAbEditCut);
    av_OS_AB_HandleEditMenuFunction(kAbEditPaste);
    av_OS_AB_HandleEditMenuFunction(kAbEditClear);
    EXPECT_EQ(ui_te_text(gAB_OS->panel), "read me");
    EXPECT_EQ(gAB_OS->modified, 0);
    av_OS_AB_HandleEditMenuFunction(kAbEditCopy);
    std::string scrap;
    ASSERT_TRUE(ui_scrap_get_text(&scrap));
    EXPECT_EQ(scrap, "read me");

    // The same text editable takes all of them.
    ui_com_ab_display_text("edit me", 1);
    ASSERT_EQ(gAB_OS->active, gAB_OS->panel);
    av_OS_AB_HandleEditMenuFunction(kAbEditSelectAll);
    for (const Case& c : cases) EXPECT_EQ(av_OS_AB_GetEditMenuFunctionEnable(c.item), c.editable) << c.item;
    ab_key('x');
    EXPECT_EQ(ui_te_text(gAB_OS->panel), "x");
    EXPECT_EQ(gAB_OS->modified, 1);
}

// The shell's loop for this window: every queued record goes to its
// handler, a null record being a mouse move; returns when the queue is
// empty (each record was posted before, so nothing is waited for).
void run_queued_records()
{
    T_UiEvent ev;
    while (ui_wait_next_event(kUiEveryEvent, &ev, 0)) {
        switch (ev.what) {
        case kUiMouseDown: av_OS_AB_HandleClickContent(ev); break;
        case kUiMouseUp: av_OS_AB_HandleMouseUp(ev); break;
        case kUiKeyDown: av_OS_AB_HandleKeyDownEvent(ev); break;
        case kUiUpdateEvt: av_OS_AB_HandleUpdateEvent(ev); break;
        case kUiNullEvent: av_OS_AB_HandleMouseMove(ev); break;
        default: break;
        }
    }
}

TEST_F(AbWindowInput, DraggingInATextSelectsFromThePressOnTheWindowsOwnRecords)
{
    std::string many;
    for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\r";
    struct Case {
        const char* field;
        bool panel;
    } cases[] = {{"text panel", true}, {"input line", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        UiTE* te = c.panel ? gAB_OS->panel : gAB_OS->input;
        if (c.panel) ui_com_ab_display_text(many.c_str(), 0);
        else ui_te_set_text(te, reinterpret_cast<const uint8_t*>("call ann.1234"), 13);
        const int32_t from = 2, to = c.panel ? ui_te_line_start(te, 2) + 3 : 9;
        const UiPoint a = ui_te_get_point(te, from), b = ui_te_get_point(te, to);
        // Press and move arrive as queued records, each handled and
        // returned from, with the button still held.
        ui_post_event(mouse.at(kUiMouseDown, a.h, a.v + 2));
        ui_post_event(mouse.at(kUiNullEvent, b.h, b.v + 2));
        run_queued_records();
        EXPECT_TRUE(av_OS_AB_Tracking());
        EXPECT_EQ(gAB_OS->active, te);
        EXPECT_EQ(ui_te_sel_start(te), from);
        EXPECT_EQ(ui_te_sel_end(te), to);
        // Back before the press: the press's point stays the anchor.
        ui_post_event(mouse.at(kUiNullEvent, ui_te_get_point(te, 0).h, a.v + 2));
        ui_post_event(mouse.at(kUiMouseUp, ui_te_get_point(te, 1).h, a.v + 2));
        run_queued_records();
        EXPECT_FALSE(av_OS_AB_Tracking());
        EXPECT_EQ(ui_te_sel_start(te), 1);
        EXPECT_EQ(ui_te_sel_end(te), from);
        // Moves after the release select nothing more; a shift-press
        // extends from the far end.
        ui_post_event(mouse.at(kUiNullEvent, b.h, b.v + 2));
        run_queued_records();
        EXPECT_EQ(ui_te_sel_end(te), from);
        mouse.modifiers = kUiShiftKey;
        ui_post_event(mouse.at(kUiMouseDown, b.h, b.v + 2));
        ui_post_event(mouse.at(kUiMouseUp, b.h, b.v + 2));
        mouse.modifiers = 0;
        run_queued_records();
        EXPECT_EQ(ui_te_sel_start(te), 1);
        EXPECT_EQ(ui_te_sel_end(te), to);
    }
}

TEST_F(AbWindowInput, HoldingASelectionBelowTheTextPanelScrollsItOnEachIdlePass)
{
    std::string many;
    for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\r";
    ui_com_ab_display_text(many.c_str(), 1);
    UiTE* te = gAB_OS->panel;
    const GfxRect v = ui_te_view(te);
    const UiPoint a = ui_te_get_point(te, 0);
    const UiPoint below{static_cast<int16_t>(v.bottom + 20), static_cast<int16_t>(v.left + 10)};
    ui_post_event(mouse.at(kUiMouseDown, a.h, a.v + 2));
    ui_post_event(mouse.at(kUiNullEvent, below.h, below.v));
    run_queued_records();
    ASSERT_TRUE(av_OS_AB_Tracking());
    int32_t scrolled = ui_te_scroll_offset(te);
    EXPECT_GT(scrolled, 0);
    // The mouse stands still past the edge: each idle pass scrolls on and
    // the selection follows to the line now under the mouse.
    for (int pass = 0; pass < 3; ++pass) {
        av_OS_AB_Idle();
        EXPECT_GT(ui_te_scroll_offset(te), scrolled) << pass;
        scrolled = ui_te_scroll_offset(te);
        EXPECT_EQ(ui_te_sel_start(te), 0);
        EXPECT_EQ(ui_te_sel_end(te), ui_te_get_offset(te, below));
        EXPECT_EQ(ui_sb_value(gAB_OS->scroll), scrolled) << "the scroll bar follows";
    }
    ui_post_event(mouse.at(kUiMouseUp, below.h, below.v));
    run_queued_records();
    EXPECT_FALSE(av_OS_AB_Tracking());
    scrolled = ui_te_scroll_offset(te);
    av_OS_AB_Idle();
    EXPECT_EQ(ui_te_scroll_offset(te), scrolled) << "released: no more scrolling";
}

TEST_F(AbWindowInput, UpWithAnEditedPlaceTextAsksThePlacesModelFirst)
{
    struct Case {
        uint32_t text_parent;   // an edited place text waits to be saved
        bool goes_up;
    } cases[] = {{9, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_parent);
        com_ab_load_page(work);
        ui_com_ab_display_text("A place's text", 1);
        ab_key('!');
        g_pl.text_parent_id = c.text_parent;
        const GfxRect up = gAB_OS->button_rect[kAbBtnUp];
        mouse.click(up.left + 5, up.top + 5);
        EXPECT_EQ(g_ab.shown[kAtPeople] == people(), c.goes_up);
        EXPECT_EQ(av_UI_Dialog_PlacesEdit() != nullptr, !c.goes_up) << "the text dialog asks to keep it";
        av_UI_Dialog_PlacesEdit_Close(true);
        g_pl.text_parent_id = 0;
    }
}

}  // namespace
