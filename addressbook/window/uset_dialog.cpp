// The per-contact settings dialog (see uset_dialog.h). Each open dialog
// has its record in a doubly linked list; a hit finds its record by the
// dialog, so several contacts' dialogs work side by side. The groups are
// updated in the order calls, messages, files, offers, audio/video, so
// blocking the contact forces every later group in one pass.
#include "addressbook/window/uset_dialog.h"

#include <cstdlib>
#include <cstring>

#include "addressbook/window/ab_window_res.h"
#include "addressbook/window/settings_calls.h"
#include "app/shell_calls.h"
#include "platform/strings.h"

// Keeps one heap record per open contact dialog, holding the contact's names, the five choices and
// the dialog pointer by which later events find it. Opening fills the record and sets the controls
// from it; a click changes a choice in the record first and then sets the controls again, so the
// record, not the controls, holds the current state. OK passes the record's values to
// com_ui_user_settings_close, while Cancel frees the record without that call. The list head is
// shared by the dialogs and has no lock.
T_USet* gUSet_head = nullptr;

namespace {

void enable_item(UiDialog* d, int16_t item, bool enabled) { ui_hilite_control(d, item, enabled ? 0 : 255); }

// Choices count from 0 within their group, so kCallBlocked 4 is the fifth call button, item 7. For
// audio/video messages 1 is accept, 2 is refuse and 0 is neither.
constexpr int32_t kCallBlocked = 4, kMessageBlocked = 3, kRefuse = 2;
constexpr int16_t kItemOK = 1, kItemCancel = 2;
constexpr int16_t kCallFirst = 3, kMessageFirst = 9, kTransferFirst = 14, kOfferFirst = 18;
constexpr int16_t kAvmAccept = 22, kAvmRefuse = 23;

// One group of radio buttons: the choice's item on, the others off, all
// enabled or all dimmed.
void radios(UiDialog* d, int16_t first, int32_t count, int32_t choice, bool enabled)
{
    for (int32_t i = 0; i < count; ++i) {
        const int16_t item = static_cast<int16_t>(first + i);
        // A choice outside 0 to count - 1 matches no button and leaves the whole group off.
        ui_set_control_value(d, item, i == choice ? 1 : 0);
        enable_item(d, item, enabled);
    }
}

// A group that a blocked contact forces to its refusing choice and dims.
void blocked_group(T_USet* r, int32_t* choice, int32_t forced, int16_t first, int32_t count)
{
    const bool blocked = r->call == kCallBlocked;
    // This overwrites the record, so unblocking the contact later enables the group but does not
    // bring back the earlier choice.
    if (blocked) *choice = forced;
    radios(r->dialog, first, count, *choice, !blocked);
}

// Behind the back-most dialog, so a modal dialog stays in front.
void place_under_dialogs(UiWindow* window)
{
    UiWindow* last = nullptr;
    // The walk starts at the front and does not stop at a match, so last ends as the back-most
    // visible dialog. With no other visible dialog the window keeps its place.
    for (UiWindow* w = ui_front_nonfloating_window(); w != nullptr; w = ui_next_window(w))
        if (w != window && ui_window_kind(w) == kUiWindowKindDialog && ui_window_visible(w)) last = w;
    if (last != nullptr) ui_send_behind(window, last);
}

}  // namespace

T_USet* av_OS_USet_New()
{
    auto* r = static_cast<T_USet*>(calloc(1, sizeof(T_USet)));
    if (r == nullptr) return nullptr;
    r->next = gUSet_head;
    if (gUSet_head != nullptr) gUSet_head->prev = r;
    gUSet_head = r;
    return r;
}

void av_OS_USet_Delete(T_USet* r)
{
    if (r == nullptr) return;
    // A null prev marks the head of the list, so the global moves on instead of a neighbour's
    // link.
    if (r->prev != nullptr) r->prev->next = r->next;
    else gUSet_head = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    free(r);
}

T_USet* av_OS_USetDialog_Search(UiDialog* dialog)
{
    for (T_USet* r = gUSet_head; r != nullptr; r = r->next)
        if (r->dialog == dialog) return r;
    return nullptr;
}

void ui_com_user_settings(const char* domain, const char* user_name, const char* title, int32_t call,
                          int32_t message, int32_t transfer, int32_t file_offer, int32_t avm, int32_t option)
{
    T_USet* r = av_OS_USet_New();
    if (r == nullptr) return;
    strncpyn(r->domain, domain != nullptr ? domain : "", sizeof r->domain);
    strncpyn(r->user, user_name != nullptr ? user_name : "", sizeof r->user);
    r->call = call;
    r->message = message;
    r->transfer = transfer;
    r->file_offer = file_offer;
    r->avm = avm;
    r->option = option;
    av_OS_AB_AddResources();
    r->dialog = ui_get_new_dialog_id(kDlogUserSettings);
    // The record is already in the list at this point, so a failed creation must unlink and free
    // it. No opened notice has been sent yet, so none is owed for closing.
    if (r->dialog == nullptr) {
        av_OS_USet_Delete(r);
        return;
    }
    UiWindow* w = ui_dialog_window(r->dialog);
    ui_set_wtitle(w, title != nullptr ? title : "");
    // Runs before the window is shown and already applies the blocking rules: opened with call 4,
    // the record at once holds message 3 and transfer, file_offer and avm 2.
    av_OS_USet_UpdateAll(r);
    place_under_dialogs(w);
    ui_set_dialog_default_item(r->dialog, kItemOK);
    ui_show_window(w);
    ui_set_dialog_font(r->dialog, 3, 12);
    ui_draw_dialog(r->dialog);
    av_Menus_NotifyWindowOpened();
}

