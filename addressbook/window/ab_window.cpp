// The address-book window's record: making the window and its parts,
// the stored place and size ('absr' in the preferences file), the entry
// icons, the icon strip that holds each listed contact's picture, showing,
// hiding and shutdown. One record per process, made on the model's first
// ui_com_ab_create and kept until shutdown; closing only hides the window.
// Main thread only.
#include "addressbook/window/ab_window.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "addressbook/window/ab_window_input.h"
#include "addressbook/window/ab_window_res.h"
#include "app/prefs_file.h"
#include "app/shell_calls.h"
#include "app/window_pos.h"
#include "core/ui_calls.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_resources.h"
#include "platform/bytes.h"

// Released with free in av_OS_AB_Shutdown, so it has to come from malloc or calloc. It can exist
// without a window, when av_OS_AB_Initialize could not make one.
T_AB_OS* gAB_OS = nullptr;

namespace {

// 'absr' preference record (16 bytes, big-endian):
//   0  u32  version, kAbsrVersion
//   4  u8   the window was visible
//   5  u8   reserved, 0
//   6  s16  top of the content, global
//   8  s16  left, global
//  10  s16  height
//  12  s16  width
//  14  2    reserved, 0
constexpr uint32_t kAbsrType = 0x61627372;   // 'absr'
// A load accepts this exact value only; a record with any other version is ignored and the
// defaults stand.
constexpr uint32_t kAbsrVersion = 0x00010001;
constexpr size_t kAbsrSize = 16;

struct AbPrefs {
    uint8_t visible;
    int16_t top, left, height, width;
};
// Holds the last loaded or default values while the window is in use. Moving or resizing does not
// reach it until av_OS_AB_Shutdown copies the window's state here and saves it.
AbPrefs g_prefs;

constexpr UiRGB kBackground{0xDDDD, 0xDDDD, 0xDDDD};
constexpr UiRGB kBlack{0, 0, 0};

// Button images by state (slots 0-3) and pressed (4-7); 0 is no image.
constexpr int16_t kButtonImages[kAbButtons][kAbButtonImages] = {
    {241, 225, 0, 0, 0, 262, 0, 0},
    {226, 226, 0, 0, 0, 226, 0, 0},
    {230, 227, 228, 229, 267, 264, 265, 266},
    {227, 228, 229, 0, 264, 265, 266, 0},
    {230, 227, 0, 0, 267, 264, 0, 0},
};

// The position in this table is the slot number that av_OS_AB_icon_idx returns and the row of the
// icon in the cache surfaces, so reordering it means changing that switch too.
constexpr int16_t kEntryIconIds[kAbEntryIcons] = {216, 217, 242, 243, 244, 245, 249, 269, 270, 288,
                                                  287, 248, 257, 250, 258, 251, 252, 253, 259, 260,
                                                  261, 192, 289, 268, 294, 295, 296, 297};

// Shared by the input line and the panel, with the same font and size that AbPort sets for direct
// drawing.
UiTEStyle field_style()
{
    UiTEStyle s;
    s.font = 3;
    s.size = 10;
    return s;
}

}  // namespace

// A scope guard for drawing in the window: it remembers the current port, switches to the window's
// and gives it a known drawing state. Without a window ok is false and neither end touches the
// port, so users test ok before they draw.
AbPort::AbPort() : ok(gAB_OS != nullptr && gAB_OS->window != nullptr), saved(ui_get_port())
{
    if (!ok) return;
    ui_set_port(ui_window_port(gAB_OS->window));
    ui_rgb_back_color(kBackground);
    ui_rgb_fore_color(kBlack);
    ui_text_font(3);
    ui_text_size(10);
    ui_text_face(0);
    ui_text_mode(kUiSrcCopy);
    // Opens the clip to the full coordinate range, so that a narrower one left by earlier drawing
    // does not cut off what follows.
    ui_clip_rect(GfxRect{-32768, -32768, 32767, 32767});
}

AbPort::~AbPort()
{
    // Restores which port is current; the colours, font and clip set in the window's port stay
    // there.
    if (ok) ui_set_port(saved);
}

// In field order: visible, top 300, left 500, height 300, width 260.
void av_OS_AB_InitPrefs() { g_prefs = AbPrefs{1, 300, 500, 300, 260}; }

