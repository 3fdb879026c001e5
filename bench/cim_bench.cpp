// The presence server on loopback against the ceiling of our own stack:
// the same requests answered at once by an empty handler on the same
// engine and transport. Two figures, each with the server's CPU time (user
// + system, from /proc) per request:
// - presence queries: one logged-on user asks for the status of 200
//   watched users (the most one query carries), every 4th of them logged
//   on and watching the asker (42: the transport keeps at most 64
//   connections live per process); the reply must list those 42;
// - logons: a user logs on with a presence ticket (a new connection, the
//   ticket opened and checked, the record written, the welcome sent), then
//   disconnects; 96 users take turns. Each reply must carry code 0 and a
//   welcome.
// Targets: >= 0.7 x the empty handler for queries, >= 0.5 x for logons.
//
// Ours: dornak-server's user-directory and presence services, provisioned
// with 300 accounts in a temporary folder under DK_UDS_BENCH_DIR or /tmp
// (as uds_bench_sides.h says); the presence tickets come from the
// user-directory server over the transport. The peer: this program started
// again with --peer, the packet engine and transport set up as the server
// host sets them up, every logon accepted once its connect request's MAC
// checks out (under a key the benchmark's logons to it use), every request
// answered from a reply of ours' length (a welcome, a query reply) without
// reading it. The held logons and the logon rounds come from worker
// processes (this program with --worker), each bound to a loopback address
// of its own; the querier is this process, on an address of its own too.
//
// Equal terms: one request outstanding at a time (batch 1); 50 warm-up
// queries and 36 warm-up logons per side before the rounds; rounds
// alternating (ours, peer, ours, ...) so machine noise falls on both, the
// same workers and users serving both sides within a logon round; both
// servers started the same way at the same priority on the same CPUs (the
// first half of this process's CPUs stays with the clients); each side's
// priority and policy are read back and printed.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bench/uds_bench_sides.h"
#include "core/cim/cim_bodies.h"
#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_compose.h"
#include "crypto/sec_random.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/calendar.h"
#include "tests/support/core/logon_request.h"
#include "tests/support/servers/uds_tgt_ask.h"
#include "transport/com_ttp.h"
#include "transport/ttp.h"

namespace {

using namespace uds_bench;
using Bytes = std::vector<uint8_t>;

constexpr int kAccounts = 300;        // u000 .. u299
constexpr int kChurnUsers = 99;       // u001 .. u099: 16 groups of 6 log on and off in the logon rounds
constexpr int kHeldFirst = 100;       // watched: u100 .. u299
// The transport lets an address open about 8 connections at once before
// it slows it to about one a second: a worker opens at most 7 per server.
constexpr int kPerWorker = 6;         // users one worker holds, or logs on per side in the logon rounds
// The transport keeps at most 64 connections live per process: 42 held
// logons, the querier's, and room for the logon rounds' connections.
constexpr int kHolders = 7;           // 42 held logons: every 4th watched user
constexpr int kHeld = kHolders * kPerWorker;
constexpr int kHeldStep = 4;
constexpr int kWorkersPerRound = 12;  // 72 logons per round
constexpr int kWarmUpWorkers = 6;     // 36 logons per side before the rounds
constexpr int kWatched = 200;         // u100 .. u299, in each query
constexpr int kQueryRounds = 7, kQueriesPerRound = 400;
constexpr int kLogonRounds = 5;
constexpr const char* kPassword = "bench-pw";
constexpr const char* kNet = "127.77.";   // servers 127.77.0.x, clients 127.77.1.x
constexpr uint16_t kUdsPort = 9946, kCimPort = 9947;

uint32_t addr_of(int hi, int lo) { return (127u << 24) | (77u << 16) | (static_cast<uint32_t>(hi) << 8) | static_cast<uint32_t>(lo); }
std::string dotted(int hi, int lo) { return std::string(kNet) + std::to_string(hi) + "." + std::to_string(lo); }
std::string user_name(int i)
{
    char n[16];
    snprintf(n, sizeof n, "u%03d", i);
    return n;
}

Bytes statement(uint8_t type, const Bytes& body)
{
    Bytes m(kStHeader + ((body.size() + 3) & ~size_t{3}), 0);
    com_pack_com_sta(m.data(), m.data() + m.size(), type, 0, static_cast<uint16_t>(m.size() - kStHeader));
    std::copy(body.begin(), body.end(), m.begin() + kStHeader);
    return m;
}

// The body of the first statement of the type, and whether there was one.
bool find_statement(const Bytes& m, uint8_t type, Bytes* body)
{
    const uint8_t* p = m.data();
    const uint8_t* lim = p + m.size();
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, lim, &st);
        if (b > lim || st.length > lim - b) return false;
        if (st.type == type) {
            body->assign(b, b + st.length);
            return true;
        }
        p = b + st.length;
    }
    return false;
}

