// The state of the presence (CIM) and place-directory (CDS) sessions, which
// the core's life cycle drives and the service records set to "waiting to
// retry" when a service becomes unavailable. Main thread.
#pragma once
#include <cstdint>

enum : uint8_t {
    kSs_Off = 0,
    kSs_LogonInProgress = 4,
    kSs_LoggedOn = 5,
    kSs_WaitRetry = 8,
};

struct T_ServiceState {
    uint8_t state;
    uint8_t logged_on_once;   // cleared at logoff
    uint8_t server_service;   // from the server's logon reply (CIM)
    uint8_t server_version;
    uint8_t server_build;
    uint32_t failure_time;    // local seconds
    uint32_t retry_interval;  // seconds
    uint32_t failure_count;
    uint32_t logon_time;      // local seconds
};

extern T_ServiceState g_cim_state;
extern T_ServiceState g_cds_state;
