// Objects over acknowledged data: the user's icon (stream 1) and the video
// key frames (stream 2), each cut into pieces that share a message number.
// The first piece carries the object's prefix, so a receiver that joins at
// the start point the sender marks can rebuild the object. Main thread.
//
// Piece payload after the engine's 16-byte head:
//  16 u16 type (3 icon piece, 6 key-frame piece)   18 u16 message number
//  first piece only: 20 u8 kind or size code, 21 u24 total (descriptor
//  rounded to words plus data), 24 descriptor (key frames: u32 stamp word)
//  then data, padded with zero bytes to whole words.
#include <cstring>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "video/media_calls.h"
#include "video/vp_hdec.h"
#include "video/vp_icons.h"

namespace {

constexpr uint32_t kPayloadHead = 4, kPrefix = 4, kMaxDescriptor = 64, kMaxTotal = 0xFFFFFF;

struct Sender {
    uint8_t stream, priority;
    uint16_t type;
    bool busy;
    uint16_t message;
    uint16_t start;  // first piece of the object new receivers begin with
    uint16_t last;   // last piece written
};

Sender g_aux{1, 0x20, 3, false, 0, 0, 0};
Sender g_key{2, 0x30, 6, false, 0, 0, 0};
uint8_t g_piece[kAck_PacketMax];

uint32_t words(uint32_t n) { return (n + 3) & ~3u; }

int32_t write_object(Sender& s, const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here,
                     const uint8_t* descriptor, int32_t descriptor_length)
{
    if (descriptor_length < 0 || descriptor_length > int32_t{kMaxDescriptor} || length < 0) return -2;
    if (s.busy) return -1;
    const uint32_t d = words(static_cast<uint32_t>(descriptor_length));
    const uint32_t n = static_cast<uint32_t>(length);
    if (n > kMaxTotal - d) return -2;
    s.busy = true;
    const uint16_t port = gVT_RFP_SPort;
    if (n == 0) {
        uint16_t seq = static_cast<uint16_t>(s.last + 1);
        const int32_t code = RFP_Ack_WriteADTPacket(port, nullptr, 0, nullptr, 0, &seq, s.stream, s.priority);
        s.busy = false;
        return code;
    }
    if (++s.message == 0) s.message = 1;
    const uint32_t padded = words(n), total = d + n;
    const uint32_t size = gRFP_transmit_packet_size.load(std::memory_order_relaxed);
    uint8_t head[kPayloadHead + kPrefix + kMaxDescriptor];
    int32_t code = 0;
    for (uint32_t at = 0; at < padded;) {
        const bool first = at == 0;
        std::memset(head, 0, sizeof head);
        be_put16(head, s.type);
        be_put16(head + 2, s.message);
        uint32_t hl = kPayloadHead;
        if (first) {
            head[4] = kind;
            head[5] = static_cast<uint8_t>(total >> 16);
            be_put16(head + 6, static_cast<uint16_t>(total));
            if (descriptor_length) std::memcpy(head + 8, descriptor, static_cast<size_t>(descriptor_length));
            hl += kPrefix + d;
        }
        if (size < kAck_Head + hl + 4) {
            code = -1;
            break;
        }
        uint32_t room = (size - kAck_Head - hl) & ~3u;
        if (room > padded - at) room = padded - at;
        const uint8_t* bytes = data + at;
        if (at + room > n) {  // the last piece carries the zero padding
            std::memset(g_piece, 0, room);
            std::memcpy(g_piece, data + at, n - at);
            bytes = g_piece;
        }
        if (vt_connected()) VT_BW_BytesSent(static_cast<int32_t>(room + hl + 16));
        uint16_t seq = s.start;
        code = RFP_Ack_WriteADTPacket(port, head, hl, bytes, room, &seq, s.stream, s.priority);
        if (code != 0) break;
        if (first && start_here) {
            s.start = seq;
            uint16_t marker = seq;
            RFP_Ack_WriteADTPacket(port, nullptr, 0, nullptr, 0, &marker, s.stream, s.priority);
        }
        s.last = seq;
        at += room;
    }
    s.busy = false;
    return code;
}

bool size_of(uint8_t code, int* w, int* h)
{
    switch (code) {
    case 1: *w = 160; *h = 120; return true;
    case 2: *w = 320; *h = 240; return true;
    case 4: *w = 80; *h = 60; return true;
    case 5: *w = 640; *h = 480; return true;
    default: return false;
    }
}

// Takes the prefix of an object's first piece.
bool begin_object(T_ObjRecv* r, uint16_t message, const uint8_t*& data, int32_t& length)
{
    if (length < int32_t{kPrefix}) return false;
    r->message = message;
    r->kind = data[0];
    r->total = uint32_t{data[1]} << 16 | be_get16(data + 2);
    r->received = 0;
    r->decoded = 0;
    data += kPrefix;
    length -= kPrefix;
    return true;
}

}  // namespace

