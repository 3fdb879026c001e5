// The transport's operating-system binding. Tunnelled packets arrive on the
// UDP receive thread (RFP_I_Read_Tunnel), wait in the tunnel queue, and are
// turned into messages by the receive worker: on the receive thread when it
// gets the transport lock with a try-lock and no flag forbids it, otherwise
// on the main thread inside ttp_recv. The receive thread never waits for the
// lock and never allocates; the three flags are atomics because the two
// threads read and write them without the lock.
#include "transport/ttp_os.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_local.h"
#include "net/transport_calls.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_recv.h"


struct T_Pcs {
    pthread_mutex_t m;
};

namespace {

struct T_MsgEntry {
    T_MsgEntry* link;
    T_TtpMsg* msg;
    uint16_t code;
};

T_QU_LIFO g_send_pool;                 // T_TtpSendBuf
T_QU_Q g_tunnel_q;                     // T_udpRead, oldest first
T_QU_LIFO g_entry_pool;                // T_MsgEntry
T_QU_Q g_msg_q;                        // T_MsgEntry
T_Pcs* g_api = nullptr;
thread_local int t_api_depth = 0;      // this thread's holds of g_api

std::atomic<uint8_t> g_need_memory{0};     // set on the receive thread, cleared by ttp_recv
std::atomic<uint8_t> g_msg_pending{0};     // set by the worker, cleared by ttp_recv
std::atomic<uint8_t> g_worker_installed{0};  // receive thread only

std::atomic<uint32_t> g_tunnel_peak{0};    // receive thread writes
std::atomic<uint32_t> g_send_inuse{0}, g_send_peak{0};  // under the lock
std::atomic<uint32_t> g_recv_held{0}, g_recv_peak{0};   // under the lock
std::atomic<uint32_t> g_sent_bytes{0}, g_recv_bytes{0};

// Datagrams sent under the lock wait here, in order, until the lock's
// outermost hold ends, so that a burst of segments leaves in one system
// call. Their buffers stay with their segments: one given back while
// waiting sends the waiting ones first; one sent again while waiting (a
// newer try already written over the older) leaves once, as the newer.
T_UdpOut g_out[kUDP_WriteMany];
T_TtpSendBuf* g_out_buf[kUDP_WriteMany];
uint32_t g_out_count = 0;

int out_index(const T_TtpSendBuf* b)
{
    for (uint32_t i = 0; i < g_out_count; i++)
        if (g_out_buf[i] == b) return static_cast<int>(i);
    return -1;
}

void out_remove(uint32_t at)
{
    for (uint32_t i = at + 1; i < g_out_count; i++) {
        g_out[i - 1] = g_out[i];
        g_out_buf[i - 1] = g_out_buf[i];
    }
    g_out_count--;
}

void out_flush()
{
    if (!g_out_count) return;
    RFP_Local_WritePackets(g_out, g_out_count);
    g_out_count = 0;
}

void raise_peak(std::atomic<uint32_t>& peak, uint32_t value)
{
    if (value > peak.load(std::memory_order_relaxed)) peak.store(value, std::memory_order_relaxed);
}

}  // namespace

T_Pcs* pcs_init()
{
    auto* p = new (std::nothrow) T_Pcs;
    if (!p) return nullptr;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&p->m, &a);
    pthread_mutexattr_destroy(&a);
    if (r != 0) {
        delete p;
        return nullptr;
    }
    return p;
}

void pcs_delete(T_Pcs* m)
{
    if (!m) return;
    pthread_mutex_destroy(&m->m);
    delete m;
}

int32_t ttp_os_network_init()
{
    static_assert(sizeof(T_TtpSendBuf) % 8 == 0);
    static_assert(sizeof(T_MsgEntry) % 8 == 0);
    if (!QU_Init_LIFO(&g_send_pool, sizeof(T_TtpSendBuf), kTtpOs_SendBuffers)) return kTtp_NoTableMemory;
    QU_Init_Q(&g_tunnel_q);
    if (!QU_Init_LIFO(&g_entry_pool, sizeof(T_MsgEntry), kTtpOs_MsgEntries)) {
        QU_Shutdown_LIFO(&g_send_pool);
        return kTtp_NoTableMemory;
    }
    QU_Init_Q(&g_msg_q);
    g_api = pcs_init();
    if (!g_api) {
        QU_Shutdown_LIFO(&g_entry_pool);
        QU_Shutdown_LIFO(&g_send_pool);
        return kTtp_NoTableMemory;
    }
    g_need_memory = 0;
    g_msg_pending = 0;
    g_worker_installed = 0;
    g_tunnel_peak = 0;
    g_send_inuse = 0;
    g_send_peak = 0;
    g_recv_held = 0;
    g_recv_peak = 0;
    g_sent_bytes = 0;
    g_recv_bytes = 0;
    return 0;
}