int32_t code_of(const Bytes& reply)
{
    int32_t code = -1;
    if (reply.size() >= 4) com_unpack_error(reply.data(), reply.data() + reply.size(), &code);
    return code;
}

// --- the client side: one engine per process, many connections ----------------------

struct Link {
    T_ComTtpTc* tc = nullptr;
    bool accepted = false, refused = false, gone = false;
    int replies = 0;
    Bytes reply;   // the last reply, or the connect reply
};

int32_t on_event(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                 uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    Link* l = static_cast<Link*>(com_ttp_get_tc_user(tc));
    if (l == nullptr) l = static_cast<Link*>(context);
    (void)request;
    (void)request_length;
    if (type == kMsg_Request) {   // a push: acknowledged
        uint8_t ok[8];
        const int32_t n = com_return_error(ok, sizeof ok, 0);
        com_ttp_reply_send(tc, msg, ok, static_cast<uint32_t>(n));
        return 0;
    }
    if (l) {
        if (type == kMsg_Accepted || type == kMsg_Refused || type == kMsg_Reply)
            l->reply.assign(reply, reply + (reply ? reply_length : 0));
        if (type == kMsg_Accepted) l->accepted = true;
        if (type == kMsg_Refused || type == kMsg_ConnectAborted) l->refused = true;
        if (type == kMsg_Reply) l->replies++;
        if (type == kMsg_Timeout || type == kMsg_Disconnected) l->gone = true;
    }
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

// Runs the transport until done, woken by its wake-ups; false after 20 s
// without it.
template <class Done>
bool pump(Done done)
{
    const auto t0 = Clock::now();
    while (true) {
        com_ttp_maint();
        if (done()) return true;
        if (Clock::now() - t0 > std::chrono::seconds(20)) return false;
        pollfd p{wake_fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
    }
}

bool net_start(uint32_t address)
{
    udp_set_read_priority(0);
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address);
    if (RFP_Init_Tables(0) != 0) return false;
    uint16_t port = 0;
    if (RFP_Init_Stream(&port) != 0) return false;
    com_ttp_init(1024);
    return true;
}

std::deque<Link> g_links;   // never freed: late events may still name them

Link* connect(uint32_t address, uint16_t port, const uint8_t* key, const Bytes& logon)
{
    g_links.emplace_back();
    Link* l = &g_links.back();
    const T_TtpEp ep{address, port, 0};
    l->tc = com_ttp_connect(0, 0, 1, &ep, key, on_event, l, l, logon.data(), static_cast<uint32_t>(logon.size()));
    if (l->tc == nullptr || !pump([&] { return l->accepted || l->refused || l->gone; }) || !l->accepted) return nullptr;
    return l;
}

bool ask(Link* l, const Bytes& req)
{
    const int before = l->replies;
    int32_t sent = kComTtp_NotNow;
    if (!pump([&] {
            sent = com_ttp_connected_request(l->tc, 0, l, req.data(), static_cast<uint32_t>(req.size()));
            return sent != kComTtp_NotNow;
        }) ||
        sent != kComTtp_Sent)
        return false;
    return pump([&] { return l->replies != before || l->gone; }) && l->replies != before;
}

// A presence ticket for the user from the user-directory server, over the
// one connection this process keeps to it.
Link* g_uds = nullptr;

// Closes the connection to the user-directory server (the next ticket
// opens another): the servers keep few connections live.
void uds_close()
{
    if (g_uds) com_ttp_disconnect_tc(g_uds->tc);
    g_uds = nullptr;
}

bool presence_ticket(int user, T_Ticket* out)
{
    Link*& l = g_uds;
    if (l == nullptr) l = connect(addr_of(0, 1), kUdsPort, nullptr, test_logon_request(kSvc_Uds, kDomain));
    if (l == nullptr) return false;
    uint8_t req[1024], s[16];
    const uint8_t id[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, static_cast<uint8_t>(user)}, hw[8] = {};
    const uint32_t n = uds_tgt_ask(kDomain, user_name(user).c_str(), kPassword, com_local_time(), id, hw, false, req,
                                   sizeof req, s);
    bool ok = n > 0 && ask(l, Bytes(req, req + n));
    T_Service sv{};
    if (ok) {
        const uint8_t* lim = l->reply.data() + l->reply.size();
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(l->reply.data(), lim, &st);
        int32_t code = -1;
        if (body <= lim && st.type == 31 && st.length <= lim - body)
            tkt_unpack_ticket(body, body + st.length, &code, &sv.ticket, s);
        ok = code == 0;
    }
    if (ok) {
        sv.ticket.held = 1;
        sec_random_16(sv.session_key);
        const int32_t m = uds_compose_get_svt(&sv, kUds_GetCimTicket, req, req + sizeof req);
        ok = m > 0 && ask(l, Bytes(req, req + m));
    }
    if (ok) {
        const uint8_t* lim = l->reply.data() + l->reply.size();
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(l->reply.data(), lim, &st);
        int32_t code = -1;
        *out = sv.ticket;
        if (body <= lim && st.type == kUds_CimTicket && st.length == lim - body)
            tkt_unpack_ticket(body, lim, &code, out, sv.session_key);
        ok = code == 0 && out->svcl.type == kSvc_Cim;
    }
    if (!ok) fprintf(stderr, "no presence ticket for %s\n", user_name(user).c_str());
    return ok;
}

// The session key of every logon to the peer, which reads no ticket but
// checks each connect request's MAC under it as ours does under the
// ticket's key.
const uint8_t kPeerKey[16] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xA5};

