// The clipboard's picture for the capture layer's Copy and Paste of the
// self-view's frame: a surface goes on the clipboard as a picture of its
// own pixels, and the clipboard's picture comes back as a new 32-bit
// surface. Main thread only.
#include "host/gfx_surface.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_picture.h"
#include "video/capture_calls.h"

bool av_OS_Clip_GetPicture(GfxSurface* out)
{
    UiPicture* pic = ui_scrap_get_picture();
    if (pic == nullptr) return false;
    const GfxSurface* px = ui_picture_pixels(pic);
    bool ok = false;
    if (px != nullptr && px->width > 0 && px->height > 0 &&
        gfx_surface_new(out, 32, px->width, px->height) == 1) {
        const GfxRect all{0, 0, px->height, px->width};
        gfx_copy_bits(px, out, all, all);
        ok = true;
    }
    ui_kill_picture(pic);
    return ok;
}

void av_OS_Clip_PutPicture(const GfxSurface& picture)
{
    if (picture.width <= 0 || picture.height <= 0) return;
    GfxSurface copy;
    if (gfx_surface_new(&copy, 32, picture.width, picture.height) != 1) return;
    const GfxRect all{0, 0, picture.height, picture.width};
    gfx_copy_bits(&picture, &copy, all, all);
    UiPort port;
    ui_port_init(&port, &copy);
    UiPort* saved = ui_get_port();
    ui_set_port(&port);
    UiPicture* pic = ui_open_picture(all);
    if (pic != nullptr) {
        ui_close_picture();
        ui_scrap_clear();
        ui_scrap_put_picture(pic);
        ui_kill_picture(pic);
    }
    ui_set_port(saved);
    gfx_surface_dispose(&copy);
}
