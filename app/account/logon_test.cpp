// The logon dialog and the logon start, with the core played by the fake:
// a first run, logon documents with and without a wait, typing and
// submitting, the core's progress and completion, cancels and hostile
// status texts.
#include <cstring>

#include "app/account/account_test_env.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "host/ui/ui_sound.h"
#include "platform/calendar.h"

namespace {

using namespace account_fake;

constexpr int16_t kSubmit = 1, kDomain = 3, kUser = 5, kPassword = 7, kStatus = 9, kPanel = 10;

struct Logon : AccountTest {
    static UiDialog* dlg() { return av_UI_Dialog_Logon(); }
    // A remembered identity: domain and user name.
    static void remembered(const char* domain, const char* user)
    {
        strncpy(stored_id.domain, domain, sizeof stored_id.domain - 1);
        com_uname_from_string(&stored_id.logon_name, user);
        stored_id.remember_domain = 1;
        stored_id.remember_user = 1;
    }
    // Puts a logon document where com_register_logon looks for it. The whole config is reset
    // first, so an old due time can't carry over into the next case.
    static void document(const char* domain, const char* user, const char* password, uint32_t wait)
    {
        T_RegConfig& r = g_com_reg_config;
        r = T_RegConfig{};
        strncpy(r.domain, domain, sizeof r.domain - 1);
        strncpy(r.user, user, sizeof r.user - 1);
        strncpy(r.password, password, sizeof r.password - 1);
        r.wait = wait;
        g_com_reg_config_set = true;
    }
};

// With no identity file and no document the start picks the new-account kind, which opens the
// second dialog as well and switches the opening status lines off.
TEST_F(Logon, FirstRunOpensBothDialogsAndTheLogonDialogIsSilentUntilTheOtherCloses)
{
    id_file = false;
    ASSERT_EQ(com_register_logon(1), 1);
    ASSERT_TRUE(shown(dlg()));
    ASSERT_TRUE(shown(av_UI_Dialog_PUser()));
    EXPECT_EQ(count("com_cfg_set_call_path"), 1);
    // Refused while the account dialog is open: the answer is 0 and the line stays empty. Closing
    // that dialog lets the same text through.
    EXPECT_EQ(ui_com_logon_set_status_init("Connecting..."), 0);
    EXPECT_EQ(text(dlg(), kStatus), "");
    click(av_UI_Dialog_PUser(), 2);   // Cancel
    EXPECT_EQ(av_UI_Dialog_PUser(), nullptr);
    EXPECT_EQ(ui_com_logon_set_status_init("Connecting..."), 1);
    EXPECT_EQ(text(dlg(), kStatus), "Connecting...");
}

// The logon runs behind a hidden dialog. A success closes it unseen; a failure is what first shows
// it, with the reason and the document's user name in place.
TEST_F(Logon, DocumentWithNameAndPasswordLogsOnWithoutShowingTheDialog)
{
    struct Case {
        int32_t success;
        bool dialog_after;
    };
    for (Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.success);
        reset();
        shell_fake_reset();
        remembered("example.org", "ann");
        document("example.org", "bob", "s3cret", 0);
        // A different default beforehand proves that the document's domain replaced it.
        strcpy(g_com_domain_default, "elsewhere.net");
        ASSERT_EQ(com_register_logon(1), 1);
        EXPECT_FALSE(g_com_reg_config_set);
        EXPECT_STREQ(g_com_domain_default, "example.org") << "names typed later belong to the document's domain";
        ASSERT_NE(dlg(), nullptr);
        EXPECT_FALSE(shown(dlg()));
        EXPECT_EQ(g_shell.windows_opened, 0);
        EXPECT_EQ(last("com_client_logon"), "com_client_logon example.org bob");
        EXPECT_EQ(logon_password, "s3cret");
        // Another account than the remembered one: its password is not kept.
        EXPECT_EQ(logon_id.remember_password, 0);
        EXPECT_STREQ(stored_id.password, "");
        ui_com_logon_set_status("Logon failed:  unknown user");
        // The test now plays the core finishing the logon: the sent mark goes first, then the
        // completion. On success com_ui_logon_complete submits once more, which the dismiss mark
        // turns into a close; on failure it opens the dialog for show.
        sent = false;
        com_ui_logon_complete(c.success, c.success ? 0 : 5);
        EXPECT_EQ(dlg() != nullptr, c.dialog_after);
        EXPECT_EQ(g_shell.windows_opened, c.dialog_after ? 1 : 0);
        if (c.dialog_after) {
            EXPECT_TRUE(shown(dlg()));
            EXPECT_EQ(text(dlg(), kStatus), "Logon failed:  unknown user");
            EXPECT_EQ(text(dlg(), kUser), "bob");
            EXPECT_TRUE(enabled(dlg(), kSubmit));
            av_UI_Dialog_Logon_Close(1);
        }
        EXPECT_EQ(g_com_lg, nullptr);
    }
}

