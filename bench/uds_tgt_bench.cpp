// Ticket-granting tickets on loopback: the user-directory server (the real
// dornak-server process, provisioned with one account) against MIT
// krb5kdc (a test realm made at run time: aes128-cts keys, encrypted-
// timestamp preauthentication required), each issuing tickets to one
// client in this process, one request at a time. Rounds alternate (ours,
// krb5kdc, ours, ...) so machine noise falls on both; each side's figure is
// its median round. Prints tickets per second and the server's CPU time
// (user + system, from /proc) per ticket, and both ratios (targets: >= 1.0
// x krb5kdc on tickets per second, <= 1.0 x on CPU per ticket).
//
// Ours: the client is the real transport on its own UDP socket, logged on
// once with the service header, then sending ticket-granting requests made
// by the core's encoder; each ticket is opened with the client's reader
// under its session key. krb5kdc: libkrb5's krb5_get_init_creds_keytab
// (the key from a keytab, so no password hashing on the client), which
// costs the KDC two requests per ticket (the first is answered "preauth
// required") as every MIT client does.
#include <krb5/krb5.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/ui_calls.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_random.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDomain = "bench.test";
constexpr const char* kRealm = "BENCH.TEST";
constexpr int kRounds = 7;
constexpr int kPerRound = 400;

int g_wake = -1;
std::string g_dir;

void quiet(int32_t, const unsigned char*) {}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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

// Runs a program to its end; true when it exits 0.
bool run(const std::vector<std::string>& argv, const char* quiet_out = "/dev/null")
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen(quiet_out, "w", stdout);
        (void)f;
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Starts a server and waits until it says (on standard output) that it
// listens, or for a fixed delay when it says nothing.
pid_t spawn(const std::vector<std::string>& argv, bool says_listening)
{
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(out[1]);
    if (says_listening) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf - 1);
        if (n <= 0) return -1;
    }
    return pid;
}

// CPU seconds (user + system) of a process so far.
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

struct Result {
    double per_sec;
    double cpu_us;   // server CPU per ticket
};

// --- ours -------------------------------------------------------------------------

struct Ours {
    pid_t server = -1;
    uint16_t port = 0;
    T_PioStream* s = nullptr;
    uint32_t cid = 0;
    bool accepted = false;
    int replies = 0;
    int32_t last_code = 0;
    uint8_t session[16];
    T_Ticket t;

    bool setup(const char* program)
    {
        port = free_port();
        const std::string cfg = g_dir + "/dornak.cfg";
        const std::string data = g_dir + "/uds";
        if (mkdir(data.c_str(), 0700) != 0) return false;
        char text[1024];
        snprintf(text, sizeof text,
                 "DOMAIN=%s; UDS_PATH=%s; UDS_IP=127.0.0.1; UDS_PORT=%u; UDS_DB_PASS=bench-db-pass;"
                 " CIM_NAME=cim.%s; CDS_NAME=cds.%s; SRV_LOG_FILE=%s/uds.log; GUEST_LIMITS=8;",
                 kDomain, data.c_str(), port, kDomain, kDomain, g_dir.c_str());
        if (!write_file(cfg, text)) return false;
        if (!run({program, "provision", "--config", cfg, std::string("alice@") + kDomain, "secret"})) return false;
        server = spawn({program, "--config", cfg, "--service", "uds"}, true);
        return server > 0 && connect();
    }

    template <class F>
    void pump(F done)
    {
        while (!done()) {
            pollfd p{g_wake, POLLIN, 0};
            poll(&p, 1, 1);
            uint64_t v;
            (void)!read(g_wake, &v, sizeof v);
            uint16_t code;
            while (T_TtpMsg* chain = ttp_recv(&code)) {
                while (chain) {
                    T_TtpMsg* next = chain->next;
                    chain->next = nullptr;
                    handle(chain);
                    chain = next;
                }
            }
        }
    }

