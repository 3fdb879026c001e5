// Permission questions (many at once, each answering its own asker) and
// the file-transfer options dialog's choices.
#include <cstring>

#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_window.h"
#include "session/file_transfer_calls.h"
#include "session/shell_calls.h"
#include "windows/sharing_test_env.h"

namespace {

// Drives the permission questions and the options dialog by item number, as user hits would, and
// compares what they report with the call log in sharing_world. The helpers build the input: this
// one the four labels in answer order, options() a filled options record. Question tests read the
// open records from the list, newest first; option tests read the working copy and the control
// values. Tests that loop over cases close the dialog at the end of a round, so the next starts
// with none open.
T_PermitAnswers answers(const char* b2, bool restricted)
{
    T_PermitAnswers a{};
    strcpy(a.label[0], "No");
    strcpy(a.label[1], b2);
    strcpy(a.label[2], "Yes");
    strcpy(a.label[3], "Always");
    a.restricted = restricted ? 1 : 0;
    return a;
}

// The pointer is only a tag to recognise in the call log, where ft(0x20) shows as 0x20; it points
// at no real transfer and must not be dereferenced.
T_Ft* ft(uintptr_t n) { return reinterpret_cast<T_Ft*>(n); }

TEST_F(SharingTest, QuestionsOnOneDocumentAreAskedOnce)
{
    const auto a = answers("Never", false);
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, "viewer.desktop", "/d/a.pdf"), 1);
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, "viewer.desktop", "/d/b.pdf"), 1);
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, "viewer.desktop", "/d/a.pdf"), 0);
    // The same document with another application, or with none, is another question.
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, "web.desktop", "/d/a.pdf"), 1);
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, nullptr, "/d/a.pdf"), 1);
    EXPECT_EQ(av_OS_Permit_Open("t", "x", nullptr, "", "", a, nullptr, "/d/a.pdf"), 0);
    // Six openings, two of them refused as repeats, leave four questions.
    EXPECT_EQ(av_OS_Permit_Count(), 4);
}

TEST_F(SharingTest, EachAnswerReachesItsOwnAsker)
{
    const char labels[4][64] = {"Refuse", "Refuse all from bob", "Accept", "Accept all from bob"};
    // The beep count runs on between tests, so only the difference is checked: one beep for each
    // question shown.
    const uint32_t beeps = ui_beep_count();
    ASSERT_TRUE(ui_browser_permit_dialog("File offer", "bob offers a.txt\nOK?", labels, 0, ft(0x10), "dk.example", "bob"));
    ASSERT_TRUE(ui_browser_permit_dialog("File offer", "carol offers b.txt", labels, 0, ft(0x20), "dk.example", "carol"));
    ASSERT_TRUE(ui_browser_permit_dialog("File offer", "dave offers c.txt", labels, 0, ft(0x30), "other.example", "dave"));
    EXPECT_EQ(ui_beep_count(), beeps + 3);
    // New records go in at the head, so the last question opened comes first.
    T_PermitRecord* dave = gOS_PermitDialog_Head;
    T_PermitRecord* carol = dave->next;
    T_PermitRecord* bob = carol->next;
    EXPECT_EQ(ui_get_item_text(bob->dialog, 1), "bob offers a.txt\rOK?");
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(bob->dialog)), "File offer");
    // Answered out of order on purpose, from the middle of the list, then the head, then the last
    // one left, so each way of unlinking a record is used.
    answer(carol, 3);
    answer(dave, 4);
    answer(bob, 6);   // the frame: not an answer
    answer(bob, 2);
    // The log follows the order of answering, not of opening. Button 3 reports 3, button 4 reports
    // 0 and button 2 reports 1, each with the domain, user and transfer of its own question.
    EXPECT_EQ(sharing_world.calls, (std::vector<std::string>{
                                       "com_user_recv_dialog_complete dk.example carol 0x20 3",
                                       "com_user_recv_dialog_complete other.example dave 0x30 0",
                                       "com_user_recv_dialog_complete dk.example bob 0x10 1",
                                   }));
    EXPECT_EQ(av_OS_Permit_Count(), 0);
}

TEST_F(SharingTest, EmptyAndRestrictedAnswersCannotBeClicked)
{
    struct {
        const char* b2;
        bool restricted;
        // Shown and acting are separate: an empty label hides button 2, while the restriction
        // leaves both buttons in view but dead.
        bool b2_shown, b3_shown, b2_acts, b3_acts;
    } cases[] = {
        {"Never", false, true, true, true, true},
        {"", false, false, true, false, true},
        {"Never", true, true, true, false, false},
    };
    for (auto& c : cases) {
        sharing_world.calls.clear();
        ASSERT_EQ(av_OS_Permit_Open("t", "x", ft(1), "d", "u", answers(c.b2, c.restricted), nullptr, nullptr), 1);
        T_PermitRecord* r = question();
        EXPECT_EQ(ui_item_visible(r->dialog, 2), c.b2_shown) << c.b2;
        EXPECT_EQ(ui_item_visible(r->dialog, 3), c.b3_shown) << c.b2;
        answer(r, 2);
        EXPECT_EQ(av_OS_Permit_Count() == 0, c.b2_acts) << c.b2 << c.restricted;
        // Button 3 is tried only if button 2 left the question open; otherwise r is already
        // deleted.
        if (av_OS_Permit_Count() == 1) answer(r, 3);
        EXPECT_EQ(av_OS_Permit_Count() == 0, c.b2_acts || c.b3_acts);
        // In the restricted row neither button closes the question, and one left over would upset
        // the counts of a later round.
        av_OS_Permit_CloseAll();
    }
}

