// Requests, routes and cancels. A REQ names a source, a session and the
// streams a destination wants; each node registers it, learns the routes
// towards the source and the destination, and passes a request on towards
// the source: the destination's own, or one consolidated request that stands
// for every destination sharing the route. A session that starts to
// consolidate tells upstream, in an RCA sent in front of its request, which
// individual requests the consolidated one replaces. Receive thread only.
#include <algorithm>
#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_access.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/log.h"

// Both take calls can yield null, and the callers here then carry on without the record. A taken
// record belongs to the session, in its rca or cons field, until the matching return call.
T_RcaRec* rfp_take_rca();
void rfp_return_rca(T_RcaRec* r);
T_ConsReq* rfp_take_cons();
void rfp_return_cons(T_ConsReq* r);

// Either half being nonzero counts as a route; only both zero means none is known yet.
static bool has_s_route(const T_dbD* d) { return d->sr_addr || d->sr_port; }
static bool has_reqdst(const T_dbAC* ac) { return ac->reqdst_addr || ac->reqdst_port; }
// Four bytes for each stream of the class. What lies beyond kREQ_AckArea plus this size is the
// client's tail, so the class byte decides where the tail starts.
static uint32_t ack_area(const uint8_t* req) { return 4 * RFP_ClassStreams(req[kREQ_Class]); }

// ---- registration

// The answer to a refused request: an ERR with its fields, to its sender.
static bool refuse(const uint8_t* req, uint32_t address, uint16_t port, uint8_t code)
{
    RFP_Write_ERR(req, address, port, code);
    return false;
}

// Undoes what a refused request may have created. The session goes first, because the source is
// dropped only once its session list is empty; records that still serve others stay.
static void forget_empty(T_dbS* s, T_dbAC* ac)
{
    if (ac && !ac->d_head) RFP_Delete_dbAC(ac);
    if (s && !s->ac_head) RFP_Delete_dbS(s);
}

// Keeps a copy of the request with its expiry (a local one lives a fixed time,
// a remote one sixteen repeat periods) and updates its acknowledgements; a
// new class or a changed acknowledgement makes the request due upstream now.
static void store_request(T_dbAC* ac, T_dbD* d, const uint8_t* req, bool local)
{
    const uint32_t now = rfp_now();
    // Compared before RFP_REQ_Copy overwrites the old class; afterwards the two would always be
    // equal.
    if (req[kREQ_Class] != d->req[kREQ_Class]) ac->req_repeat = now;
    RFP_REQ_Copy(d, req);
    // A repeat field of 5 means a request every 500 ticks of rfp_now, so a remote destination
    // expires after 8000 ticks without a new one.
    d->expiry = now + (local ? uint32_t{kRFP_LocalDLife} : 1600u * req[kREQ_Repeat]);
    const bool changed = local ? RFP_Ack_REQ_Inbound_Local(ac, d) : RFP_Ack_REQ_Inbound_Remote(ac, d);
    if (changed) ac->req_repeat = now;
}

