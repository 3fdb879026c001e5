// Call set-ups brokered by the presence server, against the same statements
// answered by an empty handler on the same transport, rounds interleaved
// (ours, empty, ours, empty ...). Pairs of simulated clients, each on its
// own address, are logged on to the server in this process over the
// double of the core's transport glue, which costs next to nothing: the
// ratio here is the broker's work against none, not against a round trip
// over UDP, which would hide most of it. One set-up is a connect request
// (32), the callee's answer to the pushed request, its accept (34) and the
// caller's answer to the pushed reply. Then 10,000 stored messages: written
// for an offline user and delivered by one log request, with the CPU per
// message and the size of the message store on disk.
//   cim_calls_bench [pairs] [set-ups per round] [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "platform/log.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;
using Clock = std::chrono::steady_clock;

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The same requests answered at once with code 0, nothing else done.
int32_t empty_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void*, int32_t type, uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    if (type == kMsg_Request) com_send_error(tc, msg, 0);
    return 0;
}

Bytes header(uint8_t type, uint32_t to, uint8_t kind)
{
    T_Cmh c{};
    c.to_domain_id = kDomainId;
    c.to_account_id = to;
    memcpy(c.to_pin, "1234", 4);
    c.kind = kind;
    T_UAddr ua{};
    const uint8_t key[16] = {7};
    uint8_t buf[512];
    uint8_t* end = cim_clt_pack_cmh_to(buf, buf + sizeof buf, &c, &ua, kind == kCmh_Call ? key : nullptr, nullptr,
                                       nullptr);
    return statement(type, Bytes(buf, end), type == kCim_ConRep ? 1 : 0);
}

struct Pair {
    Conn* a;
    Conn* b;
    Bytes call;     // a's request to b
    Bytes accept;   // b's answer to a
};

// Answers every push sent since the last clear with code 0.
int answer_all(std::vector<Pair>& pairs)
{
    int n = 0;
    std::vector<core_fake::Sent> sent;
    sent.swap(core_fake::sent);
    for (const auto& s : sent) {
        for (Pair& p : pairs) {
            Conn* c = s.tc == &p.a->tc ? p.a : s.tc == &p.b->tc ? p.b : nullptr;
            if (c == nullptr) continue;
            answer_push(c, s, error_reply(0));
            n++;
            break;
        }
    }
    return n;
}

struct Round {
    double per_sec;
    double cpu_us;
};

