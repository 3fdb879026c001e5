// The contact-settings dialog's rules as a table of hits, two contacts'
// dialogs side by side, and the place text and settings dialogs over the
// real places model: the number's range, the kind locked while editing,
// the call queue and item 16, names cut to 19 characters, and a cancelled
// link that sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addressbook/window/ab_window_test_env.h"
#include "addressbook/window_calls.h"
#include "tests/support/addressbook/places_world.h"

namespace {

// Drives the contact-settings and place dialogs by passing item numbers straight to their select
// handlers, then compares the controls, the records behind them and the calls that leave for the
// core. This fixture covers the contact settings, where several dialogs can be open at once and
// each has its own record in the gUSet_head list. PlaceDialogs below does the same for the two
// place dialogs, which work on the shared record g_pl.pled. Both fixtures need the UI started and
// the shell fake reset before a dialog opens.
class USetDialog : public AbWindowTest {
protected:
    static bool on(UiDialog* d, int16_t item) { return ui_get_control_value(d, item) != 0; }
    // A highlight value of 255 marks a control as disabled, the same value that enable_item writes
    // in place_dialogs.cpp.
    static bool dim(UiDialog* d, int16_t item) { return ui_control_hilite(d, item) == 255; }
    static void hit(UiDialog* d, int16_t item) { av_OS_USet_HandleDialogSelect(nullptr, d, item); }
    // Opens one more dialog and returns the one at the head of the list, so it relies on new
    // records being put in front. The two numbers are the call and message choices the dialog
    // starts from.
    static UiDialog* open(const char* user, int32_t call = 0, int32_t message = 0)
    {
        const size_t before = count();
        ui_com_user_settings("example.org", user, "Settings for someone", call, message, 0, 0, 0, 1);
        EXPECT_EQ(count(), before + 1);
        // EXPECT does not stop the test, so an empty list is still possible here and gives null
        // for the caller to check.
        return gUSet_head != nullptr ? gUSet_head->dialog : nullptr;
    }
    static size_t count()
    {
        size_t n = 0;
        for (T_USet* r = gUSet_head; r != nullptr; r = r->next) ++n;
        return n;
    }
    // The five choices as the radio buttons and boxes show them.
    static std::vector<int> shown(UiDialog* d)
    {
        // Turns a run of radio items into the index of the first one that is on, counted from 0:
        // with first 3 and item 7 on, the result is 4.
        auto which = [d](int16_t first, int n) {
            for (int i = 0; i < n; ++i)
                if (on(d, static_cast<int16_t>(first + i))) return i;
            // No button on gives -1, which matches no valid choice, so an empty group makes the
            // comparison fail.
            return -1;
        };
        // The two boxes stand for one value: 22 on is 1, 23 on is 2 and neither is 0.
        const int avm = on(d, 22) ? 1 : on(d, 23) ? 2 : 0;
        return {which(3, 5), which(9, 4), which(14, 3), which(18, 3), avm};
    }
};

// Walks one dialog through a chain of hits. Each step starts from the state the previous one left,
// so the rows cannot be reordered or removed singly: "22 twice gives 0", for example, starts from
// the 2 that the blocking step forced.
TEST_F(USetDialog, GroupsFollowTheBlockingRules)
{
    struct Step {
        const char* what;
        std::vector<int16_t> hits;
        std::vector<int> choices;    // call, message, transfer, file offer, AV message
        bool groups_dimmed, av_dimmed;
    } steps[] = {
        {"opened", {}, {0, 0, 0, 0, 0}, false, false},
        {"call item 7 blocks and forces every group", {7}, {4, 3, 2, 2, 2}, true, true},
        {"call item 3 enables them, keeping the forced values", {3}, {0, 3, 2, 2, 2}, false, true},
        {"a message choice frees the boxes", {10}, {0, 1, 2, 2, 2}, false, false},
        {"22 twice gives 0", {22, 22}, {0, 1, 2, 2, 0}, false, false},
        {"22 then 23 leaves 23", {22, 23}, {0, 1, 2, 2, 2}, false, false},
        {"message 3 locks both boxes", {12, 22, 23}, {0, 3, 2, 2, 2}, false, true},
        {"items without a group do nothing", {8, 13, 17, 21, 24}, {0, 3, 2, 2, 2}, false, true},
    };
    UiDialog* d = open("ann.1234");
    ASSERT_NE(d, nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Hits go to the handler even when the item is dimmed, which is how the "locks both boxes"
        // step shows that 22 and 23 are refused there.
        for (int16_t item : s.hits) hit(d, item);
        EXPECT_EQ(shown(d), s.choices);
        const T_USet* r = av_OS_USetDialog_Search(d);
        ASSERT_NE(r, nullptr);
        // The record is compared as well as the controls, so a choice that is only drawn, or only
        // stored, fails.
        EXPECT_EQ((std::vector<int>{r->call, r->message, r->transfer, r->file_offer, r->avm}), s.choices);
        for (int16_t item : {9, 10, 11, 12, 14, 15, 16, 18, 19, 20}) EXPECT_EQ(dim(d, item), s.groups_dimmed) << item;
        for (int16_t item : {22, 23}) EXPECT_EQ(dim(d, item), s.av_dimmed) << item;
        // The call group stays enabled even while the contact is blocked; otherwise the user could
        // not get out of that choice.
        for (int16_t item : {3, 4, 5, 6, 7}) EXPECT_FALSE(dim(d, item));
    }
    EXPECT_EQ(core_fake::count("com_ui_user_settings_close"), 0) << "nothing changes before OK";
}

// Checks that a hit reaches only the record of its own dialog, and that OK passes the choices on
// while Cancel drops them.
TEST_F(USetDialog, TwoDialogsKeepTheirOwnChoicesAndOKHandsThemOver)
{
    UiDialog* ann = open("ann.1234");
    UiDialog* bob = open("bob.5555", 2, 1);
    ASSERT_NE(ann, bob);
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(bob)), "Settings for someone");
    hit(ann, 7);
    hit(bob, 15);
    // Bob starts with call 2 and message 1; item 15 is the second of the group that begins at 14,
    // so transfer becomes 1. Ann's block must not show here.
    EXPECT_EQ(shown(bob), (std::vector<int>{2, 1, 1, 0, 0}));
    // Emptied so that the next comparison can demand exactly one call, the one made by OK.
    core_fake::calls.clear();
    hit(bob, 1);
    EXPECT_EQ(core_fake::calls, (std::vector<std::string>{"com_ui_user_settings_close example.org bob.5555 2 1 1 0 0 1"}));
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(shown(ann), (std::vector<int>{4, 3, 2, 2, 2})) << "the other dialog keeps its choices";
    hit(ann, 2);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(core_fake::calls.size(), 1u) << "Cancel hands nothing over";
    EXPECT_EQ(g_shell.windows_opened, 2);
    // One close came from OK and one from Cancel, so both ways out must tell the shell.
    EXPECT_EQ(g_shell.windows_closed, 2);
    // A hit for a dialog that is gone does nothing.
    hit(ann, 1);
    EXPECT_EQ(core_fake::calls.size(), 1u);
}

