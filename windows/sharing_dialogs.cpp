// Permission questions and the file-transfer options dialog (see
// sharing_dialogs.h). A question's record lives in a list, newest first,
// from the moment its dialog shows until the user answers it; the answer
// goes to the launch permission when the record names an application or
// a document, else to file transfer, which checks that its item still
// waits.
#include "windows/sharing_dialogs.h"

#include <cstring>

#include "app/dialogs.h"
#include "app/shell_calls.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "host/ui/ui_window.h"
#include "platform/strings.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/shell_calls.h"
#include "windows/sharing.h"
#include "windows/sharing_launch.h"

// Runs two kinds of modeless dialog. av_OS_Permit_Open adds a record to a doubly linked list and
// shows its question; a button hit finds that record by its dialog, stores the answer number, and
// takes the record off the list before reporting. The options dialog is single: opening copies the
// caller's record into g_fto_copy, item hits change only that copy and the controls drawn from it,
// and OK passes a copy on. g_fto_dialog doubles as the open flag, so it must be set before the two
// Adjust calls, which do nothing while it is null.
T_PermitRecord* gOS_PermitDialog_Head = nullptr;
// Filled at each opening and left as it was after closing, so its contents count only while
// g_fto_dialog is set.
T_Fto g_fto_copy;
UiDialog* g_fto_dialog = nullptr;

namespace {

constexpr size_t kPermitTextMax = 1024;
constexpr int16_t kPermitText = 1;
// Buttons by answer: 0 is button 4, 1 is 2, 2 is 5, 3 is 3.
constexpr int16_t kAnswerButton[4] = {4, 2, 5, 3};

// The list has no sentinel: a null prev marks the head, so gOS_PermitDialog_Head moves on instead.
// The record's own links stay as they were, so the caller must delete it and not walk on from it.
void unlink_record(T_PermitRecord* r)
{
    if (r->prev) r->prev->next = r->next;
    else gOS_PermitDialog_Head = r->next;
    if (r->next) r->next->prev = r->prev;
}

// Two questions match when the documents are equal and either both name no application or both
// name the same one. A record without a document matches nothing.
bool same_question(const T_PermitRecord* r, const char* app, const char* doc)
{
    if (!r->has_doc || r->doc != doc) return false;
    if (!r->has_app && !app) return true;
    return r->has_app && app && r->app == app;
}

// Closes the dialog and reports its answer.
void av_OS_Permit_CloseDialog(T_PermitRecord* r)
{
    ui_dispose_dialog(r->dialog);
    av_Menus_NotifyWindowClosed();
    // The answer is reported from a copy, after the record has left the list. The receiver may
    // therefore open a new question, even on the same document, without meeting this one in the
    // duplicate check.
    T_PermitRecord copy = *r;
    unlink_record(r);
    delete r;
    // Either name is enough to choose the launch permission; the other is then passed as null.
    // Only a question with neither goes to file transfer.
    if (copy.has_app || copy.has_doc)
        av_OS_BR_Permit_Complete(copy.has_app ? copy.app.c_str() : nullptr, copy.has_doc ? copy.doc.c_str() : nullptr,
                                 copy.answer);
    else
        com_user_recv_dialog_complete(copy.domain, copy.user.name, copy.ft, copy.answer);
}

}  // namespace

int32_t av_OS_Permit_Open(const char* title, const char* text, T_Ft* ft, const char* domain, const char* user,
                          const T_PermitAnswers& answers, const char* app, const char* doc)
{
    // Only questions with a document are checked for duplicates, so several file offers from one
    // user can stand open together. The check comes before the dialog is made, so a refusal leaves
    // nothing to undo.
    if (doc)
        for (T_PermitRecord* r = gOS_PermitDialog_Head; r; r = r->next)
            if (same_question(r, app, doc)) return 0;
    av_OS_BR_AddResources();
    UiDialog* d = ui_get_new_dialog_id(kPermitDialogId);
    if (!d) return 0;
    auto* r = new T_PermitRecord{};
    r->dialog = d;
    strncpyn(r->domain, domain ? domain : "", sizeof r->domain);
    strncpyn(r->user.name, user ? user : "", sizeof r->user.name);
    r->ft = ft;
    r->has_app = app != nullptr;
    r->has_doc = doc != nullptr;
    if (app) r->app = app;
    if (doc) r->doc = doc;
    // The new record goes in at the head; the old head needs its prev set, or unlinking it later
    // would overwrite the head and lose the newer records.
    r->next = gOS_PermitDialog_Head;
    if (r->next) r->next->prev = r;
    gOS_PermitDialog_Head = r;

    ui_set_wtitle(ui_dialog_window(d), std::string(title ? title : "").substr(0, 255).c_str());
    std::string body = std::string(text ? text : "").substr(0, kPermitTextMax);
    // Dialog text breaks lines at a carriage return. The swap is one byte for one, so the length
    // cut above still holds.
    for (char& c : body)
        if (c == '\n') c = '\r';
    ui_set_item_text(d, kPermitText, body);
    // Labels come in answer order and are placed by kAnswerButton: label[1] lands on button 2 and
    // label[2] on button 5.
    for (int a = 0; a < 4; ++a) {
        const int16_t item = kAnswerButton[a];
        char label[64];
        strncpyn(label, answers.label[a], sizeof label);
        ui_set_control_title(d, item, label);
        // An empty label hides button 2 or 3, and this wins over the restriction, which only greys
        // out a button that has a label. Buttons 4 and 5 always stay usable.
        if ((item == 2 || item == 3) && label[0] == 0) ui_show_item(d, item, false);
        else if ((item == 2 || item == 3) && answers.restricted) av_UI_Dialogs_EnableItem(d, item, false);
    }
    av_UI_Dialogs_SetUserItem_BevelRect(d, 6);
    ui_set_dialog_font(d, 1, 10);   // Geneva 10
    av_UI_Dialogs_PlaceUnderModals(ui_dialog_window(d));
    ui_sys_beep();
    ui_show_window(ui_dialog_window(d));
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
    return 1;
}

