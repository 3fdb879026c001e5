// The test media link's node: the engine, the routes and the repeated
// announcement and request of a two-node call, the client hooks on the
// receive thread, and the main loop's reading of what arrived.
#include "tests/support/media_link/media_link.h"

#include <poll.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "crypto/sec_cbc_cts.h"
#include "host/clock.h"
#include "net/client_calls.h"
#include "net/impair.h"
#include "net/pio_streams.h"
#include "net/rfp_adt.h"
#include "net/rfp_bdt.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "net/rfp_local.h"
#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/queue.h"
#include "platform/timebase.h"
#include "tests/support/media_link/media_link_glue.h"
#include "tests/support/net/net_fakes.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/vp_henc.h"
#include "video/vp_packets.h"
#include "video/vp_records.h"

namespace media_link {

namespace {

constexpr uint32_t kLo = kPIO_Loopback, kAC = 0x6262;
// write_req gives the engine this handle with the request, and arriving data is compared with it
// before it is passed on to the peer.
constexpr uintptr_t kPeerHandle = 1;
constexpr uint32_t kRepeatMs = 100;
constexpr uint16_t kKbps = 30000;  // far above what a test sends

// The receive thread appends to the two queues and the main loop empties them. The atomics carry
// the values that cross between the threads; the counts other than audio_frames are kept by the
// main loop.
struct Link {
    uint16_t port = 0, peer_port = 0;
    std::vector<uint8_t> saa, req;
    uint32_t last_repeat = 0;
    bool connected = false;
    std::atomic<bool> peer_seen{false};
    bool peer_requests = false;
    T_cP* peer = nullptr;
    T_QU_Q videoq{}, bannerq{};
    std::atomic<uint32_t> newest_arrival{0};
    std::atomic<AudioSink> audio_sink{nullptr};
    std::atomic<void*> audio_ctx{nullptr};
    std::atomic<Tick> tick{nullptr};
    std::atomic<void*> tick_ctx{nullptr};
    std::atomic<uint32_t> audio_frames{0};
    std::atomic<bool> open_bandwidth{false};
    ShownHook shown_hook = nullptr;
    void* shown_ctx = nullptr;
    Counts counts{};
    char banner[32] = {};
};

Link& link()
{
    static Link* l = new Link;  // lives with the process: the receive thread may outlast statics
    return *l;
}

std::vector<uint8_t> make_saa(uint16_t s_port)
{
    std::vector<uint8_t> p(kSAA_Windows + 16, 0);
    T_RFP_Head h{RFP_Word(kRFP_SAA, static_cast<uint32_t>(p.size())), s_port, kLo, kAC, kAllStreams, kLo, 1};
    RFP_PutHead(p.data(), &h);
    p[kSAA_Repeat] = 1;
    p[kSAA_Class] = 0x11;  // four acknowledged-data streams
    p[kSAA_Session] = 5;
    return p;
}

std::vector<uint8_t> make_req(uint16_t s_port, uint32_t mask)
{
    // The source named in the head is the one being asked, so connect passes the peer's port here
    // and this node's own port to make_saa.
    std::vector<uint8_t> p(kREQ_AckArea + 16, 0);
    T_RFP_Head h{RFP_Word(kRFP_REQ, static_cast<uint32_t>(p.size())), s_port, kLo, kAC, mask, 0, 0};
    RFP_PutHead(p.data(), &h);
    be_put16(p.data() + kREQ_Kbps, kKbps);
    be_put32(p.data() + kREQ_Receivers, 1);
    p[kREQ_Repeat] = 1;
    p[kREQ_Class] = 1;
    return p;
}

// Each repeat carries a new change counter, so that the windows it carries
// take effect at once.
void write_saa()
{
    Link& l = link();
    // The counter is the high nibble and the low one stays 1: 0x11 goes out as 0x21 first, and
    // 0xF1 wraps to 0x01.
    l.saa[kSAA_Class] = static_cast<uint8_t>(l.saa[kSAA_Class] + 0x10);
    RFP_Local_WriteSAA(l.saa.data(), nullptr);
}

void write_req()
{
    Link& l = link();
    // Here the counter sits above the two low bits, which stay 1: the byte runs 1, 5, 9 and wraps
    // from 253 back to 1.
    l.req[kREQ_Class] = static_cast<uint8_t>(l.req[kREQ_Class] + 4);
    RFP_Local_WriteREQ(l.req.data(), kPeerHandle, 0, 0, nullptr);
}

void give_back_all(T_QU_Q* q)
{
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(q))) UDP_I_ReturnLF(lf);
}