    void handle(T_TtpMsg* m)
    {
        if (m->type == kMsg_Accepted) accepted = true;
        if (m->type == kMsg_Reply) {
            replies++;
            const uint8_t* r = m->reply_data;
            const uint8_t* lim = r + m->reply_length;
            T_ComSt st{};
            const uint8_t* body = com_unpack_com_st(r, lim, &st);
            last_code = -1;
            if (!m->reply_parts && body <= lim && st.type == 31) {
                memset(&t, 0, sizeof t);
                tkt_unpack_ticket(body, body + st.length, &last_code, &t, session);
            }
        }
        if (m->type == kMsg_Request) ttp_reply_send(m, nullptr, 0);
        else if (m->type != kMsg_ConnectRequest) ttp_reply_return(m);
        else ttp_reply_connect(m, 1, nullptr, nullptr, 0);
    }

    bool connect()
    {
        OT_Init();
        UDP_Init();
        PIO_Init(0x7F000001);
        if (ttp_init() != 0) return false;
        uint16_t local = 0;
        s = PIO_OpenStream(&local, RFP_I_ReadPacket, nullptr, nullptr, 0, 512);
        if (!s) return false;
        gRFP_Stream = s;
        uint8_t logon[64];
        uint8_t* lim = logon + sizeof logon;
        uint8_t* p = com_pack_byte(logon + kStHeader, lim, 1);
        p = com_pack_byte(p, lim, 32);
        p = com_pack_byte(p, lim, 57);
        p = com_pack_string(p, lim, kDomain);
        p = com_pad_4(p, lim, logon);
        p = com_pack_byte(p, lim, 1);
        p = com_pack_zero(p, lim, 3);
        com_pack_com_sta(logon, lim, kSt_ServiceHeader, 0, static_cast<uint16_t>(p - logon - kStHeader));
        const T_TtpEp ep{0x7F000001, port, 0};
        if (ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, logon,
                                static_cast<uint32_t>(p - logon)))
            return false;
        const auto t0 = Clock::now();
        pump([&] { return accepted || Clock::now() - t0 > std::chrono::seconds(5); });
        return accepted;
    }

    // One ticket-granting request and its ticket; false when it does not open.
    bool ticket()
    {
        uint8_t k[16], pk[16], req[512];
        tkt_set_keys("secret", kDomain, k, pk);
        T_TkUser user{};
        strcpy(user.names[0].name, "alice");
        user.name_count = 1;
        memcpy(user.id, "\x10\x20\x30\x40\x50\x60\x70\x80", 8);
        T_TkSession ts{};
        ts.time = com_local_time();
        sec_random_16(ts.key);
        memcpy(session, ts.key, 16);
        const uint8_t hw[8] = {};
        uint8_t* lim = req + sizeof req;
        uint8_t* end = tkt_encode_get_TGT(req + kStHeader, lim, kDomain, &user, &ts, k, pk, hw);
        com_pack_com_sta(req, lim, 17, 1, static_cast<uint16_t>(end - req - kStHeader));
        const int before = replies;
        if (ttp_request_send(cid, nullptr, req, static_cast<uint32_t>(end - req))) return false;
        pump([&] { return replies != before; });
        return last_code == 0 && t.user.account_id == 1;
    }

    Result round(int n)
    {
        const double c0 = cpu_seconds(server);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; i++)
            if (!ticket()) {
                fprintf(stderr, "ours: a ticket did not open (%d)\n", last_code);
                return Result{0, 0};
            }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        return Result{n / secs, (cpu_seconds(server) - c0) * 1e6 / n};
    }

    void stop()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

// --- krb5kdc ------------------------------------------------------------------------

struct Kdc {
    pid_t server = -1;
    krb5_context ctx = nullptr;
    krb5_principal client = nullptr;
    krb5_keytab kt = nullptr;
    krb5_get_init_creds_opt* opt = nullptr;

