// Bulk data: the writer's grouping and packing, the local source's sends,
// forwarding under admission, group checks and local delivery.
#include "net/rfp_bdt.h"

#include <cstddef>
#include <cstring>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_handlers.h"
#include "net/rfp_queues.h"
#include "net/rfp_record.h"
#include "platform/bytes.h"
#include "platform/log.h"

// A writing thread fills a buffer, and RFP_I_WriteBDTPacket pads and stamps it, then holds it on
// its stream's pending queue until a flush packs that queue into datagrams for the receive thread.
// The receive thread adds the local source's address, enciphers if a key is set and sends to each
// destination. Received datagrams are parsed, deciphered in place and then forwarded or delivered
// locally, with group progress kept per destination and stream. Both directions share the parser
// and send_runs, which asks for bandwidth run by run. RFP_BDT_Init must come first, as it resets
// the stream state and sets up the shared queue.
std::atomic<uint32_t> gRFP_dbInvalidLoss{0};

// Writer state per stream; each stream belongs to the one thread that writes it.
static T_QU_QNP gRFP_udpWrite_BDTQ[kBDT_Streams];
// Number of the group being built, 0 to 63; it wraps to fit the six bits it has in the part head.
static uint8_t gSeqS[kBDT_Streams];
// Words in the unfinished group so far, by true length. A sum above 4095 is refused before it is
// stored, so the value fits the 12-bit length field.
static uint16_t groupLengthS[kBDT_Streams];
// Last part of the newest closed group still pending, null when no closed group waits. It points
// into the pending queue, so emptying that queue must clear it before the stream is written again.
static T_udpWrite* lastGroup_udpWrite[kBDT_Streams];
// Set when a group grew too large before its flushing part; later parts are then discarded up to
// and including the one that flushes.
static uint8_t abortSend[kBDT_Streams];
// Packed datagrams for the receive thread.
static T_QU_Q gRFP_udpWrite_BDTR;

// Steps back from the data pointer to the buffer that holds it. This works only for the exact
// pointer RFP_I_GetBDT_WriteBuffer returned, not for one moved into the payload.
static T_udpWrite* buffer_of(uint8_t* part)
{
    return reinterpret_cast<T_udpWrite*>(part - kPIO_RelayRoom - offsetof(T_udpWrite, bytes));
}

static void give_back_pending(uint8_t s)
{
    while (auto* w = static_cast<T_udpWrite*>(QU_Dequeue_QNP(&gRFP_udpWrite_BDTQ[s])))
        UDP_I_Return_Write(w);
}

void RFP_BDT_Init()
{
    for (uint8_t s = 0; s < kBDT_Streams; ++s) {
        gRFP_udpWrite_BDTQ[s] = T_QU_QNP{};
        gSeqS[s] = 0;
        groupLengthS[s] = 0;
        lastGroup_udpWrite[s] = nullptr;
        abortSend[s] = 0;
    }
    QU_Init_Q(&gRFP_udpWrite_BDTR);
}

void RFP_BDT_Shutdown()
{
    for (uint8_t s = 0; s < kBDT_Streams; ++s) give_back_pending(s);
    if (!gRFP_udpWrite_BDTR.live) return;
    while (auto* w = static_cast<T_udpWrite*>(QU_I_Dequeue_Q(&gRFP_udpWrite_BDTR)))
        UDP_I_Return_Write(w);
    QU_Shutdown_Q(&gRFP_udpWrite_BDTR);
}

// ---- writer

uint8_t* RFP_I_GetBDT_WriteBuffer(uint16_t source_port)
{
    T_udpWrite* w = UDP_I_Set_Write(nullptr, 0);
    if (!w) {
        ttp_os_log("RFP_I_GetBDT_WriteBuffer failed\n");
        return nullptr;
    }
    uint8_t* p = w->data;
    // RFP_I_WriteBDTPacket ORs the length, stream and flags into the head, so bits left from an
    // earlier use would corrupt them.
    memset(p, 0, kBDT_Head);
    be_put16(p, RFP_Word(kRFP_BDT, 0));
    be_put16(p + 2, source_port);
    return p;
}

void RFP_I_WriteBDT(uint16_t, T_udpWrite* w)
{
    // Appended before the wake, so that the receive thread finds the datagram when it looks.
    QU_I_Append_Q(&gRFP_udpWrite_BDTR, w);
    RFP_Wake();
}