// Finds or creates the source, session and destination of a request, and rewrites req in place.
// The out pointers are set only on true. False does not mean that nothing was kept: a request
// still waiting for its source route is stored, so a caller that ignores the result has to look
// the records up again.
bool RFP_RegisterREQ(uint8_t* req, uintptr_t handle, uint32_t address, uint16_t port,
                     const uint8_t* key, T_dbS** out_s, T_dbAC** out_ac, T_dbD** out_d)
{
    const bool local = port == kRFP_LocalPort;
    T_RFP_Head h;
    RFP_GetHead(req, &h);
    if (h.d_addr == 0) h.d_addr = local ? gUDP_Local_IP : address;
    if (h.d_port == 0) h.d_port = local ? gRFP_port.load() : port;
    // The filled-in destination goes back into the packet, so the stored copy, an ERR and later
    // lookups by header all carry the same endpoint. RFP_ProcessRCA relies on this when it finds
    // its replacements again.
    RFP_PutHead(req, &h);
    if (!local) {
        if (rfp_is_self(address, port)) {
            ttp_os_log("!Rejecting REQ local IP loopback S -> D %X %u %X %u\n", h.s_addr, h.s_port,
                       h.d_addr, h.d_port);
            return false;
        }
        // The sender is the very source it asks for. Like the case above, this is dropped with a
        // log line and no ERR, while the refusals further down do answer.
        if (address == h.s_addr && port == h.s_port) {
            ttp_os_log("!Rejecting REQ REQ_SAddr loopback S -> D %X %u %X %u\n", h.s_addr,
                       h.s_port, h.d_addr, h.d_port);
            return false;
        }
        // Only this node's own client asks for data to this node (a self
        // recording's loop-back request): a peer naming it as the
        // destination would make the node send to itself.
        if (rfp_is_self(h.d_addr, h.d_port)) {
            ttp_os_log("!Rejecting REQ D is this node S -> D %X %u %X %u\n", h.s_addr, h.s_port,
                       h.d_addr, h.d_port);
            return refuse(req, address, port, kERR_DestUnknown);
        }
        if (!RFP_Validate_D(h.d_addr, h.d_port)) return refuse(req, address, port, kERR_DestUnknown);
    }
    T_dbS* s = RFP_Find_dbS(h.s_addr, h.s_port);
    if (!s) {
        if (!RFP_Validate_S(h.s_addr, h.s_port))
            return refuse(req, address, port, kERR_SourceRefused);
        s = RFP_Create_dbS(h.s_addr, h.s_port);
        if (!s) return refuse(req, address, port, kERR_NoEntry);
        if (local) {
            // consolidate_init later names this endpoint as the destination of the consolidated
            // request. It is taken only when a local request creates the source, not from later
            // requests.
            s->lreq_addr = h.d_addr;
            s->lreq_port = h.d_port;
        }
    }
    // Zero leaves the stored handle alone; the replacement requests inside an RCA are registered
    // with zero.
    if (handle) s->handle = handle;
    if (local) {
        // The key itself is never logged.
        if (key) {
            if (!s->key_set) ttp_os_log("Set RFP decrypt data_key \n");
            memcpy(s->key, key, sizeof s->key);
            s->key_set = 1;
        } else if (s->key_set) {
            ttp_os_log("Clear RFP decrypt data_key \n");
            s->key_set = 0;
        }
    }
    T_dbAC* ac = RFP_Find_dbAC(s, h.ac);
    if (!ac) ac = RFP_Create_dbAC(s, h.ac);
    if (!ac) {
        if (!s->ac_head) RFP_Delete_dbS(s);
        return refuse(req, address, port, kERR_NoEntry);
    }
    T_dbD* d = RFP_Find_dbD(ac, h.d_addr, h.d_port);
    // Remembered here because d is filled in below, and only a newly created destination gets the
    // SAA at the end.
    const bool created = d == nullptr;
    if (!d) {
        uint8_t code = 0;
        T_PioStream* stream = nullptr;
        // These checks run only for a destination not yet known; a repeat finds its record and
        // skips them. With a local source the destination must also match a record from
        // RFP_Valid_D, which supplies the stream.
        if (!RFP_Validate_REQ_Src()) {
            code = kERR_NotRequester;
        } else if (s->local) {
            T_dbSDR* r = RFP_Valid_D(req);
            if (r) stream = r->stream;
            else code = kERR_DestUnknown;
        }
        if (!code) {
            d = RFP_Create_dbD(ac, req, address, port, stream);
            if (!d) code = kERR_NoEntry;
        }
        if (!d) {
            forget_empty(s, ac);
            return refuse(req, address, port, code);
        }
    }
    // A destination stays bound to the endpoint that first asked for it. A request for the same
    // destination from elsewhere is refused while that record exists.
    if (d->req_addr != address || d->req_port != port) {
        ttp_os_log("!REQSrc error S D %X %u %X %u\n", h.s_addr, h.s_port, h.d_addr, h.d_port);
        ttp_os_log("REQSrc Addr Port %X %u\n", d->req_addr, d->req_port);
        ttp_os_log("REQSrc Addr Port %X %u\n", address, port);
        return refuse(req, address, port, kERR_NotRequester);
    }
    if (!has_s_route(d)) {
        // A source can turn out to be local after its record was made. This must come before
        // RFP_Set_S_RAddr, which picks the route by s->local.
        if (!s->local && RFP_IsLocalSource(s->s_addr, s->s_port)) RFP_Update_dbS_Local(s);
        if (!RFP_Set_S_RAddr(s, ac, d)) {
            ttp_os_log("Wait for SRoute\n");
            // Kept, so that the request goes on when the route arrives.
            store_request(ac, d, req, local);
            return false;
        }
    }
    // The source route has to be settled first, since RFP_SetREQDst may use it as the request's
    // destination. Once set, it is not chosen again here.
    if ((ac->r_addr || ac->r_port) && !has_reqdst(ac)) RFP_SetREQDst(s, ac);
    // Runs before store_request because finding the hop can open mask_allowed, and the stored
    // request's mask is cut with that value.
    if (!d->rd_addr && !d->rd_port) RFP_Set_DDest(s, ac, d);
    store_request(ac, d, req, local);
    if (created && ac->avail) RFP_Write_SAA_ToD(s, d);
    *out_s = s;
    *out_ac = ac;
    *out_d = d;
    return true;
}

