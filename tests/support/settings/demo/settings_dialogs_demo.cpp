// The settings dialogs on a real desktop with the layers below played by the
// recording fake, for looking at them and using them by hand (under Xvfb in
// reviews):
//   settings_dialogs_demo prefs|codec|record|notice|network
// Each call down is printed as the fake records it. The program ends when
// its dialogs are closed. Take pictures one window at a time (xwd -id).
// Never part of the program.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/settings/codec_dialog.h"
#include "app/settings/netcaps_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/shell_calls.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "tests/support/settings/settings_fakes.h"
#include "video/party.h"

namespace {

void route(UiDialog* d, const T_UiEvent* ev, int16_t item)
{
    if (d == nullptr) return;
    if (d == av_UI_PrefsDialog()) av_UI_PrefsDialog_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_HandleDialogSelect(ev, d, item);
    else if (av_OS_Dialog_RecordNotify_Search(d)) av_OS_Dialog_RecordNotify_HandleDialogSelect(ev, d, item);
}

// The window manager's close box: a cancel.
void close_window(UiDialog* d)
{
    if (d == av_UI_PrefsDialog()) av_UI_PrefsDialog_Close();
    else if (d == av_UI_Dialog_CodecSettings()) av_UI_Dialog_CodecSettings_Close();
    else if (d == av_UI_Dialog_RecordSettings()) av_UI_Dialog_RecordSettings_Close();
    else if (d == av_UI_Dialog_NetworkCaps()) av_UI_Dialog_NetworkCaps_Close();
    else av_OS_Dialog_RecordNotify_Close(d);
}

bool any_open()
{
    return av_UI_PrefsDialog() || av_UI_Dialog_CodecSettings() || av_UI_Dialog_RecordSettings() ||
           av_UI_Dialog_NetworkCaps() || gDialog_RecordNotify_ListHead;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string which = argc > 1 ? argv[1] : "prefs";
    if (ui_init() != 1) return 1;
    settings_fake::reset();
    av_UI_PrefsDialog_Initialize();
    av_UI_Dialog_CodecSettings_Initialize();
    av_UI_Dialog_RecordSettings_Initialize();
    av_UI_Dialog_NetworkCaps_Initialize();
    auto party = std::make_unique<T_cP>();
    strcpy(party->name, "ann");
    if (which == "codec") av_UI_Dialog_CodecSettings_Open();
    else if (which == "record") av_UI_Dialog_RecordSettings_Open();
    else if (which == "notice") av_OS_Dialog_RecordNotify_Open(party.get());
    else if (which == "network") av_UI_Dialog_NetworkCaps_Open();
    else av_UI_PrefsDialog_Open();
    size_t printed = 0;
    while (any_open()) {
        T_UiEvent ev;
        if (!ui_wait_next_event(kUiEveryEvent, &ev, 30)) continue;
        if (ev.what == kUiMouseDown) {
            UiWindow* w = nullptr;
            const int16_t part = ui_find_window(ev, &w);
            UiDialog* wd = w ? ui_get_dialog_from_window(w) : nullptr;
            if (part == kUiInGoAway && wd) {
                close_window(wd);
                continue;
            }
            if (w && w != ui_front_nonfloating_window()) ui_select_window(w);
        }
        if (!ui_is_dialog_event(ev)) continue;
        UiDialog* d = nullptr;
        int16_t item = 0;
        bool hit = av_UI_Dialogs_EventPreFilter(&ev, &d, &item);
        if (!hit) hit = ui_dialog_select(ev, &d, &item);
        if (hit && item) route(d, &ev, item);
        for (; printed < settings_fake::calls.size(); ++printed) printf("%s\n", settings_fake::calls[printed].c_str());
        fflush(stdout);
    }
    av_UI_PrefsDialog_Shutdown();
    av_UI_Dialog_CodecSettings_Shutdown();
    av_UI_Dialog_RecordSettings_Shutdown();
    av_UI_Dialog_NetworkCaps_Shutdown();
    return 0;
}
