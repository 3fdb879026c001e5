// Objects over acknowledged data cut into pieces (media_pieces.h).
#include "media/media_pieces.h"

#include <cstring>

#include "net/rfp_adt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"

namespace {

// Cuts an object into word-aligned pieces and hands them to the engine one at a time; the last two
// functions decode a first piece's prefix and the size codes. The caller's sender struct carries
// the state from one object to the next: message number, start piece, last piece and a busy flag
// held while writing. The first refused piece ends the object, and pieces queued before it stay
// queued.
constexpr uint32_t kPayloadHead = 4, kPrefix = 4, kMaxDescriptor = 64, kMaxTotal = 0xFFFFFF;
uint8_t g_piece[kAck_PacketMax];

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8.
uint32_t words(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

int32_t vt_write_object(T_ObjSender* s, uint16_t port, const uint8_t* data, uint8_t kind, int32_t length,
                        int32_t start_here, const uint8_t* descriptor, int32_t descriptor_length,
                        T_ObjCounter counted)
{
    if (descriptor_length < 0 || descriptor_length > int32_t{kMaxDescriptor} || length < 0) return -2;
    if (s->busy) return -1;
    const uint32_t d = words(static_cast<uint32_t>(descriptor_length));
    const uint32_t n = static_cast<uint32_t>(length);
    // The total must fit the prefix's 24-bit field. Subtracting d, at most 64, from the limit
    // avoids a sum that could wrap.
    if (n > kMaxTotal - d) return -2;
    s->busy = true;
    if (n == 0) {
        uint16_t seq = static_cast<uint16_t>(s->last + 1);
        const int32_t code = RFP_Ack_WriteADTPacket(port, nullptr, 0, nullptr, 0, &seq, s->stream, s->priority);
        s->busy = false;
        return code;
    }
    if (++s->message == 0) s->message = 1;
    const uint32_t padded = words(n), total = d + n;
    const uint32_t size = gRFP_transmit_packet_size.load(std::memory_order_relaxed);
    uint8_t head[kPayloadHead + kPrefix + kMaxDescriptor];
    int32_t code = 0;
    for (uint32_t at = 0; at < padded;) {
        const bool first = at == 0;
        std::memset(head, 0, sizeof head);
        be_put16(head, s->type);
        be_put16(head + 2, s->message);
        uint32_t hl = kPayloadHead;
        if (first) {
            head[4] = kind;
            head[5] = static_cast<uint8_t>(total >> 16);
            be_put16(head + 6, static_cast<uint16_t>(total));
            if (descriptor_length) std::memcpy(head + 8, descriptor, static_cast<size_t>(descriptor_length));
            hl += kPrefix + d;
        }
        // Without space for the heads and one data word, the subtraction below could wrap, or room
        // could be 0 and the loop never advance.
        if (size < kAck_Head + hl + 4) {
            code = -1;
            break;
        }
        uint32_t room = (size - kAck_Head - hl) & ~3u;
        if (room > padded - at) room = padded - at;
        const uint8_t* bytes = data + at;
        // The caller's data ends at n, so the padding can't be read from it: with n = 10 and room
        // 12, ten bytes are copied and two stay zero.
        if (at + room > n) {  // the last piece carries the zero padding
            std::memset(g_piece, 0, room);
            std::memcpy(g_piece, data + at, n - at);
            bytes = g_piece;
        }
        if (counted) counted(static_cast<int32_t>(room + hl + kAck_Head));
        uint16_t seq = s->start;
        code = RFP_Ack_WriteADTPacket(port, head, hl, bytes, room, &seq, s->stream, s->priority);
        if (code != 0) break;
        // The start moves only once the first piece is accepted. The marker gets its own copy
        // because the call takes a pointer, and seq is still needed for s->last.
        if (first && start_here) {
            s->start = seq;
            uint16_t marker = seq;
            RFP_Ack_WriteADTPacket(port, nullptr, 0, nullptr, 0, &marker, s->stream, s->priority);
        }
        s->last = seq;
        at += room;
    }
    s->busy = false;
    return code;
}

bool vt_object_prefix(const uint8_t*& data, int32_t& length, uint8_t* kind, uint32_t* total)
{
    if (length < int32_t{kPrefix}) return false;
    *kind = data[0];
    *total = uint32_t{data[1]} << 16 | be_get16(data + 2);
    data += kPrefix;
    length -= kPrefix;
    return true;
}

bool vt_size_of(uint8_t code, int* width, int* height)
{
    switch (code) {
    case 1: *width = 160; *height = 120; return true;
    case 2: *width = 320; *height = 240; return true;
    case 4: *width = 80; *height = 60; return true;
    case 5: *width = 640; *height = 480; return true;
    default: return false;
    }
}
