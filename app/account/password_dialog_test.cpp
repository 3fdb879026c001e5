// The password change dialog in its two modes, through the account form,
// with the core played by the fake.
#include <cstring>

#include "app/account/account_test_env.h"
#include "core/uds/uds_pass.h"

namespace {

using namespace account_fake;

// Drives the password change dialog with keys, clicks and form callbacks, then checks its buttons,
// its status line and the calls recorded by the fake. The fixture supplies an account, and each
// test opens the dialog itself in one of the two modes. Together the tests follow a request
// through success, failure and immediate refusal, and check that a second open is ignored.
constexpr int16_t kChange = 1, kCancel = 2, kOld = 3, kNew = 4, kAgain = 5, kStatus = 6;

struct PassChange : AccountTest {
    // Asks afresh each time, since the pointer becomes null once the dialog closes.
    static UiDialog* dlg() { return av_UI_Dialog_PWchange(); }
    void SetUp() override
    {
        AccountTest::SetUp();
        strcpy(g_myID.domain, "example.org");
        com_uname_from_string(&g_myID.logon_name, "ann");
    }
};

TEST_F(PassChange, GuestModeWithBothNewFieldsEmptyRemovesGuestLogons)
{
    ASSERT_EQ(ui_com_pass_open_dialog(1), 1);
    UiDialog* d = dlg();
    ASSERT_TRUE(shown(d));
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(d)), "Change Guest Password");
    EXPECT_EQ(text(d, 8), "Enter guest password:");
    EXPECT_EQ(text(d, kStatus),
              "Complete all fields to change your guest password.\nUse blank password to remove all guest logon "
              "privileges.");
    EXPECT_FALSE(enabled(d, kChange));
    EXPECT_EQ(ui_dialog_focus_item(d), kOld);
    // The keys go to the old password field, which has the focus after opening. Both new fields
    // stay empty and so match, which is enough to enable Change in guest mode.
    type("pw");
    EXPECT_TRUE(enabled(d, kChange));
    EXPECT_EQ(text(d, kStatus), "Ready");
    press_return();
    EXPECT_EQ(last("uds_change_pass_begin"), "uds_change_pass_begin 0 guest");
    EXPECT_EQ(confirm_password, "pw");
    EXPECT_STREQ(g_new_pass, "");
    for (int16_t i : {kChange, kOld, kNew, kAgain}) EXPECT_FALSE(enabled(d, i)) << i;
    EXPECT_TRUE(enabled(d, kCancel));
    // Once the user-directory logon is made the request cannot be cancelled.
    com_reg_set_status("Processing registration...");
    com_reg_set_nocancel();
    EXPECT_FALSE(enabled(d, kCancel));
    sent = false;
    com_reg_set_status("Guest logon privileges have been removed");
    com_ui_reg_complete(1, 0, nullptr);
    EXPECT_EQ(text(d, kStatus), "Guest logon privileges have been removed");
    EXPECT_EQ(text(d, kChange), "Okay");
    EXPECT_TRUE(enabled(d, kChange));
    // The same button now closes the dialog with cancel 0, so no transaction may be cancelled.
    press_return();
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(count("com_cancel_transactions"), 0);
}

TEST_F(PassChange, SecondOpenLeavesTheOpenDialogAsItIs)
{
    ASSERT_EQ(ui_com_pass_open_dialog(0), 1);
    UiDialog* d = dlg();
    type("typed");
    // Asks for guest mode while the logon mode is open: the answer is still 1, but title, typed
    // text and form kind must not change.
    ASSERT_EQ(ui_com_pass_open_dialog(1), 1);
    EXPECT_EQ(dlg(), d);
    EXPECT_EQ(ui_get_wtitle(ui_dialog_window(d)), "Change Logon Password");
    EXPECT_EQ(text(d, kOld), "typed");
    EXPECT_EQ(g_com_reg->kind, kRegLogonPass);
    EXPECT_EQ(g_shell.windows_opened, 1);
}

TEST_F(PassChange, MismatchWarnsAndCorrectingBringsBackThePreviousStatus)
{
    ASSERT_EQ(ui_com_pass_open_dialog(0), 1);
    UiDialog* d = dlg();
    const std::string opening = "Complete all fields to change your logon password.";
    EXPECT_EQ(text(d, kStatus), opening);
    retype(d, kOld, "old");
    retype(d, kNew, "secret");
    click(d, kAgain);
    // One round of keys added to what the field already holds, with the status and button state
    // expected after the last key.
    struct Step {
        const char* keys;
        const char* status;
        bool change;
    };
    // The repeated field holds "sec", "secx", "secxy", "sec" and "secret" in turn. A matching
    // beginning gives no warning, but only the full match enables Change. The second wrong key
    // matters: if the warning were stored again as the previous status, the backspaces would bring
    // back the warning and not the opening text.
    const Step steps[] = {
        {"sec", "Complete all fields to change your logon password.", false},
        {"x", "Passwords must match", false},
        {"y", "Passwords must match", false},
        {"\b\b", "Complete all fields to change your logon password.", false},
        {"ret", "Ready", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        for (const char* k = s.keys; *k; ++k) {
            if (*k == '\b') key(Qt::Key_Backspace, "");
            else type(std::string(1, *k));
        }
        EXPECT_EQ(text(d, kStatus), s.status);
        EXPECT_EQ(enabled(d, kChange), s.change);
    }
    click(d, kChange);
    EXPECT_EQ(last("uds_change_pass_begin"), "uds_change_pass_begin 0 logon");
    EXPECT_STREQ(g_new_pass, "secret");
    // Not logged on: the user-directory logon uses the typed account.
    EXPECT_STREQ(g_myID.logon_name.name, "ann");
    // A failure gives every field back.
    sent = false;
    // The status arrives before the completion, which must leave that text in place while it
    // unlocks the controls.
    com_reg_set_status("Change password failed");
    com_ui_reg_complete(0, 3, nullptr);
    EXPECT_EQ(text(d, kStatus), "Change password failed");
    EXPECT_EQ(text(d, kChange), "Change");
    for (int16_t i : {kChange, kCancel, kOld, kNew, kAgain}) EXPECT_TRUE(enabled(d, i)) << i;
}

TEST_F(PassChange, RefusedChangeCompletesAtOnceAndCancelBeforeSubmitSendsNothing)
{
    ASSERT_EQ(ui_com_pass_open_dialog(1), 1);
    type("pw");
    // Makes the fake refuse the change, so the completion arrives during the key press and the
    // button is usable again straight after it.
    change_starts = 0;
    press_return();
    EXPECT_TRUE(enabled(dlg(), kChange));
    EXPECT_EQ(text(dlg(), kChange), "Change");
    // Escape acts as Cancel; with no request under way there is nothing to cancel in the core.
    key(Qt::Key_Escape, "\x1b");
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(count("com_cancel_transactions"), 0);
}

}  // namespace
