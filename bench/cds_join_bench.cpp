// Joins into chat rooms of eight on the place-directory server, on
// loopback, against the ceiling of our own stack: the same statements
// answered at once by an empty handler on the same engine and transport,
// rounds interleaved (ours, empty, ours, ...), with the server's CPU time
// (user + system, from /proc) per join.
// - ours: dornak-server's user-directory and place-directory services (the
//   presence service runs too, idle), provisioned with accounts u000..
//   (see cim_bench_sides.h); place tickets come from the user-directory
//   server over the transport. Each of kRooms rooms is the chat room of a
//   home: its owner and six more members (a holder process on a loopback
//   address of its own) are in it, and one joiner (a process on an address
//   of its own) joins as the eighth member and leaves again. A join's
//   reply must carry the room and a member-connect list of seven entries,
//   each with a user-to-user ticket; the seven members each get a push of
//   the join (71) with an entry and ticket for the newcomer, and one of the
//   leave (58), which their processes answer.
// - the peer: this program started again with --peer, every logon accepted
//   once its MAC checks out, every join answered with a reply of our join
//   reply's length, every leave with code 0, nothing pushed.
// All joiners run at once, each one join and its leave at a time; a round
// ends when every joiner has done its share. Target: >= 0.5 x the empty
// handler's joins per second.
// With a third argument of 1, the peer also sends as many pushes of the
// size of ours' join push, to its other connections in turn, after each
// join and each leave: the ceiling of the same work on the same transport.
//   cds_join_bench [join cycles per joiner and round] [rounds] [peer pushes 0/1]
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cim_bench_sides.h"
#include "bench/uds_bench_sides.h"
#include "core/cds/cds_bodies.h"
#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_random.h"
#include "platform/bytes.h"
#include "tests/support/servers/statement_bytes.h"

namespace {

using namespace uds_bench;
using namespace cim_bench;
using statement_bytes::code_of;
using statement_bytes::find_statement;
using statement_bytes::statement;
using statement_bytes::statement_types;

constexpr int kRooms = 4;          // 4 x 8 = 32 of the 64 connections a server process keeps live
constexpr int kResidents = 7;      // per room: the home's owner and six more, in one holder process
constexpr int kPerRoom = kResidents + 1;
constexpr int kAccounts = kRooms * kPerRoom;
constexpr int kWarmUpCycles = 10;  // per joiner and side, before the rounds
constexpr uint32_t kAllChildren = 0xFFFFAFFF;

// The place-directory logon as the client composes it: the service header,
// the ticket and its authenticator, the time, a private address of 0 (a
// loopback client's), a user-to-user key, no known home or member node
// (the server finds them by name), online and not busy.
Bytes cds_logon_request(const T_Ticket& t, const T_TkSession& session)
{
    Bytes m(2048);
    uint8_t* lim = m.data() + m.size();
    uint8_t* p = com_pack_service_header(m.data(), lim, kSvc_Cds, t.svcl.host, 1);
    p = cds_statement(p, lim, kCds_Ticket, 0,
                      [&](uint8_t* b, uint8_t* l) { return tkt_encode_user_ticket(b, l, &t, &session, nullptr); });
    p = com_pack_time_st(p, lim);
    const T_TtpEp ep{};
    p = cds_clt_pack_ep_private(p, lim, &ep);
    uint8_t uu[16];
    sec_random_16(uu);
    p = cds_statement(p, lim, kCds_UuKey, 0, [&](uint8_t* b, uint8_t* l) { return tkt_encode_uu_key(b, l, 1, uu, session.key); });
    p = cds_statement(p, lim, kCds_HomeNode, 0, [&](uint8_t* b, uint8_t* l) { return cds_pack_home_node(b, l, 0, 0, 0); });
    p = cds_statement(p, lim, kCds_MbrNode, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 0); });
    p = cds_statement(p, lim, kCds_Status, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_byte(b, l, 1);
        b = com_pack_byte(b, l, 0);
        return com_pack_byte(b, l, 0);
    });
    m.resize(p > lim ? 0 : static_cast<size_t>(p - m.data()));
    return m;
}

Bytes join_request(uint32_t room)
{
    const uint8_t key[4] = {};
    uint8_t b[256];
    uint8_t* e = cds_clt_pack_node_join(b, b + sizeof b, room, key, "", nullptr);
    return statement(kCds_Join, Bytes(b, e));
}

Bytes leave_request(uint32_t room)
{
    Bytes body(8, 0);
    be_put32(body.data(), room);
    return statement(kCds_Leave, body);
}

