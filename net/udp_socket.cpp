// The UDP socket layer: one non-blocking socket per stream, its receive
// thread (UDP_Read) and the writes that never block. The receive thread waits
// in poll, on the socket and on the stream's wake-up descriptor, for the time
// the periodic callback asks, reads a small batch of
// datagrams per wake, each into its own buffer lent by the layer above,
// flushes parked writes when the socket turns writable and runs the periodic
// callback. The
// main thread opens and closes streams and sends with UDP_Write_Sync or
// UDP_Queue_Write; UDP_Write_Async and the flush share the one gather buffer
// and run on the receive thread only.
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "net/impair.h"
#include "platform/log.h"

uint32_t g_local_ip = 0;
static uint8_t* g_udp_header_buffer = nullptr;  // receive thread only after UDP_Init
static uint32_t g_udp_header_buffer_length = 0; // 0 when it could not be allocated
static std::atomic<uint32_t> g_udp_sent_bytes{0};  // wrapping
static std::atomic<uint32_t> g_udp_recv_bytes{0};  // wrapping

static const int kUDP_ReadPriority = 34;  // SCHED_FIFO priority of the receive thread
// Priority the next receive threads ask for; 0 leaves them at normal priority.
static std::atomic<int> g_udp_read_priority{kUDP_ReadPriority};
static std::atomic<uint32_t> g_udp_bind_address{0};
static std::atomic<T_UdpSendTo> g_udp_sendto{nullptr};  // tests only
static std::atomic<T_UdpRecvMmsg> g_udp_recvmmsg{nullptr};  // tests only

void udp_set_sendto(T_UdpSendTo fn) { g_udp_sendto.store(fn, std::memory_order_release); }
void udp_set_recvmmsg(T_UdpRecvMmsg fn) { g_udp_recvmmsg.store(fn, std::memory_order_release); }

// Every read of a stream: a recvmmsg that does not wait, or the tests' hook.
static int udp_recv(int fd, mmsghdr* msgs, unsigned count)
{
    T_UdpRecvMmsg hook = g_udp_recvmmsg.load(std::memory_order_acquire);
    return hook ? hook(fd, msgs, count) : recvmmsg(fd, msgs, count, MSG_DONTWAIT, nullptr);
}

void UDP_Init()
{
    g_local_ip = UDP_Local_IPAddr();
    if (!g_udp_header_buffer) {
        g_udp_header_buffer = new (std::nothrow) uint8_t[kUDP_GatherSize];
        g_udp_header_buffer_length = g_udp_header_buffer ? kUDP_GatherSize : 0;
    }
}

void UDP_Shutdown()
{
    delete[] g_udp_header_buffer;
    g_udp_header_buffer = nullptr;
    g_udp_header_buffer_length = 0;
}

void UDP_GetCounts(uint32_t* sent, uint32_t* received)
{
    if (sent) *sent = g_udp_sent_bytes.load(std::memory_order_relaxed);
    if (received) *received = g_udp_recv_bytes.load(std::memory_order_relaxed);
}