void read_banner(const T_localFwd* lf)
{
    const uint8_t* p = lf->packet;
    // A record without its count byte leaves the previous banner in place.
    if (lf->length < 21) return;
    uint32_t n = p[20];
    // The count comes from the packet, so it is cut to the bytes that arrived: a 26-byte record
    // claiming 40 yields 5. The next cap leaves space for the closing zero in the 32-byte buffer.
    if (n > lf->length - 21) n = lf->length - 21;
    if (n > 30) n = 30;
    std::memcpy(link().banner, p + 21, n);
    link().banner[n] = 0;
}

// The video parts queued for the peer, in arrival order.
int read_video()
{
    Link& l = link();
    int shown = 0;
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(&l.videoq))) {
        ++l.counts.video_parts;
        l.counts.video_groups += lf->end_of_group;
        // The two low bits of the type are masked off before the comparison. A record under 20
        // bytes has no complete header, so it counts as no marker and gets stamp 0.
        if (lf->length >= 20 && (be_get16(lf->packet + 16) & 0xFFFC) == kVT_SameFrame) ++l.counts.markers;
        const uint16_t stamp = lf->length >= 20 ? be_get16(lf->packet + 18) : 0;
        const bool was_paused = l.peer->video_paused;
        if (VP_ReadVideoPacket_cP(l.peer, lf, l.newest_arrival.load(std::memory_order_acquire))) {
            ++shown;
            ++l.counts.shown;
            if (l.shown_hook) l.shown_hook(l.shown_ctx, stamp);
        }
        // Only the change from running to paused is counted, so parts read while the picture stays
        // paused do not add to the count.
        if (!was_paused && l.peer->video_paused) ++l.counts.resyncs;
        UDP_I_ReturnLF(lf);
    }
    return shown;
}

// Acknowledged data for the peer: key-frame and icon pieces.
int read_acknowledged()
{
    Link& l = link();
    int shown = 0;
    uintptr_t handle;
    while (const uint8_t* p = RFP_Ack_GetPacket(&handle)) {
        // Packets with another handle are not read, but they still go back to the engine below,
        // like those that are.
        if (handle == kPeerHandle) {
            const bool was_paused = l.peer->video_paused;
            const GlueRead r = glue_read_adt(l.peer, p);
            if (r.shown) {
                ++shown;
                ++l.counts.shown;
                if (l.shown_hook) l.shown_hook(l.shown_ctx, r.stamp);
            }
            l.counts.key_frames += r.key_frame;
            l.counts.icons += r.icon;
            if (!was_paused && l.peer->video_paused) ++l.counts.resyncs;
        }
        RFP_Ack_ReturnPacket(p);
    }
    return shown;
}

}  // namespace

bool start(uint16_t* port, const T_UdpImpair* impair)
{
    OT_Init();
    UDP_Init();
    PIO_Init(kLo);
    initCodec();
    // The filter is set before the stream is opened, so it applies from the first datagram.
    udp_impair_set(impair);
    Link& l = link();
    QU_Init_Q(&l.videoq);
    QU_Init_Q(&l.bannerq);
    if (RFP_Init_Tables(kRFP_DefaultPort) != 0 || RFP_Init_Stream(port) != 0) return false;
    // RFP_Init_Stream fills in the port, so it can be kept and given to the glue only after the
    // check above has passed.
    l.port = *port;
    RFP_Ack_Set_SAA_Purge(2, 1);  // key frames: older pieces go when the start point moves
    glue_start(l.port);
    return true;
}

