// Packet streams over the socket layer: opening and closing them, the receive
// path (lend a buffer, stamp source and arrival, strip a relay header, hand it
// to the engine's read callback), the periodic task that runs the engine's
// timers on the receive thread, and the sends: synchronous from any thread,
// asynchronous and to-many by reference count from the receive thread. A send
// to port 4 gets a relay header, in the 28 bytes of room in front of its data
// whenever it can.
#include "net/pio_streams.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "net/relay.h"
#include "net/transport_calls.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"

static const uint32_t kPIO_NoStreamWaitMs = 10000;

T_PioStream* PIO_OpenStream(uint16_t* port, T_PioRead read, T_PioPerWake per_wake,
                            T_PioPeriodic periodic, uint32_t period_ms, int32_t buffers)
{
    auto* s = new (std::nothrow) T_PioStream;
    if (!s) return nullptr;
    s->reads = new (std::nothrow) T_udpRead[buffers > 0 ? buffers : 1]();
    if (!s->reads) {
        delete s;
        return nullptr;
    }
    s->read_count = buffers;
    s->read = read;
    s->per_wake = per_wake;
    s->periodic = periodic;
    s->period_ms = period_ms;
    QU_Init_LIFO(&s->pool, 0, 0);
    for (int32_t i = 0; i < buffers; ++i) {
        T_udpRead* r = &s->reads[i];
        r->reason = kRet_Fresh;
        r->data = r->payload;
        r->owner = s;
        r->local = port ? 0 : 1;
        QU_I_Enqueue_LIFO(&s->pool, r);
    }
    s->next_due_ms = ttp_os_time();
    if (port)
        s->udp = UDP_OpenStream(gUDP_Local_IP, port, s, PIO_Read_Begin, PIO_Read_Complete,
                                periodic ? PIO_PT : nullptr);
    s->wake_udp = s->udp;
    return s;
}

void PIO_CloseStreamBegin(T_PioStream* s)
{
    if (s) UDP_CloseStreamBegin(s->udp);
}

void PIO_CloseSocket(T_PioStream* s)
{
    if (!s || !s->udp) return;
    {
        std::lock_guard<std::mutex> guard(s->wake_lock);
        s->wake_udp = nullptr;
    }
    UDP_CloseStream(s->udp);
    s->udp = nullptr;
}

// A wake from a thread other than the receive thread, through the socket as
// that thread may see it.
static void pio_wake_from_outside(T_PioStream* s)
{
    std::lock_guard<std::mutex> guard(s->wake_lock);
    if (s->wake_udp) UDP_Wake(s->wake_udp);
}

void PIO_CloseStream(T_PioStream* s)
{
    if (!s) return;
    PIO_CloseSocket(s);
    // The receive thread has ended: this thread finishes what was given back.
    PIO_Return_Kept_LF(s);
    PIO_Return_PacketRecord_Complete();
    QU_Shutdown_LIFO(&s->pool);
    delete[] s->reads;
    delete s;
}

bool PIO_GetEP(T_PioStream* s, uint32_t* address, uint16_t* port)
{
    if (!s) return false;
    return UDP_GetEP(s->udp, address, port) != 0;
}

void PIO_GetPoolCounts(T_PioStream* s, int32_t* reads, int32_t* writes, int32_t* zero1,
                       int32_t* zero2, int32_t* local_fwd)
{
    *reads = s ? s->pool.count.load(std::memory_order_relaxed) +
                     s->rx.free_count.load(std::memory_order_relaxed)
               : 0;
    *writes = gUDP_udpWrite_Pool.count.load(std::memory_order_relaxed);
    *zero1 = 0;
    *zero2 = 0;
    *local_fwd = PIO_LF_Free(s);
}

void PIO_GetReturnCounts(T_PioStream* s, T_PioReturnCounts* out)
{
    memset(out, 0, sizeof *out);
    out->lent = s->lent.load(std::memory_order_relaxed) + s->rx.lent.load(std::memory_order_relaxed);
    out->double_returns = s->double_returns.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kRet_Count; ++i) {
        out->by_reason[i] = s->by_reason[i].load(std::memory_order_relaxed) +
                            s->rx.by_reason[i].load(std::memory_order_relaxed);
        out->returned += out->by_reason[i];
    }
}

