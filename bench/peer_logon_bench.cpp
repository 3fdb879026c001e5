// Peer logons with the media configuration exchange per second between two
// processes on loopback, over the reliable transport and the core's
// connection glue, against the same messages answered by empty handlers on
// the same transport. Prints each side's logons per second and the ratio
// (target: ours >= 0.7 x the empty handlers), and each side's CPU per logon
// in both processes together (every thread), which machine load disturbs
// less than the rate.
//
// One logon, both sides: the caller (this process) connects with statement
// 2 and the ticket statement 16 (flag 1) in the connect request, keyed with
// the first 8 bytes of a session key; the callee (a forked child) answers
// 17 with the configuration record, 2; the caller sends 18 with 58; the
// callee answers 19; the caller then drops the connection at the transport.
//
// Ours: the real peer sessions at both ends. The caller composes the logon
// with a fresh ticket for every call (com_user_logon), takes the record of
// 17 and sends its own (com_user_proc_reply, com_user_request_data_cfg) and
// connects on 19; the callee decodes the ticket against its authority keys
// "ak_lu", checks the connect request's MAC, finds the contact, answers
// with its record (com_user_proc_logon), applies the caller's record, sets
// the two media routes and connects (com_user_proc_request_data_cfg). The
// call windows, sounds and the media engine's route table are the sessions'
// recording fakes, as in the sessions' tests; each end's contact is made
// ready for the next call after its connection ended.
// Empty handlers: the same bytes (a logon composed once, the callee's 17
// reply and the caller's 18 request captured from ours), the connect
// request keyed with a fixed key and its MAC checked, every other message
// answered at once with the captured bytes and nothing read.
//
// Both sides run in the same two processes, the acceptor's connect-request
// handler switched between rounds, and both have the transport's limiter of
// connect requests per source address reset as often (see unthrottle).
// Rounds alternate (ours, empty, ours, ...) and each side's figure is its
// median round. Both main threads wait in poll on an eventfd the
// transport's receive thread writes, with the same pump, at the default
// scheduling.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "core/com_statement.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/file_test_root.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/data_key.h"
#include "session/session_actions.h"
#include "session/user_connections.h"
#include "session/user_logon.h"
#include "session/user_statements.h"
#include "tests/support/session/peer_ticket.h"
#include "tests/support/session/session_fakes.h"
#include "tests/support/session/session_logon.h"
#include "transport/com_ttp.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_os.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 21;             // per side
constexpr int kLogonsPerRound = 250;
constexpr int kWarmLogons = 100;
constexpr uint32_t kOwnAccount = 7;
constexpr uint32_t kBoundMs = 20000;    // a round that stalls this long failed
const uint8_t kEmptyKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

int g_wake = -1;
uint16_t g_port = 0;

void quiet(int32_t, const unsigned char*) {}

// CPU seconds of this process, every thread counted.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void fill(uint8_t* p, uint8_t seed)
{
    for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(seed + i);
}

// --- one process's network and session ----------------------------------------

bool open_network()
{
    g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wake < 0) return false;
    OT_Init();
    UDP_Init();
    PIO_Init(0x7F000001);
    udp_set_bind_address(0x7F000001);
    com_ttp_init(64);
    T_PioStream* s = PIO_OpenStream(&g_port, RFP_I_ReadPacket, nullptr, nullptr, 0, 512);
    if (!s) return false;
    gRFP_Stream = s;
    return true;
}

// Runs the transport until done() or the bound; false on the bound.
bool pump(const std::function<bool()>& done, const std::function<void()>& after = nullptr)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!done()) {
        if (Clock::now() > until) return false;
        pollfd p{g_wake, POLLIN, 0};
        poll(&p, 1, 200);
        uint64_t v;
        (void)!read(g_wake, &v, sizeof v);
        com_ttp_maint();
        if (after) after();
    }
    return true;
}

struct Session {
    HostFileTestRoot root;
    T_Service service{};
    bool open()
    {
        mkdir((root.data() + "/u").c_str(), 0700);
        mkdir((root.data() + "/u/images").c_str(), 0700);
        if (!uc_db_new("Dornak:u:", "Dornak:u:images:", kOwnAccount)) return false;
        av_CM_cP_Initialize();
        CC_Init(nullptr);
        session_test_log_on(&service, kOwnAccount);
        com_set_in_background(0);
        return true;
    }
};

