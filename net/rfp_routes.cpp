// Errors and route set-up. An ERR tells the node that sent a request why it
// was refused or that its session ended; it travels from the source side
// towards the destinations and is believed only from the session's request
// destination. An SLR asks for or answers the route towards a source or a
// destination, hop by hop, matched by the correlators of the destination
// record; three SLR types carry the local client's static routes, the base
// from which every other route is learned. Receive thread only.
#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/log.h"

// Each ERR or SLR is unpacked, matched to its source, session and destination records, then
// answered, passed on or dropped with a log line. The writers pack the packet on the stack and
// either deliver it locally or send it, and bandwidth is charged only when the send succeeds.
// RFP_ProcessSLR gathers the packet, its sender and the records into one Slr for the handler of
// its type. Requests travel along addresses kept in the records, and a setS or setD changes routes
// only if its correlator matches the destination record.
void rfp_write_err(const T_RFP_Err& e, uint32_t to_addr, uint16_t to_port)
{
    uint8_t err[kERR_Size];
    RFP_PutERR(err, &e);
    ttp_os_log("Writing ERR to S %X %u code %u to %X %u\n", e.s_addr, e.s_port, e.code, to_addr,
               to_port);
    if (RFP_IsLocalDest(to_addr, to_port)) {
        RFP_RFP_ToLocal(err, 0, 0);
        return;
    }
    ttp_os_log("Forward RFP error to %X %u\n", to_addr, to_port);
    if (rfp_send(err, sizeof err, to_addr, to_port)) RFP_BW_I_Misc_Sent(to_addr, to_port, kERR_Size);
}

void RFP_Write_ERR(const uint8_t* head, uint32_t to_addr, uint16_t to_port, uint8_t code)
{
    T_RFP_Head h;
    RFP_GetHead(head, &h);
    rfp_write_err(T_RFP_Err{h.s_port, h.s_addr, h.ac, h.d_addr, h.d_port, code}, to_addr, to_port);
}

void RFP_ProcessERR(const uint8_t* err, uint32_t address, uint16_t port)
{
    T_RFP_Err e;
    RFP_GetERR(err, &e);
    ttp_os_log("ProcessERR code from %u %X %u\n", e.code, address, port);
    ttp_os_log("ERR S D %X %u %X %u\n", e.s_addr, e.s_port, e.d_addr, e.d_port);
    T_dbS* s = RFP_Find_dbS(e.s_addr, e.s_port);
    if (!s) {
        ttp_os_log("dbS not found\n");
        return;
    }
    T_dbAC* ac = RFP_Find_dbAC(s, e.ac);
    if (!ac) {
        ttp_os_log("dbAC not found\n");
        return;
    }
    if (ac->reqdst_addr != address || ac->reqdst_port != port) {
        ttp_os_log("Wrong src addr\n");
        return;
    }
    if (e.code == kERR_DestUnknown) {
        if (T_dbD* d = RFP_Find_dbD(ac, e.d_addr, e.d_port)) {
            // The requester is told first, because the record that holds its address is freed on
            // the next line.
            rfp_write_err(e, d->req_addr, d->req_port);
            RFP_Delete_dbD(d);
            RFP_Deleted_D(s, ac);
            if (!s->ac_head) RFP_Delete_dbS(s);
            return;
        }
        // The destination is not in this session, so the refusal goes to the requester of each
        // destination that is not local. With three destinations, one of them local, two ERRs
        // leave.
        for (T_dbD* d = ac->d_head; d; d = d->next)
            if (!d->local_d) rfp_write_err(e, d->req_addr, d->req_port);
        return;
    }
    if (e.code == kERR_SessionGone) {
        ttp_os_log("RFP SAC unavailable for S = %X %u\n", e.s_addr, e.s_port);
        // The source must not keep an active pointer to a session about to be cancelled, so both
        // sides of the link are cleared first.
        if (s->active == ac) {
            s->active = nullptr;
            ac->active = 0;
        }
        RFP_Cancel_dbAC(s, ac);
        if (!s->ac_head) RFP_Delete_dbS(s);
    }
}