// Logs on with the ticket (a fresh authenticator each time, under a fresh
// session key or the peer's); the link, or null when refused.
Link* logon(const T_Ticket& t, uint32_t address, uint16_t port, bool peer)
{
    T_TkSession session{};
    session.time = com_local_time();
    if (peer) memcpy(session.key, kPeerKey, 16);
    else sec_random_16(session.key);
    Bytes m(2048);
    uint8_t* lim = m.data() + m.size();
    uint8_t* p = com_pack_service_header(m.data(), lim, kSvc_Cim, t.svcl.host, 1);
    uint8_t* st = p;
    p = tkt_encode_user_ticket(st + kStHeader, lim, &t, &session, nullptr);
    p = com_pad_4(p, lim, st + kStHeader);
    com_pack_com_sta(st, lim, kCim_Ticket, 0, static_cast<uint16_t>(p - st - kStHeader));
    p = com_pack_time_st(p, lim);
    m.resize(static_cast<size_t>(p - m.data()));
    Link* l = connect(address, port, session.key, m);
    Bytes welcome;
    if (l == nullptr || code_of(l->reply) != 0 || !find_statement(l->reply, kCim_Welcome, &welcome)) return nullptr;
    return l;
}

// A presence query that sets the asker's status to 1 (online) and names
// the accounts of the domain with the flag.
constexpr uint8_t kWatch = 0x80;
Bytes query_of(uint32_t domain, const std::vector<uint32_t>& accounts, uint8_t flag)
{
    Bytes body{1, 1};
    for (uint32_t a : accounts) {
        uint8_t x[16];
        const uint8_t* e = cim_pack_query_notify(x, x + sizeof x, domain, a, flag);
        const uint8_t* b = x;
        body.insert(body.end(), b, e);
    }
    return statement(kCim_Query, body);
}

