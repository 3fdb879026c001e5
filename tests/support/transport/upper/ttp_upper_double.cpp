// The recording double of the transport's upper half (transport/ttp_calls.h):
// handlers count their calls, give the packet back and return what the test
// set up; the segment sender makes a real try record and marks the segment
// in flight. Linked only with the ground layer (dk_transport_ground).
#include <cstring>

#include "net/pio_streams.h"
#include "platform/timebase.h"
#include "tests/support/transport/ttp_double.h"
#include "transport/ttp_calls.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_os.h"
#include "transport/ttp_records.h"

namespace ttp_double {
namespace {
// Funnels the packet handlers through handled(), which records the arguments, gives the packet
// back and returns what next_result() set. The timer service takes its chain from
// next_timer_chain() instead, while the segment sender works on real records. Either preset serves
// one call, which clears it. The accessors read this same file-wide state, so reset() belongs
// between tests.
T_TtpMsg* g_chain = nullptr;
uint16_t g_code = 0;
T_TtpMsg* g_timer_chain = nullptr;
std::atomic<bool> g_alloc{false};
std::atomic<uint32_t> g_refused{0}, g_granted{0};
T_TtpCc* g_last_cc = nullptr;
int g_last_reply = 0;
const uint32_t kMaxSent = 512;
// Borrowed pointers in send order, so a segment sent twice appears twice. Recording stops when the
// array is full: sent_count() then stays at 512 while sends go on.
const T_TtpSs* g_sent[kMaxSent];
uint32_t g_sent_n = 0;
uint32_t g_last_len = 0;
uint8_t g_last_pkt[16];

void note(Call c) { note_call(c); }

T_TtpMsg* handled(Call c, T_TtpCc* cc, int reply, T_udpRead* pkt, const uint8_t* hdr, uint32_t length,
                  uint16_t* code)
{
    g_last_cc = cc;
    g_last_reply = reply;
    g_last_len = length;
    // Copied before the packet is given back below, so last_packet() never points into a returned
    // packet. With a length of 5 only the first 5 bytes are replaced; last_length() tells how many
    // belong to this packet.
    std::memcpy(g_last_pkt, hdr, length < 16 ? length : 16);
    note(c);
    // Probes whether memory can be had inside a handler: null counts as refused, anything else as
    // granted and is freed at once.
    if (g_alloc.load()) {
        void* p = ttp_os_malloc(64);
        if (p) {
            g_granted++;
            ttp_os_free(p);
        } else {
            g_refused++;
        }
    }
    ttp_os_return_recv_pkt(pkt);
    *code = g_code;
    T_TtpMsg* chain = g_chain;
    g_chain = nullptr;
    g_code = 0;
    return chain;
}
}  // namespace

void reset()
{
    reset_wire();
    // A chain still waiting is forgotten here, not freed.
    g_chain = nullptr;
    g_code = 0;
    g_timer_chain = nullptr;
    g_alloc = false;
    g_refused = 0;
    g_granted = 0;
    g_last_cc = nullptr;
    g_sent_n = 0;
}

void next_result(T_TtpMsg* chain, uint16_t code)
{
    g_chain = chain;
    g_code = code;
}
void next_timer_chain(T_TtpMsg* chain) { g_timer_chain = chain; }
void alloc_in_handler(bool on) { g_alloc = on; }
uint32_t allocs_refused() { return g_refused; }
uint32_t allocs_granted() { return g_granted; }
T_TtpCc* last_cc() { return g_last_cc; }
int last_reply() { return g_last_reply; }
uint32_t last_length() { return g_last_len; }
const uint8_t* last_packet() { return g_last_pkt; }
uint32_t sent_count() { return g_sent_n; }
const T_TtpSs* sent(uint32_t i) { return i < g_sent_n ? g_sent[i] : nullptr; }

}  // namespace ttp_double

using namespace ttp_double;

T_TtpMsg* ttp_recv_ack(T_TtpCc* cc, T_udpRead* pkt, int reply, const uint8_t* hdr, const T_TtpEp*, uint32_t length,
                       uint16_t* code)
{
    return handled(kAck, cc, reply, pkt, hdr, length, code);
}

T_TtpMsg* ttp_recv_request(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp*, uint32_t length,
                           uint16_t* code)
{
    return handled(kRequest, cc, 0, pkt, hdr, length, code);
}

T_TtpMsg* ttp_recv_reply(T_TtpCc* cc, T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp*, uint32_t length,
                         uint16_t* code)
{
    return handled(kReply, cc, 1, pkt, hdr, length, code);
}

T_TtpMsg* ttp_recv_connect_request(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp*, uint32_t length, uint16_t* code)
{
    return handled(kConnect, nullptr, 0, pkt, hdr, length, code);
}

void ttp_recv_ep_ticket_req(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp*, uint32_t length, uint16_t* code)
{
    // With no return value, a chain set by next_result() is taken and dropped here; only the code
    // reaches the caller.
    handled(kTicketReq, nullptr, 0, pkt, hdr, length, code);
}

void ttp_recv_ep_ticket_rep(T_udpRead* pkt, const uint8_t* hdr, const T_TtpEp*, uint32_t length, uint16_t* code)
{
    handled(kTicketRep, nullptr, 1, pkt, hdr, length, code);
}

T_TtpMsg* ttp_service_tsk_queue()
{
    note(kService);
    T_TtpMsg* chain = g_timer_chain;
    g_timer_chain = nullptr;
    return chain;
}

void ttp_unschedule_cc(T_TtpCc* cc)
{
    note(kUnschedule);
    cc->tsk = nullptr;
}

void ttp_pregrow_tsk_pool() { note(kPregrowTsk); }

T_TtpTc* ttp_send_segment(T_TtpCc*, T_TtpMc*, T_TtpSs* ss, int)
{
    note(kSend);
    T_TtpTc* tc = ttp_new_tc();
    if (!tc) return nullptr;
    // A segment with tries at 0 gets try_no 1, and 2 when sent again. A failed ttp_new_tc() has
    // already returned, leaving the count, the queue and the state untouched.
    tc->try_no = ++ss->tries;
    tc->send_time = ttp_os_time();
    // The newest try goes to the head of tcq.
    tc->next = ss->tcq;
    ss->tcq = tc;
    ss->state = kSs_InFlight;
    if (g_sent_n < kMaxSent) g_sent[g_sent_n++] = ss;
    return tc;
}

void ttp_send_ep_ticket_ss(T_TtpCc*) { note(kTicketSend); }

int32_t ttp_new_tsk_queue() { return 0; }
void ttp_delete_tsk_queue() {}
int32_t ttp_ipr_new() { return 0; }
void ttp_ipr_delete() {}

// Each pass looks up from the start, never onward from a deleted T_TtpCc; the loop ends only once
// ttp_delete_cc() has removed them all from the lookup.
void ttp_abort_all_connections()
{
    while (T_TtpCc* cc = ttp_find_cid_next(nullptr)) ttp_delete_cc(cc);
}