bool RFP_BDT_SendQueued() { return gRFP_udpWrite_BDTR.count.load(std::memory_order_acquire) > 0; }

// Packs the stream's pending parts in order into as few datagrams as fit
// below the packet size, at most five parts each, and queues them.
static void pack_and_queue(uint8_t s)
{
    T_udpWrite* cur = static_cast<T_udpWrite*>(QU_Dequeue_QNP(&gRFP_udpWrite_BDTQ[s]));
    uint32_t parts = 1;
    while (cur) {
        auto* w = static_cast<T_udpWrite*>(QU_Dequeue_QNP(&gRFP_udpWrite_BDTQ[s]));
        if (!w) break;
        // The sum must stay strictly below the limit: if that were 1000, parts of 600 and 400
        // bytes would leave separately. The cap on parts matches what RFP_I_BDT_ParsePP takes from
        // one datagram; a sixth would not be read.
        if (parts < kBDT_MaxParts && uint32_t{cur->length} + w->length < gRFP_BDT_packet_size) {
            memcpy(cur->data + cur->length, w->data, w->length);
            cur->length = static_cast<uint16_t>(cur->length + w->length);
            UDP_I_Return_Write(w);
            parts++;
        } else {
            RFP_I_WriteBDT(0, cur);
            cur = w;
            parts = 1;
        }
    }
    if (cur) RFP_I_WriteBDT(0, cur);
}

int32_t RFP_I_WriteBDTPacket(uint16_t, uint8_t* part, uint32_t length, uint8_t s,
                             bool end_of_group, bool dependent, bool flush)
{
    // The buffer passes to this method whatever the result: it is queued or given back, so the
    // caller must not touch the part afterwards.
    T_udpWrite* w = buffer_of(part);
    if (s >= kBDT_Streams || length < kBDT_Head || length > kPIO_DataSize) {
        UDP_I_Return_Write(w);
        return -1;
    }
    if (abortSend[s]) {
        ttp_os_log("!Discarding aborted group members on stream %u\n", s);
        UDP_I_Return_Write(w);
        if (flush) abortSend[s] = 0;
        return -1;
    }
    part[12] = static_cast<uint8_t>(part[12] | s << 5 | (dependent ? kBDT_Dependent : 0));
    // The short flag is set further down for real slots only. Left on a longer part, it would make
    // the parser stop there.
    if (part[13] & 0x80) {
        ttp_os_log("bad gseq\n");
        part[13] &= 0x3F;
    }
    // The group length counts true lengths, as receivers count them.
    const uint32_t true_words = (length + 3) / 4;
    uint32_t words = true_words;
    // Zeroes the bytes up to the next whole word: a length of 17 counts as 5 words, so 3 bytes are
    // cleared.
    memset(part + length, 0, words * 4 - length);
    // A part of 18 bytes is 5 words: bytes 20 to 31 are cleared, byte 31 is set to 5 and the part
    // travels as 8 words. A short part has at most 7 words, so its data never reaches that last
    // byte. The slot also meets the parser's minimum of head plus 16 bytes for an enciphered part.
    if (words < kBDT_Slot / 4) {
        memset(part + words * 4, 0, kBDT_Slot - words * 4);
        part[kBDT_Slot - 1] = static_cast<uint8_t>(words);
        words = kBDT_Slot / 4;
        part[13] |= kBDT_Short;
    }
    be_put16(part, static_cast<uint16_t>(be_get16(part) | words));
    w->length = static_cast<uint16_t>(words * 4);
    T_QU_QNP* q = &gRFP_udpWrite_BDTQ[s];
    // With nothing pending, a flushing part is a whole group by itself, whatever end_of_group
    // says. It has position 0 and its own length as the group length, and skips the pending queue.
    if (!q->head && flush) {
        part[13] |= gSeqS[s];
        be_put16(part + 14, static_cast<uint16_t>(true_words));
        RFP_I_WriteBDT(0, w);
        gSeqS[s] = (gSeqS[s] + 1) & 63;
        groupLengthS[s] = 0;
        lastGroup_udpWrite[s] = nullptr;
        return 0;
    }
    const uint32_t total = groupLengthS[s] + true_words;
    // The group length has 12 bits in the head: 4000 words pending and 100 more make 4100, which
    // does not fit. Giving back the pending queue also discards closed groups that were still
    // waiting for a flush.
    if (total > kBDT_MaxGroupWords) {
        ttp_os_log("!Aborting group too large on stream %u %u\n", s, total);
        give_back_pending(s);
        UDP_I_Return_Write(w);
        // The aborted group uses up its number, so receivers can notice the gap: one that last saw
        // group 6 refuses a dependent group 8 after group 7 was aborted.
        gSeqS[s] = (gSeqS[s] + 1) & 63;
        // The flushing part ends the group: nothing of it is left to discard.
        abortSend[s] = flush ? 0 : 1;
        groupLengthS[s] = 0;
        lastGroup_udpWrite[s] = nullptr;
        return -1;
    }
    if (end_of_group) {
        auto* m = lastGroup_udpWrite[s] ? lastGroup_udpWrite[s]->link
                                        : static_cast<T_udpWrite*>(q->head);
        uint32_t pos = 0;
        QU_Enqueue_QNP(q, w);
        for (; m; m = m->link, ++pos) {
            m->data[13] |= gSeqS[s];
            // The position takes the top four bits and wraps after 15. Position 2 in a group of
            // 100 words gives 8292, which RFP_I_BDT_GroupProc splits back into 2 and 100. The
            // total is known only at the group's end, which is why parts wait in the pending
            // queue.
            be_put16(m->data + 14, static_cast<uint16_t>(total + 4096 * (pos & 15)));
        }
        gSeqS[s] = (gSeqS[s] + 1) & 63;
        lastGroup_udpWrite[s] = w;
        groupLengthS[s] = 0;
    } else {
        QU_Enqueue_QNP(q, w);
        groupLengthS[s] = static_cast<uint16_t>(total);
    }
    if (flush) {
        // Packing empties the pending queue and gives its buffers away, so a pointer kept here
        // would refer to a buffer the stream no longer owns.
        lastGroup_udpWrite[s] = nullptr;
        pack_and_queue(s);
    }
    return 0;
}

