// Dialogs from templates of our own, shown with real Qt controls (in the
// desktop's style) over the dialog window's surface, which the program can
// draw on (user items). The controls never change themselves: a click on a
// button, check box or radio button is only an item hit, and the program
// sets the value. Keys reach edit and password fields only through
// ui_dialog_select, which reports the field as hit on every key. As in any
// Qt dialog, Tab and Shift-Tab move the focus over the controls in item
// order and Space presses the focused button or box (a hit on it); the
// default item shows as the default button. Command keys never type. A
// slider is tracked inside ui_dialog_select until the mouse goes up,
// calling its action procedure on every move. ui_modal_dialog runs the
// modal loop with a filter that gets a null record after 2 idle ticks.
// Each control's accessible name is its text, or for a field or slider the
// static text that labels it (beside it, else above it). Texts are Mac
// Roman. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ui/ui_window.h"

struct UiDialog;

enum : uint8_t {
    kUiItemUser = 0,
    kUiItemButton = 1,
    kUiItemCheck = 2,
    kUiItemRadio = 3,
    kUiItemStatic = 4,
    kUiItemEdit = 5,
    kUiItemPassword = 6,
    kUiItemSlider = 7,
    kUiItemIcon = 8,         // a colour icon resource: its number in value
};

struct UiDialogItem {
    uint8_t kind;
    GfxRect rect;            // dialog-local
    const char* text;        // title, label or initial text (Mac Roman)
    bool enabled;            // reports hits
    int16_t min = 0, max = 0, value = 0;   // controls: range and value
};

struct UiDialogTemplate {
    int16_t id;
    GfxRect bounds;          // global
    const char* title;
    const UiDialogItem* items;
    int16_t count;
    bool visible = true;
    bool splash = false;     // a frameless splash window, no dialog of the main window
};

// A hidden dialog's template, width by height at (100, 100): the window
// system places it when it is shown.
constexpr UiDialogTemplate ui_hidden_dialog_template(int16_t id, int16_t width, int16_t height, const char* title,
                                                     const UiDialogItem* items, int16_t count)
{
    return UiDialogTemplate{id, {100, 100, int16_t(100 + height), int16_t(100 + width)}, title, items, count, false};
}

using UiUserItemProc = void (*)(UiDialog* d, int16_t item);
using UiControlActionProc = void (*)(UiDialog* d, int16_t item, int16_t value);
using UiModalFilter = bool (*)(UiDialog* d, T_UiEvent* ev, int16_t* item);

UiDialog* ui_get_new_dialog(const UiDialogTemplate& t, UiWindow* behind = nullptr);
// The same from the dialog resource of that number (see ui_resources.h);
// null when there is none.
UiDialog* ui_get_new_dialog_id(int16_t id, UiWindow* behind = nullptr);
void ui_dispose_dialog(UiDialog* d);
UiWindow* ui_dialog_window(UiDialog* d);
UiDialog* ui_get_dialog_from_window(UiWindow* w);   // null when no dialog
int16_t ui_dialog_id(UiDialog* d);
int16_t ui_count_ditl(UiDialog* d);

// Whether the record belongs to a dialog (keys and null records: the front
// window is one; a mouse-down only in the front window, or on a control
// whose click Qt already finished).
bool ui_is_dialog_event(const T_UiEvent& ev);
// Handles a dialog's record; true with the dialog and item on a hit.
bool ui_dialog_select(const T_UiEvent& ev, UiDialog** d, int16_t* item);
// The modal loop: runs until the filter or a hit gives an item.
void ui_modal_dialog(UiDialog* d, UiModalFilter filter, int16_t* item);
// The standard filter: Return or Enter give the default item, Escape the
// cancel item (when they are enabled), after flashing the button.
bool ui_std_filter(UiDialog* d, T_UiEvent* ev, int16_t* item);
void ui_set_dialog_default_item(UiDialog* d, int16_t item);
void ui_set_dialog_cancel_item(UiDialog* d, int16_t item);
int16_t ui_dialog_default_item(UiDialog* d);
int16_t ui_dialog_cancel_item(UiDialog* d);
// The item with the keyboard focus when it is an edit or password field,
// 0 otherwise.
int16_t ui_dialog_focus_item(UiDialog* d);
void ui_select_dialog_item_text(UiDialog* d, int16_t item, int16_t start, int16_t end);
// The visible item under a point in the dialog's own coordinates, 0 none.
int16_t ui_find_dialog_item(UiDialog* d, UiPoint local);
// Redraws every user item (as an update would).
void ui_draw_dialog(UiDialog* d);

// Items.
uint8_t ui_item_kind(UiDialog* d, int16_t item);
GfxRect ui_item_rect(UiDialog* d, int16_t item);
void ui_set_item_rect(UiDialog* d, int16_t item, const GfxRect& r);
// The dialog's text font and size (fonts as in ui_draw.h), for every item.
void ui_set_dialog_font(UiDialog* d, int16_t font, int16_t size);
void ui_set_item_kind_user(UiDialog* d, int16_t item, UiUserItemProc proc);
std::string ui_get_item_text(UiDialog* d, int16_t item);            // Mac Roman, whole
void ui_set_item_text(UiDialog* d, int16_t item, const std::string& text);
int16_t ui_get_control_value(UiDialog* d, int16_t item);
void ui_set_control_value(UiDialog* d, int16_t item, int16_t value);
void ui_set_control_title(UiDialog* d, int16_t item, const std::string& title);
// 0 active, 1 pressed look, 255 disabled.
void ui_hilite_control(UiDialog* d, int16_t item, uint8_t hilite);
uint8_t ui_control_hilite(UiDialog* d, int16_t item);
void ui_show_item(UiDialog* d, int16_t item, bool show);
bool ui_item_visible(UiDialog* d, int16_t item);
void ui_set_control_action(UiDialog* d, int16_t item, UiControlActionProc proc);
// True when the item has a control (buttons, boxes, sliders, fields).
bool ui_item_has_control(UiDialog* d, int16_t item);

// Waits ticks (the flash of a button). Tests replace the wait.
void ui_delay(uint32_t ticks);
void ui_set_delay_hook(void (*hook)(uint32_t ticks));

// Test seam: the Qt widget of an item (a QWidget*), null for user items.
void* ui_item_widget(UiDialog* d, int16_t item);