// An active contact in a new call, with its call-control record.
T_Uc* ready_contact(const char* name)
{
    uc_db_active_cleanup();
    T_UName u{};
    snprintf(u.name, sizeof u.name, "%s", name);
    T_Uc* uc = uc_db_active_get("example.org", &u);
    if (!uc) return nullptr;
    uc->uid.account_id = 100;
    uc->did.domain_id = 1;
    if (!uc->cc) uc->cc = CC_com_remote_open(uc, nullptr, name, kCCOpen_Accepted, "Connecting...");
    com_user_set_st(uc, kUcst_ConnectAccepted);
    uc->media_connected = 0;
    return uc;
}

// --- the callee (child) ----------------------------------------------------------

// The transport refuses a source address whose connect requests come less
// than about a second apart on average, which every logon here would hit
// after eight: every fourth connect request (of either side) starts the
// limiter's table afresh, under the transport's lock.
void unthrottle()
{
    static int connects = 0;
    if (++connects % 4 != 0) return;
    ttp_os_api_enter();
    ttp_ipr_delete();
    ttp_ipr_new();
    ttp_os_api_exit();
}

std::vector<uint8_t> g_reply17;   // ours' accept reply, answered by the empty side

int32_t empty_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t*, uint32_t);

int32_t empty_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t*, uint32_t, uint8_t* reply, uint32_t* length)
{
    unthrottle();
    com_ttp_auth_connect_request(msg, kEmptyKey);
    static int owner;
    com_ttp_set_tc_user(tc, &owner);
    com_ttp_set_tc_con_handler(tc, empty_handler);
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(g_reply17.size()));
    memcpy(reply, g_reply17.data(), n);
    *length = n;
    return 0;
}

int empty_done = 0;   // caller: 19 replies received
T_ComTtpTc* empty_tc = nullptr;
std::vector<uint8_t> g_request18;

int32_t empty_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    static const uint8_t kConnect[4] = {kUserSt_Connect, 0, 0, 0};
    switch (type) {
    case kMsg_Request: com_ttp_reply_send(tc, msg, kConnect, sizeof kConnect); break;
    case kMsg_Accepted:
        com_ttp_reply_return(msg);
        com_ttp_connected_request(tc, 0, nullptr, g_request18.data(), static_cast<uint32_t>(g_request18.size()));
        break;
    case kMsg_Reply:
        com_ttp_reply_return(msg);
        empty_done++;
        break;
    case kMsg_Refused:
    case kMsg_Aborted:
    case kMsg_ConnectAborted: com_ttp_reply_return(msg); break;
    default: break;   // time-outs and disconnects are given back by the glue
    }
    return 0;
}

// Ours: the contact's call was accepted (as the presence service's push
// leaves it) before its logon comes in; the previous call's end may have
// released the contact.
T_Uc* g_alice = nullptr;
int32_t ours_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length, uint8_t* reply,
                    uint32_t* reply_length)
{
    unthrottle();
    if (!g_alice || g_alice->st == kUcst_Idle || g_alice->st == kUcst_Deleted || !g_alice->cc) {
        session_fake::reset();
        g_alice = ready_contact("alice");
    }
    return com_proc_connect_request(tc, msg, data, length, reply, reply_length);
}