int32_t VT_AuxWrite(const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here, const uint8_t* descriptor,
                    int32_t descriptor_length)
{
    return write_object(g_aux, data, kind, length, start_here, descriptor, descriptor_length);
}

int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length)
{
    return write_object(g_key, data, size_code, length, start_here, descriptor, descriptor_length);
}

void vt_objects_new_session()
{
    g_aux.start = g_aux.last = 0;
    g_key.start = g_key.last = 0;
}

void VT_AuxRecvInit(T_ObjRecv* state) { *state = T_ObjRecv{}; }
void VT_ADTV_RecvInit(T_ObjRecv* state) { *state = T_ObjRecv{}; }

void VT_AuxRead(const uint8_t* data, int32_t length, uint16_t seq, uint16_t message, T_cP* party)
{
    T_PartyMedia* m = vt_media_of(party);
    if (!data || !m || length < 0) return;
    T_ObjRecv& r = m->aux;
    bool started = false;
    if (message != r.message) {
        if (!begin_object(&r, message, data, length)) return;
        started = true;
    }
    r.last_seq = seq;
    r.received += static_cast<uint32_t>(length);
    if (r.kind != 2) return;
    if (started) {
        ttp_os_log("receiving icon...\n");
        m->icon_complete = false;
        m->icon_pos = 0;
    }
    if (m->icon_complete) return;
    if (m->icon_pos + static_cast<uint32_t>(length) <= kVT_IconBytes) {
        std::memcpy(m->icon + m->icon_pos, data, static_cast<size_t>(length));
        m->icon_pos += static_cast<uint32_t>(length);
    }
    // The total leaves out the padding of the last piece.
    if (r.received >= r.total && m->icon_pos >= r.total) {
        ttp_os_log("icon complete\n");
        m->icon_complete = true;
        VP_Set_PL_Icon(party, m->icon);
        m->icon_pos = 0;
    }
}

bool VT_ADTV_Read(T_ObjRecv* r, const uint8_t* data, int32_t length, uint16_t seq, uint16_t message, T_cP* party,
                  T_VR* record)
{
    if (!data || !r || length < 0) return false;
    bool first = false;
    if (message == r->message) {
        if (static_cast<int16_t>(seq - r->last_seq) <= 0) return false;
    } else {
        if (!begin_object(r, message, data, length)) return false;
        first = true;
    }
    const uint32_t before = r->received;
    r->last_seq = seq;
    r->received += static_cast<uint32_t>(length);
    int w = 0, h = 0;
    if (!size_of(r->kind, &w, &h)) return false;
    if (r->total < 4) return false;  // no room for the stamp word
    const uint32_t frame_total = r->total - 4;
    uint32_t frame_len = 0, done = 0;
    if (first) {
        if (length < 4) return false;
        r->stamp = static_cast<uint16_t>(be_get32(data));
        data += 4;
        length -= 4;
        frame_len = frame_total;
    } else {
        done = before > 4 ? before - 4 : 0;
    }
    // Only the frame's own bytes go on, never the words' padding.
    uint32_t n = static_cast<uint32_t>(length);
    const uint32_t left = done < frame_total ? frame_total - done : 0;
    if (n > left) n = left;
    if (party) {
        if (T_RfpUser* u = vt_user_of(party)) u->rx_frames.fetch_add(1, std::memory_order_relaxed);
        return VP_HDec_Frame(party, data, n, frame_len, 0, r->stamp, r->stamp, w, h);
    }
    if (record && VP_HDec_Frame_VR(record, data, n, frame_len, 0, r->stamp, r->stamp, w, h)) {
        r->decoded = 1;
        return true;
    }
    return false;
}
