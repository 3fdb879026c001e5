// The settings dialogs' templates and shared steps. Item numbers are what
// the handlers switch on and never change; the rectangles are dialog-local
// (top, left, bottom, right). Items no handler answers are labels.
#include "app/settings/settings_kit.h"

#include <cstdio>
#include <iterator>

#include "app/dialogs.h"
#include "app/shell_calls.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_resources.h"
#include "host/ui/ui_sound.h"

namespace {

// Holds the settings dialogs as static tables and gives the dialog code its common steps for
// making, showing, closing and filling them. The item tables feed kTemplates, kResources refers to
// those templates by index, and settings_resources_install hands the resources to the UI layer
// once. settings_dialog_new runs that install itself and returns a dialog that is still hidden, so
// the caller can fill its items before settings_dialog_show. Showing and closing each send a
// report to the menus, so the two calls must come in pairs for each dialog.
constexpr int16_t kFont = 3, kFontSize = 12;

// 1002: preferences.
const UiDialogItem kPrefsItems[] = {
    /* 1 */ {kUiItemButton, {318, 300, 340, 380}, "OK", true},
    /* 2 */ {kUiItemButton, {318, 210, 340, 290}, "Cancel", true},
    /* 3 */ {kUiItemUser, {0, 0, 0, 0}, nullptr, false},
    /* 4 */ {kUiItemStatic, {12, 16, 30, 380}, "Comment shown in the place directory:", false},
    /* 5 */ {kUiItemEdit, {32, 16, 54, 380}, "", true},
    /* 6 */ {kUiItemCheck, {68, 16, 88, 380}, "Block private conversations", true},
    /* 7 */ {kUiItemCheck, {90, 16, 110, 380}, "Pause video while in the background", true},
    /* 8 */ {kUiItemCheck, {112, 16, 132, 380}, "Close call windows automatically", true},
    /* 9 */ {kUiItemCheck, {134, 16, 154, 380}, "Hide buttons in conferences", true},
    /* 10 */ {kUiItemCheck, {156, 16, 176, 380}, "Mute interface sounds", true},
    /* 11 */ {kUiItemCheck, {178, 16, 198, 380}, "No hover tips", true},
    /* 12 */ {kUiItemStatic, {212, 16, 230, 380}, "Calls and media:", false},
    /* 13 */ {kUiItemCheck, {232, 16, 252, 380}, "Calls need the calling code", true},
    /* 14 */ {kUiItemCheck, {254, 16, 274, 380}, "Show calling codes with user names", true},
    /* 15 */ {kUiItemCheck, {276, 16, 296, 380}, "Encrypt media", true},
};

// 1004: codec settings; quality sliders 0..10 for video, 1..10 for sound.
const UiDialogItem kCodecItems[] = {
    /* 1 */ {kUiItemButton, {338, 310, 360, 390}, "OK", true},
    /* 2 */ {kUiItemButton, {338, 220, 360, 300}, "Cancel", true},
    /* 3 */ {kUiItemUser, {0, 0, 0, 0}, nullptr, false},
    /* 4 */ {kUiItemButton, {338, 16, 360, 96}, "Apply", true},
    /* 5 */ {kUiItemStatic, {14, 16, 32, 130}, "Video quality:", false},
    /* 6 */ {kUiItemSlider, {12, 132, 34, 340}, nullptr, true, 0, kVideoQualityMax, 7},
    /* 7 */ {kUiItemStatic, {14, 350, 32, 390}, "", false},
    /* 8 */ {kUiItemCheck, {42, 16, 62, 390}, "High-resolution send", true},
    /* 9 */ {kUiItemStatic, {76, 16, 94, 390}, "", false},
    /* 10 */ {kUiItemRadio, {124, 16, 144, 110}, "8000 Hz", true},
    /* 11 */ {kUiItemRadio, {124, 116, 144, 220}, "44100 Hz", true},
    /* 12 */ {kUiItemRadio, {124, 230, 144, 300}, "Mono", true},
    /* 13 */ {kUiItemRadio, {124, 306, 144, 390}, "Stereo", true},
    /* 14 */ {kUiItemStatic, {102, 16, 120, 390}, "Microphone sound:", false},
    /* 15 */ {kUiItemSlider, {150, 132, 172, 340}, nullptr, true, 1, 10, 6},
    /* 16 */ {kUiItemStatic, {152, 350, 170, 390}, "", false},
    /* 17 */ {kUiItemStatic, {178, 16, 196, 390}, "", false},
    /* 18 */ {kUiItemRadio, {250, 16, 270, 110}, "8000 Hz", true},
    /* 19 */ {kUiItemRadio, {250, 116, 270, 220}, "44100 Hz", true},
    /* 20 */ {kUiItemRadio, {250, 230, 270, 300}, "Mono", true},
    /* 21 */ {kUiItemRadio, {250, 306, 270, 390}, "Stereo", true},
    /* 22 */ {kUiItemStatic, {228, 16, 246, 390}, "Sound from a file:", false},
    /* 23 */ {kUiItemSlider, {276, 132, 298, 340}, nullptr, true, 1, 10, 6},
    /* 24 */ {kUiItemStatic, {278, 350, 296, 390}, "", false},
    /* 25 */ {kUiItemStatic, {304, 16, 322, 390}, "", false},
    /* 26 */ {kUiItemStatic, {152, 16, 170, 130}, "Quality:", false},
    /* 27 */ {kUiItemStatic, {278, 16, 296, 130}, "Quality:", false},
};

// 128: recording settings.
const UiDialogItem kRecordItems[] = {
    /* 1 */ {kUiItemButton, {150, 290, 172, 370}, "OK", true},
    /* 2 */ {kUiItemButton, {150, 200, 172, 280}, "Cancel", true},
    /* 3 */ {kUiItemUser, {0, 0, 0, 0}, nullptr, false},
    /* 4 */ {kUiItemButton, {150, 16, 172, 96}, "Apply", true},
    /* 5 */ {kUiItemStatic, {16, 16, 34, 230}, "Recording rate limit (kbps):", false},
    /* 6 */ {kUiItemEdit, {14, 236, 36, 370}, "", true},
    /* 7 */ {kUiItemStatic, {48, 16, 66, 230}, "Recording size limit (KB):", false},
    /* 8 */ {kUiItemEdit, {46, 236, 68, 370}, "", true},
    /* 9 */ {kUiItemCheck, {82, 16, 102, 370}, "Hide addresses in recordings", true},
    /* 10 */ {kUiItemCheck, {106, 16, 126, 370}, "Send video messages without asking", true},
};

// 134: a party records the user; item 4 is the default button's outline.
const UiDialogItem kNoticeItems[] = {
    /* 1 */ {kUiItemButton, {70, 270, 92, 350}, "OK", true},
    /* 2 */ {kUiItemButton, {70, 80, 92, 260}, "Don't allow recording", true},
    /* 3 */ {kUiItemStatic, {14, 16, 56, 350}, "", false},
    /* 4 */ {kUiItemUser, {0, 0, 0, 0}, nullptr, false},
};

// 1005: network capacity.
const UiDialogItem kNetworkItems[] = {
    /* 1 */ {kUiItemButton, {196, 290, 218, 370}, "OK", true},
    /* 2 */ {kUiItemButton, {196, 200, 218, 280}, "Cancel", true},
    /* 3 */ {kUiItemUser, {0, 0, 0, 0}, nullptr, false},
    /* 4 */ {kUiItemStatic, {16, 16, 34, 250}, "Most bandwidth to send (kbps):", false},
    /* 5 */ {kUiItemEdit, {14, 256, 36, 370}, "", true},
    /* 6 */ {kUiItemStatic, {48, 16, 66, 250}, "Most bandwidth to receive (kbps):", false},
    /* 7 */ {kUiItemEdit, {46, 256, 68, 370}, "", true},
    /* 8 */ {kUiItemUser, {82, 10, 84, 376}, nullptr, false},
    /* 9 */ {kUiItemStatic, {98, 16, 116, 130}, "UDP port:", false},
    /* 10 */ {kUiItemStatic, {126, 16, 144, 370}, "A new port is used from the next start.", false},
    /* 11 */ {kUiItemEdit, {96, 136, 118, 250}, "", true},
    /* 12 */ {kUiItemCheck, {98, 262, 118, 370}, "Random", true},
    /* 13 */ {kUiItemStatic, {156, 16, 174, 370}, "", false},
};

// The order here counts, because kResources picks the templates by index. The item count comes
// from the table itself (27 for the codec settings), so a row added at the end is counted without
// further change, while a row put in the middle shifts the numbers of all items after it.
const UiDialogTemplate kTemplates[] = {
    ui_hidden_dialog_template(kPrefsDialogId, 396, 352, "Preferences", kPrefsItems, int16_t(std::size(kPrefsItems))),
    ui_hidden_dialog_template(kCodecDialogId, 406, 372, "Codec Settings", kCodecItems, int16_t(std::size(kCodecItems))),
    ui_hidden_dialog_template(kRecordDialogId, 386, 184, "Recording Settings",
                              kRecordItems, int16_t(std::size(kRecordItems))),
    ui_hidden_dialog_template(kRecordNoticeId, 366, 104, "Recording", kNoticeItems, int16_t(std::size(kNoticeItems))),
    ui_hidden_dialog_template(kNetworkDialogId, 386, 230, "Network Settings",
                              kNetworkItems, int16_t(std::size(kNetworkItems))),
};

// Each id must stand beside the index of its own template: 134 goes with kTemplates[3], the fourth
// entry above. Reordering one array without the other would open the wrong dialog under an id. The
// pointers stay valid because both arrays live as long as the program.
const UiResource kResources[] = {
    {kUiResDialog, kPrefsDialogId, &kTemplates[0]},  {kUiResDialog, kCodecDialogId, &kTemplates[1]},
    {kUiResDialog, kRecordDialogId, &kTemplates[2]}, {kUiResDialog, kRecordNoticeId, &kTemplates[3]},
    {kUiResDialog, kNetworkDialogId, &kTemplates[4]},
};

// Set at the first install and not cleared again. A plain bool is enough because this code runs on
// the main thread only.
bool g_installed = false;

}  // namespace

