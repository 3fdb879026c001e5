// Transport packets: the first dispatch of a received packet, the option
// walk, the option writers and acknowledgement packets. A received packet is
// checked before any handler sees it: its length, its version, its option
// area and every option in it must lie inside the bytes received, so the
// handlers read the header, the options and option 9's true length without
// checking again. Worker and public calls, under the lock.
#include "transport/ttp_packet.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"

// The option area's length field counts words of 4 bytes; the CID is the
// connection table's 20 bits; a packet fits the tunnel's packet area.
static_assert(kTtp_MaxOptions == (kCw_OptMask >> kCw_OptShift) * 4);
static_assert(uint32_t{kCw_CidMask} == uint32_t{kCid_Mask});
static_assert(uint32_t{kTtp_MaxPacket} <= uint32_t{kTtpOs_PacketArea});
static_assert(kTtpOs_PrefixLen + kTtpOs_PacketArea == kTtpOs_MaxDatagram);

// These limits do two jobs: ttp_write_opt_sizes announces them to the peer, and reassembly refuses
// a message whose pieces add up to more than them.
T_TtpSizes g_ttp_sizes = {kTtp_MaxPacket, 4096, 4096};

void ttp_init_sizes() { g_ttp_sizes = {kTtp_MaxPacket, 4096, 4096}; }

// Only the two message limits change; max_packet keeps its value. The arguments are stored
// unchecked, while a receiver running ttp_parse_options takes at most 65536 from what is
// announced.
void ttp_set_sizes_rr_recv(uint32_t max_request, uint32_t max_reply)
{
    g_ttp_sizes.max_request = max_request;
    g_ttp_sizes.max_reply = max_reply;
}

uint32_t ttp_maxlen_connect() { return kTtp_MaxLenConnect; }

// --- the option walk -------------------------------------------------------

// Calls f(type, value, value length) for each option. Returns false when an
// option's header or value runs past the area; a lone zero byte at the end
// (padding) ends the walk quietly.
template <class F>
static bool walk_options(const uint8_t* area, uint32_t length, F f)
{
    uint32_t i = 0;
    while (i < length) {
        if (length - i < 2) return area[i] == 0;
        const uint8_t type = area[i];
        const uint32_t n = area[i + 1];
        // The length is compared with what is left, not added to i. The test above leaves at least
        // 2 bytes, so the subtraction cannot wrap. For the area {7, 8, 0, 0}, n is 8 and 4 - 0 - 2
        // is 2, so the walk fails.
        if (n > length - i - 2) return false;
        // A callback that returns false ends the walk with false too. check_options uses this to
        // refuse a packet; the finders use it to stop at a match and ignore the result.
        if (!f(type, area + i + 2, n)) return false;
        // An option with no value still moves the walk by 2, so the loop ends. Two padding zeros
        // read as an option of type 0 and length 0.
        i += 2 + n;
    }
    return true;
}

int32_t ttp_options_area(const uint8_t* hdr, uint32_t length)
{
    const uint32_t bytes = ttp_cw_options_bytes(be_get32(hdr));
    // The first test keeps the subtraction from wrapping. A 16-byte packet whose control word
    // names 2 option words needs 8 bytes but has 4 after the header, so the result is -1.
    if (length < kTtp_HeaderLen || bytes > length - kTtp_HeaderLen) return -1;
    return static_cast<int32_t>(bytes);
}

// Option 9's true length must cover the header and options and stay inside
// the packet, so the payload length can never go negative.
static bool true_length_ok(uint32_t value, uint32_t area_length, uint32_t packet_length)
{
    // The value counts words of 4 bytes, and 0 means no length is given. With a 4-byte area in a
    // 20-byte packet, 5 gives 20 and passes, while 3 gives 12, below the 16 bytes of header and
    // area, and fails.
    const uint32_t t = value * 4;
    return value == 0 || (t >= kTtp_HeaderLen + area_length && t <= packet_length);
}

// The whole check of a received packet's option area: 0, or kTtp_BadPacket.
static int32_t check_options(const uint8_t* hdr, uint32_t length)
{
    const int32_t area = ttp_options_area(hdr, length);
    if (area < 0) return kTtp_BadPacket;
    const uint32_t a = static_cast<uint32_t>(area);
    const bool ok = walk_options(hdr + kTtp_HeaderLen, a, [&](uint8_t type, const uint8_t* v, uint32_t n) {
        // An option 9 with fewer than 2 value bytes is ignored, not refused, just as
        // ttp_parse_options does; the two must judge an area alike.
        return type != kOpt_TrueLength || n < 2 || true_length_ok(be_get16(v), a, length);
    });
    return ok ? 0 : kTtp_BadPacket;
}

