// The ceiling that the file transfer's thread structure puts on loopback
// throughput, measured with a bare prototype of that structure, against
// socat's TCP copy of the same file.
//
// The prototype has the file transfer's shape and none of its protocol:
// two processes on loopback UDP. The sender keeps three 32-KB segments in
// flight; it preads each from the file and sends it as 24 datagrams of
// 1,370 bytes (a 4-byte sequence number and 1,366 file bytes; the last one
// shorter) in one sendmmsg that the kernel cuts up (UDP segmentation
// offload). The receiver copies each datagram's bytes into the segment,
// counting them (a sequence number out of turn fails the run: there are no
// retransmissions); once all 24 are in, it pwrites the segment and answers
// with one 8-byte reply and one 4-byte acknowledgement. Each reply lets the
// sender send its next segment. Two forms, rounds interleaved with socat:
//   hand-over  each process's receive thread waits in a blocking recvmmsg
//              (up to 32 datagrams), appends them as pooled records to a
//              T_QU_Q and wakes the main thread by an eventfd only when it
//              announced its wait; the main thread spins 50 us on the
//              pending flag after traffic (yielding between looks), then
//              announces its wait and sleeps: the transport's hand-over and
//              pump, as ours runs them;
//   direct     the receive thread does all the work itself (one thread per
//              side): the floor of the window with no hand-over at all.
// Both run their receive threads with the slice ours asks for, and sockets
// with 4-MB buffers (no loss at a window of 72 datagrams). Each side's
// waits (voluntary context switches), preemptions (the spin's yields among
// them) and CPU time per segment are printed beside its rate, for
// comparison with ours' figures.
//
//   ft_ceiling_bench [MB] [rounds]   (defaults 256 and 3)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_udp.h"
#include "bench/socat_copy.h"
#include "bench/thread_tuning.h"
#include "platform/queue.h"
#include "transport/ttp.h"

namespace {

using socat_copy::Clock;

constexpr uint32_t kSegment = 32768;                                 // file bytes per segment
constexpr uint32_t kPerSegment = 24;                                 // datagrams per segment
constexpr uint32_t kChunk = (kSegment + kPerSegment - 1) / kPerSegment;  // file bytes per datagram (the last fewer)
constexpr uint32_t kHeader = 4;                                      // the datagram's sequence number
constexpr uint32_t kDatagram = kHeader + kChunk;
constexpr uint32_t kRoom = 1408;                                     // a pooled record's room for one datagram
constexpr uint32_t kReply = 8, kAck = 4;                             // the answers' lengths tell them apart
constexpr uint32_t kWindow = 3;                                      // segments unanswered at once
constexpr uint32_t kBatch = 32;                                      // datagrams per recvmmsg at most
constexpr int kSocketBuffer = 4 << 20;
constexpr int kQuietS = 5;  // a receive that long without a datagram ends the run as failed
static_assert(kDatagram <= kRoom && kPerSegment * kDatagram <= 65507, "a segment is one offloaded send");

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A blocking UDP socket on 127.0.0.1 at a port the system picks, whose
// receives give up after kQuietS.
int bound_socket(sockaddr_in* address)
{
    const int fd = loopback_udp_socket(SOCK_CLOEXEC, address);
    const timeval quiet{kQuietS, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet) != 0) {
        perror("setsockopt");
        exit(1);
    }
    return fd;
}

bool send_word(int fd, const sockaddr_in& to, uint32_t length, uint32_t segment)
{
    uint8_t data[kReply] = {};
    memcpy(data, &segment, sizeof segment);
    return sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(length);
}