// The id of the child named name in a contents reply (0: none).
uint32_t child_named(const Bytes& reply, const char* name)
{
    Bytes listing;
    if (!find_statement(reply, kCds_Children, &listing) || listing.size() < 16) return 0;
    const uint8_t* p = listing.data() + 16;
    const uint8_t* lim = listing.data() + listing.size();
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, lim, &st);
        if (b > lim || st.length > lim - b) return 0;
        T_CdsPlc plc{};
        if (st.type == kCds_Plc && st.length >= 4 && cds_clt_unpack_plc(b, b + st.length, &plc, nullptr) <= b + st.length &&
            strcmp(plc.name, name) == 0)
            return be_get32(b);
        p = b + st.length;
    }
    return 0;
}

// How many member-connect entries (52) a join reply's list (56) carries.
int connect_entries(const Bytes& reply)
{
    Bytes list;
    if (!find_statement(reply, kCds_MbrConnectList, &list)) return -1;
    int n = 0;
    for (uint8_t t : statement_types(list)) n += t == kCds_MbrConnect;
    return n;
}

// The commands of a worker (see worker_main); side 0 is ours, side 1 the
// peer on port PORT:
//   hold FIRST COUNT        users FIRST.. log on to ours; the first one's
//                           home chat room is found and all join it; says
//                           "room ID" and "push BYTES" (the length of the
//                           first member's last push, a join's);
//   also PORT               the held users log on to the peer too;
//   logon SIDE PORT USER    the user logs on to the side and stays; says
//                           "logon BYTES" (the logon reply's length);
//   cycle SIDE ROOM N       the user of the side joins the room and leaves
//                           it, N times; says "join BYTES" (the last join
//                           reply's length) when N is 1;
//   heard N                 every held user has had N pushes of joins (71)
//                           and N of leaves (58) from ours.
int worker(int hi, int lo)
{
    std::vector<Link*> held;
    std::vector<int> heard_before;
    int first_held = 0;   // of each held user, the joins it heard of while the room filled
    Link* joiner[2] = {nullptr, nullptr};
    auto log_on = [](int user, int side, uint16_t port) -> Link* {
        T_Ticket t{};
        if (!place_ticket(user, &t)) return nullptr;
        Link* l = logon_with([&](const T_TkSession& s) { return cds_logon_request(t, s); }, addr_of(0, side == 0 ? 4 : 3),
                             port, side == 1);
        if (l == nullptr || code_of(l->reply) != 0)
            fprintf(stderr, "%s did not log on to side %d (%s, code %d)\n", user_name(user).c_str(), side,
                    l ? "answered" : "no answer", l ? static_cast<int>(code_of(l->reply)) : -1);
        return l != nullptr && code_of(l->reply) == 0 ? l : nullptr;
    };
    return worker_main(hi, lo, [&](const std::string& line) {
        int side = 0, first = 0, count = 0, port = 0;
        uint32_t room = 0;
        bool ok = false;
        if (sscanf(line.c_str(), "hold %d %d", &first, &count) == 2 && count > 0 && held.empty()) {
            ok = true;
            first_held = first;
            for (int i = first; ok && i < first + count; i++) {
                held.push_back(log_on(i, 0, kCdsPort));
                ok = held.back() != nullptr;
            }
            uds_close();
            Bytes home, contents(16, 0);
            ok = ok && find_statement(held[0]->reply, kCds_HomeNode, &home) && home.size() >= 4;
            if (ok) {
                memcpy(contents.data(), home.data(), 4);
                be_put32(contents.data() + 4, kAllChildren);
            }
            ok = ok && ask(held[0], statement(kCds_GetContents, contents));
            room = ok ? child_named(held[0]->reply, "Chat room") : 0;
            ok = room != 0;
            for (Link* l : held) ok = ok && ask(l, join_request(room)) && find_statement(l->reply, kCds_JoinNew, &home);
            // The k-th member hears of the joins of those after it.
            ok = ok && pump([&] {
                     for (size_t k = 0; k < held.size(); k++)
                         if (held[k]->pushed[kCds_JoinUpdate] < static_cast<int>(held.size() - 1 - k)) return false;
                     return true;
                 });
            for (const Link* l : held) heard_before.push_back(l->pushed[kCds_JoinUpdate]);
            if (ok) printf("room %u\npush %u\n", room, held[0]->push_bytes[kCds_JoinUpdate]);
        } else if (sscanf(line.c_str(), "also %d", &port) == 1 && !held.empty()) {
            ok = true;
            for (int i = first_held; ok && i < first_held + static_cast<int>(held.size()); i++)
                ok = log_on(i, 1, static_cast<uint16_t>(port)) != nullptr;
            uds_close();
        } else if (sscanf(line.c_str(), "heard %d", &count) == 1 && !held.empty()) {
            auto heard = [&](size_t k, uint8_t type) {
                return held[k]->pushed[type] - (type == kCds_JoinUpdate ? heard_before[k] : 0);
            };
            ok = pump([&] {
                for (size_t k = 0; k < held.size(); k++)
                    if (heard(k, kCds_JoinUpdate) < count || heard(k, kCds_MbrDisconnect) < count) return false;
                return true;
            });
            for (size_t k = 0; k < held.size(); k++)
                ok = ok && heard(k, kCds_JoinUpdate) == count && heard(k, kCds_MbrDisconnect) == count;
        } else if (sscanf(line.c_str(), "logon %d %d %d", &side, &port, &first) == 3 && (side == 0 || side == 1) &&
                   joiner[side] == nullptr) {
            joiner[side] = log_on(first, side, side == 0 ? kCdsPort : static_cast<uint16_t>(port));
            uds_close();
            ok = joiner[side] != nullptr;
            if (ok) printf("logon %zu\n", joiner[side]->reply.size());
        } else if (sscanf(line.c_str(), "cycle %d %u %d", &side, &room, &count) == 3 && (side == 0 || side == 1) &&
                   joiner[side] != nullptr) {
            Link* l = joiner[side];
            const Bytes join = join_request(room), leave = leave_request(room);
            ok = true;
            size_t joined = 0;
            for (int i = 0; ok && i < count; i++) {
                // Ours must answer with the room and an entry with a ticket for each of the seven.
                ok = ask(l, join) && (side == 1 || connect_entries(l->reply) == kResidents);
                joined = l->reply.size();
                ok = ok && ask(l, leave) && code_of(l->reply) == 0;
            }
            if (ok && count == 1) printf("join %zu\n", joined);
        }
        fflush(stdout);
        return ok;
    });
}