uint32_t query_entry_size()
{
    uint8_t x[64];
    return static_cast<uint32_t>(cim_pack_query_reply(x, x + sizeof x, 1, 1, 0, 1) - x);
}

// --- the peer: accepts every logon, answers every request at once --------------------

Bytes g_peer_welcome, g_peer_answer;

int32_t peer_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    if (type == kMsg_Request)
        com_ttp_reply_send(tc, msg, g_peer_answer.data(), static_cast<uint32_t>(g_peer_answer.size()));
    else if (type != kMsg_Timeout && type != kMsg_Disconnected)
        com_ttp_reply_return(msg);
    return 0;
}

int32_t peer_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length)
{
    if (!com_ttp_auth_connect_request(msg, kPeerKey)) return 1;
    com_ttp_set_tc_con_handler(tc, peer_handler);
    const uint32_t n = std::min<uint32_t>(*reply_length, static_cast<uint32_t>(g_peer_welcome.size()));
    memcpy(reply, g_peer_welcome.data(), n);
    *reply_length = n;
    return 0;
}

// --peer ADDRESS PORT WELCOME_BYTES ANSWER_BYTES: serves as the server host
// serves, until SIGTERM.
int peer_main(char** argv)
{
    if (!client_begin()) return 2;
    const uint32_t address = static_cast<uint32_t>(strtoul(argv[0], nullptr, 10));
    const uint16_t port = static_cast<uint16_t>(atoi(argv[1]));
    const size_t welcome = strtoul(argv[2], nullptr, 10), answer = strtoul(argv[3], nullptr, 10);
    // Code 0, then a welcome of zeros; a query reply of zeros.
    uint8_t ok[8];
    const int32_t n = com_return_error(ok, sizeof ok, 0);
    g_peer_welcome.assign(ok, ok + n);
    if (welcome > g_peer_welcome.size() + kStHeader) {
        const Bytes w = statement(kCim_Welcome, Bytes(welcome - g_peer_welcome.size() - kStHeader, 0));
        g_peer_welcome.insert(g_peer_welcome.end(), w.begin(), w.end());
    }
    g_peer_answer = statement(kCim_QueryReply, Bytes(answer > kStHeader ? answer - kStHeader : 0, 0));
    signal(SIGTERM, [](int) { _exit(0); });
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address);
    if (RFP_Init(port) != 0 || gRFP_Stream == nullptr || gRFP_Stream->udp == nullptr) return 3;
    com_ttp_init(1024);
    com_ttp_set_conreq_handler(peer_conreq);
    printf("listening\n");
    fflush(stdout);
    while (true) {
        com_ttp_maint();
        pollfd p{wake_fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
    }
}