// Takes a buffer for a new datagram: on the receive thread first one it got
// back itself, else from the stream's pool.
static T_udpRead* pio_lend(T_PioStream* s)
{
    const bool rx = pio_on_receive_thread(s);
    T_udpRead* r = rx ? s->rx.free : nullptr;
    if (r) {
        s->rx.free = r->link;
        pio_count_own(s->rx.free_count, -1);
    } else {
        r = static_cast<T_udpRead*>(QU_I_Dequeue_LIFO(&s->pool));
        if (!r) return nullptr;
    }
    r->reason = kRet_Lent;
    r->data = r->payload;
    r->length = 0;
    if (rx)
        pio_count_own(s->rx.lent, 1);
    else
        s->lent.fetch_add(1, std::memory_order_relaxed);
    return r;
}

// The holders' counts start from zero for every datagram.
static void pio_clear_holders(T_udpRead* r)
{
    r->multi_read = 0;
    r->lf_count = 0;
    r->client_handle = 0;
    r->dbNS = nullptr;
}

void PIO_Read_Begin(void* user, void** handle, uint8_t** buffer, uint32_t* size)
{
    auto* s = static_cast<T_PioStream*>(user);
    PIO_Finish_LF(s);
    PIO_Return_PacketRecord_Complete();
    // The socket layer lends every buffer of a read before it completes any,
    // so the first completion after a lend reads the clock for the read.
    s->stamp_due = true;
    T_udpRead* r = pio_lend(s);
    *handle = r;
    *buffer = r ? r->payload : nullptr;
    *size = r ? static_cast<uint32_t>(kPIO_PayloadSize) : 0u;
}

static void pio_read_complete(void* handle, int32_t length, uint32_t address, uint16_t port, int32_t error);

void PIO_Read_Complete(void* handle, int32_t length, uint32_t address, uint16_t port,
                       int32_t error)
{
    pio_read_complete(handle, length, address, port, error);
    // After the read's last datagram, whatever became of it, the transport's
    // worker runs once for what the whole read queued.
    if (error != EAGAIN && error != EWOULDBLOCK && !UDP_Read_More()) RFP_I_Read_Tunnel_Done();
}

static void pio_read_complete(void* handle, int32_t length, uint32_t address, uint16_t port, int32_t error)
{
    auto* r = static_cast<T_udpRead*>(handle);
    pio_clear_holders(r);
    if (error == EAGAIN || error == EWOULDBLOCK) {
        // Lent for a read that found nothing queued.
        UDP_I_Return_TCP(kRet_Unused, r);
        return;
    }
    if (error == EMSGSIZE) {
        // Cut to the buffer's size: never hand on a part of a datagram.
        UDP_I_Return_TCP(kRet_Truncated, r);
        return;
    }
    if (address == 0 || error != 0 || length <= 0) {
        UDP_I_Return_TCP(kRet_ReadFailed, r);
        return;
    }
    r->length = static_cast<uint32_t>(length);
    r->address = address;
    r->port = port;
    r->data = r->payload;
    T_PioStream* s = r->owner;
    if (s->stamp_due) {
        s->stamp_cs = ttp_os_time() / 10;
        s->stamp_due = false;
    }
    r->arrival = s->stamp_cs;
    if (r->length >= 2 && ((be_get16(r->data) >> 9) & 0x1F) == kPPX_Kind) {
        if (!PIO_Read_PPX_Header(r)) return;
    }
    r->owner->read(r);
}

// True while the owner says its periodic callback has nothing to do.
static bool pio_idle(T_PioStream* s)
{
    T_PioIdle idle = s->idle.load(std::memory_order_acquire);
    return idle && idle();
}