Round run_round(World& w, std::vector<Pair>& pairs, int setups, T_ComTtpHandler handler, long* checksum)
{
    for (Pair& p : pairs) p.a->tc.handler = p.b->tc.handler = handler;
    core_fake::sent.clear();
    const double cpu0 = cpu_now();
    const auto t0 = Clock::now();
    for (int i = 0; i < setups; i++) {
        Pair& p = pairs[static_cast<size_t>(i) % pairs.size()];
        Bytes r = w.request(p.a, p.call);
        *checksum += answer_all(pairs) + reply_code(r);
        r = w.request(p.b, p.accept);
        *checksum += answer_all(pairs) + static_cast<long>(r.size());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_now() - cpu0;
    for (Pair& p : pairs) p.a->tc.handler = p.b->tc.handler = cim_srv_connect_handler;
    return Round{setups / wall, cpu / setups * 1e6};
}

double median(std::vector<Round> v, double Round::*f)
{
    std::sort(v.begin(), v.end(), [f](const Round& x, const Round& y) { return x.*f < y.*f; });
    return v[v.size() / 2].*f;
}

void stored_messages(World& w, int count)
{
    Who a;
    a.account = 2;
    a.name = "writer";
    Who b;
    b.account = 3;
    b.name = "reader";
    Conn* ca = w.logon(a);
    drop(w.logon(b));
    Bytes m;
    {
        T_Cmh c{};
        c.to_domain_id = kDomainId;
        c.to_account_id = 3;
        memcpy(c.to_pin, "1234", 4);
        c.kind = kCmh_Text;
        uint8_t buf[512];
        uint8_t* end = cim_clt_pack_cmh_to(buf, buf + sizeof buf, &c, nullptr,
                                           "a stored message of some sixty bytes, as people write them", nullptr,
                                           nullptr);
        m = statement(kCim_Message, Bytes(buf, end));
    }
    long ok = 0;
    double cpu0 = cpu_now();
    auto t0 = Clock::now();
    for (int i = 0; i < count; i++) ok += reply_code(w.request(ca, m)) == 0;
    const double write_cpu = cpu_now() - cpu0;
    const double write_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    struct stat st {};
    stat((std::string(w.folder()) + "/cim_cl.fs").c_str(), &st);

    Conn* cb = w.logon(b);
    core_fake::sent.clear();
    cpu0 = cpu_now();
    t0 = Clock::now();
    w.request(cb, statement(kCim_GetLog, {}));
    std::vector<core_fake::Sent> sent;
    sent.swap(core_fake::sent);
    long delivered = 0;
    for (const auto& s : sent) {
        for (uint8_t type : statement_types(s.data)) delivered += type == kCim_MessagePush;
        answer_push(cb, s, error_reply(0));
    }
    const double read_cpu = cpu_now() - cpu0;
    const double read_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    printf("stored messages: %ld of %d written, %.1f us CPU and %.1f us each; %ld delivered in %zu pushes, "
           "%.1f us CPU and %.1f us each; message store %lld bytes (%.0f per message)\n",
           ok, count, write_cpu / count * 1e6, write_wall / count * 1e6, delivered, sent.size(),
           read_cpu / count * 1e6, read_wall / count * 1e6, static_cast<long long>(st.st_size),
           static_cast<double>(st.st_size) / count);
    if (ok != count || delivered != count) printf("FAILED: not every message was stored and delivered once\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs_n = std::clamp(argc > 1 ? atoi(argv[1]) : 50, 1, 200);
    const int setups = argc > 2 ? atoi(argv[2]) : 20000;
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;
    log_set_sink([](int32_t, const unsigned char*) {});
    World w(false);
    std::vector<Pair> pairs;
    for (int i = 0; i < pairs_n; i++) {
        static char names[2][200][16];
        Who a, b;
        a.account = 100 + 2 * static_cast<uint32_t>(i);
        b.account = a.account + 1;
        snprintf(names[0][i], 16, "caller%d", i);
        snprintf(names[1][i], 16, "callee%d", i);
        a.name = names[0][i];
        b.name = names[1][i];
        Pair p{w.logon(a), w.logon(b), header(kCim_ConReq, b.account, kCmh_Call),
               header(kCim_ConRep, a.account, kCmh_CallAccepted)};
        if (p.a->result != 0 || p.b->result != 0) {
            fprintf(stderr, "logon failed\n");
            return 1;
        }
        pairs.push_back(p);
    }
    long checksum = 0;
    std::vector<Round> ours, empty;
    for (int r = 0; r < rounds; r++) {
        ours.push_back(run_round(w, pairs, setups, cim_srv_connect_handler, &checksum));
        empty.push_back(run_round(w, pairs, setups, empty_handler, &checksum));
    }
    const double o = median(ours, &Round::per_sec), e = median(empty, &Round::per_sec);
    printf("call set-ups: %d pairs, %d per round, %d rounds (median)\n", pairs_n, setups, rounds);
    printf("  brokered:      %10.0f /s  %6.2f us CPU each\n", o, median(ours, &Round::cpu_us));
    printf("  empty handler: %10.0f /s  %6.2f us CPU each\n", e, median(empty, &Round::cpu_us));
    printf("  ratio %.3f (at least 0.5 wanted)  checksum %ld\n", o / e, checksum);
    stored_messages(w, 10000);
    return 0;
}