// The form is still pending when the dialog closes. The close clears the dialog pointer before the
// cancel, so the failure reported from inside it finds no dialog and opens none.
TEST_F(Logon, ClosingTheHiddenDialogOfADocumentNeverShowsItAgain)
{
    document("example.org", "bob", "s3cret", 0);
    ASSERT_EQ(com_register_logon(1), 1);
    ASSERT_TRUE(sent);
    // The cancel completes the logon with a failure from inside the close.
    av_UI_Dialog_Logon_Close(1);
    EXPECT_EQ(count("com_cancel_transactions"), 1);
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_com_lg, nullptr);
    EXPECT_EQ(g_shell.windows_opened, 0);
}

// A wait of 30 leaves the config set, records a due time 30 seconds ahead and answers 0 before any
// dialog or logon exists.
TEST_F(Logon, DocumentWithAWaitDoesNothingUntilTheLogonStartRunsAgain)
{
    host_clock_fake_calendar(1000000);
    document("example.org", "bob", "s3cret", 30);
    ASSERT_EQ(com_register_logon(1), 0);
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(count("com_client_logon"), 0);
    ASSERT_TRUE(g_com_reg_config_set);
    EXPECT_EQ(g_com_reg_config.due, com_local_time() + 30);
    // The core's delayed logon, once due, clears the wait and starts again.
    account_test_ticks(30 * 60);
    ASSERT_GE(com_local_time(), g_com_reg_config.due);
    // Left at 30, the wait would only set a new due time and answer 0 again.
    g_com_reg_config.wait = 0;
    // The argument 0 asks for no dialog, yet a document with name and password runs its logon
    // through one, so a hidden one is made.
    ASSERT_EQ(com_register_logon(0), 1);
    EXPECT_EQ(count("com_client_logon"), 1);
    EXPECT_FALSE(shown(dlg()));
}

