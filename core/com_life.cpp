// Start-up, the main loop's maintenance and shutdown of the core (see
// com_life.h). com_maint runs once or twice per main-loop pass and must
// cost next to nothing when idle: the queue is walked only when its submit
// flag is set, and the rest are a few comparisons. Main thread.
#include "core/com_life.h"

#include <cstring>
#include <initializer_list>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_machine_id.h"
#include "core/com_service.h"
#include "core/com_settings_files.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "core/uds/uds_admin.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

constexpr int32_t kConnections = 64;
constexpr int32_t kTrPerBlock = 16;
constexpr int32_t kTrBlocks = 8;
constexpr uint8_t kCmmCallMode = 0x03;
constexpr uint8_t kCmmCallBusy = 0x03;
constexpr uint8_t kCmmNoPin = 0x40;

// The address book's contact mode as last read, and since when (ms).
struct CmmWatch {
    // False until the first reading, so that reading is only recorded and has to stay unchanged
    // before it can be sent.
    bool seen;
    uint8_t value;
    uint32_t since;
};
CmmWatch g_cmm;

bool g_shutdown_started;

// Both times are in seconds. With an interval of 40, a session that failed at T is not due at T+39
// and is due at T+40. Any state other than kSs_WaitRetry is never due, so moving the state on is
// what ends the retrying.
bool retry_due(const T_ServiceState& ss, uint32_t now)
{
    return ss.state == kSs_WaitRetry && now - ss.failure_time >= ss.retry_interval;
}

// Sends the user's contact mode once the address book's has held still.
void cmm_maint()
{
    uint8_t cmm = com_ab_cmm_get();
    uint32_t now = ttp_os_time();
    // Every change restarts the wait, so a mode that is replaced by another after 2 s is never
    // sent.
    if (!g_cmm.seen || cmm != g_cmm.value) {
        g_cmm = CmmWatch{true, cmm, now};
        return;
    }
    uint8_t& stored = g_myID.cmm[g_myID.name_index % kIdNames];
    // A mode that changed and came back equals the stored one and sends nothing. Otherwise it goes
    // out once it has held for 3000 ms; at 2999 ms it still waits.
    if (cmm == stored || host_ms_diff(now, g_cmm.since) < static_cast<int32_t>(kCmmStableMs)) return;
    uint8_t old = stored;
    // Stored before sending, so the next pass finds both equal and does not send again.
    stored = cmm;
    ttp_os_log("Update server cmm %x accept_no_pin %x\n", static_cast<uint32_t>(cmm & ~kCmmNoPin),
               static_cast<uint32_t>(cmm & kCmmNoPin));
    com_reset_services();
    cim_acl_set_cmm_begin(0, 0);
    com_pl_set_call_busy_status((cmm & kCmmCallMode) == kCmmCallBusy);
    uint32_t home = com_pl_get_home_node();
    // The node key is touched only when the no-PIN bit itself flips. From 0x42 to 0x43 the
    // difference is 0x01, so no key is sent; from 0x43 to 0x02 it is 0x41, which contains 0x40,
    // and since the bit is now clear the logon name's PIN becomes the key.
    if (((old ^ cmm) & kCmmNoPin) && home != 0)
        cds_set_node_key_begin(home, (cmm & kCmmNoPin) ? nullptr : g_myID.logon_name.pin);
}

}  // namespace