// Takes an ERR from the local client, which may leave the source as 0. The gaps are filled from
// the tables and the packet runs through RFP_ProcessERR with the client's endpoint as sender, so
// it takes effect only if that endpoint is the session's request destination.
void RFP_ProcessERR_Local(const uint8_t* in)
{
    T_RFP_Err e;
    RFP_GetERR(in, &e);
    if (e.s_addr == 0) {
        // Address 0: the local source, by access code or its active session.
        T_dbS* s = RFP_Find_LocalS();
        if (!s) return;
        T_dbAC* ac = RFP_Find_dbAC(s, e.ac);
        if (!ac) {
            ttp_os_log("RFP_ProcessERR_Local dbAC not found AC %X\n", e.ac);
            // The active session stands in only for access code 0; a nonzero code that matches
            // nothing is dropped rather than applied to a different session.
            if (e.ac != 0 || !s->active) return;
            ac = s->active;
        }
        e.s_addr = s->s_addr;
        e.s_port = s->s_port;
        e.ac = ac->ac;
    }
    uint8_t err[kERR_Size];
    RFP_PutERR(err, &e);
    RFP_ProcessERR(err, gUDP_Local_IP, kRFP_LocalPort);
}

// With r_addr and r_port 0, the receiver uses the sender's own endpoint as R.
void RFP_Write_SLR(uint8_t type, uint32_t to_addr, uint16_t to_port, uint32_t s_addr,
                   uint16_t s_port, uint32_t ac, uint32_t d_addr, uint16_t d_port,
                   uint32_t correlator, uint32_t r_addr, uint16_t r_port)
{
    ttp_os_log("Writing SLR type AC dest %u %X %X %u\n", type, ac, to_addr, to_port);
    ttp_os_log("S D %X %u %X %u\n", s_addr, s_port, d_addr, d_port);
    ttp_os_log("R %X %u\n", r_addr, r_port);
    uint8_t slr[kSLR_Size];
    T_RFP_Slr v{s_port, s_addr, ac, correlator, d_addr, d_port, r_port, r_addr, type};
    RFP_PutSLR(slr, &v);
    if (RFP_IsLocalDest(to_addr, to_port)) {
        RFP_RFP_ToLocal(slr, 0, 0);
        return;
    }
    if (rfp_send(slr, sizeof slr, to_addr, to_port)) RFP_BW_I_Misc_Sent(to_addr, to_port, kSLR_Size);
}