// Can be called any number of times; after the first call it returns at the flag, so the resource
// list is added once.
void settings_resources_install()
{
    if (g_installed) return;
    g_installed = true;
    ui_add_resources(kResources, std::size(kResources));
}

// Item 1 is passed as the default button for each dialog, which works because all five item tables
// begin with OK. The recording notice, for example, asks for (134, 4, false): item 4 carries the
// outline around item 1 and the font is left alone.
UiDialog* settings_dialog_new(int16_t id, int16_t outline_item, bool font)
{
    // Must come before the lookup below, which finds the template by id among the added resources.
    // Doing it here spares callers an initialization step of their own.
    settings_resources_install();
    UiDialog* d = ui_get_new_dialog_id(id);
    // Leaves before the font and outline calls, which need a dialog. Nothing has been reported to
    // the menus yet, so the caller has nothing to undo.
    if (d == nullptr) return nullptr;
    if (font) av_UI_Dialogs_SetDialogFontSize(d, kFont, kFontSize);
    if (outline_item) av_UI_Dialogs_SetDefaultItem(d, 1, outline_item);
    return d;
}

// The templates are hidden, so the window is shown first and its items are drawn after that. Each
// call reports one opening, so call it once per dialog; settings_dialog_close sends the matching
// report.
void settings_dialog_show(UiDialog* d)
{
    ui_show_window(ui_dialog_window(d));
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
}

