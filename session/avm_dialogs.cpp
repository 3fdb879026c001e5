// The send-confirmation and receive-permission dialogs (see
// avm_dialogs.h). The open dialog works on its own copy of the caller's
// record, so the caller's buffer may go away at once; a decision closes the
// dialog before handing the copy on, so the handler may open the next one.
#include "session/avm_dialogs.h"

#include <cstring>
#include <string>

#include "session/app_calls.h"
#include "session/avm_controls.h"

// Runs two modeless dialogs, each with a held pointer, a record copy and a choice flag in globals.
// An open call creates the dialog, fills its texts from the copy and shows it; the event handlers
// then act only on the dialog currently held. A deciding button takes the copy and the flag out,
// closes the dialog and reports to the session code, while the other items only change the flag or
// ask for help.
T_AvmSendDlg g_avms;
bool gDialog_AVMS_always = false;
T_AvmRecvDlg g_avmr;
int32_t gDialog_AVMR_always = 1;

namespace {

UiDialog* g_send_dialog = nullptr;
UiDialog* g_recv_dialog = nullptr;

// A fixed-size text field as a string, never reading past its end.
template <size_t N>
std::string field(const char (&text)[N])
{
    // Takes at most N characters, so a 32-byte title without a NUL gives a 32-character string
    // instead of running into the next field.
    return std::string(text, strnlen(text, N));
}

UiDialog* make(int16_t id, const std::string& title)
{
    // The templates must be in the resource tables before the id is looked up; repeated calls cost
    // only a flag test.
    avm_dialog_resources_install();
    UiDialog* d = ui_get_new_dialog_id(id);
    if (!d) return nullptr;
    ui_set_wtitle(ui_dialog_window(d), title.c_str());
    return d;
}

void show(UiDialog* d)
{
    UiWindow* w = ui_dialog_window(d);
    av_UI_Dialogs_PlaceUnderModals(w);
    ui_set_dialog_default_item(d, 1);
    ui_show_window(w);
    ui_set_dialog_font(d, 3, 12);   // the application font at 12 points
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
}

void dispose(UiDialog** held, UiDialog* dialog)
{
    // Null or a dialog that is no longer held does nothing, so a second close does not notify the
    // menus twice. The held pointer is cleared before disposal, so the accessors already report
    // the dialog as closed while it is torn down.
    if (!dialog || dialog != *held) return;
    *held = nullptr;
    ui_dispose_dialog(dialog);
    av_Menus_NotifyWindowClosed();
}

void redraw(const T_UiEvent* event, UiDialog* held)
{
    if (!event || !held) return;
    // The event's message field carries the window pointer; it is mapped to its dialog and
    // compared, so an update for another window is left alone.
    auto* w = reinterpret_cast<UiWindow*>(event->message);
    if (ui_get_dialog_from_window(w) != held) return;
    ui_begin_update(w);
    ui_draw_dialog(held);
    ui_end_update(w);
}

void bring_forward(UiWindow* window, UiDialog* held)
{
    if (!window || !held || ui_dialog_window(held) != window || ui_front_nonfloating_window() == window) return;
    ui_select_window(window);
    ui_draw_dialog(held);
}

void show_choice()
{
    // Both radios are set from the one flag, so exactly one is on: 1 gives accept 1 and block 0,
    // and 0 gives the reverse.
    ui_set_control_value(g_recv_dialog, kAvmrAccept, gDialog_AVMR_always ? 1 : 0);
    ui_set_control_value(g_recv_dialog, kAvmrBlock, gDialog_AVMR_always ? 0 : 1);
}

}  // namespace

UiDialog* av_OS_AVMS_Dialog() { return g_send_dialog; }
UiDialog* av_OS_AVMR_Dialog() { return g_recv_dialog; }

// ---- Send confirmation ----

bool ui_com_avmsend_open_dialog(const T_AvmSendDlg* record)
{
    if (!record || g_send_dialog) return false;
    UiDialog* d = make(kDlogAvmSend, field(record->title));
    if (!d) return false;
    // The globals change only once the dialog exists, so a failed creation leaves the slot free
    // for another try.
    g_send_dialog = d;
    g_avms = *record;
    gDialog_AVMS_always = false;
    ui_set_item_text(d, kAvmsText, field(g_avms.text));
    ui_set_control_title(d, kAvmsAlways, field(g_avms.always_title));
    ui_set_control_value(d, kAvmsAlways, 0);
    ui_set_control_title(d, kAvmsHelp, field(g_avms.help_title));
    ui_set_control_title(d, kAvmsSend, field(g_avms.send_title));
    ui_set_control_title(d, kAvmsDiscard, field(g_avms.discard_title));
    show(d);
    return true;
}

