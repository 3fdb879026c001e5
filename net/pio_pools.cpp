// The fixed pools of the packet layer and the exactly-once return of receive
// buffers. Send buffers, local-forward records and packet records are made by
// PIO_Init; other threads give records back only by pushing them on lock-free
// stacks, and the receive thread finishes those returns, lowering each
// buffer's reference counts and putting the buffer back in its stream's pool
// when the last holder has let go. Each return records its reason once.
#include <cstring>
#include <new>

#include "net/pio_streams.h"
#include "net/udp_socket.h"
#include "platform/log.h"

uint32_t gUDP_Local_IP = 0;
T_QU_LIFO gUDP_udpWrite_Pool;
T_QU_LIFO gUDP_localFwd_Pool;
T_QU_LIFO gAVF_PacketRecord_Pool;
T_QU_LIFO gUDP_localFwd_Complete;
T_QU_LIFO gAVF_PacketRecord_Complete;

static T_udpWrite* g_udpWrite_block = nullptr;
static T_localFwd* g_localFwd_block = nullptr;
static T_PacketRecord* g_packetRecord_block = nullptr;

template <class T>
static T* pio_make_pool(T_QU_LIFO* pool, int32_t n)
{
    QU_Init_LIFO(pool, 0, 0);
    T* block = new (std::nothrow) T[n]();
    if (!block) return nullptr;
    for (int32_t i = 0; i < n; ++i) QU_I_Enqueue_LIFO(pool, &block[i]);
    return block;
}

void PIO_Init(uint32_t address)
{
    gUDP_Local_IP = address;
    if (gUDP_Local_IP == 0) {
        int32_t count = 0;
        if (UDP_Get_Local_IP(&gUDP_Local_IP, &count) != 0 || gUDP_Local_IP == 0)
            ttp_os_log("!!Could not get local IP!!\n");
    }
    if (gUDP_Local_IP == 0) {
        ttp_os_log("Set local_IP to loopback address\n");
        gUDP_Local_IP = kPIO_Loopback;
    }
    g_udpWrite_block = pio_make_pool<T_udpWrite>(&gUDP_udpWrite_Pool, kPIO_WritePool);
    g_localFwd_block = pio_make_pool<T_localFwd>(&gUDP_localFwd_Pool, kPIO_LocalFwdPool);
    g_packetRecord_block =
        pio_make_pool<T_PacketRecord>(&gAVF_PacketRecord_Pool, kPIO_PacketRecordPool);
    QU_Init_LIFO(&gUDP_localFwd_Complete, 0, 0);
    QU_Init_LIFO(&gAVF_PacketRecord_Complete, 0, 0);
}

void PIO_Shutdown()
{
    QU_Shutdown_LIFO(&gUDP_localFwd_Complete);
    QU_Shutdown_LIFO(&gAVF_PacketRecord_Complete);
    QU_Shutdown_LIFO(&gUDP_udpWrite_Pool);
    QU_Shutdown_LIFO(&gUDP_localFwd_Pool);
    QU_Shutdown_LIFO(&gAVF_PacketRecord_Pool);
    delete[] g_udpWrite_block;
    delete[] g_localFwd_block;
    delete[] g_packetRecord_block;
    g_udpWrite_block = nullptr;
    g_localFwd_block = nullptr;
    g_packetRecord_block = nullptr;
}

bool PIO_addr_is_loopback(uint32_t address) { return address == kPIO_Loopback; }

