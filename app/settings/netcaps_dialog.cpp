// The network capacity dialog. The record holds the caps and the port as
// the start-up uses them; the dialog edits a working copy, with the port
// being edited and the random switch apart from it. OK refuses a cap
// outside 1..10000 by showing the kept value again, and a port outside
// 1024..65535 by showing the nearest one with a message. A port that
// differs from the working copy's is only noted the first time (with the
// message that a restart is needed); the next OK commits it.
#include "app/settings/netcaps_dialog.h"

#include "app/dialogs.h"
#include "app/settings/settings_kit.h"
#include "core/com_settings_files.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_sound.h"
#include "media/media_state.h"

T_NetworkCapsPrefs gDialog_NetworkCaps_Prefs;

namespace {

enum : int16_t {
    kItemOK = 1, kItemCancel = 2, kItemOutline = 3, kItemSend = 5, kItemRecv = 7, kItemFrame = 8, kItemPort = 11,
    kItemRandom = 12, kItemMessage = 13,
};
const char kRandomText[] = "random";
const char kPortLowText[] = "Port must be greater than 1023";
// The limit itself is accepted; the message is the one users know.
const char kPortHighText[] = "Port must be less than 65535";
const char kRestartText[] = "You must restart Dornak to reset the port";

UiDialog* gDialog_NetworkCaps = nullptr;
T_NetworkCapsPrefs gDialog_NetworkCaps_ScrapPrefs;
uint32_t g_ui_nc_port_new = kPortDefault;   // the port being edited
bool g_uc_nc_port_random = false;

void InitPortItems()
{
    g_ui_nc_port_new = gDialog_NetworkCaps_ScrapPrefs.port;
    if (g_ui_nc_port_new < kPortMin && g_ui_nc_port_new != kPortRandom) g_ui_nc_port_new = kPortDefault;
    g_uc_nc_port_random = g_ui_nc_port_new == kPortRandom;
}

void SetPortItems(UiDialog* d)
{
    if (g_uc_nc_port_random) ui_set_item_text(d, kItemPort, kRandomText);
    else settings_set_number(d, kItemPort, g_ui_nc_port_new, false);
    ui_set_control_value(d, kItemRandom, g_uc_nc_port_random ? 1 : 0);
}

// Reads the port into g_ui_nc_port_new; false after an error, which shows
// its message and the port it became.
bool GetPortItems(UiDialog* d)
{
    if (g_uc_nc_port_random) {
        g_ui_nc_port_new = kPortRandom;
        return true;
    }
    SettingsStr text;
    settings_get_text(d, kItemPort, text);
    int64_t v = 0;
    if (!settings_parse_number(text, &v)) v = 0;
    const char* message = "";
    if (v < kPortMin) {
        message = kPortLowText;
        g_ui_nc_port_new = kPortMin;
    } else if (v > kPortMax) {
        message = kPortHighText;
        g_ui_nc_port_new = kPortMax;
    } else {
        g_ui_nc_port_new = static_cast<uint32_t>(v);
    }
    ui_set_item_text(d, kItemMessage, message);
    if (*message == '\0') return true;
    SetPortItems(d);
    return false;
}

void TogglePortRandom(UiDialog* d)
{
    g_uc_nc_port_random = !g_uc_nc_port_random;
    g_ui_nc_port_new = g_uc_nc_port_random ? kPortRandom : kPortDefault;
    SetPortItems(d);
}

// A cap field into *cap; false (after a beep, with the kept value shown
// again and selected) when it is not a number of 1 to 10000.
bool read_cap(UiDialog* d, int16_t item, uint32_t* cap)
{
    SettingsStr text;
    settings_get_text(d, item, text);
    int64_t v = 0;
    if (settings_parse_number(text, &v) && v >= kCapMin && v <= kCapMax) {
        *cap = static_cast<uint32_t>(v);
        return true;
    }
    ui_sys_beep();
    settings_set_number(d, item, *cap, true);
    return false;
}

void handle_ok(UiDialog* d)
{
    T_NetworkCapsPrefs& s = gDialog_NetworkCaps_ScrapPrefs;
    uint32_t send = s.send_kbps, recv = s.recv_kbps;
    if (!read_cap(d, kItemSend, &send) || !read_cap(d, kItemRecv, &recv)) return;
    av_UI_Dialog_NetworkCaps_GetItem(d, kItemSend);
    av_UI_Dialog_NetworkCaps_GetItem(d, kItemRecv);
    s.send_kbps = send;
    s.recv_kbps = recv;
    if (!GetPortItems(d)) {
        ui_sys_beep();
        return;
    }
    if (g_ui_nc_port_new != s.port) {
        ui_set_item_text(d, kItemMessage, kRestartText);
        s.port = g_ui_nc_port_new;
        ui_sys_beep();
        return;
    }
    gDialog_NetworkCaps_Prefs = s;
    VT_RFP_BW_SetSendKbps(static_cast<uint16_t>(s.send_kbps));
    VT_RFP_BW_SetRecvKbps(static_cast<uint16_t>(s.recv_kbps));
    av_UI_Dialog_NetworkCaps_Close();
}

}  // namespace

