// The client's side of authenticated requests for the server's tests and
// fuzz target: the block (statement 18) made from a held ticket-granting
// ticket, the sub-requests after it, the administrator envelope and its
// inner statements, and readers of the replies. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/tkt_sections.h"

namespace uds_world {

using Bytes = std::vector<uint8_t>;

// Statement 18 from the held ticket, a fresh session at time, then subs.
Bytes auth_block(const T_Ticket& held, const uint8_t s[16], uint32_t time, const Bytes& subs);
Bytes sub_empty(uint8_t type);
Bytes sub_change_pass(bool guest, const char* password, const char* domain, const uint8_t s[16]);
Bytes sub_pin(const char pin[4], uint8_t index);
Bytes sub_admin(const Bytes& inner, const uint8_t s[16]);

Bytes admin_query_name(const char* domain, const char* name);
Bytes admin_query_email(const char* email);
Bytes admin_disable_name(const char* domain, const char* name, uint8_t remove);
Bytes admin_disable_email(const char* email, uint8_t remove);
// reset: the keys replace an existing account's password; join: a join
// path to send.
Bytes admin_create(const char* domain, const char* name, const char* password, const char* email,
                   uint8_t reset = 0, const char* join = nullptr);
Bytes admin_empty(uint8_t type);
Bytes admin_fetch(uint32_t start, uint8_t fields);

// An error statement's code and text; -1 when the reply is not one.
int32_t reply_text(const Bytes& reply, std::string* text);
// A service ticket (statement type) opened with the client's reader.
int32_t open_svt(const Bytes& reply, uint8_t type, const uint8_t s[16], T_Ticket* t);
// The guest password of reply 47, or "?" when it is not one.
std::string open_gpass(const Bytes& reply, const uint8_t s[16]);
// Reply 42: the account numbers and the done flag; false when malformed.
bool open_fetch(const Bytes& reply, std::vector<uint32_t>* accounts, std::vector<std::string>* emails, bool* done);

}  // namespace uds_world
