// The serving loop of one server process (see srv_host.h). The receive
// thread and SIGTERM reach the main thread only through the eventfd that
// srv_host_wake writes; the loop waits on it for at most 20 ms, so the
// transport's timers run even when nothing arrives.
#include "servers/host/srv_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/com_service.h"
#include "core/tkt_ak_lu.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "host/file_root.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "servers/cim/cim_config.h"
#include "servers/cim/cim_srv.h"
#include "servers/host/srv_start_checks.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_machine_id.h"
#include "servers/uds/uds_notices.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

const char* g_srv_config_file = nullptr;

namespace {

constexpr int kWakeMs = 20;

int g_wake_fd = -1;
volatile sig_atomic_t g_stop = 0;
T_AkLu* g_ak_lu = nullptr;

void on_term(int)
{
    g_stop = 1;
    srv_host_wake();
}

// The service's authority keys in "ak_lu" of its data folder, sealed
// under the key its password gives.
T_AkLu* open_ak_lu(const char* db_pass)
{
    uint8_t master[16];
    srv_config_db_key(db_pass, master);
    T_AkLu* t = tkt_ak_lu_new("Dornak:", "ak_lu", master);
    sec_wipe(master, sizeof master);
    return t;
}

T_Svcl svcl_of(const T_SrvPlace& p, uint8_t type)
{
    T_Svcl s{};
    s.address = p.ip;
    s.port = p.port;
    s.type = type;
    strncpyn(s.host, p.name, sizeof s.host);
    return s;
}

bool network_up(const T_SrvConfig* cfg, const T_SrvPlace* place)
{
    udp_set_bind_address(place->ip);
    UDP_Init();
    PIO_Init(place->ip);
    // The transport first: once the engine's stream is open, its receive
    // thread hands every tunnelled datagram to the transport at once.
    com_ttp_init(cfg->connections);
    com_ttp_set_conreq_handler(com_proc_connect_request);
    if (RFP_Init(place->port) != 0 || gRFP_Stream == nullptr || gRFP_Stream->udp == nullptr) {
        if (gRFP_Stream) {
            RFP_ShutdownBegin();
            RFP_Shutdown();
        }
        com_ttp_shutdown();
        PIO_Shutdown();
        UDP_Shutdown();
        return false;
    }
    tr_new_pool(cfg->trans_per_block, cfg->trans_blocks);
    return true;
}

void network_down()
{
    RFP_ShutdownBegin();
    PIO_CloseSocket(gRFP_Stream);   // the receive thread ends here
    com_ttp_shutdown();
    tr_delete_pool();
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
}

// The key that seals the stored service records: 16 bytes in "svc_key" of
// the data folder, drawn on the first start (0600).
bool svc_key_load(const char* folder, uint8_t out[16])
{
    char path[300];
    snprintf(path, sizeof path, "%s/svc_key", folder);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, out, 16);
        close(fd);
        if (n != 16) ttp_os_log("!uds start: %s is not whole (%d bytes, not 16)\n", path, static_cast<int32_t>(n));
        return n == 16;
    }
    sec_random_16(out);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ssize_t n = fd >= 0 ? write(fd, out, 16) : -1;
    if (n != 16) ttp_os_log("!uds start: %s cannot be made: %s\n", path, strerror(errno));
    if (fd >= 0) close(fd);
    return n == 16;
}

// The service record of the presence or place-directory server this
// server sends its notices to; none without a configured name and address.
T_Service* notice_service(const T_SrvConfig* cfg, const T_SrvPlace& p, uint8_t type)
{
    if (p.name[0] == '\0' || p.ip == 0) return nullptr;
    T_Service* sv = com_load_service(g_uds_svc_dbh, type, p.name, p.port, "uds", cfg->domain, g_uds_svc_key);
    if (sv == nullptr) return nullptr;
    sv->ep = T_TtpEp{p.ip, p.port, 0};
    return sv;
}

bool notices_start(const T_SrvConfig* cfg)
{
    uds_notices_reset();
    if (!svc_key_load(cfg->uds.path, g_uds_svc_key)) return false;
    g_uds_svc_dbh = com_service_init("Dornak:");
    if (g_uds_svc_dbh == nullptr) return false;
    g_uds_hcim = notice_service(cfg, cfg->cim, kSvType_Cim);
    g_uds_hcds = notice_service(cfg, cfg->cds, kSvType_Cds);
    return true;
}

