// The two servers of the user-directory benchmarks (see uds_bench_sides.h),
// and the client hooks of a program that serves nothing.
#include "bench/uds_bench_sides.h"

#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/ui_calls.h"
#include "crypto/sec_hash.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/uds_tgt_ask.h"
#include "tests/support/transport/ttp_pump.h"
#include "transport/ttp.h"

namespace uds_bench {

namespace {

int g_wake = -1;
std::string g_dir;
const char* g_base = "/tmp";
cpu_set_t g_server_cpus;
bool g_pinned = false;
char g_pinning[128] = "not pinned (one CPU)";

void quiet(int32_t, const unsigned char*) {}

}  // namespace

bool write_file(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
}

// A free UDP port on 127.0.0.1 (bound once, released for the server).
uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t len = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    close(fd);
    return ntohs(s.sin_port);
}

namespace {

[[noreturn]] void exec(const std::vector<std::string>& argv)
{
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
}

}  // namespace

// Runs a program to its end; true when it exits 0.
bool run(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen("/dev/null", "w", stdout);
        (void)f;
        exec(argv);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Starts a server on the servers' CPUs and waits until it says (on
// standard output) that it listens; one that says nothing is not waited for.
pid_t spawn(const std::vector<std::string>& argv, bool says_listening)
{
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (g_pinned) sched_setaffinity(0, sizeof g_server_cpus, &g_server_cpus);
        dup2(out[1], 1);
        close(out[0]);
        exec(argv);
    }
    close(out[1]);
    if (says_listening) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf - 1);
        if (n <= 0) return -1;
    }
    return pid;
}

void end_server(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

namespace {

// Splits this process's CPUs: the first half stays with the client, the
// rest goes to the servers.
void split_cpus()
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    const size_t half = cpus.size() / 2;
    cpu_set_t client;
    CPU_ZERO(&client);
    CPU_ZERO(&g_server_cpus);
    for (size_t i = 0; i < cpus.size(); i++) CPU_SET(cpus[i], i < half ? &client : &g_server_cpus);
    if (sched_setaffinity(0, sizeof client, &client) != 0) return;
    g_pinned = true;
    snprintf(g_pinning, sizeof g_pinning, "client on CPUs %d-%d, servers on CPUs %d-%d", cpus[0], cpus[half - 1],
             cpus[half], cpus.back());
}

// The client's transport: the reply of each request is kept whole. The
// server closes a connection that answers its keep-alive (it keeps no idle
// client), so a client left idle past the server's keep-alive time-out
// (while the other side runs) finds its connection gone: dropped says so.
struct Client {
    bool accepted = false;
    bool dropped = false;
    uint32_t cid = 0;   // the connection in use: a late end of an old one is not its drop
    int replies = 0;
    std::vector<uint8_t>* reply = nullptr;

    template <class F>
    void pump(F done)
    {
        ttp_pump(g_wake, [this](T_TtpMsg* m) { handle(m); }, done, -1, 10000);
    }

    void handle(T_TtpMsg* m)
    {
        if (m->type == kMsg_Accepted) accepted = true;
        if (m->type == kMsg_Refused || m->type == kMsg_Aborted || m->type == kMsg_ConnectAborted ||
            m->type == kMsg_Timeout || m->type == kMsg_Disconnected) {
            if (m->cid == cid) dropped = true;
        }
        if (m->type == kMsg_Reply) {
            replies++;
            *reply = ttp_body_of(m, true);
        }
        if (m->type == kMsg_Request) ttp_reply_send(m, nullptr, 0);
        else if (m->type != kMsg_ConnectRequest) ttp_reply_return(m);
        else ttp_reply_connect(m, 1, nullptr, nullptr, 0);
    }
};

Client g_client;

}  // namespace

bool begin()
{
    log_set_sink(quiet);
    signal(SIGPIPE, SIG_IGN);
    const char* base = getenv("DK_UDS_BENCH_DIR");
    if (base && base[0]) g_base = base;
    std::string tmpl = std::string(g_base) + "/dornak-uds-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    g_dir = tmpl;
    g_wake = eventfd(0, EFD_NONBLOCK);
    sec_init(11, 12);
    split_cpus();
    return g_wake >= 0;
}

bool client_begin()
{
    log_set_sink(quiet);
    signal(SIGPIPE, SIG_IGN);
    g_wake = eventfd(0, EFD_NONBLOCK);
    sec_init(11, 12);
    return g_wake >= 0;
}

const std::string& dir() { return g_dir; }
int wake_fd() { return g_wake; }
const char* store_base() { return g_base; }
const char* pinning() { return g_pinning; }

void end(bool ok)
{
    if (ok) run({"/bin/rm", "-rf", g_dir});
    else fprintf(stderr, "the run failed (see %s)\n", g_dir.c_str());
}