// Drops what the stream has pending, closed groups included, along with the part if one is given.
// The group number does not advance, so the next group takes the number of the unfinished one.
void RFP_I_WriteBDTAbort(uint8_t* part, uint8_t s)
{
    if (part) UDP_I_Return_Write(buffer_of(part));
    if (s >= kBDT_Streams) return;
    give_back_pending(s);
    groupLengthS[s] = 0;
    lastGroup_udpWrite[s] = nullptr;
}

// ---- parsing

uint32_t RFP_I_BDT_ParsePP(uint8_t* data, uint32_t length, T_BDTPart* parts, uint32_t size)
{
    uint32_t n = 0, off = 0;
    uint8_t run = 0;
    // One record is kept back for the terminator: room for 6 yields at most 5 parts, room for 3 at
    // most 2.
    const uint32_t most = size == 0 ? 0 : (size - 1 < kBDT_MaxParts ? size - 1 : kBDT_MaxParts);
    // The subtraction cannot wrap, because a part is accepted only if it fits in what remains, so
    // off never passes length.
    while (n < most && length - off >= kBDT_Head) {
        uint8_t* p = data + off;
        const uint16_t word = be_get16(p);
        const uint32_t kind = RFP_Kind(word);
        const uint32_t bytes = RFP_Bytes(word);
        // Every part lies inside the datagram with its head; an enciphered
        // one carries at least what the cipher takes.
        if ((kind != kRFP_BDT && kind != kRFP_BDT_Enc) || bytes < kBDT_Head ||
            bytes > length - off)
            break;
        if (kind == kRFP_BDT_Enc && bytes < kBDT_Head + 16) break;
        // restore_short reads the slot's last byte, so a part marked short must really be 32 bytes
        // long.
        if ((p[13] & kBDT_Short) && bytes != kBDT_Slot) break;
        T_BDTPart& t = parts[n];
        t.p = p;
        t.length = bytes;
        t.stream_bit = be_get32(p + 8);
        t.priority = p[12] & 3;
        t.cls = (p[12] >> 2) & 3;
        t.stream = p[12] >> 5;
        t.group = p[13] & 0x3F;
        t.slot = 0;
        // Neighbours with the same priority, class and stream share a run number, and send_runs
        // asks for bandwidth once per run. Streams 1, 1, 2, 1 with equal priority and class give
        // runs 0, 0, 1, 2.
        if (n > 0) {
            const T_BDTPart& b = parts[n - 1];
            if (b.priority != t.priority || b.cls != t.cls || b.stream != t.stream) run++;
        }
        t.run = run;
        n++;
        off += bytes;
    }
    parts[n] = T_BDTPart{};
    return n;
}

