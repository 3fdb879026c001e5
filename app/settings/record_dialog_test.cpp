// The recording settings dialog and the recording notices on the offscreen
// desktop: which typed limits the recorder gets and which beep and select
// their field, the switches, one notice per recording party, and the
// withdrawn consent shown by the self-view's record buttons.
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings_test_env.h"
#include "media/media_glue.h"
#include "video/party.h"

namespace {

using settings_fake::calls;

struct RecordDialog : SettingsTest {
    static UiDialog* open()
    {
        av_UI_Dialog_RecordSettings_Open();
        UiDialog* d = av_UI_Dialog_RecordSettings();
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Works only for the two text items, 6 and 8: the cast is unchecked and a check box is no
    // QLineEdit.
    static std::string selected(UiDialog* d, int16_t item)
    {
        return static_cast<QLineEdit*>(control(d, item))->selectedText().toStdString();
    }
};

TEST_F(RecordDialog, OnlyNumbersTheRecorderCanTakeAreAppliedAndTheOthersBeepAndSelectTheirField)
{
    struct Case {
        int16_t field;        // 6 rate, 8 size
        const char* text;
        bool refused;
    } cases[] = {
        {6, "", true},           {6, "abc", true},         {6, "-1", true},   {6, "65535", false},
        {6, "65536", true},      {6, "4294967296", true},  {6, " 12", true},  {6, "12 ", true},
        {6, "0", false},         {8, "", true},            {8, "abc", true},  {8, "-1", true},
        {8, "65535", false},     {8, "65536", false},      {8, "4294967296", true},
        {8, "2147483647", false}, {8, "2147483648", true}, {8, " 12", true},
    };
    for (const Case& c : cases) {
        // Starts each case from the fakes' own limits, 200 and 50000, whatever the case before
        // handed down.
        settings_fake::reset();
        av_UI_Dialog_RecordSettings_Initialize();
        UiDialog* d = open();
        EXPECT_EQ(text(d, 6), "200");
        EXPECT_EQ(text(d, 8), "50000");
        // Both fields get valid numbers first and the case's text then replaces one of them, so a
        // refusal can only come from that field. 65536 shows the difference in range: refused as a
        // rate, accepted as a size.
        retype(d, 6, "100");
        retype(d, 8, "3000");
        retype(d, c.field, c.text);
        // The switch marks how far OK got: hide_address in the record becomes 1 only if both
        // limits passed.
        click(d, 9);
        const uint32_t beeps = ui_beep_count();
        calls.clear();
        click(d, 1);
        const std::string what = std::string(c.field == 6 ? "rate \"" : "size \"") + c.text + "\"";
        const std::string rate = c.field == 6 ? c.text : "100", size = c.field == 8 ? c.text : "3000";
        if (!c.refused) {
            const std::vector<std::string> want = {
                "AVF_Record_SetRate " + rate, "AVF_Record_SetSize " + size, "com_avf_hide_address_set 1",
                "com_ab_settings_avms_set 0"};
            EXPECT_EQ(calls, want) << what;
            EXPECT_EQ(ui_beep_count(), beeps) << what;
            EXPECT_EQ(av_UI_Dialog_RecordSettings(), nullptr) << what;
            EXPECT_EQ(gDialog_RecordSettings_Prefs.hide_address, 1) << what;
            continue;
        }
        EXPECT_EQ(ui_beep_count(), beeps + 1) << what;
        EXPECT_EQ(av_UI_Dialog_RecordSettings(), d) << what;
        // The dialog may be gone if the check above failed, so its pointer must not be used
        // further.
        if (av_UI_Dialog_RecordSettings() != d) continue;
        EXPECT_EQ(ui_dialog_focus_item(d), c.field) << what;
        EXPECT_EQ(selected(d, c.field), c.text) << what;
        // A refused rate applies nothing; a refused size keeps the rate applied.
        const std::vector<std::string> want =
            c.field == 6 ? std::vector<std::string>{} : std::vector<std::string>{"AVF_Record_SetRate 100"};
        EXPECT_EQ(calls, want) << what;
        // The working copy holds the ticked switch by now; the record must not.
        EXPECT_EQ(gDialog_RecordSettings_Prefs.hide_address, 0) << what;
        // Otherwise the next Open would bring this dialog forward with its old texts instead of
        // making a new one.
        av_UI_Dialog_RecordSettings_Close();
    }
}

TEST_F(RecordDialog, ApplyKeepsTheDialogOpenAndTheSwitchesComeFromTheirOwners)
{
    settings_fake::hide_address = 1;
    settings_fake::avms = 1;
    av_UI_Dialog_RecordSettings_Initialize();
    settings_fake::record_rate = 90;   // the recorder moved on since start-up
    UiDialog* d = open();
    // The 90 has to be taken from the recorder at opening, since the record was loaded at
    // start-up, before the rate changed.
    EXPECT_EQ(text(d, 6), "90");
    EXPECT_EQ(selected(d, 6), "90");
    EXPECT_EQ(value(d, 9), 1);
    EXPECT_EQ(value(d, 10), 1);
    click(d, 10);
    retype(d, 8, "777");
    calls.clear();
    // Item 4 is Apply: it hands down the same four values as OK, with the confirmation switch now
    // off after the click on item 10.
    click(d, 4);
    const std::vector<std::string> want = {"AVF_Record_SetRate 90", "AVF_Record_SetSize 777",
                                           "com_avf_hide_address_set 1", "com_ab_settings_avms_set 0"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(av_UI_Dialog_RecordSettings(), d);
    EXPECT_EQ(gDialog_RecordSettings_Prefs.size, 777u);
    calls.clear();
    // Cancel after Apply undoes nothing: no setter is called, and what Apply handed down stays.
    click(d, 2);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(av_UI_Dialog_RecordSettings(), nullptr);
}

struct RecordNotice : SettingsTest {
    // The fixture owns the parties, because a notice holds only a plain pointer to its party,
    // which is also the key it is found by.
    std::unique_ptr<T_cP> ann = party("ann"), bob = party("bob");
    static std::unique_ptr<T_cP> party(const char* name)
    {
        auto p = std::make_unique<T_cP>();
        strncpy(p->name, name, sizeof p->name - 1);
        return p;
    }
    // Null means that the party has no notice, which is how the tests see that one was closed.
    static UiDialog* notice(T_cP* p)
    {
        T_RecordNotify* n = av_OS_Dialog_RecordNotify_cPSearch(p);
        return n ? n->dialog : nullptr;
    }
    static int notices()
    {
        int n = 0;
        for (T_RecordNotify* x = gDialog_RecordNotify_ListHead; x; x = x->next) ++n;
        return n;
    }
};

TEST_F(RecordNotice, EachRecordingPartyGetsOneNoticeAndASecondStartBringsItForwardWithABeep)
{
    av_OS_Dialog_RecordNotify_Open(ann.get());
    UiDialog* a = notice(ann.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(text(a, 3), "ann is recording you.");
    EXPECT_TRUE(ui_window_visible(ui_dialog_window(a)));
    EXPECT_TRUE(av_OS_Dialog_RecordNotify_isWindow(ui_dialog_window(a)));
    av_OS_Dialog_RecordNotify_Open(bob.get());
    UiDialog* b = notice(bob.get());
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(text(b, 3), "bob is recording you.");
    EXPECT_EQ(front_dialog(), a);   // a new notice opens behind the open ones

    // The first party's notice was in front already, so the other is raised first; only then can
    // the repeated start be seen to bring it forward.
    ui_select_window(ui_dialog_window(b));
    const uint32_t beeps = ui_beep_count();
    av_OS_Dialog_RecordNotify_Open(ann.get());
    EXPECT_EQ(ui_beep_count(), beeps + 1);
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(notice(ann.get()), a);
    EXPECT_EQ(front_dialog(), a);

    // OK closes ann's notice; bob's stays until his recording ends.
    click(a, 1);
    EXPECT_EQ(notice(ann.get()), nullptr);
    EXPECT_EQ(notice(bob.get()), b);
    EXPECT_FALSE(av_OS_Dialog_RecordNotify_isWindow(nullptr));
    av_OS_Dialog_RecordNotify_cP_Close(ann.get());   // none: nothing happens
    EXPECT_EQ(notices(), 1);
    av_OS_Dialog_RecordNotify_cP_Close(bob.get());
    EXPECT_EQ(notices(), 0);
    // Three Open calls made two windows, since the repeated one reused the notice its party
    // already had.
    EXPECT_EQ(g_shell.windows_opened, 2);
    EXPECT_EQ(g_shell.windows_closed, 2);
    // Neither OK nor the end of a recording may reach the recorder; withdrawing the consent with
    // item 2 does.
    EXPECT_TRUE(calls.empty());
}

TEST_F(RecordNotice, WithdrawingTheConsentLeavesRecordingDisallowedAndTheButtonsShowIt)
{
    // Both starting values matter because the recorder's button is a toggle: from 1 a single
    // toggle gives 0, but from 0 it would give 1 and allow recording again. The consent must end
    // at 0 either way, with the same two calls.
    for (uint8_t allowed : {uint8_t(1), uint8_t(0)}) {
        settings_fake::reset();
        gLocal_RFP->record_allowed = allowed;
        av_OS_Dialog_RecordNotify_Open(ann.get());
        UiDialog* a = notice(ann.get());
        ASSERT_NE(a, nullptr);
        click(a, 2);
        EXPECT_EQ(gLocal_RFP->record_allowed, 0) << int(allowed);
        const std::vector<std::string> want = {"AVF_Record_ButtonClick 4", "av_UI_LocalAV_AdjustRecordButtons"};
        EXPECT_EQ(calls, want) << int(allowed);
        // The buttons were redrawn after the recorder's toggle.
        EXPECT_EQ(settings_fake::record_allowed_at_redraw, 0) << int(allowed);
        EXPECT_EQ(notice(ann.get()), nullptr);
    }
}

}  // namespace