void connect(uint16_t peer_port)
{
    Link& l = link();
    l.peer_port = peer_port;
    // This node's source to the peer, and the peer's source to this node.
    RFP_Set_SDRoute(nullptr, kLo, l.port, kAC, kLo, peer_port, 0, 0, kLo, peer_port);
    RFP_Set_SDRoute(nullptr, kLo, peer_port, kAC, kLo, l.port, kLo, peer_port, 0, 0);
    // The link owns this party until stop deletes it. Its stream flags are set by hand, since no
    // call set-up takes place here.
    auto* p = new T_cP{};
    std::strcpy(p->name, "peer");
    p->rfp_user_id = static_cast<int32_t>(kPeerHandle);
    p->reception_open = p->offers_video = p->requests_video = p->offers_audio = p->requests_audio = true;
    p->connected = true;
    p->vr = VP_Remote_Get();
    l.peer = p;
    gCPListHead = p;
    l.saa = make_saa(l.port);
    l.req = make_req(peer_port, kAllStreams);
    write_saa();
    write_req();
    l.last_repeat = host_clock_ms();
    // Set after both packets are built and sent once, because pump repeats them as soon as it sees
    // this flag.
    l.connected = true;
}

T_cP* peer() { return link().peer; }

bool peer_seen() { return link().peer_seen.load(std::memory_order_acquire); }

bool peer_requests() { return link().peer_requests; }

bool connected() { return link().connected; }

uint16_t local_port() { return link().port; }

// The mask is changed in the stored packet, so the repeats from pump keep asking for the same
// streams. Before connect there is no packet and the call does nothing.
void request(uint32_t mask)
{
    Link& l = link();
    if (l.req.empty()) return;
    T_RFP_Head h;
    RFP_GetHead(l.req.data(), &h);
    h.mask = mask;
    RFP_PutHead(l.req.data(), &h);
    write_req();
}

int pump()
{
    Link& l = link();
    uintptr_t handle;
    uint8_t record;
    while (const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record)) {
        const uint32_t kind = RFP_Kind(be_get16(p));
        // Both nodes use the loopback address, so the source port alone tells the peer's
        // announcement from others.
        if (kind == kRFP_SAA && be_get16(p + 2) == l.peer_port) l.peer_seen.store(true, std::memory_order_release);
        // The engine hands up the requests it holds for this node's source;
        // until one asks for something, what the source sends goes nowhere.
        if (kind == kRFP_REQ) {
            T_RFP_Head h;
            RFP_GetHead(p, &h);
            // A request with an empty mask does not count. Once set, the flag stays set even if
            // the peer later asks for nothing.
            if (h.s_port == l.port && h.mask != 0) l.peer_requests = true;
        }
        RFP_Local_Return_RFP_Packet(p);
    }
    const uint32_t now = host_clock_ms();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x60 is 112 ms,
    // so a repeat is due.
    if (l.connected && now - l.last_repeat >= kRepeatMs) {
        l.last_repeat = now;
        write_saa();
        write_req();
    }
    while (auto* lf = static_cast<T_localFwd*>(QU_I_Dequeue_Q(&l.bannerq))) {
        read_banner(lf);
        UDP_I_ReturnLF(lf);
    }
    if (!l.peer) return 0;
    // Key frames first: the bulk data queued behind them depends on them.
    const int shown = read_acknowledged();
    return shown + read_video();
}

Counts counts()
{
    Counts c = link().counts;
    // This count is kept apart as an atomic because the receive thread raises it; the copy joins
    // it to the main loop's counts.
    c.audio_frames = link().audio_frames.load(std::memory_order_acquire);
    return c;
}

void set_shown_hook(ShownHook hook, void* ctx)
{
    link().shown_hook = hook;
    link().shown_ctx = ctx;
}

// The count byte follows the 20-byte header and the text follows the count, so "hi" is sent as 23
// bytes. The type 0x1000 is what RFP_I_LocalForward sorts into the banner queue, and read_banner
// expects this same layout.
bool send_banner(const char* text)
{
    uint8_t* p = RFP_I_GetBDT_WriteBuffer(link().port);
    if (!p) {
        RFP_I_WriteBDTAbort(nullptr, 1);
        return false;
    }
    size_t n = std::strlen(text);
    if (n > 31) n = 31;
    be_put32(p + 8, 0x1000);
    p[12] = static_cast<uint8_t>((p[12] & 0xF0) | 9);
    be_put16(p + 16, 0x1000);
    be_put16(p + 18, static_cast<uint16_t>(VP_NowCS()));
    p[20] = static_cast<uint8_t>(n);
    std::memcpy(p + 21, text, n);
    RFP_I_WriteBDTPacket(link().port, p, static_cast<uint32_t>(21 + n), 1, true, false, true);
    return true;
}