class PlaceDialogs : public PlacesWorld {
protected:
    void SetUp() override
    {
        PlacesWorld::SetUp();
        ASSERT_EQ(ui_init(), 1);
        shell_fake_reset();
        logon();
        // The result is dropped on purpose: what logging on produced must not be mistaken later
        // for something a dialog sent.
        take();
    }
    void TearDown() override
    {
        // Closing a dialog still writes to its record inside g_pl, so this must come before the
        // model is torn down.
        ab_window_close_all();
        PlacesWorld::TearDown();
    }
    static void type_into(UiDialog* d, int16_t item, const std::string& text) { ui_set_item_text(d, item, text); }
    static bool on(UiDialog* d, int16_t item) { return ui_get_control_value(d, item) != 0; }
    static bool dim(UiDialog* d, int16_t item) { return ui_control_hilite(d, item) == 255; }
    // Looks up the open settings dialog for every hit. After OK or Cancel the lookup gives null,
    // which the handler ignores.
    static void hit(int16_t item) { av_UI_Dialog_EditPlaces_HandleDialogSelect(av_UI_Dialog_EditPlaces(), item); }
    T_Pled& pled() { return g_pl.pled; }
    // Resets the record to a list named Plaza with number 40 and every option off, so what a test
    // sees afterwards comes from its own hits.
    void new_record(uint8_t editing = 0)
    {
        memset(&pled(), 0, sizeof pled());
        strcpy(pled().prompt, "Make a place");
        strcpy(pled().name, "Plaza");
        pled().number = 40;
        pled().list = 1;
        pled().editing = editing;
    }
};