int32_t ttp_parse_options(T_TtpCc* cc, uint8_t* key_dest, uint32_t words_expected,
                          uint32_t* true_length, uint32_t packet_length, const uint8_t* area,
                          uint32_t area_length)
{
    // Options take effect as the walk reaches them, so when a later one fails, the changes made by
    // earlier ones stay in the connection.
    auto apply = [&](uint8_t type, const uint8_t* v, uint32_t n) -> bool {
        switch (type) {
        case kOpt_Connect:
            // Only the CID is taken here; the ticket behind it is read by ttp_find_ot_conn.
            if (n >= 4) cc->remote_cid = be_get32(v);
            break;
        case kOpt_Disconnect:
        case kOpt_DisconnectAfter:
            if (n < 2) break;
            (type == kOpt_Disconnect ? cc->remote_disc : cc->disc_after) = 1;
            // Options 3 and 8 share this one boundary, so if an area holds both, the later one
            // decides it.
            cc->disc_boundary = be_get16(v);
            break;
        case kOpt_EpKey: {
            uint32_t words = n / 4;
            if (words > words_expected) words = words_expected;
            if (key_dest && words) std::memcpy(key_dest, v, words * 4);
            // This is set even when there is no destination or no whole word to copy: it says that
            // the option came, not that a key was stored.
            cc->key_received = 1;
            break;
        }
        case kOpt_Sizes: {
            if (n < kOptLen_Sizes) break;
            const uint16_t pkt = be_get16(v);
            // An announcement can only lower the packet size. With 1376 held, 600 is taken, and
            // 100 is ignored because it is below kTtp_MinPeerPacket.
            if (pkt >= kTtp_MinPeerPacket && pkt < cc->peer_max_packet) cc->peer_max_packet = pkt;
            if (cc->segsize > cc->peer_max_packet) cc->segsize = cc->peer_max_packet;
            const uint32_t req = be_get32(v + 4), rep = be_get32(v + 8);
            cc->peer_max_request = req > 65536 ? 65536 : req;
            cc->peer_max_reply = rep > 65536 ? 65536 : rep;
            break;
        }
        case kOpt_Window: {
            if (n < 1 || v[0] > 15) break;
            // Both windows only ever shrink here, so a repeated or larger announcement changes
            // nothing.
            if (v[0] < cc->send_wind) cc->send_wind = v[0];
            if (v[0] < cc->window) cc->window = v[0];
            break;
        }
        case kOpt_KaTimeout: {
            if (n < kOptLen_KaTimeout) break;
            // ttp_write_opt_ka_timeout puts its remote value first, so what the sender calls
            // remote arrives here as local, and the other way round.
            const uint32_t local = be_get32(v), remote = be_get32(v + 4);
            if (local >= 15000) cc->ka_timeout = local;
            cc->remote_ka = remote;
            // The disconnect time-out must not be shorter than the keep-alive time-out. A
            // ka_timeout of 200000 above it raises it to 600000.
            if (cc->disc_timeout < cc->ka_timeout) cc->disc_timeout = 3 * cc->ka_timeout;
            ttp_os_log("CID %d got reset ka_timeout local = %d remote = %d\n", cc->cid, cc->ka_timeout,
                       cc->remote_ka);
            break;
        }
        case kOpt_TrueLength: {
            if (n < 2) break;
            const uint16_t value = be_get16(v);
            if (!true_length_ok(value, area_length, packet_length)) return false;
            // A value of 0 leaves the caller's variable alone, so callers set it to the packet
            // length before the call.
            if (value && true_length) *true_length = value * 4u;
            break;
        }
        default:
            break;  // 0, 1 and unknown types are stepped over
        }
        return true;
    };
    return walk_options(area, area_length, apply) ? 0 : kTtp_BadPacket;
}