// Up to kBatch datagrams into rooms, waiting for the first; 0 when the
// socket stayed quiet for kQuietS or failed.
uint32_t receive_batch(int fd, uint8_t* const* rooms, uint32_t* lengths, uint32_t count)
{
    mmsghdr m[kBatch];
    iovec v[kBatch];
    for (uint32_t i = 0; i < count; i++) {
        v[i] = {rooms[i], kRoom};
        m[i] = {};
        m[i].msg_hdr.msg_iov = &v[i];
        m[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do n = recvmmsg(fd, m, count, MSG_WAITFORONE, nullptr);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    for (int i = 0; i < n; i++) lengths[i] = m[i].msg_len;
    return static_cast<uint32_t>(n);
}

// --- the two ends' work, the same in both forms ------------------------------------

struct Sender {
    int fd = -1, file = -1;
    sockaddr_in peer{};
    uint32_t segments = 0, next = 0, replies = 0, acks = 0;
    uint8_t data[kSegment];
    uint32_t numbers[kPerSegment];

    // Segment next from the file, as one offloaded send of kPerSegment datagrams.
    bool send_next()
    {
        const uint32_t s = next++;
        if (pread(file, data, kSegment, off_t{s} * kSegment) != ssize_t(kSegment)) return false;
        iovec v[2 * kPerSegment];
        for (uint32_t i = 0; i < kPerSegment; i++) {
            numbers[i] = s * kPerSegment + i;
            v[2 * i] = {&numbers[i], kHeader};
            v[2 * i + 1] = {data + i * kChunk, std::min(kChunk, kSegment - i * kChunk)};
        }
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
        mmsghdr m{};
        m.msg_hdr.msg_name = &peer;
        m.msg_hdr.msg_namelen = sizeof peer;
        m.msg_hdr.msg_iov = v;
        m.msg_hdr.msg_iovlen = 2 * kPerSegment;
        m.msg_hdr.msg_control = control;
        m.msg_hdr.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t cut = kDatagram;
        memcpy(CMSG_DATA(c), &cut, sizeof cut);
        return sendmmsg(fd, &m, 1, 0) == 1 && m.msg_len == kPerSegment * kHeader + kSegment;
    }

    bool start()
    {
        while (next < std::min(kWindow, segments))
            if (!send_next()) return false;
        return true;
    }

    // One answer; false on a fault.
    bool take(const uint8_t*, uint32_t length)
    {
        if (length == kAck) return ++acks <= segments;
        if (length != kReply || ++replies > segments) return false;
        return next == segments || send_next();
    }

    bool done() const { return replies == segments; }
};

struct Receiver {
    int fd = -1, file = -1;
    sockaddr_in peer{};
    uint32_t segments = 0, expected = 0;  // the next datagram's sequence number
    uint8_t data[kSegment];

    // One datagram; false on a fault (a sequence number out of turn, a
    // wrong length, a failed write or answer).
    bool take(const uint8_t* datagram, uint32_t length)
    {
        uint32_t number;
        if (length < kHeader) return false;
        memcpy(&number, datagram, sizeof number);
        const uint32_t s = number / kPerSegment, i = number % kPerSegment;
        if (number != expected || s >= segments || length - kHeader != std::min(kChunk, kSegment - i * kChunk))
            return false;
        expected++;
        memcpy(data + i * kChunk, datagram + kHeader, length - kHeader);
        if (i + 1 < kPerSegment) return true;
        return pwrite(file, data, kSegment, off_t{s} * kSegment) == ssize_t(kSegment) && send_word(fd, peer, kReply, s) &&
               send_word(fd, peer, kAck, s);
    }

    bool done() const { return expected == segments * kPerSegment; }
};

// --- direct: the receive thread does the work ----------------------------------------

template <class End>
bool run_direct(End& end, bool (*begin)(End&))
{
    std::atomic<bool> ok{false};
    std::thread t([&] {
        tune_thread(thread_id(), Tuning{true, false});
        if (!begin(end)) return;
        uint8_t rooms[kBatch][kRoom];
        uint8_t* lent[kBatch];
        uint32_t lengths[kBatch];
        for (uint32_t i = 0; i < kBatch; i++) lent[i] = rooms[i];
        while (!end.done()) {
            const uint32_t n = receive_batch(end.fd, lent, lengths, kBatch);
            if (n == 0) return;
            for (uint32_t i = 0; i < n; i++)
                if (!end.take(rooms[i], lengths[i])) return;
        }
        ok = true;
    });
    t.join();
    return ok;
}

// --- hand-over: the receive thread queues for the main thread ------------------------

// A datagram on its way from the receive thread to the main thread; the
// first word is the queue's link.
struct Held {
    Held* link;
    uint32_t length;
    uint32_t pad;
    uint8_t data[kRoom];
};

struct Handover {
    int fd = -1, wake = -1;
    uint32_t expected = 0;  // datagrams the receive thread reads before it stops
    T_QU_LIFO pool;
    T_QU_Q q;
    std::atomic<bool> pending{false};  // set by the receive thread after queueing
    std::atomic<bool> wake_me{false};  // the main thread announced its wait
    std::atomic<bool> failed{false};   // the receive thread stopped early
    std::atomic<bool> stopped{false};
    std::thread rx;
    std::atomic<pid_t> rx_tid{0};

    Handover(int socket, uint32_t datagrams) : fd(socket), expected(datagrams)
    {
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0 || !QU_Init_LIFO(&pool, sizeof(Held), 512)) exit(1);
        QU_Init_Q(&q);
        rx = std::thread([this] { receive_thread(); });
        while (!rx_tid.load()) std::this_thread::yield();
    }

    void announce()
    {
        if (!pending.exchange(true, std::memory_order_seq_cst) && wake_me.load(std::memory_order_seq_cst)) {
            const uint64_t one = 1;
            (void)!write(wake, &one, sizeof one);
        }
    }

    void receive_thread()
    {
        rx_tid = thread_id();
        tune_thread(rx_tid, Tuning{true, false});
        uint32_t read = 0;
        while (read < expected) {
            Held* held[kBatch];
            uint8_t* rooms[kBatch];
            uint32_t lengths[kBatch], lent = 0;
            while (lent < kBatch && (held[lent] = static_cast<Held*>(QU_I_Dequeue_LIFO(&pool)))) {
                rooms[lent] = held[lent]->data;
                lent++;
            }
            const uint32_t n = lent ? receive_batch(fd, rooms, lengths, lent) : 0;
            for (uint32_t i = 0; i < lent; i++) {
                if (i < n) {
                    held[i]->length = lengths[i];
                    QU_I_Append_Q(&q, held[i]);
                } else {
                    QU_I_Enqueue_LIFO(&pool, held[i]);
                }
            }
            if (n == 0) {  // quiet too long, or the pool ran dry: the run has failed
                failed = true;
                break;
            }
            read += n;
            announce();
        }
        stopped = true;
        announce();
    }

    // The main thread's wait for one datagram, as the transport's pump:
    // take what is queued; else spin on the pending flag, then announce the
    // wait and sleep unless something came meanwhile. Null once the
    // receive thread has stopped and nothing is left.
    Held* take()
    {
        for (;;) {
            if (auto* h = static_cast<Held*>(QU_I_Dequeue_Q(&q))) return h;
            // Stopped is set after the last append, so one more look sees all of them.
            if (stopped.load(std::memory_order_acquire)) return static_cast<Held*>(QU_I_Dequeue_Q(&q));
            const Clock::time_point end = Clock::now() + std::chrono::microseconds(kTtp_SpinUs);
            while (!pending.load(std::memory_order_seq_cst) && Clock::now() < end) sched_yield();
            wake_me.store(true, std::memory_order_seq_cst);
            if (!pending.load(std::memory_order_seq_cst)) {
                pollfd p{wake, POLLIN, 0};
                poll(&p, 1, -1);
                uint64_t value;
                (void)!read(wake, &value, sizeof value);
            }
            wake_me.store(false, std::memory_order_seq_cst);
            pending.exchange(false, std::memory_order_acq_rel);
        }
    }

    ~Handover()
    {
        rx.join();
        while (void* h = QU_I_Dequeue_Q(&q)) QU_I_Enqueue_LIFO(&pool, h);
        QU_Shutdown_Q(&q);
        QU_Shutdown_LIFO(&pool);
        close(wake);
    }
};

template <class End>
bool run_handover(End& end, bool (*begin)(End&), uint32_t datagrams)
{
    Handover h(end.fd, datagrams);
    if (!begin(end)) return false;
    while (!end.done()) {
        Held* held = h.take();
        if (!held) return false;
        const bool ok = end.take(held->data, held->length);
        QU_I_Enqueue_LIFO(&h.pool, held);
        if (!ok) return false;
    }
    return !h.failed;
}

// --- one transfer ------------------------------------------------------------------

// What one process spent on a run, per segment.
struct Use {
    double waits = 0, preempted = 0, cpu_us = 0;
};

rusage usage_now()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
}

