// The shell's windows on the offscreen desktop, compared with reviewed
// pictures (app/shell/testdata) within a tolerance: the splash with a status
// line, the menu bar's window, the about box and the message window with a
// red line. DK_WRITE_GOLDEN=1 rewrites the pictures (review them before
// committing).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/shell/app_main.h"
#include "app/shell/debug_windows.h"
#include "app/shell/menus.h"
#include "app/shell/shell_test_env.h"
#include "app/shell/splash.h"
#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_menu.h"
#include "platform/log.h"
#include "platform/version.h"
#include "tests/support/ui_env/golden_compare.h"

namespace {

QImage image_of(const GfxSurface& s)
{
    return QImage(s.base, s.width, s.height, qsizetype(s.row_bytes), QImage::Format_RGB32).copy();
}

// The window as the desktop shows it, at the screen's pixel ratio.
QImage image_of(UiWindow* w)
{
    return static_cast<QWidget*>(ui_window_widget(w))->grab().toImage();
}

void matches_golden(const QImage& got, const char* name)
{
    golden_matches(got, std::string(DK_TESTDATA_DIR "/") + name, name);
}

QImage g_about;

struct ShellGolden : ShellTest {
    // The about box's idle passes run the message window's idle step: it
    // starts from a fresh state, not from what an earlier test's lines asked.
    void SetUp() override
    {
        ShellTest::SetUp();
        av_Debug_Initialize();
    }
    void TearDown() override
    {
        av_Debug_Shutdown();
        log_set_sink(nullptr);
        ui_menu_bar_dispose();
        ShellTest::TearDown();
    }
};

TEST_F(ShellGolden, SplashMenuBarAboutBoxAndMessageWindowLookAsReviewed)
{
    dk_build_stamp_pin(1797271200);   // Dec 14 2026 18:00:00, as reviewed
    av_UI_Registration_Initialize();
    av_UI_Dialog_SplashScreen_Open();
    ASSERT_NE(av_UI_Dialog_SplashScreen(), nullptr);
    av_UI_Dialog_SplashScreen_DrawStatus("Initializing audio subsystem");
    matches_golden(image_of(ui_dialog_window(av_UI_Dialog_SplashScreen())), "splash.png");
    av_UI_Dialog_SplashScreen_Close();

    av_Menus_Initialize();
    // The menu bar is Qt's own widget, as wide as the screen: compared at a
    // pixel ratio of 1 only.
    if (QGuiApplication::primaryScreen()->devicePixelRatio() == 1.0) {
        GfxSurface bar;
        ASSERT_EQ(ui_menu_bar_snapshot(&bar), 1);
        matches_golden(image_of(bar), "menubar.png");
        gfx_surface_dispose(&bar);
    }

    av_UI_Dialog_SplashScreen_SetAboutHook(
        [](UiDialog* d) { g_about = image_of(ui_dialog_window(d)); });
    av_SetIdleHook([] { shell_test_advance_ticks(600); });
    av_Menus_HandleMenuChoice((int32_t(kMenuApple) << 16) | 1);
    av_SetIdleHook(nullptr);
    av_UI_Dialog_SplashScreen_SetAboutHook(nullptr);
    ASSERT_FALSE(g_about.isNull());
    matches_golden(g_about, "about.png");

    av_Debug_Initialize();
    log_set_sink(av_Debug_MessageWindow_NewMessage);
    ttp_os_log("Dornak starting\n");
    ttp_os_log("Initializing audio subsystem\n");
    ttp_os_log("!a line in red\n");
    ttp_os_log("  complete\n");
    av_Debug_MessageWindow_Open();
    matches_golden(image_of(av_Debug_MessageWindow()), "messages.png");
}

}  // namespace
