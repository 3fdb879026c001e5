// The user's logon and logoff (see com_life.h): the client keys and the
// three service records a logon needs, the start of the logon chain, the
// retry interval of a lost session, and what a logoff closes. Main thread.
#include <cstring>
#include <initializer_list>

#include "core/call_window_calls.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "core/tkt_sections.h"
#include "core/uc_calls.h"
#include "core/ui_calls.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/timebase.h"

// Both keys are rewritten by each logon and by com_client_confirm_pass. They must be current
// before set_up_record runs, which hands g_client_key to the record code.
uint8_t g_client_key[16];
uint8_t g_client_key_part[16];
char g_com_domain_default[32];
const char g_com_disk_error[] = "Disk access error.  Check free space and write permissions.";

namespace {

void disk_error(char* message, int32_t size)
{
    // Callers with nowhere to show text, such as the automatic retry, pass a null message and size
    // 0.
    if (message != nullptr && size > 0) strncpyn(message, g_com_disk_error, size);
}

// The user name a record is kept under: the logon name, or a guest's host.
const char* record_user(const T_Identity* id)
{
    // A guest with logon name "nick" and names[0] "Bob" has its records kept under Bob, so another
    // nickname still finds them.
    return (id->flags & kIdFlagGuest) ? id->names[0].name : id->logon_name.name;
}

// Keeps the record when it still serves this logon, else loads it afresh.
bool set_up_record(T_Service** sv, uint8_t type, const char* host, uint16_t port, const T_Identity* id)
{
    // The old connection is closed whether the record is then kept or replaced.
    com_sv_disconnect(*sv);
    if (com_srv_active_reset(*sv, type, host, record_user(id), id->domain, g_client_key)) return true;
    com_tr_forget_service(&g_com_transQ, *sv);   // nothing may point at a freed record
    com_delete_service(*sv);
    *sv = com_load_service(g_client_svc_dbh, type, host, port, record_user(id), id->domain, g_client_key);
    // After a failed load the pointer is null, not left on the deleted record.
    return *sv != nullptr;
}

// The identity takes the record's spelling of its logon name.
bool take_spelling(T_Identity* id, const T_Service* sv)
{
    // The comparison ignores case: "alice" becomes "Alice" if the record spells it so, while a
    // different name leaves the identity alone and returns false.
    if (sv == nullptr || com_strcasecmp(id->logon_name.name, sv->ticket.user.names[0].name) != 0) return false;
    strncpyn(id->logon_name.name, sv->ticket.user.names[0].name, sizeof id->logon_name.name);
    return true;
}

void forget_record(T_Service** sv)
{
    // Transactions let go of the record first, since they hold pointers to it.
    com_tr_forget_service(&g_com_transQ, *sv);
    com_delete_service_db(g_client_svc_dbh, *sv);
    *sv = nullptr;
}

}  // namespace

int32_t com_client_logon_init(T_Identity* id)
{
    // The keys come first because all three records below are checked or loaded with them. A
    // failure further down returns 0 and leaves the records already set up in place.
    tkt_set_keys(id->password, id->domain, g_client_key, g_client_key_part);
    if (g_client_svc_dbh == nullptr) {
        ttp_os_log("com_client_logon_init error g_client_svc_dbh = NULL\n");
        return 0;
    }
    uint8_t guest = (id->flags & kIdFlagGuest) ? kSvType_Guest : 0;
    ttp_os_log("com_client_logon_init guest %x uname %s\n", static_cast<uint32_t>(guest), fs8(record_user(id)));
    if (!set_up_record(&g_uds, kSvType_Uds | guest, id->domain, kPortUds, id)) return 0;
    if (!set_up_record(&g_hcim, kSvType_Cim | guest, "", kPortCim, id)) return 0;
    if (!set_up_record(&g_hcds, kSvType_Cds | guest, "", kPortCds, id)) return 0;
    // CIM and CDS on the same host share one key; two empty host names count as the same.
    if (com_strcasecmp(g_hcds->host, g_hcim->host) == 0) memcpy(g_hcds->uu_key, g_hcim->uu_key, 16);
    if (guest) {
        for (T_Service* sv : {g_uds, g_hcim}) {
            sv->ticket.guest.name = id->logon_name;
            sv->ticket.guest.index = 0;
        }
    }
    // The CIM record is consulted only if the UDS record does not hold this name.
    if (!take_spelling(id, g_uds)) take_spelling(id, g_hcim);
    com_client_logon_text_reset();
    return 1;
}