// Takes the address of the caller's pointer so that it can clear it; slot itself must not be null.
// A second call on the same slot finds null, returns false and reports nothing.
bool settings_dialog_close(UiDialog** slot)
{
    UiDialog* d = *slot;
    if (d == nullptr) return false;
    *slot = nullptr;
    // The slot is already null here, so code that looks at it during the disposal or the report
    // finds no dialog instead of a dangling pointer. The report is sent only for a dialog that
    // existed, which keeps openings and closings in step.
    ui_dispose_dialog(d);
    av_Menus_NotifyWindowClosed();
    return true;
}

// The result says whether there was a dialog to select, so a caller can tell an open dialog from
// one it still has to make. It selects the window but does not show a hidden one.
bool settings_dialog_front(UiDialog* d)
{
    if (d == nullptr) return false;
    ui_select_window(ui_dialog_window(d));
    return true;
}

void settings_each_item(UiDialog* d, void (*fn)(UiDialog* d, int16_t item))
{
    if (d == nullptr) return;
    // Item numbers start at 1, and the count is read once before the first call, so fn must not
    // add or remove items. A dialog with no items gets no calls.
    for (int16_t i = 1, n = ui_count_ditl(d); i <= n; ++i) fn(d, i);
}

// The reverse of settings_set_text. Bytes of out after the copied text keep their old contents, so
// readers must go by the length byte; no terminating NUL is written.
void settings_get_text(UiDialog* d, int16_t item, SettingsStr out)
{
    const std::string s = ui_get_item_text(d, item);
    // The length has to fit in one byte, and out has room for 255 bytes after it. A text of 300
    // bytes is cut to its first 255; the cut counts bytes, not characters.
    const size_t n = s.size() < 255 ? s.size() : 255;
    out[0] = static_cast<unsigned char>(n);
    s.copy(reinterpret_cast<char*>(out + 1), n);
}

void settings_set_text(UiDialog* d, int16_t item, const SettingsStr text, bool select)
{
    // The length comes from text[0], so the text needs no terminating NUL.
    ui_set_item_text(d, item, std::string(reinterpret_cast<const char*>(text + 1), text[0]));
    // 32767 is the largest signed 16-bit value; as the end of the range it selects the whole text
    // without its length being worked out.
    if (select) ui_select_dialog_item_text(d, item, 0, 32767);
}

void settings_set_number(UiDialog* d, int16_t item, int64_t value, bool select)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a NUL, so 24 bytes
    // hold any number passed in.
    char t[24];
    snprintf(t, sizeof t, "%lld", static_cast<long long>(value));
    ui_set_item_text(d, item, t);
    if (select) ui_select_dialog_item_text(d, item, 0, 32767);
}

// Leaves the typed text as it is, selected so that the next typing replaces it. It returns nothing
// and does not stop the caller, which must itself give up accepting the dialog.
void settings_refuse_field(UiDialog* d, int16_t item)
{
    ui_sys_beep();
    ui_select_dialog_item_text(d, item, 0, 32767);
}
