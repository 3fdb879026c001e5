/*
 * Answers file transfer's presence-service calls at once from the shared state, recording messages
 * and statistics for tests to read. That state is defined in ft_window_fakes.cpp, which must be
 * linked too.
 */
#include "tests/support/session/ft_fakes.h"
#include "tests/support/session/transport_pacing.h"

#include <cstring>

#include "core/cim/cim_bodies.h"
#include "core/uc_calls.h"
#include "session/file_transfer_calls.h"
#include "net/rfp_engine.h"
#include "transport/com_ttp.h"

struct T_Transaction;
struct T_cP;

namespace ft_fake {

void reset()
{
    state() = State{};
    // This reset comes before the two assignments so that 32768 and 50 stand as the starting
    // answers.
    pacing_fake::reset();
    pacing_fake::state().recommended = 32768;
    pacing_fake::state().rtt_default = 50;
}

}  // namespace ft_fake

using ft_fake::state;

// The presence service.
int32_t cim_message_user_begin(T_Uc* uc, int32_t kind, const char* text, T_Transaction*, uint32_t* archive)
{
    if (!state().message_ok) return 0;
    state().messages.push_back(std::to_string(kind) + " " + text);
    state().message_users.emplace_back(uc ? uc->uid.name.name : "-");
    // Counted after the push, so the first message since reset() gets id 1 and the second 2.
    if (archive) *archive = static_cast<uint32_t>(state().messages.size());
    return 1;
}
int32_t cim_uu_stats_tracked() { return state().stats_tracked ? 1 : 0; }
uint32_t cim_time_from_local(uint32_t local) { return local; }
int32_t cim_submit_uu_stats_begin(const uint8_t stats[kCimStatsLen], int32_t)
{
    std::array<uint8_t, 48> r{};
    // The parameter is really a pointer, so r sets the length: callers must pass at least 48
    // bytes.
    memcpy(r.data(), stats, r.size());
    state().stats.push_back(r);
    return 1;
}


// The pool counters of the transport and the media engine for the dump.
void com_ttp_get_net_counts(uint32_t* send_inuse, uint32_t* send_peak, uint32_t* recv_inuse, uint32_t* recv_peak,
                            uint32_t* queue_free, uint32_t* queued)
{
    *send_inuse = *send_peak = *recv_inuse = *recv_peak = *queue_free = *queued = 0;
}
