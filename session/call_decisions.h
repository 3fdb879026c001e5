// What happens to an incoming call request: ignored, accepted at once,
// rung, answered busy or treated as blocked, from the contact's access word,
// its one-time override and the blocked machine ids; the user's answer to
// a request; missed calls; and the rollover of an unanswered outgoing call
// to the next entry of a place's call list. Requests reach us through the
// presence service, never from the peer directly. Main thread only.
#pragma once
#include <cstdint>

#include "core/session_calls.h"

struct T_Uc;

// Call decisions.
enum : int32_t {
    kCall_Ignore = 0,
    kCall_Accept = 1,
    kCall_Ring = 2,
    kCall_Busy = 3,
    kCall_Blocked = 4,
};

// One-time overrides (T_Uc::override).
enum : uint8_t {
    kOverride_None = 0,
    kOverride_Ring = 1,
    kOverride_Busy = 2,
};

constexpr uint32_t kRingOverrideSeconds = 1800;   // cleared when more than 1,799 s have passed
constexpr uint32_t kBusyOverrideSeconds = 60;     // g_com_user_refuse_time

void com_user_acl_override(T_Uc* uc, bool ring);
bool com_user_open_missed(T_Uc* uc);
void com_user_missed_call(T_Uc* uc);