void UDP_I_Return_TCP(uint8_t reason, T_udpRead* r)
{
    T_PioStream* s = r->owner;
    if (r->reason != kRet_Lent) {
        ttp_os_log("Returning updRead already returned!\n");
        s->double_returns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    r->reason = reason;
    const uint8_t slot = reason < kRet_Count ? reason : 0;
    if (pio_on_receive_thread(s)) {
        pio_count_own(s->rx.by_reason[slot], 1);
        r->link = s->rx.free;
        s->rx.free = r;
        pio_count_own(s->rx.free_count, 1);
        return;
    }
    s->by_reason[slot].fetch_add(1, std::memory_order_relaxed);
    QU_I_Enqueue_LIFO(&s->pool, r);
}

// On the receive thread of the stream whose datagram the record carries, the
// record waits in that thread's own list; elsewhere on the return stack.
void UDP_I_ReturnLF(T_localFwd* lf)
{
    T_PioStream* s = lf->read ? lf->read->owner : nullptr;
    if (pio_on_receive_thread(s)) {
        lf->link = s->rx.lf_done;
        s->rx.lf_done = lf;
        return;
    }
    QU_I_Enqueue_LIFO(&gUDP_localFwd_Complete, lf);
}

void AVF_Return_PacketRecord(T_PacketRecord* pr)
{
    if (pr->kind == 1) {
        QU_I_Enqueue_LIFO(&gAVF_PacketRecord_Complete, pr);
        return;
    }
    UDP_I_Return_Write(static_cast<T_udpWrite*>(pr->buffer));
    pr->buffer = nullptr;
    QU_I_Enqueue_LIFO(&gAVF_PacketRecord_Pool, pr);
}

// Drops one local-forward reference; the last holder returns the buffer.
static void pio_release_lf(T_udpRead* r, uint8_t reason)
{
    if (r->lf_count == 0) {
        // A holder let go twice; the buffer's count is already spent.
        ttp_os_log("!Local-forward count already 0\n");
        return;
    }
    if (--r->lf_count == 0 && r->multi_read == 0) UDP_I_Return_TCP(reason, r);
}

// The receive thread finishes the return stacks before every buffer it lends,
// taking all that waits at once; most of the time they are empty, and a look
// at the count costs no lock. A record whose push has not yet raised the
// count waits for the next pass.
static bool pio_stack_empty(const T_QU_LIFO& stack)
{
    return stack.count.load(std::memory_order_acquire) <= 0;
}

// Finishes a chain of records given back: each lets go of its buffer, then
// goes to the list of the receive thread `keep` (null: none) while it keeps
// fewer than its limit, else back to the pool, all of those with one push.
static void pio_finish_lf_chain(T_localFwd* first, T_PioStream* keep)
{
    T_localFwd* back = nullptr;
    T_localFwd* back_last = nullptr;
    int32_t n_back = 0;
    const int32_t kept_before = keep ? keep->rx.lf_free_count.load(std::memory_order_relaxed) : 0;
    int32_t kept = kept_before;
    for (T_localFwd* lf = first; lf;) {
        T_localFwd* next = lf->link;
        T_udpRead* r = lf->read;
        lf->read = nullptr;
        if (r) pio_release_lf(r, kRet_LocalFwdDone);
        if (keep && kept < int32_t{kPIO_LocalFwdKept}) {
            lf->link = keep->rx.lf_free;
            keep->rx.lf_free = lf;
            ++kept;
        } else {
            lf->link = back;
            if (!back_last) back_last = lf;
            back = lf;
            ++n_back;
        }
        lf = next;
    }
    if (kept != kept_before) pio_count_own(keep->rx.lf_free_count, kept - kept_before);
    if (back) QU_I_Enqueue_Chain_LIFO(&gUDP_localFwd_Pool, back, back_last, n_back);
}

void UDP_I_ReturnLF_Complete()
{
    if (pio_stack_empty(gUDP_localFwd_Complete)) return;
    pio_finish_lf_chain(static_cast<T_localFwd*>(QU_I_Take_All_LIFO(&gUDP_localFwd_Complete)), nullptr);
}

void PIO_Finish_LF(T_PioStream* s)
{
    if (!pio_on_receive_thread(s)) {
        UDP_I_ReturnLF_Complete();
        return;
    }
    if (T_localFwd* done = s->rx.lf_done) {
        s->rx.lf_done = nullptr;
        pio_finish_lf_chain(done, s);
    }
    if (!pio_stack_empty(gUDP_localFwd_Complete))
        pio_finish_lf_chain(static_cast<T_localFwd*>(QU_I_Take_All_LIFO(&gUDP_localFwd_Complete)), s);
}

void PIO_Return_Kept_LF(T_PioStream* s)
{
    if (!s) return;
    T_localFwd* done = s->rx.lf_done;
    s->rx.lf_done = nullptr;
    pio_finish_lf_chain(done, nullptr);
    pio_finish_lf_chain(s->rx.lf_free, nullptr);
    s->rx.lf_free = nullptr;
    s->rx.lf_free_count.store(0, std::memory_order_relaxed);
    UDP_I_ReturnLF_Complete();
}

// The receive thread hands out the records it keeps; when it keeps none it
// takes several from the pool with one lock.
T_localFwd* PIO_Take_LF(T_PioStream* s)
{
    if (!pio_on_receive_thread(s)) return static_cast<T_localFwd*>(QU_I_Dequeue_LIFO(&gUDP_localFwd_Pool));
    T_localFwd* lf = s->rx.lf_free;
    int32_t change = -1;
    if (!lf) {
        lf = static_cast<T_localFwd*>(QU_I_Take_LIFO(&gUDP_localFwd_Pool, kPIO_LocalFwdTake, &change));
        if (!lf) return nullptr;
        --change;
    }
    s->rx.lf_free = lf->link;
    pio_count_own(s->rx.lf_free_count, change);
    return lf;
}

int32_t PIO_LF_Free(const T_PioStream* s)
{
    return gUDP_localFwd_Pool.count.load(std::memory_order_acquire) +
           (s ? s->rx.lf_free_count.load(std::memory_order_relaxed) : 0);
}

void PIO_Return_PacketRecord_Complete()
{
    if (pio_stack_empty(gAVF_PacketRecord_Complete)) return;
    auto* next = static_cast<T_PacketRecord*>(QU_I_Take_All_LIFO(&gAVF_PacketRecord_Complete));
    while (auto* pr = next) {
        next = static_cast<T_PacketRecord*>(qu_link(pr));
        auto* r = static_cast<T_udpRead*>(pr->buffer);
        pr->buffer = nullptr;
        QU_I_Enqueue_LIFO(&gAVF_PacketRecord_Pool, pr);
        if (r) pio_release_lf(r, kRet_PacketRecordDone);
    }
}

// Sends that wait for the end of the receive thread's read may hold the last
// send buffers; sending them gives theirs back.
bool PIO_Writes_Left()
{
    if (gUDP_udpWrite_Pool.count.load(std::memory_order_relaxed) > 0) return true;
    UDP_Send_Waiting();
    return gUDP_udpWrite_Pool.count.load(std::memory_order_relaxed) > 0;
}

T_udpWrite* PIO_Take_Write()
{
    auto* w = static_cast<T_udpWrite*>(QU_I_Dequeue_LIFO(&gUDP_udpWrite_Pool));
    if (w) return w;
    UDP_Send_Waiting();
    return static_cast<T_udpWrite*>(QU_I_Dequeue_LIFO(&gUDP_udpWrite_Pool));
}

T_udpWrite* UDP_I_Set_Write(const uint8_t* data, uint32_t length)
{
    if (length > kPIO_DataSize) return nullptr;
    T_udpWrite* w = PIO_Take_Write();
    if (!w) return nullptr;
    w->multi_write = 0;
    w->data = w->area();
    w->length = static_cast<uint16_t>(length);
    if (length) memcpy(w->data, data, length);
    return w;
}

void UDP_I_Return_Write(T_udpWrite* w)
{
    if (w) QU_I_Enqueue_LIFO(&gUDP_udpWrite_Pool, w);
}

int32_t PIO_Write_Complete(void* user, int32_t result)
{
    UDP_I_Return_Write(static_cast<T_udpWrite*>(user));
    return result;
}
