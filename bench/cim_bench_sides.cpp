// The sides and clients of the presence-server benchmarks (see
// cim_bench_sides.h).
#include "bench/cim_bench_sides.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
#include "tests/support/servers/cim_logon_request.h"
#include "tests/support/servers/statement_bytes.h"
#include "tests/support/servers/uds_tgt_ask.h"
#include "transport/ttp.h"

namespace cim_bench {

using namespace uds_bench;
using statement_bytes::code_of;
using statement_bytes::find_statement;
using statement_bytes::statement;

namespace {

int g_net = 77;
std::deque<Link> g_links;   // never freed: late events may still name them
Link* g_uds = nullptr;

// The session key of every logon to the peer, which reads no ticket but
// checks each connect request's MAC under it as ours does under the
// ticket's key.
const uint8_t kPeerKey[16] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xA5};

int32_t on_event(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                 uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    Link* l = static_cast<Link*>(com_ttp_get_tc_user(tc));
    if (l == nullptr) l = static_cast<Link*>(context);
    if (type == kMsg_Request) {   // a push: counted and acknowledged
        if (l) {
            l->pushes++;
            if (request_length > 0) l->push_bytes[request[0]] = request_length;
            for (uint8_t t : statement_bytes::statement_types(Bytes(request, request + request_length))) l->pushed[t]++;
        }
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

Link* connect(uint32_t address, uint16_t port, const uint8_t* key, const Bytes& logon)
{
    g_links.emplace_back();
    Link* l = &g_links.back();
    const T_TtpEp ep{address, port, 0};
    l->tc = com_ttp_connect(0, 0, 1, &ep, key, on_event, l, l, logon.data(), static_cast<uint32_t>(logon.size()));
    if (l->tc == nullptr || !pump([&] { return l->accepted || l->refused || l->gone; }) || !l->accepted) return nullptr;
    return l;
}

// --- the peer: accepts every logon, answers every request at once --------------------

Bytes g_peer_welcome, g_peer_answer, g_peer_code;
int g_peer_code_only = -1;   // requests starting with a statement of this type get code 0 alone
// After each request answered, g_peer_pushes pushes of g_peer_push go to
// other connections in turn; a push waits while its connection has one
// outstanding (waiting, by connection).
int g_peer_pushes = 0;
Bytes g_peer_push;
std::vector<T_ComTtpTc*> g_peer_conns;
size_t g_peer_turn = 0;
std::vector<std::pair<T_ComTtpTc*, int>> g_peer_waiting;

int& peer_waiting(T_ComTtpTc* tc)
{
    for (auto& w : g_peer_waiting)
        if (w.first == tc) return w.second;
    g_peer_waiting.emplace_back(tc, 0);
    return g_peer_waiting.back().second;
}

void peer_send_waiting()
{
    for (auto& w : g_peer_waiting)
        while (w.second > 0 && com_ttp_connected_request(w.first, 0, nullptr, g_peer_push.data(),
                                                         static_cast<uint32_t>(g_peer_push.size())) == kComTtp_Sent)
            w.second--;
}

void peer_push_from(const T_ComTtpTc* asker)
{
    for (int i = 0, tried = 0; i < g_peer_pushes && tried < static_cast<int>(g_peer_conns.size()); tried++) {
        T_ComTtpTc* to = g_peer_conns[g_peer_turn++ % g_peer_conns.size()];
        if (to == asker) continue;
        peer_waiting(to)++;
        i++;
    }
    peer_send_waiting();
}

int32_t peer_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t* request, uint32_t request_length,
                     uint8_t*, uint32_t)
{
    if (type == kMsg_Request) {
        const bool code_only = g_peer_code_only >= 0 && request != nullptr && request_length >= kStHeader &&
                               request[0] == g_peer_code_only;
        const Bytes& a = code_only ? g_peer_code : g_peer_answer;
        com_ttp_reply_send(tc, msg, a.data(), static_cast<uint32_t>(a.size()));
        if (g_peer_pushes > 0) peer_push_from(tc);
    } else if (type == kMsg_Timeout || type == kMsg_Disconnected) {
        g_peer_conns.erase(std::remove(g_peer_conns.begin(), g_peer_conns.end(), tc), g_peer_conns.end());
        peer_waiting(tc) = 0;
    } else {
        com_ttp_reply_return(msg);
        if (type == kMsg_Reply) peer_send_waiting();
    }
    return 0;
}

int32_t peer_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length)
{
    if (!com_ttp_auth_connect_request(msg, kPeerKey)) return 1;
    com_ttp_set_tc_con_handler(tc, peer_handler);
    g_peer_conns.push_back(tc);
    const uint32_t n = std::min<uint32_t>(*reply_length, static_cast<uint32_t>(g_peer_welcome.size()));
    memcpy(reply, g_peer_welcome.data(), n);
    *reply_length = n;
    return 0;
}

}  // namespace