TEST_F(Logon, TypedLogonSubmitsOnceShowsProgressAndEndsWithOkay)
{
    remembered("", "");
    // remembered() sets both marks; clearing them gives the empty form of a user who stored
    // nothing.
    stored_id.remember_domain = stored_id.remember_user = 0;
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* d = dlg();
    ASSERT_TRUE(shown(d));
    EXPECT_EQ(g_shell.windows_opened, 1);
    EXPECT_FALSE(enabled(d, kSubmit));
    // The outer spaces go first, then com_set_local_dns gets the whole text and leaves only the
    // domain, which also becomes the default.
    retype(d, kDomain, " example.org#127.0.0.2 ");
    EXPECT_EQ(last("com_set_local_dns"), "com_set_local_dns example.org#127.0.0.2");
    EXPECT_STREQ(g_com_lg->domain, "example.org");
    EXPECT_STREQ(g_com_domain_default, "example.org");
    retype(d, kUser, "ann");
    EXPECT_FALSE(enabled(d, kSubmit));
    retype(d, kPassword, "pw");
    EXPECT_TRUE(enabled(d, kSubmit));
    press_return();
    press_return();   // item 1 is disabled now: swallowed
    EXPECT_EQ(count("com_client_logon"), 1);
    EXPECT_EQ(last("com_client_logon"), "com_client_logon example.org ann");
    EXPECT_EQ(text(d, kStatus), "Looking for example.org...");
    EXPECT_EQ(ui_com_logon_set_status("Getting credentials..."), 1);
    EXPECT_EQ(text(d, kStatus), "Getting credentials...");
    // A field edited meanwhile leaves item 1 disabled.
    retype(d, kPassword, "pw2");
    // The form is complete, so only the in-progress mark holds the button.
    EXPECT_FALSE(enabled(d, kSubmit));
    connected = 1;
    sent = false;
    com_ui_logon_complete(1, 0);
    // The completion ended the progress, so a late line is refused and the last one stays.
    EXPECT_EQ(ui_com_logon_set_status("late line"), 0);
    EXPECT_EQ(text(d, kStatus), "Getting credentials...");
    EXPECT_EQ(text(d, kSubmit), "Okay");
    EXPECT_TRUE(enabled(d, kSubmit));
    for (int16_t i : {17, 18, 20}) EXPECT_FALSE(enabled(d, i)) << i;
    // Changing the password is the one panel action kept by a logged-on user who isn't a guest.
    EXPECT_TRUE(enabled(d, 19));
    press_return();   // "Okay" closes, keeping what is remembered
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_shell.windows_closed, 1);
    EXPECT_EQ(count("com_cancel_transactions"), 0);
    EXPECT_EQ(last("com_client_logon_text_set"), "com_client_logon_text_set - 0");
}

TEST_F(Logon, RefusedLogonShowsTheReasonAndReturnsToEditing)
{
    remembered("example.org", "ann");
    stored_id.remember_password = 1;
    strcpy(stored_id.password, "pw");
    // Makes com_client_logon refuse at once, with logon_reply as its reason. The core half shows
    // the reason before it completes, and the completion passes no text that could replace it.
    logon_starts = 0;
    logon_reply = "Can't contact example.org.  Check your network or try later.";
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* d = dlg();
    ASSERT_TRUE(enabled(d, kSubmit));
    EXPECT_EQ(text(d, kPassword), "pw");
    press_return();
    EXPECT_EQ(count("com_client_logon"), 1);
    EXPECT_EQ(text(d, kStatus), logon_reply);
    EXPECT_EQ(text(d, kSubmit), "Logon");
    EXPECT_TRUE(enabled(d, kSubmit));
    EXPECT_FALSE(g_com_lg->in_progress);
    // Without a reason the preset one shows.
    logon_reply.clear();
    press_return();
    EXPECT_EQ(count("com_client_logon"), 2);
    EXPECT_EQ(text(d, kStatus), "Temporarily unavailable.  Try again later.");
}

TEST_F(Logon, FieldsAreCutAndFixedAsTyped)
{
    remembered("example.org", "ann");
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* d = dlg();
    const std::string p64(64, 'p');
    retype(d, kPassword, p64 + "q");
    EXPECT_EQ(std::string(g_com_lg->password), p64);
    struct Case {
        const char* typed;
        const char* stored;
        bool beep;
    };
    const Case cases[] = {
        {"ann", "ann", false},
        {"an!n", "an_n", true},                 // fixable: fixed in the field, with a beep
        {"ann.12", "ann.12", false},            // a calling code
        {"kim@ann", "kim@ann", false},          // a guest of ann
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        retype(d, kUser, "");
        const uint32_t beeps = ui_beep_count();
        type(c.typed);
        EXPECT_EQ(std::string(g_com_lg->user), c.stored);
        EXPECT_EQ(text(d, kUser), c.stored);
        EXPECT_EQ(ui_beep_count() > beeps, c.beep);
    }
}