int callee(int cmd_fd, int ack_fd)
{
    Session session;
    if (!session.open() || !open_network()) return 2;
    uint8_t client_key[16];
    fill(client_key, 11);
    com_user_ak_lu_new("Dornak:", client_key);
    T_Service sv{};
    strcpy(sv.host, "cim.example.org");
    fill(sv.uu_key, 12);
    com_user_ak_lu_save_key(&sv);
    T_Uc* alice = ready_contact("alice");
    if (!alice) return 3;
    {
        uint8_t reply[512];
        int32_t n = com_user_reply_accept(alice, kUserSt_LogonAccepted, reply, reply + sizeof reply);
        g_reply17.assign(reply, reply + n);
    }
    g_alice = alice;
    if (write(ack_fd, &g_port, sizeof g_port) != sizeof g_port) return 4;
    for (;;) {
        char c = 0;
        pollfd p[2] = {{cmd_fd, POLLIN, 0}, {g_wake, POLLIN, 0}};
        poll(p, 2, 200);
        if (p[0].revents) {
            if (read(cmd_fd, &c, 1) != 1 || c == 'q') break;
            com_ttp_set_conreq_handler(c == 'o' ? ours_conreq : empty_conreq);
            const double cpu = cpu_seconds();
            char ack[1 + sizeof cpu];
            ack[0] = c;
            memcpy(ack + 1, &cpu, sizeof cpu);
            (void)!write(ack_fd, ack, sizeof ack);
        }
        uint64_t v;
        (void)!read(g_wake, &v, sizeof v);
        com_ttp_maint();
        if (!g_alice) return 5;
    }
    return 0;
}

// --- the caller ------------------------------------------------------------------

struct Caller {
    T_Uc* bob = nullptr;
    std::vector<uint8_t> logon;   // the empty side's connect request
    T_TtpEp ep{};

    bool setup(uint16_t port)
    {
        bob = ready_contact("bob");
        if (!bob) return false;
        uint8_t uu_key[16];
        fill(uu_key, 12);
        T_Ticket t{};
        if (!peer_test_ticket(uu_key, "alice", &t) || tkt_ut1_from_ut(&bob->ut1, &t) != 1) return false;
        ep = T_TtpEp{0x7F000001, port, 0};
        bob->public_ep = bob->private_ep = ep;
        uint8_t body[kComTtpMaxConnectData];
        int32_t n = com_user_compose_logon(bob, kUserSt_Logon, body, body + sizeof body);
        if (n <= 0) return false;
        logon.assign(body, body + n);
        // The request 18 with 58, as the caller composes it on a client connection.
        uint8_t cfg[kRfpCfgMax];
        uint32_t length = sizeof cfg;
        CC_com_get_rfp_cfg(bob->cc, cfg, &length);
        uint8_t out[256];
        int32_t m = com_user_compose_rfp_cfg(cfg, length, out, out + sizeof out);
        uint8_t* q = com_pack_com_sta(out + m, out + sizeof out, kUserSt_ClientSelect, 0, 0);
        g_request18.assign(out, q);
        return true;
    }

    // One logon of ours: connected once 19 arrived; the connection is then dropped.
    bool ours()
    {
        bob->st = kUcst_ConnectAccepted;
        bob->media_connected = 0;
        bob->public_ep = bob->private_ep = ep;
        if (!com_user_logon(bob)) return false;
        // Connected on 19, or the call ended (a refusal or a time-out).
        auto over = [&] { return bob->st != kUcst_ConnectAccepted && bob->st != kUcst_Connected; };
        if (!pump([&] { return bob->media_connected != 0 || over(); })) return false;
        if (!bob->media_connected) return false;
        com_user_delete_tc(bob, bob->tc, true);
        session_fake::reset();
        return true;
    }

    bool empty()
    {
        const int before = empty_done;
        empty_tc = com_ttp_connect(0, 0, 1, &ep, kEmptyKey, empty_handler, nullptr, nullptr, logon.data(),
                                   static_cast<uint32_t>(logon.size()));
        if (!empty_tc) return false;
        if (!pump([&] { return empty_done != before; })) return false;
        com_ttp_set_tc_user(empty_tc, nullptr);
        com_ttp_disconnect_tc(empty_tc);
        return true;
    }
};

double round_rate(Caller& c, bool ours, int n)
{
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < n; i++)
        if (!(ours ? c.ours() : c.empty())) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return n / s;
}