static sockaddr_in udp_addr(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// One sendto; counts the bytes it accepted. Returns 0 or the error number.
static int udp_send(int fd, const uint8_t* data, uint32_t length, uint32_t address, uint16_t port)
{
    sockaddr_in to = udp_addr(address, port);
    T_UdpSendTo hook = g_udp_sendto.load(std::memory_order_acquire);
    ssize_t r = hook ? hook(fd, data, length, address, port)
                     : sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (r < 0) return errno ? errno : EIO;
    g_udp_sent_bytes.fetch_add(length, std::memory_order_relaxed);
    return 0;
}

static bool udp_would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

static bool udp_usable(const T_UdpStream* s)
{
    return s && s->fd.load(std::memory_order_acquire) >= 0 &&
           !s->closing.load(std::memory_order_acquire);
}

// One message of a recvmmsg or sendmmsg: its address and its one buffer.
static void udp_mmsg(mmsghdr* m, sockaddr_in* address, iovec* iov)
{
    m->msg_hdr = {};
    m->msg_hdr.msg_name = address;
    m->msg_hdr.msg_namelen = sizeof *address;
    m->msg_hdr.msg_iov = iov;
    m->msg_hdr.msg_iovlen = 1;
    m->msg_len = 0;
}

// The stream whose read this receive thread is handing up: its asynchronous
// writes wait in its batch until the read's last datagram is done.
static thread_local T_UdpStream* t_udp_batching = nullptr;

// Parks a write that would block, or says why it cannot be: 0 parked,
// otherwise the result for its callback.
static int32_t udp_park(T_UdpStream* s, const T_UdpPending& w)
{
    ttp_os_log("Send would block\n");
    auto* pe = static_cast<T_UdpPending*>(QU_I_Dequeue_LIFO(&s->pending_pool));
    if (!pe) return kUDP_NoPending;
    *pe = w;
    pe->link = nullptr;
    QU_I_Append_Q(&s->pending_q, pe);
    return 0;
}

// A header and its data copied one after the other into the gather buffer;
// null when they do not fit. Receive thread only.
static const uint8_t* udp_gather(const uint8_t* header, uint32_t header_length, const uint8_t* data,
                                 uint32_t length)
{
    if (!g_udp_header_buffer || header_length + length > g_udp_header_buffer_length) return nullptr;
    memcpy(g_udp_header_buffer, header, header_length);
    memcpy(g_udp_header_buffer + header_length, data, length);
    return g_udp_header_buffer;
}

// One waiting write through the tests' replacement of sendto: 1 when sent,
// else -1 with errno set.
static int udp_send_one(T_UdpSendTo hook, int fd, const T_UdpPending& w)
{
    const uint8_t* wire = w.data;
    if (w.header_length > 0 && !(wire = udp_gather(w.header, w.header_length, w.data, w.length))) {
        errno = EMSGSIZE;
        return -1;
    }
    return hook(fd, wire, w.header_length + w.length, w.address, w.port) < 0 ? -1 : 1;
}

// Sends the waiting writes, in the order made, with as few sendmmsg as the
// socket allows; each write fares as it would have alone (sent, parked when it
// would block, or failed), and the callbacks run once all have been tried.
static void udp_batch_flush(T_UdpStream* s)
{
    const int n = s->batch_count;
    if (n == 0) return;
    s->batch_count = 0;
    T_UdpPending* b = s->batch;
    mmsghdr msgs[kUDP_SendBatch];
    iovec iovs[kUDP_SendBatch][2];
    sockaddr_in to[kUDP_SendBatch];
    int32_t result[kUDP_SendBatch];
    bool parked[kUDP_SendBatch];
    // The callbacks may write again, into the emptied batch.
    T_UdpWriteDone done[kUDP_SendBatch];
    void* user[kUDP_SendBatch];
    for (int i = 0; i < n; ++i) {
        done[i] = b[i].done;
        user[i] = b[i].user;
        to[i] = udp_addr(b[i].address, b[i].port);
        int k = 0;
        if (b[i].header_length) iovs[i][k++] = {b[i].header, b[i].header_length};
        iovs[i][k++] = {const_cast<uint8_t*>(b[i].data), b[i].length};
        udp_mmsg(&msgs[i], &to[i], iovs[i]);
        msgs[i].msg_hdr.msg_iovlen = static_cast<size_t>(k);  // with its header, two
        result[i] = 0;
        parked[i] = false;
    }
    const int fd = s->fd.load(std::memory_order_acquire);
    const T_UdpSendTo hook = g_udp_sendto.load(std::memory_order_acquire);
    uint32_t sent_bytes = 0;
    int i = 0;
    while (i < n) {
        const int r = hook ? udp_send_one(hook, fd, b[i])
                           : sendmmsg(fd, msgs + i, static_cast<unsigned>(n - i), 0);
        if (r > 0) {
            for (int k = i; k < i + r; ++k) sent_bytes += b[k].header_length + b[k].length;
            i += r;
            continue;
        }
        // The first write left fails; the others are tried after it.
        const int e = r < 0 && errno ? errno : EIO;
        ttp_os_log("UDP_Queue_Write errno %d\n", e);
        result[i] = kUDP_SendError;
        if (udp_would_block(e)) {
            result[i] = udp_park(s, b[i]);
            parked[i] = result[i] == 0;
        }
        ++i;
    }
    if (sent_bytes) g_udp_sent_bytes.fetch_add(sent_bytes, std::memory_order_relaxed);
    for (int k = 0; k < n; ++k)
        if (!parked[k] && done[k]) done[k](user[k], result[k]);
}

void UDP_Send_Waiting()
{
    if (t_udp_batching) udp_batch_flush(t_udp_batching);
}

// Holds an asynchronous write of the read being handed up; false when no
// read of this stream is being handed up on this thread.
static bool udp_batch_add(T_UdpStream* s, T_UdpWriteDone done, void* user, const uint8_t* data,
                          uint32_t length, uint32_t address, uint16_t port,
                          const uint8_t* header, uint32_t header_length)
{
    if (t_udp_batching != s) return false;
    if (s->batch_count == kUDP_SendBatch) udp_batch_flush(s);
    T_UdpPending& w = s->batch[s->batch_count++];
    w.link = nullptr;
    w.done = done;
    w.user = user;
    w.data = data;
    w.length = length;
    w.address = address;
    w.port = port;
    if (header_length > 0) memcpy(w.header, header, header_length);
    w.header_length = static_cast<uint8_t>(header_length);
    return true;
}

// Reads what is queued, up to the given number of datagrams, in one
// recvmmsg: each datagram into its own buffer lent by the layer above, and
// every lent buffer handed back once, in the order lent (those the read did
// not fill as would-block reads). With nothing to lend, one datagram is
// dropped by a zero-length read, as a one-at-a-time reader would when the
// layer above had no buffer. Returns the number of buffers filled, or -1 when
// reading should stop for this wake (no buffer, or an error); *lent_out is
// the number of buffers lent, fewer than want when the layer above ran out.
// Set around each read completion of udp_read_batch (UDP_Read_More).
static thread_local bool t_udp_read_more = false;

bool UDP_Read_More() { return t_udp_read_more; }

// One datagram handed back to the layer above.
struct T_UdpReadDone {
    void* handle;
    int32_t length;
    uint32_t address;
    uint16_t port;
    int32_t error;
};

// Hands a read's buffers back in the order lent, telling each of the first
// filled whether more of the read follow, then sends the writes they made.
static void udp_complete_reads(T_UdpStream* s, const T_UdpReadDone* d, int count, int filled)
{
    t_udp_batching = s;
    for (int i = 0; i < count; ++i) {
        t_udp_read_more = i + 1 < filled;
        s->read_complete(d[i].handle, d[i].length, d[i].address, d[i].port, d[i].error);
    }
    t_udp_read_more = false;
    t_udp_batching = nullptr;
    udp_batch_flush(s);
}

// Lends up to want buffers, each as one iovec at iovs[i * stride]; returns
// how many the layer above had.
static int udp_lend(T_UdpStream* s, int want, void** handles, iovec* iovs, int stride)
{
    int lent = 0;
    while (lent < want) {
        void* handle = nullptr;
        uint8_t* buffer = nullptr;
        uint32_t size = 0;
        if (s->read_begin) s->read_begin(s->user, &handle, &buffer, &size);
        if (!handle) break;
        handles[lent] = handle;
        iovs[lent * stride] = {buffer, size};
        lent++;
    }
    return lent;
}

// --- coalesced reads ---------------------------------------------------------
// With UDP_GRO on, the kernel may hand several datagrams of one sender as one
// message with their common length; each is handed up on its own, exactly
// as if it had been read alone. A message lands in its lent buffer (at most
// kUDP_GroHead of it) and spills into its room; a plain datagram that fits
// its buffer is handed up where it landed.

static uint8_t* udp_gro_room(const T_UdpStream* s, int i)
{
    return s->gro + static_cast<size_t>(i) * (kUDP_GroHead + kUDP_GroReadSize) + kUDP_GroHead;
}

// True when datagrams of earlier reads still wait to be handed up.
static bool udp_gro_waiting(const T_UdpStream* s)
{
    return s->gro && s->gro_next < s->gro_count;
}

// The datagram size of a coalesced message, or 0 for a single datagram.
static uint32_t udp_gro_segment(msghdr& h, uint32_t length)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
        int segment = 0;
        memcpy(&segment, CMSG_DATA(c), sizeof segment);
        if (segment > 0 && static_cast<uint32_t>(segment) < length) return static_cast<uint32_t>(segment);
    }
    return 0;
}

