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
#include <unordered_map>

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
#include "tests/support/crypto/crypto_test_util.h"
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

// Read by addr_of and dotted at each call, so an address made before use_net keeps the old octet.
int g_net = 77;
// A deque because emplace_back leaves earlier elements where they are: the transport holds plain
// Link pointers, which a growing vector would break.
std::deque<Link> g_links;   // never freed: late events may still name them
// Opened by service_ticket when first needed and dropped by uds_close. It stays null after a
// failed connect, so the next ticket tries again.
Link* g_uds = nullptr;

// The session key of every logon to the peer, which reads no ticket but
// checks each connect request's MAC under it as ours does under the
// ticket's key.
const uint8_t kPeerKey[16] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xA5};

// Turns the transport's events into flags and counters on the Link. Nothing waits in here: connect
// and ask poll those fields through pump, so a new outcome needs a field here and a test there.
int32_t on_event(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                 uint32_t request_length, uint8_t* reply, uint32_t reply_length)
{
    Link* l = static_cast<Link*>(com_ttp_get_tc_user(tc));
    if (l == nullptr) l = static_cast<Link*>(context);
    if (type == kMsg_Request) {   // a push: counted and acknowledged
        if (l) {
            l->pushes++;
            // Indexed by the push's first byte, which fits the 256 entries whatever its value. An
            // empty push has no such byte and is only counted.
            if (request_length > 0) l->push_bytes[request[0]] = request_length;
            l->last_push.assign(request, request + request_length);
            for (uint8_t t : statement_bytes::statement_types(Bytes(request, request + request_length))) l->pushed[t]++;
        }
        // The acknowledgement goes out even when no link was found. This path returns early
        // because msg is used up by the reply and must not reach ttp_reply_return below.
        uint8_t ok[8];
        const int32_t n = com_return_error(ok, sizeof ok, 0);
        com_ttp_reply_send(tc, msg, ok, static_cast<uint32_t>(n));
        return 0;
    }
    if (l) {
        // Connect replies and request replies share one buffer, each replacing the last, so a
        // caller must read l->reply before its next ask. A null reply empties the buffer, as the
        // length is taken as 0 then.
        if (type == kMsg_Accepted || type == kMsg_Refused || type == kMsg_Reply)
            l->reply.assign(reply, reply + (reply ? reply_length : 0));
        if (type == kMsg_Accepted) l->accepted = true;
        if (type == kMsg_Refused || type == kMsg_ConnectAborted) l->refused = true;
        if (type == kMsg_Reply) l->replies++;
        if (type == kMsg_Timeout || type == kMsg_Disconnected) l->gone = true;
    }
    // By now l->reply has its own copy of the bytes, so nothing reads the message after it is
    // given back.
    if (type != kMsg_Timeout && type != kMsg_Disconnected) ttp_reply_return(msg);
    return 0;
}

// Sends the logon as the connect request's data and runs the transport until the link is accepted,
// refused or gone, or pump gives up. On failure the Link stays in g_links and only the caller gets
// null.
Link* connect(uint32_t address, uint16_t port, const uint8_t* key, const Bytes& logon)
{
    g_links.emplace_back();
    Link* l = &g_links.back();
    const T_TtpEp ep{address, port, 0};
    l->tc = com_ttp_connect(0, 0, 1, &ep, key, on_event, l, l, logon.data(), static_cast<uint32_t>(logon.size()));
    // pump also returns true for a refused or lost link, hence the second look at accepted.
    if (l->tc == nullptr || !pump([&] { return l->accepted || l->refused || l->gone; }) || !l->accepted) return nullptr;
    return l;
}

// --- the peer: accepts every logon, answers every request at once --------------------