double median(const std::vector<Result>& rounds, double Result::*figure)
{
    std::vector<double> v;
    for (const Result& r : rounds) v.push_back(r.*figure);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double mean(const std::vector<Result>& rounds, double Result::*figure)
{
    double s = 0;
    for (const Result& r : rounds) s += r.*figure;
    return rounds.empty() ? 0 : s / static_cast<double>(rounds.size());
}

long log_lines(const char* log, const char* text)
{
    FILE* f = fopen((g_dir + "/" + log).c_str(), "r");
    if (!f) return -1;
    long n = 0;
    char line[4096];
    while (fgets(line, sizeof line, f))
        if (strstr(line, text)) n++;
    fclose(f);
    return n;
}

double cpu_seconds(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// --- ours ---------------------------------------------------------------------------

bool Ours::setup(const char* program)
{
    port = free_port();
    const std::string cfg = g_dir + "/dornak.cfg";
    const std::string data = g_dir + "/uds";
    if (mkdir(data.c_str(), 0700) != 0) return false;
    char text[1024];
    snprintf(text, sizeof text,
             "DOMAIN=%s; UDS_PATH=%s; UDS_IP=127.0.0.1; UDS_PORT=%u; UDS_DB_PASS=bench-db-pass;"
             " CIM_NAME=%s; CDS_NAME=cds.%s; SRV_LOG_FILE=%s/uds.log; GUEST_LIMITS=8;",
             kDomain, data.c_str(), port, kCimHost, kDomain, g_dir.c_str());
    if (!write_file(cfg, text)) return false;
    const std::string accounts = g_dir + "/accounts";   // passwords never on a command line
    if (!write_file(accounts, std::string("alice@") + kDomain + " secret\n")) return false;
    if (!run({program, "provision", "--config", cfg, "--accounts", accounts})) return false;
    server = spawn({program, "--config", cfg, "--service", "uds"}, true);
    if (server <= 0) return false;
    return connect(port, 0x7F000001);
}

bool Ours::connect(uint16_t server_port, uint32_t address)
{
    port = server_port;
    OT_Init();
    UDP_Init();
    PIO_Init(address);
    udp_set_bind_address(address);
    if (ttp_init() != 0) return false;
    uint16_t local = 0;
    T_PioStream* s = PIO_OpenStream(&local, RFP_I_ReadPacket, nullptr, nullptr, 0, 512);
    if (!s) return false;
    gRFP_Stream = s;
    g_client.reply = &reply;
    return logon();
}

bool Ours::logon()
{
    g_client.accepted = false;
    g_client.dropped = false;
    const std::vector<uint8_t> logon = test_logon_request(1, kDomain);
    const T_TtpEp ep{0x7F000001, port, 0};
    if (ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, logon.data(),
                            static_cast<uint32_t>(logon.size())))
        return false;
    g_client.cid = cid;
    g_client.pump([&] { return g_client.accepted || g_client.dropped; });
    return g_client.accepted && !g_client.dropped;
}

bool Ours::exchange(const uint8_t* request, uint32_t length)
{
    if (length == 0) return false;
    // A connection the server closed while this client was idle is logged
    // on again, as the client program does, and the request sent once more.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (g_client.dropped && !logon()) return false;
        const int before = g_client.replies;
        reply.clear();
        // A send refused on a connection being closed: its end is waited for.
        if (ttp_request_send(cid, nullptr, request, length) == 0)
            g_client.pump([&] { return g_client.replies != before || g_client.dropped; });
        else g_client.pump([&] { return g_client.dropped; });
        if (g_client.replies != before) return !reply.empty();
        if (!g_client.dropped) return false;
    }
    return false;
}

bool Ours::tgt(T_Ticket* t, uint8_t s[16])
{
    uint8_t req[512];
    const uint8_t id[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, hw[8] = {};
    const uint32_t n =
        uds_tgt_ask(kDomain, "alice", "secret", com_local_time(), id, hw, false, req, sizeof req, s);
    if (!exchange(req, n)) return false;
    const uint8_t* lim = reply.data() + reply.size();
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply.data(), lim, &st);
    if (body > lim || st.type != 31 || st.length > lim - body) return false;
    int32_t code = -1;
    memset(t, 0, sizeof *t);
    tkt_unpack_ticket(body, body + st.length, &code, t, s);
    return code == 0 && t->user.account_id == 1;
}

void Ours::stop() { end_server(server); }

// --- krb5kdc --------------------------------------------------------------------------