// Returns 0 both when refused and when the records cannot be set up, but only the second case
// writes a message. Otherwise the result is that of the presence logon it starts.
int32_t com_client_logon(const T_Identity* id, char* message, int32_t size)
{
    uint8_t s = g_cim_state.state;
    if (s >= 1 && s <= kSs_LogonInProgress) {
        ttp_os_log("cs_status = %d\n", static_cast<int32_t>(s));
        return 0;
    }
    // The logoff saves g_myID, so it has to run before the new identity overwrites it on the next
    // line.
    if (s == kSs_LoggedOn) com_client_logoff(1);
    if (id != &g_myID) g_myID = *id;
    if (!com_client_logon_init(&g_myID)) {
        disk_error(message, size);
        return 0;
    }
    com_reset_services();
    g_cim_state.state = kSs_Off;
    // The queue is reset before cim_home_logon_begin, which puts the new logon's transaction into
    // it.
    com_reset_transQ(&g_com_transQ);
    return cim_home_logon_begin(nullptr, 0);
}

void com_reset_services()
{
    for (T_Service* sv : {g_uds, g_hcim, g_hcds})
        if (sv != nullptr) sv->state = kSv_Idle;
}

bool com_client_failure_drops(T_ServiceState* ss)
{
    constexpr uint32_t kDropEvery = 16;
    // Before any success the count is tested first: 0 drops at once, then 16, so the 1st and 17th
    // failures drop. After a success it is raised first: from 0, the 16th failure is the first to
    // drop.
    if (ss->logged_on_once) ss->failure_count++;
    const bool drop = ss->failure_count % kDropEvery == 0;
    if (!ss->logged_on_once) ss->failure_count++;
    return drop;
}

void com_client_adjust_retry(T_ServiceState* ss, int32_t success)
{
    // A jitter of 0 to 31 s. Success sets 30 to 61 s. Failure adds half and takes the jitter off:
    // 100 gives 119 to 150, and 0 is first raised to 30 and gives 14 to 45, so the result can be
    // below the minimum. 1800 gives at least 2669 and is capped at 1800.
    uint32_t r = ttp_random() & 31;
    if (success) {
        ss->retry_interval = kRetryMinSeconds + r;
        return;
    }
    uint32_t i = ss->retry_interval < kRetryMinSeconds ? kRetryMinSeconds : ss->retry_interval;
    uint32_t next = i + i / 2 - r;
    ss->retry_interval = next > kRetryMaxSeconds ? kRetryMaxSeconds : next;
}

void com_client_logoff(int32_t disconnect_cim)
{
    // A logon still queued ends here as cancelled, before the data it would report to is closed.
    com_cancel_transactions();
    // Collected messages reach their contacts before the contacts close.
    cim_clt_defer_logoff();
    // With both flags clear com_maint stops early, so a session the user ended is not retried.
    g_cim_state.logged_on_once = 0;
    g_cds_state.logged_on_once = 0;

    com_pl_join_sync(nullptr);
    av_UI_ChatOutputDelete(-1);
    com_client_save_id(&g_myID);
    cim_uu_stats_init();

    com_ab_logoff();
    com_user_delete();

    com_sv_disconnect(g_hcds);
    // The place directory is always disconnected; the caller decides about presence.
    if (disconnect_cim) com_sv_disconnect(g_hcim);

    g_cim_state.state = kSs_Off;
    ui_com_server_status_update();
    com_client_logon_text_reset();
    com_profile_access_activate(0);

    if (!g_myID.delete_local_armed) return;
    // Disarmed before the question, so one arming asks once, whatever the answer.
    g_myID.delete_local_armed = 0;
    if (!ui_com_confirm_dlg("Confirmation Required",
                            "Delete all addresses, messages, and received files stored on this computer?"))
        return;
    // The folder name comes from "myid": only a valid per-user name is joined to a path.
    char path[256];
    // An invalid folder name skips only the file deletion; the three records are still forgotten,
    // and the next logon loads new ones.
    if (com_folder_valid(g_myID.folder) && com_make_client_path(path, g_myID.folder, nullptr))
        db_os_file_delete_dir(path);
    forget_record(&g_uds);
    forget_record(&g_hcim);
    forget_record(&g_hcds);
}

void com_client_confirm_pass(const char* password)
{
    // Uses the password just given, not the one in g_myID, and renews only the UDS record; the CIM
    // and CDS records stay as they are.
    tkt_set_keys(password, g_myID.domain, g_client_key, g_client_key_part);
    uint8_t type = kSvType_Uds | ((g_myID.flags & kIdFlagGuest) ? kSvType_Guest : 0);
    set_up_record(&g_uds, type, g_myID.domain, kPortUds, &g_myID);
}