int32_t ttp_find_ot_conn(const uint8_t* area, uint32_t area_length, uint32_t* cid, uint8_t ticket[8])
{
    bool found = false;
    walk_options(area, area_length, [&](uint8_t type, const uint8_t* v, uint32_t n) {
        // An option 2 too short for CID and ticket is passed over, and a later complete one can
        // still match. Without a match, cid and ticket are not written.
        if (type != kOpt_Connect || n < kOptLen_Connect) return true;
        *cid = be_get32(v);
        std::memcpy(ticket, v + 4, 8);
        found = true;
        return false;
    });
    return found ? 0 : kTtp_BadPacket;
}

const uint8_t* ttp_find_ot(const uint8_t* area, uint32_t area_length, uint8_t type)
{
    const uint8_t* at = nullptr;
    walk_options(area, area_length, [&](uint8_t t, const uint8_t* v, uint32_t) {
        if (t != type) return true;
        // The walk hands out the value's place; 2 bytes back is the type byte. The pointer leads
        // into the caller's area and is valid only as long as that is.
        at = v - 2;
        return false;
    });
    return at;
}

const uint8_t* ttp_find_ot_mac(const uint8_t* area, uint32_t area_length)
{
    return ttp_find_ot(area, area_length, kOpt_Mac);
}

// --- option writers -----------------------------------------------------------

// Writes the option's type and length when 2 + n bytes fit; returns the
// value's place, or null.
static uint8_t* opt_begin(uint8_t* cur, uint8_t* end, uint8_t type, uint32_t n)
{
    // Testing cur against end first keeps the difference from turning into a huge unsigned number.
    // n must not exceed 255, since the length byte keeps only its low 8 bits.
    if (cur > end || static_cast<uint32_t>(end - cur) < 2 + n) return nullptr;
    cur[0] = type;
    cur[1] = static_cast<uint8_t>(n);
    return cur + 2;
}

static uint8_t* opt_end(uint8_t* after, uint8_t* end)
{
    // The zeros are written but the cursor stays before them, so the next option overwrites them.
    // After the last option they fill the area up to a whole word: 14 bytes used become 16.
    for (uint8_t* p = after; p < end && p < after + 3; p++) *p = 0;
    return after;
}

uint8_t* ttp_write_opt_connect(uint8_t* cur, uint8_t* end, uint32_t own_cid)
{
    uint8_t* v = opt_begin(cur, end, kOpt_Connect, kOptLen_Connect);
    if (!v) return cur;
    be_put32(v, own_cid);
    return opt_end(v + kOptLen_Connect, end);  // the 8 ticket bytes stay as they are
}

uint8_t* ttp_write_opt_disconnect(uint8_t* cur, uint8_t* end, uint8_t type, uint16_t last_answered)
{
    uint8_t* v = opt_begin(cur, end, type, 2);
    if (!v) return cur;
    be_put16(v, last_answered);
    return opt_end(v + 2, end);
}

uint8_t* ttp_write_opt_ep_key(uint8_t* cur, uint8_t* end, const uint8_t* words, uint32_t n)
{
    uint8_t* v = opt_begin(cur, end, kOpt_EpKey, 4 * n);
    if (!v) return cur;
    std::memcpy(v, words, 4 * n);
    return opt_end(v + 4 * n, end);
}

uint8_t* ttp_write_opt_sizes(uint8_t* cur, uint8_t* end)
{
    uint8_t* v = opt_begin(cur, end, kOpt_Sizes, kOptLen_Sizes);
    if (!v) return cur;
    be_put16(v, g_ttp_sizes.max_packet);
    be_put16(v + 2, 0);
    be_put32(v + 4, g_ttp_sizes.max_request);
    be_put32(v + 8, g_ttp_sizes.max_reply);
    return opt_end(v + kOptLen_Sizes, end);
}

uint8_t* ttp_write_opt_ka_timeout(uint8_t* cur, uint8_t* end, uint32_t remote, uint32_t local)
{
    uint8_t* v = opt_begin(cur, end, kOpt_KaTimeout, kOptLen_KaTimeout);
    if (!v) return cur;
    be_put32(v, remote);
    be_put32(v + 4, local);
    return opt_end(v + kOptLen_KaTimeout, end);
}

// --- acknowledgements ------------------------------------------------------------

void ttp_send_ack(T_TtpCc* cc, uint32_t control_bits, uint16_t mseq, uint8_t segment, uint8_t try_byte,
                  const uint8_t* options, uint32_t options_length)
{
    // The connection's current endpoint is the destination.
    ttp_send_ack_to(cc, &cc->ep, control_bits, mseq, segment, try_byte, options, options_length);
}

