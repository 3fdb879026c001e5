// The four account dialogs on the offscreen desktop, controls and all,
// compared with reviewed pictures (app/account/testdata) within a
// tolerance: the logon dialog closed and with its account panel, the new
// account dialog, the guest password dialog and the invite dialog.
// DK_WRITE_GOLDEN=1 rewrites the pictures (review them before committing).
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/account/account_test_env.h"

namespace {

using namespace account_fake;

// Share of pixels where some channel is off by more than 64.
double share_off(const QImage& got, const QImage& want)
{
    long off = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            const int worst = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
            off += worst > 64;
        }
    return double(off) / (double(got.width()) * got.height());
}

void matches_golden(const QImage& got, const char* name)
{
    std::string here = __FILE__;
    const std::string path = here.substr(0, here.rfind('/')) + "/testdata/" + name;
    if (getenv("DK_WRITE_GOLDEN")) {
        ASSERT_TRUE(got.save(QString::fromStdString(path)));
    }
    QImage want(QString::fromStdString(path));
    ASSERT_FALSE(want.isNull()) << path;
    want = want.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), want.size()) << name;
    EXPECT_LE(share_off(got, want), 0.01) << name;
    // A picture one pixel off is caught, so the tolerance does not hide a move.
    EXPECT_GT(share_off(got.copy(1, 0, got.width(), got.height()), want), 0.01) << name;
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