// Text that is out of range or not wholly a number leaves the old 40 in place. "7x" fails because
// parsing stops at the x, while an empty field parses as 0 and is accepted.
TEST_F(PlaceDialogs, TheNumberIsTakenOnlyFrom0To100)
{
    struct Case {
        const char* typed;
        int32_t want;
    } cases[] = {{"150", 40}, {"-1", 40}, {"7x", 40}, {"100", 100}, {"0", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh record each round, since an accepted number would otherwise become the starting
        // value of the next case.
        new_record();
        ui_com_pl_edit_admin(&pled());
        UiDialog* d = av_UI_Dialog_EditPlaces();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(pled().open, 1);
        EXPECT_EQ(ui_get_item_text(d, 20), "40");
        type_into(d, 20, c.typed);
        hit(1);
        EXPECT_EQ(av_UI_Dialog_EditPlaces(), nullptr);
        EXPECT_EQ(pled().number, c.want);
        EXPECT_EQ(pled().open, 0);
    }
}

// The kind is guarded twice while editing: the dimmed buttons refuse hits, and OK does not copy
// the kind back. Both guards are tried in turn.
TEST_F(PlaceDialogs, EditingAPlaceLocksItsKind)
{
    new_record(1);
    ui_com_pl_edit_admin(&pled());
    UiDialog* d = av_UI_Dialog_EditPlaces();
    ASSERT_NE(d, nullptr);
    for (int16_t item : {8, 9, 10, 11, 15}) EXPECT_TRUE(dim(d, item)) << item;
    hit(8);
    EXPECT_TRUE(on(d, 11)) << "a dimmed kind takes no hit";
    gDialog_pled.list = 0;
    gDialog_pled.place = 1;   // even a working copy changed some other way
    hit(1);
    EXPECT_EQ(pled().list, 1);
    EXPECT_EQ(pled().place, 0);
}

// Item 12 changes its meaning with the kind: call queue for a persistent list, adding homes for a
// place. The test follows the title, the tick and the dimming through the switch from one to the
// other.
TEST_F(PlaceDialogs, TheCallQueueTicksAndDimsItem16UntilAnotherKind)
{
    new_record();
    ui_com_pl_edit_admin(&pled());
    UiDialog* d = av_UI_Dialog_EditPlaces();
    ASSERT_NE(d, nullptr);
    hit(15);
    EXPECT_EQ(ui_get_item_text(d, 12), "Call queue");
    EXPECT_FALSE(dim(d, 12));
    EXPECT_FALSE(dim(d, 16));
    hit(12);
    EXPECT_TRUE(on(d, 12));
    EXPECT_TRUE(on(d, 16));
    EXPECT_TRUE(dim(d, 16));
    hit(17);
    EXPECT_TRUE(on(d, 17));
    // Changing to a place drops the queue, and with it items 16 and 17, which a place does not
    // allow.
    hit(8);
    EXPECT_EQ(ui_get_item_text(d, 12), "Users may add homes");
    EXPECT_FALSE(on(d, 12));
    EXPECT_FALSE(on(d, 16));
    EXPECT_FALSE(on(d, 17));
    EXPECT_FALSE(dim(d, 16));
    EXPECT_FALSE(dim(d, 14));
    hit(12);
    EXPECT_TRUE(on(d, 12));
    // The same item now sets the other field, so both are checked to show that the hit was not
    // counted for the queue.
    EXPECT_EQ(gDialog_pled.add_homes, 1);
    EXPECT_EQ(gDialog_pled.call_queue, 0);
    hit(2);
    EXPECT_EQ(pled().place, 0) << "Cancel writes nothing back";
    EXPECT_EQ(pled().list, 1);
}

// Both dialogs must cut at the same lengths, because they write the same fields of the record. The
// texts, 25 and 30 characters long, are over the limit in each case.
TEST_F(PlaceDialogs, NamesAreCutTo19AndCommentsTo23)
{
    const std::string name(25, 'n'), comment(30, 'c');
    new_record();
    ui_com_pl_edit_admin(&pled());
    type_into(av_UI_Dialog_EditPlaces(), 5, name);
    type_into(av_UI_Dialog_EditPlaces(), 7, comment);
    hit(1);
    EXPECT_EQ(std::string(pled().name), name.substr(0, 19));
    EXPECT_EQ(std::string(pled().comment), comment.substr(0, 23));

    new_record();
    ASSERT_EQ(ui_com_pl_get_text(&pled()), 1);
    UiDialog* d = av_UI_Dialog_PlacesEdit();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ui_get_item_text(d, 5), "Make a place");
    EXPECT_EQ(ui_get_item_text(d, 3), "Plaza");
    // The record has to change first: the call below ignores its argument and reads the prompt
    // from the record again.
    strcpy(pled().prompt, "Link to here");
    ui_com_pl_get_text_set_title(pled().prompt);
    EXPECT_EQ(ui_get_item_text(d, 5), "Link to here");
    type_into(d, 3, name);
    type_into(d, 4, comment);
    av_UI_Dialog_PlacesEdit_HandleDialogSelect(d, 1);
    EXPECT_EQ(av_UI_Dialog_PlacesEdit(), nullptr);
    EXPECT_EQ(std::string(pled().name), name.substr(0, 19));
    EXPECT_EQ(std::string(pled().comment), comment.substr(0, 23));
}

// Runs Cancel, then OK, from the same starting state. The OK round proves that the setup really
// would send something, so the silence after Cancel means what it should.
TEST_F(PlaceDialogs, CancelInALinkModeSendsNothing)
{
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        new_record();
        // Set again each round, because finishing the first dialog ends the link mode.
        g_pl.create_target = g_pl.server;
        g_pl.create_target_id = 77;
        g_pl.link_to_here = 1;
        ASSERT_EQ(ui_com_pl_get_text(&pled()), 1);
        av_UI_Dialog_PlacesEdit_HandleDialogSelect(av_UI_Dialog_PlacesEdit(), ok ? 1 : 2);
        EXPECT_EQ(g_pl.link_to_here, 0) << "the link mode ends either way";
        EXPECT_EQ(take().empty(), !ok);
    }
}

}  // namespace