// Gives a short part its true length back; false when the slot's last byte
// is no length a short part can have.
static bool restore_short(T_BDTPart* t)
{
    // Valid values are 4 to 7 words, from a bare head up to one word less than a slot. A 5 here
    // makes the length 20, while the slot mark keeps the 32 bytes on the wire known for finding
    // and sending the parts.
    const uint32_t words = t->p[kBDT_Slot - 1];
    if (words < kBDT_Head / 4 || words >= kBDT_Slot / 4) return false;
    t->p[13] &= static_cast<uint8_t>(~kBDT_Short);
    be_put16(t->p, static_cast<uint16_t>((be_get16(t->p) & 0xFE00u) | words));
    t->length = words * 4;
    t->slot = 1;
    return true;
}

// Bytes a part takes in its datagram.
static uint32_t wire_length(const T_BDTPart& t) { return t.slot ? kBDT_Slot : t.length; }

// ---- sending runs to one destination

namespace {

// What the runs of one datagram are sent from.
struct Source {
    // One of the two buffers is set and the other is null: RFP_I_BDT_PPWrt gives the first,
    // RFP_I_BDT_PPFwd the second.
    T_udpWrite* shared_w;  // the local source's datagram
    T_udpRead* shared_r;   // a received datagram
    // This also makes copy_parts write the destination's own source address and port, which a
    // buffer shared by several destinations could not hold.
    bool copy_always;      // every span goes out from its own copy
};

// A span or a waiting run: parts [a, b) of one datagram.
T_udpWrite* copy_parts(const T_BDTPart* parts, uint32_t a, uint32_t b, const T_dbD* d,
                       bool rewrite)
{
    uint32_t total = 0;
    for (uint32_t i = a; i < b; ++i) total += wire_length(parts[i]);
    // One copy is enough, because the parser found the parts back to back and wire_length counts
    // the full slot of a restored part.
    T_udpWrite* w = UDP_I_Set_Write(parts[a].p, total);
    if (!w) return nullptr;
    uint32_t off = 0;
    for (uint32_t i = a; i < b; ++i) {
        uint8_t* p = w->data + off;
        // A part restored in place goes on as the slot it came in.
        if (parts[i].slot) {
            // Undoes restore_short in the copy. The true length is still in the slot's last byte,
            // which restoring left alone.
            be_put16(p, static_cast<uint16_t>((be_get16(p) & 0xFE00u) | kBDT_Slot / 4));
            p[13] |= kBDT_Short;
        }
        if (rewrite) {
            be_put16(p + 2, d->s_port);
            be_put32(p + 4, d->s_addr);
        }
        off += wire_length(parts[i]);
    }
    return w;
}

void send_span(T_dbD* d, const Source& src, const T_BDTPart* parts, uint32_t a, uint32_t b)
{
    if (a >= b) return;
    uint32_t total = 0;
    bool slots = false;
    for (uint32_t i = a; i < b; ++i) {
        total += wire_length(parts[i]);
        slots |= parts[i].slot != 0;
    }
    if (d->d_nd) d->d_nd->bytes_sent += total;
    // A restored slot has a changed head in the shared buffer, where other destinations still read
    // the true length, so its wire form is rebuilt in a copy.
    if (src.copy_always || slots) {
        if (T_udpWrite* w = copy_parts(parts, a, b, d, src.copy_always))
            rfp_send_write(w, d->rd_addr, d->rd_port);
    } else if (src.shared_w) {
        rfp_send_mwrite(src.shared_w, parts[a].p, total, d->rd_addr, d->rd_port);
    } else {
        rfp_send_mread(src.shared_r, parts[a].p, total, d->rd_addr, d->rd_port);
    }
}

uint32_t max_delay(const T_dbD* d, uint8_t cls)
{
    const uint32_t budget = d->owner ? d->owner->budget[cls & 3] : 0;
    // A budget of 6000 at a rate of 3 gives 2000; a zero rate gives the whole budget instead of
    // dividing by zero.
    return d->bw.cur_rate ? budget / d->bw.cur_rate : budget;
}

// Walks the parts a destination takes (ok[i]) run by run: admitted runs
// that follow each other leave as one span; a refused run waits in a copy
// (class 0 is dropped); a part not taken ends the span.
void send_runs(T_dbD* d, const Source& src, const T_BDTPart* parts, uint32_t n, const bool* ok)
{
    uint32_t span = n;  // first part of the span collected, n for none
    uint32_t i = 0;
    while (i < n) {
        if (!ok[i]) {
            if (span < i) send_span(d, src, parts, span, i);
            span = n;
            ++i;
            continue;
        }
        uint32_t j = i + 1, bytes = wire_length(parts[i]);
        while (j < n && ok[j] && parts[j].run == parts[i].run) bytes += wire_length(parts[j++]);
        const T_BDTPart& t = parts[i];
        T_BDTBlock* k = &d->bw.bdt[t.stream & 7];
        // A run has one stream and one priority, so a single answer covers it. The bytes asked for
        // are those on the wire, with short parts counted as 32.
        const int32_t answer = RFP_BW_I_BDTAvail(d, k, t.priority, bytes);
        if (answer == kBW_SentNow) {
            if (span == n) span = i;
        } else {
            // What was admitted earlier leaves before the refused run is set aside, and the next
            // admitted run starts a new span, since a span must be contiguous.
            if (span < i) send_span(d, src, parts, span, i);
            span = n;
            if (t.cls != 0)
                RFP_BW_I_DelayBDTQ(k, copy_parts(parts, i, j, d, src.copy_always), t.group,
                                   t.priority, max_delay(d, t.cls),
                                   answer == kBW_HopShort ? kBW_Charged : kBW_Uncharged);
        }
        i = j;
    }
    if (span < n) send_span(d, src, parts, span, n);
}

// The terminator's stream bit is 0, so it matches no mask.
bool wanted(const T_dbD* d, const T_BDTPart& t) { return (d->mask_force & t.stream_bit) != 0; }


}  // namespace