void RFP_ProcessREQ(const uint8_t* in, uintptr_t handle, uint32_t address, uint16_t port,
                    uint32_t, uint32_t, const uint8_t* key)
{
    uint8_t req[kRFP_MaxPacket];
    // Registration fills in zero destination fields, so it works on a private copy rather than on
    // the caller's packet.
    memcpy(req, in, RFP_Bytes(be_get16(in)));
    T_dbS* s;
    T_dbAC* ac;
    T_dbD* d;
    // A request without a usable request destination stays registered but is not sent on; a later
    // repeat comes through here again.
    if (RFP_RegisterREQ(req, handle, address, port, key, &s, &ac, &d) && has_reqdst(ac))
        RFP_ForwardREQ(s, ac, d);
}

// mask_req keeps what was asked for and mask_force what is permitted, and the stored packet
// carries the latter, so only permitted streams are asked for upstream. Asked 0xF0000000 with
// 0xC0000000 allowed gives 0xC0000000.
void RFP_REQ_Copy(T_dbD* d, const uint8_t* req)
{
    const uint32_t len = std::min<uint32_t>(RFP_Bytes(be_get16(req)), kRFP_MaxPacket);
    d->mask_req = be_get32(req + kHead_Mask);
    d->mask_force = d->mask_req & d->mask_allowed;
    memcpy(d->req, req, len);
    be_put32(d->req + kHead_Mask, d->mask_force);
    d->req_len = static_cast<uint16_t>(len);
}

// Setting request moves each existing session to the consolidating branch of RFP_ForwardREQ, and
// destinations made before the source was known to be local are marked to match.
void RFP_Update_dbS_Local(T_dbS* s)
{
    s->local = 1;
    for (T_dbAC* ac = s->ac_head; ac; ac = ac->next) {
        ac->request = ac->request_adt = 1;
        for (T_dbD* d = ac->d_head; d; d = d->next) d->local_s = 1;
    }
}

// ---- forwarding

// A session with destinations sharing its route towards S starts to
// consolidate; true when it switched now.
static bool update_dbAC_request(T_dbAC* ac)
{
    if (ac->request || ac->d_count < 2 || (!ac->r_addr && !ac->r_port)) return false;
    int same = 0;
    for (T_dbD* d = ac->d_head; d; d = d->next)
        if (d->sr_addr == ac->r_addr && d->sr_port == ac->r_port) same++;
    // Destinations on other routes do not count: of three destinations, one on the session's route
    // changes nothing, while two on it switch the session. RFP_ConsolidateREQ_Cancel can switch it
    // back.
    if (same < 2) return false;
    ac->request = ac->request_adt = 1;
    ttp_os_log("Update_dbAC_request set true\n");
    RFP_Ack_Keep(ac);
    return true;
}

// A session that does not consolidate passes each request on at once. A consolidating one sends
// when it has just switched or its repeat is due; in between, only a changed rate goes out.
void RFP_ForwardREQ(T_dbS* s, T_dbAC* ac, T_dbD* d)
{
    const bool switched = update_dbAC_request(ac);
    if (!ac->request) {
        RFP_Write_REQ(ac, d);
        return;
    }
    if (switched || rfp_due(ac->req_repeat, rfp_now())) {
        // The order matters: the rate is adjusted before the stored requests are merged, and the
        // merge may list every replaced destination in the RCA, from which the one named by the
        // outgoing request must then be removed, or upstream would be told to cancel it.
        RFP_BW_AdjustREQ_Rate(d);
        RFP_ConsolidateREQ(s, ac);
        RFP_RemoveREQD_FromRCA(ac);
        RFP_Write_REQ(ac, nullptr);
        return;
    }
    if (!RFP_BW_AdjustREQ_Rate(d) || !ac->cons) return;
    const uint16_t rate = RFP_ConsolidateREQ_Rate(ac);
    // Between repeats the consolidated packet is patched rather than rebuilt: with 300 in it, a
    // new maximum of 500 is sent at once, while another 300 sends nothing.
    if (rate == be_get16(ac->cons->pkt + kREQ_Kbps)) return;
    be_put16(ac->cons->pkt + kREQ_Kbps, rate);
    RFP_Write_REQ(ac, nullptr);
}

// The request a session sends: the destination's, the consolidated one, or
// that of the first destination on the session's route; its length in *len.
static const uint8_t* pick_request(T_dbAC* ac, T_dbD* d, uint32_t* len)
{
    if (d) {
        *len = d->req_len;
        return d->req;
    }
    if (ac->cons) {
        *len = RFP_Bytes(be_get16(ac->cons->pkt));
        return ac->cons->pkt;
    }
    // Reached when a consolidating session has no consolidated record, for example because it is
    // inactive, has a single destination or the pool was empty.
    for (T_dbD* x = ac->d_head; x; x = x->next)
        if (x->req_len && x->sr_addr == ac->r_addr && x->sr_port == ac->r_port) {
            *len = x->req_len;
            return x->req;
        }
    return nullptr;
}