void av_OS_AB_LoadPrefs()
{
    // Defaults go in first, so that either early return below leaves a complete set of values.
    av_OS_AB_InitPrefs();
    std::vector<uint8_t> rec;
    if (!av_Preferences_CopyResource(&rec, kAbsrType, kPrefsResId)) return;
    // The size is tested before the version is read, which keeps that read inside the vector. A
    // record is taken whole or not at all.
    if (rec.size() != kAbsrSize || be_get32(rec.data()) != kAbsrVersion) return;
    g_prefs.visible = rec[4];
    // The cast brings back the sign: stored 0xFFEC becomes -20, a place above or left of the
    // global origin.
    g_prefs.top = static_cast<int16_t>(be_get16(rec.data() + 6));
    g_prefs.left = static_cast<int16_t>(be_get16(rec.data() + 8));
    g_prefs.height = static_cast<int16_t>(be_get16(rec.data() + 10));
    g_prefs.width = static_cast<int16_t>(be_get16(rec.data() + 12));
}

void av_OS_AB_SavePrefs()
{
    // Zeroing the array supplies the reserved bytes 5, 14 and 15, which nothing below sets.
    uint8_t rec[kAbsrSize] = {};
    be_put32(rec, kAbsrVersion);
    rec[4] = g_prefs.visible;
    be_put16(rec + 6, static_cast<uint16_t>(g_prefs.top));
    be_put16(rec + 8, static_cast<uint16_t>(g_prefs.left));
    be_put16(rec + 10, static_cast<uint16_t>(g_prefs.height));
    be_put16(rec + 12, static_cast<uint16_t>(g_prefs.width));
    av_Preferences_SaveResource(rec, sizeof rec, kAbsrType, kPrefsResId, "");
}

void av_OS_AB_LoadButtons()
{
    // An id of 0 becomes a null pointer, the mark for a state without an image.
    for (int32_t b = 0; b < kAbButtons; ++b)
        for (int32_t s = 0; s < kAbButtonImages; ++s)
            gAB_OS->button_image[b][s] = kButtonImages[b][s] ? ui_get_cicon(kButtonImages[b][s]) : nullptr;
    gAB_OS->logo = ui_get_cicon(kAbLogoIcon);
}

// Each slot is drawn once on both row grounds; a row then copies its
// icon instead of drawing it again. The online mark keeps its 16 x 12
// in the top left of its slot.
void av_OS_AB_LoadIcons()
{
    T_AB_OS* ab = gAB_OS;
    for (int32_t i = 0; i < kAbEntryIcons; ++i) ab->icons[i] = ui_get_cicon(kEntryIconIds[i]);
    const UiRGB grounds[2] = {{0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xA400}};
    UiPort* saved = ui_get_port();
    for (int g = 0; g < 2; ++g) {
        GfxSurface* s = &ab->icon_cache[g];
        // Dropping the old surface first lets the cache be built again.
        gfx_surface_dispose(s);
        // A ground whose surface cannot be made is skipped, and the other is still tried.
        if (!gfx_surface_new(s, 32, kAbIconW, kAbIconH * kAbEntryIcons)) continue;
        UiPort port;
        ui_port_init(&port, s);
        // This port lives for one pass of the loop only, so the caller's port has to be put back
        // before the function returns.
        ui_set_port(&port);
        ui_rgb_back_color(grounds[g]);
        ui_erase_rect(GfxRect{0, 0, static_cast<int16_t>(kAbIconH * kAbEntryIcons), kAbIconW});
        for (int16_t i = 0; i < kAbEntryIcons; ++i) {
            // A missing icon leaves its slot as plain ground, and the slots after it keep their
            // places.
            if (ab->icons[i] == nullptr) continue;
            const int16_t top = static_cast<int16_t>(i * kAbIconH);
            const bool mark = i == kAbOnlineSlot;
            ui_plot_icon(GfxRect{top, 0, static_cast<int16_t>(top + (mark ? 12 : kAbIconH)), mark ? int16_t(16) : kAbIconW},
                         ab->icons[i]);
        }
    }
    ui_set_port(saved);
}

