// Video packets. Sending cuts a coded frame into bulk-data packets straight
// from the encoder's output (one copy), marks each by importance (stream
// word, class, droppable) and closes a send group before it passes the
// engine's 16380-byte group limit. Reading bounds every packet by its own
// part length from the engine's hand-over record: several parts share a
// datagram, so neither the datagram's size nor the header's word count
// alone may decide how many bytes are read.
#include "video/vp_packets.h"

#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_bdt.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "video/media_calls.h"
#include "video/party.h"
#include "video/vp_hdec.h"

// g_vqueue_total counts first packets that reach the lag test, g_vqueue_drop those refused by it,
// and g_vqueue_standing the lagging importance-3 ones since the last fresh packet or drop. All
// parties share them.
uint32_t g_vqueue_total = 0, g_vqueue_standing = 0, g_vqueue_drop = 0;

namespace {

constexpr int kOffStream = 8, kOffClass = 12, kOffType = 16, kOffStamp = 18, kOffTotal = 20;
constexpr uint32_t kFirstHead = 24, kFirstHead640 = 26;
constexpr uint32_t kLagFresh = 2, kLagMax = 9, kStandingMax = 8;

uint16_t size_base(int width)
{
    switch (width) {
    case 80: return kVT_Base80;
    case 320: return kVT_Base320;
    case 640: return kVT_Base640;
    default: return kVT_Base160;
    }
}

// Width and height of a type's size base; false for an unknown base.
bool base_size(uint16_t type, int* width, int* height)
{
    // The marker's type, 140, leaves 0x80 under this mask and matches no base, so the reader has
    // to test for the marker before it calls this.
    switch (type & 0x1E0) {
    case kVT_Base80: *width = 80; *height = 60; return true;
    case kVT_Base160: *width = 160; *height = 120; return true;
    case kVT_Base320: *width = 320; *height = 240; return true;
    case kVT_Base640: *width = 640; *height = 480; return true;
    default: return false;
    }
}

// The class replaces only the low nibble; the high nibble stays as it came with the buffer.
void mark(uint8_t* p, uint32_t stream_word, uint8_t cls)
{
    be_put32(p + kOffStream, stream_word);
    p[kOffClass] = static_cast<uint8_t>((p[kOffClass] & 0xF0) | cls);
}

void no_buffer()
{
    RFP_I_WriteBDTAbort(nullptr, 0);
    ttp_os_log("Could not GetBDT_WriteBuffer\n");
}

}  // namespace

// Null data announces an unchanged frame, and length, importance and reference are then ignored.
// Otherwise the bytes are copied into the engine's buffers, so data need not outlive the call. If
// no buffer is to be had, the rest of the frame is given up.
void VP_Transmit_HFrame(int width, const uint8_t* data, int length, int importance, uint16_t stamp,
                        uint16_t reference, uint32_t mask, bool after0)
{
    if (!(mask & kVP_VideoBits)) return;
    const uint16_t port = VT_RFP_SPort();
    const bool connected = VT_RFP_Connected();
    if (!data) {
        uint8_t* p = RFP_I_GetBDT_WriteBuffer(port);
        if (!p) {
            no_buffer();
            return;
        }
        mark(p, 1, 4);
        // The marker needs no padding: 20 bytes are five whole words, and the low two bits of 140
        // are zero.
        be_put16(p + kOffType, kVT_SameFrame);
        be_put16(p + kOffStamp, stamp);
        if (connected) VT_BW_BytesSent(kVP_HeadLength);
        RFP_I_WriteBDTPacket(port, p, kVP_HeadLength, 0, true, false, true);
        return;
    }
    uint32_t stream_word;
    uint8_t cls;
    bool droppable = false;
    switch (importance) {
    case 0:
    case 1: stream_word = 0x45; cls = 6; break;
    case 2: stream_word = 5; cls = 5; break;
    case 3: stream_word = 1; cls = 4; droppable = !after0; break;
    default:
        ttp_os_log("!!Bad importance on Transmit_HFrame = %d\n", importance);
        return;
    }
    const uint16_t base = size_base(width);
    const bool wide = base == kVT_Base640;
    // Loaded once, so that a change of the packet size cannot upset the arithmetic halfway through
    // a frame. The check below leaves at least one payload byte after the longest head, so each
    // round of the loop makes progress.
    const uint32_t psize = gRFP_BDT_packet_size.load(std::memory_order_relaxed);
    if (length <= 0 || psize <= kFirstHead640 || psize > kPIO_DataSize) return;
    uint32_t budget = kVP_GroupBudget;
    uint32_t sent = 0;
    const uint32_t total = static_cast<uint32_t>(length);
    while (sent < total) {
        uint8_t* p = RFP_I_GetBDT_WriteBuffer(port);
        if (!p) {
            no_buffer();
            return;
        }
        mark(p, stream_word, cls);
        uint16_t type;
        uint32_t head;
        if (sent == 0) {
            type = static_cast<uint16_t>(base + 4 * importance);
            if (wide) {
                be_put32(p + kOffTotal, total);
                be_put16(p + kOffTotal + 4, reference);
                head = kFirstHead640;
            } else {
                be_put16(p + kOffTotal, static_cast<uint16_t>(total));
                be_put16(p + kOffTotal + 2, reference);
                head = kFirstHead;
            }
        } else {
            type = static_cast<uint16_t>(base + kVT_Continue);
            head = kVP_HeadLength;
        }
        const uint32_t room = psize - head;
        const uint32_t left = total - sent;
        uint32_t plen;
        bool end;
        if (left <= room) {
            std::memcpy(p + head, data + sent, left);
            sent += left;
            plen = head + left;
            end = true;
        } else {
            std::memcpy(p + head, data + sent, room);
            sent += room;
            plen = psize;
            // The group closes as soon as another full packet would not fit. At 1400 bytes, eleven
            // packets use 15400 and leave 980, so the eleventh ends the group. The frame's last
            // packet needs no check, because room for a full one was kept.
            budget -= psize;
            end = budget < psize;
            if (end) {
                budget = kVP_GroupBudget;
                ttp_os_log("BDT_Limit exceeded, start new group timestamp length %u %u\n", stamp, total);
            }
        }
        // Adds the pad count that rounds plen up to whole words: 625 gives 3, for 628. The type's
        // low two bits are still zero here, so the sum cannot carry into the importance.
        type = static_cast<uint16_t>(type + ((0u - plen) & 3));
        be_put16(p + kOffType, type);
        be_put16(p + kOffStamp, stamp);
        if (connected) VT_BW_BytesSent(static_cast<int32_t>(plen));
        RFP_I_WriteBDTPacket(port, p, plen, 0, end, droppable, end);
    }
}