void RFP_Write_REQ(T_dbAC* ac, T_dbD* d)
{
    if (!ac->d_head) return;
    if (!has_reqdst(ac)) {
        ttp_os_log("Skip Write_REQ no dest\n");
        return;
    }
    uint32_t len = 0;
    const uint8_t* req = pick_request(ac, d, &len);
    if (!req || len < kREQ_AckArea) {
        ttp_os_log("Skip Write_REQ no validated D\n");
        return;
    }
    const uint32_t now = rfp_now();
    // An inactive session asks quickly at first. With a repeat field of 5, each of the first five
    // remote sends is followed by a wait of 100 ticks, later ones by 500; an active session waits
    // 500 from the start. Deliveries to the local client do not raise reqs_sent.
    ac->req_repeat = now + ((ac->active || ac->reqs_sent > 4) ? req[kREQ_Repeat] * 100u : 100u);
    uint8_t out[kRFP_MaxPacket];
    if (ac->reqdst_port == kRFP_LocalPort) {
        memcpy(out, req, len);
        RFP_Ack_REQ_Outbound_Local(ac, out);
        // The acknowledgement step above has already run; a session on the local route hands
        // nothing to the client.
        if (ac->r_port == kRFP_LocalRoute) return;
        if (!ac->active) {
            // An inactive session asks for no streams yet. Only the outgoing copy is cleared, so
            // the stored request keeps its mask for when the session becomes active.
            be_put32(out + kHead_Mask, 0);
            ttp_os_log("Local REQ no active_AC\n");
        }
        RFP_RFP_ToLocal(out, 0, 0);
        return;
    }
    uint32_t front = 0;
    // The pending RCA is copied, not consumed: it goes out in front of each request until
    // RFP_FreeRCA drops it.
    if (ac->rca) {
        front = ac->rca_len;
        const uint8_t* r = ac->rca->pkt;
        ttp_os_log("Writing RCA for SAddr SPort DAddr DPort %X %u %X %u\n", be_get32(r + 4),
                   be_get16(r + 2), be_get32(r + kRCA_Dests), be_get16(r + kRCA_Dests + 4));
        if (r[kRCA_N] > 1)
            ttp_os_log("     2nd RCA DAddr DPort %X %u\n", be_get32(r + kRCA_Dests + 8),
                       be_get16(r + kRCA_Dests + 12));
        memcpy(out, r, front);
        // The client's tail is cut where the datagram would pass 1400 bytes.
        len = std::min(len, kRFP_MaxPacket - front) & ~3u;
    }
    uint8_t* q = out + front;
    memcpy(q, req, len);
    // Written again because the tail may just have been cut, and the receiver walks the packet by
    // this length.
    be_put16(q, RFP_Word(kRFP_REQ, len));
    RFP_Ack_REQ_Write(ac, q);
    if (!ac->active) {
        be_put32(q + kHead_Mask, 0);
        ttp_os_log("Remote REQ no active_AC\n");
    }
    const uint32_t total = front + len;
    // The first word covers the whole datagram. With an RCA in front it keeps the RCA kind but
    // takes in the request, which the receiver then reads as the replacement; without one it
    // repeats the REQ's own length.
    be_put16(out, RFP_Word(RFP_Kind(be_get16(out)), total));
    ac->reqs_sent++;
    if (rfp_send(out, total, ac->reqdst_addr, ac->reqdst_port) && ac->reqdst_nd)
        RFP_BW_I_dbND_Sent(ac->reqdst_nd, total, true);
}

// ---- consolidation

static T_ConsReq* consolidate_init(T_dbS* s, T_dbAC* ac)
{
    T_ConsReq* c = rfp_take_cons();
    if (!c) return nullptr;
    // The length of 0 is a placeholder that RFP_ConsolidateREQ overwrites once the tails are in. A
    // zero destination would be filled by the receiving node with the sender's endpoint.
    T_RFP_Head h{RFP_Word(kRFP_REQ, 0), s->s_port, s->s_addr, ac->ac, 0, s->lreq_addr,
                 s->lreq_port};
    RFP_PutHead(c->pkt, &h);
    ttp_os_log("creating cons. REQ for S = %X %u\n", s->s_addr, s->s_port);
    ac->cons = c;
    // With a local source there is no upstream node holding individual requests, so nothing needs
    // cancelling.
    if (s->local) return c;
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        ttp_os_log("Cons REQ => RCA S D %X %u %X %u\n", s->s_addr, s->s_port, d->d_addr,
                   d->d_port);
        if (!d->local_d) RFP_AddToAC_RCA(ac, d->d_addr, d->d_port);
    }
    return c;
}

