// The preferences dialog and its record 'pfdg'. The record is loaded at
// start-up before any window opens and saved at shutdown; the dialog
// copies it into gPrefsDialog_ScrapPrefs at opening, its check boxes flip
// bytes of that copy, and OK copies it back and hands the switches, the
// comment and the three module switches to their owners.
#include "app/settings/prefs_dialog.h"

#include <vector>

#include "addressbook/ab_control.h"
#include "app/dialogs.h"
#include "app/prefs_file.h"
#include "app/settings/settings_kit.h"
#include "app/shell_calls.h"
#include "host/ui/ui_dialog.h"
#include "session/cc_records.h"
#include "session/data_key.h"
#include "session/user_settings.h"

// Keeps the stored preferences and runs the dialog that edits them. Values take two paths: the
// comment and boxes 6 to 11 go through the working copy, while boxes 13 to 15 use the three gPref_
// switches, which Open fills from the modules that own them. SetItem and GetItem move one item
// between its control and its variable, and both are run over all items. OK reads everything,
// copies the working copy into the record, closes and then applies. Saving writes the record only,
// so edits in a dialog still open at shutdown are not stored.
T_PrefsDialogPrefs gPrefsDialog_Prefs;
// Clicks change these at once and Cancel does not put them back. That has no lasting effect,
// because only OK hands them on and the next opening reads them from their modules again.
bool gPref_require_pin, gPref_show_pin, gPref_encrypt;

namespace {

enum : int16_t {
    kItemOK = 1, kItemCancel = 2, kItemOutline = 3, kItemComment = 5, kItemRequirePin = 13, kItemShowPin = 14,
    kItemEncrypt = 15,
};

UiDialog* gPrefsDialog = nullptr;
T_PrefsDialogPrefs gPrefsDialog_ScrapPrefs;   // the working copy while open

// Check boxes 6 to 11 and the working-copy byte each one shows.
uint8_t T_PrefsDialogPrefs::*record_switch(int16_t item)
{
    // Returns a member pointer, so the caller chooses the record to use it on. Null means the item
    // is not one of these boxes, and callers then try module_switch. A new box needs a case here
    // to be shown, read and toggled.
    switch (item) {
    case 6: return &T_PrefsDialogPrefs::block_private;
    case 7: return &T_PrefsDialogPrefs::pause_video;
    case 8: return &T_PrefsDialogPrefs::auto_close;
    case 9: return &T_PrefsDialogPrefs::hide_buttons;
    case 10: return &T_PrefsDialogPrefs::mute_sounds;
    case 11: return &T_PrefsDialogPrefs::no_hover_tips;
    default: return nullptr;
    }
}

// Check boxes 13 to 15 and the module switch each one shows.
bool* module_switch(int16_t item)
{
    switch (item) {
    case kItemRequirePin: return &gPref_require_pin;
    case kItemShowPin: return &gPref_show_pin;
    case kItemEncrypt: return &gPref_encrypt;
    default: return nullptr;
    }
}

// Reads the record, not the working copy, so OK must have copied it over first.
void apply()
{
    const T_PrefsDialogPrefs& r = gPrefsDialog_Prefs;
    // CC_Set_Settings takes the switches by position, and this order differs from that of the
    // boxes; keep it when adding or moving fields.
    const uint8_t settings[3] = {r.hide_buttons, r.auto_close, r.block_private};
    CC_Set_Settings(settings);
    prefs_apply_comment(r);
    com_user_encrypt_set(gPref_encrypt);
    com_user_settings_encrypt_set(gPref_encrypt);
    // The module holds the opposite of the box: a ticked box stores 0 and a clear one stores 1.
    // Open turns it round again with == 0.
    com_ab_accept_no_pin_set(gPref_require_pin ? 0 : 1);
    com_ab_show_pin_set(gPref_show_pin ? 1 : 0);
}

}  // namespace

void av_UI_PrefsDialog_Initialize()
{
    gPrefsDialog = nullptr;
    av_UI_PrefsDialog_LoadPrefs();
    // Has to follow the load, since it works from the loaded record.
    prefs_apply_relay_node(gPrefsDialog_Prefs);
}

void av_UI_PrefsDialog_Shutdown() { av_UI_PrefsDialog_SavePrefs(); }

void av_UI_PrefsDialog_InitPrefs(T_PrefsDialogPrefs* r) { pfdg_defaults(r); }

void av_UI_PrefsDialog_LoadPrefs()
{
    std::vector<uint8_t> bytes;
    const bool present = av_Preferences_CopyResource(&bytes, kPfdgType, kPrefsResId);
    // A missing resource is passed as null, which leaves that case to pfdg_load.
    pfdg_load(present ? bytes.data() : nullptr, bytes.size(), &gPrefsDialog_Prefs);
}

