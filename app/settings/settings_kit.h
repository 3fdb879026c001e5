// What the settings dialogs share: their templates (1002 preferences, 1004
// codec settings, 128 recording settings, 134 recording notice, 1005
// network capacity), making, showing and closing one of them, and their
// text and number fields. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "app/settings/settings_records.h"

struct UiDialog;

enum : int16_t {
    kPrefsDialogId = 1002,
    kCodecDialogId = 1004,
    kRecordDialogId = 128,
    kRecordNoticeId = 134,
    kNetworkDialogId = 1005,
};

void settings_resources_install();

// A hidden dialog from its template, in front of every window, with the
// default-button outline on outline_item (0: none) and the
// dialogs' font when font is set; null when it cannot be made.
UiDialog* settings_dialog_new(int16_t id, int16_t outline_item, bool font);
// Shows and draws the dialog and reports it opened.
void settings_dialog_show(UiDialog* d);
// Disposes of the dialog held in *slot, clearing the slot first, and
// reports it closed; false when none was open.
bool settings_dialog_close(UiDialog** slot);
// Brings the dialog to the front; false (and nothing) for null.
bool settings_dialog_front(UiDialog* d);
// Runs fn over items 1 to the dialog's item count (nothing for null).
void settings_each_item(UiDialog* d, void (*fn)(UiDialog* d, int16_t item));

// Item text as a length-prefixed string and back; set_text selects the
// whole text when select is set.
void settings_get_text(UiDialog* d, int16_t item, SettingsStr out);
void settings_set_text(UiDialog* d, int16_t item, const SettingsStr text, bool select);
void settings_set_number(UiDialog* d, int16_t item, int64_t value, bool select);
// Beeps and selects the whole text of the field.
void settings_refuse_field(UiDialog* d, int16_t item);