// The status names the connected identity, taken from g_myID when the dialog opens, and the panel
// button is disabled because of the same connection.
TEST_F(Logon, AnotherSessionConnectedWarnsAndLocksTheAccountPanel)
{
    remembered("example.org", "ann");
    connected = 1;
    ASSERT_EQ(com_register_logon(1), 1);
    EXPECT_EQ(text(dlg(), kStatus), "ann@example.org is already logged on.  Logging on will disconnect them.");
    EXPECT_FALSE(enabled(dlg(), kPanel));
}

TEST_F(Logon, AccountPanelOpensAndItsButtonsReachTheirDialogs)
{
    remembered("example.org", "ann");
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* d = dlg();
    const GfxRect closed = ui_window_bounds(ui_dialog_window(d));
    EXPECT_EQ(closed.bottom - closed.top, 265);
    EXPECT_FALSE(ui_item_visible(d, 17));
    // The panel adds 135 to the height, from 265 to 400, and shows items 17 to 20; the width stays
    // 388.
    click(d, kPanel);
    const GfxRect open = ui_window_bounds(ui_dialog_window(d));
    EXPECT_EQ(open.bottom - open.top, 400);
    EXPECT_EQ(open.right - open.left, 388);
    EXPECT_TRUE(ui_item_visible(d, 17));
    // Change password needs a logon first.
    const uint32_t beeps = ui_beep_count();
    // Without a connection this beeps and leaves the panel open, which is why item 18 can be
    // clicked next.
    click(d, 19);
    EXPECT_GT(ui_beep_count(), beeps);
    EXPECT_EQ(text(d, kStatus), "You must first logon to change your password");
    EXPECT_EQ(av_UI_Dialog_PWchange(), nullptr);
    click(d, 18);
    EXPECT_FALSE(ui_item_visible(d, 17));
    ASSERT_NE(av_UI_Dialog_PUser(), nullptr);
    EXPECT_EQ(text(av_UI_Dialog_PUser(), 1), "Recover");
    // Opened from the panel, the logon dialog keeps its status lines.
    EXPECT_EQ(ui_com_logon_set_status_init("still shown"), 1);
}

TEST_F(Logon, CancelDuringALogonCancelsOnceAndItsCompletionsChangeNothing)
{
    remembered("example.org", "ann");
    stored_id.remember_password = 1;
    strcpy(stored_id.password, "pw");
    ASSERT_EQ(com_register_logon(1), 1);
    press_return();
    ASSERT_TRUE(sent);
    key(Qt::Key_Escape, "\x1b");
    // The cancel is sent because the form is marked in progress; with an idle form the close sends
    // none.
    EXPECT_EQ(count("com_cancel_transactions"), 1);
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_com_lg, nullptr);
    EXPECT_EQ(count("com_client_save_id"), 1);   // the submit's, not the close's
    // Reports after the close do nothing.
    EXPECT_EQ(ui_com_logon_set_status("late"), 0);
    // The form is freed and the dialog gone, so the core half and the window half each return at
    // their first test.
    com_ui_logon_complete(1, 0);
    ui_com_logon_set_complete(1, 0, "late");
    EXPECT_EQ(dlg(), nullptr);
}

// The core ends the user-directory logon of a password change through the same completion. The
// form's own in-progress mark is already clear here, so those reports leave the Okay button and
// the status alone.
TEST_F(Logon, CancelledPasswordChangeKeepsTheLoggedOnDialogsOkay)
{
    remembered("example.org", "ann");
    stored_id.remember_password = 1;
    strcpy(stored_id.password, "pw");
    ASSERT_EQ(com_register_logon(1), 1);
    press_return();
    connected = 1;
    sent = false;
    com_ui_logon_complete(1, 0);
    ASSERT_EQ(text(dlg(), kSubmit), "Okay");
    const std::string status = text(dlg(), kStatus);
    click(dlg(), kPanel);
    click(dlg(), 19);
    UiDialog* p = av_UI_Dialog_PWchange();
    ASSERT_NE(p, nullptr);
    retype(p, 3, "pw");
    retype(p, 4, "new");
    retype(p, 5, "new");
    click(p, 1);
    ASSERT_TRUE(sent);
    click(p, 2);   // cancel: the core ends its user-directory logon twice
    EXPECT_EQ(count("com_cancel_transactions"), 1);
    EXPECT_EQ(av_UI_Dialog_PWchange(), nullptr);
    EXPECT_EQ(text(dlg(), kSubmit), "Okay");
    EXPECT_EQ(text(dlg(), kStatus), status);
    for (int16_t i : {17, 18, 20}) EXPECT_FALSE(enabled(dlg(), i)) << i;
}

