// The presence (CIM) client's entry points that the core's life cycle
// calls: the logon, the contact-mode request, the deferred-message pass and
// the per-peer statistics. Main thread.
#pragma once
#include <cstdint>

struct T_Transaction;

// Queues the presence logon (a waiting transaction and its prerequisite
// step, or none and 0); 0 when it cannot be queued.
int32_t cim_home_logon_begin(T_Transaction* waiting, int32_t step);
// Publishes the identity's contact modes; 0 when not queued.
int32_t cim_acl_set_cmm_begin(int32_t value1, int32_t value2);
// Works through deferred messages; every main-loop pass while logged on.
void cim_clt_defer_proc();
// Clears the call-statistics flag and the log string.
void cim_uu_stats_init();
