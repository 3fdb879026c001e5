// Packet authentication. Every packet of a connection carries fmac, a
// UMAC-32 tag under the connection's 8-byte packet key written twice, over
// bytes 12 to the end with bytes 0 to 7 as nonce, followed by the round of
// the packet's 16-bit message number (0 until it first comes round);
// connections of key kind 2 also carry an 8-byte MAC of our own in option 1.
// Endpoint tickets are the issuing node's clock and a UMAC-32 tag under a
// key that only that node holds, drawn from the kernel at every start.
// Under the lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/ttp_types.h"

enum : uint32_t {
    kTtp_TicketLife = 60000,  // ms
    kTtp_OwnMacLen = 8,
    kTtp_AuthAreaLen = 12,
};

void ttp_auth_init(T_TtpAuth* a, uint8_t* storage);
void ttp_auth_setsize(T_TtpAuth* a);
void ttp_auth_init_umac(T_TtpAuth* a);
size_t ttp_auth_umac_store_size();
// Copies a caller's key record, sets the sizes and keys the context.
void ttp_auth_set_key(T_TtpAuth* a, const T_TtpKey* key);

// Both sequences of a connection start at its first message number.
void ttp_auth_init_seq(T_TtpAuth* a, uint16_t first);

// Signs a packet to send; its message number then counts as sent.
void ttp_auth_outgoing(T_TtpAuth* a, uint8_t* packet, uint32_t length);
// Checks a received packet; a packet that passes counts as seen.
// mac_opt: the place of option 1 in the packet, or null.
bool ttp_auth_incoming(T_TtpAuth* a, const T_TtpEp* source, uint8_t* mac_opt, uint8_t* packet,
                       uint32_t length);
// Writes fmac as this end would send the packet now.
void ttp_auth_compute_fmac(T_TtpAuth* a, uint8_t* packet, uint32_t length);
void ttp_auth_compute_mac(const T_TtpAuth* a, uint8_t out[8], const uint8_t* packet, uint32_t length);

// Returns 0, or 256 when memory is short.
int32_t ttp_auth_init_ep_ticket();
void ttp_auth_delete_ep_ticket();
int32_t ttp_auth_get_ep_ticket(const T_TtpEp* source, int32_t unused, uint8_t out[8],
                               uint32_t requester_cid, uint32_t try_no);
bool ttp_auth_valid_ep_ticket(const T_TtpEp* source, int32_t unused, const uint8_t ticket[8]);

// Keys a just-accepted connection (state 1) from the application's key
// record, or none, and checks its connect request with it: 0, 1026, or the
// message codes 517-519, 769, 1284, 1285.
int32_t ttp_auth_connect_request(T_TtpMsg* msg, const T_TtpKey* key);
