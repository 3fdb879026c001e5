// The clock of the peer sessions: at most once every 5 s, from the periodic
// upkeep, it walks the active contacts, repeats the ring tones, ends calls
// that are not answered or whose logon never completes, rolls unanswered
// calls over, re-calls dropped room members, sets the segment size of
// established calls and expires sub-connections. Main thread only.
#pragma once
#include <cstdint>

#include "core/session_calls.h"

constexpr uint32_t kCheckSpacingMs = 5000;        // also the spacing of ring tones
constexpr uint32_t kRingTimeMs = 30000;           // g_com_user_ring_time
constexpr uint32_t kRolloverTimeMs = 20000;       // g_user_rollover_time
constexpr uint32_t kAcceptedWaitMs = 30001;       // logon, room reconnect, accepted sub-connections
constexpr uint32_t kRequestedWaitMs = 20001;      // requested sub-connections
constexpr uint32_t kRoomRemovedMs = 120001;
constexpr uint32_t kSegsizeAgeMs = 30000;

void com_user_check_status();
