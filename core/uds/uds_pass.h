// The user's passwords at the user-directory service: changing the account
// password or the guest password (the one guests log on to the user's home
// with; empty removes guest logons), and fetching the guest password for
// the invite dialog. The account dialog sets the pending new password
// before it starts a change. A changed account password re-keys the client
// and drops the tickets made under the old keys. Main thread.
#pragma once
#include <cstdint>

struct T_Transaction;

constexpr int32_t kNewPassMax = 71;

extern char g_new_pass[kNewPassMax + 1];   // never logged
extern uint8_t g_new_pass_is_guest;

// Each returns non-zero when the request is queued or already pending.
// The change is refused without a usable UDS record, and for the account
// password when the new one is empty.
int32_t uds_change_pass_begin(int32_t reset);
int32_t uds_change_pass_cont(T_Transaction* tr);
void uds_change_pass_complete(T_Transaction* tr, const uint8_t* data, int32_t length);

int32_t uds_get_gpass_begin(int32_t reset);
int32_t uds_get_gpass_cont(T_Transaction* tr);
void uds_get_gpass_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