// Sets a message of slot i aside, from byte `from` of it on, to be handed up
// later: the part in the lent buffer moves in front of the part in the room,
// so the message lies whole in one place.
static void udp_gro_keep(T_UdpStream* s, int i, const uint8_t* buffer, uint32_t head, uint32_t length,
                         uint32_t segment, uint32_t from, const sockaddr_in& a)
{
    uint8_t* room = udp_gro_room(s, i);
    const uint8_t* data = room + (from - head);
    if (from < head) {
        memcpy(room - (head - from), buffer + from, head - from);
        data = room - (head - from);
    }
    s->gro_reads[s->gro_count++] = {data, length - from, segment ? segment : length - from, 0,
                                    ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// The next waiting datagram; moves past it.
static void udp_gro_take(T_UdpStream* s, const uint8_t** data, uint32_t* length, uint32_t* address,
                         uint16_t* port)
{
    T_UdpGroRead& r = s->gro_reads[s->gro_next];
    const uint32_t left = r.length - r.offset;
    *data = r.data + r.offset;
    *length = left < r.segment ? left : r.segment;
    *address = r.address;
    *port = r.port;
    r.offset += *length;
    if (r.offset >= r.length) s->gro_next++;  // an empty datagram is one too
}

// Copies up to want waiting datagrams into buffers lent by the layer above,
// filling done[] without completing them; returns how many (0 when the layer
// above had none to lend).
static int udp_gro_fill(T_UdpStream* s, int want, T_UdpReadDone* done)
{
    void* handles[kUDP_GroHandUp];
    iovec iovs[kUDP_GroHandUp];
    if (want > kUDP_GroHandUp) want = kUDP_GroHandUp;
    int waiting = 0;
    for (int m = s->gro_next; m < s->gro_count && waiting < want; ++m) {
        const T_UdpGroRead& r = s->gro_reads[m];
        const uint32_t left = r.length - r.offset;
        waiting += r.segment ? static_cast<int>((left + r.segment - 1) / r.segment) : 1;
    }
    if (waiting > want) waiting = want;
    const int lent = udp_lend(s, waiting, handles, iovs, 1);
    for (int i = 0; i < lent; ++i) {
        const uint8_t* data;
        uint32_t length, address;
        uint16_t port;
        udp_gro_take(s, &data, &length, &address, &port);
        const uint32_t room = static_cast<uint32_t>(iovs[i].iov_len);
        // Longer than its buffer: cut, and the layer above drops it.
        const uint32_t n = length < room ? length : room;
        if (n) memcpy(iovs[i].iov_base, data, n);
        done[i] = {handles[i], static_cast<int32_t>(n), address, port, length > room ? EMSGSIZE : 0};
    }
    return lent;
}

// Hands up to want waiting datagrams, each into its own lent buffer, as one
// read. Returns how many, or -1 when the layer above had no buffer: then one
// datagram is dropped, as a one-at-a-time reader would.
static int udp_gro_hand_up(T_UdpStream* s, int want)
{
    T_UdpReadDone done[kUDP_GroHandUp];
    const int lent = udp_gro_fill(s, want, done);
    if (lent == 0) {
        const uint8_t* data;
        uint32_t length, address;
        uint16_t port;
        udp_gro_take(s, &data, &length, &address, &port);
        return -1;
    }
    udp_complete_reads(s, done, lent, lent);
    return lent;
}

// With nothing to lend: the next message is read into the first room, and
// its first datagram is dropped, the others waiting.
static void udp_gro_drop_one(T_UdpStream* s, int fd)
{
    sockaddr_in from{};
    iovec iov{udp_gro_room(s, 0), kUDP_GroReadSize};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))];
    mmsghdr m;
    udp_mmsg(&m, &from, &iov);
    msghdr& h = m.msg_hdr;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    if (udp_recv(fd, &m, 1) != 1) return;
    s->gro_count = s->gro_next = 0;
    const uint32_t length = m.msg_len;
    const uint32_t segment = udp_gro_segment(h, length);
    if (segment) udp_gro_keep(s, 0, nullptr, 0, length, segment, segment, from);
}

