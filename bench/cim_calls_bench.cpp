// Call set-ups brokered by the presence server on loopback, against the
// ceiling of our own stack: the same statements answered at once by an
// empty handler on the same engine and transport, rounds interleaved
// (ours, empty, ours, ...). Then stored messages. Each figure comes with
// the server's CPU time (user + system, from /proc) per item.
// - call set-ups: pairs of simulated clients, each client a process of its
//   own bound to a loopback address of its own (see cim_bench_sides.h),
//   logged on to both sides with presence tickets from the user-directory
//   server. One set-up: the caller sends a connect request (32) and gets
//   code 0; the callee, once the request's push (33) reached it, accepts
//   (34) and gets code 0 with the caller's address and a user-to-user
//   ticket; the caller answers the pushed reply (35) and calls again. The
//   empty handler sends the same: it answers 32 and 34 and pushes 33 and
//   35 to the other client of the pair with the bytes ours sent in the
//   warm-up, reading no more of a request than its type, so its rate is
//   the ceiling of the same sends on the same transport and the only
//   difference is the brokering. All pairs run at once, each pair one
//   set-up at a time; a round ends when every client has done its share.
// - stored messages: 10,000 text messages written by one user (this
//   process) for an offline one, then delivered by one log request (23)
//   after that user's logon (a worker), each delivered once; with the
//   size of the message store on disk.
// Target: >= 0.5 x the empty handler's set-ups per second.
//   cim_calls_bench [set-ups per pair and round] [rounds]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cim_bench_sides.h"
#include "bench/uds_bench_sides.h"
#include "core/cim/cim_bodies.h"
#include "core/com_statement.h"
#include "tests/support/crypto/crypto_test_util.h"
#include "tests/support/servers/statement_bytes.h"