// Switches the callee to a side; *cpu gets the callee's CPU seconds so far.
bool switch_side(int cmd_fd, int ack_fd, char side, double* cpu)
{
    char ack[1 + sizeof *cpu] = {};
    if (write(cmd_fd, &side, 1) != 1 || read(ack_fd, ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) return false;
    memcpy(cpu, ack + 1, sizeof *cpu);
    return ack[0] == side;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// The client hooks of a program without media: local-forward records go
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

int main()
{
    // DK_PEER_BENCH_LOG keeps both processes' log lines on standard error.
    if (!getenv("DK_PEER_BENCH_LOG")) log_set_sink(quiet);
    sec_init(static_cast<uint32_t>(time(nullptr)), static_cast<uint32_t>(getpid()));
    int cmd[2], ack[2];
    if (pipe(cmd) != 0 || pipe(ack) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(cmd[1]);
        close(ack[0]);
        sec_init(static_cast<uint32_t>(time(nullptr)) ^ 0x5A5A, static_cast<uint32_t>(getpid()));
        _exit(callee(cmd[0], ack[1]));
    }
    close(cmd[0]);
    close(ack[1]);
    uint16_t port = 0;
    Session session;
    Caller caller;
    bool ok = read(ack[0], &port, sizeof port) == sizeof port && port != 0 && session.open() && open_network() &&
              caller.setup(port);
    std::vector<double> ours, empty, ours_cpu, empty_cpu;   // logons/s; CPU us per logon, both processes
    if (ok) {
        double callee_cpu = 0, next_cpu = 0;
        ok = switch_side(cmd[1], ack[0], 'o', &callee_cpu) && round_rate(caller, true, kWarmLogons) > 0 &&
             switch_side(cmd[1], ack[0], 'e', &callee_cpu) && round_rate(caller, false, kWarmLogons) > 0 &&
             switch_side(cmd[1], ack[0], 'o', &callee_cpu);
        // A round's callee CPU is read at the switch that ends it.
        auto round = [&](bool mine, char next, std::vector<double>* rate, std::vector<double>* cpu) {
            const double own = cpu_seconds();
            const double r = round_rate(caller, mine, kLogonsPerRound);
            const double own_used = cpu_seconds() - own;
            if (r <= 0 || !switch_side(cmd[1], ack[0], next, &next_cpu)) return false;
            rate->push_back(r);
            cpu->push_back((own_used + next_cpu - callee_cpu) * 1e6 / kLogonsPerRound);
            callee_cpu = next_cpu;
            return true;
        };
        for (int r = 0; ok && r < kRounds; r++)
            ok = round(true, 'e', &ours, &ours_cpu) && round(false, 'o', &empty, &empty_cpu);
    }
    (void)!write(cmd[1], "q", 1);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ok) {
        fprintf(stderr, "peer_logon_bench: a logon failed or stalled (callee exit %d)\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    printf("peer logon with configuration exchange (2+16 -> 17+2, 18+58 -> 19), two processes on 127.0.0.1\n");
    printf("  both sides: real transport and core glue, connect keyed (8-byte MAC key), main threads in poll on\n"
           "  an eventfd, default scheduling, %d rounds of %d logons each, interleaved, after %d warm-up logons\n",
           kRounds, kLogonsPerRound, kWarmLogons);
    printf("  ours: ticket composed per call, decoded with ak_lu, MAC checked, contact found, records applied,\n"
           "  two routes set (the sessions' recording fakes for windows, sounds and route table)\n");
    printf("  empty handlers: the same %zu-byte connect request, the callee's 17 reply, the %zu-byte 18 request\n"
           "  and a 4-byte 19 reply, answered without reading\n",
           caller.logon.size(), g_request18.size());
    printf("  ours  %.0f logons/s (rounds %.0f..%.0f)\n", median(ours), *std::min_element(ours.begin(), ours.end()),
           *std::max_element(ours.begin(), ours.end()));
    printf("  empty %.0f logons/s (rounds %.0f..%.0f)\n", median(empty), *std::min_element(empty.begin(), empty.end()),
           *std::max_element(empty.begin(), empty.end()));
    printf("  CPU per logon, both processes: ours %.0f us, empty %.0f us (medians)\n", median(ours_cpu),
           median(empty_cpu));
    printf("ratio ours / empty handlers: %.2f (target >= 0.7); by CPU per logon: %.2f\n", median(ours) / median(empty),
           median(empty_cpu) / median(ours_cpu));
    return 0;
}
