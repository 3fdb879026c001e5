// The engine's tables: fixed pools of source, session, destination, hop,
// network-source and static-route records, their lists, and the lookups the
// control packets use. New records go to the head of their list. Every link
// edit raises gRFP_dbInvalid for its duration, so a datagram read in the
// middle of one is refused. Receive thread only, apart from start-up and
// shutdown.
#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "platform/timebase.h"

// Sources own sessions and sessions own destinations, while both sessions and destinations hold
// counted references to shared next-hop records, which go away with the last reference. Each
// record comes zeroed from its pool, and a Create function returns null when that pool is empty.
// Children must be deleted before their parent, because they point up at their owner and use it
// while being removed. Static routes stand apart from this tree and, together with the node's own
// endpoints, decide which sources and destinations count as local.
std::atomic<uint8_t> gRFP_dbInvalid{0};
T_dbS* gdbSListHead = nullptr;
T_dbND* gdbNDListHead = nullptr;
T_dbNS* gdbNSListHead = nullptr;
T_dbSDR* gdbSDRListHead = nullptr;
std::atomic<uint16_t> gRFP_port{kRFP_DefaultPort};
std::atomic<uint64_t> gREQ_RFPNodeAA{0};
std::atomic<uint64_t> gRFP_LAA{0};

static T_QU_BuffC g_poolS, g_poolAC, g_poolD, g_poolND, g_poolNS, g_poolSDR, g_poolRCA,
    g_poolCons;
static int32_t g_sdr_in_use = 0;

uint32_t rfp_now() { return ttp_os_time() / 10; }
bool rfp_is_self(uint32_t a, uint16_t p) { return a == gUDP_Local_IP && p == gRFP_port; }
bool rfp_is_client(uint32_t a, uint16_t p) { return a == gUDP_Local_IP && p == kRFP_LocalPort; }

// Doubly linked head insertion and removal under the edit flag.
template <class T>
static void link_head(T** head, T* r)
{
    // Inserting the record that is already the head would make it its own neighbour and turn the
    // list into a loop.
    DK_ASSERT(r != *head);
    // The old value is put back rather than 0, so an edit made while the flag is already up does
    // not lower it early.
    const uint8_t saved = gRFP_dbInvalid.load();
    gRFP_dbInvalid = 1;
    r->prev = nullptr;
    r->next = *head;
    if (*head) (*head)->prev = r;
    *head = r;
    gRFP_dbInvalid = saved;
}

template <class T>
static void unlink(T** head, T* r)
{
    // The record is on this list: its neighbour (or the head) points at it.
    DK_ASSERT(r->prev ? r->prev->next == r : *head == r);
    DK_ASSERT(!r->next || r->next->prev == r);
    const uint8_t saved = gRFP_dbInvalid.load();
    gRFP_dbInvalid = 1;
    if (r->prev) r->prev->next = r->next;
    else *head = r->next;
    if (r->next) r->next->prev = r->prev;
    // The links are cleared, so a caller that still needs next or prev must read them before the
    // call.
    r->next = r->prev = nullptr;
    gRFP_dbInvalid = saved;
}

