// Source announcements. An SAA keeps its session alive, activates it, and
// travels from the source towards every destination that requested it, hop
// by hop, opposite to the requests; the local client gets its copy through
// the local packet queue. A node that hears an announcement for a session
// nobody requested here answers with a cancel so that upstream stops.
// Receive thread only.
#include <cstring>

#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "platform/bytes.h"
#include "platform/log.h"

// Default delay budgets of bulk-data classes 1 to 3 (a first timing byte of 0).
static const uint32_t kDefaultBudget[3] = {1562, 3906, 15625};

static bool has_s_route(const T_dbD* d) { return d->sr_addr || d->sr_port; }

// Answers an announcement upstream. The request goes again when the
// destination's side and the session's consolidation disagree (a local
// destination of a session that does not consolidate, or the reverse) or the
// session has just become active. Where they agree, the route-change record
// is freed; true when there was one.
static bool saa_requests(T_dbAC* ac, const T_RFP_Head& h, bool became_active)
{
    bool route_change = false;
    const bool d_local = RFP_IsLocalDest(h.d_addr, h.d_port);
    bool send = false, free_rca = false;
    if (d_local) {
        if (!ac->avail) RFP_BeginForwarding(ac);
        ac->avail = 1;
        if (!ac->request) {
            send = true;
        } else {
            send = became_active;
            free_rca = true;
        }
    } else {
        ac->avail = 0;
        if (ac->request) {
            send = true;
        } else {
            send = became_active;
            free_rca = true;
        }
    }
    if (free_rca && ac->rca) {
        RFP_FreeRCA(ac);
        route_change = true;
    }
    if (send) RFP_Write_REQ(ac, nullptr);
    return route_change;
}

void RFP_ProcessSAA(const uint8_t* in, uint32_t address, uint16_t port, const uint8_t* key)
{
    const bool local = port == kRFP_LocalPort;
    T_RFP_Head h;
    RFP_GetHead(in, &h);
    T_dbS* s = local ? RFP_Find_LocalS() : RFP_Find_dbS(h.s_addr, h.s_port);
    T_dbAC* ac = nullptr;
    bool became_active = false;
    if (!s) {
        ttp_os_log("No dbS for S %X %u\n", h.s_addr, h.s_port);
        if (local || port == kRFP_LocalRoute) return;
        goto unknown;
    }
    if (!RFP_FAddr_Get(s, address, port)) {
        ttp_os_log("Ignoring SAA from wrong src addr port %X %u\n", address, port);
        return;
    }
    if (local) {
        // The key itself is never logged.
        if (key) {
            memcpy(s->key, key, sizeof s->key);
            s->key_set = 1;
            ttp_os_log("Set RFP encrypt data_key \n");
        } else {
            s->key_set = 0;
            ttp_os_log("Clear RFP encrypt data_key\n");
        }
    }
    if (s->active && s->active->ac != h.ac) {
        ttp_os_log("Deactivate dbAC %X\n", s->active->ac);
        s->active->active = 0;
        s->active = nullptr;
    }
    if (!s->active) {
        ac = RFP_Find_dbAC(s, h.ac);
        if (!ac) {
            ttp_os_log("No dbAC for S %X %u\n", h.s_addr, h.s_port);
            goto unknown;
        }
        ac->active = 1;
        s->active = ac;
        became_active = true;
        ttp_os_log("Activate dbAC %X\n", h.ac);
    }
    ac = s->active;
    {
        // A copy the engine may write into: windows, clamped length.
        uint8_t saa[kRFP_MaxPacket];
        const uint32_t len = RFP_Bytes(h.word);
        memcpy(saa, in, len);
        const uint32_t now = rfp_now();
        ac->expiry = now + (s->local ? uint32_t{kRFP_LocalSLife} : 1600u * saa[kSAA_Repeat]);
        ac->budget[0] = 0;
        for (int i = 0; i < 3; ++i)
            ac->budget[i + 1] = saa[kSAA_Budgets] == 0
                                    ? kDefaultBudget[i]
                                    : Float44ToULong(saa[kSAA_Budgets + i]) * 100 / 16;
        if (s->local) RFP_Ack_WriteSAA(ac, saa);
        else RFP_Ack_Proc_SAA(ac, saa);
        const bool route_change = saa_requests(ac, h, became_active);
        // A session may have ended under the requests sent above.
        if (RFP_Find_dbAC(s, h.ac) != ac) return;
        const uint8_t change = saa[kSAA_Class] >> 4;
        if (!route_change && change == s->last_change) {
            // The stored announcement keeps the source's current windows, so
            // that its repeats move acknowledged data on downstream.
            const uint32_t windows = 4 * RFP_ClassStreams(saa[kSAA_Class]);
            if (be_get16(s->saa) == h.word && (s->saa[kSAA_Class] & 3) == (saa[kSAA_Class] & 3))
                memcpy(s->saa + kSAA_Windows, saa + kSAA_Windows, windows);
            return;
        }
        s->last_change = change;
        if (be_get16(s->saa) == 0) s->saa_repeat = now;
        memcpy(s->saa, saa, len);
        if (route_change) ttp_os_log("Route change S -> D %X %u %X %u\n", h.s_addr, h.s_port,
                                     h.d_addr, h.d_port);
        RFP_Write_SAA(s);
        return;
    }
unknown:
    RFP_Cancel_S(h.s_addr, h.s_port, h.ac, h.d_addr, h.d_port, address, port);
    RFP_BW_I_Misc_Sent(address, port, 24);
}

