// What the user-directory server tells the presence, place-directory and
// registration servers: the registration server's notices of provisional
// users, ticket cut-offs pushed to the presence and place-directory
// servers, and the completion of a transaction those connections carried.
// Until this server keeps connections to them, every notice is logged and
// dropped: a provisional-user notice then reports "not queued", so the
// provisional user stays stored for a later try. Main thread.
#pragma once
#include <cstdint>

struct T_UdsAccount;
struct T_UdsPuser;

// True when the notice was queued to the registration server.
bool uds_udsd_puser_notify(const T_UdsPuser* pu, const char* domain, uint32_t address, uint32_t user_word,
                           uint8_t notify);
void uds_expire_ticket_cim(const T_UdsAccount* acc);
void uds_expire_ticket_cds(const T_UdsAccount* acc);
// A reply (or none: data null) to a request sent on one of those connections.
void uds_udsd_tr_complete(void* transaction, const uint8_t* data, uint32_t length);
