// The task-bar picture (see ui_taskbar.h): the application's window icon
// replaced by a picture of our own, the one it replaced kept to put back.
#include "host/ui/ui_taskbar.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "host/ui/ui_events.h"
#include "host/ui/ui_internal.h"

namespace {

// Swaps the application's window icon and remembers two things beside the flag: the icon that was
// there before, and the picture as set. The flag is true from the first set until a restore, which
// puts the icon back and empties both. Reading back copies the remembered picture, not the icon.
bool g_set = false;
QIcon g_saved;
QImage g_shown;

}  // namespace

int ui_set_taskbar_picture(const GfxSurface* picture)
{
    if (picture == nullptr || picture->base == nullptr || picture->width <= 0 || picture->height <= 0) return 0;
    ui_init();
    GfxSurface copy = *picture;
    // A deep copy, so the picture no longer depends on the caller's pixels.
    QImage image = ui_image_of(&copy).copy();
    if (image.width() != kUiTaskbarPictureSize || image.height() != kUiTaskbarPictureSize)
        image = image.scaled(kUiTaskbarPictureSize, kUiTaskbarPictureSize);
    image = image.convertToFormat(QImage::Format_RGB32);
    // Only the first set saves, or a second one would take our own picture for the original.
    if (!g_set) g_saved = QApplication::windowIcon();
    g_set = true;
    g_shown = image;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    return 1;
}

void ui_restore_taskbar_picture()
{
    if (!g_set) return;
    g_set = false;
    g_shown = QImage();
    QApplication::setWindowIcon(g_saved);
    g_saved = QIcon();
}

bool ui_taskbar_picture(GfxSurface* out)
{
    if (!g_set) return false;
    if (out == nullptr) return true;
    if (!gfx_surface_new(out, 32, g_shown.width(), g_shown.height())) return false;
    for (int y = 0; y < g_shown.height(); ++y)
        for (int x = 0; x < g_shown.width(); ++x) gfx_set_pixel(out, x, y, g_shown.pixel(x, y) | 0xFF000000u);
    return true;
}
