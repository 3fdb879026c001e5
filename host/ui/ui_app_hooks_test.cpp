#include "host/ui/ui_app_hooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"

namespace {

const char kSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
    "<rect x='0' y='0' width='16' height='16' fill='#18307a'/></svg>";

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

}  // namespace

// Task bars find the program's desktop entry by name, and every window
// carries the icon drawn from the SVG at the sizes the desktop asks for.
TEST(UiAppHooks, IdentityNamesTheDesktopEntryAndGivesEveryWindowTheIcon)
{
    ASSERT_EQ(ui_init(), 1);
    EXPECT_EQ(ui_set_app_identity("dornak", bytes("<svg broken"), 11), 0);
    ASSERT_EQ(ui_set_app_identity("dornak", bytes(kSvg), strlen(kSvg)), 1);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString("dornak"));
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    const QImage img = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(img.pixelColor(16, 16), QColor(0x18, 0x30, 0x7a));

    UiWindowDesc d;
    d.bounds = GfxRect{10, 10, 50, 50};
    UiWindow* w = ui_new_window(d);
    EXPECT_EQ(static_cast<QWidget*>(ui_window_widget(w))->windowIcon().cacheKey(), icon.cacheKey());
    ui_dispose_window(w);
}

// Menus and dialogs take the desktop's Qt style: the one the desktop (or
// the user, here through QT_STYLE_OVERRIDE) chose stays. Run in a fresh
// process, before Qt starts.
TEST(UiAppHooksDeathTest, TheDesktopsStyleIsKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QT_STYLE_OVERRIDE", "windows", 1);
            ui_init();
            std::exit(QApplication::style()->name() == "windows" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