void av_UI_PrefsDialog_SavePrefs()
{
    // Stamped before packing, so the bytes carry the current version whatever the record held.
    gPrefsDialog_Prefs.version = kPfdgVersion;
    uint8_t b[kPfdgSize];
    pfdg_pack(gPrefsDialog_Prefs, b);
    av_Preferences_SaveResource(b, sizeof b, kPfdgType, kPrefsResId, "");
}

UiWindow* av_UI_PrefsDialog_GetWindowPtr() { return gPrefsDialog ? ui_dialog_window(gPrefsDialog) : nullptr; }

bool av_UI_PrefsDialog_MuteSounds() { return gPrefsDialog_Prefs.mute_sounds != 0; }

UiDialog* av_UI_PrefsDialog() { return gPrefsDialog; }

void av_UI_PrefsDialog_Open()
{
    if (settings_dialog_front(gPrefsDialog)) return;
    UiDialog* d = settings_dialog_new(kPrefsDialogId, kItemOutline, true);
    if (d == nullptr) return;
    // Set before the items are filled, because SetAllItems finds the dialog through this pointer.
    gPrefsDialog = d;
    av_UI_Dialogs_PlaceUnderModals(ui_dialog_window(d));
    // The copy and the three switches below must be ready before SetAllItems shows them.
    gPrefsDialog_ScrapPrefs = gPrefsDialog_Prefs;
    gPref_require_pin = com_ab_accept_no_pin_get() == 0;
    gPref_show_pin = com_ab_show_pin_get() != 0;
    gPref_encrypt = com_user_encrypt_get();
    av_UI_PrefsDialog_SetAllItems();
    // The range 0 to 32767 selects the whole comment, so typing replaces it.
    ui_select_dialog_item_text(d, kItemComment, 0, 32767);
    // Paired with the ModalCleanup in Close.
    av_UI_Dialogs_ModalPrepare();
    settings_dialog_show(d);
}

void av_UI_PrefsDialog_Close()
{
    // Cleanup runs only when the close reports true, so calling this with no dialog open does not
    // undo a ModalPrepare that never happened.
    if (settings_dialog_close(&gPrefsDialog)) av_UI_Dialogs_ModalCleanup();
}

// Items with no variable behind them fall through untouched, which lets SetAllItems call this for
// each item.
void av_UI_PrefsDialog_SetItem(UiDialog* d, int16_t item)
{
    if (item == kItemComment) {
        settings_set_text(d, item, gPrefsDialog_ScrapPrefs.comment, false);
    } else if (auto field = record_switch(item)) {
        ui_set_control_value(d, item, gPrefsDialog_ScrapPrefs.*field ? 1 : 0);
    } else if (bool* sw = module_switch(item)) {
        ui_set_control_value(d, item, *sw ? 1 : 0);
    }
}

void av_UI_PrefsDialog_GetItem(UiDialog* d, int16_t item)
{
    if (item == kItemComment) {
        settings_get_text(d, item, gPrefsDialog_ScrapPrefs.comment);
    } else if (auto field = record_switch(item)) {
        // Stores exactly 0 or 1, whatever non-zero value the control holds.
        gPrefsDialog_ScrapPrefs.*field = ui_get_control_value(d, item) ? 1 : 0;
    } else if (bool* sw = module_switch(item)) {
        *sw = ui_get_control_value(d, item) != 0;
    }
}

void av_UI_PrefsDialog_SetAllItems() { settings_each_item(gPrefsDialog, av_UI_PrefsDialog_SetItem); }

void av_UI_PrefsDialog_GetAllItems() { settings_each_item(gPrefsDialog, av_UI_PrefsDialog_GetItem); }

void av_UI_PrefsDialog_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gPrefsDialog) return;
    if (item == kItemOK) {
        // Must come before the close, while the controls still exist. It is what fetches the
        // comment, since typing alone does not update the working copy.
        av_UI_PrefsDialog_GetAllItems();
        gPrefsDialog_Prefs = gPrefsDialog_ScrapPrefs;
        av_UI_PrefsDialog_Close();
        apply();
    } else if (item == kItemCancel) {
        av_UI_PrefsDialog_Close();
    } else if (auto field = record_switch(item)) {
        // The click leaves the control's value to this code: a clear box is read as 0, flipped to
        // 1 in the copy and then shown as 1.
        av_UI_PrefsDialog_GetItem(d, item);
        gPrefsDialog_ScrapPrefs.*field = gPrefsDialog_ScrapPrefs.*field ? 0 : 1;
        av_UI_PrefsDialog_SetItem(d, item);
    } else if (bool* sw = module_switch(item)) {
        *sw = !*sw;
        av_UI_PrefsDialog_SetItem(d, item);
    }
}

void av_UI_PrefsDialog_ForceConfigureCheck() {}