namespace {

// One SLR being processed, with its sender and the requester of types 1 to 3.
struct Slr {
    T_RFP_Slr v;
    uint32_t from_addr;
    uint16_t from_port;
    uint32_t req_addr;    // R, or the sender when R's field is 0
    uint16_t req_port;
    T_dbS* s;
    T_dbAC* ac;
    T_dbD* d;
};

void fail(const Slr& x, const char* what)
{
    ttp_os_log(what, x.v.s_addr, x.v.s_port, x.v.ac);
    ttp_os_log("dAddr dPort %X %u\n", x.v.d_addr, x.v.d_port);
}

// Sends an SLR of the processed one's session onwards.
void pass(const Slr& x, uint8_t type, uint32_t to_addr, uint16_t to_port, uint32_t d_addr,
          uint16_t d_port, uint32_t correlator, uint32_t r_addr, uint16_t r_port,
          const char* loop_log)
{
    // The next hop is the node this SLR came from, so sending would only bounce it back.
    if (to_addr == x.from_addr && to_port == x.from_port) {
        ttp_os_log(loop_log);
        return;
    }
    RFP_Write_SLR(type, to_addr, to_port, x.v.s_addr, x.v.s_port, x.v.ac, d_addr, d_port,
                  correlator, r_addr, r_port);
}

bool from_reqdst(const Slr& x)
{
    return x.ac && x.ac->reqdst_addr == x.from_addr && x.ac->reqdst_port == x.from_port;
}

// A REQ head naming the SLR's source, session and destination.
void slr_head(const Slr& x, uint8_t* head)
{
    T_RFP_Head h{RFP_Word(kRFP_REQ, kREQ_AckArea), x.v.s_port, x.v.s_addr, x.v.ac, 0, x.v.d_addr,
                 x.v.d_port};
    RFP_PutHead(head, &h);
}

// The source's own node answers the request directly. Elsewhere it must come from the session's
// request destination, and it then moves down to the requester of D or straight to a route already
// learned.
void req_s(Slr& x)
{
    const char* loop = "kSLR_reqS loopback skipped \n";
    if (RFP_IsLocalSource(x.v.s_addr, x.v.s_port)) {
        uint8_t head[kREQ_AckArea] = {};
        slr_head(x, head);
        if (!RFP_Valid_D(head)) {
            RFP_Write_ERR(head, x.from_addr, x.from_port, kERR_DestUnknown);
            return;
        }
        ttp_os_log("kSLR_reqS register self\n");
        // Records the requester as next hop for D, then answers it. The correlator goes back
        // unchanged because set_s compares it with srac, and R is 0 so that set_s takes this node,
        // the sender, as the route.
        RFP_Valid_D_Set(head, x.req_addr, x.req_port);
        RFP_Write_SLR(kSLR_setS, x.req_addr, x.req_port, x.v.s_addr, x.v.s_port, x.v.ac,
                      x.v.d_addr, x.v.d_port, x.v.correlator, 0, 0);
        return;
    }
    if (!x.ac) {
        ttp_os_log("kSLR_reqS dbAC not found S AC %X %u %X\n", x.v.s_addr, x.v.s_port, x.v.ac);
        return;
    }
    if (!from_reqdst(x)) {
        ttp_os_log("kSLR_reqS rejected srcAddr not REQDst\n");
        return;
    }
    if (RFP_IsLocalDest(x.v.d_addr, x.v.d_port)) {
        // This node is the destination and the session has no R yet, so the request is restated
        // for each downstream destination with that record's own srac. R 0 makes this node the
        // requester.
        if (!x.ac->r_addr && !x.ac->r_port) {
            for (T_dbD* d = x.ac->d_head; d; d = d->next) {
                ttp_os_log("kSLR_reqS found dbD forward req\n");
                pass(x, kSLR_reqS, d->req_addr, d->req_port, d->d_addr, d->d_port, d->srac, 0, 0,
                     loop);
            }
            return;
        }
        ttp_os_log("kSLR_reqS found dbAC_RAddr forward req\n");
        pass(x, kSLR_reqS, x.ac->r_addr, x.ac->r_port, x.v.d_addr, x.v.d_port, x.v.correlator,
             x.req_addr, x.req_port, loop);
        return;
    }
    if (!x.d) {
        fail(x, "kSLR_getS dbD not found S AC %X %u %X\n");
        return;
    }
    uint32_t to_addr = x.d->req_addr;
    uint16_t to_port = x.d->req_port;
    if (x.d->sr_addr || x.d->sr_port) {
        ttp_os_log("kSLR_reqS found dbD_SRAddr forward req to S\n");
        to_addr = x.d->sr_addr;
        to_port = x.d->sr_port;
    } else {
        ttp_os_log("kSLR_reqS forward req downstream\n");
    }
    pass(x, kSLR_reqS, to_addr, to_port, x.v.d_addr, x.v.d_port, x.v.correlator, x.req_addr,
         x.req_port, loop);
}

// Finding x.d implies that x.ac and x.s exist, as each lookup starts from the one before, so they
// are used without tests.
void set_s(Slr& x)
{
    const uint32_t r_addr = x.v.r_addr ? x.v.r_addr : x.from_addr;
    const uint16_t r_port = x.v.r_port ? x.v.r_port : x.from_port;
    if (!x.d) return fail(x, "kSLR_setS dbD not found S AC %X %u %X\n");
    // srac holds the creation time of the record, so an answer meant for an earlier record of the
    // same destination normally fails here.
    if (x.v.correlator != x.d->srac) return fail(x, "kSLR_setS dbD_SRAC mismatch S DAC %X %u %X\n");
    const uint32_t now = rfp_now();
    x.d->sr_addr = r_addr;
    x.d->sr_port = r_port;
    if (!x.d->sr_first) x.d->sr_first = now;
    x.d->sr_last = now;
    ttp_os_log("kSLR_setS S R %X %u %X %u\n", x.v.s_addr, x.v.s_port, r_addr, r_port);
    // The first R learned becomes the session's; a later, different one is logged and leaves the
    // session's R as it was.
    if (!x.ac->r_addr && !x.ac->r_port) {
        x.ac->r_addr = r_addr;
        x.ac->r_port = r_port;
    } else if (x.ac->r_addr != r_addr || x.ac->r_port != r_port) {
        ttp_os_log("!SRoute conflict!\n");
    }
    RFP_FAddr_Set(x.s, r_addr, r_port);
    rfp_allow_all(x.d);
    // Only what is still missing is filled in. The last test reads reqdst again because
    // RFP_SetREQDst may just have set it, and a REQ needs somewhere to go.
    if (!x.ac->reqdst_addr && !x.ac->reqdst_port) RFP_SetREQDst(x.s, x.ac);
    if (!x.d->rd_addr && !x.d->rd_port) RFP_Set_DDest(x.s, x.ac, x.d);
    if (x.ac->reqdst_addr || x.ac->reqdst_port) RFP_ForwardREQ(x.s, x.ac, x.d);
}

// Forwarding keeps the first requester in R, so the destination can answer that node directly
// instead of hop by hop.
void req_d(Slr& x)
{
    if (!x.ac) return fail(x, "kSLR_reqD dbAC not found S AC %X %u %X\n");
    if (!from_reqdst(x)) {
        ttp_os_log("kSLR_reqD rejected srcAddr not REQDst\n");
        return;
    }
    if (RFP_IsLocalDest(x.v.d_addr, x.v.d_port)) {
        ttp_os_log("kSLR_reqD send setD is me %X %u\n", x.req_addr, x.req_port);
        RFP_Write_SLR(kSLR_setD, x.req_addr, x.req_port, x.v.s_addr, x.v.s_port, x.v.ac,
                      x.v.d_addr, x.v.d_port, x.v.correlator, 0, 0);
        RFP_FAddr_Set(x.s, x.req_addr, x.req_port);
        return;
    }
    if (!x.d) return fail(x, "kSLR_reqD dbD not found S AC %X %u %X\n");
    ttp_os_log("kSLR_reqD forward reqD \n");
    pass(x, kSLR_reqD, x.d->req_addr, x.d->req_port, x.v.d_addr, x.v.d_port, x.v.correlator,
         x.req_addr, x.req_port, "kSLR_reqD loopback skipped \n");
}

// The route learned is the sender itself; the R field is not used, unlike in set_s.
void set_d(Slr& x)
{
    if (!x.d) return fail(x, "kSLR_setD dbD not found S AC %X %u %X\n");
    if (x.v.correlator != x.d->drac) return fail(x, "kSLR_setD dbD_DRAC mismatch S DAC %X %u %X\n");
    x.d->rd_addr = x.from_addr;
    x.d->rd_port = x.from_port;
    RFP_Set_dbND(x.d, x.s->local || x.ac->avail);
    rfp_allow_all(x.d);
    ttp_os_log("kSLR dbND D -> R %X %u %X %u\n", x.v.d_addr, x.v.d_port, x.from_addr, x.from_port);
}

// Types 5 and 6: the static route of the key, with a route towards S when
// one exists, else a new one.
T_dbSDR* static_route(const Slr& x, const char* found)
{
    // Only a record with a next hop towards S is matched, so a setSS with a nonzero R followed by
    // a setSD of the same key fills one record.
    T_dbSDR* r = RFP_Find_dbSDR_P(x.v.s_addr, x.v.s_port, x.v.ac, x.v.d_addr, x.v.d_port);
    if (r) {
        ttp_os_log(found, r->rs_addr, r->rs_port, r->rd_addr, r->rd_port);
        return r;
    }
    return RFP_Create_dbSDR(x.v.s_addr, x.v.s_port, x.v.ac, x.v.d_addr, x.v.d_port);
}

}  // namespace

