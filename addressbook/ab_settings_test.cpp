// The settings file and the user controls of a selected contact.
#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/addressbook/ab_book.h"

namespace {

// Checks the settings file and the controls page through a logged-on address book, with fakes
// standing in for the session layer. The fakes record calls as text and supply answers such as the
// owner kind or the reply to a confirmation, so the control tests set or clear them right before
// the step they measure.
class AbSettings : public AbBook {};

TEST_F(AbSettings, ShortFilesLoadDefaultsAndLogOffSavesOnce)
{
    // Eleven bytes is one short of a record; a partly applied file would show up as 7s among the
    // defaults.
    std::string eleven(11, '\x07');
    ab_write_file(path("ab_settings"), eleven);
    logon();
    uint8_t defaults[kAbSettingsSize];
    com_ab_settings_init(defaults);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g_ab_settings), kAbSettingsSize),
              std::string(reinterpret_cast<char*>(defaults), kAbSettingsSize));
    EXPECT_EQ(be_get32(defaults), 2u);
    EXPECT_EQ(defaults[kAbsCm], 2);
    EXPECT_EQ(defaults[kAbsOnline], 1);
    EXPECT_EQ(defaults[kAbsJoinAlert], 1);

    com_ab_click_button(kAbb_MessageMode);
    com_ab_click_button(kAbb_Messages);
    com_ab_settings_avms_set(1);
    com_ab_logoff();
    std::string saved = ab_read_file(path("ab_settings"));
    ASSERT_EQ(saved.size(), 12u);
    // After version 2 come tab 1, message mode 1, call mode 2, online 1, join alert 1, AV messages
    // 1 and two zeros.
    EXPECT_EQ(saved, std::string("\0\0\0\x02\x01\x01\x02\x01\x01\x01\0\0", 12));
    // The file is emptied first, so a second write could not go unnoticed.
    ab_write_file(path("ab_settings"), "");
    com_ab_logoff();
    EXPECT_EQ(ab_read_file(path("ab_settings")), "") << "a second log-off saves nothing";
    com_ab_delete();

    ab_write_file(path("ab_settings"), saved);
    logon();
    EXPECT_EQ(com_ab_settings_avms_get(), 1);
    EXPECT_EQ(com_ab_get_online_status(), 1);
}

TEST_F(AbSettings, ControlsLeaveOutWhatDoesNotApply)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, people(), ann);
    com_ab_load_user_ctrls(com_ab_uc_node(kAtPeople, ann));
    EXPECT_EQ(names(g_ab_ctrl_root), (std::vector<std::string>{"Call ann.1234", "Open A/V", "Join room",
                                                               "Send file...", "View received files", "Delete"}))
        << "no Save address off the Log tab";

    ab_fake::owner = 1;
    com_ab_load_user_ctrls(child(people(), "me."));
    EXPECT_EQ(names(g_ab_ctrl_root).back(), "View received files") << "the own account has no Delete";

    ab_fake::owner = 2;
    ab_fake::save_offered = 1;
    // This button brings up the Log tab, without which Save address is not offered.
    com_ab_click_button(kAbb_Messages);
    ann->last_contact = com_local_time();
    com_ab_log_connect(ann, 1);
    com_ab_load_user_ctrls(com_ab_uc_node(kAtCalls, ann));
    EXPECT_EQ(names(g_ab_ctrl_root), (std::vector<std::string>{"Call ann.1234", "Open A/V", "Join room",
                                                               "Send file...", "View received files",
                                                               "Save address", "Delete"}));
}

TEST_F(AbSettings, AControlRunsOnceAndNotAfterTheControlsClosed)
{
    logon();
    T_Uc* ann = contact("ann.1234", 40);
    com_ab_insert_uc(kAtPeople, people(), ann);
    com_ab_load_user_ctrls(com_ab_uc_node(kAtPeople, ann));
    T_TreeNd* call = tree_next_child(g_ab_ctrl_root, nullptr);
    ASSERT_NE(call, nullptr);
    // Dropping earlier calls makes the count below belong to this click alone.
    core_fake::calls.clear();
    com_ab_click_entry(call, 0, 0, 2);
    EXPECT_EQ(calls("com_open_user ann 1 1"), 1);
    EXPECT_EQ(g_ab.shown[kAtPeople], people()) << "the contact's page shows again";
    EXPECT_EQ(tree_child_count(g_ab_ctrl_root), 0);

    core_fake::calls.clear();
    com_ab_ctrl_click(g_ab_ctrl_root);   // no entry is remembered now: nothing runs
    EXPECT_EQ(calls("com_open_user"), 0);

    // Delete asks and, refused, keeps the contact.
    com_ab_load_user_ctrls(com_ab_uc_node(kAtPeople, ann));
    T_TreeNd* last = nullptr;
    // Delete is added last for a contact that is not the own account, so the last child is the
    // control wanted.
    for (T_TreeNd* c = tree_next_child(g_ab_ctrl_root, nullptr); c != nullptr; c = c->next) last = c;
    // Zero is the refusing answer, so neither the move to Trash nor the emptying runs.
    core_fake::confirm = 0;
    com_ab_ctrl_click(last);
    EXPECT_EQ(calls("ui_com_confirm_dlg - Press OK to delete ann.1234"), 1);
    EXPECT_NE(child(people(), "ann.1234"), nullptr);
}

}  // namespace
