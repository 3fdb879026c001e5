// Ticket-granting tickets. A client proves its password by a session
// section sealed under the partial key of its password, carrying its fresh
// session key S enciphered under the key of the same password; the server
// answers with a TGT whose server part is sealed under the domain key and
// whose client part is sealed under S. This module picks which of an
// account's key pairs the request matches (main, provisional or guest),
// makes the account of a confirmed provisional user, records the machine
// identifiers and fills the ticket; it also sets an account's ticket
// cut-off. Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/tkt_sections.h"
#include "transport/com_ttp.h"

struct T_UdsAccount;

constexpr uint32_t kUdsTgtLifetime = 2592000;     // seconds (30 days)
constexpr uint32_t kUdsProvPromoteAge = 1209600;  // seconds (14 days)

// Statement 17 or 44 (st's type): the reply is statement 31 or one error statement.
void uds_proc_get_tgt(T_ComTtpTc* tc, T_TtpMsg* msg, const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                      uint8_t* reply, uint32_t* reply_length);
// Fills and encodes the ticket for acc (for a guest a private copy) into
// reply: the result code (kUdsR_Ok with the ticket written, kUdsR_NoFit when
// it does not fit or the domain record is missing).
int32_t uds_return_tgt(uint32_t user_word, T_UdsAccount* acc, const char* domain, bool guest, bool created,
                       const uint8_t s[16], uint8_t* reply, uint32_t* reply_length);
// Every ticket of the account issued before now is refused from now on.
void uds_expire_tickets(T_UdsAccount* acc);