// Reads what is queued, up to the given number of datagrams, in one
// recvmmsg: each datagram into its own buffer lent by the layer above, and
// every lent buffer handed back once, in the order lent (those the read did
// not fill as would-block reads). With nothing to lend, one datagram is
// dropped by a zero-length read, as a one-at-a-time reader would when the
// layer above had no buffer. Returns the number of buffers filled, or -1 when
// reading should stop for this wake (no buffer, or an error); *lent_out is
// the number of buffers lent, fewer than want when the layer above ran out.
// With coalescing on, what follows the first datagram of a coalesced message
// (its other datagrams, then the messages read after it) goes up with the
// read as far as the layer above lends buffers, up to kUDP_GroHandUp
// (counted in *extra_out); the rest is left waiting (udp_gro_waiting).
static int udp_read_batch(T_UdpStream* s, int fd, int want, int* lent_out, int* extra_out)
{
    void* handles[kUDP_ReadBatch];
    mmsghdr msgs[kUDP_ReadBatch];
    iovec iovs[kUDP_ReadBatch][2];
    uint32_t sizes[kUDP_ReadBatch];
    sockaddr_in from[kUDP_ReadBatch];
    alignas(cmsghdr) uint8_t control[kUDP_ReadBatch][CMSG_SPACE(sizeof(int))];
    const int lent = udp_lend(s, want, handles, &iovs[0][0], 2);
    for (int i = 0; i < lent; ++i) {
        from[i] = sockaddr_in{};
        sizes[i] = static_cast<uint32_t>(iovs[i][0].iov_len);
        udp_mmsg(&msgs[i], &from[i], iovs[i]);
        if (s->gro) {
            if (iovs[i][0].iov_len > kUDP_GroHead) iovs[i][0].iov_len = kUDP_GroHead;
            iovs[i][1] = {udp_gro_room(s, i), kUDP_GroReadSize};
            msgs[i].msg_hdr.msg_iovlen = 2;
            msgs[i].msg_hdr.msg_control = control[i];
            msgs[i].msg_hdr.msg_controllen = sizeof control[i];
        }
    }
    *lent_out = lent;
    if (lent == 0) {
        if (s->gro) {
            udp_gro_drop_one(s, fd);
            return -1;
        }
        sockaddr_in drop{};
        uint8_t none;
        iovec iov{&none, 0};
        mmsghdr m;
        udp_mmsg(&m, &drop, &iov);
        (void)udp_recv(fd, &m, 1);
        return -1;
    }
    int n = udp_recv(fd, msgs, static_cast<unsigned>(lent));
    // The first lent buffer carries a real error; the rest were not needed.
    const int32_t err = n < 0 ? (errno ? errno : EIO) : 0;
    uint32_t bytes = 0;
    for (int i = 0; i < n; ++i) bytes += msgs[i].msg_len;
    if (bytes) g_udp_recv_bytes.fetch_add(bytes, std::memory_order_relaxed);
    // The read's datagrams first, then what waits behind its first
    // coalesced message, then the buffers it did not fill.
    T_UdpReadDone done[kUDP_ReadBatch + kUDP_GroHandUp];
    int filled = 0;  // buffers handed up with a datagram: the first ones
    *extra_out = 0;
    if (s->gro) s->gro_count = s->gro_next = 0;
    for (int i = 0; i < lent; ++i) {
        if (i >= n) {
            done[i] = {handles[i], -1, 0, 0, i == 0 && n < 0 ? err : EAGAIN};
            continue;
        }
        const sockaddr_in& a = from[i];
        const uint32_t length = msgs[i].msg_len;
        auto* buffer = static_cast<uint8_t*>(iovs[i][0].iov_base);
        if (!s->gro) {
            // A datagram longer than its buffer was cut: the layer above
            // learns so and drops it.
            const int32_t e = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
            done[i] = {handles[i], static_cast<int32_t>(length), ntohl(a.sin_addr.s_addr), ntohs(a.sin_port), e};
            filled++;
            continue;
        }
        const uint32_t head = static_cast<uint32_t>(iovs[i][0].iov_len);
        const uint32_t segment = udp_gro_segment(msgs[i].msg_hdr, length);
        if (s->gro_count > 0) {
            // Behind a coalesced message: waits its turn, its buffer unused.
            udp_gro_keep(s, i, buffer, head < length ? head : length, length, segment, 0, a);
            done[i] = {handles[i], -1, 0, 0, EAGAIN};
            continue;
        }
        const uint32_t first = segment ? segment : length;
        const uint32_t size = sizes[i];
        const uint32_t n_first = first < size ? first : size;
        if (n_first > head) memcpy(buffer + head, udp_gro_room(s, i), n_first - head);  // a buffer over kUDP_GroHead
        done[i] = {handles[i], static_cast<int32_t>(n_first), ntohl(a.sin_addr.s_addr), ntohs(a.sin_port),
                   first > size ? EMSGSIZE : 0};
        filled++;
        if (segment) udp_gro_keep(s, i, buffer, head < length ? head : length, length, segment, segment, a);
    }
    int extra = 0;
    if (udp_gro_waiting(s)) {
        // What waits goes up with the read, in buffers lent before any
        // completion, so the layer above sees one read of all of it; what
        // did not fit waits as before.
        T_UdpReadDone unused[kUDP_ReadBatch];
        const int tail = lent - filled;
        memcpy(unused, done + filled, sizeof(T_UdpReadDone) * static_cast<size_t>(tail));
        extra = udp_gro_fill(s, kUDP_GroHandUp, done + filled);
        memcpy(done + filled + extra, unused, sizeof(T_UdpReadDone) * static_cast<size_t>(tail));
    }
    *extra_out = extra;
    udp_complete_reads(s, done, lent + extra, filled + extra);
    return n < 0 ? -1 : filled;
}

