// A middle node forwarding bulk data to four receivers: datagrams per second
// that the engine's receive thread relays (read dispatch, part parsing, group
// checks, admission with the rates out of the way, one send per receiver from
// the receive buffer) against a bare relay: a thread that reads its socket
// with recvmmsg in batches of 32 and sends each batch on to the four
// receivers with one sendmmsg each, doing nothing else. The same sender and
// the same four receiver sockets serve both; rounds alternate (A, B, A, B).
// Two shapes: one 1400-byte part a datagram, and five 200-byte parts packed
// into one datagram. Both relays run pinned to the same core, the sender
// (the main thread) and the receivers' drain each to another when there are
// three (run it on three cores); the sender keeps a window of datagrams on
// their way, so each relay always has work queued and its own speed sets the
// rate. Both relays' sockets are bound to the loopback address. Each side's
// rate is the median round; the ratio ours / bare is printed (target >= 0.8),
// with the CPU time each relay thread spent per datagram (median round),
// which the load of a shared machine disturbs less than the rates.
//
// Both relay threads run under one scheduling policy: SCHED_FIFO at the
// engine's receive priority when the process may (as root), otherwise, or
// with --desktop (or DK_BENCH_DESKTOP set), the normal policy with the short
// time slice the engine's receive thread asks for there, as in the program
// run by a desktop user. What each thread got is read back and printed; a
// run whose sides got different settings fails.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/pio_streams.h"
#include "net/relay.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "tests/support/net/net_fakes.h"

namespace {

const uint32_t kLo = 0x7F000001, kAC = 0x7070, kBit = 0x00800000u;
const int kDests = 4, kRounds = 6, kPerRound = 3000, kBatch = 32;
const size_t kWindow = 64;  // datagrams on their way at most
int g_cpu_relay = -1, g_cpu_main = -1, g_cpu_drain = -1;
const int kRealTimePriority = 34;  // the engine's receive priority
bool g_fifo = false;               // both relays at SCHED_FIFO, else normal with a short slice

// The calling thread's scheduling, as the kernel reports it.
T_SchedAttr sched_now()
{
    T_SchedAttr a{};
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) a = T_SchedAttr{};
    return a;
}

std::string describe(const T_SchedAttr& a)
{
    char text[96];
    if (a.sched_policy == SCHED_FIFO || a.sched_policy == SCHED_RR)
        snprintf(text, sizeof text, "%s priority %u", a.sched_policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR",
                 a.sched_priority);
    else
        snprintf(text, sizeof text, "%s nice %d, slice %.0f us",
                 a.sched_policy == SCHED_OTHER ? "SCHED_OTHER" : "another policy", a.sched_nice,
                 a.sched_runtime / 1e3);
    return text;
}

bool same(const T_SchedAttr& a, const T_SchedAttr& b)
{
    return a.sched_policy == b.sched_policy && a.sched_priority == b.sched_priority && a.sched_nice == b.sched_nice &&
           a.sched_runtime == b.sched_runtime;
}

// Whether a thread of this process may take SCHED_FIFO (a scratch thread tries).
bool may_run_fifo()
{
    bool ok = false;
    std::thread t([&ok] { ok = set_thread_priority(SCHED_FIFO, kRealTimePriority) == 0; });
    t.join();
    return ok;
}

// The bare relay's thread takes what the engine's receive thread takes.
void take_relay_policy()
{
    if (g_fifo) set_thread_priority(SCHED_FIFO, kRealTimePriority);
    else set_thread_slice(kUDP_ReadSliceUs);
}

void pin_to(int cpu)
{
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void choose_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        if (g_cpu_main < 0) g_cpu_main = c;
        else if (g_cpu_relay < 0) g_cpu_relay = c;
        else if (g_cpu_drain < 0) g_cpu_drain = c;
    }
    if (g_cpu_relay < 0) g_cpu_relay = g_cpu_main;
    if (g_cpu_drain < 0) g_cpu_drain = g_cpu_main;
}

int make_socket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLo);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in to(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLo);
    a.sin_port = htons(port);
    return a;
}

void send_to(int fd, uint16_t port, const uint8_t* p, size_t n)
{
    sockaddr_in a = to(port);
    while (sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 && errno == EAGAIN) {
    }
}

// ---- the engine as the middle node