// Sends the stored announcement to one destination: to the local client
// through its queue, else to the hop its request came from, naming the source
// as that destination knows it. A destination without a source route, or a
// local one while the announcement is not addressed here, is skipped.
static void saa_to_d(T_dbS* s, T_dbAC* ac, T_dbD* d, const char* log_d, const char* log_skip)
{
    if (!has_s_route(d)) {
        ttp_os_log("Skip SAA no SRAddr S D %X %u %X %u\n", s->s_addr, s->s_port, d->d_addr,
                   d->d_port);
        return;
    }
    uint8_t* saa = s->saa;
    const uint32_t len = RFP_Bytes(be_get16(saa));
    if (ac->avail) {
        be_put32(saa + kHead_DAddr, d->d_addr);
        be_put16(saa + kHead_DPort, d->d_port);
        if (d->local_d) {
            RFP_RFP_ToLocal(saa, s->handle, 0);
            if (gRFP_Record_incoming.load()) RFP_RFP_ToLocal(saa, s->handle, 1);
            return;
        }
        uint8_t copy[kRFP_MaxPacket];
        memcpy(copy, saa, len);
        // The source as this destination named it.
        be_put16(copy + kHead_SPort, d->s_port);
        be_put32(copy + kHead_SAddr, d->s_addr);
        if (rfp_send(copy, len, d->req_addr, d->req_port))
            RFP_BW_I_dbND_Sent(d->sender_nd, len, true);
        return;
    }
    if (d->local_d) {
        ttp_os_log(log_skip, s->s_addr, s->s_port, d->d_addr, d->d_port);
        return;
    }
    ttp_os_log(log_d, s->s_addr, s->s_port, d->d_addr, d->d_port);
    if (rfp_send(saa, len, d->req_addr, d->req_port)) RFP_BW_I_dbND_Sent(d->sender_nd, len, true);
}

static void saa_record(T_dbS* s, T_dbAC* ac)
{
    if (!s->local) return;
    RFP_Ack_WriteSAA(ac, s->saa);
    if (!gRFP_Record_begin.load()) return;
    RFP_AVF_I_RecordSAA_outgoing(s->saa);
    if (!gRFP_Record_outgoing.load())
        ttp_os_log("RFP begin record session %u\n", gRFP_Record_session.load());
    gRFP_Record_outgoing.store(1);
    gRFP_Record_incoming.store(gRFP_Record_session.load());
}