// One wake's reads: up to kUDP_ReadPerWake datagrams, in reads of at most
// kUDP_ReadBatch, since a poll per datagram (or per small batch) would cost
// more than the reads themselves. The batch size follows the
// traffic (doubling while batches come back full, else one more than the
// last read found), so a quiet socket lends few buffers it does not fill.
// Datagrams of a coalesced read that wait go up before the next read.
// True when the wake stopped at its limit with datagrams likely still queued.
static bool udp_read_wake(T_UdpStream* s, int fd)
{
    int total = 0;
    while (total < kUDP_ReadPerWake) {
        if (udp_gro_waiting(s)) {
            const int got = udp_gro_hand_up(s, kUDP_ReadPerWake - total);
            if (got < 0) return false;
            total += got;
            continue;
        }
        int want = s->read_hint < kUDP_ReadPerWake - total ? s->read_hint : kUDP_ReadPerWake - total;
        int lent = 0, extra = 0;
        int got = udp_read_batch(s, fd, want, &lent, &extra);
        total += extra;
        if (got < 0) return false;
        total += got;
        if (udp_gro_waiting(s)) continue;
        if (lent < want && got == lent) {
            // Every buffer the layer above had was filled; the dispatch may
            // have freed some, so ask again before dropping anything.
            continue;
        }
        if (got < want) {
            s->read_hint = got + 1 > 2 ? got + 1 : 2;
            return false;
        }
        s->read_hint = s->read_hint * 2 < kUDP_ReadBatch ? s->read_hint * 2 : kUDP_ReadBatch;
    }
    return true;
}

bool UDP_Read_Wake(T_UdpStream* s) { return udp_read_wake(s, s->fd.load(std::memory_order_acquire)); }

// Completes every parked write that is still queued with -1: the stream is
// going away and each taken write's callback must still run once.
static void udp_fail_pending(T_UdpStream* s)
{
    while (auto* pe = static_cast<T_UdpPending*>(QU_I_Dequeue_Q(&s->pending_q))) {
        T_UdpWriteDone done = pe->done;
        void* user = pe->user;
        QU_I_Enqueue_LIFO(&s->pending_pool, pe);
        if (done) done(user, -1);
    }
}

// The user pointer of the stream whose receive thread this is; null elsewhere.
static thread_local void* t_udp_receive_user = nullptr;

void* UDP_Receive_Thread_User() { return t_udp_receive_user; }

// Empties the stream's wake-up counter.
static void udp_wake_drain(int wake_fd)
{
    uint64_t value;
    ssize_t n = read(wake_fd, &value, sizeof value);
    (void)n;
}