std::atomic<bool> g_pinned{false};
T_SchedAttr g_engine_sched{};  // the receive thread's, written before g_pinned
pid_t g_engine_tid = 0;        // likewise
void engine_periodic(uint32_t now)
{
    if (!g_pinned.load(std::memory_order_acquire)) {
        pin_to(g_cpu_relay);
        g_engine_sched = sched_now();
        g_engine_tid = static_cast<pid_t>(syscall(SYS_gettid));
        g_pinned.store(true, std::memory_order_release);
    }
    RFP_Maint(now);
    net_fake::open_all_buckets();  // rates out of the way, on the receive thread
}

std::vector<uint8_t> head_packet(uint32_t kind, uint32_t bytes, uint16_t s_port, uint32_t d,
                                 uint16_t d_port)
{
    std::vector<uint8_t> p(bytes, 0);
    T_RFP_Head h{RFP_Word(kind, bytes), s_port, kLo, kAC, kBit, d, d_port};
    RFP_PutHead(p.data(), &h);
    return p;
}

// One bulk datagram of the given shape: one group of `parts` parts.
std::vector<uint8_t> bulk(uint16_t s_port, uint8_t group, int parts, uint32_t part_len)
{
    std::vector<uint8_t> d(parts * part_len, 0);
    for (int i = 0; i < parts; ++i) {
        uint8_t* p = d.data() + i * part_len;
        be_put16(p, RFP_Word(kRFP_BDT, part_len));
        be_put16(p + 2, s_port);
        be_put32(p + 4, kLo);
        be_put32(p + 8, kBit);
        p[12] = 1 << 2 | 2;
        p[13] = group & 63;
        be_put16(p + 14, static_cast<uint16_t>(i << 12 | (parts * part_len / 4)));
    }
    return d;
}

// ---- the bare relay

struct Bare {
    int fd = -1;
    uint16_t port = 0;
    uint16_t dports[kDests] = {};
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    T_SchedAttr sched{};  // its thread's, written before started
    pid_t tid = 0;        // likewise
    std::thread t;

    void run()
    {
        pin_to(g_cpu_relay);
        take_relay_policy();
        sched = sched_now();
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        started.store(true, std::memory_order_release);
        static uint8_t bufs[kBatch][1500];
        mmsghdr in[kBatch], out[kBatch];
        iovec iov[kBatch];
        sockaddr_in dst[kDests];
        for (int d = 0; d < kDests; ++d) dst[d] = to(dports[d]);
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0) continue;
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {bufs[i], sizeof bufs[i]};
                in[i] = {};
                in[i].msg_hdr.msg_iov = &iov[i];
                in[i].msg_hdr.msg_iovlen = 1;
            }
            int n = recvmmsg(fd, in, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) continue;
            for (int d = 0; d < kDests; ++d) {
                for (int i = 0; i < n; ++i) {
                    iov[i].iov_len = in[i].msg_len;
                    out[i] = {};
                    out[i].msg_hdr.msg_iov = &iov[i];
                    out[i].msg_hdr.msg_iovlen = 1;
                    out[i].msg_hdr.msg_name = &dst[d];
                    out[i].msg_hdr.msg_namelen = sizeof dst[d];
                }
                int sent = 0;
                while (sent < n) {
                    int r = sendmmsg(fd, out + sent, n - sent, 0);
                    if (r > 0) sent += r;
                }
            }
        }
    }
};

// The receivers' drain: a thread of its own that reads the four receiver
// sockets with recvmmsg and counts the copies each has had.
struct Drain {
    const int* rx = nullptr;
    std::atomic<uint64_t> got[kDests] = {};
    std::atomic<bool> stop{false};
    std::thread t;

    void run()
    {
        pin_to(g_cpu_drain);
        static uint8_t sink[kBatch][1500];
        iovec iov[kBatch];
        mmsghdr msg[kBatch];
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = {sink[i], sizeof sink[i]};
            msg[i] = {};
            msg[i].msg_hdr.msg_iov = &iov[i];
            msg[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop.load(std::memory_order_relaxed)) {
            for (int d = 0; d < kDests; ++d) {
                const int r = recvmmsg(rx[d], msg, kBatch, MSG_DONTWAIT, nullptr);
                if (r > 0) got[d].fetch_add(static_cast<uint64_t>(r), std::memory_order_release);
            }
        }
    }
    uint64_t least() const
    {
        uint64_t low = got[0].load(std::memory_order_acquire);
        for (int d = 1; d < kDests; ++d) low = std::min(low, got[d].load(std::memory_order_acquire));
        return low;
    }
    uint64_t all() const
    {
        uint64_t n = 0;
        for (int d = 0; d < kDests; ++d) n += got[d].load(std::memory_order_acquire);
        return n;
    }
};

