/*
 * Answers the transport's pacing queries and the URL switch queries from one shared State. A test
 * changes fields through state() and restores the defaults with reset(), or its values carry over
 * to the next test.
 */
#include "tests/support/session/transport_pacing.h"

#include "transport/com_ttp.h"

struct T_cP;

namespace pacing_fake {

State& state()
{
    // Built on the first call, so even another file's static initialiser can use it.
    static State s;
    return s;
}
void reset() { state() = State{}; }

}  // namespace pacing_fake

using pacing_fake::state;

int32_t com_ttp_get_maxlen(T_ComTtpTc* tc, uint32_t* max_request, uint32_t* max_reply)
{
    *max_request = tc ? state().max_request : 0;
    *max_reply = tc ? state().max_request : 0;
    return tc ? 1 : 0;
}
uint32_t com_ttp_request_length_recommended(T_ComTtpTc* tc, int32_t* may_send, int32_t* outstanding)
{
    if (may_send) *may_send = 1;
    if (outstanding) *outstanding = state().outstanding;
    return tc ? state().recommended : 0;
}
int32_t com_ttp_request_send_available(T_ComTtpTc*) { return state().send_available; }
uint32_t com_ttp_get_send_stats(T_ComTtpTc* tc, uint32_t* sent, uint32_t* resent, uint32_t* rtt_ms)
{
    if (sent) *sent = state().sent;
    if (resent) *resent = state().resent;
    // A cid listed in rtt_ms overrides the default; find() is used because operator[] would insert
    // a zero entry for an unknown cid.
    uint32_t rtt = state().rtt_default;
    if (tc) {
        auto it = state().rtt_ms.find(tc->cid);
        if (it != state().rtt_ms.end()) rtt = it->second;
    }
    if (rtt_ms) *rtt_ms = rtt;
    return tc ? tc->cid : 0;
}

bool VT_Get_URL_send_to(T_cP*) { return state().url_send; }
bool VT_Get_URL_send() { return state().url_send; }
bool VT_Get_URL_recv_from(T_cP*) { return state().url_recv; }
bool VT_Get_URL_recv() { return state().url_recv; }
