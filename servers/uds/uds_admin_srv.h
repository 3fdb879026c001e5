// Administration through the authenticated block: the envelope sealed
// under the ticket's session key, the super users allowed to send it, and
// the statements inside (disable or remove, queries, make or update an
// account, the account list, the time, the registration server's logon);
// also disabling and re-enabling accounts. Main thread.
#pragma once
#include <cstdint>

#include "core/tkt_kinds.h"
#include "transport/com_ttp.h"

struct T_UdsAccount;

constexpr uint32_t kUdsAdminMax = 4096;   // longest envelope

// The session key of the registration server's connection.
extern uint8_t g_uds_reg_server_key[16];

void uds_proc_admin(T_ComTtpTc* tc, const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length,
                    T_UdsAccount* acc, const T_Ticket* t);
bool uds_is_super_user(const T_UdsAccount* acc, uint8_t* reg, uint8_t* query_only);
// The position of a trailing "(d)" in address and d, or -1.
int32_t uds_email_ema_i(const char* address, int32_t* slot);
// Disables the account (and with remove deletes it); acc is given back.
void uds_account_disable(T_UdsAccount* acc, bool remove);
// True when the account is (now) enabled.
bool uds_account_enable(T_UdsAccount* acc);
uint32_t com_return_create(uint8_t* reply, uint32_t room, const char* name, const char* domain, bool keys_given,
                           uint32_t account);