bool Kdc::setup()
{
    const uint16_t port = free_port();
    const std::string d = g_dir + "/krb5";
    if (mkdir(d.c_str(), 0700) != 0) return false;
    char text[2048];
    snprintf(text, sizeof text,
             "[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
             " rdns = false\n udp_preference_limit = 100000\n permitted_enctypes = aes128-cts-hmac-sha1-96\n"
             " default_tkt_enctypes = aes128-cts-hmac-sha1-96\n default_tgs_enctypes = aes128-cts-hmac-sha1-96\n"
             "[realms]\n %s = {\n  kdc = 127.0.0.1:%u\n }\n",
             kRealm, kRealm, port);
    if (!write_file(d + "/krb5.conf", text)) return false;
    snprintf(text, sizeof text,
             "[kdcdefaults]\n kdc_ports = %u\n kdc_tcp_listen = \"\"\n"
             "[realms]\n %s = {\n  database_name = %s/principal\n  key_stash_file = %s/stash\n"
             "  acl_file = %s/kadm5.acl\n  master_key_type = aes128-cts-hmac-sha1-96\n"
             "  supported_enctypes = aes128-cts-hmac-sha1-96:normal\n  kdc_listen = 127.0.0.1:%u\n }\n"
             "[dbmodules]\n %s = {\n  disable_last_success = true\n  disable_lockout = true\n }\n"
             "[logging]\n kdc = FILE:%s/kdc.log\n",
             port, kRealm, d.c_str(), d.c_str(), d.c_str(), port, kRealm, d.c_str());
    if (!write_file(d + "/kdc.conf", text) || !write_file(d + "/kadm5.acl", "")) return false;
    setenv("KRB5_CONFIG", (d + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (d + "/kdc.conf").c_str(), 1);
    const std::string admin = "/usr/sbin/kadmin.local";
    if (!run({"/usr/sbin/kdb5_util", "-r", kRealm, "create", "-s", "-P", "bench-master"})) return false;
    if (!run({admin, "-r", kRealm, "-q", "addprinc -pw secret +requires_preauth alice"})) return false;
    // Our service tickets carry no authorization data: neither do its.
    if (!run({admin, "-r", kRealm, "-q", std::string("addprinc -randkey +no_auth_data_required ") + kKdcService}))
        return false;
    const std::string path = d + "/alice.keytab";
    if (!run({admin, "-r", kRealm, "-q", "ktadd -k " + path + " -norandkey alice"})) return false;
    server = spawn({"/usr/sbin/krb5kdc", "-n", "-r", kRealm}, false);
    if (server <= 0 || !client_setup(path)) return false;
    // The KDC opens its socket after start-up: try until a ticket comes.
    for (int i = 0; i < 200; i++) {
        krb5_creds creds;
        if (tgt(&creds)) {
            krb5_free_cred_contents(ctx, &creds);
            return true;
        }
        usleep(20000);
    }
    return false;
}

bool Kdc::client_setup(const std::string& keytab_path)
{
    keytab = keytab_path;
    if (krb5_init_context(&ctx) || krb5_parse_name(ctx, "alice@BENCH.TEST", &client) ||
        krb5_kt_resolve(ctx, ("FILE:" + keytab).c_str(), &kt) || krb5_get_init_creds_opt_alloc(ctx, &opt))
        return false;
    // The encrypted timestamp goes with the first request (alice's key is
    // of the realm's default salt), rather than after a "preauth required".
    // The library keeps the list's address, not a copy: it must outlive opt.
    static krb5_preauthtype enc_timestamp[] = {KRB5_PADATA_ENC_TIMESTAMP};
    krb5_get_init_creds_opt_set_preauth_list(opt, enc_timestamp, 1);
    return true;
}

bool Kdc::tgt(krb5_creds* creds)
{
    memset(creds, 0, sizeof *creds);
    if (krb5_get_init_creds_keytab(ctx, creds, client, kt, 0, nullptr, opt)) return false;
    if (creds->ticket.length > 0 && creds->keyblock.length == 16) return true;
    krb5_free_cred_contents(ctx, creds);
    return false;
}

void Kdc::stop()
{
    if (opt) krb5_get_init_creds_opt_free(ctx, opt);
    if (kt) krb5_kt_close(ctx, kt);
    if (client) krb5_free_principal(ctx, client);
    if (ctx) krb5_free_context(ctx);
    opt = nullptr;
    kt = nullptr;
    client = nullptr;
    ctx = nullptr;
    end_server(server);
    server = -1;
}

}  // namespace uds_bench

// The client hooks of a program without a client: local-forward records go
// back at once, a wake-up of the main thread counts up the eventfd.
void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }
int32_t RFP_I_Schedule_Maint(int32_t value)
{
    const uint64_t one = 1;
    (void)!write(uds_bench::g_wake, &one, sizeof one);
    return value;
}
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t value) { return value; }
void RFP_I_Encrypt(uint8_t*, uint32_t, const uint8_t*) {}
void RFP_I_Decrypt(uint8_t*, uint32_t, const uint8_t*) {}

// The core's calls up: this client serves nothing.
static int32_t refuse_logon(uint8_t* reply, uint32_t* reply_length)
{
    *reply_length = static_cast<uint32_t>(com_return_error(reply, static_cast<int32_t>(*reply_length), kCom_Unknown));
    return 2;
}
int32_t uds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* r, uint32_t* n)
{
    return refuse_logon(r, n);
}
int32_t cim_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* r, uint32_t* n)
{
    return refuse_logon(r, n);
}
int32_t cds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* r, uint32_t* n)
{
    return refuse_logon(r, n);
}
int32_t com_user_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t* r, uint32_t* n)
{
    return refuse_logon(r, n);
}
void ui_com_server_status_update() {}