// Rebuilds the session's one request from the stored requests on its route: highest rate, union of
// masks, sum of receivers and shortest repeat, with the client tails joined behind. An inactive
// session or one with fewer than two destinations is left as it is.
void RFP_ConsolidateREQ(T_dbS* s, T_dbAC* ac)
{
    if (!ac->active || ac->d_count < 2) return;
    T_ConsReq* c = ac->cons ? ac->cons : consolidate_init(s, ac);
    if (!c) return;
    uint8_t* p = c->pkt;
    const uint8_t cls = s->saa[kSAA_Class] & 3;
    // The low two bits hold the class and the upper six count rebuilds, wrapping at the end: 0x05
    // with class 2 becomes 0x0A, and 0xFF becomes just the class.
    p[kREQ_Class] = static_cast<uint8_t>(((p[kREQ_Class] & 0xFC) + 4) | cls);
    uint16_t kbps = 0;
    uint32_t mask = 0, receivers = 0;
    uint8_t repeat = 255, frames = 0;
    const uint32_t area = 4 * RFP_ClassStreams(cls);
    const uint32_t fixed = kREQ_AckArea + area;
    // An earlier build with a smaller class may have left tail bytes where this acknowledgement
    // area now lies.
    memset(p + kREQ_AckArea, 0, area);
    uint32_t len = fixed;
    const uint32_t limit = std::min<uint32_t>(kRFP_ConsTails, kRFP_MaxPacket - fixed);
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        if (d->sr_addr != ac->r_addr || d->sr_port != ac->r_port || d->req_len < kREQ_AckArea)
            continue;
        const uint8_t* q = d->req;
        kbps = std::max(kbps, be_get16(q + kREQ_Kbps));
        mask |= d->mask_force;
        receivers += be_get32(q + kREQ_Receivers);
        repeat = std::min(repeat, q[kREQ_Repeat]);
        const uint8_t f = q[kREQ_Frames] & 15;
        // A frames field of 0 ranks as 16, the largest, and is written back as 0 below: 4 and 7
        // give 7, while 4 and 0 give 0.
        frames = std::max<uint8_t>(frames, f ? f : 16);
        const uint32_t tail_at = kREQ_AckArea + ack_area(q);
        if (d->req_len <= tail_at) continue;
        uint32_t tail = d->req_len - tail_at;
        // Cut to the room left and rounded down to whole words: a tail of 30 bytes with 22 left
        // contributes 20. Once the room is used up, further tails add nothing, but their rates and
        // masks still count.
        tail = std::min(tail, fixed + limit - len) & ~3u;
        memcpy(p + len, q + tail_at, tail);
        len += tail;
    }
    be_put16(p, RFP_Word(kRFP_REQ, len));
    be_put32(p + kHead_Mask, mask);
    be_put16(p + kREQ_Kbps, kbps);
    be_put32(p + kREQ_Receivers, receivers);
    p[kREQ_Repeat] = repeat;
    p[kREQ_Frames] = frames == 16 ? 0 : frames;
    p[31] = 0;
}

uint16_t RFP_ConsolidateREQ_Rate(T_dbAC* ac)
{
    uint16_t kbps = 0;
    for (T_dbD* d = ac->d_head; d; d = d->next)
        if (d->req_len >= kREQ_AckArea) kbps = std::max(kbps, be_get16(d->req + kREQ_Kbps));
    return kbps;
}

void RFP_ConsolidateREQ_Cancel(T_dbAC* ac)
{
    if (!ac->cons) return;
    T_dbS* s = ac->owner;
    ttp_os_log("removing consol. REQ for S = %X %u\n", s->s_addr, s->s_port);
    // Read before the record goes back to the pool, as the RCA below still needs the endpoint.
    const uint32_t d_addr = be_get32(ac->cons->pkt + kHead_DAddr);
    const uint16_t d_port = be_get16(ac->cons->pkt + kHead_DPort);
    rfp_return_cons(ac->cons);
    ac->cons = nullptr;
    // Only a session with a remote source and a remote first destination returns to individual
    // requests. Upstream then knows it under the consolidated destination, which goes into the RCA
    // to be replaced by the survivor's own request.
    if (s->local || !ac->d_head || ac->d_head->local_d) return;
    ac->request = ac->request_adt = 0;
    ttp_os_log("Cancel_ConsREQ => RCA S D %X %u %X %u\n", s->s_addr, s->s_port, d_addr, d_port);
    RFP_AddToAC_RCA(ac, d_addr, d_port);
}

// ---- the pending RCA record

void RFP_InitRCA(T_dbAC* ac)
{
    T_RcaRec* r = rfp_take_rca();
    if (!r) return;
    T_dbS* s = ac->owner;
    be_put16(r->pkt, RFP_Word(kRFP_RCA, 0));
    be_put16(r->pkt + 2, s->s_port);
    be_put32(r->pkt + 4, s->s_addr);
    be_put32(r->pkt + 8, ac->ac);
    ac->rca = r;
    ac->rca_len = kRCA_Dests;
}

void RFP_FreeRCA(T_dbAC* ac)
{
    if (ac->rca) rfp_return_rca(ac->rca);
    ac->rca = nullptr;
    ac->rca_len = 0;
}