void av_UI_Dialog_NetworkCaps_Initialize()
{
    uint32_t send = 0, recv = 0;
    uint16_t port = 0;
    com_ns_read(&send, &recv, &port);
    gDialog_NetworkCaps_Prefs.send_kbps = send;
    gDialog_NetworkCaps_Prefs.recv_kbps = recv;
    gDialog_NetworkCaps_Prefs.port = port;
    netcaps_repair(&gDialog_NetworkCaps_Prefs);
}

void av_UI_Dialog_NetworkCaps_Shutdown() { av_UI_Dialog_NetworkCaps_SavePrefs(); }

void av_UI_Dialog_NetworkCaps_SavePrefs()
{
    const T_NetworkCapsPrefs& r = gDialog_NetworkCaps_Prefs;
    com_ns_write(r.send_kbps & 0xFFFF, r.recv_kbps & 0xFFFF, static_cast<uint16_t>(r.port));
}

UiDialog* av_UI_Dialog_NetworkCaps() { return gDialog_NetworkCaps; }

void av_UI_Dialog_NetworkCaps_Open()
{
    if (settings_dialog_front(gDialog_NetworkCaps)) return;
    UiDialog* d = settings_dialog_new(kNetworkDialogId, kItemOutline, true);
    if (d == nullptr) return;
    gDialog_NetworkCaps = d;
    av_UI_Dialogs_SetUserItem_BevelRect(d, kItemFrame);
    ui_set_dialog_cancel_item(d, kItemCancel);
    gDialog_NetworkCaps_ScrapPrefs = gDialog_NetworkCaps_Prefs;
    InitPortItems();
    av_UI_Dialog_NetworkCaps_SetAllItems();
    ui_select_dialog_item_text(d, kItemSend, 0, 32767);
    settings_dialog_show(d);
}

void av_UI_Dialog_NetworkCaps_Close()
{
    if (settings_dialog_close(&gDialog_NetworkCaps)) av_UI_Dialog_NetworkCaps_SavePrefs();
}

void av_UI_Dialog_NetworkCaps_GetItem(UiDialog* d, int16_t item)
{
    T_NetworkCapsPrefs& s = gDialog_NetworkCaps_ScrapPrefs;
    if (item == kItemSend) settings_get_text(d, item, s.send_text);
    else if (item == kItemRecv) settings_get_text(d, item, s.recv_text);
    else if (item == kItemPort) settings_get_text(d, item, s.port_text);
}

void av_UI_Dialog_NetworkCaps_SetItem(UiDialog* d, int16_t item)
{
    const T_NetworkCapsPrefs& s = gDialog_NetworkCaps_ScrapPrefs;
    if (item == kItemSend) settings_set_number(d, item, s.send_kbps, false);
    else if (item == kItemRecv) settings_set_number(d, item, s.recv_kbps, false);
}

void av_UI_Dialog_NetworkCaps_GetAllItems() { settings_each_item(gDialog_NetworkCaps, av_UI_Dialog_NetworkCaps_GetItem); }

void av_UI_Dialog_NetworkCaps_SetAllItems()
{
    settings_each_item(gDialog_NetworkCaps, av_UI_Dialog_NetworkCaps_SetItem);
    if (gDialog_NetworkCaps != nullptr) SetPortItems(gDialog_NetworkCaps);
}

void av_UI_Dialog_NetworkCaps_HandleDialogSelect(const T_UiEvent*, UiDialog* d, int16_t item)
{
    if (d == nullptr || d != gDialog_NetworkCaps) return;
    if (item == kItemOK) handle_ok(d);
    else if (item == kItemCancel) av_UI_Dialog_NetworkCaps_Close();
    else if (item == kItemRandom) TogglePortRandom(d);
}

void av_UI_Dialog_NetworkCaps_HandleUpdateEvent()
{
    if (gDialog_NetworkCaps != nullptr) ui_draw_dialog(gDialog_NetworkCaps);
}

void av_UI_Dialog_NetworkCaps_HandleClickContent() { settings_dialog_front(gDialog_NetworkCaps); }