void RFP_Write_SAA(T_dbS* s)
{
    T_dbAC* ac = s->active;
    if (!ac || be_get16(s->saa) == 0) return;
    const uint32_t now = rfp_now();
    const uint32_t interval = s->saa[kSAA_Repeat] * 100u;
    uint32_t next = s->saa_repeat + interval;
    if (rfp_due(next, now)) next = now;
    // A sending ahead of its time (a changed announcement, a trigger) is the
    // latest sending: the next repeat comes at most one interval after it, so
    // that early sendings never push the repeats, which release the local
    // source's acknowledged data, several intervals away.
    else if (!rfp_due(next, now + interval)) next = now + interval;
    s->saa_repeat = next;
    saa_record(s, ac);
    for (T_dbD* d = ac->d_head; d; d = d->next)
        saa_to_d(s, ac, d, "Write_SAA S D %X %u %X %u\n",
                 "Write_SAA S D skip localD dbAC_avail false %X %u %X %u\n");
}

void RFP_Write_SAA_ToD(T_dbS* s, T_dbD* d)
{
    T_dbAC* ac = s->active;
    if (!ac || be_get16(s->saa) == 0) return;
    saa_record(s, ac);
    saa_to_d(s, ac, d, "Write_SAA_D S D %X %u %X %u\n",
             "Write_SAA_D S D skip localD dbAC_avail false %X %u %X %u\n");
}

void RFP_Cancel_dbAC(T_dbS* s, T_dbAC* ac)
{
    ttp_os_log("RFP_Cancel_dbAC S = %X %u\n", s->s_addr, s->s_port);
    while (T_dbD* d = ac->d_head) {
        rfp_write_err(T_RFP_Err{d->s_port, d->s_addr, ac->ac, d->d_addr, d->d_port, kERR_SessionGone},
                      d->req_addr, d->req_port);
        RFP_Delete_dbD(d);
    }
    if (s->active == ac && (ac->reqdst_addr || ac->reqdst_port)) {
        ttp_os_log("active dbAC notify S %X %u\n", s->s_addr, s->s_port);
        RFP_Cancel_S(s->s_addr, s->s_port, ac->ac, s->lreq_addr, s->lreq_port, ac->reqdst_addr,
                     ac->reqdst_port);
        RFP_BW_I_Misc_Sent(ac->reqdst_addr, ac->reqdst_port, 24);
    }
    RFP_Delete_dbAC(ac);
}

void RFP_Cancel_S(uint32_t s_addr, uint16_t s_port, uint32_t code, uint32_t d_addr,
                  uint16_t d_port, uint32_t to_addr, uint16_t to_port)
{
    uint8_t rca[24];
    rfp_put_rca1(rca, s_port, s_addr, code, d_addr, d_port);
    ttp_os_log("Cancel_S => RCA S D %X %u %X %u\n", s_addr, s_port, d_addr, d_port);
    if (RFP_IsLocalDest(to_addr, to_port)) {
        RFP_RFP_ToLocal(rca, 0, 0);
        return;
    }
    ttp_os_log("Writing raw RCA for unknown S\n");
    rfp_send(rca, sizeof rca, to_addr, to_port);
}

void RFP_BeginForwarding(T_dbAC* ac)
{
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        if (!d->d_nd) continue;
        d->d_nd->forwarding = 1;
        RFP_BW_FastStartBegin(d->d_nd, false);
    }
}

void RFP_AVF_AdjustSAA(uint8_t* saa, bool local)
{
    T_RFP_Head h;
    RFP_GetHead(saa, &h);
    T_dbS* s = local ? RFP_Find_LocalS() : RFP_Find_dbS(h.s_addr, h.s_port);
    T_dbAC* ac = s ? (local ? s->active : RFP_Find_dbAC(s, h.ac)) : nullptr;
    if (ac) RFP_Ack_AVF_Adjust_SAA(ac, saa);
}