void notices_stop()
{
    uds_notices_reset();
    com_service_shutdown(g_uds_svc_dbh);
    g_uds_svc_dbh = nullptr;
    sec_wipe(g_uds_svc_key, sizeof g_uds_svc_key);
}

void catch_term()
{
    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Announces the socket, then runs the core's maintenance on every wake-up
// until SIGTERM.
void serve(uint8_t service, const T_SrvPlace* place)
{
    char addr[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr a{htonl(place->ip)};
    inet_ntop(AF_INET, &a, addr, sizeof addr);
    printf("listening %s:%u\n", addr, static_cast<unsigned>(place->port));
    fflush(stdout);
    ttp_os_log("server %d listening %s:%d\n", service, addr, place->port);
    while (!g_stop) {
        com_ttp_maint();
        pollfd p{g_wake_fd, POLLIN, 0};
        poll(&p, 1, kWakeMs);
        uint64_t v;
        (void)!read(g_wake_fd, &v, sizeof v);
    }
    ttp_os_log("server %d stopping\n", service);
}

}  // namespace

void srv_host_wake()
{
    if (g_wake_fd < 0) return;
    uint64_t one = 1;
    (void)!write(g_wake_fd, &one, sizeof one);
}

namespace {

// A domain provisioned with one key for every service: each service's
// tickets open the others until the operator re-keys.
void warn_shared_keys(const char* domain)
{
    T_UdsDbtkd* recs[] = {uds_db_select_dbtkd(domain, &g_uds_svcl), uds_db_select_dbtkd(domain, &g_cim_svcl),
                          uds_db_select_dbtkd(domain, &g_cds_svcl)};
    bool shared = false;
    for (size_t i = 0; i < std::size(recs); i++)
        for (size_t j = i + 1; j < std::size(recs); j++)
            shared = shared || (recs[i] != nullptr && recs[j] != nullptr &&
                                memcmp(recs[i]->info.rec.key, recs[j]->info.rec.key, 16) == 0);
    for (T_UdsDbtkd* r : recs) uds_db_return_dbtkd(r);
    if (shared)
        ttp_os_log("uds start: domain %s has one key for every service, so one service's tickets open another: "
                   "stop the services and run \"dornak-server provision --rekey\" (see the README)\n",
                   domain);
}

}  // namespace

bool srv_uds_start(const T_SrvConfig* cfg)
{
    uds_settings_reset();
    if (!uds_db_open("Dornak:")) return false;
    g_uds_svcl = svcl_of(cfg->uds, kSvc_Uds);
    g_cim_svcl = svcl_of(cfg->cim, kSvc_Cim);
    g_cds_svcl = svcl_of(cfg->cds, kSvc_Cds);
    // The served domain's id and account limit come from its domain record.
    T_UdsDbtkd* d = uds_db_select_dbtkd(cfg->domain, &g_uds_svcl);
    if (d != nullptr) {
        g_uds_tkd_account = d->info.rec.domain_id;
        if (d->info.rec.account_limit != 0) g_uds_tkd_user_limit = d->info.rec.account_limit;
        uds_db_return_dbtkd(d);
    } else {
        ttp_os_log("uds start: no domain record for %s, every logon is refused\n", cfg->domain);
    }
    warn_shared_keys(cfg->domain);
    g_uds_guest_limit = cfg->guest_limits;
    g_uds_puser_expire_secs = cfg->uds_puser_expire;
    // The machine-identifier keys: UDS_ID_KEY_HW turns a hardware hash into a
    // client identifier, UDS_ID_KEY_PUB a client identifier into a public one.
    uds_set_machine_id_keys(cfg->id_key_hw_set ? cfg->id_key_hw : g_uds_mid_hw_key,
                            cfg->id_key_pub_set ? cfg->id_key_pub : g_uds_mid_pub_key);
    g_uds_reg_server_tku_account = cfg->uds_reg_account;
    for (int32_t i = 0; i < cfg->super_n && i < kUdsSuperMax; i++) {
        memcpy(g_uds_super[i], cfg->super[i], kUdsSuperEntry);
        g_uds_super_query[i] = cfg->super_query[i];
    }
    g_uds_super_n = cfg->super_n < kUdsSuperMax ? cfg->super_n : kUdsSuperMax;
    if (cfg->uds_acc_log[0] && !uds_acc_log_open(cfg->uds_acc_log))
        ttp_os_log("uds start: account log %s cannot be opened\n", cfg->uds_acc_log);
    g_ak_lu = open_ak_lu(cfg->uds.db_pass);
    g_uds_ak_lu = g_ak_lu;
    uds_db_scan_counters();
    if (!notices_start(cfg)) {
        ttp_os_log("uds start: the services database cannot be opened\n");
        srv_uds_stop();
        return false;
    }
    return true;
}


void srv_uds_stop()
{
    notices_stop();
    uds_db_close();
    uds_settings_reset();
    tkt_ak_lu_delete(g_ak_lu);
    g_ak_lu = nullptr;
}

namespace {

// A statistics or log file named by the configuration: appended to, made
// 0600; a name without "/" lies in the data folder.
FILE* open_stats(const char* folder, const char* name, const char* service = "cim")
{
    if (name[0] == '\0') return nullptr;
    char path[600];
    if (name[0] == '/') snprintf(path, sizeof path, "%s", name);
    else snprintf(path, sizeof path, "%s/%s", folder, name);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ttp_os_log("%s start: file %s cannot be opened\n", service, path);
        return nullptr;
    }
    FILE* f = fdopen(fd, "a");
    if (f == nullptr) close(fd);
    return f;
}

T_AkLu* g_cim_ak_lu_held = nullptr;
T_AkLu* g_cds_ak_lu_held = nullptr;

}  // namespace

