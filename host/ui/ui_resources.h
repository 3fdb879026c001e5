// The program's resources: compiled-in tables of our own (dialog
// templates, menus, colour icons, sounds, cursors), each row a type, a
// number and a pointer to the typed record. The layers that own them add
// their tables once at start-up; a later table's row replaces an earlier
// one of the same type and number. A missing resource is null, which the
// callers treat as "not there" (nothing drawn, nothing played).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t ui_res_type(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kUiResCursor = ui_res_type("CURS");   // UiCursorArt
constexpr uint32_t kUiResDialog = ui_res_type("DLOG");   // UiDialogTemplate
constexpr uint32_t kUiResIcon = ui_res_type("cicn");     // UiIconArt
constexpr uint32_t kUiResSound = ui_res_type("snd ");    // UiSoundArt
constexpr uint32_t kUiResMenu = ui_res_type("MENU");     // UiMenuDesc

struct UiResource {
    uint32_t type;
    int16_t id;
    const void* data;
};

void ui_add_resources(const UiResource* table, size_t count);
// Null when no table holds it.
const void* ui_get_resource(uint32_t type, int16_t id);
// Forgets every table (tests).
void ui_reset_resources();

// A sound made from a short description: a tone sliding from f0 to f1 Hz,
// repeated with short gaps, 16-bit mono.
struct UiSoundArt {
    double f0, f1;
    double seconds;
    int repeats;
};