// --worker HI LO PEER_PORT: a client process on 127.77.HI.LO. It says
// "ready", then runs one command per line of standard input and answers
// "ok" or "fail" on standard output:
//   tickets FIRST COUNT     users FIRST.. get their presence tickets;
//   hold FIRST COUNT STEP WATCHER  users FIRST, FIRST+STEP, .. log on to
//                           both sides, go online and let the account
//                           WATCHER see them (each asks one query that
//                           watches it), and stay;
//   logon SIDE FIRST COUNT  users FIRST.. each log on to side 0 (ours) or 1
//                           (the peer) and disconnect at once; their
//                           tickets were got before.
// It ends with its standard input. The transport refuses an address that
// opens connections faster than about one a second for long, so each
// process opens a few dozen at most and the work is spread over many.
int worker_main(char** argv)
{
    if (!client_begin()) return 2;
    const uint16_t peer_port = static_cast<uint16_t>(atoi(argv[2]));
    if (!net_start(addr_of(atoi(argv[0]), atoi(argv[1])))) return 3;
    const uint32_t side_address[2] = {addr_of(0, 2), addr_of(0, 3)};
    const uint16_t side_port[2] = {kCimPort, peer_port};
    printf("ready\n");
    fflush(stdout);
    std::string line;
    std::map<int, T_Ticket> tickets;
    while (true) {
        com_ttp_maint();
        pollfd p[2] = {{wake_fd(), POLLIN, 0}, {0, POLLIN, 0}};
        poll(p, 2, 20);
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
        if (!(p[1].revents & (POLLIN | POLLHUP))) continue;
        char c;
        if (read(0, &c, 1) <= 0) return 0;
        if (c != '\n') {
            line += c;
            continue;
        }
        int side = 0, first = 0, count = 0;
        uint32_t watcher = 0;
        bool ok = false;
        if (sscanf(line.c_str(), "tickets %d %d", &first, &count) == 2 && first >= 0 && count > 0) {
            ok = true;
            for (int i = first; ok && i < first + count; i++) ok = presence_ticket(i, &tickets[i]);
        } else if (sscanf(line.c_str(), "hold %d %d %d %u", &first, &count, &side, &watcher) == 4 && side > 0) {
            ok = true;
            for (int i = first; ok && i < first + count * side; i += side) {
                T_Ticket t{};
                ok = presence_ticket(i, &t);
                const Bytes watch = query_of(t.domain.domain_id, {watcher}, kWatch);
                for (int s = 0; ok && s < 2; s++) {
                    Link* l = logon(t, side_address[s], side_port[s], s == 1);
                    ok = l != nullptr && ask(l, watch);
                }
            }
        } else if (sscanf(line.c_str(), "logon %d %d %d", &side, &first, &count) == 3 && (side == 0 || side == 1)) {
            ok = true;
            for (int i = first; ok && i < first + count; i++) {
                auto t = tickets.find(i);
                Link* l = t != tickets.end() ? logon(t->second, side_address[side], side_port[side], side == 1) : nullptr;
                if (l) com_ttp_disconnect_tc(l->tc);
                ok = l != nullptr;
            }
        }
        if (line.rfind("logon", 0) != 0) uds_close();
        line.clear();
        printf(ok ? "ok\n" : "fail\n");
        fflush(stdout);
    }
}

// A worker's pipes, as this process holds them.
struct Worker {
    pid_t pid = -1;
    int in = -1;    // its standard input
    FILE* out = nullptr;

