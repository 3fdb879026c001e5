// The recording settings dialog and its record 'rcrd'. The record starts
// from the recorder's own values, is refreshed from them at every opening,
// and is what start-up hands the recorder. The two limits are typed as
// text and read by our strict number reader: anything but an optional sign
// and digits, a negative number, a number past 32 bits, or a rate past the
// recorder's 16 bits beeps and selects its field, and nothing after that
// field is applied.
#include "app/settings/record_dialog.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "addressbook/ab_settings.h"
#include "app/prefs_file.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "app/settings/settings_kit.h"
#include "host/ui/ui_dialog.h"

// Replaced as a whole by OK and Apply, refreshed from the recorder at each opening, and written to
// the preferences file at shutdown.
T_RecordSettingsPrefs gDialog_RecordSettings_Prefs;

namespace {

enum : int16_t {
    kItemOK = 1, kItemCancel = 2, kItemOutline = 3, kItemApply = 4, kItemRate = 6, kItemSize = 8, kItemHide = 9,
    kItemNoConfirm = 10,
};

UiDialog* gDialog_RecordSettings = nullptr;
// The working copy that the controls are read into and filled from; apply copies it over the
// record once both limits have passed. The confirmation switch is kept beside it because it
// belongs to the address book settings and is not part of this record.
T_RecordSettingsPrefs gDialog_RecordSettings_ScrapPrefs;
bool gDialog_RecordSettings_noconfirm = false;

// Parses into 64 bits so that the range is checked before narrowing: 4294967296 is refused instead
// of turning into 0. On refusal *out keeps its old value; the maxima of both callers fit 32 bits.
bool validate(const SettingsStr text, int64_t max, uint32_t* out)
{
    int64_t v = 0;
    if (!settings_parse_number(text, &v) || v < 0 || v > max) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// OK and Apply; false when a field was refused.
bool apply(UiDialog* d)
{
    T_RecordSettingsPrefs& s = gDialog_RecordSettings_ScrapPrefs;
    // Reads all fields before checking any, so a refused text stays in the working copy while the
    // record is untouched.
    av_UI_Dialog_RecordSettings_GetAllItems();
    if (!av_UI_Dialog_RecordSettings_ValidateRate(s.rate_text, &s.rate)) {
        settings_refuse_field(d, kItemRate);
        return false;
    }
    // Sent before the size is checked: with rate 100 and size "abc" the recorder already has 100
    // while the record and both switches stay as they were. The cast loses nothing, since the
    // check stops at 65535.
    AVF_Record_SetRate(static_cast<uint16_t>(s.rate));
    if (!av_UI_Dialog_RecordSettings_ValidateSize(s.size_text, &s.size)) {
        settings_refuse_field(d, kItemSize);
        return false;
    }
    AVF_Record_SetSize(s.size);
    gDialog_RecordSettings_Prefs = s;
    com_avf_hide_address_set(gDialog_RecordSettings_Prefs.hide_address);
    com_ab_settings_avms_set(gDialog_RecordSettings_noconfirm ? 1 : 0);
    return true;
}

}  // namespace

void av_UI_Dialog_RecordSettings_Initialize() { av_UI_Dialog_RecordSettings_LoadPrefs(); }

void av_UI_Dialog_RecordSettings_Shutdown() { av_UI_Dialog_RecordSettings_SavePrefs(); }

void av_UI_Dialog_RecordSettings_InitPrefs()
{
    rcrd_defaults(&gDialog_RecordSettings_Prefs, AVF_Record_GetRate(), AVF_Record_GetSize(),
                  static_cast<uint8_t>(com_avf_hide_address_get()));
}

void av_UI_Dialog_RecordSettings_LoadPrefs()
{
    // Defaults first, so that the record is filled even when no resource was saved. They are the
    // recorder's own values, so the recorder must be ready to give them before this runs.
    av_UI_Dialog_RecordSettings_InitPrefs();
    std::vector<uint8_t> bytes;
    if (av_Preferences_CopyResource(&bytes, kRcrdType, kPrefsResId))
        rcrd_load(bytes.data(), bytes.size(), &gDialog_RecordSettings_Prefs);
}

void av_UI_Dialog_RecordSettings_SavePrefs()
{
    gDialog_RecordSettings_Prefs.version = kRcrdVersion;
    uint8_t b[kRcrdSize];
    rcrd_pack(gDialog_RecordSettings_Prefs, b);
    av_Preferences_SaveResource(b, sizeof b, kRcrdType, kPrefsResId, "");
}

UiDialog* av_UI_Dialog_RecordSettings() { return gDialog_RecordSettings; }

void av_UI_Dialog_RecordSettings_Open()
{
    // An open dialog is only brought forward; going on would overwrite what the user has typed.
    if (settings_dialog_front(gDialog_RecordSettings)) return;
    UiDialog* d = settings_dialog_new(kRecordDialogId, kItemOutline, false);
    if (d == nullptr) return;
    // Must be set before the fields are filled, because SetAllItems reaches the dialog through
    // this pointer.
    gDialog_RecordSettings = d;
    // The recorder's values as they stand now; the padding stays as read.
    T_RecordSettingsPrefs fresh;
    rcrd_defaults(&fresh, AVF_Record_GetRate(), AVF_Record_GetSize(), static_cast<uint8_t>(com_avf_hide_address_get()));
    memcpy(fresh.padding, gDialog_RecordSettings_Prefs.padding, sizeof fresh.padding);
    // The record itself is refreshed, not just the working copy, so Cancel keeps the recorder's
    // current values and does not bring back those of the last save.
    gDialog_RecordSettings_Prefs = fresh;
    gDialog_RecordSettings_ScrapPrefs = gDialog_RecordSettings_Prefs;
    gDialog_RecordSettings_noconfirm = com_ab_settings_avms_get() != 0;
    av_UI_Dialog_RecordSettings_SetAllItems();
    ui_select_dialog_item_text(d, kItemRate, 0, 32767);
    settings_dialog_show(d);
}

void av_UI_Dialog_RecordSettings_Close() { settings_dialog_close(&gDialog_RecordSettings); }

// Carries one control into the working copy. The limits stay text here and become numbers only in
// apply.
void av_UI_Dialog_RecordSettings_GetItem(UiDialog* d, int16_t item)
{
    T_RecordSettingsPrefs& s = gDialog_RecordSettings_ScrapPrefs;
    switch (item) {
    case kItemRate: settings_get_text(d, item, s.rate_text); break;
    case kItemSize: settings_get_text(d, item, s.size_text); break;
    case kItemHide: s.hide_address = ui_get_control_value(d, item) ? 1 : 0; break;
    case kItemNoConfirm: gDialog_RecordSettings_noconfirm = ui_get_control_value(d, item) != 0; break;
    default: break;
    }
}

void av_UI_Dialog_RecordSettings_SetItem(UiDialog* d, int16_t item)
{
    const T_RecordSettingsPrefs& s = gDialog_RecordSettings_ScrapPrefs;
    switch (item) {
    case kItemRate: settings_set_text(d, item, s.rate_text, false); break;
    case kItemSize: settings_set_text(d, item, s.size_text, false); break;
    case kItemHide: ui_set_control_value(d, item, s.hide_address ? 1 : 0); break;
    case kItemNoConfirm: ui_set_control_value(d, item, gDialog_RecordSettings_noconfirm ? 1 : 0); break;
    default: break;
    }
}

void av_UI_Dialog_RecordSettings_GetAllItems()
{
    settings_each_item(gDialog_RecordSettings, av_UI_Dialog_RecordSettings_GetItem);
}

void av_UI_Dialog_RecordSettings_SetAllItems()
{
    settings_each_item(gDialog_RecordSettings, av_UI_Dialog_RecordSettings_SetItem);
}

bool av_UI_Dialog_RecordSettings_ValidateRate(const SettingsStr text, uint32_t* kbps)
{
    return validate(text, kRecordRateMax, kbps);
}

bool av_UI_Dialog_RecordSettings_ValidateSize(const SettingsStr text, uint32_t* kbytes)
{
    return validate(text, INT32_MAX, kbytes);
}

void av_UI_Dialog_RecordSettings_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    // Drops events for a dialog that is closed already or is not this one.
    if (d == nullptr || d != gDialog_RecordSettings) return;
    switch (item) {
    case kItemOK:
        // A refused field keeps the dialog open, with that field selected for retyping.
        if (apply(d)) av_UI_Dialog_RecordSettings_Close();
        break;
    case kItemApply: apply(d); break;
    case kItemCancel: av_UI_Dialog_RecordSettings_Close(); break;
    case kItemHide:
        // The control is read, inverted and written back, so the click itself is expected not to
        // have changed it. GetItem leaves exactly 0 or 1, which is what makes the xor a proper
        // flip.
        av_UI_Dialog_RecordSettings_GetItem(d, item);
        gDialog_RecordSettings_ScrapPrefs.hide_address ^= 1;
        av_UI_Dialog_RecordSettings_SetItem(d, item);
        break;
    case kItemNoConfirm:
        av_UI_Dialog_RecordSettings_GetItem(d, item);
        gDialog_RecordSettings_noconfirm = !gDialog_RecordSettings_noconfirm;
        av_UI_Dialog_RecordSettings_SetItem(d, item);
        break;
    default: break;
    }
}

void av_UI_Dialog_RecordSettings_HandleUpdateEvent()
{
    if (gDialog_RecordSettings != nullptr) ui_draw_dialog(gDialog_RecordSettings);
}

void av_UI_Dialog_RecordSettings_HandleClickContent() { settings_dialog_front(gDialog_RecordSettings); }