// The number after key in what a worker said (0: none).
unsigned long said_number(const std::string& said, const char* key)
{
    const size_t at = said.find(key);
    return at == std::string::npos ? 0 : strtoul(said.c_str() + at + strlen(key), nullptr, 10);
}

// n join cycles by every joiner on the side, all joiners at once.
Result cycles(std::vector<Worker>& joiners, const std::vector<uint32_t>& rooms, int side, int n, pid_t server)
{
    const double c0 = cpu_seconds(server);
    const auto t0 = Clock::now();
    bool ok = true;
    for (size_t j = 0; ok && j < joiners.size(); j++)
        ok = joiners[j].send("cycle " + std::to_string(side) + " " + std::to_string(rooms[j]) + " " + std::to_string(n));
    for (Worker& w : joiners) ok = w.answered_ok() && ok;
    if (!ok) return Result{0, 0};
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const int joins = n * static_cast<int>(joiners.size());
    return Result{joins / secs, (cpu_seconds(server) - c0) * 1e6 / joins};
}

}  // namespace

int main(int argc, char** argv)
{
    use_net(79);   // servers 127.79.0.x, holders 127.79.2.x, joiners 127.79.3.x
    if (argc >= 4 && strcmp(argv[1], "--peer") == 0) return peer_main(argc - 2, argv + 2);
    if (argc >= 4 && strcmp(argv[1], "--worker") == 0) return worker(atoi(argv[2]), atoi(argv[3]));
    const int per_round = argc > 1 ? atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const bool peer_pushes = argc > 3 && atoi(argv[3]) != 0;
    if (per_round <= 0 || rounds <= 0 || !begin()) return 1;
    setenv("TZ", "UTC", 1);
    pid_t uds = -1, cim = -1, cds = -1;
    bool ok = start_ours(kAccounts, "", &uds, &cim) && (cds = start_ours_cds()) > 0;
    if (!ok) fprintf(stderr, "set-up failed\n");

    // Each room's holder logs its seven on and into the room; each joiner
    // logs on to ours and measures a logon reply and a join reply there.
    std::vector<Worker> holders(kRooms), joiners(kRooms);
    std::vector<uint32_t> rooms(kRooms, 0);
    unsigned long logon_bytes = 0, join_bytes = 0, push_bytes = 0;
    for (int r = 0; ok && r < kRooms; r++) {
        const std::string user = std::to_string(r * kPerRoom + kResidents);
        std::string said;
        ok = holders[r].start(argv[0], 2, 1 + r, {}) && joiners[r].start(argv[0], 3, 1 + r, {}) &&
             holders[r].command("hold " + std::to_string(r * kPerRoom) + " " + std::to_string(kResidents), &said) &&
             (rooms[r] = static_cast<uint32_t>(said_number(said, "room "))) != 0 &&
             (push_bytes = said_number(said, "push ")) != 0 &&
             joiners[r].command("logon 0 0 " + user, &said) &&
             joiners[r].command("cycle 0 " + std::to_string(rooms[r]) + " 1", &said);
        logon_bytes = said_number(said, "logon ");
        join_bytes = said_number(said, "join ");
        if (!ok) fprintf(stderr, "room %d was not set up\n", r);
    }
    // The peer answers with replies of ours' lengths.
    uint16_t peer_port = 0;
    PeerPlan plan;
    plan.welcome_bytes = logon_bytes;
    plan.answer_bytes = join_bytes;
    plan.code_only_type = kCds_Leave;
    plan.pushes = peer_pushes ? kResidents : 0;
    plan.push_bytes = push_bytes;
    const pid_t peer = ok ? start_peer(argv[0], plan, &peer_port) : -1;
    ok = ok && peer > 0;
    for (int r = 0; ok && peer_pushes && r < kRooms; r++) ok = holders[r].command("also " + std::to_string(peer_port));
    for (int r = 0; ok && r < kRooms; r++) {
        std::string said;
        ok = joiners[r].command("logon 1 " + std::to_string(peer_port) + " " + std::to_string(r * kPerRoom + kResidents),
                                &said);
    }
    if (!ok) fprintf(stderr, "the peer did not start or accept (%d)\n", static_cast<int>(peer));

    Rounds rs;
    ok = ok && cycles(joiners, rooms, 0, kWarmUpCycles, cds).per_sec > 0 &&
         cycles(joiners, rooms, 1, kWarmUpCycles, peer).per_sec > 0;
    for (int r = 0; ok && r < rounds; r++) {
        rs.ours.push_back(cycles(joiners, rooms, 0, per_round, cds));
        rs.kdc.push_back(cycles(joiners, rooms, 1, per_round, peer));
        ok = rs.ours.back().per_sec > 0 && rs.kdc.back().per_sec > 0;
    }
    if (!ok) fprintf(stderr, "the rounds failed\n");
    // Every member heard of every join and leave on ours once.
    const int joins_per_room = 1 + kWarmUpCycles + rounds * per_round;
    for (int r = 0; ok && r < kRooms; r++) {
        ok = holders[r].command("heard " + std::to_string(joins_per_room));
        if (!ok) fprintf(stderr, "the members of room %d did not hear of each join and leave once\n", r);
    }

    const std::string ours_set = cds > 0 ? settings_of(cds) : "", peer_set = peer > 0 ? settings_of(peer) : "";
    for (std::vector<Worker>* group : {&joiners, &holders})
        for (Worker& w : *group) w.stop();
    for (pid_t server : {peer, cds, cim, uds}) end_server(server);
    end(ok);
    if (!ok) return 1;
    printf("place-directory joins on loopback against an empty handler on the same transport, %s;\n"
           "  ours: dornak-server --service cds (%s); peer: %s --peer (%s);\n"
           "  %d rooms of %d members (%d held in each by a process of its own, the joiner in another), all joiners at\n"
           "  once, each a join and its leave at a time; %d warm-up joins per joiner and side, %d rounds of %d joins\n"
           "  per joiner, alternating; ours' join reply %lu bytes (the peer's the same), logon reply %lu bytes\n",
           pinning(), ours_set.c_str(), argv[0], peer_set.c_str(), kRooms, kPerRoom, kResidents, kWarmUpCycles, rounds,
           per_round, join_bytes, logon_bytes);
    if (peer_pushes)
        printf("  the peer also pushes %d statements of %lu bytes (ours' join push) to its other connections in turn\n"
               "  after each join and each leave, which their processes answer: the ceiling of the same pushes\n",
               kResidents, push_bytes);
    else
        printf("  the peer pushes nothing (ours pushes each join and each leave to the room's other %d members)\n",
               kResidents);
    const double o = median(rs.ours, &Result::per_sec), p = median(rs.kdc, &Result::per_sec);
    printf("  joins/s (median round, each with its leave): ours %.0f  peer %.0f  ratio %.2f (target >= 0.5)\n", o, p,
           o / p);
    double lo = 1e9, hi = 0;
    for (size_t r = 0; r < rs.ours.size(); r++) {
        const double x = rs.ours[r].per_sec / rs.kdc[r].per_sec;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    printf("  ratio of each round pair: min %.2f  max %.2f\n", lo, hi);
    printf("  server CPU per join and its leave (all rounds): ours %.1f us  peer %.1f us  ratio peer/ours %.2f\n",
           mean(rs.ours, &Result::cpu_us), mean(rs.kdc, &Result::cpu_us),
           mean(rs.kdc, &Result::cpu_us) / mean(rs.ours, &Result::cpu_us));
    return 0;
}