// ---- File-transfer options ----

T_Fto options(uint8_t sent, uint8_t cls, uint8_t choice)
{
    // Zeroed first, so the choice field not in use stays 0 and a mix-up of sent and received would
    // show.
    T_Fto f{};
    strcpy(f.title, "Options for a.txt");
    strcpy(f.explanation, "What should happen?");
    strcpy(f.choice1, "one");
    strcpy(f.choice0, "zero");
    strcpy(f.choice2, "two");
    strcpy(f.mode0, "ask");
    strcpy(f.mode1, "never");
    strcpy(f.mode2, "always");
    strcpy(f.ok, "OK");
    strcpy(f.help, "Help");
    strcpy(f.cancel, "Cancel");
    f.sent = sent;
    f.allowed = cls;
    (sent ? f.sent_choice : f.received_choice) = choice;
    f.receive_mode = 1;
    return f;
}

// 255 is the hilite value of a disabled control, the same test the permission handler makes before
// it takes a hit.
bool enabled(int16_t item) { return ui_control_hilite(g_fto_dialog, item) != 255; }

// The after values build on each other, because items 5, 6 and 7 are hit in turn in one dialog. In
// "received class 0" they read 1, 0, 0: item 5 keeps 1, item 6 sets 0, and item 7 does not act, so
// 0 stays.
struct FtoCase {
    const char* name;
    uint8_t sent, cls;
    bool e5, e6, e7;          // enabled items
    uint8_t after5, after6, after7;   // the working choice after a hit (from 1)
};

TEST_F(SharingTest, OptionChoicesFollowTheItemsClass)
{
    const FtoCase cases[] = {
        {"sent class 0", 1, 0, true, true, true, 1, 0, 2},
        {"sent class 1", 1, 1, true, true, true, 1, 0, 2},
        {"sent class 2", 1, 2, false, false, false, 1, 1, 1},
        {"received class 0", 0, 0, true, true, false, 1, 0, 0},
        {"received class 1", 0, 1, false, false, true, 1, 1, 2},
        {"received class 2", 0, 2, true, true, false, 1, 1, 1},
    };
    for (const FtoCase& c : cases) {
        T_Fto f = options(c.sent, c.cls, 1);
        ASSERT_EQ(ui_com_fto_open_dialog_checked(&f), 1) << c.name;
        EXPECT_EQ(ui_com_fto_open_dialog_checked(&f), 0) << c.name;   // one at a time
        EXPECT_EQ(enabled(5), c.e5) << c.name;
        EXPECT_EQ(enabled(6), c.e6) << c.name;
        EXPECT_EQ(enabled(7), c.e7) << c.name;
        EXPECT_EQ(ui_get_control_value(g_fto_dialog, 5), 1) << c.name;
        const uint8_t expect[3] = {c.after5, c.after6, c.after7};
        for (int16_t item = 5; item <= 7; ++item) {
            av_OS_FTO_HandleDialogSelect(g_fto_dialog, item);
            const uint8_t got = c.sent ? g_fto_copy.sent_choice : g_fto_copy.received_choice;
            EXPECT_EQ(got, expect[item - 5]) << c.name << " item " << item;
            // Maps the choice back to its item, so the control must agree with the record even
            // after a hit that was ignored.
            EXPECT_EQ(ui_get_control_value(g_fto_dialog, int16_t(got == 1 ? 5 : got == 0 ? 6 : 7)), 1) << c.name;
        }
        ui_com_fto_close_dialog();
    }
    // Closing without OK reports nothing, whatever was hit before.
    EXPECT_TRUE(sharing_world.calls.empty());
}

TEST_F(SharingTest, OptionsOkReportsAndCancelLeavesAll)
{
    T_Fto f = options(0, 0, 1);
    ASSERT_EQ(ui_com_fto_open_dialog_checked(&f), 1);
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(g_fto_dialog)), "Options for a.txt");
    EXPECT_EQ(ui_get_control_value(g_fto_dialog, 9), 1);   // mode 1
    // These two hits set choice 0 and mode 2 in the working copy only; cancel must leave f at
    // choice 1 and mode 1.
    av_OS_FTO_HandleDialogSelect(g_fto_dialog, 6);
    av_OS_FTO_HandleDialogSelect(g_fto_dialog, 10);
    av_OS_FTO_HandleDialogSelect(g_fto_dialog, 3);   // cancel
    EXPECT_EQ(g_fto_dialog, nullptr);
    EXPECT_TRUE(sharing_world.calls.empty());
    EXPECT_EQ(f.received_choice, 1);

    // Opening again copies f afresh, so the report below carries choice 1 and mode 1 and nothing
    // from the cancelled round.
    ASSERT_EQ(ui_com_fto_open_dialog_checked(&f), 1);
    av_OS_FTO_HandleDialogSelect(g_fto_dialog, 2);   // help stays open
    ASSERT_NE(g_fto_dialog, nullptr);
    av_OS_FTO_HandleDialogSelect(g_fto_dialog, 1);   // OK with no change still reports
    EXPECT_EQ(sharing_world.calls, (std::vector<std::string>{"com_ui_fto_help", "com_ui_fto_complete 1 0 1"}));
    EXPECT_EQ(g_fto_dialog, nullptr);
}

}  // namespace