// Turns an entry's type into a slot of kEntryIconIds, or into one of the special values for a
// button, a contact's picture or no icon. Types 3 and 9 both give slot 13, which is icon 250.
int16_t av_OS_AB_icon_idx(int32_t type)
{
    switch (type) {
    case 0: return kAbIconButton;
    case 1: return kAbIconNone;
    case 2: return kAbIconPicture;
    case 3: case 9: return 13;
    case 4: return 0;
    case 5: case 21: return 4;
    case 6: return 1;
    case 7: return 20;
    case 8: return 19;
    case 10: return 14;
    case 11: return 7;
    case 12: return 8;
    case 13: return 9;
    case 14: return 10;
    case 15: return 17;
    case 16: return 2;
    case 17: return 5;
    case 18: return 6;
    case 19: return 11;
    case 20: return 12;
    case 22: return 3;
    case 23: return 18;
    case 24: return 16;
    case 25: return 23;
    case 26: return 15;
    case 27: return 22;
    case 28: return 24;
    case 29: return 25;
    case 30: return 26;
    case 31: return 27;
    // Types above 31 share slot 0 with type 4; negative ones get no icon.
    default: return type > 31 ? 0 : kAbIconNone;
    }
}

// The strip keeps one 20 x 15 slot per entry; a strip that cannot be made
// leaves the list without room (capacity 0) until a later page fits.
int32_t av_OS_AB_NewIconGWorld(int32_t count)
{
    // The old strip goes even when no new one follows, so its pictures have to be set again
    // afterwards.
    gfx_surface_dispose(&gAB_OS->strip);
    if (count <= 0) return 0;
    // Rectangles hold 16-bit coordinates, so the strip's height must fit: 2184 entries give 32760,
    // while 2185 would give 32775. The 64-bit product keeps the test itself from overflowing.
    if (int64_t(count) * kAbIconH > INT16_MAX) return 0;
    return gfx_surface_new(&gAB_OS->strip, 32, kAbIconW, kAbIconH * count);
}

void av_OS_AB_SetIcon(int32_t row, const uint8_t* picture)
{
    T_AB_OS* ab = gAB_OS;
    // The row check keeps the copy inside the strip, and a depth of 0 stands for a surface that
    // was not made. In each of these cases the slot is left as it was.
    if (picture == nullptr || row < 0 || row >= ab->capacity || ab->strip.depth == 0 || ab->convert.depth == 0) return;
    for (int y = 0; y < kAbIconH; ++y)
        for (int x = 0; x < kAbIconW; ++x)
            gfx_set_pixel(&ab->convert, x, y, be_get16(picture + y * kAbIconW * 2 + x * 2) & 0x7FFF);
    const int16_t top = static_cast<int16_t>(row * kAbIconH);
    // The picture passes through the 16-bit surface because the strip is 32 bits deep, and the
    // copy converts between the two.
    gfx_copy_bits(&ab->convert, &ab->strip, GfxRect{0, 0, kAbIconH, kAbIconW},
                  GfxRect{top, 0, static_cast<int16_t>(top + kAbIconH), kAbIconW});
}

void av_OS_AB_ListInit()
{
    T_AB_OS* ab = gAB_OS;
    ab->top = 0;
    // -1 stands for no row, since 0 is the first one.
    ab->pressed = ab->drag_source = ab->drag_target = -1;
    ab->drag_source_nd = ab->drag_target_nd = nullptr;
    ab->display_type = 0;
    ab->row_height = kAbRowHeight;
    av_OS_AB_LoadIcons();
    free(ab->entries);
    ab->entries = static_cast<T_ABEntry*>(calloc(32, sizeof(T_ABEntry)));
    // Room is granted only when both the entry array and the strip exist. With capacity 0,
    // av_OS_AB_SetIcon ignores every row.
    ab->capacity = ab->entries != nullptr && av_OS_AB_NewIconGWorld(32) ? 32 : 0;
    gfx_surface_new(&ab->convert, 16, kAbIconW, kAbIconH);
}