T_PermitRecord* av_OS_PermitDialog_Search(UiDialog* d)
{
    for (T_PermitRecord* r = gOS_PermitDialog_Head; r; r = r->next)
        if (r->dialog == d) return r;
    return nullptr;
}

void av_OS_Permit_HandleDialogSelect(UiDialog* d, int16_t item)
{
    T_PermitRecord* r = av_OS_PermitDialog_Search(d);
    if (!r) return;
    for (int a = 0; a < 4; ++a) {
        if (kAnswerButton[a] != item) continue;
        // A hit on a hidden or disabled button (hilite 255) is dropped and the question stays
        // open.
        if (!ui_item_visible(d, item) || ui_control_hilite(d, item) == 255) return;
        // The index is the answer: button 5 stands at index 2, so it reports 2. Closing deletes r,
        // so nothing may touch it afterwards.
        r->answer = uint8_t(a);
        av_OS_Permit_CloseDialog(r);
        return;
    }
}

void av_OS_Permit_HandleUpdateEvent(UiDialog* d)
{
    if (av_OS_PermitDialog_Search(d)) ui_draw_dialog(d);
}

void av_OS_Permit_HandleClickContent(UiDialog* d)
{
    if (!av_OS_PermitDialog_Search(d)) return;
    UiWindow* w = ui_dialog_window(d);
    // A click only brings a question from behind to the front; answers arrive through
    // av_OS_Permit_HandleDialogSelect.
    if (ui_front_window() != w) {
        ui_select_window(w);
        ui_draw_dialog(d);
    }
}

int32_t av_OS_Permit_Count()
{
    int32_t n = 0;
    for (T_PermitRecord* r = gOS_PermitDialog_Head; r; r = r->next) ++n;
    return n;
}

void av_OS_Permit_CloseAll()
{
    // The head is read again each round because unlink_record moves it to the next record.
    while (T_PermitRecord* r = gOS_PermitDialog_Head) {
        ui_dispose_dialog(r->dialog);
        unlink_record(r);
        delete r;
    }
}

bool ui_browser_permit_dialog(const char* title, const char* text, const char buttons[4][64], uint8_t not_logged_on,
                              T_Ft* ft, const char* domain, const char* user)
{
    T_PermitAnswers a{};
    for (int i = 0; i < 4; ++i) strncpyn(a.label[i], buttons[i], sizeof a.label[i]);
    a.restricted = not_logged_on;
    // With no application and no document, the answer goes back to file transfer along with ft,
    // domain and user.
    return av_OS_Permit_Open(title, text, ft, domain, user, a, nullptr, nullptr) == 1;
}

// ---- File-transfer options ----

namespace {

enum : int16_t { kFtoOK = 1, kFtoHelp = 2, kFtoCancel = 3, kFtoMessage = 4 };

// The record holds separate choices for sent and received items; sent decides which one the dialog
// shows and edits.
uint8_t working_choice() { return g_fto_copy.sent ? g_fto_copy.sent_choice : g_fto_copy.received_choice; }

// Whether item 5, 6 or 7 acts for this record.
bool choice_acts(int16_t item)
{
    const uint8_t cls = g_fto_copy.allowed;
    if (g_fto_copy.sent) return cls == 0 || cls == 1;
    return item == 7 ? cls == 1 : cls == 0;
}

}  // namespace