// Pool memory is reused, so the record is zeroed here; the Create functions rely on this for empty
// lists, null pointers and zero counts.
template <class T>
static T* take(T_QU_BuffC* pool)
{
    void* p = QU_GetBuffC(pool);
    if (p) memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

bool rfp_tables_init()
{
    return QU_InitBuffC(&g_poolS, sizeof(T_dbS), kRFP_PoolS) &&
           QU_InitBuffC(&g_poolAC, sizeof(T_dbAC), kRFP_PoolAC) &&
           QU_InitBuffC(&g_poolD, sizeof(T_dbD), kRFP_PoolD) &&
           QU_InitBuffC(&g_poolND, sizeof(T_dbND), kRFP_PoolND) &&
           QU_InitBuffC(&g_poolNS, sizeof(T_dbNS), kRFP_PoolNS) &&
           QU_InitBuffC(&g_poolSDR, sizeof(T_dbSDR), kRFP_PoolSDR) &&
           QU_InitBuffC(&g_poolRCA, sizeof(T_RcaRec), kRFP_PoolRCA) &&
           QU_InitBuffC(&g_poolCons, sizeof(T_ConsReq), kRFP_PoolCons);
}

// Empties the tree from the leaves up, reading each head again because the delete has removed it.
// Next hops come after it, since destinations and sessions release theirs on the way and would
// otherwise touch freed records. The pools close last, when nothing is in use.
void rfp_tables_shutdown()
{
    while (gdbSListHead) {
        T_dbS* s = gdbSListHead;
        while (s->ac_head) {
            T_dbAC* ac = s->ac_head;
            while (ac->d_head) RFP_Delete_dbD(ac->d_head);
            RFP_Delete_dbAC(ac);
        }
        RFP_Delete_dbS(s);
    }
    while (gdbNSListHead) RFP_Delete_dbNS(gdbNSListHead);
    while (gdbSDRListHead) {
        T_dbSDR* r = gdbSDRListHead;
        unlink(&gdbSDRListHead, r);
        QU_ReturnBuffC(&g_poolSDR, r);
    }
    while (gdbNDListHead) RFP_Delete_dbND(gdbNDListHead);
    g_sdr_in_use = 0;
    for (T_QU_BuffC* p : {&g_poolS, &g_poolAC, &g_poolD, &g_poolND, &g_poolNS, &g_poolSDR,
                          &g_poolRCA, &g_poolCons})
        QU_ShutdownBuffC(p);
}

// The order of out is fixed: RCA, D, cons, AC, S, ND, NS. Static routes are not reported.
void rfp_pool_free(int32_t out[7])
{
    const T_QU_BuffC* pools[7] = {&g_poolRCA, &g_poolD, &g_poolCons, &g_poolAC, &g_poolS, &g_poolND, &g_poolNS};
    for (int i = 0; i < 7; ++i)
        out[i] = pools[i]->free_count;
}

T_RcaRec* rfp_take_rca() { return take<T_RcaRec>(&g_poolRCA); }
void rfp_return_rca(T_RcaRec* r) { QU_ReturnBuffC(&g_poolRCA, r); }
T_ConsReq* rfp_take_cons() { return take<T_ConsReq>(&g_poolCons); }
void rfp_return_cons(T_ConsReq* r) { QU_ReturnBuffC(&g_poolCons, r); }

// ---- network sources (the read dispatch refreshes them)

T_dbNS* RFP_Find_dbNS(uint32_t address, uint16_t port)
{
    for (T_dbNS* ns = gdbNSListHead; ns; ns = ns->next)
        if (ns->address == address && ns->port == port) return ns;
    return nullptr;
}

// The lifetime runs from the arrival, not from the time of this call: arrival 500 gives an expiry
// of 500 + kRFP_NSLife.
void RFP_dbNS_Refresh(T_dbNS* ns, uint32_t length, uint32_t arrival_cs)
{
    ns->bytes += length;
    ns->last_arrival = arrival_cs;
    ns->expiry = arrival_cs + kRFP_NSLife;
}

T_dbNS* RFP_Create_dbNS(uint32_t address, uint16_t port)
{
    T_dbNS* ns = take<T_dbNS>(&g_poolNS);
    if (!ns) return nullptr;
    ns->address = address;
    ns->port = port;
    ns->expiry = rfp_now() + kRFP_NSLife;
    RFP_BW_InitNSBW(ns);
    link_head(&gdbNSListHead, ns);
    ttp_os_log("creating dbNS for S = %X %u\n", address, port);
    return ns;
}

void RFP_Delete_dbNS(T_dbNS* ns)
{
    ttp_os_log("deleting dbNS for S inUse %X %u %d\n", ns->address, ns->port,
               kRFP_PoolNS - g_poolNS.free_count);
    unlink(&gdbNSListHead, ns);
    QU_ReturnBuffC(&g_poolNS, ns);
}

// ---- local endpoints

bool RFP_IsLocalSource(uint32_t address, uint16_t port)
{
    if (address == 0) return false;
    if (rfp_is_self(address, port)) return true;
    // One atomic load yields an address and port that belong together. The port is the low 16 bits
    // with the address above it, so 0x50007 means address 5, port 7; 0 means none is set.
    const uint64_t laa = gRFP_LAA.load(std::memory_order_acquire);
    if (laa && static_cast<uint32_t>(laa >> 16) == address && static_cast<uint16_t>(laa) == port)
        return true;
    // A static route whose next hop towards S is this node makes S another name for the local
    // source.
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next)
        if (r->s_addr == address && r->s_port == port && rfp_is_self(r->rs_addr, r->rs_port))
            return true;
    return false;
}

