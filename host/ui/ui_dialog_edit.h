// The Edit menu's commands on a dialog's text: they act on the edit field
// with the keyboard focus, through the desktop's clipboard. A password
// field's text never leaves it: cut and copy do nothing there.
#pragma once
#include "host/ui/ui_dialog.h"

// Whether the focused field has a selection that cut and copy may take
// (false for a password field), whether it has any selection at all (what
// clear deletes), and whether it holds text (what select all selects).
bool ui_dialog_can_copy(UiDialog* d);
bool ui_dialog_has_selection(UiDialog* d);
bool ui_dialog_has_text(UiDialog* d);

void ui_dialog_cut(UiDialog* d);
void ui_dialog_copy(UiDialog* d);
void ui_dialog_paste(UiDialog* d);
void ui_dialog_clear(UiDialog* d);
void ui_dialog_select_all(UiDialog* d);