void av_OS_USet_CloseDialog(UiDialog* dialog)
{
    T_USet* r = av_OS_USetDialog_Search(dialog);
    if (r == nullptr) return;
    ui_dispose_dialog(dialog);
    av_Menus_NotifyWindowClosed();
    av_OS_USet_Delete(r);
}

void av_OS_USet_UpdateIc(T_USet* r) { radios(r->dialog, kCallFirst, 5, r->call, true); }

void av_OS_USet_UpdateIm(T_USet* r) { blocked_group(r, &r->message, kMessageBlocked, kMessageFirst, 4); }
void av_OS_USet_UpdateIf(T_USet* r) { blocked_group(r, &r->transfer, kRefuse, kTransferFirst, 3); }
void av_OS_USet_UpdateIfm(T_USet* r) { blocked_group(r, &r->file_offer, kRefuse, kOfferFirst, 3); }

// The lock hangs on the message choice, not the call choice, so blocking messages alone also
// forces refusal here. A blocked contact gets here through message 3, which UpdateIm must have set
// first.
void av_OS_USet_UpdateIvm(T_USet* r)
{
    const bool locked = r->message == kMessageBlocked;
    if (locked) r->avm = kRefuse;
    ui_set_control_value(r->dialog, kAvmAccept, r->avm == 1 ? 1 : 0);
    ui_set_control_value(r->dialog, kAvmRefuse, r->avm == kRefuse ? 1 : 0);
    enable_item(r->dialog, kAvmAccept, !locked);
    enable_item(r->dialog, kAvmRefuse, !locked);
}

void av_OS_USet_UpdateAll(T_USet* r)
{
    av_OS_USet_UpdateIc(r);
    av_OS_USet_UpdateIm(r);
    av_OS_USet_UpdateIf(r);
    av_OS_USet_UpdateIfm(r);
    av_OS_USet_UpdateIvm(r);
}

void av_OS_USet_HandleDialogSelect(const T_UiEvent*, UiDialog* dialog, int16_t item)
{
    T_USet* r = av_OS_USetDialog_Search(dialog);
    if (r == nullptr) return;
    if (item == kItemOK) {
        com_ui_user_settings_close(r->domain, r->user, r->call, r->message, r->transfer, r->file_offer, r->avm,
                                   r->option);
        // Closing frees r, whose name buffers were passed to the call above, so this comes last
        // and nothing may use r afterwards.
        av_OS_USet_CloseDialog(dialog);
        return;
    }
    if (item == kItemCancel) {
        av_OS_USet_CloseDialog(dialog);
        return;
    }
    // A dimmed control reports no hit; a hit on one all the same changes nothing.
    if (ui_control_hilite(dialog, item) == 255) return;
    // The choice is the item's offset in its group: item 11 gives message 2. Items between the
    // groups, such as 8 or 13, match nothing and return.
    if (item >= kCallFirst && item < kCallFirst + 5) r->call = item - kCallFirst;
    else if (item >= kMessageFirst && item < kMessageFirst + 4) r->message = item - kMessageFirst;
    else if (item >= kTransferFirst && item < kTransferFirst + 3) r->transfer = item - kTransferFirst;
    else if (item >= kOfferFirst && item < kOfferFirst + 3) r->file_offer = item - kOfferFirst;
    else if (item == kAvmAccept || item == kAvmRefuse) {
        const int32_t value = item == kAvmAccept ? 1 : kRefuse;
        // A second click on the chosen item clears it: item 22 with avm 1 gives 0, with avm 2 it
        // gives 1. No other group depends on avm, so only this one is set again.
        r->avm = r->avm == value ? 0 : value;
        av_OS_USet_UpdateIvm(r);
        return;
    } else {
        return;
    }
    av_OS_USet_UpdateAll(r);
}

void av_OS_USet_HandleUpdateEvent(const T_UiEvent* event)
{
    if (event == nullptr) return;
    auto* w = reinterpret_cast<UiWindow*>(event->message);
    UiDialog* d = ui_get_dialog_from_window(w);
    // Windows without a record here are left alone, before ui_begin_update is called on them.
    if (d == nullptr || av_OS_USetDialog_Search(d) == nullptr) return;
    ui_begin_update(w);
    ui_draw_dialog(d);
    ui_end_update(w);
}

void av_OS_USet_HandleClickContent(const T_UiEvent*, UiWindow* window)
{
    if (window == nullptr || ui_front_nonfloating_window() == window) return;
    ui_select_window(window);
    if (UiDialog* d = ui_get_dialog_from_window(window)) ui_draw_dialog(d);
}