void RFP_AddToAC_RCA(T_dbAC* ac, uint32_t address, uint16_t port)
{
    if (!ac->rca) RFP_InitRCA(ac);
    if (!ac->rca) return;
    uint8_t* p = ac->rca->pkt;
    const uint32_t n = p[kRCA_N];
    // A full list drops further destinations silently, and one already listed is not added twice.
    if (n >= kRCA_MaxDests) return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = p + kRCA_Dests + i * kRCA_DestSize;
        if (be_get32(e) == address && be_get16(e + 4) == port) return;
    }
    uint8_t* e = p + kRCA_Dests + n * kRCA_DestSize;
    be_put32(e, address);
    be_put16(e + 4, port);
    be_put16(e + 6, 0);
    // Announces one replacement request, the REQ that RFP_Write_REQ places behind the RCA.
    p[kRCA_M] = 1;
    p[kRCA_N] = static_cast<uint8_t>(n + 1);
    ac->rca_len += kRCA_DestSize;
}

// Takes the destination of the next request out of the cancel list. Once no consolidated request
// exists, that is the first destination, so a survivor with the same endpoint as the consolidated
// one is not cancelled.
void RFP_RemoveREQD_FromRCA(T_dbAC* ac)
{
    if (!ac->d_head || !ac->rca) return;
    const uint8_t* req = ac->cons ? ac->cons->pkt : ac->d_head->req;
    uint8_t* p = ac->rca->pkt;
    if (be_get32(req + kHead_AC) != be_get32(p + 8)) return;
    const uint32_t d_addr = be_get32(req + kHead_DAddr);
    const uint16_t d_port = be_get16(req + kHead_DPort);
    ttp_os_log("RemoveREQD\n");
    ttp_os_log("REQ D to preserve A P %X %u\n", d_addr, d_port);
    const uint32_t n = p[kRCA_N];
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = p + kRCA_Dests + i * kRCA_DestSize;
        if (be_get32(e) != d_addr || be_get16(e + 4) != d_port) continue;
        ttp_os_log("Removing D from RCA\n");
        // Closes the gap: removing the first of three entries moves two, removing the last moves
        // none.
        memmove(e, e + kRCA_DestSize, (n - 1 - i) * kRCA_DestSize);
        p[kRCA_N] = static_cast<uint8_t>(n - 1);
        ac->rca_len -= kRCA_DestSize;
        break;
    }
    // An RCA that cancels nobody is dropped, and the next request travels alone.
    if (p[kRCA_N] == 0) RFP_FreeRCA(ac);
}

// ---- routes

void RFP_SetREQDst(T_dbS* s, T_dbAC* ac)
{
    uint32_t a;
    uint16_t p;
    // Address and port are packed into one value, the port in the low 16 bits, so a single load
    // gives a matching pair. Zero means no such node is set; otherwise it takes precedence over
    // the learned route, though not over a local source.
    const uint64_t node = gREQ_RFPNodeAA.load(std::memory_order_acquire);
    if (s->local) {
        a = gUDP_Local_IP;
        p = kRFP_LocalPort;
    } else if (node) {
        a = static_cast<uint32_t>(node >> 16);
        p = static_cast<uint16_t>(node);
    } else if (ac->r_port == kRFP_LocalRoute) {
        a = gUDP_Local_IP;
        p = kRFP_LocalPort;
    } else {
        a = ac->r_addr;
        p = ac->r_port;
    }
    RFP_FAddr_Set(s, a, p);
    if (rfp_is_client(a, p)) RFP_FAddr_Set(s, gUDP_Local_IP, gRFP_port);
    T_dbND* nd = RFP_Find_dbND(a, p);
    if (!nd) nd = RFP_Create_dbND(a, p);
    // Without a hop record the session keeps no request destination; the
    // next request tries again.
    if (!nd) return;
    // The new reference is taken before the old one is released, so choosing the same hop again
    // never leaves it without a reference.
    nd->refs++;
    nd->valid = 1;
    if (ac->reqdst_nd) RFP_Release_dbND(ac->reqdst_nd);
    ac->reqdst_nd = nd;
    ac->reqdst_addr = a;
    ac->reqdst_port = p;
}