void RFP_ProcessSLR(const uint8_t* slr, uint32_t address, uint16_t port, T_PioStream* stream)
{
    Slr x{};
    RFP_GetSLR(slr, &x.v);
    x.from_addr = address;
    x.from_port = port;
    ttp_os_log("Process SLR type AC src %u %X %X %u\n", x.v.type, x.v.ac, address, port);
    ttp_os_log("S D %X %u %X %u\n", x.v.s_addr, x.v.s_port, x.v.d_addr, x.v.d_port);
    ttp_os_log("R %X %u\n", x.v.r_addr, x.v.r_port);
    // Each lookup accepts null from the one before, so an unknown source leaves all three null and
    // the handlers decide what that means.
    x.s = RFP_Find_dbS(x.v.s_addr, x.v.s_port);
    x.ac = RFP_Find_dbAC(x.s, x.v.ac);
    x.d = RFP_Find_dbD(x.ac, x.v.d_addr, x.v.d_port);
    x.req_addr = x.v.r_addr ? x.v.r_addr : address;
    x.req_port = x.v.r_port ? x.v.r_port : port;
    // True only for this node's address with kRFP_LocalPort. The three static route types need it;
    // the other types do not look at it.
    const bool client = rfp_is_client(address, port);
    switch (x.v.type) {
    case kSLR_reqS: req_s(x); break;
    case kSLR_setS: set_s(x); break;
    case kSLR_reqD: req_d(x); break;
    case kSLR_setD: set_d(x); break;
    case kSLR_setSS:
        if (!client) {
            ttp_os_log("kSLR_setSS from remote addr ignored\n");
        } else if (T_dbSDR* r = static_route(x, "kSLR_SetSS found existing SR DR %X %u %X %u\n")) {
            r->rs_addr = x.v.r_addr;
            r->rs_port = x.v.r_port;
            ttp_os_log("RFP_Set_SDRout S -> R %X %u %X %u\n", x.v.s_addr, x.v.s_port, x.v.r_addr,
                       x.v.r_port);
        }
        break;
    case kSLR_setSD:
        if (!client) {
            ttp_os_log("kSLR_setSD from remote addr ignored\n");
        } else if (T_dbSDR* r = static_route(x, "kSLR_SetSD found existing SR DR %X %u %X %u\n")) {
            r->stream = stream;
            r->rd_addr = x.v.r_addr;
            r->rd_port = x.v.r_port;
            ttp_os_log("RFP_Set_SDRout D -> R %X %u %X %u\n", x.v.d_addr, x.v.d_port, x.v.r_addr,
                       x.v.r_port);
        }
        break;
    case kSLR_delSDS:
        if (!client) ttp_os_log("kSLR_delSDS from remote addr ignored\n");
        else RFP_Delete_dbSDR(x.v.s_addr, x.v.s_port, x.v.ac, x.v.d_addr, x.v.d_port);
        break;
    default: break;
    }
}

// Handles one SLR, or two laid end to end. The first is read whatever length says, so the caller
// must pass at least kSLR_Size bytes; anything past the second is ignored. Naming the client's
// endpoint as sender is what lets the static route types through.
void RFP_ProcessSLR_Local(const uint8_t* slrs, uint32_t length, T_PioStream* stream)
{
    RFP_ProcessSLR(slrs, gUDP_Local_IP, kRFP_LocalPort, stream);
    if (length >= 2 * kSLR_Size) RFP_ProcessSLR(slrs + kSLR_Size, gUDP_Local_IP, kRFP_LocalPort, stream);
}