Use use_since(const rusage& a, uint32_t segments)
{
    const rusage b = usage_now();
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    const double n = segments;
    return Use{static_cast<double>(b.ru_nvcsw - a.ru_nvcsw) / n, static_cast<double>(b.ru_nivcsw - a.ru_nivcsw) / n,
               (us(b.ru_utime) - us(a.ru_utime) + us(b.ru_stime) - us(a.ru_stime)) / n};
}

bool sender_begin(Sender& s) { return s.start(); }
bool receiver_begin(Receiver&) { return true; }

template <class End>
bool run(End& end, bool handover, bool (*begin)(End&), uint32_t datagrams)
{
    return handover ? run_handover(end, begin, datagrams) : run_direct(end, begin);
}

// An end on the heap (a segment's room is large for a stack).
template <class End>
End* end_of(int fd, const sockaddr_in& peer, uint32_t segments, int file)
{
    auto* e = new End;
    e->fd = fd;
    e->peer = peer;
    e->segments = segments;
    e->file = file;
    return e;
}

struct Result {
    double seconds = -1;
    Use sender, receiver;
};

// The file from to the file to through the prototype; seconds from the
// first send to the last reply, -1 on a fault or a copy that differs.
Result transfer(const std::string& from, const std::string& to, uint32_t segments, bool handover)
{
    Result r;
    sockaddr_in sa{}, ra{};
    const int sfd = bound_socket(&sa), rfd = bound_socket(&ra);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(sfd);
        close(report[0]);
        auto* rx = end_of<Receiver>(rfd, sa, segments, open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const char ready = 1;
        if (rx->file < 0 || write(report[1], &ready, 1) != 1) _exit(1);
        const rusage u0 = usage_now();
        const bool ok = run(*rx, handover, receiver_begin, segments * kPerSegment);
        const Use use = use_since(u0, segments);
        close(rx->file);
        const bool sent = write(report[1], &use, sizeof use) == ssize_t(sizeof use);
        _exit(ok && sent ? 0 : 1);
    }
    close(rfd);
    close(report[1]);
    auto* tx = end_of<Sender>(sfd, ra, segments, open(from.c_str(), O_RDONLY | O_CLOEXEC));
    char ready = 0;
    if (tx->file >= 0 && read(report[0], &ready, 1) == 1) {
        const rusage u0 = usage_now();
        const Clock::time_point t = Clock::now();
        // The sender's receive thread reads every reply and acknowledgement.
        const bool ok = run(*tx, handover, sender_begin, 2 * segments);
        const double s = socat_copy::seconds_since(t);
        r.sender = use_since(u0, segments);
        if (ok) r.seconds = s;
    }
    const bool reported = read(report[0], &r.receiver, sizeof r.receiver) == ssize_t(sizeof r.receiver);
    int status = 0;
    waitpid(child, &status, 0);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !socat_copy::same_file(from, to)) r.seconds = -1;
    close(tx->file);
    close(sfd);
    close(report[0]);
    delete tx;
    unlink(to.c_str());
    return r;
}

