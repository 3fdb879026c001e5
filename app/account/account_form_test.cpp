// The new-account and recovery dialog and the account form behind it, with
// the core played by the fake: what the user types, the validity rules,
// the submit and the core's answer.
#include <cstring>

#include "app/account/account_test_env.h"
#include "core/com_life.h"
#include "host/ui/ui_sound.h"

namespace {

using namespace account_fake;

// Types and clicks in the real dialog, then reads the outcome from the status line, the submit
// button and g_com_reg. The fixture opens the dialog and, after each test, restores the one
// setting that outlives it, the terms box. The fake records the calls made to the core and decides
// through register_starts whether a registration starts; the tests play the core's later answer by
// calling com_ui_reg_complete and com_reg_set_status themselves. The constants are dialog item
// numbers.
constexpr int16_t kSubmit = 1, kEmail = 5, kEmail2 = 7, kName = 9, kTerms = 11, kStatus = 14;

struct PUser : AccountTest {
    static UiDialog* dlg() { return av_UI_Dialog_PUser(); }
    void open(int32_t kind)
    {
        ASSERT_EQ(ui_com_reg_open_dialog(kind), 1);
        ASSERT_TRUE(shown(dlg()));
    }
    void TearDown() override
    {
        // The terms box is kept between openings; leave it off.
        if (g_com_reg == nullptr && dlg() == nullptr) {
            // The box can only be clicked in an open dialog, so a test that closed its own gets a
            // new one here.
            open(kRegOpenNew);
        }
        // A click toggles the box, so it is made only when the terms are ticked. The base teardown
        // has to wait until this is done.
        if (g_com_reg->terms) click(dlg(), kTerms);
        AccountTest::TearDown();
    }
};

TEST_F(PUser, SecondEmailWarnsOnlyWhenItStopsBeingAPrefixAndCaseDoesNotCount)
{
    open(kRegOpenNew);
    UiDialog* d = dlg();
    EXPECT_EQ(text(d, kStatus), "Complete all fields and a logon password will be e-mailed to you");
    retype(d, kEmail, "Ann@Example.ORG");
    EXPECT_STREQ(g_com_reg->id.email, "ann@example.org");
    // Name and terms are filled in first, so the second address is the only thing missing and its
    // last character brings "Ready".
    retype(d, kName, "ann");
    click(d, kTerms);
    click(d, kEmail2);
    struct Step {
        const char* keys;
        const char* status;
        bool submit;
    };
    const Step steps[] = {
        {"ANN@", "Complete all fields and a logon password will be e-mailed to you", false},   // a prefix
        {"x", "E-mail addresses must match", false},
        {"\b", "", false},   // corrected: the warning clears
        {"EXAMPLE.org", "Ready", true},                              // equal after lower-casing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        // Keys go in one at a time because the form checks the field after each of them; \b stands
        // for the Backspace key.
        for (const char* k = s.keys; *k; ++k) {
            if (*k == '\b') key(Qt::Key_Backspace, "");
            else type(std::string(1, *k));
        }
        EXPECT_EQ(text(d, kStatus), s.status);
        EXPECT_EQ(enabled(d, kSubmit), s.submit);
    }
    click(d, kTerms);   // disagreeing makes it invalid again
    EXPECT_FALSE(enabled(d, kSubmit));
    EXPECT_EQ(text(d, kStatus), "You must agree to terms and conditions.");
}

TEST_F(PUser, FixableNameIsFixedWithABeep)
{
    open(kRegOpenNew);
    const uint32_t beeps = ui_beep_count();
    // The other fields are still empty, so com_ui_reg_set_name answers 3 and not 2: a name is
    // corrected even while the form is incomplete.
    retype(dlg(), kName, "an n");
    EXPECT_GT(ui_beep_count(), beeps);
    EXPECT_EQ(text(dlg(), kName), "an_n");
    EXPECT_STREQ(g_com_reg->id.logon_name.name, "an_n");
}

TEST_F(PUser, RecoveryTakesAnAddressOrANameAlone)
{
    open(kRegOpenRecover);
    UiDialog* d = dlg();
    EXPECT_EQ(text(d, kSubmit), "Recover");
    for (int16_t i : {6, 7, 11, 12, 13}) EXPECT_FALSE(ui_item_visible(d, i)) << i;
    EXPECT_EQ(text(d, 4), "Enter registered e-mail address:");
    struct Case {
        const char* email;
        const char* name;
        bool valid;
    };
    // Either field is enough alone, and the last case shows that a one-letter name does not count
    // as one.
    const Case cases[] = {{"", "", false}, {"", "ann", true}, {"ann@example.org", "", true}, {"", "a", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.email) + "/" + c.name);
        retype(d, kEmail, c.email);
        retype(d, kName, c.name);
        EXPECT_EQ(enabled(d, kSubmit), c.valid);
    }
    retype(d, kName, "ann");
    click(d, kSubmit);
    // The 7 is kRegRecover and the 0 is the notify flag.
    EXPECT_EQ(last("com_client_register_puser"), "com_client_register_puser 7 0  ann");
    EXPECT_FALSE(enabled(d, kSubmit));
    // No domain was typed; the form took it from the default in com_ui_reg_init.
    EXPECT_EQ(text(d, kStatus), "Looking for example.org...");
}