    bool start(const char* self, int index, uint16_t peer_port)
    {
        int i[2], o[2];   // neither end left open in later children
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return false;
        const std::string hi = "2", lo = std::to_string(1 + index), port = std::to_string(peer_port);
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            execl(self, self, "--worker", hi.c_str(), lo.c_str(), port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = fdopen(o[0], "r");
        return pid > 0 && out != nullptr && answer() == "ready";
    }
    std::string answer()
    {
        char buf[64];
        if (!fgets(buf, sizeof buf, out)) return "";
        buf[strcspn(buf, "\n")] = '\0';
        return buf;
    }
    bool command(const std::string& text)
    {
        const std::string line = text + "\n";
        return write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && answer() == "ok";
    }
    void stop()
    {
        if (in >= 0) close(in);
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (out) fclose(out);
        in = -1;
        pid = -1;
        out = nullptr;
    }
};

std::string settings_of(pid_t pid)
{
    char text[160];
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    const int policy = sched_getscheduler(pid);
    snprintf(text, sizeof text, "pid %d, nice %d, policy %s", static_cast<int>(pid), nice,
             policy == SCHED_OTHER ? "SCHED_OTHER" : "other");
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && strcmp(argv[1], "--peer") == 0) return peer_main(argv + 2);
    if (argc >= 5 && strcmp(argv[1], "--worker") == 0) return worker_main(argv + 2);
    signal(SIGPIPE, SIG_IGN);
    if (!begin()) return 1;
    setenv("TZ", "UTC", 1);
    const std::string cfg = dir() + "/dornak.cfg";
    char text[1024];
    snprintf(text, sizeof text,
             "DOMAIN=%s; UDS_PATH=%s/uds; UDS_IP=%s; UDS_PORT=%u; UDS_DB_PASS=bench-db-pass; UDS_SUPER=op@%s;"
             " CIM_NAME=%s; CIM_IP=%s; CIM_PORT=%u; CIM_PATH=%s/cim; CIM_DB_PASS=bench-cim-pass;"
             " CDS_NAME=cds.%s; CDS_IP=%s; CDS_PORT=9948; SRV_LOG_FILE=%s/srv.log;",
             kDomain, dir().c_str(), dotted(0, 1).c_str(), kUdsPort, kDomain, dotted(0, 2).c_str(),
             dotted(0, 2).c_str(), kCimPort, dir().c_str(), kDomain, dotted(0, 4).c_str(), dir().c_str());
    std::string accounts = std::string("op@") + kDomain + " op-pw\n";
    for (int i = 0; i < kAccounts; i++) accounts += user_name(i) + "@" + kDomain + " " + kPassword + "\n";
    bool ok = write_file(cfg, text) && write_file(dir() + "/accounts", accounts) &&
              mkdir((dir() + "/uds").c_str(), 0700) == 0 && mkdir((dir() + "/cim").c_str(), 0700) == 0 &&
              run({DORNAK_SERVER_PROGRAM, "provision", "--config", cfg, "--accounts", dir() + "/accounts"});
    const pid_t uds = ok ? spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "uds"}, true) : -1;
    const pid_t cim = ok ? spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "cim"}, true) : -1;
    ok = ok && uds > 0 && cim > 0 && net_start(addr_of(1, 10));
    if (!ok) fprintf(stderr, "set-up failed\n");

    // The querier's ticket; our welcome's length.
    T_Ticket querier{};
    ok = ok && presence_ticket(0, &querier);
    Link* ours_q = ok ? logon(querier, addr_of(0, 2), kCimPort, false) : nullptr;
    ok = ok && ours_q != nullptr;
    const size_t welcome = ok ? ours_q->reply.size() : 0;
    const uint32_t entry = query_entry_size();
    const uint32_t answer = kStHeader + ((kHeld * entry + 3) & ~3u);
    uds_close();
    const uint16_t peer_port = free_port();
    const pid_t peer = ok ? spawn({argv[0], "--peer", std::to_string(addr_of(0, 3)), std::to_string(peer_port),
                                   std::to_string(welcome), std::to_string(answer)},
                                  true)
                          : -1;
    Link* peer_q = peer > 0 ? logon(querier, addr_of(0, 3), peer_port, true) : nullptr;
    if (ok && peer_q == nullptr) fprintf(stderr, "the peer did not start or accept (%d)\n", static_cast<int>(peer));
    ok = ok && peer_q != nullptr;
    constexpr int kLogonWorkers = kWarmUpWorkers + kLogonRounds * kWorkersPerRound;
    std::vector<Worker> workers(kHolders + kLogonWorkers);
    for (size_t w = 0; ok && w < workers.size(); w++) {
        ok = workers[w].start(argv[0], static_cast<int>(w), peer_port);
        if (!ok) fprintf(stderr, "worker %zu did not start\n", w);
    }
    for (int h = 0; ok && h < kHolders; h++)
        ok = workers[h].command("hold " + std::to_string(kHeldFirst + h * kPerWorker * kHeldStep) + " " +
                                std::to_string(kPerWorker) + " " + std::to_string(kHeldStep) + " " +
                                std::to_string(querier.user.account_id));
    // Logon worker w logs on users first_of(w).. (16 groups of 6 in turn).
    auto first_of = [](int w) { return 1 + (w % (kChurnUsers / kPerWorker)) * kPerWorker; };
    for (int w = 0; ok && w < kLogonWorkers; w++)
        ok = workers[kHolders + w].command("tickets " + std::to_string(first_of(w)) + " " + std::to_string(kPerWorker));
    if (!ok) fprintf(stderr, "logons or workers failed\n");

    // The query: the watched users in the server's order (account ids
    // follow the provisioning order), no watch bit, so nothing is pushed.
    const uint32_t first_id = querier.user.account_id;
    std::vector<uint32_t> watched;
    for (int i = 0; i < kWatched; i++) watched.push_back(first_id + kHeldFirst + i);
    const Bytes query = query_of(querier.domain.domain_id, watched, 0);
    auto queried = [&](Link* l) {
        Bytes r;
        if (ask(l, query) && find_statement(l->reply, kCim_QueryReply, &r) && r.size() >= kHeld * entry) return true;
        fprintf(stderr, "a query was not answered in full (%s: %zu bytes, code %d, %zu in its list)\n",
                l == ours_q ? "ours" : "peer", l->reply.size(), static_cast<int>(code_of(l->reply)), r.size());
        return false;
    };
    Rounds qr, lr;
    ok = ok && alternate(cim, [&] { return queried(ours_q); }, peer, [&] { return queried(peer_q); }, kQueryRounds,
                         kQueriesPerRound, &qr);

    // Logons: the churn users in turn, a worker's share at a time; the
    // workers of a round serve both sides, ours first.
    auto logons = [&](int side, int from, int count, pid_t server) {
        const double c0 = cpu_seconds(server);
        const auto t0 = Clock::now();
        for (int w = from; w < from + count; w++) {
            if (!workers[kHolders + w].command("logon " + std::to_string(side) + " " + std::to_string(first_of(w)) +
                                               " " + std::to_string(kPerWorker)))
                return Result{0, 0};
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const int n = count * kPerWorker;
        return Result{n / secs, (cpu_seconds(server) - c0) * 1e6 / n};
    };
    ok = ok && logons(0, 0, kWarmUpWorkers, cim).per_sec > 0 && logons(1, 0, kWarmUpWorkers, peer).per_sec > 0;
    for (int r = 0; ok && r < kLogonRounds; r++) {
        const int from = kWarmUpWorkers + r * kWorkersPerRound;
        lr.ours.push_back(logons(0, from, kWorkersPerRound, cim));
        lr.kdc.push_back(logons(1, from, kWorkersPerRound, peer));
        ok = lr.ours.back().per_sec > 0 && lr.kdc.back().per_sec > 0;
    }
    if (!ok) fprintf(stderr, "the rounds failed\n");

    const std::string ours_set = cim > 0 ? settings_of(cim) : "", peer_set = peer > 0 ? settings_of(peer) : "";
    for (Worker& w : workers) w.stop();
    end_server(peer);
    end_server(cim);
    end_server(uds);
    end(ok);
    if (!ok) return 1;
    auto cpu = [](const std::vector<Result>& v) {
        double s = 0;
        for (const Result& r : v) s += r.cpu_us / static_cast<double>(v.size());
        return s;
    };
    printf("presence server on loopback against an empty handler on the same transport, %s;\n"
           "  ours: dornak-server --service cim (%s); peer: %s --peer (%s); one request outstanding,"
           " %d warm-up requests per side, rounds alternating\n",
           pinning(), ours_set.c_str(), argv[0], peer_set.c_str(), kWarmUp);
    const double qo = median(qr.ours, &Result::per_sec), qp = median(qr.kdc, &Result::per_sec);
    printf("queries (%d watched, %d logged on: the querier and %d processes on their own addresses, %d per round, %d rounds):\n",
           kWatched, kHeld + 1, kHolders, kQueriesPerRound, kQueryRounds);
    printf("  queries/s (median round): ours %.0f  peer %.0f  ratio %.2f (target >= 0.7)\n", qo, qp, qo / qp);
    printf("  server CPU per query (all rounds): ours %.1f us  peer %.1f us  ratio peer/ours %.2f\n", cpu(qr.ours),
           cpu(qr.kdc), cpu(qr.kdc) / cpu(qr.ours));
    const double lo = median(lr.ours, &Result::per_sec), lp = median(lr.kdc, &Result::per_sec);
    printf("logons (%d users in turn, each logon then a disconnect, %d per round from %d processes on their own"
           " addresses, %d rounds, %d warm-up logons per side):\n",
           kChurnUsers / kPerWorker * kPerWorker, kWorkersPerRound * kPerWorker, kWorkersPerRound, kLogonRounds, kWarmUpWorkers * kPerWorker);
    printf("  logons/s (median round): ours %.0f  peer %.0f  ratio %.2f (target >= 0.5)\n", lo, lp, lo / lp);
    printf("  server CPU per logon (all rounds): ours %.1f us  peer %.1f us  ratio peer/ours %.2f\n", cpu(lr.ours),
           cpu(lr.kdc), cpu(lr.kdc) / cpu(lr.ours));
    return 0;
}