// True for the client's port at whatever address, for this node itself, and for a D whose static
// route points back here. The first route found for D settles the answer, and since new routes go
// to the head, that is the newest one.
bool RFP_IsLocalDest(uint32_t address, uint16_t port)
{
    if (port == kRFP_LocalPort || rfp_is_self(address, port)) return true;
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next)
        if (r->d_addr == address && r->d_port == port) return rfp_is_self(r->rd_addr, r->rd_port);
    return false;
}

// ---- sources

T_dbS* RFP_Create_dbS(uint32_t address, uint16_t port)
{
    ttp_os_log("Creating dbS for S = %X %u\n", address, port);
    T_dbS* s = take<T_dbS>(&g_poolS);
    if (!s) return nullptr;
    s->s_addr = address;
    s->s_port = port;
    s->local = RFP_IsLocalSource(address, port);
    if (s->local) ttp_os_log("Local dbS created\n");
    s->last_change = 255;
    link_head(&gdbSListHead, s);
    return s;
}

// Call it only with ac_head empty: sessions keep an owner pointer to this record, and nothing here
// frees them.
void RFP_Delete_dbS(T_dbS* s)
{
    unlink(&gdbSListHead, s);
    // The record is not yet back in its pool, hence the - 1: a pool of 10 with 7 free leaves 10 -
    // 7 - 1 = 2 in use afterwards.
    ttp_os_log("Deleting dbS for S inUse %X %u %d\n", s->s_addr, s->s_port,
               kRFP_PoolS - g_poolS.free_count - 1);
    if (s->local) ttp_os_log("Local dbS deleted\n");
    QU_ReturnBuffC(&g_poolS, s);
}

T_dbS* RFP_Find_LocalS()
{
    for (T_dbS* s = gdbSListHead; s; s = s->next)
        if (s->local) return s;
    return nullptr;
}

T_dbS* RFP_Find_dbS(uint32_t address, uint16_t port)
{
    for (T_dbS* s = gdbSListHead; s; s = s->next)
        if (s->s_addr == address && s->s_port == port) return s;
    // Every alias of the local source maps to its one record.
    return RFP_IsLocalSource(address, port) ? RFP_Find_LocalS() : nullptr;
}

// ---- sessions

T_dbAC* RFP_Create_dbAC(T_dbS* s, uint32_t code)
{
    ttp_os_log("creating dbAC for S = %X %u AC %X\n", s->s_addr, s->s_port, code);
    T_dbAC* ac = take<T_dbAC>(&g_poolAC);
    if (!ac) return nullptr;
    ac->ac = code;
    ac->owner = s;
    const uint32_t now = rfp_now();
    ac->req_repeat = now;
    ac->expiry = now + (s->local ? kRFP_LocalSLife : kRFP_NewSessionLife);
    RFP_Ack_Init_dbAC(ac);
    link_head(&s->ac_head, ac);
    return ac;
}

// The destinations must be gone already, as this body frees none of them. What the session holds
// is given back first, and s->active is cleared so that the source does not point at a record the
// pool may hand out again.
void RFP_Delete_dbAC(T_dbAC* ac)
{
    T_dbS* s = ac->owner;
    ttp_os_log("deleting dbAC for S inUse %X %u %d\n", s->s_addr, s->s_port,
               kRFP_PoolAC - g_poolAC.free_count - 1);
    RFP_Ack_Done_dbAC(ac);
    if (ac->cons) rfp_return_cons(ac->cons);
    ac->cons = nullptr;
    RFP_FreeRCA(ac);
    if (ac->reqdst_nd) RFP_Release_dbND(ac->reqdst_nd);
    ac->reqdst_nd = nullptr;
    if (s->active == ac) s->active = nullptr;
    unlink(&s->ac_head, ac);
    QU_ReturnBuffC(&g_poolAC, ac);
}

T_dbAC* RFP_Find_dbAC(T_dbS* s, uint32_t code)
{
    if (!s) return nullptr;
    for (T_dbAC* ac = s->ac_head; ac; ac = ac->next)
        if (ac->ac == code) return ac;
    return nullptr;
}

// ---- destinations