PeerPlan g_plan;
// Built once by peer_main before it listens. g_peer_waiting points at these and at the plan's
// pushes without copying, so they must not change while the peer serves.
Bytes g_peer_welcome, g_peer_answer, g_peer_code, g_peer_push;
// Stays -1 when the plan has no records, which is how peer_logoff knows to skip the write.
int g_record_fd = -1;
// The live connection of each client address, and the pushes the
// transport could not take yet.
std::unordered_map<uint32_t, T_ComTtpTc*> g_peer_tcs;
std::deque<std::pair<T_ComTtpTc*, const Bytes*>> g_peer_waiting;
// Every live connection, and the next one to take a room push.
std::vector<T_ComTtpTc*> g_peer_conns;
// Runs on from request to request and is reduced modulo the current number of connections, so it
// stays valid as they come and go.
size_t g_peer_turn = 0;

uint32_t address_of(T_ComTtpTc* tc)
{
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    return ep.address;
}

// The other client of a caller's or callee's pair, or null.
T_ComTtpTc* partner_of(T_ComTtpTc* tc)
{
    // Pairs live on x.x.2.1 to x.x.2.2P. With pairs = 3, low octet 1 gives 1 + 3 = 4 and low octet
    // 5 gives 5 - 3 = 2, while 7, or any other third octet, gives null. With pairs = 0 every
    // address gives null.
    const uint32_t a = address_of(tc);
    const int lo = static_cast<int>(a & 0xFF), p = g_plan.pairs;
    if (((a >> 8) & 0xFF) != 2 || lo < 1 || lo > 2 * p) return nullptr;
    const auto it = g_peer_tcs.find((a & ~0xFFu) | static_cast<uint32_t>(lo <= p ? lo + p : lo - p));
    return it == g_peer_tcs.end() ? nullptr : it->second;
}

// Sends at once only if nothing is waiting, since otherwise this push would overtake older ones.
// Any result but kComTtp_NotNow counts as done and is not tried again. A null tc is a client whose
// partner is not connected.
void peer_push(T_ComTtpTc* tc, const Bytes* m)
{
    if (tc == nullptr) return;
    if (g_peer_waiting.empty() &&
        com_ttp_connected_request(tc, 0, nullptr, m->data(), static_cast<uint32_t>(m->size())) != kComTtp_NotNow)
        return;
    g_peer_waiting.emplace_back(tc, m);
}

// The plan's pushes after a request: to the other connections in turn.
void peer_push_room(const T_ComTtpTc* asker)
{
    // Counts tries apart from pushes, so no connection is visited twice for one request. With 3
    // connections, the asker among them, and pushes = 5, the loop ends after 3 tries and 2 pushes.
    for (int i = 0, tried = 0; i < g_plan.pushes && tried < static_cast<int>(g_peer_conns.size()); tried++) {
        // The turn moves on for the asker too. With 10 connections, the turn at 4, pushes = 2 and
        // the asker at place 5, the pushes go to 4 and 6 and the next request starts at 7.
        T_ComTtpTc* to = g_peer_conns[g_peer_turn++ % g_peer_conns.size()];
        if (to == asker) continue;
        peer_push(to, &g_peer_push);
        i++;
    }
}

// Keeps the order of the queue: the first push the transport cannot take ends the round and stays
// in front, and the later ones wait behind it until peer_main's next turn.
void peer_push_waiting()
{
    while (!g_peer_waiting.empty()) {
        const auto [tc, m] = g_peer_waiting.front();
        if (com_ttp_connected_request(tc, 0, nullptr, m->data(), static_cast<uint32_t>(m->size())) == kComTtp_NotNow)
            return;
        g_peer_waiting.pop_front();
    }
}