// The rest/wake hand-over is a store-then-load on each side (the receive
// thread marks itself resting, then looks for work; a waker hands work over,
// then looks whether the thread rests), which needs a full barrier between
// the store and the load on both sides. Plain builds use fences, which cost
// the waker no write to the stream's cache line. TSan does not model fences,
// so its builds put the barrier into read-modify-writes of `resting`, which
// are as strong and which it does model.
static void pio_mark_resting(T_PioStream* s)
{
#if defined(__SANITIZE_THREAD__)
    s->resting.exchange(true, std::memory_order_seq_cst);
#else
    s->resting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

static bool pio_is_resting_after_handover(T_PioStream* s)
{
#if defined(__SANITIZE_THREAD__)
    // Rewrites the value it reads: a read-modify-write, not a load.
    bool resting = s->resting.load(std::memory_order_relaxed);
    while (!s->resting.compare_exchange_weak(resting, resting, std::memory_order_seq_cst)) {
    }
    return resting;
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return s->resting.load(std::memory_order_relaxed);
#endif
}

// After a run: true when the stream may rest until its next run. The second
// look pairs with PIO_Wake: work handed over after it finds the stream
// resting and wakes it; work handed over before it is seen here.
static bool pio_rest(T_PioStream* s)
{
    if (!pio_idle(s)) return false;
    pio_mark_resting(s);
    if (pio_idle(s)) return true;
    s->resting.store(false, std::memory_order_relaxed);
    return false;
}

void PIO_SetRest(T_PioStream* s, T_PioIdle idle, uint32_t rest_ms)
{
    if (!s) return;
    s->rest_ms.store(rest_ms, std::memory_order_relaxed);
    s->idle.store(idle, std::memory_order_release);
}

void PIO_Wake(T_PioStream* s)
{
    if (!s) return;
    if (pio_is_resting_after_handover(s) && !pio_on_receive_thread(s)) pio_wake_from_outside(s);
}

void PIO_RunNow(T_PioStream* s)
{
    if (!s || s->run_now.exchange(true, std::memory_order_acq_rel)) return;
    if (!pio_on_receive_thread(s)) pio_wake_from_outside(s);
}

bool PIO_AllHome(T_PioStream* s)
{
    return s &&
           s->pool.count.load(std::memory_order_acquire) + s->rx.free_count.load(std::memory_order_relaxed) ==
               s->read_count &&
           PIO_LF_Free(s) == int32_t{kPIO_LocalFwdPool} &&
           gAVF_PacketRecord_Pool.count.load(std::memory_order_acquire) == int32_t{kPIO_PacketRecordPool};
}

int32_t PIO_PT(void* user)
{
    auto* s = static_cast<T_PioStream*>(user);
    if (!s) return kPIO_NoStreamWaitMs;
    if (s->per_wake) s->per_wake();
    PIO_ppx_pt(s);
    // Work came while resting: the period resumes from the last run.
    if (s->resting.load(std::memory_order_relaxed) && !pio_idle(s)) {
        s->resting.store(false, std::memory_order_relaxed);
        s->next_due_ms = s->last_run_ms + s->period_ms;
    }
    uint32_t now = ttp_os_time();
    // Brought forward: the period restarts from this run.
    if (s->run_now.exchange(false, std::memory_order_acq_rel)) {
        s->resting.store(false, std::memory_order_relaxed);
        s->next_due_ms = now;
    }
    int32_t ahead = static_cast<int32_t>(s->next_due_ms - now);
    if (ahead > 1) {
        // Every pass ends with what this thread was given back finished, so
        // none of it is left behind when the thread ends.
        PIO_Finish_LF(s);
        return ahead;
    }
    s->periodic(now);
    s->last_run_ms = now;
    // A late run never causes a burst of catch-up runs.
    uint32_t next = s->next_due_ms + s->period_ms;
    if (static_cast<int32_t>(next - now) < static_cast<int32_t>(s->period_ms))
        next = now + s->period_ms;
    if (pio_rest(s)) next = now + s->rest_ms.load(std::memory_order_relaxed);
    s->next_due_ms = next;
    PIO_Finish_LF(s);
    PIO_Return_PacketRecord_Complete();
    int32_t wait = static_cast<int32_t>(next - ttp_os_time());
    return wait > 0 ? wait : 0;
}

// A parked asynchronous send keeps a copy of its header.
static_assert(kPPX_HeaderLen <= uint32_t{kUDP_PendingHeaderMax},
              "the relay header must fit a parked write's header room");
static_assert(uint32_t{kPIO_RelayRoom} == uint32_t{kPPX_HeaderLen}, "the relay room holds one relay header");

// The relay header of a send to port 4, which also turns the relay id into
// the relay's endpoint. Returns the header's length (0 for other ports), or
// -1 when the relay id is not registered.
static int32_t pio_relay_header(uint8_t* header, uint32_t length, uint32_t* address,
                                uint16_t* port)
{
    if (*port != kPIO_RelayPort) return 0;
    if (PIO_Write_PPX_Header(header, length, address, port) != kPPX_HeaderLen) return -1;
    return kPPX_HeaderLen;
}

int32_t UDP_I_WriteAsync(T_udpWrite* w, T_PioStream* s, uint32_t address, uint16_t port)
{
    if (!s || !s->udp) {
        UDP_I_Return_Write(w);
        return -1;
    }
    uint8_t header[kPPX_HeaderLen];
    const int32_t header_length = pio_relay_header(header, w->length, &address, &port);
    if (header_length < 0) {
        UDP_I_Return_Write(w);
        return -1;
    }
    uint8_t* room = header_length && w->data == w->area() ? w->bytes : nullptr;
    T_UdpWriteResult t = UDP_Write_Async(s->udp, PIO_Write_Complete, w, w->data, w->length,
                                         address, port, header_length ? header : nullptr,
                                         static_cast<uint32_t>(header_length), room);
    if (!t.taken) {
        ttp_os_log("UDP_Queue_Write failed on UDP_I_WriteAsnc\n");
        UDP_I_Return_Write(w);
        return -1;
    }
    return 0;
}

// Copies a datagram that would block into a send buffer. A relayed datagram of
// up to 1428 bytes starts in the buffer's relay room so that it stays inside.
static T_udpWrite* pio_copy_for_park(const uint8_t* data, uint32_t length)
{
    if (length <= kPIO_DataSize) return UDP_I_Set_Write(data, length);
    if (length > kPIO_RelayRoom + kPIO_DataSize) return nullptr;
    T_udpWrite* w = PIO_Take_Write();
    if (!w) return nullptr;
    w->multi_write = 0;
    w->data = w->bytes;
    w->length = static_cast<uint16_t>(length);
    memcpy(w->data, data, length);
    return w;
}

int32_t PIO_Write_Sync(T_PioStream* s, uint8_t* data, uint32_t length, uint32_t address,
                       uint16_t port, const uint8_t* saved_relay_header)
{
    if (!s || !s->udp) return -1;
    uint8_t* wire = data;
    uint32_t wire_length = length;
    if (port == kPIO_RelayPort) {
        uint8_t* front = data - kPPX_HeaderLen;  // the caller's room
        uint32_t h = 0;
        if (saved_relay_header)
            h = PIO_Write_PPX_Header_Reply(front, length, &address, &port, saved_relay_header);
        if (h != kPPX_HeaderLen) h = PIO_Write_PPX_Header(front, length, &address, &port);
        if (h != kPPX_HeaderLen) return -1;
        wire = front;
        wire_length += kPPX_HeaderLen;
    }
    int32_t r = UDP_Write_Sync(s->udp, wire, wire_length, address, port);
    if (r == 0) return 0;
    if (r != kUDP_WouldBlock) return -1;
    T_udpWrite* w = pio_copy_for_park(wire, wire_length);
    if (!w) {
        ttp_os_log("PIO_Write_Sync no write buffer\n");
        return -1;
    }
    T_UdpWriteResult t =
        UDP_Queue_Write(s->udp, PIO_Write_Complete, w, w->data, w->length, address, port);
    if (!t.taken) {
        ttp_os_log("UDP_Queue_Write failed on PIO_Write_Sync\n");
        UDP_I_Return_Write(w);
        return -1;
    }
    return 0;
}

int32_t PIO_Write_Many(T_PioStream* s, T_UdpOut* out, uint32_t count)
{
    if (!s || !s->udp) return -1;
    int32_t result = 0;
    uint32_t i = 0;
    while (i < count) {
        uint32_t run = 0;
        while (i + run < count && run < kUDP_WriteMany && out[i + run].port != kPIO_RelayPort) run++;
        const uint32_t taken = run ? UDP_Write_Many(s->udp, out + i, run) : 0;
        i += taken;
        if (run && taken == run) continue;
        // The datagram the socket did not take, or one through the relay.
        if (PIO_Write_Sync(s, const_cast<uint8_t*>(out[i].data), out[i].length, out[i].address, out[i].port,
                           nullptr))
            result = -1;
        i++;
    }
    return result;
}

// Multi-destination sends: the count is raised by Init and by each send and
// lowered by each completion and by Done; whoever brings it to 0 frees.
static void pio_mw_lower(T_udpWrite* w)
{
    if (--w->multi_write == 0) UDP_I_Return_Write(w);
}

static int32_t PIO_Write_MWC(void* user, int32_t result)
{
    pio_mw_lower(static_cast<T_udpWrite*>(user));
    return result;
}

void PIO_Write_MWrite_Init(T_udpWrite* w) { w->multi_write++; }
void PIO_Write_MWrite_Done(T_udpWrite* w) { pio_mw_lower(w); }

int32_t PIO_Write_MWrite(T_udpWrite* w, const uint8_t* data, uint32_t length, T_PioStream* s,
                         uint32_t address, uint16_t port)
{
    if (!s || !s->udp) return -1;
    uint8_t header[kPPX_HeaderLen];
    const int32_t header_length = pio_relay_header(header, length, &address, &port);
    if (header_length < 0) return -1;
    uint8_t* room = header_length && data == w->area() ? w->bytes : nullptr;
    w->multi_write++;
    T_UdpWriteResult t = UDP_Write_Async(s->udp, PIO_Write_MWC, w, data, length, address, port,
                                         header_length ? header : nullptr,
                                         static_cast<uint32_t>(header_length), room);
    if (!t.taken) {
        ttp_os_log("UDP_Queue_Write failed on PIO_Write_MWrite!\n");
        pio_mw_lower(w);
        return -1;
    }
    return 0;
}

static void pio_mr_lower(T_udpRead* r)
{
    if (--r->multi_read == 0 && r->lf_count == 0) UDP_I_Return_TCP(kRet_MultiReadDone, r);
}

static int32_t PIO_Write_MRC(void* user, int32_t result)
{
    pio_mr_lower(static_cast<T_udpRead*>(user));
    return result;
}

void PIO_Write_MRead_Init(T_udpRead* r) { r->multi_read++; }
void PIO_Write_MRead_Done(T_udpRead* r) { pio_mr_lower(r); }

int32_t PIO_Write_MRead(T_udpRead* r, const uint8_t* data, uint32_t length, T_PioStream* s,
                        uint32_t address, uint16_t port)
{
    if (!s || !s->udp) return -1;
    // Always gathered: the bytes in front of a received packet are not ours.
    uint8_t header[kPPX_HeaderLen];
    const int32_t header_length = pio_relay_header(header, length, &address, &port);
    if (header_length < 0) return -1;
    r->multi_read++;
    T_UdpWriteResult t = UDP_Write_Async(s->udp, PIO_Write_MRC, r, data, length, address, port,
                                         header_length ? header : nullptr,
                                         static_cast<uint32_t>(header_length), nullptr);
    if (!t.taken) {
        ttp_os_log("UDP_Queue_Write failed on PIO_Write_MRead!\n");
        pio_mr_lower(r);
        return -1;
    }
    return 0;
}

T_udpRead* PIO_udpRead_Get(T_PioStream* s) { return s ? pio_lend(s) : nullptr; }

void PIO_udpRead_Return(T_PioStream*, T_udpRead* r) { UDP_I_Return_TCP(kRet_Unused, r); }

void PIO_udpRead_Read(T_PioStream* s, T_udpRead* r)
{
    pio_clear_holders(r);
    s->read(r);
}