bool RFP_Set_S_RAddr(T_dbS* s, T_dbAC* ac, T_dbD* d)
{
    uint32_t a;
    uint16_t p;
    if (s->local) {
        a = gUDP_Local_IP;
        p = gRFP_port;
    } else if (T_dbSDR* r = RFP_Find_dbSDR_P(d->s_addr, d->s_port, ac->ac, d->d_addr, d->d_port)) {
        a = r->rs_addr;
        p = r->rs_port;
        ttp_os_log("Found static SRoute S -> R %X %u %X %u\n", d->s_addr, d->s_port, a, p);
        RFP_FAddr_Set(s, a, p);
    } else {
        ttp_os_log("!!RFP_Set_SRAddr Unknown S SAC %X %u %X\n", d->s_addr, d->s_port, ac->ac);
        RFP_Find_dbSDR_Debug(d->s_addr, d->s_port, d->d_addr, d->d_port);
        // No static route matches, so the requester is asked for one. The route stays empty, and
        // the next request for this destination tries again.
        RFP_Write_SLR(kSLR_reqS, d->req_addr, d->req_port, d->s_addr, d->s_port, ac->ac,
                      d->d_addr, d->d_port, d->srac, 0, 0);
        return false;
    }
    const uint32_t now = rfp_now();
    if (!d->sr_first) d->sr_first = now;
    d->sr_last = now;
    d->sr_addr = a;
    d->sr_port = p;
    // The session takes over the route found last. Destinations whose own route equals it are the
    // ones that share a consolidated request.
    ac->r_addr = a;
    ac->r_port = p;
    return true;
}

// Does nothing until both the hop and the source route are known. The mask inside the stored
// packet follows only with the next RFP_REQ_Copy.
void rfp_allow_all(T_dbD* d)
{
    if (!d->d_nd || !has_s_route(d)) return;
    d->mask_allowed = 0xFFFFFFFFu;
    d->mask_force = d->mask_req;
}

// Finds where data for the destination goes: this node itself, straight back to a requester that
// is the destination, or a static route. Failing these it asks the requester and leaves rd_addr
// and rd_port empty, so the next request comes here again.
void RFP_Set_DDest(T_dbS* s, T_dbAC* ac, T_dbD* d)
{
    uint32_t a;
    uint16_t p;
    if (d->local_d) {
        a = gUDP_Local_IP;
        p = gRFP_port;
        ttp_os_log("Set_DDest is localD D R %X %u %X %u\n", d->d_addr, d->d_port, a, p);
    } else if (d->req_addr == d->d_addr && d->req_port == d->d_port) {
        a = d->req_addr;
        p = d->req_port;
        ttp_os_log("Set_DDest is REQ src %X %u\n", a, p);
    } else {
        T_dbSDR* r = gdbSDRListHead;
        for (; r; r = r->next)
            if (r->s_addr == d->s_addr && r->s_port == d->s_port && r->ac == ac->ac &&
                r->d_addr == d->d_addr && r->d_port == d->d_port && (r->rd_addr || r->rd_port))
                break;
        if (!r) {
            ttp_os_log("!!Unknown D %X %u\n", d->d_addr, d->d_port);
            RFP_Find_dbSDR_Debug(d->s_addr, d->s_port, d->d_addr, d->d_port);
            ttp_os_log("Set_DDest req D %X %u\n", d->d_addr, d->d_port);
            RFP_Write_SLR(kSLR_reqD, d->req_addr, d->req_port, d->s_addr, d->s_port, ac->ac,
                          d->d_addr, d->d_port, d->drac, 0, 0);
            return;
        }
        a = r->rd_addr;
        p = r->rd_port;
        ttp_os_log("Set_DDest found static route D R %X %u %X %u\n", d->d_addr, d->d_port, a, p);
    }
    d->rd_addr = a;
    d->rd_port = p;
    RFP_Set_dbND(d, s->local || ac->avail);
    rfp_allow_all(d);
}

void RFP_Set_dbND(T_dbD* d, bool forwarding)
{
    if (d->d_nd) {
        ttp_os_log("RFP_Set_dbND dbD_dbND already set!\n");
        return;
    }
    T_dbND* nd = RFP_Find_dbND(d->rd_addr, d->rd_port);
    // Noted before a new hop is made, because the fast start below is begun here only for a hop
    // that was already in use.
    const bool existed = nd != nullptr;
    if (!nd) {
        nd = RFP_Create_dbND(d->rd_addr, d->rd_port);
        if (!nd) return;
        if (d->local_d && !nd->local) {
            ttp_os_log("local D with ND_local false %X %u\n", d->rd_addr, d->rd_port);
            nd->local = 1;
        }
    }
    nd->refs++;
    d->d_nd = nd;
    ttp_os_log("dbD_dbND set dbND D R %X %u %X %u\n", d->d_addr, d->d_port, nd->address, nd->port);
    nd->forwarding = forwarding;
    if (has_s_route(d) && existed) RFP_BW_FastStartBegin(nd, false);
}

// ---- cancels

// Fills a listed destination's zeros the way the sender's requests were filled.
static void rca_dest(const uint8_t* e, uint32_t address, uint16_t port, uint32_t* a, uint16_t* p)
{
    const bool local = port == kRFP_LocalPort;
    *a = be_get32(e);
    *p = be_get16(e + 4);
    if (*a == 0) *a = local ? gUDP_Local_IP : address;
    if (*p == 0) *p = local ? gRFP_port.load() : port;
}