void ttp_send_ack_to(T_TtpCc* cc, const T_TtpEp* to, uint32_t control_bits, uint16_t mseq, uint8_t segment,
                     uint8_t try_byte, const uint8_t* options, uint32_t options_length)
{
    uint8_t* p = nullptr;
    T_TtpSendBuf* b = ttp_os_get_send_pkt(&p);
    // Without a send buffer the acknowledgement is dropped and the caller is not told.
    if (!b) return;
    const uint32_t opts = (options_length + 3) & ~3u;
    const uint32_t area = cc->auth.area_len + opts;
    // The option field has 4 bits, so 15 words (60 bytes) is its limit. 16 words shifted by
    // kCw_OptShift would set bit 30, a version bit, and the receiver would refuse the packet.
    if (area > kTtp_MaxOptions) {
        ttp_os_return_send_pkt(b);
        return;
    }
    const uint32_t length = kTtp_HeaderLen + area;
    be_put32(p, control_bits | kCw_Ack | ((area / 4) << kCw_OptShift) | (cc->remote_cid & kCw_CidMask));
    be_put16(p + 4, mseq);
    p[6] = segment;
    p[7] = try_byte;
    // This clears the fmac word at offset 8 together with the whole area, so padding behind the
    // options goes out as zeros and nothing from the buffer's last use is sent.
    std::memset(p + 8, 0, 4 + area);
    if (options_length) std::memcpy(p + kTtp_HeaderLen + cc->auth.area_len, options, options_length);
    // This comes after the header and options are complete, because the fmac covers the bytes from
    // offset 12 on.
    ttp_auth_outgoing(&cc->auth, p, length);
    ttp_os_send_pkt(b, length, to->relay, to->address, to->port);
    ttp_os_return_send_pkt(b);
    cc->last_send = ttp_os_time();
}

// --- the first dispatch -------------------------------------------------------------

static T_TtpMsg* refuse(T_udpRead* pkt, uint16_t* code, uint16_t value)
{
    ttp_os_return_recv_pkt(pkt);
    *code = value;
    return nullptr;
}

T_TtpMsg* ttp_recv_packet(T_udpRead* pkt, const T_TtpEp* source, uint8_t* hdr, uint32_t length,
                          uint16_t* code)
{
    DK_ASSERT(ttp_os_api_held());
    *code = 0;
    // The length is tested before the control word is read, so the header bytes are there.
    if (length < kTtp_MinPacket || length > kTtp_MaxPacket) return refuse(pkt, code, kTtp_BadLength);
    const uint32_t cw = be_get32(hdr);
    if (cw & kCw_VersionMask) return refuse(pkt, code, kTtp_BadVersion);
    // This runs before the CID lookup, so a malformed packet gets kTtp_BadPacket whether or not
    // its connection exists.
    if (check_options(hdr, length)) return refuse(pkt, code, kTtp_BadPacket);
    const uint32_t cid = ttp_cw_cid(cw);
    const bool ack = cw & kCw_Ack, reply = cw & kCw_Reply;
    if (cid != 0) {
        T_TtpCc* cc = ttp_find_cid_local(cid);
        if (!cc) {
            ttp_os_log("CID %d unknown connection voacrc = %X\n", cid, cw);
            return refuse(pkt, code, kTtp_UnknownCid);
        }
        // The ack bit is tested before the reply bit because an acknowledgement may carry both;
        // the handler is told the reply bit.
        if (ack) return ttp_recv_ack(cc, pkt, reply, hdr, source, length, code);
        if (!reply) return ttp_recv_request(cc, pkt, hdr, source, length, code);
        return ttp_recv_reply(cc, pkt, hdr, source, length, code);
    }
    if (ack) {
        // With CID 0 the ack bit marks an endpoint-ticket packet, and the reply bit tells its two
        // directions apart. Neither yields a message, hence the null.
        if (!reply) ttp_recv_ep_ticket_req(pkt, hdr, source, length, code);
        else ttp_recv_ep_ticket_rep(pkt, hdr, source, length, code);
        return nullptr;
    }
    if (reply) return refuse(pkt, code, kTtp_BadPacket);
    return ttp_recv_connect_request(pkt, hdr, source, length, code);
}