struct Side {
    std::vector<double> mbps;
    void add(size_t bytes, double seconds) { mbps.push_back(seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0); }
};

void print_ratio(const char* what, const Side& a, const Side& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.mbps.size(); i++) r.push_back(b.mbps[i] > 0 ? a.mbps[i] / b.mbps[i] : 0);
    printf("%-28s %.3f-%.3f  (%.1f-%.1f against %.1f-%.1f MB/s)\n", what, *std::min_element(r.begin(), r.end()),
           *std::max_element(r.begin(), r.end()), *std::min_element(a.mbps.begin(), a.mbps.end()),
           *std::max_element(a.mbps.begin(), a.mbps.end()), *std::min_element(b.mbps.begin(), b.mbps.end()),
           *std::max_element(b.mbps.begin(), b.mbps.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t mb = argc > 1 ? static_cast<uint32_t>(std::max(1, atoi(argv[1]))) : 256;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const size_t bytes = size_t{mb} << 20;
    const uint32_t segments = static_cast<uint32_t>(bytes / kSegment);
    char tmpl[] = "/tmp/dornak-ftceiling-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, from = dir + "/from.bin", to = dir + "/to.bin";
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!socat_copy::write_pattern(from, bytes, 7)) return 1;
    socat_copy::sh("cat '" + from + "' > /dev/null");
    printf("file transfer's structure on loopback, %u MB file (%u segments), page cache to page cache\n", mb, segments);
    printf("prototype: %u segments of %u B in flight, each %u datagrams of %u B (one sendmmsg, UDP_SEGMENT),\n"
           "      pwrite per segment, %u-B reply + %u-B acknowledgement per segment; sockets %d-KB buffers;\n"
           "      receive threads blocking recvmmsg of up to %u, the slice ours asks for (%u us); main threads\n"
           "      default, spinning %u us on the pending flag before their eventfd wait\n",
           kWindow, kSegment, kPerSegment, kDatagram, kReply, kAck, kSocketBuffer >> 10, kBatch, kUDP_ReadSliceUs,
           kTtp_SpinUs);
    printf("peer: %s; default priority\n", socat_copy::kPlainSettings);
    printf("load average before: %s\n", socat_copy::load_average().c_str());

    Side hand, direct, tcp;
    for (int round = 0; round < rounds; round++) {
        const Result h = transfer(from, to, segments, true);
        const Result d = transfer(from, to, segments, false);
        const double t = socat_copy::tcp_copy(dir, bytes, 100 + static_cast<uint32_t>(round), false);
        hand.add(bytes, h.seconds);
        direct.add(bytes, d.seconds);
        tcp.add(bytes, t);
        printf("round %d: hand-over %.1f, direct %.1f, socat %.1f MB/s (load %s)\n", round + 1, hand.mbps.back(),
               direct.mbps.back(), tcp.mbps.back(), socat_copy::load_average().c_str());
        for (const auto& [name, r] : {std::pair{"hand-over", h}, std::pair{"direct", d}})
            printf("  %-9s per segment: sender %.2f waits %.2f preempted %.0f us CPU; receiver %.2f waits %.2f "
                   "preempted %.0f us CPU\n",
                   name, r.sender.waits, r.sender.preempted, r.sender.cpu_us, r.receiver.waits, r.receiver.preempted,
                   r.receiver.cpu_us);
    }
    print_ratio("hand-over / socat", hand, tcp);
    print_ratio("direct / socat", direct, tcp);
    print_ratio("hand-over / direct", hand, direct);
    printf("load average after: %s\n", socat_copy::load_average().c_str());
    unlink(from.c_str());
    rmdir(dir.c_str());
    const bool whole = std::min({*std::min_element(hand.mbps.begin(), hand.mbps.end()),
                                 *std::min_element(direct.mbps.begin(), direct.mbps.end()),
                                 *std::min_element(tcp.mbps.begin(), tcp.mbps.end())}) > 0;
    if (!whole) printf("a transfer failed or its copy differed (shown as 0 MB/s)\n");
    return whole ? 0 : 2;
}