void UDP_Wake(T_UdpStream* s)
{
    if (!s || s->wake_fd < 0) return;
    uint64_t one = 1;
    ssize_t n = write(s->wake_fd, &one, sizeof one);
    (void)n;  // a full counter still leaves the descriptor readable
}

static void UDP_Read(T_UdpStream* s)
{
    t_udp_receive_user = s->user;
    get_thread_p();
    const int priority = g_udp_read_priority.load(std::memory_order_relaxed);
    // Without real-time priority the thread asks for a short slice instead:
    // woken by an arrival it then runs at once on the processor it was woken
    // onto, rather than queueing behind a thread that spins there (as the
    // main thread does right after traffic, waiting for its answer), which
    // would hold up every hand-up by as long as that spin.
    if (priority <= 0 || set_thread_priority(SCHED_FIFO, priority) != 0) set_thread_slice(kUDP_ReadSliceUs);
    const int fd = s->fd.load(std::memory_order_acquire);
    // The first look comes at once: until the periodic callback has run, a
    // wake from another thread is not sent (the stream does not rest yet), so
    // work handed over at start-up would otherwise wait out a long first poll.
    int32_t wait = 0;
    bool more = false;  // the last wake stopped at its limit
    while (!s->closing.load(std::memory_order_acquire)) {
        const bool want_write = s->pending_q.count.load(std::memory_order_acquire) > 0;
        pollfd p[2] = {{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                       {s->wake_fd, POLLIN, 0}};
        if (s->impair) wait = udp_impair_next_wait(s->impair, wait);
        int n;
        if (more && !want_write && !s->impair) {
            // A busy socket: read on without asking poll what it would say.
            n = 1;
            p[0].revents = POLLIN;
        } else {
            // Datagrams of a coalesced read still waiting are as good as queued.
            n = poll(p, s->wake_fd >= 0 ? 2 : 1, udp_gro_waiting(s) ? 0 : wait);
        }
        more = false;
        if (n > 0 && (p[1].revents & POLLIN)) {
            udp_wake_drain(s->wake_fd);
            if (s->closing.load(std::memory_order_acquire)) break;
        }
        if ((n > 0 && (p[0].revents & (POLLIN | POLLERR))) || udp_gro_waiting(s)) {
            if (s->impair) {
                udp_impair_read(s, s->impair);
            } else {
                more = udp_read_wake(s, fd);
            }
        }
        if (n > 0 && want_write && (p[0].revents & POLLOUT)) UDP_Clear_Write_Pending(s);
        if (s->impair) udp_impair_deliver_due(s, s->impair);
        wait = s->periodic ? s->periodic(s->user) : 100;
        if (wait < 0) wait = 0;
    }
    udp_fail_pending(s);
    t_udp_receive_user = nullptr;
    s->fd.store(-1, std::memory_order_release);
    close(fd);
}

void udp_set_read_priority(int priority)
{
    g_udp_read_priority.store(priority, std::memory_order_relaxed);
}

void udp_set_bind_address(uint32_t address)
{
    g_udp_bind_address.store(address, std::memory_order_relaxed);
}

bool udp_port_bindable(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    sockaddr_in a = udp_addr(g_udp_bind_address.load(std::memory_order_relaxed), port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int why = errno;
    close(fd);
    errno = why;
    return bound;
}

bool UDP_StreamInit(T_UdpStream* s)
{
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return false;
    sockaddr_in a = udp_addr(g_udp_bind_address.load(std::memory_order_relaxed), s->local_port);
    sockaddr_in bound{};
    socklen_t bound_len = sizeof bound;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
        close(fd);
        return false;
    }
    if (bound.sin_addr.s_addr != 0) s->local_address = ntohl(bound.sin_addr.s_addr);
    s->local_port = ntohs(bound.sin_port);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    s->fd.store(fd, std::memory_order_release);
    return true;
}

T_UdpStream* UDP_OpenStream(uint32_t local_address, uint16_t* port, void* user,
                            T_UdpReadBegin read_begin, T_UdpReadComplete read_complete,
                            T_UdpPeriodic periodic)
{
    if (!port) return nullptr;
    auto* s = new (std::nothrow) T_UdpStream;
    if (!s) return nullptr;
    s->local_address = local_address;
    s->local_port = *port;
    s->user = user;
    s->read_begin = read_begin;
    s->read_complete = read_complete;
    s->periodic = periodic;
    QU_Init_LIFO(&s->pending_pool, 0, 0);
    for (auto& pe : s->pending_entries) QU_I_Enqueue_LIFO(&s->pending_pool, &pe);
    QU_Init_Q(&s->pending_q);
    if (!UDP_StreamInit(s)) {
        delete s;
        return nullptr;
    }
    s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake_fd < 0) {
        close(s->fd.load());
        delete s;
        return nullptr;
    }
    s->impair = udp_impair_open();
    if (!s->impair) {
        // Coalesced reads; the impairment filter reads one datagram at a time.
        s->gro = new (std::nothrow) uint8_t[static_cast<size_t>(kUDP_ReadBatch) * (kUDP_GroHead + kUDP_GroReadSize)];
        const int one = 1;
        if (s->gro && setsockopt(s->fd.load(), IPPROTO_UDP, UDP_GRO, &one, sizeof one) != 0) {
            delete[] s->gro;
            s->gro = nullptr;
        }
    }
    *port = s->local_port;
    try {
        s->thread = std::thread(UDP_Read, s);
    } catch (...) {
        close(s->fd.load());
        close(s->wake_fd);
        udp_impair_close(s->impair);
        delete[] s->gro;
        delete s;
        return nullptr;
    }
    return s;
}