void RFP_I_BDT_PPWrt(T_dbD* d, T_udpWrite* w, T_BDTPart* parts, uint32_t count, bool rewrite)
{
    // Large enough because RFP_I_BDT_ParsePP returns at most kBDT_MaxParts; a larger count would
    // overrun the array.
    bool ok[kBDT_MaxParts];
    for (uint32_t i = 0; i < count; ++i) ok[i] = wanted(d, parts[i]);
    send_runs(d, Source{w, nullptr, rewrite}, parts, count, ok);
}

void RFP_I_BDT_PPFwd(T_dbD* d, T_udpRead* r, T_BDTPart* parts, uint32_t count)
{
    // The group check advances the destination's group state, so it runs once per part and only
    // for streams the destination wants.
    bool ok[kBDT_MaxParts];
    for (uint32_t i = 0; i < count; ++i)
        ok[i] = wanted(d, parts[i]) &&
                RFP_I_BDT_GroupProc(d, parts[i].p, parts[i].length, r) != nullptr;
    send_runs(d, Source{nullptr, r, false}, parts, count, ok);
}

void RFP_I_BDT_PPLocal(T_dbD* d, T_udpRead* r, T_BDTPart* parts, uint32_t count)
{
    // The result is not needed: for a local destination the group check itself passes the part to
    // RFP_I_BDT_LocalFwd.
    for (uint32_t i = 0; i < count; ++i)
        if (wanted(d, parts[i])) RFP_I_BDT_GroupProc(d, parts[i].p, parts[i].length, r);
}

// ---- the local source's datagrams

void RPP_I_WriteBDT_Clear_SendQ()
{
    if (!gRFP_udpWrite_BDTR.live) return;
    while (auto* w = static_cast<T_udpWrite*>(QU_I_Dequeue_Q(&gRFP_udpWrite_BDTR)))
        RFP_I_WriteBDT_QS(w);
}