bool srv_cds_start(const T_SrvConfig* cfg)
{
    cds_srv_reset();
    // One logged-on user per transport connection at most.
    if (!cds_store_open("Dornak:", nullptr, cfg->connections)) return false;
    cds_srv_root_parts();
    strncpyn(g_cds_my_name, cfg->cds.name, sizeof g_cds_my_name);
    g_cds_vers[0] = 1;
    g_cds_vers[1] = 0;
    strncpyn(g_cds_served_domain, cfg->domain, sizeof g_cds_served_domain);
    for (int32_t i = 0; i < cfg->cds_super_n && i < kCdsSuperMax; i++)
        memcpy(g_cds_super[i], cfg->cds_super[i], kCdsSuperEntry);
    g_cds_super_n = cfg->cds_super_n < kCdsSuperMax ? cfg->cds_super_n : kCdsSuperMax;
    for (int32_t i = 0; i < cfg->cds_shortcut_n && i < kCdsShortcutMax; i++)
        strncpyn(g_cds_shortcut[i], cfg->cds_shortcut[i], kCdsShortcut);
    g_cds_shortcut_n = cfg->cds_shortcut_n < kCdsShortcutMax ? cfg->cds_shortcut_n : kCdsShortcutMax;
    g_cds_join_log = open_stats(cfg->cds.path, cfg->cds_join_log, "cds");
    g_cds_ak_lu_held = open_ak_lu(cfg->cds.db_pass);
    g_cds_ak_lu = g_cds_ak_lu_held;
    return true;
}

void srv_cds_stop()
{
    cds_srv_logoff_all();
    cds_store_close();
    if (g_cds_join_log) fclose(g_cds_join_log);
    g_cds_join_log = nullptr;
    tkt_ak_lu_delete(g_cds_ak_lu_held);
    g_cds_ak_lu_held = nullptr;
    g_cds_ak_lu = nullptr;
    cds_srv_reset();
}