const char* peer_banner() { return link().banner; }

void open_bandwidth(bool on) { link().open_bandwidth.store(on, std::memory_order_release); }

void set_audio_sink(AudioSink sink, void* ctx)
{
    // The context is stored before the function, and the receive thread loads them in the opposite
    // order, so a sink set for the first time is not called without its context.
    link().audio_ctx.store(ctx, std::memory_order_release);
    link().audio_sink.store(sink, std::memory_order_release);
}

void set_tick(Tick tick, void* ctx)
{
    link().tick_ctx.store(ctx, std::memory_order_release);
    link().tick.store(tick, std::memory_order_release);
}

// The pointer returned lies just past the header, and the room is what the transmit size leaves
// after it. When no buffer is free, neither output is written.
uint8_t* audio_payload_get(uint32_t* room, uint32_t* header_length)
{
    uint8_t* p = RFP_I_GetBDT_WriteBuffer(link().port);
    if (!p) return nullptr;
    *header_length = kAudioHead;
    *room = gRFP_transmit_packet_size.load(std::memory_order_relaxed) - kAudioHead;
    return p + kAudioHead;
}

bool audio_payload_write(uint8_t* payload, uint32_t header_length, uint32_t frame_length, uint16_t codec,
                         uint16_t stamp)
{
    // The buffer's start is found by stepping back over the header, so the caller must pass the
    // pointer and header length it got from audio_payload_get. A refused frame gives its buffer
    // back through the abort.
    uint8_t* p = payload - header_length;
    const uint32_t length = header_length + frame_length;
    if (!link().connected || header_length != kAudioHead || length > gRFP_transmit_packet_size.load()) {
        RFP_I_WriteBDTAbort(p, 2);
        return false;
    }
    be_put32(p + 8, kAudioBit);
    p[12] = static_cast<uint8_t>((p[12] & 0xF0) | 3);
    // The low two bits hold what is missing to a multiple of 4: a length of 53 gives 3. The mask
    // clears those bits and 0x1000 in the codec, so the receiver does not take the frame for a
    // private one.
    be_put16(p + 16, static_cast<uint16_t>((codec & 0xEFFC) | ((0u - length) & 3)));
    be_put16(p + 18, stamp);
    RFP_I_WriteBDTPacket(link().port, p, length, 2, true, false, true);
    return true;
}

bool stop()
{
    Link& l = link();
    // Whatever was written leaves first: every send buffer comes back.
    for (;;) {
        int32_t r, w, a, b, f;
        PIO_GetPoolCounts(gRFP_Stream, &r, &w, &a, &b, &f);
        // A full write pool means that no packet is still waiting to leave. Until then pump keeps
        // the call alive, so the peer's data is still read and the repeats go on.
        if (w == int32_t{kPIO_WritePool}) break;
        pump();
        poll(nullptr, 0, 1);  // the client's pace while the receive thread sends
    }
    RFP_ShutdownBegin();
    PIO_CloseSocket(gRFP_Stream);
    // The queues are emptied after the socket is closed, when the receive thread no longer adds to
    // them. These records belong to the engine's pool and must be back before it is counted.
    give_back_all(&l.videoq);
    give_back_all(&l.bannerq);
    UDP_I_ReturnLF_Complete();
    int32_t reads, writes, z1, z2, lf;
    PIO_GetPoolCounts(gRFP_Stream, &reads, &writes, &z1, &z2, &lf);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(gRFP_Stream, &rc);
    // Both pools must be full, and each record lent must have come back with no double return. The
    // counts are taken before the shutdown calls below, while the stream is still there to ask.
    const bool whole = writes == int32_t{kPIO_WritePool} && lf == int32_t{kPIO_LocalFwdPool} &&
                       rc.lent == rc.returned && rc.double_returns == 0;
    glue_stop();
    if (l.peer) {
        // The video record and the icon are released through the party, so both go before it is
        // deleted.
        VP_Remote_Return(l.peer->vr);
        VP_OS_DisposeImage(&l.peer->icon);
        gCPListHead = nullptr;
        delete l.peer;
        l.peer = nullptr;
    }
    RFP_Shutdown();
    PIO_Shutdown();
    UDP_Shutdown();
    QU_Shutdown_Q(&l.videoq);
    QU_Shutdown_Q(&l.bannerq);
    l.connected = false;
    return whole;
}

}  // namespace media_link