void RFP_I_WriteBDT_QS(T_udpWrite* w)
{
    if (gRFP_dbInvalid.load(std::memory_order_acquire)) {
        gRFP_dbInvalidLoss.fetch_add(1, std::memory_order_relaxed);
        UDP_I_Return_Write(w);
        return;
    }
    T_dbS* s = RFP_Find_LocalS();
    T_dbAC* ac = s ? s->active : nullptr;
    T_BDTPart parts[kBDT_MaxParts + 1];
    const uint32_t n = ac ? RFP_I_BDT_ParsePP(w->data, w->length, parts, kBDT_MaxParts + 1) : 0;
    if (n == 0) {
        UDP_I_Return_Write(w);
        return;
    }
    const bool record = gRFP_Record_outgoing.load(std::memory_order_relaxed) != 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* p = parts[i].p;
        be_put16(p + 2, s->s_port);
        be_put32(p + 4, s->s_addr);
        // Recorded after the source address is filled in and before enciphering, so the recorder
        // gets the payload in clear.
        if (record) RFP_AVF_I_RecordBDT_outgoing(p, parts[i].length);
        if (s->key_set) {
            // Enciphered once, in the buffer all destinations share. The head stays readable, so a
            // receiver can look up the source, and with it the key, before deciphering.
            RFP_I_Encrypt(p + kBDT_Head, parts[i].length - kBDT_Head, s->key);
            be_put16(p, RFP_Word(kRFP_BDT_Enc, parts[i].length));
        }
    }
    PIO_Write_MWrite_Init(w);
    // When the active record has multiple_s set, each destination gets copies carrying its own
    // source address and port.
    rfp_each_destination(ac, [&](T_dbD* d) { RFP_I_BDT_PPWrt(d, w, parts, n, ac->multiple_s != 0); });
    PIO_Write_MWrite_Done(w);
}

// ---- received datagrams

void RFP_I_ProcBDTPacket(T_udpRead* r)
{
    if (gRFP_dbInvalid.load(std::memory_order_acquire)) {
        gRFP_dbInvalidLoss.fetch_add(1, std::memory_order_relaxed);
        UDP_I_Return_TCP(kRet_BDT_TablesEdited, r);
        return;
    }
    T_BDTPart parts[kBDT_MaxParts + 1];
    uint32_t n = RFP_I_BDT_ParsePP(r->data, r->length, parts, kBDT_MaxParts + 1);
    // The first part's address and port decide the source for the whole datagram, including the
    // key used on the later parts.
    T_dbS* s = n ? RFP_Find_dbS(be_get32(parts[0].p + 4), be_get16(parts[0].p + 2)) : nullptr;
    if (!s) {
        UDP_I_Return_TCP(kRet_BDT_Refused, r);
        return;
    }
    if (!RFP_FAddr_Get(s, r->address, r->port)) {
        ttp_os_log("Ignoring BDT from wrong src addr port seq %X %u %u\n", r->address & 0xFF,
                   r->port, parts[0].group);
        UDP_I_Return_TCP(kRet_BDT_Refused, r);
        return;
    }
    r->client_handle = s->handle;
    T_dbAC* ac = s->active;
    if (!ac) {
        UDP_I_Return_TCP(kRet_BDT_Refused, r);
        return;
    }
    // Deciphered and restored in place; a part that cannot be restored ends
    // the datagram. Without the key, enciphered parts pass as they came.
    for (uint32_t i = 0; i < n; ++i) {
        T_BDTPart& t = parts[i];
        const bool enc = RFP_Kind(be_get16(t.p)) == kRFP_BDT_Enc;
        if (enc && s->key_set) {
            // Deciphering must come before restore_short, because a slot's true length is in its
            // last byte, inside the enciphered payload.
            RFP_I_Decrypt(t.p + kBDT_Head, t.length - kBDT_Head, s->key);
            be_put16(t.p, RFP_Word(kRFP_BDT, t.length));
        }
        if ((t.p[13] & kBDT_Short) && !(enc && !s->key_set) && !restore_short(&t)) {
            n = i;
            break;
        }
    }
    parts[n] = T_BDTPart{};
    const T_BWClockHold one_moment;
    if (s->local) {
        // A hold for the walk itself, which keeps the count above zero while parts are handed out.
        // RFP_I_BDT_LocalFwd adds one for each record it fills, so the buffer is returned below
        // only if no such record still refers to it.
        r->lf_count++;
        rfp_each_destination(ac, [&](T_dbD* d) {
            if (d->local_d) RFP_I_BDT_PPLocal(d, r, parts, n);
        });
        if (--r->lf_count == 0 && r->multi_read == 0) UDP_I_Return_TCP(kRet_BDT_PlaybackDone, r);
        return;
    }
    PIO_Write_MRead_Init(r);
    rfp_each_destination(ac, [&](T_dbD* d) {
        if (d->local_d) RFP_I_BDT_PPLocal(d, r, parts, n);
        else RFP_I_BDT_PPFwd(d, r, parts, n);
    });
    PIO_Write_MRead_Done(r);
}

// ---- groups and local delivery

