// The recording notices: one modeless notice per party that records the
// user, kept in a doubly linked list with the party it belongs to. A party
// that starts recording again only brings its notice forward, with a beep.
// Withdrawing the consent sets the local media record's allow-recording
// byte and lets the recorder toggle it off (which also announces the local
// sources again); the self-view's record buttons are redrawn after that
// toggle, so they show the consent as withdrawn.
#include <cstring>
#include <new>
#include <string>

#include "app/dialogs.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "app/settings/record_dialog.h"
#include "app/settings/settings_kit.h"
#include "app/settings/window_calls.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "media/media_glue.h"
#include "video/party.h"

T_RecordNotify* gDialog_RecordNotify_ListHead = nullptr;

namespace {

enum : int16_t { kItemOK = 1, kItemWithdraw = 2, kItemText = 3, kItemOutline = 4 };
constexpr int32_t kRecordButtonConsent = 4;   // the self-view's "others may record me"

}  // namespace

T_RecordNotify* av_OS_Dialog_RecordNotify_New() { return new (std::nothrow) T_RecordNotify{}; }

void av_OS_Dialog_RecordNotify_Delete(T_RecordNotify* node)
{
    if (node == nullptr) return;
    if (node->prev) node->prev->next = node->next;
    else if (gDialog_RecordNotify_ListHead == node) gDialog_RecordNotify_ListHead = node->next;
    if (node->next) node->next->prev = node->prev;
    delete node;
}

T_RecordNotify* av_OS_Dialog_RecordNotify_Search(UiDialog* d)
{
    for (T_RecordNotify* n = gDialog_RecordNotify_ListHead; n; n = n->next)
        if (d != nullptr && n->dialog == d) return n;
    return nullptr;
}

T_RecordNotify* av_OS_Dialog_RecordNotify_cPSearch(T_cP* party)
{
    for (T_RecordNotify* n = gDialog_RecordNotify_ListHead; n; n = n->next)
        if (party != nullptr && n->party == party) return n;
    return nullptr;
}

bool av_OS_Dialog_RecordNotify_isWindow(UiWindow* w)
{
    return w != nullptr && av_OS_Dialog_RecordNotify_Search(ui_get_dialog_from_window(w)) != nullptr;
}

void av_OS_Dialog_RecordNotify_Open(T_cP* party)
{
    if (party == nullptr) return;
    if (T_RecordNotify* n = av_OS_Dialog_RecordNotify_cPSearch(party)) {
        UiWindow* w = ui_dialog_window(n->dialog);
        ui_show_window(w);
        ui_select_window(w);
        ui_sys_beep();
        return;
    }
    T_RecordNotify* n = av_OS_Dialog_RecordNotify_New();
    if (n == nullptr) return;
    UiDialog* d = settings_dialog_new(kRecordNoticeId, kItemOutline, false);
    if (d == nullptr) {
        delete n;
        return;
    }
    n->dialog = d;
    n->party = party;
    n->next = gDialog_RecordNotify_ListHead;
    if (n->next) n->next->prev = n;
    gDialog_RecordNotify_ListHead = n;
    av_UI_Dialogs_PlaceUnderModals(ui_dialog_window(d));
    std::string text(party->name, strnlen(party->name, sizeof party->name));
    ui_set_item_text(d, kItemText, text + " is recording you.");
    av_UI_Dialogs_ModalPrepare();
    settings_dialog_show(d);
}

void av_OS_Dialog_RecordNotify_Close(UiDialog* d)
{
    T_RecordNotify* n = av_OS_Dialog_RecordNotify_Search(d);
    if (n == nullptr) return;
    UiDialog* dialog = n->dialog;
    settings_dialog_close(&dialog);
    av_UI_Dialogs_ModalCleanup();
    av_OS_Dialog_RecordNotify_Delete(n);
}

void av_OS_Dialog_RecordNotify_cP_Close(T_cP* party)
{
    if (T_RecordNotify* n = av_OS_Dialog_RecordNotify_cPSearch(party)) av_OS_Dialog_RecordNotify_Close(n->dialog);
}

void av_OS_Dialog_RecordNotify_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    if (av_OS_Dialog_RecordNotify_Search(d) == nullptr) return;
    if (item == kItemWithdraw) {
        if (gLocal_RFP != nullptr) gLocal_RFP->record_allowed = 1;
        AVF_Record_ButtonClick(kRecordButtonConsent);
        av_UI_LocalAV_AdjustRecordButtons();
        av_OS_Dialog_RecordNotify_Close(d);
    } else if (item == kItemOK) {
        av_OS_Dialog_RecordNotify_Close(d);
    }
}

void av_OS_Dialog_RecordNotify_HandleUpdateEvent(UiWindow* w)
{
    if (av_OS_Dialog_RecordNotify_isWindow(w)) ui_draw_dialog(ui_get_dialog_from_window(w));
}

void av_OS_Dialog_RecordNotify_HandleClickContent(UiWindow* w)
{
    if (av_OS_Dialog_RecordNotify_isWindow(w)) ui_select_window(w);
}