void use_net(int second_octet) { g_net = second_octet; }

uint32_t addr_of(int hi, int lo)
{
    return (127u << 24) | (static_cast<uint32_t>(g_net) << 16) | (static_cast<uint32_t>(hi) << 8) |
           static_cast<uint32_t>(lo);
}

std::string dotted(int hi, int lo)
{
    return "127." + std::to_string(g_net) + "." + std::to_string(hi) + "." + std::to_string(lo);
}

std::string user_name(int i)
{
    char n[16];
    snprintf(n, sizeof n, "u%03d", i);
    return n;
}

std::string cim_folder() { return dir() + "/cim"; }

bool start_ours(int accounts, const std::string& extra, pid_t* uds, pid_t* cim)
{
    *uds = *cim = -1;
    const std::string cfg = dir() + "/dornak.cfg";
    char text[1024];
    snprintf(text, sizeof text,
             "DOMAIN=%s; UDS_PATH=%s/uds; UDS_IP=%s; UDS_PORT=%u; UDS_DB_PASS=bench-db-pass; UDS_SUPER=op@%s;"
             " CIM_NAME=%s; CIM_IP=%s; CIM_PORT=%u; CIM_PATH=%s; CIM_DB_PASS=bench-cim-pass;"
             " CDS_NAME=cds.%s; CDS_IP=%s; CDS_PORT=%u; CDS_PATH=%s/cds; CDS_DB_PASS=bench-cds-pass;"
             " SRV_LOG_FILE=%s/srv.log;",
             kDomain, dir().c_str(), dotted(0, 1).c_str(), kUdsPort, kDomain, dotted(0, 2).c_str(),
             dotted(0, 2).c_str(), kCimPort, cim_folder().c_str(), kDomain, dotted(0, 4).c_str(), kCdsPort,
             dir().c_str(), dir().c_str());
    std::string list = std::string("op@") + kDomain + " op-pw\n";
    for (int i = 0; i < accounts; i++) list += user_name(i) + "@" + kDomain + " " + kPassword + "\n";
    const bool ok = write_file(cfg, text + extra) && write_file(dir() + "/accounts", list) &&
                    mkdir((dir() + "/uds").c_str(), 0700) == 0 && mkdir(cim_folder().c_str(), 0700) == 0 &&
                    mkdir((dir() + "/cds").c_str(), 0700) == 0 &&
                    run({DORNAK_SERVER_PROGRAM, "provision", "--config", cfg, "--accounts", dir() + "/accounts"});
    if (ok) *uds = spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "uds"}, true);
    if (ok) *cim = spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "cim"}, true);
    return *uds > 0 && *cim > 0;
}

pid_t start_ours_cds()
{
    return spawn({DORNAK_SERVER_PROGRAM, "--config", dir() + "/dornak.cfg", "--service", "cds"}, true);
}