// Each replacement takes at least kREQ_AckArea bytes, so an RCA of at most kRFP_MaxPacket bytes
// cannot hold more, whatever its count byte claims.
constexpr uint32_t kMaxReplacements = uint32_t{kRFP_MaxPacket} / kREQ_AckArea;

// Works in three steps: register the replacements, cancel the listed destinations, then forward
// the replacements. Registering first keeps a session from being emptied and torn down when its
// last destination is merely being replaced. An RCA for an unknown source is ignored, replacements
// included.
void RFP_ProcessRCA(const uint8_t* rca, uint32_t address, uint16_t port, uint32_t, uint32_t)
{
    const uint16_t s_port = be_get16(rca + 2);
    const uint32_t s_addr = be_get32(rca + 4), code = be_get32(rca + 8);
    T_dbS* s = RFP_Find_dbS(s_addr, s_port);
    if (!s) return;
    const uint32_t total = RFP_Bytes(be_get16(rca));
    const uint32_t n = rca[kRCA_N], m = rca[kRCA_M];
    // Replacement requests, walked while each is a whole REQ inside the RCA.
    static uint8_t reqs[kMaxReplacements][kRFP_MaxPacket];
    uint32_t count = 0;
    for (uint32_t off = kRCA_Dests + n * kRCA_DestSize; count < m && off + kREQ_AckArea <= total;) {
        const uint8_t* q = rca + off;
        const uint32_t len = RFP_Bytes(be_get16(q));
        // The first piece that is not a whole REQ ends the walk; those before it still count.
        if (RFP_Kind(be_get16(q)) != kRFP_REQ || len < kREQ_AckArea + ack_area(q) ||
            len > total - off)
            break;
        memcpy(reqs[count], q, len);
        ttp_os_log("Registering replacement REQ\n");
        T_dbS* rs;
        T_dbAC* rac;
        T_dbD* rd;
        RFP_RegisterREQ(reqs[count], 0, address, port, nullptr, &rs, &rac, &rd);
        count++;
        off += len;
    }
    // Looked up afresh, since a refused registration can delete an emptied source and leave the
    // earlier pointer stale.
    s = RFP_Find_dbS(s_addr, s_port);
    T_dbAC* ac = RFP_Find_dbAC(s, code);
    if (ac) {
        ttp_os_log("Cancel D for S %X %u\n", s_addr, s_port);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a;
            uint16_t p;
            rca_dest(rca + kRCA_Dests + i * kRCA_DestSize, address, port, &a, &p);
            ttp_os_log("Cancel D %X %u\n", a, p);
            T_dbD* d = RFP_Find_dbD(ac, a, p);
            if (!d) continue;
            // Only the endpoint that made the request may cancel it.
            if (d->req_addr == address && d->req_port == port) {
                ttp_os_log("recv RCA cancel S D %X %u %X %u\n", s_addr, s_port, a, p);
                RFP_Delete_dbD(d);
            } else {
                ttp_os_log("REQ source does not match\n");
            }
        }
        if (count == 0 && ac->d_count == 0) {
            RFP_Cancel_dbAC(s, ac);
            if (!s->ac_head) RFP_Delete_dbS(s);
            return;
        }
        if (ac->cons && ac->d_count < 2) RFP_ConsolidateREQ_Cancel(ac);
        // Without replacements the changed set of destinations is sent upstream now; with them,
        // the forwarding below does so.
        if (count == 0) {
            RFP_ConsolidateREQ(s, ac);
            RFP_RemoveREQD_FromRCA(ac);
            RFP_Write_REQ(ac, nullptr);
            return;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        T_RFP_Head h;
        RFP_GetHead(reqs[i], &h);
        // Found again by header because registration may have refused a request and the cancels
        // may have deleted records; such requests are skipped.
        T_dbS* rs = RFP_Find_dbS(h.s_addr, h.s_port);
        T_dbAC* rac = RFP_Find_dbAC(rs, h.ac);
        T_dbD* rd = RFP_Find_dbD(rac, h.d_addr, h.d_port);
        if (!rd) continue;
        ttp_os_log("Processing replacement REQ\n");
        if (has_reqdst(rac)) RFP_ForwardREQ(rs, rac, rd);
    }
}

void RFP_ProcessRCA_Local(const uint8_t* rca)
{
    // The client's requests were registered under the local port, so its cancels must come from
    // the same endpoint to match.
    RFP_ProcessRCA(rca, gUDP_Local_IP, kRFP_LocalPort, 0, 0);
    T_dbS* s = RFP_Find_dbS(be_get32(rca + 4), be_get16(rca + 2));
    if (!s) return;
    // The source can outlive the client's cancel when others still want it. The handle is needed
    // to clear the client's packets, so it is zeroed only afterwards.
    RFP_Ack_ClearUserPackets(s->handle);
    s->handle = 0;
}
