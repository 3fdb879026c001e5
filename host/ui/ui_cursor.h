// The mouse cursor over the program's windows. Cursors are 16 by 16 pictures
// of our own, drawn in text: '#' black, 'o' white, anything else clear; the
// hot spot is the pixel that points. One cursor is current for every window
// of the program (the arrow until the program sets another). Main thread
// only.
#pragma once
#include <cstdint>

struct UiCursorArt {
    const char* rows[16];
    int16_t hot_v, hot_h;
};

// The arrow.
void ui_init_cursor();
// Sets the cursor; null is the arrow. Setting the current one again does
// nothing.
void ui_set_cursor(const UiCursorArt* c);
// The cursor resource of that number (see ui_resources.h), or null.
const UiCursorArt* ui_get_cursor(int16_t id);
// The current cursor, null for the arrow.
const UiCursorArt* ui_current_cursor();
