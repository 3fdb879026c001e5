// Packet authentication and endpoint tickets. The UMAC context of a
// connection lives inside its record's pool element (no allocation per
// connection); the ticket key's context is the one heap context, made at
// start-up on the main thread. Under the lock.
#include "transport/ttp_auth.h"

#include <cstring>

#include "crypto/sec_wipe.h"
#include "crypto/umac.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"

namespace {

T_UmacCtx* g_ticket_ctx = nullptr;

// The own MAC's fixed values (the same at both ends of a connection).
constexpr unsigned kRot1 = 5, kRot2 = 11;
constexpr uint32_t kOr1 = 0x00010001, kAnd1 = 0xFFBFFFBF;
constexpr uint32_t kOr2 = 0x01000100, kAnd2 = 0xBFFFBFFF;
constexpr uint32_t kSub1 = 3, kSub2 = 7;

uint32_t rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

void ttp_auth_init(T_TtpAuth* a, uint8_t* storage)
{
    std::memset(a, 0, sizeof *a);
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage);
    a->umac = reinterpret_cast<T_UmacCtx*>((p + 31) & ~uintptr_t{31});
}

void ttp_auth_setsize(T_TtpAuth* a)
{
    const bool own = a->kind == 2;
    a->mac_len = static_cast<uint8_t>(own ? uint32_t{kTtp_OwnMacLen} : 0);
    a->area_len = static_cast<uint8_t>(own ? uint32_t{kTtp_AuthAreaLen} : 0);
}

void ttp_auth_init_umac(T_TtpAuth* a)
{
    uint8_t key[16];
    std::memcpy(key, a->packet_key, 8);
    std::memcpy(key + 8, a->packet_key, 8);
    umac_new_key(a->umac, key);
    sec_wipe(key, sizeof key);
}

size_t ttp_auth_umac_store_size() { return umac_ctx_size() + 31; }

void ttp_auth_set_key(T_TtpAuth* a, const T_TtpKey* key)
{
    std::memcpy(a->packet_key, key->packet_key, 8);
    a->kind = key->kind;
    std::memcpy(a->mac_key, key->mac_key, 8);
    ttp_auth_setsize(a);
    ttp_auth_init_umac(a);
}

// --- the round of the message number -------------------------------------------
//
// mseq is 16 bits and comes round after 65,536 messages; a packet recorded
// one round earlier would then carry the same nonce and pass again. So each
// end counts messages in 64 bits, in two sequences per connection: the
// requests one end sends, with the replies to them and the acknowledgements
// of both, and those the other end sends. A packet whose ack and reply bits
// are equal (a request, or the acknowledgement of a reply) belongs to its
// sender's requests. The count of a packet is the one nearest the highest
// count seen in its sequence with the packet's 16 bits at the bottom; both
// ends agree on it while their highest counts lie within 32,767 of it, which
// the window of at most 15 messages in flight keeps by far. A highest count
// moves only with packets of the sequence their sender counts, when signed
// here or when they pass the check: a forged packet cannot shift the rounds,
// and a peer cannot move the count of this end's requests by naming one
// never sent.

namespace {

struct Count {
    uint64_t value;
    uint64_t* top;  // the count the packet may move, or null
};

uint64_t nearest(uint64_t top, uint16_t mseq)
{
    const int16_t d = static_cast<int16_t>(mseq - static_cast<uint16_t>(top));
    return top + static_cast<uint64_t>(int64_t{d});
}

Count count_of(T_TtpAuth* a, const uint8_t* packet, uint32_t length, bool outgoing)
{
    const uint32_t cw = be_get32(packet);
    // The new-endpoint challenge and its answer are acknowledgements with
    // option 4 and message number 0, in no sequence: they stay in round 0.
    if (cw & kCw_Ack) {
        const int32_t area = ttp_options_area(packet, length);
        if (area > 0 && ttp_find_ot(packet + kTtp_HeaderLen, static_cast<uint32_t>(area), kOpt_EpKey))
            return {0, nullptr};
    }
    const bool senders = ((cw & kCw_Ack) != 0) == ((cw & kCw_Reply) != 0);
    uint64_t* top = senders == outgoing ? &a->sr_top : &a->rr_top;
    return {nearest(*top, be_get16(packet + 4)), senders ? top : nullptr};
}

void note(const Count& c)
{
    if (c.top && static_cast<int64_t>(c.value - *c.top) > 0) *c.top = c.value;
}

void fmac_of(T_TtpAuth* a, const uint8_t* packet, uint32_t length, const Count& c, uint8_t tag[4])
{
    uint8_t nonce[16];
    std::memcpy(nonce, packet, 8);
    be_put64(nonce + 8, c.value >> 16);
    umac_nonce16(a->umac, packet + kTtp_HeaderLen, static_cast<int32_t>(length) - kTtp_HeaderLen, tag, nonce);
}

}  // namespace