// ---- the client hooks the engine calls (receive thread)

using media_link::link;

// Each record either passes to a queue, whose reader gives it back, or is given back here. A path
// that did neither would leave the pool short and make stop return false.
void RFP_I_LocalForward(T_localFwd* lf)
{
    media_link::Link& l = link();
    const uint8_t* p = lf->packet;
    // The length check covers the reads of the type at 16 and the stamp at 18 that follow.
    if (!p || lf->length < 20 || lf->client_handle != media_link::kPeerHandle) {
        UDP_I_ReturnLF(lf);
        return;
    }
    uint16_t t = be_get16(p + 16);
    if (t >= 4 && t <= 0x0FFC) {
        // Stored before the append, so the newest time is not behind a part the main loop can
        // already take.
        l.newest_arrival.store(lf->arrival, std::memory_order_release);
        QU_I_Append_Q(&l.videoq, lf);
        return;
    }
    if (t == 0x1000) {
        QU_I_Append_Q(&l.bannerq, lf);
        return;
    }
    if (t >= 0x2000 && t <= 0x3FFC) {
        // In audio types the low two bits are the pad count, not part of the codec: 0x2403 is
        // codec 0x2400 with 3 bytes to cut from the end.
        const uint32_t pad = t & 3;
        bool is_private = false;
        uint32_t head = media_link::kAudioHead;
        if (t & 0x1000) {
            // Private: addressed to this node (24 bytes), or with its port (28).
            is_private = true;
            // Bit 0x0800 says that a port follows the address. The length is tested before either
            // is read, and a private frame for another node goes back unheard.
            head = (t & 0x0800) ? 28 : 24;
            const bool to_me = lf->length >= head && be_get32(p + 20) == media_link::kLo &&
                               (head == 24 || be_get16(p + 24) == l.port);
            if (!to_me) {
                UDP_I_ReturnLF(lf);
                return;
            }
        }
        media_link::AudioSink sink = l.audio_sink.load(std::memory_order_acquire);
        // The frame must hold its header and padding, or the subtraction below would wrap. Without
        // a sink it is given back uncounted.
        if (lf->length >= head + pad && sink) {
            l.audio_frames.fetch_add(1, std::memory_order_acq_rel);
            // The mask removes the pad, private and port bits, so 0x3801 reaches the sink as
            // 0x2000. The sink runs before the record is returned, which is why its data pointer
            // ends with the call.
            sink(l.audio_ctx.load(std::memory_order_acquire), l.peer, p + head, lf->length - head - pad,
                 static_cast<uint16_t>(t & 0xE7FC), be_get16(p + 18), is_private);
        }
    }
    UDP_I_ReturnLF(lf);
}

// Nothing is scheduled, since the main loop's work is done whenever the program calls pump.
int32_t RFP_I_Schedule_Maint(int32_t value) { return value; }

void RFP_I_ReturnOldReads(uint32_t) {}

int32_t RFP_I_User_PT(int32_t value)
{
    // The buckets are opened before the tick hook runs, so audio sent from that hook already finds
    // them full.
    if (link().open_bandwidth.load(std::memory_order_acquire)) net_fake::open_all_buckets();
    if (media_link::Tick t = link().tick.load(std::memory_order_acquire)) t(link().tick_ctx.load(std::memory_order_acquire));
    return value;
}

void RFP_I_Encrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    sec_encrypt(data, static_cast<int32_t>(length), key);
}

void RFP_I_Decrypt(uint8_t* data, uint32_t length, const uint8_t* key)
{
    sec_decrypt(data, static_cast<int32_t>(length), key);
}
