// Recording fakes of the layers above the core: the servers' logons, the
// peer logon and the windows. Main thread only. The core's unit tests also
// link the double of its transport glue (tests/support/core/ttp/); programs
// that run the real transport link this library alone.
#pragma once
#include <cstdint>
#include <vector>

#include "transport/com_ttp.h"

namespace core_fake {

// Neighbours above.
struct LogonCall {
    int service;                 // 1, 2, 4 or 5
    T_ComTtpTc* tc;
    uint32_t length;             // data to end
};
extern std::vector<LogonCall> logons;
extern int32_t logon_result;     // what every logon handler returns
extern int32_t status_updates;   // ui_com_server_status_update calls

// What accepted logons do to their record: set this handler on it (none: leave it).
extern T_ComTtpHandler logon_handler;

// Clears the records and restores the outcomes.
void reset();

}  // namespace core_fake