int32_t com_init()
{
    com_set_clt_data_path("Dornak Data", "com");
    // Zeroed states have logged_on_once clear, which keeps com_maint from retrying or sending
    // anything for a session until it has been up once.
    g_uds_admin_state = T_ServiceState{};
    g_cim_state = T_ServiceState{};
    g_cds_state = T_ServiceState{};
    // The generator mixes kernel randomness into these seeds itself.
    sec_init(com_local_time(), ttp_os_time());
    memset(g_machineID, 0, sizeof g_machineID);
    memset(g_enet_hash, 0, sizeof g_enet_hash);

    com_ttp_init(kConnections);
    tr_init_transQ(&g_com_transQ);
    com_ttp_set_conreq_handler(com_proc_connect_request);
    com_ttp_log_mem();
    tr_new_pool(kTrPerBlock, kTrBlocks);

    strncpyn(g_com_domain_default, core_service_domain(), sizeof g_com_domain_default);
    char folder[256];
    // The only failure com_init reports. The service records need this folder, so nothing after
    // this point is set up without it.
    if (!com_make_client_path(folder, nullptr, nullptr)) return 0;
    com_service_init(folder);
    com_client_logon_text_init();
    com_client_make_null_id(&g_null_id);
    com_ndu_init();
    cim_uu_stats_init();
    g_cmm = CmmWatch{};
    g_shutdown_started = false;
    return 1;
}

void com_maint()
{
    com_ttp_maint();
    if (g_com_transQ.submit) {
        // Cleared before the walk, so a submit request raised during it survives for the next
        // pass.
        g_com_transQ.submit = 0;
        com_submit_transQ(&g_com_transQ);
    }
    com_delayed_logon(com_user_maint());
    // What stands above runs even before the first logon; everything below needs a presence
    // session that has been up in this run.
    if (!g_cim_state.logged_on_once) return;

    uint32_t now = com_local_time();
    com_ndu_maint(now);
    if (retry_due(g_cim_state, now)) {
        // The interval grows before the attempt starts, so a further failure already waits longer.
        // The state then leaves kSs_WaitRetry, or the next pass would start a second logon.
        com_client_adjust_retry(&g_cim_state, 0);
        com_reset_services();
        g_cim_state.state = kSs_Off;
        com_client_logon(&g_myID, nullptr, 0);
    }
    cmm_maint();
    com_ab_do_notify_update(0);

    // The place directory is retried only while presence is up; an overdue CDS retry waits here
    // and starts on the first pass after presence returns.
    if (g_cim_state.state != kSs_LoggedOn) return;
    cim_clt_defer_proc();
    if (!g_cds_state.logged_on_once) return;
    if (retry_due(g_cds_state, now)) {
        com_client_adjust_retry(&g_cds_state, 0);
        com_reset_services();
        g_cds_state.state = kSs_Off;
        cds_home_logon_begin(nullptr, 0);
    }
    com_pl_idle(0);
}

void com_shutdown_begin()
{
    // com_client_logoff also deletes the user, so the other branch covers only a run in which no
    // session came up.
    if (g_cim_state.logged_on_once) com_client_logoff(g_cim_state.state == kSs_LoggedOn);
    else com_user_delete();
}

// Meant to be called repeatedly until it returns 1. The flag makes the first call start the
// disconnects and later calls only test for their end; com_init clears it again.
int32_t com_shutdown_complete()
{
    if (!g_shutdown_started) {
        g_shutdown_started = true;
        ttp_os_log("com_shutdown:  ttp_disconnect_all\n");
        ttp_disconnect_all();
    }
    if (!ttp_disconnect_all_complete()) return 0;
    ttp_os_log("ttp_disconnect_all_complete\n");
    ttp_dump(1, 0);
    return 1;
}

void com_shutdown()
{
    tr_delete_pool();
    // The queue's records went with the pool: nothing may walk them after.
    tr_init_transQ(&g_com_transQ);
    com_cfg_set_insert_user(nullptr);
    com_user_trans_delete();
    com_client_logon_text_delete();
    sec_shutdown();
    // The records go before their database is closed below. The cleared pointers matter because
    // com_reset_services skips a null record but would write to a freed one.
    for (T_Service** sv : {&g_hcds, &g_uds, &g_hcim}) {
        com_delete_service(*sv);
        *sv = nullptr;
    }
    com_user_delete();
    com_ab_logoff();
    com_service_shutdown(g_client_svc_dbh);
    com_ttp_shutdown();
    com_ndu_shutdown();
}