// Takes the connection out of the map, the list and the queue, so that no later push names it, and
// then writes the client's record if the plan asks for one.
void peer_logoff(T_ComTtpTc* tc)
{
    const uint32_t a = address_of(tc);
    const auto it = g_peer_tcs.find(a);
    // The address may have connected again meanwhile. The entry is erased only if it still names
    // this connection, so that a newer one keeps its place.
    if (it != g_peer_tcs.end() && it->second == tc) g_peer_tcs.erase(it);
    std::erase(g_peer_conns, tc);
    std::erase_if(g_peer_waiting, [tc](const auto& w) { return w.first == tc; });
    if (g_record_fd < 0) return;
    const Bytes record(g_plan.record_bytes, 0x5A);
    const off_t at = static_cast<off_t>((a & 0xFFFF) * g_plan.record_bytes);
    // Runs inside the handler, which returns only after the data is synced, so the cost of the
    // sync falls on the peer's serving loop. A failure is reported but the peer goes on.
    if (pwrite(g_record_fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
        fdatasync(g_record_fd) != 0)
        fprintf(stderr, "peer: the record write failed\n");
}

int32_t peer_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t* request, uint32_t request_length,
                     uint8_t*, uint32_t)
{
    if (type == kMsg_Request) {
        // Only the first statement's type is read, to pick the answer.
        T_ComSt st{};
        const uint8_t* lim = request + request_length;
        // An end past lim means the statement does not fit in the request, which is then treated
        // as untyped and gets the plain answer. Without pairs the statement is not unpacked at
        // all.
        const bool typed = g_plan.pairs > 0 && com_unpack_com_st(request, lim, &st) <= lim;
        const Bytes* answer = &g_peer_answer;
        const Bytes* push = nullptr;
        if (typed && st.type == kCim_ConReq) answer = &g_plan.conreq_reply, push = &g_plan.conreq_push;
        if (typed && st.type == kCim_ConRep) answer = &g_plan.conrep_reply, push = &g_plan.conrep_push;
        // Tested last, so it overrides the answer chosen above but leaves the push as it was. The
        // length test comes before the read of the first byte.
        if (g_plan.code_only_type >= 0 && request_length >= kStHeader && request[0] == g_plan.code_only_type)
            answer = &g_peer_code;
        // The asker's reply is sent before any push is tried. Sending it also uses up msg, so only
        // the last branch below hands the message back.
        com_ttp_reply_send(tc, msg, answer->data(), static_cast<uint32_t>(answer->size()));
        if (push != nullptr) peer_push(partner_of(tc), push);
        if (g_plan.pushes > 0) peer_push_room(tc);
    } else if (type == kMsg_Timeout || type == kMsg_Disconnected) {
        peer_logoff(tc);
    } else {
        com_ttp_reply_return(msg);
    }
    return 0;
}

// Checks the MAC before it stores anything, so a refused request (return 1) leaves no trace in the
// tables.
int32_t peer_conreq(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length)
{
    if (!com_ttp_auth_connect_request(msg, kPeerKey)) return 1;
    com_ttp_set_tc_con_handler(tc, peer_handler);
    // A second connection from the same address takes over the map entry. The older one stays in
    // g_peer_conns until its own logoff.
    g_peer_tcs[address_of(tc)] = tc;
    g_peer_conns.push_back(tc);
    // On entry *reply_length is the room in reply, on return the bytes used, so a welcome longer
    // than the room is cut.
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
    // Pads to at least three digits: 7 gives "u007" and 1000 gives "u1000". start_ours provisions
    // these same names, so tickets are asked for accounts that exist only while i is below its
    // account count.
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
    // The chain stops at the first step that fails, and then neither service is started and both
    // pids stay -1. The order matters: provisioning reads the two files and runs once the folders
    // exist. mkdir fails on a folder already there, so this works once per dir().
    const bool ok = write_file(cfg, text + extra) && write_file(dir() + "/accounts", list) &&
                    mkdir((dir() + "/uds").c_str(), 0700) == 0 && mkdir(cim_folder().c_str(), 0700) == 0 &&
                    mkdir((dir() + "/cds").c_str(), 0700) == 0 &&
                    run({DORNAK_SERVER_PROGRAM, "provision", "--config", cfg, "--accounts", dir() + "/accounts"});
    if (ok) *uds = spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "uds"}, true);
    if (ok) *cim = spawn({DORNAK_SERVER_PROGRAM, "--config", cfg, "--service", "cim"}, true);
    // If only one service started, the result is false but its pid is still set, so the caller can
    // stop it.
    return *uds > 0 && *cim > 0;
}

pid_t start_ours_cds()
{
    return spawn({DORNAK_SERVER_PROGRAM, "--config", dir() + "/dornak.cfg", "--service", "cds"}, true);
}

