// The two servers of the user-directory benchmarks, set up the same way
// for every exchange measured against MIT krb5kdc:
// - ours: the real dornak-server process, provisioned with one account
//   (alice) in a temporary folder, and a client on the real transport, on
//   its own UDP socket, logged on once with the service header;
// - krb5kdc: a test realm made at run time in the same folder (aes128-cts
//   keys only, alice with encrypted-timestamp preauthentication required,
//   last-success and lockout records off, so that it writes nothing per
//   request), with alice's key in a keytab and one service principal; its
//   client sends the encrypted timestamp with its first request, as a
//   client that knows the realm does, so each ticket is one exchange.
// Both listen on 127.0.0.1 over UDP and log to files. When this process
// may run on two CPUs or more, the client keeps the first half of them and
// both servers get the second half (the sides take turns, never overlap).
#pragma once
#include <krb5/krb5.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tkt_sections.h"

namespace uds_bench {

using Clock = std::chrono::steady_clock;
constexpr const char* kDomain = "bench.test";
constexpr const char* kRealm = "BENCH.TEST";
constexpr const char* kCimHost = "cim.bench.test";
// krb5kdc's counterpart of our presence service.
constexpr const char* kKdcService = "cim/cim.bench.test@BENCH.TEST";

// One round: requests per second and the server's CPU per request (us).
struct Result {
    double per_sec;
    double cpu_us;
};

// The temporary folder both sides keep their stores in, under
// DK_UDS_BENCH_DIR (a memory file system there shows the ceiling when
// syncs cost nothing) or /tmp; also the CPU split, the checksum context and
// the client's wake-up. False when the folder cannot be made.
bool begin();
const std::string& dir();
const char* store_base();     // where the folder was made
const char* pinning();        // a line saying how the sides were pinned
// Removes the folder (kept when a run failed, for its logs).
void end(bool ok);
// What begin does for a client process of its own (no folder, no CPU split).
bool client_begin();

// Processes and files of a benchmark's run: a free UDP port on 127.0.0.1;
// a text file written whole; a program run to its end (true on exit 0); a
// server started on the servers' CPUs, waited for until it writes its first
// output when says_listening; a server stopped (SIGTERM) and waited for.
uint16_t free_port();
bool write_file(const std::string& path, const std::string& text);
bool run(const std::vector<std::string>& argv);
pid_t spawn(const std::vector<std::string>& argv, bool says_listening);
void end_server(pid_t pid);
// The eventfd the transport's wake-ups count up (after begin or client_begin).
int wake_fd();

// The median of one figure of the rounds.
double median(const std::vector<Result>& rounds, double Result::*figure);
// Its mean over the rounds.
double mean(const std::vector<Result>& rounds, double Result::*figure);
// How many lines of a log in the folder ("uds.log", "krb5/kdc.log") hold
// the text; -1 when there is no such log.
long log_lines(const char* log, const char* text);
// CPU seconds (user + system, all threads) of a process so far.
double cpu_seconds(pid_t pid);

// n requests made by one(), which answers false on a failure.
template <class One>
Result round(pid_t server, int n, One one)
{
    const double c0 = cpu_seconds(server);
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++)
        if (!one()) return Result{0, 0};
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return Result{n / secs, (cpu_seconds(server) - c0) * 1e6 / n};
}

constexpr int kWarmUp = 50;   // requests per side before the rounds

// Both sides' rounds, warmed up and then alternating (ours, krb5kdc, ours,
// ...) so machine noise falls on both; false when a request failed.
struct Rounds {
    std::vector<Result> ours, kdc;
};
template <class A, class B>
bool alternate(pid_t ours, A a, pid_t kdc, B b, int rounds, int per_round, Rounds* out)
{
    if (round(ours, kWarmUp, a).per_sec == 0 || round(kdc, kWarmUp, b).per_sec == 0) return false;
    for (int r = 0; r < rounds; r++) {
        out->ours.push_back(round(ours, per_round, a));
        out->kdc.push_back(round(kdc, per_round, b));
        if (out->ours.back().per_sec == 0 || out->kdc.back().per_sec == 0) return false;
    }
    return true;
}
struct Ours {
    pid_t server = -1;
    uint16_t port = 0;            // the server's
    uint32_t cid = 0;
    std::vector<uint8_t> reply;   // the last whole reply

    // Starts the server and connects a client bound to 127.0.0.1.
    bool setup(const char* program);
    // Connects this process's client, bound to address (host order), to
    // the server on port; once per process.
    bool connect(uint16_t server_port, uint32_t address);
    // Opens a connection with the logon (again after the server closed it).
    bool logon();
    // Sends one request and waits for its reply; a connection the server
    // closed is logged on again first.
    bool exchange(const uint8_t* request, uint32_t length);
    // A ticket-granting ticket for alice, opened under the session key s.
    bool tgt(T_Ticket* t, uint8_t s[16]);
    void stop();
};

struct Kdc {
    pid_t server = -1;
    std::string keytab;  // alice's
    krb5_context ctx = nullptr;
    krb5_principal client = nullptr;
    krb5_keytab kt = nullptr;
    krb5_get_init_creds_opt* opt = nullptr;

    // Makes the realm, starts krb5kdc and readies a client (KRB5_CONFIG is
    // set for this process and the programs it starts).
    bool setup();
    // Readies this process's client with alice's keytab.
    bool client_setup(const std::string& keytab_path);
    // One initial-ticket exchange for alice from her keytab: one request,
    // carrying the encrypted timestamp.
    bool tgt(krb5_creds* creds);
    void stop();
};

}  // namespace uds_bench