// Needs gAB_OS to be set already. It returns 0 when the window cannot be made, and the controls
// are then not created.
int32_t av_OS_AB_Initialize()
{
    T_AB_OS* ab = gAB_OS;
    av_OS_AB_AddResources();
    UiWindowDesc desc = av_OS_AB_WindowTemplate();
    av_OS_AB_LoadPrefs();
    // Horizontal comes first here, while rectangles start with the top. The default place, if left
    // unmoved, gives bounds {300, 500, 600, 760}.
    int16_t h = g_prefs.left, v = g_prefs.top;
    av_UI_ValidWindowPosition(&h, &v);
    // The stored size is taken as it is (the default width, 260, lies below
    // the smallest a grow gives).
    ab->height = g_prefs.height;
    ab->width = g_prefs.width;
    desc.bounds = GfxRect{v, h, static_cast<int16_t>(v + ab->height), static_cast<int16_t>(h + ab->width)};
    ab->window = ui_new_window(desc);
    if (ab->window == nullptr) return 0;
    ab->min_height = kAbMinHeight;
    ab->min_width = kAbMinWidth;
    for (int32_t b = 0; b < kAbButtons; ++b) {
        // Buttons, scroll bar and text fields all start with empty rectangles.
        ab->button_rect[b] = GfxRect{0, 0, 0, 0};
        ab->button_state[b] = 0;
    }
    ab->scroll = ui_sb_new(ab->window, GfxRect{0, 0, 0, 0});
    ui_sb_set_procs(ab->scroll, av_OS_AB_ScrollProc, av_OS_AB_ThumbProc);
    const char* names[3] = {"People", "Places", "Messages"};
    for (int i = 0; i < 3; ++i) {
        av_UI_CTB_Init(&ab->tabs[i], 12, kBackground, kBlack);
        av_UI_CTB_SetText(&ab->tabs[i], names[i]);
        av_UI_CTB_SetState(&ab->tabs[i], i == 0 ? kCTBPressed : kCTBNormal);
    }
    av_OS_AB_LoadButtons();
    ab->input = ui_te_new(ab->window, GfxRect{0, 0, 0, 0}, field_style());
    ui_te_set_single_line(ab->input, true);
    ab->panel = ui_te_new(ab->window, GfxRect{0, 0, 0, 0}, field_style());
    ab->active = ab->input;
    ui_te_activate(ab->input);
    ab->ibeam = ui_get_cursor(kAbIBeamCursor);
    ui_sb_show(ab->scroll, true);
    av_OS_AB_ListInit();
    // Comes last, when the parts exist but still have the empty rectangles they were made with.
    av_OS_AB_Resize();
    return 1;
}

void av_OS_AB_Shutdown()
{
    T_AB_OS* ab = gAB_OS;
    if (ab == nullptr) return;
    // Without a window there is no place to record, so the stored preferences are left untouched.
    if (ab->window != nullptr) {
        const GfxRect b = ui_window_bounds(ab->window);
        g_prefs.visible = ui_window_visible(ab->window) ? 1 : 0;
        g_prefs.top = b.top;
        g_prefs.left = b.left;
        // The size comes from the record's own fields, and only the position from the window's
        // bounds.
        g_prefs.height = ab->height;
        g_prefs.width = ab->width;
        av_OS_AB_SavePrefs();
        av_OS_AB_InputReset();
        // The text fields and scroll bar were made in this window, so they go before it does.
        ui_te_dispose(ab->input);
        ui_te_dispose(ab->panel);
        ui_sb_dispose(ab->scroll);
        ui_dispose_window(ab->window);
    }
    gfx_surface_dispose(&ab->strip);
    gfx_surface_dispose(&ab->convert);
    for (GfxSurface& c : ab->icon_cache) gfx_surface_dispose(&c);
    free(ab->entries);
    free(ab);
    // A second call then finds null and returns at once.
    gAB_OS = nullptr;
}

UiWindow* av_OS_AB_GetWindowPtr() { return gAB_OS != nullptr ? gAB_OS->window : nullptr; }

void av_OS_AB_Show()
{
    UiWindow* w = av_OS_AB_GetWindowPtr();
    if (w == nullptr) return;
    if (ui_window_visible(w)) {
        // The logon dialog stays in front while it is open.
        if (!com_logon_is_open()) ui_select_window(w);
        return;
    }
    ui_show_window(w);
    ui_select_window(w);
    // Draws the content at once; marking it valid afterwards keeps a pending update from drawing
    // it all again.
    av_OS_AB_DrawWindow();
    ui_valid_rect(w, GfxRect{0, 0, gAB_OS->height, gAB_OS->width});
    // Reached only when a hidden window becomes visible, so the menus hear of each opening once,
    // to match the notice in av_OS_AB_Hide.
    av_Menus_NotifyWindowOpened();
}

void av_OS_AB_Hide()
{
    UiWindow* w = av_OS_AB_GetWindowPtr();
    // A window already hidden sends no second closing notice.
    if (w == nullptr || !ui_window_visible(w)) return;
    ui_hide_window(w);
    av_Menus_NotifyWindowClosed();
}