// Each round serves the transport, asks done, checks the time and then sleeps at most 20 ms, so
// timers run even without a wake-up. Since done is asked before the time, a condition met in the
// last round still counts.
bool pump(const std::function<bool()>& done, int fd)
{
    const auto t0 = Clock::now();
    while (true) {
        com_ttp_maint();
        if (done()) return true;
        if (Clock::now() - t0 > std::chrono::seconds(20)) return false;
        // Input on fd only ends the sleep and is not read here. If done does not read it, each
        // later poll returns at once.
        pollfd p[2] = {{wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        poll(p, fd >= 0 ? 2 : 1, 20);
        // Clears the wake-up so the next poll can sleep. The read is made after a plain timeout
        // too, so wake_fd must not block.
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
    }
}

bool net_start(uint32_t address)
{
    udp_set_read_priority(0);
    // The address has to be set before UDP_Init, and the transport comes last, on top of the
    // running engine.
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address);
    if (RFP_Init_Tables(0) != 0) return false;
    // Starts at 0 and is not looked at afterwards, unlike in peer_main, which asks for a given
    // port.
    uint16_t port = 0;
    if (RFP_Init_Stream(&port) != 0) return false;
    com_ttp_init(1024);
    return true;
}

bool ask(Link* l, const Bytes& req)
{
    const int before = l->replies;
    int32_t sent = kComTtp_NotNow;
    // The send sits inside the condition, so it is repeated each round while the transport says
    // kComTtp_NotNow. Any other result ends the wait, and only kComTtp_Sent goes on.
    if (!pump([&] {
            sent = com_ttp_connected_request(l->tc, 0, l, req.data(), static_cast<uint32_t>(req.size()));
            return sent != kComTtp_NotNow;
        }) ||
        sent != kComTtp_Sent)
        return false;
    // Compares the count with the one taken before sending, so an older reply cannot pass for this
    // one as long as a link has one request open at a time. A reply that came before the link was
    // lost still counts.
    return pump([&] { return l->replies != before || l->gone; }) && l->replies != before;
}

// The servers keep few connections live: the next ticket opens another.
void uds_close()
{
    // Only the pointer is dropped. The Link itself stays in g_links for events still to come.
    if (g_uds) com_ttp_disconnect_tc(g_uds->tc);
    g_uds = nullptr;
}

namespace {

// A service ticket of the kind (a request of the user-directory server)
// for the user, as service svc answers it with a reply of reply_type.
bool service_ticket(int user, int32_t kind, uint8_t reply_type, uint8_t svc, T_Ticket* out)
{
    // A reference, so that connecting below fills g_uds itself and later calls reuse the
    // connection.
    Link*& l = g_uds;
    if (l == nullptr) l = connect(addr_of(0, 1), kUdsPort, nullptr, test_logon_request(kSvc_Uds, kDomain));
    if (l == nullptr) return false;
    uint8_t req[1024], s[16];
    // The last byte of id is the user number modulo 256, so user 300 gets 44.
    const uint8_t id[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, static_cast<uint8_t>(user)}, hw[8] = {};
    const uint32_t n = uds_tgt_ask(kDomain, user_name(user).c_str(), kPassword, com_local_time(), id, hw, false, req,
                                   sizeof req, s);
    bool ok = n > 0 && ask(l, Bytes(req, req + n));
    T_Service sv{};
    if (ok) {
        const uint8_t* lim = l->reply.data() + l->reply.size();
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(l->reply.data(), lim, &st);
        // Starts as a failure, so a reply of another type or with a length past its end is refused
        // without a separate test.
        int32_t code = -1;
        if (body <= lim && st.type == 31 && st.length <= lim - body)
            tkt_unpack_ticket(body, body + st.length, &code, &sv.ticket, s);
        ok = code == 0;
    }
    if (ok) {
        // The second step uses the ticket just unpacked. The first reply was opened with s from
        // uds_tgt_ask, the next one is opened with the new random key set here.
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
        // Stricter than the first reply: the statement must end exactly where the reply does. out
        // already holds a copy of the first ticket here, so it means something only when the
        // function returns true.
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
    // The same key goes into the request and to com_ttp_connect. For the peer it must be kPeerKey,
    // since peer_conreq checks the MAC under that and nothing else.
    if (peer) memcpy(session.key, kPeerKey, 16);
    else sec_random_16(session.key);
    return connect(address, port, session.key, request(session));
}

Link* logon(const T_Ticket& t, uint32_t address, uint16_t port, bool peer)
{
    Link* l = logon_with([&](const T_TkSession& session) { return cim_logon_request(t, session); }, address, port, peer);
    Bytes welcome;
    // Being accepted is not enough: the connect reply must also carry code 0 and a welcome
    // statement.
    if (l == nullptr || code_of(l->reply) != 0 || !find_statement(l->reply, kCim_Welcome, &welcome)) return nullptr;
    return l;
}

Bytes query_of(uint32_t domain, const std::vector<uint32_t>& accounts, uint8_t flag)
{
    Bytes body{1, 1};
    for (uint32_t a : accounts) {
        uint8_t x[16];
        // Returns the end of what it packed, so only the used part of x is appended. With no
        // accounts the body is just the two leading bytes.
        const uint8_t* e = cim_pack_query_notify(x, x + sizeof x, domain, a, flag);
        const uint8_t* b = x;
        body.insert(body.end(), b, e);
    }
    return statement(kCim_Query, body);
}

int peer_main(int argc, char** argv)
{
    // argv starts at ADDRESS, after the --peer word. The process returns 2 for bad arguments or a
    // record file that will not open, and 3 when the network does not start.
    if (argc < 2 || !client_begin()) return 2;
    // A plain decimal number in host order, as start_peer writes it, not a dotted address.
    const uint32_t address = static_cast<uint32_t>(strtoul(argv[0], nullptr, 10));
    const uint16_t port = static_cast<uint16_t>(atoi(argv[1]));
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        // Without a '=' the whole argument is the name and the value is empty, which reads as 0
        // for the numbers. An unknown name ends the peer, so a setting added to start_peer must be
        // added here as well.
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (name == "welcome") g_plan.welcome_bytes = strtoul(value.c_str(), nullptr, 10);
        else if (name == "answer") g_plan.answer_bytes = strtoul(value.c_str(), nullptr, 10);
        else if (name == "pairs") g_plan.pairs = atoi(value.c_str());
        else if (name == "conreq_reply") g_plan.conreq_reply = from_hex(value);
        else if (name == "conreq_push") g_plan.conreq_push = from_hex(value);
        else if (name == "conrep_reply") g_plan.conrep_reply = from_hex(value);
        else if (name == "conrep_push") g_plan.conrep_push = from_hex(value);
        else if (name == "record_bytes") g_plan.record_bytes = strtoul(value.c_str(), nullptr, 10);
        else if (name == "record_file") g_plan.record_file = value;
        else if (name == "code_only") g_plan.code_only_type = atoi(value.c_str());
        else if (name == "pushes") g_plan.pushes = atoi(value.c_str());
        else if (name == "push_bytes") g_plan.push_bytes = strtoul(value.c_str(), nullptr, 10);
        else return 2;
    }
    if (g_plan.record_bytes > 0) {
        g_record_fd = open(g_plan.record_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (g_record_fd < 0) return 2;
    }
    // Code 0, then a welcome of zeros; a query reply of zeros, or code 0.
    uint8_t ok[8];
    const int32_t n = com_return_error(ok, sizeof ok, 0);
    g_peer_welcome.assign(ok, ok + n);
    const size_t welcome = g_plan.welcome_bytes, answer = g_plan.answer_bytes;
    // The zeros fill what the code statement and the welcome's own header leave of welcome_bytes.
    // A plan no larger than those two gets code 0 alone, and logon then turns the link down for
    // want of a welcome.
    if (welcome > g_peer_welcome.size() + kStHeader) {
        const Bytes w = statement(kCim_Welcome, Bytes(welcome - g_peer_welcome.size() - kStHeader, 0));
        g_peer_welcome.insert(g_peer_welcome.end(), w.begin(), w.end());
    }
    g_peer_code.assign(ok, ok + n);
    const size_t push = g_plan.push_bytes;
    // A push is never smaller than a bare header, even when push_bytes asks for less.
    g_peer_push = statement(kCim_QueryReply, Bytes(push > kStHeader ? push - kStHeader : 0, 0));
    if (answer == 0) g_peer_answer.assign(ok, ok + n);
    else g_peer_answer = statement(kCim_QueryReply, Bytes(answer > kStHeader ? answer - kStHeader : 0, 0));
    // _exit may be called from a signal handler, while exit, which runs cleanup code, may not.
    signal(SIGTERM, [](int) { _exit(0); });
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address);
    if (RFP_Init(port) != 0 || gRFP_Stream == nullptr || gRFP_Stream->udp == nullptr) return 3;
    com_ttp_init(1024);
    com_ttp_set_conreq_handler(peer_conreq);
    // Printed once the connect handler is in place, so a client that waits for it finds the peer
    // ready. The flush is needed because output to a pipe is held back in a buffer.
    printf("listening\n");
    fflush(stdout);
    // The 20 ms limit also bounds how long a push that was refused for now waits for its next try.
    while (true) {
        com_ttp_maint();
        peer_push_waiting();
        pollfd p{wake_fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint64_t v;
        (void)!read(wake_fd(), &v, sizeof v);
    }
}

pid_t start_peer(const char* self, const PeerPlan& plan, uint16_t* port)
{
    *port = free_port();
    std::vector<std::string> argv = {self,
                                     "--peer",
                                     std::to_string(addr_of(0, 3)),
                                     std::to_string(*port),
                                     "welcome=" + std::to_string(plan.welcome_bytes),
                                     "answer=" + std::to_string(plan.answer_bytes)};
    // Settings the plan leaves off are not passed, and the new process keeps PeerPlan's defaults
    // for them. The byte strings travel as hex, since an argument cannot hold a zero byte.
    if (plan.pairs > 0) {
        argv.push_back("pairs=" + std::to_string(plan.pairs));
        argv.push_back("conreq_reply=" + to_hex(plan.conreq_reply));
        argv.push_back("conreq_push=" + to_hex(plan.conreq_push));
        argv.push_back("conrep_reply=" + to_hex(plan.conrep_reply));
        argv.push_back("conrep_push=" + to_hex(plan.conrep_push));
    }
    if (plan.record_bytes > 0) {
        argv.push_back("record_bytes=" + std::to_string(plan.record_bytes));
        argv.push_back("record_file=" + plan.record_file);
    }
    if (plan.code_only_type >= 0) argv.push_back("code_only=" + std::to_string(plan.code_only_type));
    if (plan.pushes > 0) {
        argv.push_back("pushes=" + std::to_string(plan.pushes));
        argv.push_back("push_bytes=" + std::to_string(plan.push_bytes));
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
        // A closed pipe may show POLLHUP without POLLIN. Letting it through makes the read below
        // return 0, which ends the worker.
        if (!(p[1].revents & (POLLIN | POLLHUP))) continue;
        char c;
        // One raw byte per round: stdio could keep bytes in a buffer that poll does not see. A
        // last line without its newline is dropped.
        if (read(0, &c, 1) <= 0) return 0;
        if (c != '\n') {
            line += c;
            continue;
        }
        // Lines that command prints itself go out before the answer, where Worker::command with
        // said collects them.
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
    // The argument list is complete before fork, so the child only sets up descriptors and calls
    // execv. argv points into these strings, so a must not change after the pointers are taken.
    std::vector<std::string> a = {self, "--worker", std::to_string(hi), std::to_string(lo)};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // dup2 leaves its copies without the close-on-exec flag, so 0 and 1 survive execv while
        // the original pipe ends close.
        dup2(i[0], 0);
        dup2(o[1], 1);
        // Clears close-on-exec in the child alone, so the parent's own descriptors keep their
        // flag.
        for (int fd : inherit) fcntl(fd, F_SETFD, 0);
        execv(self, argv.data());
        // Reached only if execv fails. It skips the cleanup of the copied process, and the parent
        // sees the pipe end, so start returns false.
        _exit(127);
    }
    close(i[0]);
    // With this end left open here, answer would never see the end of the output of a worker that
    // died.
    close(o[1]);
    in = i[1];
    out = fdopen(o[0], "r");
    return pid > 0 && out != nullptr && answer() == "ready";
}

// Blocks until a line comes or the worker's output ends. Both a blank line and the end give an
// empty string, which callers take as no answer.
std::string Worker::answer()
{
    char* buf = nullptr;
    size_t room = 0;
    const ssize_t n = getline(&buf, &room, out);
    std::string line = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    free(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

bool Worker::send(const std::string& text)
{
    // The newline ends the command in worker_main, so text must not contain one, or it would run
    // as two commands with two answers.
    const std::string line = text + "\n";
    return write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool Worker::answered_ok() { return answer() == "ok"; }

bool Worker::command(const std::string& text) { return send(text) && answered_ok(); }

bool Worker::command(const std::string& text, std::string* said)
{
    if (!send(text)) return false;
    // Adds to said without clearing it. An empty line or the end of the output before "ok" or
    // "fail" counts as failure.
    for (std::string a = answer(); !a.empty(); a = answer()) {
        if (a == "ok" || a == "fail") return a == "ok";
        *said += a + "\n";
    }
    return false;
}

void Worker::stop()
{
    // Closing its input is what makes the worker return, so this must come before waitpid, which
    // would otherwise wait without end. The fields are reset below, so a second stop does nothing.
    if (in >= 0) close(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (out) fclose(out);
    in = -1;
    pid = -1;
    out = nullptr;
}

namespace {

std::vector<double> ratios(const Rounds& r, double Result::*f)
{
    std::vector<double> out;
    // Pairs the sides by round and stops at the shorter list. A round whose peer figure is not
    // above 0 is left out: ours 10 and 20 against 5 and 0 gives the single ratio 2.
    for (size_t i = 0; i < r.ours.size() && i < r.kdc.size(); i++)
        if (r.kdc[i].*f > 0) out.push_back(r.ours[i].*f / r.kdc[i].*f);
    return out;
}

// Takes a copy, since it sorts. An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) /
// 2 = 3.
double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void print_ratios(const Rounds& r)
{
    const std::vector<double> v = ratios(r, &Result::per_sec);
    printf("  ratio ours/peer of the rates, round by round: median %.2f (min %.2f, max %.2f)\n", median_of(v),
           v.empty() ? 0 : *std::min_element(v.begin(), v.end()), v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}

double least(const std::vector<Result>& v, double Result::*f)
{
    // Starts from the first round, as a start of 0 would win over every positive figure. most can
    // start from 0 because its figures are not expected below it.
    double m = v.empty() ? 0 : v[0].*f;
    for (const Result& r : v) m = std::min(m, r.*f);
    return m;
}

double most(const std::vector<Result>& v, double Result::*f)
{
    double m = 0;
    for (const Result& r : v) m = std::max(m, r.*f);
    return m;
}

std::string settings_of(pid_t pid)
{
    char text[200];
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    const int policy = sched_getscheduler(pid);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cpus;
    // If the call fails, the list stays empty and is printed as "?". CPUs 0, 2 and 3 come out as
    // "0,2,3", with no ranges.
    if (sched_getaffinity(pid, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set)) {
                if (!cpus.empty()) cpus += ',';
                cpus += std::to_string(c);
            }
    snprintf(text, sizeof text, "pid %d, nice %d, policy %s, CPUs %s", static_cast<int>(pid), nice,
             policy == SCHED_OTHER ? "SCHED_OTHER" : "other", cpus.empty() ? "?" : cpus.c_str());
    return text;
}

}  // namespace cim_bench