bool pump(const std::function<bool()>& done, int fd)
{
    const auto t0 = Clock::now();
    while (true) {
        com_ttp_maint();
        if (done()) return true;
        if (Clock::now() - t0 > std::chrono::seconds(20)) return false;
        pollfd p[2] = {{wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        poll(p, fd >= 0 ? 2 : 1, 20);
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

// The servers keep few connections live: the next ticket opens another.
void uds_close()
{
    if (g_uds) com_ttp_disconnect_tc(g_uds->tc);
    g_uds = nullptr;
}

namespace {

// A service ticket of the kind (a request of the user-directory server)
// for the user, as service svc answers it with a reply of reply_type.
bool service_ticket(int user, int32_t kind, uint8_t reply_type, uint8_t svc, T_Ticket* out)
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
        const int32_t m = uds_compose_get_svt(&sv, kind, req, req + sizeof req);
        ok = m > 0 && ask(l, Bytes(req, req + m));
    }
    if (ok) {
        const uint8_t* lim = l->reply.data() + l->reply.size();
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(l->reply.data(), lim, &st);
        int32_t code = -1;
        *out = sv.ticket;
        if (body <= lim && st.type == reply_type && st.length == lim - body)
            tkt_unpack_ticket(body, lim, &code, out, sv.session_key);
        ok = code == 0 && out->svcl.type == svc;
    }
    if (!ok) fprintf(stderr, "no ticket of service %d for %s\n", svc, user_name(user).c_str());
    return ok;
}

}  // namespace

bool presence_ticket(int user, T_Ticket* out) { return service_ticket(user, kUds_GetCimTicket, kUds_CimTicket, kSvc_Cim, out); }

bool place_ticket(int user, T_Ticket* out) { return service_ticket(user, kUds_GetCdsTicket, kUds_CdsTicket, kSvc_Cds, out); }

// A fresh authenticator each time, under a fresh session key or the peer's.
Link* logon_with(const std::function<Bytes(const T_TkSession&)>& request, uint32_t address, uint16_t port, bool peer)
{
    T_TkSession session{};
    session.time = com_local_time();
    if (peer) memcpy(session.key, kPeerKey, 16);
    else sec_random_16(session.key);
    return connect(address, port, session.key, request(session));
}

Link* logon(const T_Ticket& t, uint32_t address, uint16_t port, bool peer)
{
    Link* l = logon_with([&](const T_TkSession& session) { return cim_logon_request(t, session); }, address, port, peer);
    Bytes welcome;
    if (l == nullptr || code_of(l->reply) != 0 || !find_statement(l->reply, kCim_Welcome, &welcome)) return nullptr;
    return l;
}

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

int peer_main(char** argv)
{
    if (!client_begin()) return 2;
    const uint32_t address = static_cast<uint32_t>(strtoul(argv[0], nullptr, 10));
    const uint16_t port = static_cast<uint16_t>(atoi(argv[1]));
    const size_t welcome = strtoul(argv[2], nullptr, 10), answer = strtoul(argv[3], nullptr, 10);
    // Code 0, then a welcome of zeros; a query reply of zeros, or code 0.
    uint8_t ok[8];
    const int32_t n = com_return_error(ok, sizeof ok, 0);
    g_peer_welcome.assign(ok, ok + n);
    if (welcome > g_peer_welcome.size() + kStHeader) {
        const Bytes w = statement(kCim_Welcome, Bytes(welcome - g_peer_welcome.size() - kStHeader, 0));
        g_peer_welcome.insert(g_peer_welcome.end(), w.begin(), w.end());
    }
    g_peer_code.assign(ok, ok + n);
    if (argv[4] != nullptr) g_peer_code_only = atoi(argv[4]);
    if (argv[4] != nullptr && argv[5] != nullptr && argv[6] != nullptr) {
        g_peer_pushes = atoi(argv[5]);
        const size_t bytes = strtoul(argv[6], nullptr, 10);
        g_peer_push = statement(kCim_QueryReply, Bytes(bytes > kStHeader ? bytes - kStHeader : 0, 0));
    }
    if (answer == 0) g_peer_answer.assign(ok, ok + n);
    else g_peer_answer = statement(kCim_QueryReply, Bytes(answer > kStHeader ? answer - kStHeader : 0, 0));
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
        peer_send_waiting();
        pollfd p{wake_fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
    }
}

pid_t start_peer(const char* self, size_t welcome_bytes, size_t answer_bytes, uint16_t* port, int code_only_type,
                 int pushes, size_t push_bytes)
{
    *port = free_port();
    std::vector<std::string> argv = {self, "--peer", std::to_string(addr_of(0, 3)), std::to_string(*port),
                                     std::to_string(welcome_bytes), std::to_string(answer_bytes)};
    if (code_only_type >= 0) argv.push_back(std::to_string(code_only_type));
    if (code_only_type >= 0 && pushes > 0) {
        argv.push_back(std::to_string(pushes));
        argv.push_back(std::to_string(push_bytes));
    }
    return spawn(argv, true);
}

int worker_main(int hi, int lo, const std::function<bool(const std::string&)>& command)
{
    if (!client_begin()) return 2;
    if (!net_start(addr_of(hi, lo))) return 3;
    printf("ready\n");
    fflush(stdout);
    std::string line;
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
        const bool ok = command(line);
        line.clear();
        printf(ok ? "ok\n" : "fail\n");
        fflush(stdout);
    }
}

bool Worker::start(const char* self, int hi, int lo, const std::vector<std::string>& args,
                   const std::vector<int>& inherit)
{
    int i[2], o[2];   // neither end left open in later children
    if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return false;
    std::vector<std::string> a = {self, "--worker", std::to_string(hi), std::to_string(lo)};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        dup2(i[0], 0);
        dup2(o[1], 1);
        for (int fd : inherit) fcntl(fd, F_SETFD, 0);
        execv(self, argv.data());
        _exit(127);
    }
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = fdopen(o[0], "r");
    return pid > 0 && out != nullptr && answer() == "ready";
}

std::string Worker::answer()
{
    char buf[64];
    if (!fgets(buf, sizeof buf, out)) return "";
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

bool Worker::send(const std::string& text)
{
    const std::string line = text + "\n";
    return write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool Worker::answered_ok() { return answer() == "ok"; }

bool Worker::command(const std::string& text) { return send(text) && answered_ok(); }

bool Worker::command(const std::string& text, std::string* said)
{
    if (!send(text)) return false;
    for (std::string a = answer(); !a.empty(); a = answer()) {
        if (a == "ok" || a == "fail") return a == "ok";
        *said += a + "\n";
    }
    return false;
}

void Worker::stop()
{
    if (in >= 0) close(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (out) fclose(out);
    in = -1;
    pid = -1;
    out = nullptr;
}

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

}  // namespace cim_bench