    bool setup()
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
        if (!run({"/usr/sbin/kdb5_util", "-r", kRealm, "create", "-s", "-P", "bench-master"})) return false;
        if (!run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "addprinc -pw secret +requires_preauth alice"}))
            return false;
        const std::string keytab = d + "/alice.keytab";
        if (!run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "ktadd -k " + keytab + " -norandkey alice"}))
            return false;
        server = spawn({"/usr/sbin/krb5kdc", "-n", "-r", kRealm}, false);
        if (server <= 0) return false;
        if (krb5_init_context(&ctx) || krb5_parse_name(ctx, "alice@BENCH.TEST", &client) ||
            krb5_kt_resolve(ctx, ("FILE:" + keytab).c_str(), &kt) || krb5_get_init_creds_opt_alloc(ctx, &opt))
            return false;
        // The KDC opens its socket after start-up: try until a ticket comes.
        for (int i = 0; i < 200; i++) {
            if (ticket()) return true;
            usleep(20000);
        }
        return false;
    }

    bool ticket()
    {
        krb5_creds creds;
        memset(&creds, 0, sizeof creds);
        krb5_error_code e = krb5_get_init_creds_keytab(ctx, &creds, client, kt, 0, nullptr, opt);
        if (e) return false;
        const bool ok = creds.ticket.length > 0 && creds.keyblock.length == 16;
        krb5_free_cred_contents(ctx, &creds);
        return ok;
    }

    Result round(int n)
    {
        const double c0 = cpu_seconds(server);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; i++)
            if (!ticket()) {
                fprintf(stderr, "krb5kdc: no ticket\n");
                return Result{0, 0};
            }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        return Result{n / secs, (cpu_seconds(server) - c0) * 1e6 / n};
    }

    void stop()
    {
        if (opt) krb5_get_init_creds_opt_free(ctx, opt);
        if (kt) krb5_kt_close(ctx, kt);
        if (client) krb5_free_principal(ctx, client);
        if (ctx) krb5_free_context(ctx);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

void remove_tree(const std::string& dir) { run({"/bin/rm", "-rf", dir}); }

}  // namespace

// The client hooks of a program without a client: local-forward records go
// back at once, a wake-up of the main thread counts up the eventfd.
void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }
int32_t RFP_I_Schedule_Maint(int32_t value)
{
    const uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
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

int main()
{
    log_set_sink(quiet);
    signal(SIGPIPE, SIG_IGN);
    const char* base = getenv("DK_UDS_BENCH_DIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/dornak-uds-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    g_dir = tmpl;
    g_wake = eventfd(0, EFD_NONBLOCK);
    sec_init(11, 12);
    Ours ours;
    Kdc kdc;
    const bool ok = ours.setup(DORNAK_SERVER_PROGRAM) && kdc.setup();
    if (!ok) {
        fprintf(stderr, "set-up failed (see %s)\n", g_dir.c_str());
        ours.stop();
        kdc.stop();
        return 1;
    }
    // Warm both up, then alternate.
    bool failed = ours.round(50).per_sec == 0 || kdc.round(50).per_sec == 0;
    std::vector<double> o_rate, o_cpu, k_rate, k_cpu;
    for (int r = 0; r < kRounds && !failed; r++) {
        Result a = ours.round(kPerRound);
        Result b = kdc.round(kPerRound);
        failed = a.per_sec == 0 || b.per_sec == 0;
        o_rate.push_back(a.per_sec);
        o_cpu.push_back(a.cpu_us);
        k_rate.push_back(b.per_sec);
        k_cpu.push_back(b.cpu_us);
    }
    ours.stop();
    kdc.stop();
    if (failed) {
        fprintf(stderr, "a round failed (see %s)\n", g_dir.c_str());
        return 1;
    }
    remove_tree(g_dir);
    const double orate = median(o_rate), krate = median(k_rate), ocpu = median(o_cpu), kcpu = median(k_cpu);
    printf("ticket-granting tickets on loopback, one client, %d per round, median of %d rounds, stores in %s:\n",
           kPerRound, kRounds, base && base[0] ? base : "/tmp");
    printf("  tickets/s:            ours %.0f  krb5kdc %.0f\n", orate, krate);
    printf("  server CPU per ticket: ours %.1f us  krb5kdc %.1f us\n", ocpu, kcpu);
    printf("  ratio tickets/s ours/krb5kdc %.2f (target >= 1.0)\n", orate / krate);
    printf("  ratio CPU per ticket krb5kdc/ours %.2f (target >= 1.0)\n", kcpu / ocpu);
    return 0;
}