void ttp_auth_init_seq(T_TtpAuth* a, uint16_t first)
{
    a->sr_top = first;
    a->rr_top = first;
}

void ttp_auth_compute_fmac(T_TtpAuth* a, uint8_t* packet, uint32_t length)
{
    fmac_of(a, packet, length, count_of(a, packet, length, true), packet + 8);
}

// A keyed 64-bit checksum over the packet as big-endian words: two state
// words absorb each 8-byte block in two steps; a trailing word takes one
// more first step; bytes after the last whole word are not covered.
void ttp_auth_compute_mac(const T_TtpAuth* a, uint8_t out[8], const uint8_t* packet, uint32_t length)
{
    const uint8_t* k = a->mac_key;
    uint32_t A = (uint32_t{k[1]} << 24) | (uint32_t{k[2]} << 16) | (uint32_t{k[3]} << 8);
    const uint32_t B = (uint32_t{k[5]} << 24) | (uint32_t{k[6]} << 16) | (uint32_t{k[7]} << 8);
    uint32_t L = 0, R = length;
    auto step1 = [&](uint32_t w) {
        A = rotl(A, kRot1);
        const uint32_t t = ((L + (B ^ A)) | kOr1) & kAnd1;
        L = t * (R ^ w) - kSub1;
    };
    auto step2 = [&](uint32_t w) {
        A = rotl(A, kRot2);
        const uint32_t t = ((R + (B ^ A)) | kOr2) & kAnd2;
        R = t * (L ^ w) - kSub2;
    };
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        step1(be_get32(packet + i));
        step2(be_get32(packet + i + 4));
    }
    if (i + 4 <= length) step1(be_get32(packet + i));
    be_put32(out, L);
    be_put32(out + 4, R);
}

void ttp_auth_outgoing(T_TtpAuth* a, uint8_t* packet, uint32_t length)
{
    const Count c = count_of(a, packet, length, true);
    be_put32(packet + 8, 0);
    if (a->kind == 2 && length >= uint32_t{kTtp_HeaderLen} + kTtp_AuthAreaLen) {
        uint8_t* area = packet + kTtp_HeaderLen;
        std::memset(area, 0, kTtp_AuthAreaLen);
        area[0] = kOpt_Mac;
        area[1] = kOptLen_Mac;
        uint8_t mac[8];
        ttp_auth_compute_mac(a, mac, packet, length);
        std::memcpy(area + 2, mac, 8);
    }
    fmac_of(a, packet, length, c, packet + 8);
    note(c);
}

bool ttp_auth_incoming(T_TtpAuth* a, const T_TtpEp*, uint8_t* mac_opt, uint8_t* packet, uint32_t length)
{
    if (length < kTtp_HeaderLen) return false;
    const Count c = count_of(a, packet, length, false);
    uint8_t saved[4], tag[4];
    std::memcpy(saved, packet + 8, 4);
    be_put32(packet + 8, 0);
    fmac_of(a, packet, length, c, tag);
    bool ok = std::memcmp(tag, saved, 4) == 0;
    if (ok && !mac_opt) {
        ok = a->kind != 2;
    } else if (ok) {
        // The option's length byte must cover the own MAC, and the MAC must
        // lie inside the packet (the option walk checked the area).
        const uint32_t at = static_cast<uint32_t>(mac_opt - packet);
        if (a->mac_len == 0) {
            ok = true;  // no own MAC expected: fmac alone decides
        } else if (mac_opt[1] < a->mac_len || at + 2 + a->mac_len > length) {
            ok = false;
        } else {
            uint8_t held[kTtp_OwnMacLen], mac[8];
            std::memcpy(held, mac_opt + 2, kTtp_OwnMacLen);
            std::memset(mac_opt + 2, 0, kTtp_OwnMacLen);
            ttp_auth_compute_mac(a, mac, packet, length);
            std::memcpy(mac_opt + 2, held, kTtp_OwnMacLen);
            ok = std::memcmp(mac, held, kTtp_OwnMacLen) == 0;
        }
    }
    std::memcpy(packet + 8, saved, 4);
    if (ok) note(c);
    return ok;
}