static void drop_group(T_dbD* d, T_BDTBlock* k, uint8_t group)
{
    // A local destination keeps an unfinished group as held records; for a remote one, its parts
    // may be waiting as copies in the delay queue.
    if (d->local_d) RFP_I_BDT_LocalFwdAbort(k);
    else RFP_BW_I_DelayBDTQ_DropGroup(k, group);
}

T_BDTBlock* RFP_I_BDT_GroupProc(T_dbD* d, uint8_t* part, uint32_t length, T_udpRead* r)
{
    // Progress is kept per destination and stream, so a group broken for one destination can still
    // be whole for another. The three stream bits give an index from 0 to 7.
    T_BDTBlock* k = &d->bw.bdt[part[12] >> 5];
    const uint8_t q = part[13] & 0x3F;
    const uint16_t g = be_get16(part + 14);
    const uint8_t pos = static_cast<uint8_t>(g >> 12);
    const uint32_t total = (g & 0xFFFu) * 4;
    const uint32_t s_low = d->s_addr & 0xFF, d_low = d->d_addr & 0xFF;
    if (q == k->cur_group) {
        if (pos == k->next_pos) {
            k->next_pos = (pos + 1) & 15;
            // For a group of 40 words sent as parts of 100 and 60 bytes, the total is 160: the
            // first part leaves it incomplete at 100, the second completes it.
            k->group_bytes += length;
            k->group_complete = k->group_bytes >= total;
        } else if (pos < k->next_pos) {
            ttp_os_log("duplicate packet S D seq part %X %X %u %u\n", s_low, d_low, q, pos);
            return nullptr;
        } else {
            // A position was skipped, so the group can no longer be whole. With no current group,
            // parts at positions other than 0 are refused until a new group opens.
            drop_group(d, k, q);
            k->cur_group = kBDT_NoGroup;
            ttp_os_log("incomplete group S D seq part %X %X %u %u\n", s_low, d_low, q, pos);
            return nullptr;
        }
    } else {
        // A new number arrived before the old group was whole, so what was kept of the old one is
        // dropped first.
        if (k->cur_group != kBDT_NoGroup && !k->group_complete) {
            drop_group(d, k, k->cur_group);
            k->cur_group = kBDT_NoGroup;
        }
        const bool dependent = (part[12] & kBDT_Dependent) != 0;
        // A group opens only with position 0. A dependent one must also carry the number after the
        // current group: with group 12 current, 13 passes and 14 is refused, and 63 is followed by
        // 0.
        if (pos != 0 || (dependent && q != ((k->cur_group + 1) & 63))) {
            k->cur_group = kBDT_NoGroup;
            k->group_bytes = 0;
            return nullptr;
        }
        k->cur_group = q;
        k->group_bytes = length;
        k->next_pos = 1;
        k->group_complete = length >= total;
    }
    // Called after the counters are updated, because RFP_I_BDT_LocalFwd compares group_bytes with
    // the total to see whether this part completes the group.
    if (d->local_d) RFP_I_BDT_LocalFwd(r, part, length, k, total);
    return k;
}

void RFP_I_BDT_LocalFwd(T_udpRead* r, uint8_t* part, uint32_t length, T_BDTBlock* k,
                        uint32_t group_bytes)
{
    T_localFwd* lf = PIO_Take_LF(r->owner);
    if (!lf) {
        ttp_os_log("!RFP_IBDT_LocalFwd No localFwd\n");
        return;
    }
    // The record points into the receive buffer instead of copying the part, so it is counted as a
    // user of that buffer.
    r->lf_count++;
    lf->read = r;
    lf->packet = part;
    lf->length = length;
    lf->client_handle = r->client_handle;
    lf->arrival = r->arrival;
    lf->end_of_group = 0;
    // Parts are held until the group is whole, so that a group broken midway can be dropped before
    // the client gets any of it.
    if (k->group_bytes < group_bytes) {
        QU_Enqueue_QNP(&k->held, lf);
        return;
    }
    while (auto* h = static_cast<T_localFwd*>(QU_Dequeue_QNP(&k->held))) RFP_I_LocalForward(h);
    // The held parts went out first, in arrival order, so the mark falls on the group's last part.
    lf->end_of_group = 1;
    RFP_I_LocalForward(lf);
}

void RFP_I_BDT_LocalFwdAbort(T_BDTBlock* k)
{
    while (auto* lf = static_cast<T_localFwd*>(QU_Dequeue_QNP(&k->held))) UDP_I_ReturnLF(lf);
}
