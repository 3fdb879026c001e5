// The dialog templates of the account dialogs (137 logon, 135 new account
// and recovery, 140 password change, 130 invite), added once to the
// program's resources, and the helpers their window halves share.
#pragma once
#include <cstdint>

struct UiDialog;

void account_resources_install();

// Makes a hidden dialog from its template with the dialogs' font, the
// given items drawn as bevelled separators, and item 1 the default.
UiDialog* account_dialog_new(int16_t id, const int16_t* separators, int count);
// Shows, brings to the front, draws and reports the dialog opened.
void account_dialog_show(UiDialog* d);
// Disposes of the dialog and reports it closed when it was shown.
void account_dialog_dispose(UiDialog* d, bool shown);
// A status text for a static item: line feeds become line breaks, cut to
// max characters.
void account_dialog_status(UiDialog* d, int16_t item, const char* text, int32_t max);
// Enables or disables an item; nothing when it already is (a change
// repaints, which a re-read on every record must not cause).
void account_dialog_enable(UiDialog* d, int16_t item, bool on);
// The text of an edit field, at most max characters.
void account_dialog_field(UiDialog* d, int16_t item, char* out, int32_t size);
