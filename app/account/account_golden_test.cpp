// The four account dialogs on the offscreen desktop, controls and all,
// compared with reviewed pictures (app/account/testdata) within a
// tolerance: the logon dialog closed and with its account panel, the new
// account dialog, the guest password dialog and the invite dialog.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <QImage>
#include <string>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/account/account_test_env.h"
#include "tests/support/ui_env/golden_compare.h"

namespace {

using namespace account_fake;

void matches_golden(const QImage& got, const char* name)
{
    golden_matches(got, std::string(DK_TESTDATA_DIR "/") + name, name);
}

struct AccountGolden : AccountTest {};

TEST_F(AccountGolden, DialogsLookAsReviewed)
{
    strcpy(stored_id.domain, "example.org");
    com_uname_from_string(&stored_id.logon_name, "ann");
    stored_id.remember_domain = stored_id.remember_user = 1;
    ASSERT_EQ(com_register_logon(1), 1);
    UiDialog* logon = av_UI_Dialog_Logon();
    ui_com_logon_set_status_init("If you do not have a user name, press Account... and then Register");
    matches_golden(window_widget_image(logon), "logon.png");
    click(logon, 10);
    matches_golden(window_widget_image(logon), "logon_panel.png");
    click(logon, 17);
    UiDialog* puser = av_UI_Dialog_PUser();
    ASSERT_NE(puser, nullptr);
    retype(puser, 5, "ann@example.org");
    matches_golden(window_widget_image(puser), "new_account.png");
    av_UI_Dialog_PUser_Close(1);
    av_UI_Dialog_Logon_Close(1);

    strcpy(g_myID.domain, "example.org");
    com_uname_from_string(&g_myID.logon_name, "ann");
    ASSERT_EQ(ui_com_pass_open_dialog(1), 1);
    matches_golden(window_widget_image(av_UI_Dialog_PWchange()), "guest_password.png");
    av_UI_Dialog_PWchange_Close(1);

    home_node = 7;
    com_set_invite_pass("gp", nullptr);
    ASSERT_EQ(ui_com_invite_open_dialog(), 1);
    matches_golden(window_widget_image(av_UI_Dialog_Invite()), "invite.png");
}

}  // namespace