// The receive thread leaves its wait at once, whatever the time-out.
void UDP_CloseStreamBegin(T_UdpStream* s)
{
    if (!s) return;
    s->closing.store(1, std::memory_order_release);
    UDP_Wake(s);
}

void UDP_CloseStream(T_UdpStream* s)
{
    if (!s) return;
    UDP_CloseStreamBegin(s);
    if (s->thread.joinable()) s->thread.join();
    if (s->wake_fd >= 0) close(s->wake_fd);
    // A write parked by another thread after the receive thread's last look.
    udp_fail_pending(s);
    udp_impair_close(s->impair);
    delete[] s->gro;
    QU_Shutdown_Q(&s->pending_q);
    QU_Shutdown_LIFO(&s->pending_pool);
    delete s;
}

int32_t UDP_GetEP(T_UdpStream* s, uint32_t* address, uint16_t* port)
{
    *address = 0;
    *port = 0;
    if (!s) return 0;
    int fd = s->fd.load(std::memory_order_acquire);
    if (fd < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.sin_addr.s_addr != 0) s->local_address = ntohl(a.sin_addr.s_addr);
    s->local_port = ntohs(a.sin_port);
    *address = s->local_address;
    *port = s->local_port;
    return 1;
}

int32_t UDP_Write_Sync(T_UdpStream* s, const uint8_t* data, uint32_t length, uint32_t address,
                       uint16_t port)
{
    if (!udp_usable(s)) return -1;
    if (t_udp_batching == s) udp_batch_flush(s);
    int e = udp_send(s->fd.load(std::memory_order_acquire), data, length, address, port);
    if (e == 0) return 0;
    ttp_os_log("UDP_Write_Sync errno %d\n", e);
    return udp_would_block(e) ? kUDP_WouldBlock : -1;
}

void udp_mark_segmented(msghdr* h, uint8_t* control, uint16_t segment)
{
    h->msg_control = control;
    h->msg_controllen = kUDP_SegmentControl;
    cmsghdr* c = CMSG_FIRSTHDR(h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof segment);
    memcpy(CMSG_DATA(c), &segment, sizeof segment);
}

uint32_t UDP_Write_Many(T_UdpStream* s, const T_UdpOut* out, uint32_t count)
{
    if (!udp_usable(s) || count == 0) return 0;
    if (t_udp_batching == s) udp_batch_flush(s);  // the read's waiting writes go first
    if (count > kUDP_WriteMany) count = kUDP_WriteMany;
    const int fd = s->fd.load(std::memory_order_acquire);
    if (g_udp_sendto.load(std::memory_order_acquire)) {
        // A test's sendto sees every datagram on its own.
        uint32_t i = 0;
        while (i < count && udp_send(fd, out[i].data, out[i].length, out[i].address, out[i].port) == 0) i++;
        return i;
    }
    // Datagrams in a row to one address, of one length (the last may be
    // shorter), go as one message that the kernel cuts into them (UDP
    // segmentation offload): one pass through the stack instead of one each.
    mmsghdr msgs[kUDP_WriteMany];
    iovec iovs[kUDP_WriteMany];
    sockaddr_in to[kUDP_WriteMany];
    uint32_t first[kUDP_WriteMany + 1];  // first datagram of each message
    alignas(cmsghdr) uint8_t control[kUDP_WriteMany][kUDP_SegmentControl];
    const bool gso = s->gso.load(std::memory_order_relaxed);
    uint32_t groups = 0;
    for (uint32_t i = 0; i < count;) {
        const uint32_t size = out[i].length;
        uint32_t k = 1, bytes = size;
        while (gso && i + k < count && k < kUDP_GsoSegments && out[i + k].address == out[i].address &&
               out[i + k].port == out[i].port && out[i + k - 1].length == size && out[i + k].length <= size &&
               out[i + k].length > 0 && bytes + out[i + k].length <= kUDP_GsoBytes)
            bytes += out[i + k++].length;
        for (uint32_t j = i; j < i + k; j++) iovs[j] = {const_cast<uint8_t*>(out[j].data), out[j].length};
        to[groups] = udp_addr(out[i].address, out[i].port);
        udp_mmsg(&msgs[groups], &to[groups], &iovs[i]);
        msgs[groups].msg_hdr.msg_iovlen = k;
        if (k > 1) udp_mark_segmented(&msgs[groups].msg_hdr, control[groups], static_cast<uint16_t>(size));
        first[groups++] = i;
        i += k;
    }
    first[groups] = count;
    uint32_t sent = 0;  // messages
    while (sent < groups) {
        const int n = sendmmsg(fd, msgs + sent, groups - sent, MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        // A message the kernel cannot cut (no checksum offload on the way
        // out, a segment over the path's MTU) fails whole: from then on this
        // socket sends one datagram per message, and the caller sends the
        // rest one by one.
        const int e = errno;
        if (msgs[sent].msg_hdr.msg_iovlen > 1 &&
            (e == EIO || e == EINVAL || e == EMSGSIZE || e == EOPNOTSUPP || e == ENOPROTOOPT)) {
            ttp_os_log("UDP_Write_Many: segmentation offload refused, errno %d\n", e);
            s->gso.store(false, std::memory_order_relaxed);
        }
        break;
    }
    const uint32_t taken = first[sent];
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < taken; i++) bytes += out[i].length;
    g_udp_sent_bytes.fetch_add(bytes, std::memory_order_relaxed);
    return taken;
}

