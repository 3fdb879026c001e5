// The sharing window's resources: window 132, the history menu 200, the
// toolbar icons 280 to 293, the frame's pointer icon 136, and the dialogs
// 143 (permission question) and 129 (file-transfer options). The artwork is
// ours: 16 x 16 glyphs on the toolbar's grey.
#include <iterator>
#include <vector>

#include "app/app_resources.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_icon.h"
#include "host/ui/ui_menu.h"
#include "host/ui/ui_resources.h"
#include "windows/sharing.h"
#include "windows/sharing_dialogs.h"
#include "windows/sharing_frame.h"

namespace {

// Builds the table of icons and dialogs that the sharing window asks for by resource id, and
// registers it with the host once. A glyph is sixteen strings of sixteen characters, and each
// character other than the dot has its color in this palette, which a zero key ends. The art and
// the ids stand in two parallel arrays that av_OS_BR_AddResources joins by index. The table
// entries point at these constants, so nothing is copied and the constants must keep their place
// and order.
const UiIconColor kPalette[] = {
    {'k', {0, 0, 0}},          {'w', {0xFFFF, 0xFFFF, 0xFFFF}}, {'g', {0x2222, 0x8888, 0x2222}},
    {'r', {0xCCCC, 0x1111, 0x1111}}, {'b', {0x1111, 0x4444, 0xCCCC}}, {'y', {0xEEEE, 0xBBBB, 0x2222}},
    {0, {0, 0, 0}},
};

// Shortens the glyph declarations and is undefined after the last one. The array type fixes
// neither the number of strings nor their length, so the compiler won't notice a missing row or a
// short one: keep both at the 16 by 16 that kArt states.
#define ICON(name) const char* const name[]
ICON(kReceive) = {"................", "......bbbb......", "......bbbb......", "......bbbb......", "......bbbb......",
                  "......bbbb......", "...bbbbbbbbbb...", "....bbbbbbbb....", ".....bbbbbb.....", "......bbbb......",
                  ".......bb.......", "................", "..kkkkkkkkkkkk..", "..kkkkkkkkkkkk..", "................",
                  "................"};
// The arrow of kReceive turned upside down over the same bar: the head takes rows 1 to 5 and the
// shaft rows 6 to 10. The bar stays in rows 12 and 13, so the two buttons line up side by side.
ICON(kSend) = {"................", ".......bb.......", "......bbbb......", ".....bbbbbb.....", "....bbbbbbbb....",
               "...bbbbbbbbbb...", "......bbbb......", "......bbbb......", "......bbbb......", "......bbbb......",
               "......bbbb......", "................", "..kkkkkkkkkkkk..", "..kkkkkkkkkkkk..", "................",
               "................"};
ICON(kBack) = {"................", "................", "......k.........", ".....kk.........", "....kkk.........",
               "...kkkkkkkkkkk..", "..kkkkkkkkkkkk..", ".kkkkkkkkkkkkk..", "..kkkkkkkkkkkk..", "...kkkkkkkkkkk..",
               "....kkk.........", ".....kk.........", "......k.........", "................", "................",
               "................"};
// Mirror image of kBack, column for column: its tip is in column 14 where kBack has it in column
// 1. A change to one needs the flipped change in the other to keep the pair matched.
ICON(kForward) = {"................", "................", ".........k......", ".........kk.....", ".........kkk....",
                  "..kkkkkkkkkkk...", "..kkkkkkkkkkkk..", "..kkkkkkkkkkkkk.", "..kkkkkkkkkkkk..", "..kkkkkkkkkkk...",
                  ".........kkk....", ".........kk.....", ".........k......", "................", "................",
                  "................"};
ICON(kHold) = {"................", "................", "...kkkk..kkkk...", "...kkkk..kkkk...", "...kkkk..kkkk...",
               "...kkkk..kkkk...", "...kkkk..kkkk...", "...kkkk..kkkk...", "...kkkk..kkkk...", "...kkkk..kkkk...",
               "...kkkk..kkkk...", "...kkkk..kkkk...", "...kkkk..kkkk...", "................", "................",
               "................"};
ICON(kStop) = {"................", ".....rrrrrr.....", "....rrrrrrrr....", "...rrrrrrrrrr...", "..rrwwrrrrwwrr..",
               "..rrrwwrrwwrrr..", "..rrrrwwwwrrrr..", "..rrrrrwwrrrrr..", "..rrrrwwwwrrrr..", "..rrrwwrrwwrrr..",
               "..rrwwrrrrwwrr..", "...rrrrrrrrrr...", "....rrrrrrrr....", ".....rrrrrr.....", "................",
               "................"};
ICON(kLoad) = {"................", "................", "..yyyyy.........", ".ykkkkky........", ".ykkkkkkyyyyyyy.",
               ".ykkkkkkkkkkkky.", ".ykkkkkkkkkkkky.", ".ykkkkkkkkkkkky.", ".ykkkkkkkkkkkky.", ".ykkkkkkkkkkkky.",
               ".ykkkkkkkkkkkky.", ".ykkkkkkkkkkkky.", ".yyyyyyyyyyyyyy.", "................", "................",
               "................"};
ICON(kApps) = {"................", "..gggggggggggg..", "..gwwwwwwwwwwg..", "..gwggggggggwg..", "..gwgwwwwwwgwg..",
               "..gwgwggggwgwg..", "..gwgwgwwgwgwg..", "..gwgwgwwgwgwg..", "..gwgwggggwgwg..", "..gwgwwwwwwgwg..",
               "..gwggggggggwg..", "..gwwwwwwwwwwg..", "..gggggggggggg..", "................", "................",
               "................"};
ICON(kHelp) = {"................", ".....kkkkkk.....", "....kk....kk....", "...kk......kk...", "..........kk....",
               ".........kk.....", "........kk......", ".......kk.......", ".......kk.......", ".......kk.......",
               "................", ".......kk.......", ".......kk.......", "................", "................",
               "................"};
ICON(kScreen) = {"................", ".kkkkkkkkkkkkkk.", ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.",
                 ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.", ".kkkkkkkkkkkkkk.",
                 "......kkkk......", "......kkkk......", "....kkkkkkkk....", "................", "................",
                 "................"};
// The arrow's tip is the pixel in row 0, column 0, so the point of the drawn pointer is the icon's
// own origin. The toolbar glyphs keep an empty margin there.
ICON(kPointer) = {"k...............", "kk..............", "kwk.............", "kwwk............", "kwwwk...........",
                  "kwwwwk..........", "kwwwwwk.........", "kwwwwwwk........", "kwwwwwwwk.......", "kwwwwwkkkk......",
                  "kwwkwwk.........", "kwk.kwwk........", "kk..kwwk........", "k....kwwk.......", ".....kwwk.......",
                  "......kk........"};
#undef ICON

// Order matters: entry i gets the id at kArtIds[i]. A new glyph needs an entry at the same
// position in both arrays.
const UiIconArt kArt[] = {
    {16, 16, kReceive, kPalette, nullptr, 0}, {16, 16, kSend, kPalette, nullptr, 0},
    {16, 16, kBack, kPalette, nullptr, 0},    {16, 16, kForward, kPalette, nullptr, 0},
    {16, 16, kHold, kPalette, nullptr, 0},    {16, 16, kStop, kPalette, nullptr, 0},
    {16, 16, kLoad, kPalette, nullptr, 0},    {16, 16, kApps, kPalette, nullptr, 0},
    {16, 16, kHelp, kPalette, nullptr, 0},    {16, 16, kScreen, kPalette, nullptr, 0},
    {16, 16, kPointer, kPalette, nullptr, 0},
};
// Written out because the ids have gaps, at 287 to 289 and at 291, so they can't be counted up
// from 280. Index 7, for example, pairs kApps with 290. The list must be at least as long as kArt,
// whose size bounds the loop.
constexpr int16_t kArtIds[] = {280, 281, 282, 283, 284, 285, 286, 290, 292, 293, kOverlayPointerIcon};

// 143: a permission question. 1 the text, 2 to 5 the answers, 6 a frame.
const UiDialogItem kPermitItems[] = {
    /* 1 */ {kUiItemStatic, {14, 16, 150, 404}, "", false},
    /* 2 */ {kUiItemButton, {162, 16, 184, 208}, "", true},
    /* 3 */ {kUiItemButton, {192, 16, 214, 208}, "", true},
    /* 4 */ {kUiItemButton, {162, 212, 184, 404}, "", true},
    /* 5 */ {kUiItemButton, {192, 212, 214, 404}, "", true},
    /* 6 */ {kUiItemUser, {154, 10, 156, 410}, nullptr, false},
};
// 129: file-transfer options.
const UiDialogItem kFtoItems[] = {
    /* 1 */ {kUiItemButton, {258, 300, 280, 400}, "OK", true},
    /* 2 */ {kUiItemButton, {258, 10, 280, 100}, "Help", true},
    /* 3 */ {kUiItemButton, {258, 190, 280, 290}, "Cancel", true},
    /* 4 */ {kUiItemStatic, {10, 14, 90, 400}, "", false},
    /* 5 */ {kUiItemRadio, {100, 20, 120, 400}, "", true},
    /* 6 */ {kUiItemRadio, {122, 20, 142, 400}, "", true},
    /* 7 */ {kUiItemRadio, {144, 20, 164, 400}, "", true},
    /* 8 */ {kUiItemRadio, {182, 20, 202, 400}, "", true},
    /* 9 */ {kUiItemRadio, {204, 20, 224, 400}, "", true},
    /* 10 */ {kUiItemRadio, {226, 20, 246, 400}, "", true},
};
// Entry 0 is the permission question and entry 1 the transfer options; av_OS_BR_AddResources uses
// these fixed positions. The item counts come from the arrays. Item numbers are positions counted
// from 1, so inserting an item in the middle would renumber the answers that the dialog code
// handles.
const UiDialogTemplate kTemplates[] = {
    ui_hidden_dialog_template(kPermitDialogId, 420, 224, "Open permission", kPermitItems,
                              int16_t(std::size(kPermitItems))),
    ui_hidden_dialog_template(kFtoDialogId, 410, 290, "File Transfer Options", kFtoItems,
                              int16_t(std::size(kFtoItems))),
};

// Set by the first av_OS_BR_AddResources and not cleared again, so a window created after a
// shutdown finds the resources already there.
bool g_added = false;

}  // namespace

void av_OS_BR_AddResources()
{
    // A second pass would push the same ids into the static table again and register them twice.
    if (g_added) return;
    g_added = true;
    app_resources_install();
    // Static, so the memory behind data() outlives this call. It is filled completely before
    // data() is taken, because a later push_back could move the entries.
    static std::vector<UiResource> table;
    // Stores the address of the kArt element, which has static storage, next to the id from the
    // same index.
    for (size_t i = 0; i < std::size(kArt); ++i) table.push_back(UiResource{kUiResIcon, kArtIds[i], &kArt[i]});
    table.push_back(UiResource{kUiResDialog, kPermitDialogId, &kTemplates[0]});
    table.push_back(UiResource{kUiResDialog, kFtoDialogId, &kTemplates[1]});
    // Eleven icons and two dialogs: 13 entries.
    ui_add_resources(table.data(), table.size());
}