namespace {

using namespace uds_bench;
using namespace cim_bench;
using statement_bytes::code_of;
using statement_bytes::find_statement;
using statement_bytes::statement;

constexpr int kPairs = 8;            // 16 client processes
constexpr int kWriter = 0, kReader = 1, kFirstPairUser = 2;
constexpr int kAccounts = kFirstPairUser + 2 * kPairs;
constexpr int kWarmUpSetUps = 10;    // per pair and side, before the rounds
constexpr int kMessages = 10000;

// A header to the account (kind 0 carries the caller's key), as the
// client packs it; the statement of the type.
Bytes header(uint8_t type, uint32_t domain, uint32_t to, uint8_t kind)
{
    T_Cmh c{};
    c.to_domain_id = domain;
    c.to_account_id = to;
    c.kind = kind;
    T_UAddr ua{};
    const uint8_t key[16] = {7};
    const void* text = kind == kCmh_Call ? static_cast<const void*>(key)
                       : kind == kCmh_Text ? "a stored message of some sixty bytes, as people write them"
                                           : nullptr;
    uint8_t buf[512];
    uint8_t* end = cim_clt_pack_cmh_to(buf, buf + sizeof buf, &c, &ua, text, nullptr, nullptr);
    return statement(type, Bytes(buf, end), type == kCim_ConRep ? 1 : 0);
}

// The commands of a client process (see worker_main):
//   logon USER         the user logs on to ours and stays;
//   peer PORT          the same user logs on to the peer too and stays;
//   calls SIDE DOMAIN TO N     N connect requests to account TO, each
//                      answered with code 0, each once every earlier one
//                      was accepted, and the last accept waited for;
//   accepts SIDE DOMAIN TO N   N accepts of TO's requests, each answered
//                      with code 0 and a user-to-user ticket, each once one
//                      request more than it accepted so far was pushed;
//   sent               the last reply and the last push this client got
//                      from ours, in hex on a line of their own;
// The clients of a pair learn of each other's steps from the pushes of
// either side: the connect request pushed to the callee (33), the accept
// pushed to the caller (35).
//   watch DOMAIN ID    on ours, online and watching account ID: ID is
//                      told when this user goes offline;
//   logoff             the connection to ours is closed;
//   read N             a log request: code 0, then N messages pushed, no
//                      more and no fewer when the Nth came.
int worker(int hi, int lo)
{
    Link* link[2] = {};
    int calls[2] = {}, accepts[2] = {};   // made on each side so far
    T_Ticket ticket{};
    auto heard = [&](int side, uint8_t push, int n) { return pump([&] { return link[side]->pushed[push] >= n; }); };
    return worker_main(hi, lo, [&](const std::string& line) {
        int user = 0, side = 0, n = 0;
        unsigned port = 0;
        uint32_t domain = 0, to = 0;
        if (sscanf(line.c_str(), "logon %d", &user) == 1) {
            const bool ok = presence_ticket(user, &ticket);
            uds_close();
            return ok && (link[0] = logon(ticket, addr_of(0, 2), kCimPort, false)) != nullptr;
        }
        if (sscanf(line.c_str(), "peer %u", &port) == 1)
            return (link[1] = logon(ticket, addr_of(0, 3), static_cast<uint16_t>(port), true)) != nullptr;
        if (sscanf(line.c_str(), "calls %d %u %u %d", &side, &domain, &to, &n) == 4 && (side == 0 || side == 1) &&
            link[side]) {
            Link* l = link[side];
            const Bytes call = header(kCim_ConReq, domain, to, kCmh_Call);
            bool ok = true;
            for (int i = 0; ok && i < n; i++) {
                ok = heard(side, kCim_ConRepPush, calls[side]) && ask(l, call) && code_of(l->reply) == 0;
                calls[side]++;
            }
            return ok && heard(side, kCim_ConRepPush, calls[side]);
        }
        if (sscanf(line.c_str(), "accepts %d %u %u %d", &side, &domain, &to, &n) == 4 && (side == 0 || side == 1) &&
            link[side]) {
            Link* l = link[side];
            const Bytes accept = header(kCim_ConRep, domain, to, kCmh_CallAccepted);
            Bytes ticket_body;
            bool ok = true;
            for (int i = 0; ok && i < n; i++) {
                ok = heard(side, kCim_ConReqPush, accepts[side] + 1) && ask(l, accept) && code_of(l->reply) == 0 &&
                     find_statement(l->reply, kCim_UuTicket, &ticket_body);
                accepts[side]++;
            }
            return ok;
        }
        if (line == "sent" && link[0]) {
            printf("%s %s\n", to_hex(link[0]->reply).c_str(), to_hex(link[0]->last_push).c_str());
            return true;
        }
        if (sscanf(line.c_str(), "watch %u %u", &domain, &to) == 2)
            return link[0] && ask(link[0], query_of(domain, {to}, kWatch)) && code_of(link[0]->reply) == 0;
        if (line == "logoff" && link[0]) {
            com_ttp_disconnect_tc(link[0]->tc);
            link[0] = nullptr;
            return true;
        }
        if (sscanf(line.c_str(), "read %d", &n) == 1) {
            Link* l = link[0];
            return l && ask(l, statement(kCim_GetLog, {})) && code_of(l->reply) == 0 &&
                   pump([&] { return l->pushed[kCim_MessagePush] >= n; }) && l->pushed[kCim_MessagePush] == n;
        }
        return false;
    });
}

struct Pair {
    Worker* caller;
    Worker* callee;
    uint32_t caller_id, callee_id;
};

// n set-ups by each pair on the side (0 ours, 1 the peer), all pairs at
// once; a rate of 0 when one failed.
Result setups(std::vector<Pair>& pairs, int side, int n, uint32_t domain, pid_t server)
{
    const double c0 = cpu_seconds(server);
    const auto t0 = Clock::now();
    bool ok = true;
    for (Pair& p : pairs) {
        char accepts[96], calls[96];
        snprintf(accepts, sizeof accepts, "accepts %d %u %u %d", side, domain, p.caller_id, n);
        snprintf(calls, sizeof calls, "calls %d %u %u %d", side, domain, p.callee_id, n);
        ok = p.callee->send(accepts) && p.caller->send(calls) && ok;
    }
    for (Pair& p : pairs) ok = p.callee->answered_ok() && p.caller->answered_ok() && ok;
    if (!ok) {
        fprintf(stderr, "a round of set-ups on side %d failed\n", side);
        return Result{0, 0};
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const int total = n * static_cast<int>(pairs.size());
    return Result{total / secs, (cpu_seconds(server) - c0) * 1e6 / total};
}

// Ours' own bytes of the set-up's four sends, as the clients of a pair
// got them (a caller's: the reply to its 32 and the pushed 35; a callee's:
// the pushed 33 and the reply to its 34); false unless each is the
// statement it should be.
bool sends_of(Pair& p, PeerPlan* plan)
{
    std::string caller, callee;
    if (!p.caller->send("sent") || (caller = p.caller->answer()).empty() || !p.caller->answered_ok() ||
        !p.callee->send("sent") || (callee = p.callee->answer()).empty() || !p.callee->answered_ok())
        return false;
    const size_t a = caller.find(' '), b = callee.find(' ');
    if (a == std::string::npos || b == std::string::npos) return false;
    plan->conreq_reply = from_hex(caller.substr(0, a));
    plan->conrep_push = from_hex(caller.substr(a + 1));
    plan->conreq_push = from_hex(callee.substr(b + 1));
    plan->conrep_reply = from_hex(callee.substr(0, b));
    Bytes body;
    return code_of(plan->conreq_reply) == 0 && code_of(plan->conrep_reply) == 0 &&
           find_statement(plan->conrep_reply, kCim_UuTicket, &body) &&
           find_statement(plan->conreq_push, kCim_ConReqPush, &body) &&
           find_statement(plan->conrep_push, kCim_ConRepPush, &body);
}

}  // namespace

int main(int argc, char** argv)
{
    use_net(78);   // servers 127.78.0.x, this process 127.78.1.10, clients 127.78.2.x
    if (argc >= 4 && strcmp(argv[1], "--peer") == 0) return peer_main(argc - 2, argv + 2);
    if (argc >= 4 && strcmp(argv[1], "--worker") == 0) return worker(atoi(argv[2]), atoi(argv[3]));
    const int per_pair = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    if (!begin()) return 1;
    setenv("TZ", "UTC", 1);
    pid_t uds = -1, cim = -1;
    bool ok = start_ours(kAccounts, "", &uds, &cim) && net_start(addr_of(1, 10));
    if (!ok) fprintf(stderr, "set-up failed\n");

    // The writer's ticket: the domain and the first account id (ids follow
    // the provisioning order).
    T_Ticket writer{};
    ok = ok && presence_ticket(kWriter, &writer);
    uds_close();
    Link* writer_link = ok ? logon(writer, addr_of(0, 2), kCimPort, false) : nullptr;
    ok = ok && writer_link != nullptr;
    const uint32_t domain = writer.domain.domain_id, first_id = writer.user.account_id;
    // Callers on 127.N.2.1 .. 2.P, their callees on 2.P+1 .. 2.2P (as the
    // peer pairs them), the reader after them.
    std::vector<Worker> clients(2 * kPairs + 1);
    std::vector<Pair> pairs;
    for (size_t w = 0; ok && w < clients.size(); w++) {
        const bool reader = w == clients.size() - 1;
        const int user = reader ? kReader : kFirstPairUser + static_cast<int>(w);
        ok = clients[w].start(argv[0], 2, 1 + static_cast<int>(w), {}) &&
             (reader || clients[w].command("logon " + std::to_string(user)));
        if (!ok) fprintf(stderr, "client %zu did not start or log on\n", w);
    }
    for (int p = 0; ok && p < kPairs; p++) {
        const uint32_t caller = first_id + kFirstPairUser + p, callee = first_id + kFirstPairUser + kPairs + p;
        pairs.push_back(Pair{&clients[p], &clients[kPairs + p], caller, callee});
    }
    // Ours warms up first; the peer then sends what ours sent.
    PeerPlan plan;
    plan.welcome_bytes = ok ? writer_link->reply.size() : 0;
    plan.pairs = kPairs;
    ok = ok && setups(pairs, 0, kWarmUpSetUps, domain, cim).per_sec > 0;
    if (ok && !sends_of(pairs[0], &plan)) {
        fprintf(stderr, "ours did not send what a set-up sends\n");
        ok = false;
    }
    uint16_t peer_port = 0;
    const pid_t peer = ok ? start_peer(argv[0], plan, &peer_port) : -1;
    ok = ok && peer > 0;
    for (size_t w = 0; ok && w + 1 < clients.size(); w++) {
        ok = clients[w].command("peer " + std::to_string(peer_port));
        if (!ok) fprintf(stderr, "client %zu did not log on to the peer\n", w);
    }
    ok = ok && setups(pairs, 1, kWarmUpSetUps, domain, peer).per_sec > 0;

    Rounds r;
    for (int i = 0; ok && i < rounds; i++) {
        r.ours.push_back(setups(pairs, 0, per_pair, domain, cim));
        r.kdc.push_back(setups(pairs, 1, per_pair, domain, peer));
        ok = r.ours.back().per_sec > 0 && r.kdc.back().per_sec > 0;
    }

    // Stored messages: written for the reader, who has a record from its
    // first logon and is offline (the writer was told), then delivered
    // after its next logon.
    double write_us = 0, write_cpu = 0, read_us = 0, read_cpu = 0;
    long long store = -1;
    Worker& reader = clients.back();
    const int notices = writer_link ? writer_link->pushed[kCim_Notify] : 0;
    ok = ok && reader.command("logon " + std::to_string(kReader)) &&
         reader.command("watch " + std::to_string(domain) + " " + std::to_string(first_id + kWriter)) &&
         reader.command("logoff") && pump([&] { return writer_link->pushed[kCim_Notify] > notices; });
    if (ok) {
        const Bytes m = header(kCim_Message, domain, first_id + kReader, kCmh_Text);
        double c0 = cpu_seconds(cim);
        auto t0 = Clock::now();
        for (int i = 0; ok && i < kMessages; i++) ok = ask(writer_link, m) && code_of(writer_link->reply) == 0;
        if (!ok) fprintf(stderr, "a message was not stored (code %d)\n", static_cast<int>(code_of(writer_link->reply)));
        write_us = std::chrono::duration<double>(Clock::now() - t0).count() * 1e6 / kMessages;
        write_cpu = (cpu_seconds(cim) - c0) * 1e6 / kMessages;
        struct stat st {};
        if (stat((cim_folder() + "/cim_cl.fs").c_str(), &st) == 0) store = static_cast<long long>(st.st_size);
        ok = ok && reader.command("logon " + std::to_string(kReader));
        c0 = cpu_seconds(cim);
        t0 = Clock::now();
        ok = ok && reader.command("read " + std::to_string(kMessages));
        read_us = std::chrono::duration<double>(Clock::now() - t0).count() * 1e6 / kMessages;
        read_cpu = (cpu_seconds(cim) - c0) * 1e6 / kMessages;
        if (!ok) fprintf(stderr, "the stored messages were not all written and delivered once\n");
    }

    const std::string ours_set = cim > 0 ? settings_of(cim) : "", peer_set = peer > 0 ? settings_of(peer) : "";
    for (Worker& w : clients) w.stop();
    end_server(peer);
    end_server(cim);
    end_server(uds);
    end(ok);
    if (!ok) return 1;
    printf("presence server's call set-ups on loopback against an empty handler on the same transport, %s;\n"
           "  ours: dornak-server --service cim (%s); peer: %s --peer (%s);\n"
           "  %d pairs at once, each client a process on its own address, each pair one set-up at a time;"
           " %d warm-up set-ups per pair and side, %d rounds of %d per pair, alternating; store under %s\n",
           pinning(), ours_set.c_str(), argv[0], peer_set.c_str(), kPairs, kWarmUpSetUps, rounds, per_pair,
           store_base());
    printf("  each set-up, on both sides: reply to 32 %zu bytes, push 33 %zu bytes, reply to 34 %zu bytes,"
           " push 35 %zu bytes (the peer sends ours' own bytes)\n",
           plan.conreq_reply.size(), plan.conreq_push.size(), plan.conrep_reply.size(), plan.conrep_push.size());
    const double o = median(r.ours, &Result::per_sec), e = median(r.kdc, &Result::per_sec);
    printf("  set-ups/s: ours median %.0f (min %.0f, max %.0f)  empty median %.0f (min %.0f, max %.0f)\n", o,
           least(r.ours, &Result::per_sec), most(r.ours, &Result::per_sec), e, least(r.kdc, &Result::per_sec),
           most(r.kdc, &Result::per_sec));
    printf("  ratio of medians %.2f (target >= 0.5)\n", o / e);
    print_ratios(r);
    printf("  server CPU per set-up (median round): ours %.1f us  empty %.1f us\n", median(r.ours, &Result::cpu_us),
           median(r.kdc, &Result::cpu_us));
    printf("stored messages: %d written, %.1f us each, server CPU %.1f us each; delivered once by one log request,"
           " %.1f us each, server CPU %.1f us each; message store %lld bytes (%.0f per message)\n",
           kMessages, write_us, write_cpu, read_us, read_cpu, store, static_cast<double>(store) / kMessages);
    return 0;
}