// Sends a round to `port`, keeping up to kWindow datagrams on their way
// (sent, and not yet read by every receiver): the relay always finds
// datagrams queued, so the round measures how fast it relays rather than how
// fast the sender runs. Datagrams relayed per second (each counted once, when
// all four copies could arrive).
double round_rate(int sender, uint16_t port, const std::vector<std::vector<uint8_t>>& dgrams,
                  const Drain& drain, uint64_t* lost)
{
    const uint64_t base_low = drain.least(), base_all = drain.all();
    const auto t0 = std::chrono::steady_clock::now();
    const sockaddr_in dst = to(port);
    size_t sent = 0;
    auto last = t0;
    uint64_t seen = 0;
    const uint64_t want = uint64_t{kDests} * dgrams.size();
    while (seen < want) {
        const uint64_t low = std::min<uint64_t>(drain.least() - base_low, sent);
        while (sent < dgrams.size() && sent - low < kWindow) {
            const auto& g = dgrams[sent];
            if (sendto(sender, g.data(), g.size(), 0, reinterpret_cast<const sockaddr*>(&dst),
                       sizeof dst) < 0)
                break;  // the sender's buffer is full: try again
            sent++;
        }
        const uint64_t all = drain.all() - base_all;
        const auto now = std::chrono::steady_clock::now();
        if (all != seen) {
            seen = all;
            last = now;
        } else if (now - last > std::chrono::milliseconds(100)) {
            break;  // the rest was dropped
        }
    }
    const double s = std::chrono::duration<double>(last - t0).count();
    *lost += want > seen ? want - seen : 0;  // announcements passed on may add a few
    return seen > 0 && s > 0 ? (seen / double{kDests}) / s : 0;  // a round that relayed nothing counts 0
}

// CPU time a thread has used, in microseconds.
double cpu_us(pthread_t t)
{
    clockid_t c;
    timespec ts{};
    if (pthread_getcpuclockid(t, &c) != 0 || clock_gettime(c, &ts) != 0) return 0;
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Times a thread of this process has been switched out so far: waits that
// ended in a wake-up (voluntary) and preemptions (involuntary).
struct Switches {
    double woken = 0, preempted = 0;
};

Switches switches(pid_t tid)
{
    Switches out;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    FILE* f = fopen(path, "r");
    if (!f) return out;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        unsigned long long n = 0;
        if (sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1) out.woken = static_cast<double>(n);
        else if (sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1) out.preempted = static_cast<double>(n);
    }
    fclose(f);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// The client hooks the engine calls up into; the relay delivers nothing locally.
void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }
int32_t RFP_I_Schedule_Maint(int32_t v) { return v; }
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t v) { return v; }
void RFP_I_Encrypt(uint8_t*, uint32_t, const uint8_t*) {}
void RFP_I_Decrypt(uint8_t*, uint32_t, const uint8_t*) {}