TEST_F(Logon, HostileStatusTextsAreCutAndShownAsLines)
{
    remembered("example.org", "ann");
    ASSERT_EQ(com_register_logon(1), 1);
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high += char(c);
    struct Case {
        std::string in;
        size_t shown;
    };
    // 2000 characters are cut to the 511 the status line takes; the 13 includes both line breaks,
    // so a return is replaced and not dropped; bytes 0x80 to 0xFF make 128 and all stay.
    const Case cases[] = {{std::string(2000, 'x'), 511}, {"one\ntwo\rthree", 13}, {high, 128}};
    for (const Case& c : cases) {
        ASSERT_EQ(ui_com_logon_set_status_init(c.in.c_str()), 1);
        const std::string s = text(dlg(), kStatus);
        EXPECT_EQ(s.size(), c.shown);
        EXPECT_EQ(s.find('\r'), std::string::npos);
    }
    EXPECT_EQ(text(dlg(), kStatus), std::string(high));
    EXPECT_EQ(text(dlg(), kStatus).size(), 128u);
}

TEST_F(Logon, RecordsThatAreNoHitReReadTheFocusedFieldAndNeverSubmit)
{
    remembered("example.org", "ann");
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* d = dlg();
    click(d, kPassword);
    ASSERT_EQ(ui_dialog_focus_item(d), kPassword);
    // The field changes without a key (a paste by the Edit menu).
    av_UI_Dialogs_SetCntrlPass(d, kPassword, "pasted");
    T_UiEvent null_record;
    // A record that hits no item arrives with the focused field as its item, so the password is
    // read again and the form catches up with the control.
    null_record.what = kUiNullEvent;
    deliver(null_record);
    EXPECT_STREQ(g_com_lg->password, "pasted");
    EXPECT_TRUE(enabled(d, kSubmit));
    // The button is enabled by now, yet repeated idle records only read the field and start no
    // logon.
    for (int i = 0; i < 3; ++i) deliver(null_record);
    EXPECT_EQ(count("com_client_logon"), 0);
    EXPECT_NE(dlg(), nullptr);
}

// The item is enabled while no form exists, or only a pending one, and its title follows the
// connection.
TEST_F(Logon, FileMenuItemLogsOffWhenConnectedAndOpensTheDialogOtherwise)
{
    remembered("example.org", "ann");
    char title[32];
    EXPECT_EQ(com_ui_logon_menu_get(title, sizeof title), 1);
    EXPECT_STREQ(title, "Logon");
    com_ui_logon_menu_do();
    ASSERT_TRUE(shown(dlg()));
    EXPECT_EQ(com_ui_logon_menu_get(title, sizeof title), 0);
    av_UI_Dialog_Logon_Close(1);
    connected = 1;
    EXPECT_EQ(com_ui_logon_menu_get(title, sizeof title), 1);
    EXPECT_STREQ(title, "Logoff");
    // No form exists, so the item only logs off; with an idle form it would go on to
    // ui_com_logon_submit.
    com_ui_logon_menu_do();
    EXPECT_EQ(last("com_client_logoff"), "com_client_logoff 1");
    EXPECT_EQ(dlg(), nullptr);
}

}  // namespace