TEST_F(PUser, SuccessKeepsTheNewAccountInTheLogonFormAndOkayCloses)
{
    stored_id.remember_domain = 1;
    strcpy(stored_id.domain, "example.org");
    ASSERT_EQ(ui_com_logon_open_dialog(kRegOpenNew, 1), 1);
    UiDialog* d = dlg();
    ASSERT_NE(d, nullptr);
    retype(d, kEmail, "ann@example.org");
    retype(d, kEmail2, "ann@example.org");
    retype(d, kName, "ann");
    click(d, kTerms);
    ASSERT_TRUE(enabled(d, kSubmit));
    press_return();
    EXPECT_EQ(count("com_client_register_puser"), 1);
    EXPECT_EQ(register_id.remember_user, 1);
    EXPECT_STREQ(register_id.password, "");
    // The core logs the new account on: the identity now holds it.
    strcpy(g_myID.domain, "example.org");
    com_uname_from_string(&g_myID.logon_name, "ann");
    g_myID.remember_domain = g_myID.remember_user = 1;
    sent = false;
    com_reg_set_status("Processing registration...");
    com_ui_reg_complete(1, 0, "A new logon password has been sent.");
    EXPECT_EQ(text(d, kStatus), "A new logon password has been sent.");
    EXPECT_EQ(text(d, kSubmit), "Okay");
    com_reg_set_status("after done");   // a done form shows no more statuses
    EXPECT_EQ(text(d, kStatus), "A new logon password has been sent.");
    EXPECT_STREQ(g_com_lg->user, "ann");
    EXPECT_STREQ(g_com_lg->domain, "example.org");
    EXPECT_EQ(g_com_lg->remember_user, 1);
    press_return();
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_com_reg, nullptr);
    // The completion lowered submitted, so closing with Okay has no request left to cancel.
    EXPECT_EQ(count("com_cancel_transactions"), 0);
    EXPECT_EQ(ui_com_logon_set_status_init("shown again"), 1);
    click(av_UI_Dialog_Logon(), 2);   // cancel the logon dialog
    // The terms box stays as it was for the next opening.
    open(kRegOpenNew);
    EXPECT_EQ(g_com_reg->terms, 1);
}

TEST_F(PUser, CancelAfterSubmitCancelsTheRequestAndRefusalShowsTheReason)
{
    open(kRegOpenRecover);
    UiDialog* d = dlg();
    retype(d, kName, "ann");
    // The fake now refuses to start the request, so com_ui_reg_submit completes the form itself
    // with a failure. The form stays open and can be submitted again.
    register_starts = 0;
    click(d, kSubmit);
    EXPECT_EQ(text(d, kStatus), "Registration refused");
    EXPECT_TRUE(enabled(d, kSubmit));
    EXPECT_EQ(text(d, kSubmit), "Recover");
    register_starts = 1;
    click(d, kSubmit);
    ASSERT_TRUE(sent);
    // Item 2 cancels while submitted is still up, which is what makes com_ui_reg_close call
    // com_cancel_transactions.
    click(d, 2);
    EXPECT_EQ(count("com_cancel_transactions"), 1);
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_com_reg, nullptr);
    // The core's late answer finds nothing.
    com_ui_reg_complete(1, 0, "late");
    com_reg_set_status("late");
    EXPECT_EQ(ui_com_reg_set_status("late"), 0);
}

TEST_F(PUser, HostileStatusTextsAreCutAt255)
{
    open(kRegOpenNew);
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high += char(c);
    // The first and third texts, 2000 and 3 x 128 = 384 bytes, are cut to 255. The middle one
    // keeps its 13 characters although no \r is left, so the carriage return is replaced and not
    // dropped.
    const std::pair<std::string, size_t> cases[] = {
        {std::string(2000, 'x'), 255}, {"one\ntwo\rthree", 13}, {high + high + high, 255}};
    for (const auto& [in, size] : cases) {
        com_reg_set_status(in.c_str());
        const std::string s = text(dlg(), kStatus);
        EXPECT_EQ(s.size(), size);
        EXPECT_EQ(s.find('\r'), std::string::npos);
    }
}

}  // namespace
