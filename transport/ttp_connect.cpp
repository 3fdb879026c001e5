// Endpoint tickets, the connect handshake and the per-address limiter. The
// requester first asks for an endpoint ticket (proof that it receives at
// the address the acceptor sees), then sends its connect request carrying
// the ticket; the acceptor allocates nothing before a valid ticket arrives
// and refuses addresses that connect too often. Once connected, either side
// follows the other to a new address only after a challenge answered from
// it. Under the lock.
#include <cstring>

#include "host/random.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "transport/ttp.h"
#include "transport/ttp_auth.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_records.h"
#include "transport/ttp_upper.h"

namespace {

// Candidate and retry wait of each ticket-request try (1 to 15) when the
// peer offers two or three endpoints.
const uint8_t kCand2[15] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
const uint8_t kCand3[15] = {0, 0, 0, 1, 0, 2, 0, 1, 2, 1, 2, 1, 2, 1, 0};
// For a peer with two or three endpoints these replace the connection's own retry wait. They add
// up to 12800 ms over the fifteen tries, which fits within the 30000 ms that ttp_request_connect
// gives such a connection.
const uint16_t kWait[15] = {250, 500, 750, 200, 750, 250, 750, 350, 500, 750, 1000, 750, 2000, 2000, 2000};

constexpr uint32_t kIprBuckets = 256, kIprEntries = 32, kIprStale = 128000;

struct IprEntry {
    uint32_t address;  // 0 ends the bucket's list
    uint32_t time;
    // Kept as a running mean that moves by 1/128 of the difference at each request and is capped
    // at 1065; below 1001 the address is refused.
    uint32_t average;  // ms between connect requests
};

IprEntry* g_ipr = nullptr;
// The endpoint ID this node answers ticket requests for; while it is 0, ttp_recv_ep_ticket_req
// accepts a request for any ID.
uint32_t g_ticket_id = 0;

uint32_t random32()
{
    uint32_t v = 0;
    host_random_bytes(&v, sizeof v);
    return v;
}

void log_unsent(uint32_t cid, uint16_t mseq, const T_TtpEp& ep)
{
    const uint32_t a = ep.address;
    ttp_os_log("CID %d ttp_recv_ep_ticket_rep mseq %d from unsent ep %u.%u.%u.%u:%u\n", cid, mseq, a >> 24,
               (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, ep.port);
}

// Option 4's value in an acknowledgement (one word), if present.
bool find_ep_word(const uint8_t* hdr, uint32_t length, uint32_t* value)
{
    const int32_t area = ttp_options_area(hdr, length);
    if (area <= 0) return false;
    const uint8_t* a = hdr + kTtp_HeaderLen;
    // Options are a type byte, a length byte and the value. Even a zero length moves i on by 2, so
    // the walk ends, and an option that runs past the area ends it without a result.
    for (uint32_t i = 0; i + 2 <= static_cast<uint32_t>(area);) {
        const uint8_t type = a[i], n = a[i + 1];
        if (i + 2 + n > static_cast<uint32_t>(area)) return false;
        if (type == kOpt_EpKey && n >= 4) {
            *value = be_get32(a + i + 2);
            return true;
        }
        i += 2 + n;
    }
    return false;
}

// Sends a challenge when bits is 0 and the answer to one when bits is kCw_Reply; ttp_new_ep_ack on
// the other side tells them apart by that bit.
void send_ep_word(T_TtpCc* cc, const T_TtpEp* to, uint32_t bits, uint32_t value)
{
    // The option takes six bytes and two zero bytes fill it up to whole words. find_ep_word steps
    // over the filler as an empty option of type 0.
    uint8_t opt[8] = {kOpt_EpKey, 4, 0, 0, 0, 0, 0, 0};
    be_put32(opt + 2, value);
    ttp_send_ack_to(cc, to, bits, 0, 0, 0, opt, sizeof opt);
}

}  // namespace

void ttp_set_ep_ticket_id(uint32_t id) { g_ticket_id = id; }

// --- the per-address limiter -----------------------------------------------------

int32_t ttp_ipr_new()
{
    g_ipr = static_cast<IprEntry*>(ttp_os_malloc(sizeof(IprEntry) * kIprBuckets * kIprEntries));
    if (!g_ipr) return kTtp_NoTableMemory;
    // Zeroed memory is a valid empty table, because address 0 ends a bucket's list at its first
    // entry.
    std::memset(g_ipr, 0, sizeof(IprEntry) * kIprBuckets * kIprEntries);
    return 0;
}

void ttp_ipr_delete()
{
    ttp_os_free(g_ipr);
    g_ipr = nullptr;
}

// Records one connect request from address a and returns true when it is to be refused. Refused
// requests are counted too, so an address that keeps on trying holds its own average down.
bool ttp_ipr_reject_ip(uint32_t a)
{
    const uint32_t now = ttp_os_time();
    IprEntry* b = g_ipr + ((a + a / 65536 + a / 256 + a / 16777216) % kIprBuckets) * kIprEntries;
    int32_t stale = -1, empty = -1, oldest = 0, last_live = -1;
    for (uint32_t i = 0; i < kIprEntries; i++) {
        IprEntry& e = b[i];
        if (e.address == 0) {
            empty = static_cast<int32_t>(i);
            break;
        }
        last_live = static_cast<int32_t>(i);
        const bool is_stale = now - e.time >= kIprStale;
        if (e.address == a) {
            // A burst with no time between requests lowers the average from 1065 to 1056, 1047,
            // 1038, 1029, 1020, 1012, 1004 and then 996, so the ninth request is the first one
            // refused. From 996 a pause of 1636 ms brings it back to 1001. The sum is 64 bits wide
            // because the gap alone can fill 32.
            const uint64_t sum = uint64_t{127} * e.average + (now - e.time);
            // 136448 is 128 * 1066, so the quotient stays at 1065 or less and a long silence can't
            // build up credit for a later burst.
            e.average = sum < 136448 ? static_cast<uint32_t>(sum / 128) : 1065;
            e.time = now;
            // Copied out because e is a reference into the bucket and the swap below overwrites
            // it.
            IprEntry found = e;
            // Trades places with the first stale entry, which moves the active address nearer the
            // front of the scan. The stale entry's time is set to exactly kIprStale ago, so it
            // still tests as stale in its new place.
            if (stale >= 0) {
                e = b[stale];
                e.time = now - kIprStale;
                b[stale] = found;
            }
            return found.average < 1001;
        }
        if (is_stale && stale < 0) stale = static_cast<int32_t>(i);
        // The oldest entry matters only in a full bucket with nothing stale. The ages compared are
        // then below 128000, well within the signed range.
        if (static_cast<int32_t>(now - e.time) > static_cast<int32_t>(now - b[oldest].time)) oldest = static_cast<int32_t>(i);
    }
    // A stale entry is reused before the list is made longer; a live one gives way only when all
    // 32 are in use and recent.
    const int32_t chosen = stale >= 0 ? stale : empty >= 0 ? empty : oldest;
    b[chosen] = IprEntry{a, now, 1065};
    const int32_t later = chosen > last_live ? chosen : last_live;
    // When the list has grown by one entry, the next one must end it. Entry 31 needs no end mark,
    // since the scan stops there by its count.
    if (later + 1 < static_cast<int32_t>(kIprEntries) && chosen == empty) b[later + 1].address = 0;
    // An address without an entry is let through; it needs a history before it can be refused.
    return false;
}

// --- endpoint tickets ----------------------------------------------------------------

int32_t ttp_send_ep_ticket_req(T_TtpCc* cc)
{
    T_TtpSs* ss = ttp_new_ss();
    if (!ss) return kTtp_NoSs;
    uint8_t* p = nullptr;
    T_TtpSendBuf* buf = ttp_os_get_send_pkt(&p);
    if (!buf) {
        // Fails at once: a request without a packet would only time out.
        ttp_os_log("error: ttp_send_ep_ticket_req could not get send buffer\n");
        ttp_delete_ss(ss);
        return kTtp_NoSendBuffer;
    }
    std::memset(p, 0, kTtp_TicketReqLen);
    be_put32(p, kCw_Ack);
    // Bytes 4-5 and 7 stay zero here; every send fills in the endpoint index and the try number.
    p[6] = 1;
    be_put32(p + 8, cc->cid);
    be_put32(p + 12, cc->ticket_id);
    ss->send_buf = buf;
    ss->packet = p;
    ss->pkt_len = kTtp_TicketReqLen;
    ss->state = kSs_Queued;
    cc->ticket_ss = ss;
    return 0;
}

// Does nothing when no request is queued, so callers need not check. Clearing ticket_ss keeps a
// later ttp_delete_cc from releasing the same segment again.
void ttp_drop_ticket_req(T_TtpCc* cc)
{
    T_TtpSs* ss = cc->ticket_ss;
    if (!ss) return;
    cc->ticket_ss = nullptr;
    ttp_os_return_send_pkt(ss->send_buf);
    ttp_delete_tcq(&ss->tcq);
    ss->state = kSs_Complete;
    ttp_delete_ss(ss);
}

void ttp_send_ep_ticket_ss(T_TtpCc* cc)
{
    // The caller must have a ticket request queued: ss is used without a null test.
    T_TtpSs* ss = cc->ticket_ss;
    const uint32_t now = ttp_os_time();
    // After fifteen tries nothing more is sent. The flag is set and the task made due at once,
    // which leaves the ending of the connection to the timer service.
    if (ss->tries >= 15) {
        cc->try_limit = 1;
        ttp_schedule_tsk(cc, now);
        return;
    }
    ss->tries++;
    T_TtpEp to = cc->ep;
    // The index on the wire counts from 1, and 0 means that the peer gave a single endpoint. The
    // acceptor copies it into its reply.
    uint16_t index = 0;
    if (cc->cand_count >= 2) {
        // With three endpoints, try 6 reads entry 5 of the tables: candidate 2, sent as index 3,
        // with a wait of 250 ms.
        const uint8_t c = (cc->cand_count == 2 ? kCand2 : kCand3)[ss->tries - 1];
        to = cc->cand[c];
        index = static_cast<uint16_t>(c + 1);
        cc->fc.retry_wait = kWait[ss->tries - 1];
    }
    be_put16(ss->packet + 4, index);
    ss->packet[7] = ss->tries;
    ttp_os_send_pkt(ss->send_buf, ss->pkt_len, to.relay, to.address, to.port);
    const uint32_t a = to.address;
    ttp_os_log("CID %d send req ep_ticket try = %d t = %d %u.%u.%u.%u:%u\n", cc->cid, ss->tries, cc->fc.retry_wait,
               a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, to.port);
    // Remembers when this try left, so that the reply, which repeats the try number, can be timed.
    // Without a free record the request still goes out and only that measurement is lost.
    if (T_TtpTc* tc = ttp_new_tc()) {
        tc->send_time = now;
        tc->try_no = ss->tries;
        tc->next = ss->tcq;
        ss->tcq = tc;
    }
    ss->state = kSs_InFlight;
    cc->last_send = now;
    ttp_schedule_tsk(cc, now + cc->fc.retry_wait);
}

// Answers from the packet alone: no connection is looked up or made, and the ticket is computed
// from the source, the requester's CID and the try number.
void ttp_recv_ep_ticket_req(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source, uint32_t length,
                            uint16_t* code)
{
    *code = 0;
    if (length < 16) {
        ttp_os_return_recv_pkt(pkt);
        *code = kTtp_BadPacket;
        return;
    }
    // These are copied before the packet is given back, because hdr points into it.
    const uint32_t requester = be_get32(hdr + 8), id = be_get32(hdr + 12);
    const uint16_t index = be_get16(hdr + 4);
    const uint8_t try_no = hdr[7];
    ttp_os_return_recv_pkt(pkt);
    // Checked only when both sides name an ID; a 0 on either side matches anything.
    if (g_ticket_id && id && id != g_ticket_id) {
        ttp_os_log("ttp_recv_ep_ticket_req error id mismatch %x %x\n", g_ticket_id, id);
        *code = kTtp_TicketWrongId;
        return;
    }
    uint8_t* p = nullptr;
    T_TtpSendBuf* buf = ttp_os_get_send_pkt(&p);
    if (!buf) {
        ttp_os_log("error:  ttp_send_ep_ticket_rep could not get send buffer\n");
        // The code stays 0 and nothing is sent; the requester's own timer brings the next try.
        return;
    }
    be_put32(p, kCw_Ack | kCw_Reply);
    be_put16(p + 4, index);
    p[6] = 0;
    // Repeating the try number lets the requester time the reply against the send that caused it,
    // not against a later repeat.
    p[7] = try_no;
    be_put32(p + 8, requester);
    ttp_auth_get_ep_ticket(source, 0, p + 12, requester, try_no);
    ttp_os_send_pkt(buf, kTtp_TicketRepLen, source->relay, source->address, source->port);
    // Given back right after the send, since replies are not repeated from this side; a lost one
    // is made anew for the next request.
    ttp_os_return_send_pkt(buf);
}

void ttp_recv_ep_ticket_rep(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp* source, uint32_t length,
                            uint16_t* code)
{
    *code = 0;
    // This length covers the 8-byte ticket at offset 12, which is read below.
    if (length < kTtp_TicketRepLen) {
        ttp_os_return_recv_pkt(pkt);
        *code = kTtp_BadPacket;
        return;
    }
    T_TtpCc* cc = ttp_find_cid_local(be_get32(hdr + 8));
    const uint32_t arrival = ttp_os_recv_pkt_time(pkt);
    uint8_t ticket[8];
    std::memcpy(ticket, hdr + 12, 8);
    const uint16_t index = be_get16(hdr + 4);
    const uint8_t try_no = hdr[7];
    ttp_os_return_recv_pkt(pkt);
    if (!cc) {
        *code = kTtp_UnknownCid;
        return;
    }
    cc->last_recv = ttp_os_time();
    T_TtpSs* ss = cc->ticket_ss;
    if (!ss) {
        *code = kTtp_TicketNoRequest;
        return;
    }
    // The endpoint that answered becomes the connection's address for what follows. With a single
    // endpoint cc->ep stays as it is.
    if (cc->cand_count >= 2) {
        bool found = false;
        for (uint32_t i = 0; i < cc->cand_count; i++)
            if (cc->cand[i].address == source->address && cc->cand[i].port == source->port) {
                cc->ep.address = source->address;
                cc->ep.port = source->port;
                found = true;
            }
        if (!found) {
            log_unsent(cc->cid, cc->next_mseq, *source);
            // The reply came from an address that was not tried, so the index it carries tells
            // which candidate the request went to, and that one is used in place of the source.
            // Index 2 selects cand[1].
            if (index >= 1 && index <= cc->cand_count) {
                cc->ep.address = cc->cand[index - 1].address;
                cc->ep.port = cc->cand[index - 1].port;
            } else {
                ttp_os_log("CID %d ttp_recv_ep_ticket_rep did not find valid ep, use primary\n", cc->cid);
            }
        }
    }
    // Has to come before ttp_drop_ticket_req, which frees the try records.
    if (const T_TtpTc* tc = ttp_find_tc(ss->tcq, try_no)) ttp_ack_update_rtt(&cc->fc, arrival - tc->send_time);
    ttp_drop_ticket_req(cc);
    *code = kTtp_TicketTaken;
    // The connect request waits at the head of the send queue with an empty place for the ticket.
    // The code becomes 0 only if the ticket is written there; otherwise it stays kTtp_TicketTaken.
    T_TtpMc* mc = cc->sr_mcq.head;
    if (mc && mc->connect_request && mc->ssq && mc->ssq->packet) {
        uint8_t* p = mc->ssq->packet;
        const uint32_t area = ttp_cw_options_bytes(be_get32(p));
        uint8_t* a = p + kTtp_HeaderLen;
        for (uint32_t i = 0; i + 2 <= area;) {
            // The bounds test keeps the copy inside the options area. The value begins at i + 2,
            // and the ticket follows its first four bytes.
            if (a[i] == kOpt_Connect && a[i + 1] >= kOptLen_Connect && i + 2 + kOptLen_Connect <= area) {
                std::memcpy(a + i + 6, ticket, 8);
                ttp_os_log("CID %d got ep ticket\n", cc->cid);
                *code = 0;
                break;
            }
            i += 2 + a[i + 1];
        }
    }
    ttp_send_pending(cc);
}

// --- opening ----------------------------------------------------------------------------

int32_t ttp_request_connect(uint32_t ka_timeout, uint32_t ticket_id, uint32_t ep_count, const T_TtpEp* eps,
                            const T_TtpKey* key, void* owner, void* request_handle, uint32_t* cid,
                            const uint8_t* data, uint32_t length)
{
    ttp_os_api_enter();
    *cid = 0;
    int32_t code = 0;
    T_TtpCc* cc = nullptr;
    if (ep_count == 0 || !eps) {
        code = kTtp_NoConnection;
        goto out;
    }
    {
        const uint32_t a = eps[0].address;
        ttp_os_log("ttp_request_connect ep_id %x ep_n %u %u.%u.%u.%u:%u\n", ticket_id, ep_count, a >> 24,
                   (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, eps[0].port);
    }
    // Tested before a record is taken, so an oversized request leaves nothing to undo.
    if (length > kTtp_MaxLenConnect) {
        code = kTtp_ReqTooLong;
        goto out;
    }
    if (!(cc = ttp_new_cc())) {
        code = kTtp_NoCc;
        goto out;
    }
    cc->ticket_id = ticket_id;
    // The try tables name candidates 0 to 2, so further endpoints are ignored.
    if (ep_count > 3) ep_count = 3;
    cc->cand_count = ep_count;
    if (ep_count >= 2)
        for (uint32_t i = 0; i < ep_count; i++) cc->cand[i] = eps[i];
    cc->ep = eps[0];
    cc->ep.relay = 0;
    cc->owner = owner;
    cc->ka_timeout = ep_count == 1 ? 12000 : 30000;
    // The caller can shorten the limit but not extend it: with one endpoint, 5000 is used as given
    // and 20000 leaves 12000.
    if (ka_timeout && ka_timeout < cc->ka_timeout) cc->ka_timeout = ka_timeout;
    // Zero marks the value as not yet set; ttp_connect_outcome puts in the defaults if it is still
    // 0 when the peer accepts.
    cc->remote_ka = 0;
    if (key) {
        ttp_auth_set_key(&cc->auth, key);
    } else {
        // Without a key from the caller the connection makes its own. The key bytes and the kind
        // must be in place before the size is set and the UMAC context is built from them.
        host_random_bytes(cc->auth.packet_key, 8);
        cc->auth.kind = 0;
        ttp_auth_setsize(&cc->auth);
        ttp_auth_init_umac(&cc->auth);
    }
    cc->state = kCc_Connecting;
    cc->fc.retry_wait = 250;
    // Opens the window for the connect request alone; ttp_connect_outcome widens it to cc->window
    // after the peer accepts.
    cc->send_wind = 1;
    code = ttp_send_req(cc, request_handle, kReq_Connect, data, length);
    // Undone from the inside out: ttp_delete_cc does not empty the send queue, so that goes first
    // and the record last. The caller's cid stays 0.
    if (code) {
        ttp_delete_mcq(cc, &cc->sr_mcq);
        ttp_drop_ticket_req(cc);
        ttp_delete_cc(cc);
        goto out;
    }
    *cid = cc->cid;
out:
    ttp_os_api_exit();
    return code;
}

T_TtpMsg* ttp_recv_connect_request(T_udpRead* pkt, const uint8_t* hdr_in, const T_TtpEp* source,
                                   uint32_t length, uint16_t* code)
{
    uint8_t* hdr = const_cast<uint8_t*>(hdr_in);
    *code = 0;
    const uint32_t area = static_cast<uint32_t>(ttp_options_area(hdr, length));
    uint32_t rcid = 0;
    uint8_t ticket[8];
    // A remote CID of 0 is refused because 0 marks a free entry in the remote-CID table, so such a
    // connection could not be found again.
    if (ttp_find_ot_conn(hdr + kTtp_HeaderLen, area, &rcid, ticket) || rcid == 0) {
        ttp_os_return_recv_pkt(pkt);
        *code = kTtp_BadPacket;
        return nullptr;
    }
    // Comes before the limiter and the record, so a request with a bad ticket uses up neither.
    if (!ttp_auth_valid_ep_ticket(source, 0, ticket)) {
        ttp_os_return_recv_pkt(pkt);
        *code = kTtp_TicketRefused;
        return nullptr;
    }
    T_TtpCc* cc = nullptr;
    uint32_t pos = 0;
    // Looks for the connection this request may be a repeat of. Several records can share the
    // peer's CID and address, so pos carries the search on past those that match neither by MAC
    // nor by port.
    while (T_TtpCc* c = ttp_find_cid_null(&pos, rcid, source)) {
        ttp_os_log("ttp_find_cid_null found rcid %d cid %d status %d\n", rcid, c->cid, c->state);
        uint8_t* mac = const_cast<uint8_t*>(ttp_find_ot_mac(hdr + kTtp_HeaderLen, area));
        if (ttp_auth_incoming(&c->auth, source, mac, hdr, length)) {
            cc = c;
            break;
        }
        ttp_os_log("ttp_find_cid_null auth_incoming fails\n");
        if (source->port == c->ep.port) {
            ttp_os_log("ttp_find_cid_null port matches\n");
            cc = c;
            break;
        }
    }
    // Read now because the packet belongs to ttp_recv_request once that is called, and the number
    // is needed again afterwards.
    const uint16_t mseq = be_get16(hdr + 4);
    if (!cc) {
        // Only requests that would open a new connection count towards the limit; repeats of a
        // known one were matched above.
        if (ttp_ipr_reject_ip(source->address)) {
            const uint32_t a = source->address;
            ttp_os_log("ttp_ipr_reject_ip addr  %u.%u.%u.%u:%u\n", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                       a & 0xFF, source->port);
            ttp_os_return_recv_pkt(pkt);
            *code = kTtp_Limited;
            return nullptr;
        }
        if (!(cc = ttp_new_cc())) {
            ttp_os_return_recv_pkt(pkt);
            *code = kTtp_NoCc;
            return nullptr;
        }
        cc->remote_cid = rcid;
        // Lets the loop above find this record when the request is repeated.
        ttp_cid_remote_insert(rcid, cc->cid);
        ttp_parse_options(cc, cc->auth.packet_key, 2, nullptr, length, hdr + kTtp_HeaderLen, area);
        if (cc->key_received) {
            cc->auth.kind = 0;
            ttp_auth_setsize(&cc->auth);
            ttp_auth_init_umac(&cc->auth);
        }
        cc->ep = *source;
        cc->state = kCc_New;
        cc->ka_timeout = 30000;
        cc->remote_ka = 60000;
        cc->disc_timeout = 180000;
        // Both directions start from the number in the request: for 700, next_mseq and rr_base
        // become 700 and window_edge 705.
        ttp_init_mseq(cc, mseq);
        const uint32_t a = source->address;
        ttp_os_log("CID %d remote %d ttp_recv_connect_request %u.%u.%u.%u:%u\n", cc->cid, rcid, a >> 24,
                   (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, source->port);
    }
    T_TtpMsg* chain = ttp_recv_request(cc, pkt, hdr, source, length, code);
    // Marks the message made from this very request, so that the receiver can tell it from the
    // ordinary requests in the chain.
    for (T_TtpMsg* m = chain; m; m = m->next)
        if (m->mc && m->mc->mseq == mseq && m->type == kMsg_Request) m->type = kMsg_ConnectRequest;
    // A record with no request and no task has no timer to end it, and would go on holding one of
    // the 64 live places.
    if (cc->state == kCc_New && !cc->rr_mcq.head && !cc->tsk) {
        // Nothing of the request was kept: the record goes again.
        ttp_cid_remote_delete(cc->remote_cid, cc->cid);
        ttp_delete_cc(cc);
    }
    return chain;
}

int32_t ttp_reply_connect(T_TtpMsg* msg, int32_t response, void* owner, const uint8_t* data, uint32_t length)
{
    if (!msg) return kTtp_MsgNone;
    ttp_os_api_enter();
    int32_t code = 0;
    T_TtpCc* cc = nullptr;
    // The tests build on each other: the link must hold before mc->state can be read, and the
    // connection is looked up by CID because it may have gone since delivery.
    if (!msg->mc || msg->mc->msg != msg) code = kTtp_MsgUnlinked;
    else if (msg->mc->state != kMc_Delivered) code = kTtp_MsgNotDelivered;
    else if (!(cc = ttp_find_cid_local(msg->cid)) || cc->state != kCc_New) code = kTtp_NoConnection;
    if (code) {
        // An unlinked message is left alone; for the other errors it is given up here, so the
        // caller has no answer left to send.
        if (code != kTtp_MsgUnlinked) ttp_abort_msg(msg);
        ttp_os_api_exit();
        return code;
    }
    ttp_os_log("CID %d ttp_reply_connect resp = %d\n", cc->cid, response);
    // Must follow the checks and come before the switch, where answer 2 replaces this time with an
    // immediate one.
    ttp_schedule_tsk(cc, ttp_os_time() + cc->ka_timeout);
    int kind;
    switch (response) {
    case 0:
        cc->state = kCc_RemoteConnecting;
        kind = kRep_Accept;
        break;
    case 1:
        cc->state = kCc_Disconnecting;
        kind = kRep_Refuse;
        break;
    // Refuses like 1, but the record is due at once instead of after ka_timeout. The task set
    // above is taken off the wheel before it is scheduled again.
    case 2:
        cc->state = kCc_Disconnecting;
        cc->ka_timeout = 0;
        ttp_unschedule_cc(cc);
        ttp_schedule_tsk(cc, ttp_os_time());
        kind = kRep_Refuse;
        break;
    default:
        // Nothing has been sent and the state is still kCc_New; the task scheduled above stays on
        // the wheel.
        ttp_abort_msg(msg);
        ttp_os_api_exit();
        return kTtp_BadConnectAnswer;
    }
    cc->owner = owner;
    code = ttp_send_rep(msg, kind, data, length);
    if (code) ttp_abort_msg(msg);
    ttp_os_api_exit();
    return code;
}

T_TtpMsg* ttp_connect_outcome(T_TtpCc* cc, T_TtpMsg* chain)
{
    T_TtpMsg* msg = nullptr;
    for (T_TtpMsg* m = chain; m; m = m->next)
        if (m->mc && m->mc->connect_request) msg = m;
    // The chain holds no answer to the connect request, so it passes through unchanged.
    if (!msg) return chain;
    // The peer's CID tells the two outcomes apart: it is set when the peer accepted and still 0
    // when it refused.
    if (cc->remote_cid) {
        ttp_os_log("CID %d connection accepted\n", cc->cid);
        // The connection was being aborted while the request was under way. The acceptance is
        // taken out of the chain, and the connection is made connected just so that it can be
        // disconnected in the regular way.
        if (cc->state == kCc_Aborting) {
            ttp_os_log("CID %d aborting connection\n", cc->cid);
            cc->state = kCc_Connected;
            T_TtpMsg* rest = nullptr;
            for (T_TtpMsg* m = chain; m;) {
                T_TtpMsg* next = m->next;
                // The link is saved and cleared first, because ttp_chain appends whatever hangs on
                // the message it is given.
                m->next = nullptr;
                if (m != msg) rest = ttp_chain(rest, m);
                m = next;
            }
            // Fetched before the message is deleted, since its number is still needed to complete
            // the request.
            T_TtpMc* mc = msg->mc;
            mc->state = kMc_Answered;
            ttp_delete_msg(msg);
            ttp_sr_mc_complete(cc, mc->mseq);
            uint16_t code;
            return ttp_chain(rest, ttp_local_disconnect(cc, &code, 1));
        }
        cc->send_wind = cc->window;
        cc->state = kCc_Connected;
        if (cc->remote_ka == 0) {
            cc->ka_timeout = 60000;
            cc->remote_ka = 30000;
        }
        msg->type = kMsg_Accepted;
    } else {
        ttp_os_log("CID %d connection refused\n", cc->cid);
        cc->state = kCc_RemoteDisconnecting;
        msg->type = kMsg_Refused;
    }
    return chain;
}

// --- following the peer to a new address ---------------------------------------------

void ttp_peer_has_accept(T_TtpCc* cc)
{
    // The flag is cleared before sending, so the held disconnect is released once however often
    // this is called.
    if (!cc->disc_unheard) return;
    // The disconnect waited for this; the peer, which may be repeating a
    // request we now refuse, learns of it only when it goes.
    cc->disc_unheard = 0;
    ttp_os_log("CID %d disconnect after our accept goes out\n", cc->cid);
    cc->send_wind = cc->window;
    ttp_send_pending(cc);
}

// Returns true when the packet comes from the known address. A new port there is taken over at
// once; a new address gets a challenge, and cc->ep stays as it is until ttp_new_ep_ack sees the
// answer.
bool ttp_check_new_ep(T_TtpCc* cc, const T_TtpEp* source, uint16_t mseq, bool* port_changed)
{
    *port_changed = false;
    if (source->address == cc->ep.address) {
        cc->ep.relay = source->relay;
        if (source->port != cc->ep.port) {
            cc->ep.port = source->port;
            *port_changed = true;
        }
        return true;
    }
    ttp_os_log("CID %d m     %d     New EP observed send ack addr = %d port = %d\n", cc->cid, mseq, source->address,
               source->port);
    // Setting the low bit keeps the value from being 0, which means that no challenge is open. An
    // open one is sent again unchanged, so an answer to an earlier copy still matches.
    if (!cc->challenge) cc->challenge = random32() | 1;
    send_ep_word(cc, source, 0, cc->challenge);
    return false;
}

// Returns true when the acknowledgement ends here and false when the caller should process it as
// an ordinary one.
bool ttp_new_ep_ack(T_TtpCc* cc, const uint8_t* hdr, uint32_t length, const T_TtpEp* source, uint16_t* code)
{
    uint32_t value = 0;
    const bool has_word = find_ep_word(hdr, length, &value);
    const bool reply = be_get32(hdr) & kCw_Reply;
    if (source->address == cc->ep.address) {
        // An ordinary acknowledgement from the known address: it refreshes the port and relay, and
        // code is left untouched.
        if (!has_word) {
            cc->ep.port = source->port;
            cc->ep.relay = source->relay;
            return false;
        }
        // The answer goes to the known endpoint with the peer's value unchanged. A word that
        // already has the reply bit is not answered, or the two sides would echo each other
        // without end.
        if (!reply) send_ep_word(cc, &cc->ep, kCw_Reply, value);  // answer the peer's challenge
        *code = 0;
        return true;
    }
    if (reply && has_word && cc->challenge && value == cc->challenge) {
        ttp_os_log("CID %d m s   %d %d   New EP confirmed addr = %d port = %d\n", cc->cid, be_get16(hdr + 4), hdr[6],
                   source->address, source->port);
        cc->ep = *source;
        cc->challenge = 0;
        *code = 0;
        return true;
    }
    *code = kTtp_AckForeign;
    // True here as well, so an acknowledgement from an unconfirmed address does not reach the
    // caller's ordinary handling.
    return true;
}