static void update_multiple_s(T_dbAC* ac)
{
    // Becomes 1 when the destinations name more than one source endpoint, which can happen because
    // aliases of the local source share one record. Endpoints A, A, B give 1. It is worked out
    // afresh on each add and removal, so it returns to 0 when B leaves.
    ac->multiple_s = 0;
    for (T_dbD* d = ac->d_head; d; d = d->next)
        if (d->s_addr != ac->d_head->s_addr || d->s_port != ac->d_head->s_port) ac->multiple_s = 1;
}

// Builds the record from a REQ that came from address and port. Returns null, with no destination
// linked, when the destination pool is empty or no next-hop record can be had.
T_dbD* RFP_Create_dbD(T_dbAC* ac, const uint8_t* req, uint32_t address, uint16_t port,
                      T_PioStream* stream)
{
    T_dbD* d = take<T_dbD>(&g_poolD);
    if (!d) return nullptr;
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    const uint32_t now = rfp_now();
    d->d_addr = h.d_addr;
    d->d_port = h.d_port;
    d->s_addr = h.s_addr;
    d->s_port = h.s_port;
    // These correlators are what set_d and set_s expect back. Both mix an address with the
    // creation time, so a record made again later normally gets other values: address 1000 at time
    // 50 gives drac 950 and srac 1050. Unsigned wrap does not matter, since they are only tested
    // for equality there.
    d->drac = h.d_addr - now;
    d->srac = h.s_addr + now;
    d->stream = stream;
    d->owner = ac;
    if (port == kRFP_LocalPort) {
        d->local_d = 1;
        ac->request = ac->request_adt = 1;
    }
    if (ac->owner->local) {
        d->local_s = 1;
        ac->request = ac->request_adt = 1;
    }
    // Next hops are shared, one record for each address and port. The reference is counted only
    // once the hop is certain to exist.
    d->sender_nd = RFP_Find_dbND(address, port);
    if (!d->sender_nd) d->sender_nd = RFP_Create_dbND(address, port);
    if (!d->sender_nd) {
        QU_ReturnBuffC(&g_poolD, d);
        return nullptr;
    }
    d->sender_nd->refs++;
    d->req_addr = address;
    d->req_port = port;
    // A remote destination lives in proportion to the repeat byte of its REQ: 2 gives 3200 units
    // of rfp_now(), and 0 gives an expiry of now.
    d->expiry = now + (d->local_d ? kRFP_LocalDLife : 1600u * req[kREQ_Repeat]);
    RFP_BW_InitSDBW(d, 0);
    RFP_Ack_Init_dbD(d);
    // The first request counts as a change.
    d->req[kREQ_Class] = static_cast<uint8_t>(req[kREQ_Class] - 4);
    const bool empty = ac->d_head == nullptr;
    link_head(&ac->d_head, d);
    if (empty) {
        ac->d_tail = d;
        d->ring = d;
    } else {
        // The ring runs in list order and the tail leads back to the head. Adding C to the list B,
        // A gives C, B, A, with A now leading to C and C to B.
        ac->d_tail->ring = d;  // follows the tail, precedes the old head
        d->ring = d->next;
    }
    ac->cursor = d;
    ac->d_count++;
    update_multiple_s(ac);
    ttp_os_log("creating dbD for S D = %X %u %X %u\n", h.s_addr, h.s_port, h.d_addr, h.d_port);
    ttp_os_log("dbD REQSrc %X %u\n", address, port);
    return d;
}

void RFP_Delete_dbD(T_dbD* d)
{
    T_dbAC* ac = d->owner;
    DK_ASSERT(ac->d_count > 0);
    ttp_os_log("deleting dbD for S D = %X %u %X %u\n", d->s_addr, d->s_port, d->d_addr, d->d_port);
    ttp_os_log("dbD in use %d\n", kRFP_PoolD - g_poolD.free_count - 1);
    if (d->local_s) RFP_BW_BWR_ToLocal(d);
    // Out of the ring: the one before d now skips it.
    T_dbD* before = d;
    while (before->ring != d) before = before->ring;
    // The cursor steps on to the next destination, or to null when d is alone and its ring leads
    // to itself.
    if (ac->cursor == d) ac->cursor = d->ring != d ? d->ring : nullptr;
    // This must come before unlink, which clears d->prev. For a lone record prev is null, so the
    // tail becomes null too.
    if (ac->d_tail == d) ac->d_tail = d->prev;
    before->ring = d->ring;
    unlink(&ac->d_head, d);
    if (ac->d_head && !ac->d_tail) ac->d_tail = ac->d_head;
    ac->d_count--;
    update_multiple_s(ac);
    RFP_Ack_Done_dbD(d);
    RFP_BW_Done_dbD(d);
    if (d->sender_nd) RFP_Release_dbND(d->sender_nd);
    if (d->d_nd) RFP_Release_dbND(d->d_nd);
    QU_ReturnBuffC(&g_poolD, d);
}