int main(int argc, char** argv)
{
    log_set_sink([](int32_t, const unsigned char*) {});
    const bool desktop = (argc > 1 && strcmp(argv[1], "--desktop") == 0) || getenv("DK_BENCH_DESKTOP");
    g_fifo = !desktop && may_run_fifo();
    udp_set_read_priority(g_fifo ? kRealTimePriority : 0);  // 0: normal policy, short slice
    choose_cpus();
    pin_to(g_cpu_main);
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    uint16_t m_port = 0;
    if (RFP_Init_Tables(kRFP_DefaultPort) != 0) return 1;
    udp_set_bind_address(kLo);  // bound like the bare relay's socket
    gRFP_Stream = PIO_OpenStream(&m_port, RFP_I_ReadPacket, RFP_DT, engine_periodic, 10, kRFP_ReadBuffers);
    if (!gRFP_Stream) return 1;
    gRFP_port = m_port;
    ppx_init(gRFP_Stream);
    {  // the same socket buffers as the bare relay's
        const int fd = gRFP_Stream->udp->fd.load();
        int big = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }

    uint16_t s_port, d_port[kDests];
    const int sender = make_socket(&s_port);
    int rx[kDests];
    for (int d = 0; d < kDests; ++d) rx[d] = make_socket(&d_port[d]);
    Bare bare;
    bare.fd = make_socket(&bare.port);
    memcpy(bare.dports, d_port, sizeof d_port);
    bare.t = std::thread([&] { bare.run(); });

    // The call: routes at the middle node, the receivers' requests, the announcement.
    for (int d = 0; d < kDests; ++d)
        RFP_Set_SDRoute(nullptr, kLo, s_port, kAC, kLo, d_port[d], kLo, s_port, kLo, d_port[d]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto requests = [&] {
        for (int d = 0; d < kDests; ++d) {
            auto req = head_packet(kRFP_REQ, kREQ_AckArea, s_port, kLo, d_port[d]);
            be_put16(req.data() + kREQ_Kbps, 0xFFFF);
            be_put32(req.data() + kREQ_Receivers, 1);
            req[kREQ_Repeat] = 30;
            send_to(rx[d], m_port, req.data(), req.size());
        }
    };
    requests();
    auto saa = head_packet(kRFP_SAA, kSAA_Windows, s_port, kLo, m_port);
    saa[kSAA_Repeat] = 30;
    saa[kSAA_Class] = 0x10;
    saa[kSAA_Session] = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send_to(sender, m_port, saa.data(), saa.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requests();  // as receivers repeat them
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int d = 0; d < kDests; ++d) {  // the announcements the node passed on
        static uint8_t sink[1500];
        while (recv(rx[d], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }

    if (T_dbAC* ac = RFP_Find_dbAC(RFP_Find_dbS(kLo, s_port), kAC)) {
        printf("session: %u destinations, active %u\n", ac->d_count, ac->active);  // set up before the rounds
    }
    while (!g_pinned.load(std::memory_order_acquire) || !bare.started.load(std::memory_order_acquire))
        std::this_thread::yield();
    printf("policy (%s): engine receive thread %s; bare relay thread %s\n",
           g_fifo ? "as root" : desktop ? "desktop, asked for" : "desktop, no real-time right",
           describe(g_engine_sched).c_str(), describe(bare.sched).c_str());
    printf("reads: engine up to %d datagrams a recvmmsg, reading on without poll after a full one; bare relay up "
           "to %d a recvmmsg after each poll, one sendmmsg per receiver\n",
           int{kUDP_ReadBatch}, kBatch);
    if (!same(g_engine_sched, bare.sched)) {
        fprintf(stderr, "the relays got different scheduling: not measured\n");
        bare.stop = true;
        bare.t.join();
        return 1;
    }
    Drain drain;
    drain.rx = rx;
    drain.t = std::thread([&] { drain.run(); });
    struct Shape {
        const char* name;
        int parts;
        uint32_t len;
    } shapes[] = {{"1 x 1400", 1, 1400}, {"5 x 200", 5, 200}};
    uint8_t group = 0;
    for (const Shape& sh : shapes) {
        std::vector<double> ours, plain, ours_cpu, plain_cpu;
        Switches sw[2];  // by side (engine, bare): over all rounds
        uint64_t lost[2] = {};
        const pthread_t engine_thread = gRFP_Stream->udp->thread.native_handle();
        for (int r = 0; r < kRounds; ++r) {
            std::vector<std::vector<uint8_t>> dgrams;
            for (int i = 0; i < kPerRound; ++i) dgrams.push_back(bulk(s_port, group++, sh.parts, sh.len));
            double c0 = cpu_us(engine_thread);
            Switches s0 = switches(g_engine_tid);
            ours.push_back(round_rate(sender, m_port, dgrams, drain, &lost[0]));
            ours_cpu.push_back((cpu_us(engine_thread) - c0) / kPerRound);
            Switches s1 = switches(g_engine_tid);
            sw[0].woken += s1.woken - s0.woken;
            sw[0].preempted += s1.preempted - s0.preempted;
            c0 = cpu_us(bare.t.native_handle());
            s0 = switches(bare.tid);
            plain.push_back(round_rate(sender, bare.port, dgrams, drain, &lost[1]));
            plain_cpu.push_back((cpu_us(bare.t.native_handle()) - c0) / kPerRound);
            s1 = switches(bare.tid);
            sw[1].woken += s1.woken - s0.woken;
            sw[1].preempted += s1.preempted - s0.preempted;
        }
        const double a = median(ours), b = median(plain);
        const double n = double{kRounds} * kPerRound;
        printf("%-9s engine %.0f dgram/s  bare relay %.0f dgram/s  ratio %.2f  (lost %llu / %llu copies)"
               "  relay CPU per datagram %.1f / %.1f us  wake-ups per 100 datagrams %.1f / %.1f"
               "  preemptions %.1f / %.1f\n",
               sh.name, a, b, a / b, static_cast<unsigned long long>(lost[0]),
               static_cast<unsigned long long>(lost[1]), median(ours_cpu), median(plain_cpu),
               100 * sw[0].woken / n, 100 * sw[1].woken / n, 100 * sw[0].preempted / n,
               100 * sw[1].preempted / n);
    }
    bare.stop = true;
    bare.t.join();
    drain.stop = true;
    drain.t.join();
    RFP_ShutdownBegin();
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
    return 0;
}
