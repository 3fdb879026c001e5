// The client's start-up actions: opening the address book and starting the
// logon once the shell is up, and the delayed logon a logon document may
// ask for. The document leaves its request in app/reg_config.h; the logon
// start (account dialogs) stamps when it is due and, while it waits, the
// core's upkeep brings it back here each pass. Main thread only.
#include "addressbook/ab_model.h"
#include "app/reg_config.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "session/cfg_calls.h"
#include "session/send_message.h"

uint8_t g_com_client_init = 0;

int32_t com_ui_bg_launch() { return g_com_reg_config_set ? g_com_reg_config.background : 0; }

void com_ui_client_init(int32_t show_logon)
{
    com_ab_open();
    com_register_logon(com_ui_bg_launch() ? 0 : show_logon);
    g_com_client_init = 1;
}

int32_t com_delayed_logon(int32_t value)
{
    // Only a request whose wait the logon start has stamped is due: before
    // that its logon time is not known.
    T_RegConfig& r = g_com_reg_config;
    if (!g_com_reg_config_set || r.wait == 0 || r.due == 0) return value;
    if (static_cast<int32_t>(com_local_time() - r.due) < 0) return value;
    r.wait = 0;
    ttp_os_log("com_ui_delayed_logon\n");
    com_register_logon(r.background ? 0 : 1);
    return value;
}