T_dbD* RFP_Find_dbD(T_dbAC* ac, uint32_t address, uint16_t port)
{
    if (!ac) return nullptr;
    for (T_dbD* d = ac->d_head; d; d = d->next)
        if (d->d_addr == address && d->d_port == port) return d;
    return nullptr;
}

// ---- next hops

T_dbND* RFP_Create_dbND(uint32_t address, uint16_t port)
{
    T_dbND* nd = take<T_dbND>(&g_poolND);
    if (!nd) return nullptr;
    nd->address = address;
    nd->port = port;
    nd->local = RFP_IsLocalDest(address, port);
    if (nd->local) ttp_os_log("Create dbND_local D %X %u\n", address, port);
    // A local hop is never probed and starts at 4 Mbit/s.
    RFP_BW_InitNDBW(nd, nd->local ? 0x400000u : 0u);
    nd->valid = 1;
    link_head(&gdbNDListHead, nd);
    ttp_os_log("creating dbND for d = %X %u\n", address, port);
    if (address != 0 && !nd->local) RFP_BW_WriteBWM(nd, false);
    return nd;
}

// Normally reached through RFP_Release_dbND. A direct call fits only when no other record points
// at the hop any more, as at shutdown.
void RFP_Delete_dbND(T_dbND* nd)
{
    ttp_os_log("Deleting dbND for D inUse %X %u %d\n", nd->address, nd->port,
               kRFP_PoolND - g_poolND.free_count - 1);
    unlink(&gdbNDListHead, nd);
    RFP_BW_DeleteBucket(nd);
    RFP_BW_WriteBWM_Deleted(nd);
    QU_ReturnBuffC(&g_poolND, nd);
}

T_dbND* RFP_Find_dbND(uint32_t address, uint16_t port)
{
    for (T_dbND* nd = gdbNDListHead; nd; nd = nd->next)
        if (nd->address == address && nd->port == port) return nd;
    return nullptr;
}

// A hop whose count is already 0 is not counted down further, but it is still deleted.
void RFP_Release_dbND(T_dbND* nd)
{
    if (nd->refs) nd->refs--;
    if (nd->refs == 0) RFP_Delete_dbND(nd);
}

// ---- static routes

T_dbSDR* RFP_Create_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port)
{
    T_dbSDR* r = take<T_dbSDR>(&g_poolSDR);
    if (!r) return nullptr;
    g_sdr_in_use++;
    ttp_os_log("Creating dbSDR S inUse %X %u %d\n", s_addr, s_port, g_sdr_in_use);
    r->s_addr = s_addr;
    r->s_port = s_port;
    r->ac = ac;
    r->d_addr = d_addr;
    r->d_port = d_port;
    link_head(&gdbSDRListHead, r);
    return r;
}

// The next hops are not part of the key, so several records can share one key.
static bool sdr_key(const T_dbSDR* r, uint32_t s_addr, uint16_t s_port, uint32_t ac,
                    uint32_t d_addr, uint16_t d_port)
{
    return r->s_addr == s_addr && r->s_port == s_port && r->ac == ac && r->d_addr == d_addr &&
           r->d_port == d_port;
}

void RFP_Delete_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                      uint16_t d_port)
{
    for (T_dbSDR* r = gdbSDRListHead; r;) {
        // next is read first because unlink clears it and the record returns to the pool. The walk
        // goes on after a hit, so duplicates of the key are removed too.
        T_dbSDR* next = r->next;
        if (sdr_key(r, s_addr, s_port, ac, d_addr, d_port)) {
            unlink(&gdbSDRListHead, r);
            QU_ReturnBuffC(&g_poolSDR, r);
            g_sdr_in_use--;
        }
        r = next;
    }
    ttp_os_log("Deleting dbSDR S inUse %X %u %d\n", s_addr, s_port, g_sdr_in_use);
    ttp_os_log("Deleting dbSDR SAC D %X %X %u\n", ac, d_addr, d_port);
}

