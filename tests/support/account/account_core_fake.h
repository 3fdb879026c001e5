// The recording fake of everything the account dialogs call below them:
// the communications core (identity file, logon, logoff, registration,
// password change, guest password, the transaction cancel) and the
// sessions' calls they make (the presence connection, the identity kept
// aside during playback, the self-view's title). Each call is recorded as
// one line, its name and key arguments, never a password; the fake
// answers as the core would and, where the core would complete from inside
// a call (a cancel of a sent request), completes the same way. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/com_identity.h"

namespace account_fake {

extern std::vector<std::string> calls;
// Lines that begin with the name followed by a blank or the end.
int count(const std::string& name);
std::string last(const std::string& name);

// Answers.
extern bool id_file;               // com_client_load_id finds "myid"
extern T_Identity stored_id;       // what "myid" holds (and save_id wrote)
extern int32_t logon_starts;       // com_client_logon's answer
extern std::string logon_reply;    // the reason a refused logon leaves
extern int32_t register_starts;    // com_client_register_puser's answer
extern int32_t change_starts;      // uds_change_pass_begin's answer
extern int32_t connected, guest;   // com_connected
extern int32_t in_background;
extern uint32_t home_node;
// What the last calls were given (for the tests; never printed).
extern std::string logon_password, confirm_password;
extern T_Identity logon_id, register_id;
// The code a cancel completes a sent request with.
constexpr int32_t kCancelledCode = -1;
// Set while a logon, registration or change was sent and not completed;
// com_cancel_transactions then completes it as the core does: the account
// form first, then the logon.
extern bool sent;

void reset();

}  // namespace account_fake
