// The two sides of the presence-server benchmarks, and their clients:
// - ours: dornak-server's user-directory and presence services on
//   127.77.0.1 and 127.77.0.2 (the second octet is the benchmark's own),
//   provisioned with accounts u000.. in the folder of uds_bench_sides.h;
// - the peer: the benchmark program started again with --peer on
//   127.77.0.3, the packet engine and transport set up as the server host
//   sets them up, every logon accepted once its connect request's MAC checks
//   out (under a key the benchmark's logons to it use), every request
//   answered at once from a fixed reply, reading no more than its first
//   statement's type, with the pushes and synced writes ours makes for it
//   (see PeerPlan);
// - clients: one engine per process, each process bound to a loopback
//   address of its own (127.77.HI.LO); the worker processes are the
//   benchmark program started again with --worker, driven a line at a time.
// Both servers start the same way at the same priority on the servers'
// CPUs; settings_of reads each side's priority, policy and CPUs back.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bench/uds_bench_sides.h"
#include "core/tkt_sections.h"
#include "transport/com_ttp.h"

namespace cim_bench {

using Bytes = std::vector<uint8_t>;

constexpr const char* kPassword = "bench-pw";
constexpr uint16_t kUdsPort = 9946, kCimPort = 9947, kCdsPort = 9948;

// The second octet of every address of this run (127.N.0.x servers,
// 127.N.HI.LO clients); set by main before anything else.
void use_net(int second_octet);
uint32_t addr_of(int hi, int lo);   // host order
std::string dotted(int hi, int lo);
std::string user_name(int i);       // "u007"

// Starts ours: writes the configuration (extra settings appended),
// provisions accounts u000.. and starts the user-directory and presence
// services; their pids, or false.
bool start_ours(int accounts, const std::string& extra, pid_t* uds, pid_t* cim);
// Starts the place-directory service of the same configuration, on
// 127.N.0.4 (after start_ours); its pid, or -1.
pid_t start_ours_cds();
// The folder of the presence service's stores.
std::string cim_folder();

// One connection of this process: the last reply (or the connect reply),
// and the server's pushes, answered with code 0 as they come.
struct Link {
    T_ComTtpTc* tc = nullptr;
    bool accepted = false, refused = false, gone = false;
    int replies = 0;
    Bytes reply;
    int pushes = 0;
    std::vector<uint32_t> push_bytes = std::vector<uint32_t>(256, 0);   // the last push of each type (its first statement's)
    Bytes last_push;
    std::vector<int> pushed = std::vector<int>(256, 0);   // statements of each type in the pushes so far
};

// The engine and transport of a client process bound to the address.
bool net_start(uint32_t address);
// Runs the transport until done, woken by its wake-ups (and by input on
// fd, when one is given); false after 20 s without it.
bool pump(const std::function<bool()>& done, int fd = -1);
// Sends one request and waits for its reply (in l->reply).
bool ask(Link* l, const Bytes& req);
// A presence ticket for the user from the user-directory server, over the
// one connection this process keeps to it until uds_close.
bool presence_ticket(int user, T_Ticket* out);
// The same for a place-directory ticket.
bool place_ticket(int user, T_Ticket* out);
void uds_close();
// Logs on with the ticket to ours (peer false) or the peer; the link, or
// null when refused or answered without code 0 and a welcome.
Link* logon(const T_Ticket& t, uint32_t address, uint16_t port, bool peer);
// Connects with the logon request made for a session (under a fresh key
// for ours, the peer's for the peer); the link once accepted, else null.
Link* logon_with(const std::function<Bytes(const T_TkSession&)>& request, uint32_t address, uint16_t port, bool peer);

// A presence query that sets the asker's status to 1 (online) and names
// the accounts of the domain with the flag (kWatch: watch them).
constexpr uint8_t kWatch = 0x80;
Bytes query_of(uint32_t domain, const std::vector<uint32_t>& accounts, uint8_t flag);

// What the peer sends, so that it does the same sends as ours, of the same
// sizes, and the same synced writes:
// - a logon is answered with code 0 and a welcome of welcome_bytes in all;
//   any request but 32 and 34 with a query reply of answer_bytes, or code 0
//   when that is 0;
// - call set-ups (pairs > 0): the clients on 127.N.2.1 .. 127.N.2.P call
//   those on 127.N.2.P+1 .. 127.N.2.2P, the first with the (P+1)th and so
//   on; a connect request (32) is answered with conreq_reply and
//   conreq_push is pushed to the other client of its pair, a connect reply
//   (34) answered with conrep_reply and conrep_push pushed to the other;
//   the bytes are ours' own, as the clients got them from ours;
// - logoffs (record_bytes > 0): each disconnect writes a record of
//   record_bytes into record_file, at a place of the client's own, and
//   syncs the file's data, as ours writes the user's record at logoff;
// - a request whose first statement is of code_only_type gets code 0 alone;
// - after each request answered, pushes pushes of push_bytes go to the
//   other connections in turn (the pushes a place directory sends a room).
struct PeerPlan {
    size_t welcome_bytes = 0, answer_bytes = 0;
    int pairs = 0;
    Bytes conreq_reply, conreq_push, conrep_reply, conrep_push;
    size_t record_bytes = 0;
    std::string record_file;
    int code_only_type = -1;
    int pushes = 0;
    size_t push_bytes = 0;
};
// --peer ADDRESS PORT NAME=VALUE...: serves the plan until SIGTERM.
int peer_main(int argc, char** argv);
// Starts the peer on 127.N.0.3 and a free port; its pid, or -1.
pid_t start_peer(const char* self, const PeerPlan& plan, uint16_t* port);

// The body of a worker (--worker HI LO ...): the engine bound to
// 127.N.HI.LO, "ready", then each line of standard input run by command
// and answered "ok" or "fail", the transport served between lines; ends
// with its standard input.
int worker_main(int hi, int lo, const std::function<bool(const std::string&)>& command);

// A worker's pipes, as this process holds them.
struct Worker {
    pid_t pid = -1;
    int in = -1;   // its standard input
    FILE* out = nullptr;

    // Starts self --worker HI LO args...; true once it said "ready". The
    // descriptors in inherit stay open in it (all others of this process
    // are closed there).
    bool start(const char* self, int hi, int lo, const std::vector<std::string>& args,
               const std::vector<int>& inherit = {});
    bool command(const std::string& text);   // true when it answered "ok"
    // The same; the lines the worker printed before its answer go to said.
    bool command(const std::string& text, std::string* said);
    // A command in two halves, so that several workers run theirs at once.
    bool send(const std::string& text);
    bool answered_ok();
    std::string answer();   // the next line it wrote
    void stop();
};

// The ratio ours/peer of the rates in each round, their median, least
// and most: both sides of a round saw the same machine, so these vary less
// from run to run than the rates do.
void print_ratios(const uds_bench::Rounds& r);
// The least and the most of one figure of the rounds.
double least(const std::vector<uds_bench::Result>& rounds, double uds_bench::Result::*figure);
double most(const std::vector<uds_bench::Result>& rounds, double uds_bench::Result::*figure);

// "pid P, nice N, policy P, CPUs A-B" of a process.
std::string settings_of(pid_t pid);

}  // namespace cim_bench