int32_t ui_com_fto_open_dialog_checked(T_Fto* fto)
{
    // A second opening is refused, so edits in progress in g_fto_copy are not overwritten.
    if (g_fto_dialog || !fto) return 0;
    av_OS_BR_AddResources();
    UiDialog* d = ui_get_new_dialog_id(kFtoDialogId);
    if (!d) return 0;
    g_fto_dialog = d;
    g_fto_copy = *fto;
    T_Fto& f = g_fto_copy;
    // Stops at the field's size, so text that fills its field without a terminator is not read
    // past the end.
    auto cut = [](const char* s, size_t n) { return std::string(s, strnlen(s, n)); };
    ui_set_wtitle(ui_dialog_window(d), cut(f.title, sizeof f.title).c_str());
    ui_set_item_text(d, kFtoMessage, cut(f.explanation, sizeof f.explanation));
    const struct {
        int16_t item;
        const char* label;
    } labels[] = {{5, f.choice1}, {6, f.choice0}, {7, f.choice2}, {9, f.mode1}, {8, f.mode0},
                  {10, f.mode2},  {1, f.ok},      {2, f.help},    {3, f.cancel}};
    for (auto& l : labels) ui_set_control_title(d, l.item, cut(l.label, 64));
    av_OS_FTO_AdjustRecv();
    av_OS_FTO_AdjustPermit();
    for (int16_t item = 5; item <= 7; ++item) {
        bool on;
        if (f.sent) on = f.allowed == 0 || f.allowed == 1;
        else on = item == 7 ? f.allowed == 1 : f.allowed != 1;
        av_UI_Dialogs_EnableItem(d, item, on);
    }
    av_UI_Dialogs_PlaceUnderModals(ui_dialog_window(d));
    ui_set_dialog_default_item(d, kFtoOK);
    ui_set_dialog_font(d, 1, 12);
    ui_show_window(ui_dialog_window(d));
    ui_draw_dialog(d);
    av_Menus_NotifyWindowOpened();
    return 1;
}

void ui_com_fto_open_dialog(T_Fto* fto) { ui_com_fto_open_dialog_checked(fto); }

void ui_com_fto_close_dialog()
{
    if (g_fto_dialog) av_OS_FTO_CloseDialog(g_fto_dialog);
}

void av_OS_FTO_CloseDialog(UiDialog* d)
{
    if (!d || d != g_fto_dialog) return;
    // Cleared before the dialog goes, so no handler can reach a disposed dialog through it.
    g_fto_dialog = nullptr;
    ui_dispose_dialog(d);
    av_Menus_NotifyWindowClosed();
}

void av_OS_FTO_AdjustRecv()
{
    if (!g_fto_dialog) return;
    const uint8_t c = working_choice();
    // Choice values do not follow item order: 1 is item 5, 0 is item 6 and 2 is item 7.
    ui_set_control_value(g_fto_dialog, 5, c == 1);
    ui_set_control_value(g_fto_dialog, 6, c == 0);
    ui_set_control_value(g_fto_dialog, 7, c == 2);
}

void av_OS_FTO_AdjustPermit()
{
    if (!g_fto_dialog) return;
    const uint8_t m = g_fto_copy.receive_mode;
    ui_set_control_value(g_fto_dialog, 8, m == 0);
    ui_set_control_value(g_fto_dialog, 9, m == 1);
    ui_set_control_value(g_fto_dialog, 10, m == 2);
}

void av_OS_FTO_HandleDialogSelect(UiDialog* d, int16_t item)
{
    if (!d || d != g_fto_dialog) return;
    switch (item) {
    case kFtoOK: {
        // The receiver gets its own copy while the dialog is still open, so an opening tried from
        // inside that call returns 0. Should the call close the dialog itself, the close below
        // finds no match and does nothing.
        T_Fto done = g_fto_copy;
        com_ui_fto_complete(&done);
        av_OS_FTO_CloseDialog(d);
        return;
    }
    case kFtoCancel: av_OS_FTO_CloseDialog(d); return;
    case kFtoHelp: com_ui_fto_help(); return;
    case 5: case 6: case 7: {
        if (!choice_acts(item)) return;
        const uint8_t value = item == 5 ? 1 : item == 6 ? 0 : 2;
        uint8_t& target = g_fto_copy.sent ? g_fto_copy.sent_choice : g_fto_copy.received_choice;
        if (target == value) return;
        target = value;
        av_OS_FTO_AdjustRecv();
        return;
    }
    case 8: case 9: case 10:
        // Modes do follow item order: item 8 gives 0, 9 gives 1 and 10 gives 2.
        g_fto_copy.receive_mode = uint8_t(item - 8);
        av_OS_FTO_AdjustPermit();
        return;
    default: return;
    }
}

void av_OS_FTO_HandleUpdateEvent()
{
    if (g_fto_dialog) ui_draw_dialog(g_fto_dialog);
}

void av_OS_FTO_HandleClickContent()
{
    if (!g_fto_dialog) return;
    UiWindow* w = ui_dialog_window(g_fto_dialog);
    if (ui_front_window() != w) {
        ui_select_window(w);
        ui_draw_dialog(g_fto_dialog);
    }
}
