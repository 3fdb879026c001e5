// Colour icons: pictures of our own, either drawn in text (one character a
// pixel, looked up in the icon's palette; a blank or '.' is clear) or PNG
// bytes. Plotting stretches the icon to the rectangle by nearest pixel and
// leaves clear pixels alone, inside the port's clip. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_draw.h"

struct UiIconColor {
    char key;
    UiRGB color;
};

struct UiIconArt {
    int16_t width, height;
    const char* const* rows;         // height rows of width characters, or null
    const UiIconColor* palette;      // ends with key 0
    const unsigned char* png;        // used when rows is null
    size_t png_size;
};

// The icon resource of that number (see ui_resources.h), or null.
const UiIconArt* ui_get_cicon(int16_t id);
// Draws the icon stretched into r of the current port. Art that cannot be
// read (a bad PNG, a row too short, a character not in the palette) draws
// what it can: unknown pixels stay clear.
void ui_plot_icon(const GfxRect& r, const UiIconArt* icon);
// The icon's own size (the PNG's for PNG art); 0 by 0 when unreadable.
void ui_icon_size(const UiIconArt* icon, int16_t* width, int16_t* height);