// --- endpoint tickets ----------------------------------------------------------

int32_t ttp_auth_init_ep_ticket()
{
    uint8_t key[16];
    SecWipe wipe_key(key);
    if (!host_random_bytes(key, sizeof key)) return kTtp_NoTableMemory;
    ttp_auth_delete_ep_ticket();
    g_ticket_ctx = umac_new(key);
    return g_ticket_ctx ? 0 : kTtp_NoTableMemory;
}

void ttp_auth_delete_ep_ticket()
{
    umac_delete(g_ticket_ctx);
    g_ticket_ctx = nullptr;
}

// Tag of {u32 0, u32 address} under the ticket key, nonce {u32 time, u32 address}.
static void ticket_tag(uint32_t time, uint32_t address, uint8_t tag[4])
{
    uint8_t msg[8], nonce[8];
    be_put32(msg, 0);
    be_put32(msg + 4, address);
    be_put32(nonce, time);
    be_put32(nonce + 4, address);
    umac(g_ticket_ctx, msg, sizeof msg, tag, nonce);
}

int32_t ttp_auth_get_ep_ticket(const T_TtpEp* source, int32_t, uint8_t out[8], uint32_t requester_cid,
                               uint32_t try_no)
{
    const uint32_t t = ttp_os_time();
    be_put32(out, t);
    ticket_tag(t, source->address, out + 4);
    const uint32_t a = source->address;
    ttp_os_log("ttp_auth_get_ep_ticket ep = %u.%u.%u.%u:%u hncid %d try %d ticket = %X %X\n", a >> 24,
               (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, source->port, requester_cid, try_no,
               be_get32(out), be_get32(out + 4));
    return 8;
}

bool ttp_auth_valid_ep_ticket(const T_TtpEp* source, int32_t, const uint8_t ticket[8])
{
    const uint32_t a = source->address;
    ttp_os_log("ttp_auth_valid_ep_ticket ep = %u.%u.%u.%u:%u ticket = %X %X\n", a >> 24, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF, source->port, be_get32(ticket), be_get32(ticket + 4));
    const uint32_t t = be_get32(ticket);
    const uint32_t age = ttp_os_time() - t;
    if (age > kTtp_TicketLife) {
        ttp_os_log("ttp_auth_valid_ticket reject age = %d\n", age);
        return false;
    }
    uint8_t tag[4];
    ticket_tag(t, source->address, tag);
    return std::memcmp(tag, ticket + 4, 4) == 0;
}

// --- keying an accepted connection --------------------------------------------

int32_t ttp_auth_connect_request(T_TtpMsg* msg, const T_TtpKey* key)
{
    if (!msg) return 517;
    ttp_os_api_enter();
    int32_t code = 0;
    T_TtpCc* cc = nullptr;
    T_TtpRs* rs = nullptr;
    if (!msg->mc || msg->mc->msg != msg) code = 518;
    else if (msg->mc->state != kMc_Delivered) code = 519;
    else if (!(cc = ttp_find_cid_local(msg->cid)) || cc->state != kCc_New) code = kTtp_NoConnection;
    if (code) goto out;
    if (key) ttp_auth_set_key(&cc->auth, key);
    rs = msg->mc->rsq.head;
    if (!rs) code = 1284;
    else if (!rs->recv_buf) code = 1285;
    else {
        const uint32_t length = rs->data_off + rs->data_len;
        const int32_t area = ttp_options_area(rs->packet, length);
        uint8_t* mac = area > 0 ? const_cast<uint8_t*>(ttp_find_ot_mac(rs->packet + kTtp_HeaderLen,
                                                                        static_cast<uint32_t>(area)))
                                : nullptr;
        const T_TtpEp src = cc->ep;
        code = area >= 0 && ttp_auth_incoming(&cc->auth, &src, mac, rs->packet, length) ? 0 : kTtp_BadMac;
    }
out:
    ttp_os_api_exit();
    return code;
}
