// The account dialogs on a real desktop with the core played by the fake,
// for looking at them and using them by hand (under Xvfb in reviews):
//   account_dialogs_demo logon|first|invite|password
// A logon with the password "pw" succeeds after the core's usual lines;
// any other password fails. The program ends when its dialogs are closed.
// Take pictures one window at a time (xwd -id, as the desktop e2e test
// does): a picture of the whole screen (xwd -root) reads each of our
// windows apart, as each has a colormap of its own, and pastes the hidden
// part of a window over a dialog that lies wholly inside it, so the
// password dialog opened from the invite dialog looks black though it is
// drawn (reading the root window's pixels directly shows it).
// Never part of the program.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/account/account_form.h"
#include "app/account/invite.h"
#include "app/account/logon.h"
#include "app/account/password_dialog.h"
#include "app/dialogs.h"
#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_window.h"
#include "host/url_open.h"
#include "tests/support/account/account_core_fake.h"

namespace {

using namespace account_fake;

void route(UiDialog* d, const T_UiEvent* ev, int16_t item)
{
    if (d == nullptr) return;
    if (d == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_HandleDialogSelect(ev, d, item);
    else if (d == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_HandleDialogSelect(ev, d, item);
}

void deliver(const T_UiEvent& ev)
{
    UiDialog* d = nullptr;
    int16_t item = 0;
    if (ev.what == kUiMouseDown) {
        UiWindow* w = nullptr;
        const int16_t part = ui_find_window(ev, &w);
        UiDialog* wd = w ? ui_get_dialog_from_window(w) : nullptr;
        if (part == kUiInGoAway && wd) {   // the window manager's close: a cancel
            if (wd == av_UI_Dialog_Logon()) av_UI_Dialog_Logon_Close(1);
            else if (wd == av_UI_Dialog_PUser()) av_UI_Dialog_PUser_Close(1);
            else if (wd == av_UI_Dialog_PWchange()) av_UI_Dialog_PWchange_Close(1);
            else if (wd == av_UI_Dialog_Invite()) av_UI_Dialog_Invite_Close();
            return;
        }
        if (w && w != ui_front_nonfloating_window()) ui_select_window(w);
    }
    if (!ui_is_dialog_event(ev)) return;
    bool hit = av_UI_Dialogs_EventPreFilter(&ev, &d, &item);
    if (!hit) hit = ui_dialog_select(ev, &d, &item);
    if (hit && item) {
        route(d, &ev, item);
        return;
    }
    if (ev.what != kUiNullEvent && ev.what != kUiKeyDown && ev.what != kUiAutoKey && ev.what != kUiMouseDown) return;
    UiWindow* front = ui_front_nonfloating_window();
    UiDialog* fd = front ? ui_get_dialog_from_window(front) : nullptr;
    if (fd) route(fd, &ev, ui_dialog_focus_item(fd));
}

bool any_open()
{
    return av_UI_Dialog_Logon() || av_UI_Dialog_PUser() || av_UI_Dialog_PWchange() || av_UI_Dialog_Invite();
}

// The core's answer to a sent logon, one step per pass.
int g_step = 0;
void play_core()
{
    if (!sent || logon_password.empty()) return;
    switch (g_step++) {
    case 0: break;
    case 1: ui_com_logon_set_status("Getting credentials..."); break;
    case 2: ui_com_logon_set_status("Logging on..."); break;
    default:
        sent = false;
        g_step = 0;
        if (logon_password == "pw") {
            connected = 1;
            ui_com_logon_set_status_welcome("Welcome ann@example.org\nLast logon:  Tue Dec 15 09:12:03 2026");
            com_ui_logon_complete(1, 0);
        } else {
            ui_com_logon_set_status("Logon failed:  unknown user");
            com_ui_logon_complete(0, 5);
        }
        logon_password.clear();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "logon";
    if (ui_init() != 1) return 2;
    host_url_recorder_on();   // help and terms pages are not opened
    reset();
    strcpy(stored_id.domain, "example.org");
    com_uname_from_string(&stored_id.logon_name, "ann");
    stored_id.remember_domain = stored_id.remember_user = 1;
    strcpy(g_myID.domain, "example.org");
    com_uname_from_string(&g_myID.logon_name, "ann");
    if (mode == "first") {
        id_file = false;
        com_register_logon(1);
    } else if (mode == "invite") {
        home_node = 7;
        com_set_invite_pass("gp!2", nullptr);
        ui_com_invite_open_dialog();
    } else if (mode == "password") {
        connected = 1;
        ui_com_pass_open_dialog(0);
    } else {
        com_register_logon(1);
    }
    T_UiEvent ev;
    while (any_open()) {
        if (ui_wait_next_event(kUiEveryEvent, &ev, 20)) deliver(ev);
        play_core();
    }
    for (const std::string& c : calls) printf("%s\n", c.c_str());
    return 0;
}