T_dbSDR* RFP_Find_dbSDR(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                        uint16_t d_port)
{
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next)
        if (sdr_key(r, s_addr, s_port, ac, d_addr, d_port)) return r;
    return nullptr;
}

// Passes over records of this key that have no next hop towards S and goes on to a later one that
// has.
T_dbSDR* RFP_Find_dbSDR_P(uint32_t s_addr, uint16_t s_port, uint32_t ac, uint32_t d_addr,
                          uint16_t d_port)
{
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next)
        if (sdr_key(r, s_addr, s_port, ac, d_addr, d_port) && (r->rs_addr || r->rs_port))
            return r;
    return nullptr;
}

static void dump_routes(const char* second)
{
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next) {
        ttp_os_log("S SAC %X %u %X\n", r->s_addr, r->s_port, r->ac);
        ttp_os_log(second, r->d_addr, r->d_port, r->rd_addr, r->rd_port);
    }
}

void RFP_Find_dbSDR_Debug(uint32_t s_addr, uint16_t s_port, uint32_t d_addr, uint16_t d_port)
{
    ttp_os_log("!!dbSDR_P not found S D %X %u %X %u\n", s_addr, s_port, d_addr, d_port);
    dump_routes("         LD RS %X %u %X %u\n");
}

// Under the same source and access code, the D of a REQ may be the routed destination or the next
// hop towards it: a route to 8 by way of 9 accepts a REQ for either. When nothing fits, the routes
// are logged and the result is null.
T_dbSDR* RFP_Valid_D(const uint8_t* req)
{
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next) {
        if (r->s_addr != h.s_addr || r->s_port != h.s_port || r->ac != h.ac) continue;
        if ((r->d_addr == h.d_addr && r->d_port == h.d_port) ||
            (r->rd_addr == h.d_addr && r->rd_port == h.d_port))
            return r;
    }
    ttp_os_log("RF_Valid_D not found S D %X %u %X %u\n", h.s_addr, h.s_port, h.d_addr, h.d_port);
    dump_routes("          LD RD %X %u %X %u\n");
    return nullptr;
}

// Ensures a route with this exact key and next hop towards D. If only the next hop differs, a
// further record is added and the old one stays; repeating a call returns the record already
// there. Null means the pool is empty.
T_dbSDR* RFP_Valid_D_Set(const uint8_t* req, uint32_t r_addr, uint16_t r_port)
{
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    ttp_os_log("Valid_D set S -> D %X %u %X %u\n", h.s_addr, h.s_port, r_addr, r_port);
    for (T_dbSDR* r = gdbSDRListHead; r; r = r->next)
        if (sdr_key(r, h.s_addr, h.s_port, h.ac, h.d_addr, h.d_port) && r->rd_addr == r_addr &&
            r->rd_port == r_port)
            return r;
    T_dbSDR* r = RFP_Create_dbSDR(h.s_addr, h.s_port, h.ac, h.d_addr, h.d_port);
    if (r) {
        r->rd_addr = r_addr;
        r->rd_port = r_port;
    }
    return r;
}

// ---- forwarding addresses of a source

bool RFP_FAddr_Get(T_dbS* s, uint32_t address, uint16_t port)
{
    // A hit also moves the entry to the front: looking up C in A, B, C, D leaves C, A, B, D. The
    // shift runs from the found slot downwards so that no entry is overwritten before it is
    // copied.
    for (int i = 0; i < 4; ++i) {
        if (s->faddr[i] != address || s->fport[i] != port) continue;
        for (int j = i; j > 0; --j) {
            s->faddr[j] = s->faddr[j - 1];
            s->fport[j] = s->fport[j - 1];
        }
        s->faddr[0] = address;
        s->fport[0] = port;
        return true;
    }
    return false;
}

// A known address is only moved to the front by RFP_FAddr_Get. A new one takes the first slot
// whose address is 0, or replaces slot 3 when all are taken: adding E to A, B, C, D gives A, B, C,
// E.
void RFP_FAddr_Set(T_dbS* s, uint32_t address, uint16_t port)
{
    ttp_os_log("FAddr_Set S F %X %u %X %u\n", s->s_addr, s->s_port, address, port);
    if (RFP_FAddr_Get(s, address, port)) return;
    int slot = 3;
    for (int i = 0; i < 4; ++i)
        if (s->faddr[i] == 0) {
            slot = i;
            break;
        }
    s->faddr[slot] = address;
    s->fport[slot] = port;
}