void ui_com_avmsend_close_dialog() { av_OS_AVMS_CloseDialog(g_send_dialog); }

void av_OS_AVMS_CloseDialog(UiDialog* dialog) { dispose(&g_send_dialog, dialog); }

void av_OS_AVMS_HandleDialogSelect(const T_UiEvent*, UiDialog* dialog, int16_t item)
{
    if (!dialog || dialog != g_send_dialog) return;
    // Copied to the stack because a dialog opened by the completion handler overwrites g_avms
    // while the handler may still be reading its record.
    const T_AvmSendDlg copy = g_avms;
    switch (item) {
    case kAvmsSend: {
        const bool always = gDialog_AVMS_always;
        av_OS_AVMS_CloseDialog(dialog);
        com_user_avm_send_complete(&copy, true, always);
        break;
    }
    case kAvmsDiscard:
        av_OS_AVMS_CloseDialog(dialog);
        // A discard reports false for the always choice even when the box is ticked; the tick
        // counts only together with Send.
        com_user_avm_send_complete(&copy, false, false);
        break;
    case kAvmsHelp:
        com_user_avm_send_help();
        break;
    case kAvmsAlways:
        gDialog_AVMS_always = !gDialog_AVMS_always;
        ui_set_control_value(dialog, kAvmsAlways, gDialog_AVMS_always ? 1 : 0);
        break;
    default:
        break;
    }
}

void av_OS_AVMS_HandleUpdateEvent(const T_UiEvent* event) { redraw(event, g_send_dialog); }
void av_OS_AVMS_HandleClickContent(const T_UiEvent*, UiWindow* window) { bring_forward(window, g_send_dialog); }

// ---- Receive permission ----

bool ui_com_avmrecv_open_dialog(const T_AvmRecvDlg* record)
{
    if (!record || g_recv_dialog) return false;
    UiDialog* d = make(kDlogAvmRecv, field(record->title));
    if (!d) return false;
    g_recv_dialog = d;
    g_avmr = *record;
    // Accept is preselected, so Okay without touching the radios reports 1.
    gDialog_AVMR_always = 1;
    ui_set_item_text(d, kAvmrText, field(g_avmr.text));
    ui_set_control_title(d, kAvmrAccept, field(g_avmr.accept_title));
    ui_set_control_title(d, kAvmrBlock, field(g_avmr.block_title));
    ui_set_control_title(d, kAvmrHelp, field(g_avmr.help_title));
    ui_set_control_title(d, kAvmrOkay, field(g_avmr.okay_title));
    show_choice();
    show(d);
    return true;
}

void av_OS_AVMR_CloseDialog(UiDialog* dialog) { dispose(&g_recv_dialog, dialog); }

void av_OS_AVMR_HandleDialogSelect(const T_UiEvent*, UiDialog* dialog, int16_t item)
{
    if (!dialog || dialog != g_recv_dialog) return;
    switch (item) {
    case kAvmrOkay: {
        // Copy and choice are both taken before the close, since opening the next dialog resets
        // both globals.
        const T_AvmRecvDlg copy = g_avmr;
        const int32_t accept = gDialog_AVMR_always;
        av_OS_AVMR_CloseDialog(dialog);
        com_user_avm_recv_confirm_complete(&copy, accept);
        break;
    }
    case kAvmrHelp:
        com_user_avm_recv_help();
        break;
    case kAvmrAccept:
    case kAvmrBlock:
        gDialog_AVMR_always = item == kAvmrAccept ? 1 : 0;
        show_choice();
        break;
    default:
        break;
    }
}

void av_OS_AVMR_HandleUpdateEvent(const T_UiEvent* event) { redraw(event, g_recv_dialog); }
void av_OS_AVMR_HandleClickContent(const T_UiEvent*, UiWindow* window) { bring_forward(window, g_recv_dialog); }