void ttp_os_network_shutdown()
{
    // Packets still queued go back to their stream; queued messages belong
    // to records the transport has already freed.
    g_out_count = 0;  // their buffers went back with the connections
    while (auto* r = static_cast<T_udpRead*>(QU_I_Dequeue_Q(&g_tunnel_q)))
        UDP_I_Return_TCP(kRet_TunnelReturned, r);
    pcs_delete(g_api);
    g_api = nullptr;
    QU_Shutdown_Q(&g_msg_q);
    QU_Shutdown_LIFO(&g_entry_pool);
    QU_Shutdown_Q(&g_tunnel_q);
    QU_Shutdown_LIFO(&g_send_pool);
}

void ttp_os_api_enter()
{
    pthread_mutex_lock(&g_api->m);
    t_api_depth++;
}

void ttp_os_api_exit()
{
    DK_ASSERT(t_api_depth > 0);
    if (t_api_depth == 1) out_flush();
    t_api_depth--;
    pthread_mutex_unlock(&g_api->m);
}

bool ttp_os_api_held() { return t_api_depth > 0; }

// --- sending ---------------------------------------------------------------

T_TtpSendBuf* ttp_os_get_send_pkt(uint8_t** area)
{
    auto* b = static_cast<T_TtpSendBuf*>(QU_I_Dequeue_LIFO(&g_send_pool));
    if (!b) return nullptr;
    *area = b->area;
    raise_peak(g_send_peak, g_send_inuse.fetch_add(1, std::memory_order_relaxed) + 1);
    return b;
}

// Prefix: u16 0x1600 | words (datagram length / 4, rounded down), u8 1, u8 1.
void ttp_os_send_pkt(T_TtpSendBuf* b, uint32_t length, uint32_t relay, uint32_t address,
                     uint16_t port)
{
    (void)relay;  // stays 0 on the wire path; a relayed peer's header is found by its id
    if (!b) return;
    if (length > kTtpOs_PacketArea) length = kTtpOs_PacketArea;
    const uint32_t datagram = length + kTtpOs_PrefixLen;
    be_put16(b->prefix, static_cast<uint16_t>(kTtpOs_PrefixWord | ((datagram / 4) & 0x1FF)));
    b->prefix[2] = 1;
    b->prefix[3] = 1;
    g_sent_bytes.fetch_add(datagram, std::memory_order_relaxed);
    if (port == kPIO_RelayPort || !ttp_os_api_held()) {
        // Through the relay each datagram takes its own header; the
        // waiting ones (only under the lock) go first.
        if (ttp_os_api_held()) out_flush();
        RFP_Local_WritePacket(b->prefix, datagram, address, port, nullptr);
        return;
    }
    if (const int at = out_index(b); at >= 0) {
        g_sent_bytes.fetch_sub(g_out[at].length, std::memory_order_relaxed);
        out_remove(static_cast<uint32_t>(at));
    }
    if (g_out_count == kUDP_WriteMany) out_flush();
    g_out[g_out_count] = T_UdpOut{b->prefix, datagram, address, port};
    g_out_buf[g_out_count++] = b;
}

