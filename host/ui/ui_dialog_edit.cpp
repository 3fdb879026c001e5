// The Edit commands on a dialog's focused field (see ui_dialog_edit.h). The
// fields are line edits; the clipboard is the desktop's.
#include "host/ui/ui_dialog_edit.h"

#include <QLineEdit>

namespace {

// Null without a dialog or when the focus is not in a field, in which case the commands below do
// nothing and the questions answer false.
QLineEdit* focused_field(UiDialog* d)
{
    if (!d) return nullptr;
    const int16_t item = ui_dialog_focus_item(d);
    return item ? qobject_cast<QLineEdit*>(static_cast<QWidget*>(ui_item_widget(d, item))) : nullptr;
}

// Every echo mode but Normal counts, so the text of a password field cannot be cut or copied to
// the clipboard.
bool secret(const QLineEdit* e) { return e->echoMode() != QLineEdit::Normal; }

}  // namespace

bool ui_dialog_has_selection(UiDialog* d)
{
    QLineEdit* e = focused_field(d);
    return e && e->hasSelectedText();
}

bool ui_dialog_can_copy(UiDialog* d)
{
    QLineEdit* e = focused_field(d);
    return e && e->hasSelectedText() && !secret(e);
}

bool ui_dialog_has_text(UiDialog* d)
{
    QLineEdit* e = focused_field(d);
    return e && !e->text().isEmpty();
}

void ui_dialog_cut(UiDialog* d)
{
    if (QLineEdit* e = focused_field(d); e && !secret(e)) e->cut();
}

void ui_dialog_copy(UiDialog* d)
{
    if (QLineEdit* e = focused_field(d); e && !secret(e)) e->copy();
}

void ui_dialog_paste(UiDialog* d)
{
    if (QLineEdit* e = focused_field(d)) e->paste();
}

void ui_dialog_clear(UiDialog* d)
{
    // Without a selection del() would remove the character after the cursor, so Clear acts only on
    // selected text. It does not touch the clipboard and works in password fields too.
    if (QLineEdit* e = focused_field(d); e && e->hasSelectedText()) e->del();
}

void ui_dialog_select_all(UiDialog* d)
{
    if (QLineEdit* e = focused_field(d)) e->selectAll();
}