bool srv_cim_start(const T_SrvConfig* cfg, const char* config_file)
{
    cim_srv_reset();
    if (!cim_db_open("Dornak:")) return false;
    strncpyn(g_cim_my_name, cfg->cim.name, sizeof g_cim_my_name);
    g_cim_vers[0] = 1;
    g_cim_vers[1] = 0;
    g_cim_logon_limit = cfg->logon_limit > 0 ? static_cast<uint32_t>(cfg->logon_limit) : 0;
    g_cim_guest_limit = cfg->guest_limits;
    // Guests of every host at once, bounded by the transport's connections.
    g_cim_guest_pool_max = cfg->connections > 0 ? cfg->connections : 256;
    // One user's share of the transaction pool: a 64th, and at least 16, so
    // that a receiver that stops reading holds no more than that.
    const int64_t pool = static_cast<int64_t>(cfg->trans_per_block) * cfg->trans_blocks;
    g_cim_tr_user_most = static_cast<int32_t>(pool / 64 > 16 ? std::min<int64_t>(pool / 64, 1 << 20) : 16);
    g_cim_all_uu_stats = open_stats(cfg->cim.path, cfg->all_uu_stats);
    g_cim_mobile_uu_stats = open_stats(cfg->cim.path, cfg->mobile_uu_stats);
    g_cim_uu_stats = g_cim_all_uu_stats != nullptr || g_cim_mobile_uu_stats != nullptr;
    strncpyn(g_cim_log_string_prefix, cfg->log_string, sizeof g_cim_log_string_prefix);
    strncpyn(g_cim_base_path, cfg->cim.path, sizeof g_cim_base_path);
    strncpyn(g_cim_config_file, config_file != nullptr ? config_file : "", sizeof g_cim_config_file);
    g_cim_config_date = 0;
    cim_set_ppx_id_reset();
    for (int32_t i = 0; i < cfg->ppx_n && i < kCfgPpxMax; i++) {
        char user[24];
        com_string_from_uname(user, &cfg->ppx[i].name);
        cim_set_ppx_id(user, cfg->ppx[i].pass, static_cast<uint8_t>(cfg->ppx[i].cls));
    }
    g_cim_ak_lu_held = open_ak_lu(cfg->cim.db_pass);
    g_cim_ak_lu = g_cim_ak_lu_held;
    return true;
}

// Logoff hands the user's connection back, so it runs while the transport
// still holds its records.
static void srv_cim_logoff_all()
{
    for (T_CimCu* u = cim_cuq_head(); u != nullptr; u = cim_cuq_head()) cim_srv_cu_logoff(u);
}

void srv_cim_stop()
{
    srv_cim_logoff_all();
    cim_db_close();
    if (g_cim_all_uu_stats) fclose(g_cim_all_uu_stats);
    if (g_cim_mobile_uu_stats) fclose(g_cim_mobile_uu_stats);
    g_cim_all_uu_stats = g_cim_mobile_uu_stats = nullptr;
    tkt_ak_lu_delete(g_cim_ak_lu_held);
    g_cim_ak_lu_held = nullptr;
    g_cim_ak_lu = nullptr;
    cim_set_ppx_id_reset();
    cim_srv_reset();
}

int32_t srv_host_serve(const T_SrvConfig* cfg, uint8_t service)
{
    T_SrvConfig copy = *cfg;   // passwords and keys: wiped on every return
    SecWipe wipe_copy(copy);
    const T_SrvPlace* place = srv_config_place(&copy, service);
    if (place == nullptr || place->path[0] == '\0') {
        fprintf(stderr, "dornak-server: no data folder configured for this service\n");
        return 1;
    }
    int32_t rc = 1;
    srv_log_start(copy.log_file);
    if (host_file_root_set(place->path, nullptr) != 0) {
        fprintf(stderr, "dornak-server: data folder refused: %s\n", host_file_root_problem());
        goto fail_root;
    }
    if ((service == kSvc_Uds && !srv_uds_start(&copy)) || (service == kSvc_Cds && !srv_cds_start(&copy)) ||
        (service == kSvc_Cim && !srv_cim_start(&copy, g_srv_config_file))) {
        bool noted = srv_store_notes();
        fprintf(stderr, "dornak-server: the %s stores in %s cannot be opened%s\n", srv_service_name(service),
                place->path, noted ? "" : " (the log says which)");
        if (noted) srv_store_hint();
        goto fail_root;
    }
    // Damage met and accepted: said at start as well as in the log.
    srv_store_notes();
    g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    catch_term();
    if (g_wake_fd < 0 || !network_up(&copy, place)) {
        fprintf(stderr, "dornak-server: UDP port %u cannot be opened\n", static_cast<unsigned>(place->port));
        goto fail_network;
    }
    serve(service, place);
    if (service == kSvc_Cim) srv_cim_logoff_all();
    if (service == kSvc_Cds) cds_srv_logoff_all();
    network_down();
    rc = 0;
fail_network:
    if (g_wake_fd >= 0) close(g_wake_fd);
    g_wake_fd = -1;
    if (service == kSvc_Uds) srv_uds_stop();
    if (service == kSvc_Cds) srv_cds_stop();
    if (service == kSvc_Cim) srv_cim_stop();
fail_root:
    srv_log_stop();
    return rc;
}
