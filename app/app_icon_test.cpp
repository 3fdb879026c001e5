#include "app/app_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>

#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_events.h"

// The icon compiled in is the desktop entry's picture, and it draws: the
// rounded field at its centre, transparent corners.
TEST(AppIcon, TheCompiledInPictureBecomesTheWindowIcon)
{
    ASSERT_EQ(ui_init(), 1);
    ASSERT_GT(kAppIconSvgSize, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kAppIconSvg), 5), "<?xml");
    ASSERT_EQ(ui_set_app_identity("dornak", kAppIconSvg, kAppIconSvgSize), 1);
    const QImage img = QApplication::windowIcon().pixmap(64, 64).toImage();
    EXPECT_EQ(img.pixelColor(32, 32).alpha(), 255);
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
}