void ttp_os_return_send_pkt(T_TtpSendBuf* b)
{
    if (!b) return;
    if (ttp_os_api_held() && out_index(b) >= 0) out_flush();
    QU_I_Enqueue_LIFO(&g_send_pool, b);
    g_send_inuse.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t ttp_os_send_free() { return kTtpOs_SendBuffers - g_send_inuse.load(std::memory_order_relaxed); }

// --- receiving -------------------------------------------------------------

void RFP_I_Read_Tunnel(T_udpRead* r)
{
    raise_peak(g_tunnel_peak, static_cast<uint32_t>(g_tunnel_q.count.load(std::memory_order_relaxed)) + 1);
    r->arrival = ttp_os_time();  // from here on milliseconds, for round-trip samples
    QU_I_Append_Q(&g_tunnel_q, r);
    if (!UDP_Read_More()) ttp_os_recv_worker_install();
}

void RFP_I_Read_Tunnel_Done()
{
    if (g_tunnel_q.count.load(std::memory_order_acquire) > 0) ttp_os_recv_worker_install();
}

void ttp_os_recv_worker_install()
{
    // The flag is read by a read-modify-write, as ttp_os_msg_pending_clear
    // clears it: the two are ordered, so either the clearing is seen here or
    // what this thread queued before is seen by the worker run after it.
    if (g_need_memory.load(std::memory_order_acquire) || g_msg_pending.fetch_or(0, std::memory_order_acq_rel) ||
        g_worker_installed.load(std::memory_order_relaxed))
        return;
    g_worker_installed.store(1, std::memory_order_relaxed);
    ttp_os_recv_worker_dt();
}

void ttp_os_recv_worker_dt()
{
    if (pthread_mutex_trylock(&g_api->m) == 0) {
        t_api_depth++;
        ttp_recv_worker();
        out_flush();
        t_api_depth--;
        pthread_mutex_unlock(&g_api->m);
        if (g_msg_q.count.load(std::memory_order_acquire) > 0) RFP_I_Schedule_Maint(0);
    } else {
        // The main thread is inside the transport: the packet waits in the
        // tunnel queue, and the main thread is asked to run the worker
        // rather than find it at its next maintenance pass.
        RFP_I_Schedule_Maint(0);
    }
    g_worker_installed.store(0, std::memory_order_relaxed);
}

T_udpRead* ttp_os_get_recv_pkt(uint8_t** packet, uint32_t* length, uint32_t* relay,
                               uint32_t* address, uint16_t* port)
{
    auto* r = static_cast<T_udpRead*>(QU_I_Dequeue_Q(&g_tunnel_q));
    if (!r) return nullptr;
    // The dispatch has checked that the prefix's words lie inside the datagram.
    if (r->length < kTtpOs_PrefixLen || r->data[2] != 1 || r->data[3] != 1) {
        UDP_I_Return_TCP(kRet_TunnelNotTransport, r);
        return nullptr;
    }
    const uint32_t words = be_get16(r->data) & 0x1FF;
    uint32_t n = words * 4 >= kTtpOs_PrefixLen ? words * 4 - kTtpOs_PrefixLen : 0;
    if (n + kTtpOs_PrefixLen > r->length) n = r->length - kTtpOs_PrefixLen;  // never past the bytes read
    *packet = r->data + kTtpOs_PrefixLen;
    *length = n;
    *relay = 0;
    *address = r->address;
    *port = r->port;
    raise_peak(g_recv_peak, g_recv_held.fetch_add(1, std::memory_order_relaxed) + 1);
    g_recv_bytes.fetch_add(n, std::memory_order_relaxed);
    return r;
}

void ttp_os_return_recv_pkt(T_udpRead* r)
{
    if (!r) return;
    g_recv_held.fetch_sub(1, std::memory_order_relaxed);
    UDP_I_Return_TCP(kRet_TunnelReturned, r);
}

uint32_t ttp_os_recv_pkt_time(const T_udpRead* r) { return r ? r->arrival : 0; }

uint32_t ttp_os_tunnel_count()
{
    return static_cast<uint32_t>(g_tunnel_q.count.load(std::memory_order_acquire));
}

uint32_t ttp_os_tunnel_peak() { return g_tunnel_peak.load(std::memory_order_relaxed); }

// --- messages --------------------------------------------------------------

int32_t ttp_os_enqueue_msg(T_TtpMsg* msg, uint16_t code)
{
    auto* e = static_cast<T_MsgEntry*>(QU_I_Dequeue_LIFO(&g_entry_pool));
    if (!e) {
        ttp_os_log("ttp_error! could not enqueue msg\n");
        return -1;
    }
    e->msg = msg;
    e->code = code;
    QU_I_Append_Q(&g_msg_q, e);
    return 0;
}

T_TtpMsg* ttp_os_dequeue_msg(uint16_t* code)
{
    auto* e = static_cast<T_MsgEntry*>(QU_I_Dequeue_Q(&g_msg_q));
    if (!e) {
        *code = 0;
        return nullptr;
    }
    T_TtpMsg* m = e->msg;
    *code = e->code;
    QU_I_Enqueue_LIFO(&g_entry_pool, e);
    return m;
}

bool ttp_os_peek_msg(T_TtpMsg** msg, uint16_t* code)
{
    auto* e = static_cast<T_MsgEntry*>(QU_I_Peek_Q(&g_msg_q));
    if (!e) return false;
    *msg = e->msg;
    *code = e->code;
    return true;
}

void ttp_os_msg_pending_set(uint8_t value) { g_msg_pending.store(value, std::memory_order_release); }
void ttp_os_msg_pending_clear() { g_msg_pending.exchange(0, std::memory_order_acq_rel); }
uint8_t ttp_os_msg_pending_get() { return g_msg_pending.load(std::memory_order_acquire); }
uint8_t ttp_os_need_memory_get() { return g_need_memory.load(std::memory_order_acquire); }
void ttp_os_need_memory_set(uint8_t value) { g_need_memory.store(value, std::memory_order_release); }

// --- memory ----------------------------------------------------------------

// The guard asks which thread is calling rather than reading the
// worker-installed flag, so the main thread is never refused by accident.
void* ttp_os_malloc(size_t size)
{
    if (UDP_Receive_Thread_User()) {
        ttp_os_log("ttp_os_malloc failed to get memory\n");
        ttp_os_need_memory_set(1);
        RFP_I_Schedule_Maint(0);
        return nullptr;
    }
    return std::malloc(size);
}

// Pools free their blocks only on their owner's thread, so a free on the
// receive thread would be a fault of ours: it is refused and logged rather
// than lost silently.
void ttp_os_free(void* p)
{
    if (!p) return;
    if (UDP_Receive_Thread_User()) {
        ttp_os_log("ttp_os_free refused on the receive thread\n");
        return;
    }
    std::free(p);
}

// --- the main thread's wait ----------------------------------------------------

bool ttp_spin_after_traffic(bool (*ready)(), uint32_t spin_us)
{
    static uint64_t last = 0;  // main thread only
    const uint64_t now = (uint64_t{g_sent_bytes.load(std::memory_order_relaxed)} << 32) |
                         g_recv_bytes.load(std::memory_order_relaxed);
    if (now == last) return false;
    last = now;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(spin_us);
    bool r;
    // The spin yields rather than pauses: the receive thread that brings the
    // answer is often woken onto this very processor (the main thread last
    // ran where that thread woke it), and a busy spin would keep it queued
    // there until the spin ends. With nothing else to run the yield comes
    // straight back.
    while (!(r = ready()) && Clock::now() < end) sched_yield();
    return r;
}

bool ttp_timers_needed()
{
    return ttp_get_connect_count() > 0 || g_tunnel_q.count.load(std::memory_order_acquire) > 0 ||
           g_msg_q.count.load(std::memory_order_acquire) > 0 ||
           g_need_memory.load(std::memory_order_acquire) != 0;
}

// --- counters --------------------------------------------------------------

void ttp_os_sr_bytes(uint32_t* sent, uint32_t* received)
{
    *sent = g_sent_bytes.load(std::memory_order_relaxed);
    *received = g_recv_bytes.load(std::memory_order_relaxed);
}

void ttp_os_recv_inuse(uint32_t* held, uint32_t* peak)
{
    *held = g_recv_held.load(std::memory_order_relaxed);
    *peak = g_recv_peak.load(std::memory_order_relaxed);
}

void ttp_os_send_inuse(uint32_t* inuse, uint32_t* peak)
{
    *inuse = g_send_inuse.load(std::memory_order_relaxed);
    *peak = g_send_peak.load(std::memory_order_relaxed);
}

void ttp_os_msg_qe_counts(uint32_t* free_entries, uint32_t* queued)
{
    *free_entries = static_cast<uint32_t>(g_entry_pool.count.load(std::memory_order_relaxed));
    *queued = static_cast<uint32_t>(g_msg_q.count.load(std::memory_order_relaxed));
}
