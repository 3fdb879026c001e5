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
// reading it, and each logoff writing and syncing a record of ours' size,
// as ours writes the user's record at logoff. The held logons and the
// logon rounds come from worker processes (this program with --worker),
// each bound to a loopback address of its own; the querier is this
// process, on an address of its own too.
//
// Equal terms: one request outstanding at a time (batch 1); 50 warm-up
// queries and 36 warm-up logons per side before the rounds; the sides
// interleaved a step at a time (a query, or a worker's 6 logons: ours then
// the peer, the peer then ours, ...) so machine noise falls on both, the
// same workers and users serving both sides; both servers started the same
// way at the same priority on the same CPUs (the first half of this
// process's CPUs stays with the clients); each side's priority, policy and
// CPUs are read back and printed.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/cim_bench_sides.h"
#include "bench/uds_bench_sides.h"
#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"
#include "servers/cim/cim_db.h"
#include "tests/support/servers/statement_bytes.h"

namespace {

using namespace uds_bench;
using namespace cim_bench;
using statement_bytes::code_of;
using statement_bytes::find_statement;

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
constexpr int kQueryRounds = 15, kQueriesPerRound = 400;
constexpr int kLogonRounds = 5;

uint32_t query_entry_size()
{
    uint8_t x[64];
    return static_cast<uint32_t>(cim_pack_query_reply(x, x + sizeof x, 1, 1, 0, 1) - x);
}

// Requests to both sides interleaved a step at a time, so that machine
// noise falls on both alike: warm_up steps, then rounds of per_round
// steps; a step is one(side, step) on ours (side 0) and on the peer (side
// 1), ours first in even steps and the peer first in odd ones, doing items
// requests. Each side's time and its server's CPU are counted apart; steps
// are numbered from 0 across the warm-up and the rounds. Also each side's
// time of each step: a burst of load from elsewhere spoils a few steps, not
// a round, and leaves the medians of the steps' times as they were. False
// when a step failed.
struct Interleaved {
    Rounds rounds;
    std::vector<double> steps[2];   // seconds, ours and the peer's
};
template <class One>
bool interleave(pid_t ours, pid_t peer, int warm_up, int rounds, int per_round, int items, One one, Interleaved* out)
{
    int step = 0;
    for (; step < warm_up; step++)
        if (!one(0, step) || !one(1, step)) return false;
    for (int r = 0; r < rounds; r++) {
        const double c0[2] = {cpu_seconds(ours), cpu_seconds(peer)};
        double secs[2] = {0, 0};
        for (int i = 0; i < per_round; i++, step++) {
            for (int k = 0; k < 2; k++) {
                const int side = (step + k) % 2;
                const auto t0 = Clock::now();
                if (!one(side, step)) return false;
                const double t = std::chrono::duration<double>(Clock::now() - t0).count();
                secs[side] += t;
                out->steps[side].push_back(t);
            }
        }
        const int n = per_round * items;
        out->rounds.ours.push_back(Result{n / secs[0], (cpu_seconds(ours) - c0[0]) * 1e6 / n});
        out->rounds.kdc.push_back(Result{n / secs[1], (cpu_seconds(peer) - c0[1]) * 1e6 / n});
    }
    return true;
}

// The figures of one kind of request.
void print_figures(const char* what, const Interleaved& x, double target)
{
    const Rounds& r = x.rounds;
    const double o = median(r.ours, &Result::per_sec), p = median(r.kdc, &Result::per_sec);
    printf("  %s/s (median round): ours %.0f (min %.0f, max %.0f)  peer %.0f (min %.0f, max %.0f)  ratio %.2f"
           " (target >= %.1f)\n",
           what, o, least(r.ours, &Result::per_sec), most(r.ours, &Result::per_sec), p, least(r.kdc, &Result::per_sec),
           most(r.kdc, &Result::per_sec), o / p, target);
    print_ratios(r);
    std::vector<double> so = x.steps[0], sp = x.steps[1];
    std::sort(so.begin(), so.end());
    std::sort(sp.begin(), sp.end());
    if (!so.empty() && !sp.empty()) {
        const double mo = so[so.size() / 2], mp = sp[sp.size() / 2];
        printf("  median time of a step (%zu steps per side): ours %.0f us  peer %.0f us  ratio of the rates %.2f\n",
               so.size(), mo * 1e6, mp * 1e6, mp / mo);
    }
    double co = 0, cp = 0;
    for (const Result& e : r.ours) co += e.cpu_us / static_cast<double>(r.ours.size());
    for (const Result& e : r.kdc) cp += e.cpu_us / static_cast<double>(r.kdc.size());
    printf("  server CPU per request (all rounds): ours %.1f us  peer %.1f us  ratio peer/ours %.2f\n", co, cp,
           cp / co);
}

// The commands of a worker on 127.N.2.x (see worker_main); its peer's
// port is its first argument:
//   tickets FIRST COUNT     users FIRST.. get their presence tickets;
//   hold FIRST COUNT STEP WATCHER  users FIRST, FIRST+STEP, .. log on to
//                           both sides, go online and let the account
//                           WATCHER see them (each asks one query that
//                           watches it), and stay;
//   logon SIDE FIRST COUNT  users FIRST.. each log on to side 0 (ours) or 1
//                           (the peer) and disconnect at once; their
//                           tickets were got before.
// The transport refuses an address that opens connections faster than
// about one a second for long, so each process opens a few dozen at most
// and the work is spread over many.
int worker(int hi, int lo, uint16_t peer_port)
{
    const uint32_t side_address[2] = {addr_of(0, 2), addr_of(0, 3)};
    const uint16_t side_port[2] = {kCimPort, peer_port};
    std::map<int, T_Ticket> tickets;
    return worker_main(hi, lo, [&](const std::string& line) {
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
        return ok;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    use_net(77);   // servers 127.77.0.x, clients 127.77.1.x and 127.77.2.x
    if (argc >= 4 && strcmp(argv[1], "--peer") == 0) return peer_main(argc - 2, argv + 2);
    if (argc >= 5 && strcmp(argv[1], "--worker") == 0)
        return worker(atoi(argv[2]), atoi(argv[3]), static_cast<uint16_t>(atoi(argv[4])));
    if (!begin()) return 1;
    setenv("TZ", "UTC", 1);
    pid_t uds = -1, cim = -1;
    bool ok = start_ours(kAccounts, "", &uds, &cim);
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
    uint16_t peer_port = 0;
    // The peer writes and syncs a record of ours' size at each logoff, as
    // ours does.
    PeerPlan plan;
    plan.welcome_bytes = welcome;
    plan.answer_bytes = answer;
    plan.record_bytes = kCimCuStored;
    plan.record_file = dir() + "/peer-records.dat";
    const pid_t peer = ok ? start_peer(argv[0], plan, &peer_port) : -1;
    Link* peer_q = peer > 0 ? logon(querier, addr_of(0, 3), peer_port, true) : nullptr;
    if (ok && peer_q == nullptr) fprintf(stderr, "the peer did not start or accept (%d)\n", static_cast<int>(peer));
    ok = ok && peer_q != nullptr;
    constexpr int kLogonWorkers = kWarmUpWorkers + kLogonRounds * kWorkersPerRound;
    std::vector<Worker> workers(kHolders + kLogonWorkers);
    for (size_t w = 0; ok && w < workers.size(); w++) {
        ok = workers[w].start(argv[0], 2, 1 + static_cast<int>(w), {std::to_string(peer_port)});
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
    Interleaved qr, lr;
    ok = ok && interleave(cim, peer, kWarmUp, kQueryRounds, kQueriesPerRound, 1,
                          [&](int side, int) { return queried(side == 0 ? ours_q : peer_q); }, &qr);

    // Logons: the churn users in turn, a worker's share at a time, to ours
    // and then to the peer (or the other way round).
    auto logons = [&](int side, int w) {
        return workers[kHolders + w].command("logon " + std::to_string(side) + " " + std::to_string(first_of(w)) + " " +
                                             std::to_string(kPerWorker));
    };
    ok = ok && interleave(cim, peer, kWarmUpWorkers, kLogonRounds, kWorkersPerRound, kPerWorker,
                          logons, &lr);
    if (!ok) fprintf(stderr, "the rounds failed\n");

    const std::string ours_set = cim > 0 ? settings_of(cim) : "", peer_set = peer > 0 ? settings_of(peer) : "";
    for (Worker& w : workers) w.stop();
    end_server(peer);
    end_server(cim);
    end_server(uds);
    end(ok);
    if (!ok) return 1;
    printf("presence server on loopback against an empty handler on the same transport, %s;\n"
           "  ours: dornak-server --service cim (%s); peer: %s --peer (%s); one request outstanding,"
           " %d warm-up requests per side, interleaved request by request\n",
           pinning(), ours_set.c_str(), argv[0], peer_set.c_str(), kWarmUp);
    printf("queries (%d watched, %d logged on: the querier and %d processes on their own addresses, %d per round, %d rounds):\n",
           kWatched, kHeld + 1, kHolders, kQueriesPerRound, kQueryRounds);
    printf("  reply to a query: ours %zu bytes, peer %zu bytes\n", ours_q->reply.size(), peer_q->reply.size());
    print_figures("queries", qr, 0.7);
    printf("logons (%d users in turn, each logon then a disconnect, %d per round from %d processes on their own"
           " addresses, interleaved %d at a time, %d rounds, %d warm-up logons per side; each logoff a synced"
           " write of %u bytes on both sides):\n",
           kChurnUsers / kPerWorker * kPerWorker, kWorkersPerRound * kPerWorker, kWorkersPerRound, kPerWorker, kLogonRounds,
           kWarmUpWorkers * kPerWorker, kCimCuStored);
    print_figures("logons", lr, 0.5);
    return 0;
}