// Sends a gathered or plain datagram, parking it when the socket would block.
static T_UdpWriteResult udp_write(T_UdpStream* s, T_UdpWriteDone done, void* user,
                                  const uint8_t* data, uint32_t length, uint32_t address,
                                  uint16_t port, const uint8_t* header, uint32_t header_length,
                                  const uint8_t* wire, uint32_t wire_length)
{
    if (t_udp_batching == s) udp_batch_flush(s);  // the read's waiting writes go first
    int32_t result = 0;
    int e = udp_send(s->fd.load(std::memory_order_acquire), wire, wire_length, address, port);
    if (e != 0) {
        ttp_os_log("UDP_Queue_Write errno %d\n", e);
        result = kUDP_SendError;
        if (udp_would_block(e)) {
            T_UdpPending w{nullptr, done, user, data, length, address, port,
                           static_cast<uint8_t>(header_length), {}};
            // Fits: UDP_Write_Async refused longer headers.
            if (header_length > 0) memcpy(w.header, header, header_length);
            result = udp_park(s, w);
            if (result == 0) return {true, 0};
        }
    }
    return {true, done ? done(user, result) : result};
}

T_UdpWriteResult UDP_Write_Async(T_UdpStream* s, T_UdpWriteDone done, void* user,
                                 const uint8_t* data, uint32_t length, uint32_t address,
                                 uint16_t port, const uint8_t* header, uint32_t header_length,
                                 uint8_t* room)
{
    if (!udp_usable(s)) return {false, 0};
    // A header that a parked write could not keep is refused before anything
    // is sent, rather than lost from a write that happens to be parked.
    if (header_length > kUDP_PendingHeaderMax) {
        ttp_os_log("UDP_Write_Async header too long %u\n", header_length);
        return {false, 0};
    }
    if (header_length > 0 && !room &&
        (!g_udp_header_buffer || header_length + length > g_udp_header_buffer_length))
        return {false, 0};
    if (udp_batch_add(s, done, user, data, length, address, port, header, header_length))
        return {true, 0};
    const uint8_t* wire = data;
    uint32_t wire_length = length;
    if (header_length > 0) {
        if (room) {
            // The room is the header_length bytes directly in front of data.
            memcpy(room, header, header_length);
            wire = room;
        } else {
            wire = udp_gather(header, header_length, data, length);  // fits: checked above
        }
        wire_length = header_length + length;
    }
    return udp_write(s, done, user, data, length, address, port, header, header_length, wire,
                     wire_length);
}

T_UdpWriteResult UDP_Queue_Write(T_UdpStream* s, T_UdpWriteDone done, void* user,
                                 const uint8_t* data, uint32_t length, uint32_t address,
                                 uint16_t port)
{
    if (!udp_usable(s)) return {false, 0};
    return udp_write(s, done, user, data, length, address, port, nullptr, 0, data, length);
}

void UDP_Clear_Write_Pending(T_UdpStream* s)
{
    const int fd = s->fd.load(std::memory_order_acquire);
    while (auto* pe = static_cast<T_UdpPending*>(QU_I_Peek_Q(&s->pending_q))) {
        // Fits: a parked header is at most 32 bytes and its data at most 1400.
        const uint8_t* wire = pe->header_length > 0
                                  ? udp_gather(pe->header, pe->header_length, pe->data, pe->length)
                                  : pe->data;
        const uint32_t wire_length = pe->header_length + pe->length;
        int32_t result = 0;
        int e = wire ? udp_send(fd, wire, wire_length, pe->address, pe->port) : EMSGSIZE;
        if (e != 0) {
            ttp_os_log("Clear_Write_Pending errno %d\n", e);
            if (udp_would_block(e)) return;  // stays first for the next writable wake
            result = -1;
        }
        QU_I_Dequeue_Q(&s->pending_q);
        T_UdpWriteDone done = pe->done;
        void* user = pe->user;
        QU_I_Enqueue_LIFO(&s->pending_pool, pe);
        if (done) done(user, result);
    }
}