// Returns decoder control's answer for a chunk. A marker, a lag drop and a malformed packet all
// give false, so false alone does not mean an error.
bool VP_ReadVideoPacket_cP(T_cP* party, const T_localFwd* lf, uint32_t newest_arrival)
{
    if (!party || !lf || !party->reception_open) return false;
    if (!party->vr) {
        ttp_os_log("Missing cP_VR!!!\n");
        return false;
    }
    const uint8_t* p = lf->packet;
    if (!p || lf->length < kVP_HeadLength) return false;
    const uint16_t type = be_get16(p + kOffType);
    const uint16_t stamp = be_get16(p + kOffStamp);
    if ((type & 0xFFFC) == kVT_SameFrame) {
        ++party->recv.frames;
        party->recv.last_frame_ms = ttp_os_time();
        return false;
    }
    int width, height;
    if (!base_size(type, &width, &height)) {
        ttp_os_log("Unknown video BDT_type %u\n", type);
        return false;
    }
    // This part's bytes: its header's word count, never past its own length.
    uint32_t bytes = 4u * (be_get16(p) & 0x1FF);
    if (bytes > lf->length) bytes = lf->length;
    const uint32_t pad = type & 3;
    // With fewer bytes than pad, the unsigned subtraction below would wrap to a huge length.
    if (bytes < pad) return false;
    const uint32_t end = bytes - pad;

    if (type & kVT_Continue) {
        if (end < kVP_HeadLength) return false;
        // The zero total tells decoder control that this chunk continues a frame. Continuations
        // skip the lag test, even when their frame's first packet was dropped.
        return VP_HDec_Frame(party, p + kVP_HeadLength, end - kVP_HeadLength, 0, 0, stamp, 0, width, height);
    }
    const int importance = (type >> 2) & 3;
    const bool wide = width == 640;
    const uint32_t head = wide ? kFirstHead640 : kFirstHead;
    if (end < head) return false;
    const uint32_t total = wide ? be_get32(p + kOffTotal) : be_get16(p + kOffTotal);
    const uint16_t reference = be_get16(p + (wide ? kOffTotal + 4 : kOffTotal + 2));

    ++g_vqueue_total;
    // The signed reading of the difference survives a wrap of the arrival number: newest 3 against
    // arrival 0xFFFFFFFE gives 5.
    const int32_t lag = static_cast<int32_t>(newest_arrival - lf->arrival);
    if (lag <= static_cast<int32_t>(kLagFresh)) {
        g_vqueue_standing = 0;
    } else if (importance == 3) {
        // A drop takes a lag of 10 or more, or a ninth lagging importance-3 frame in the run. Each
        // drop restarts the count, so up to eight more can pass. Lagging frames of other
        // importance leave the count alone.
        ++g_vqueue_standing;
        if (g_vqueue_standing > kStandingMax || lag > static_cast<int32_t>(kLagMax)) {
            ++g_vqueue_drop;
            g_vqueue_standing = 0;
            ttp_os_log("queue drop ts standing lag %u %d %d\n", stamp, 0, lag);
            return false;
        }
    }
    // A first chunk with no total would read as a continuation.
    if (total == 0) return false;
    return VP_HDec_Frame(party, p + head, end - head, total, importance, stamp, reference, width, height);
}

// The marker counts as a new frame too: 140 is 0x8C, with the continuation bit 0x10 clear.
bool VP_ReadVideo_IsNewFrame(const T_localFwd* lf)
{
    return lf && lf->packet && lf->length >= kVP_HeadLength && !(be_get16(lf->packet + kOffType) & kVT_Continue);
}

void VP_SetRemoteLVRes(T_cP* party)
{
    if (!party || !party->vr || !party->offers_video) return;
    // The rate is only ever lowered, and the request timing is reset only on a change, so repeated
    // calls have no further effect.
    if (party->frame_rate > 3) {
        party->frame_rate = 3;
        VT_RFP_ResetREQ_DT(party);
    }
}
