// The client's UDS requests, each written whole (every statement with its
// header) into a transaction's message buffer: the logon, the ticket-
// granting request, the service-ticket requests and the other requests that
// ride behind an authenticator made from the held ticket-granting ticket
// (password changes, guest password, account page, administrator
// requests), and the provisional-user request. Each returns the message's
// length, or 0 when it did not fit (the caller then sends nothing). Main
// thread (the key generator and the checksum context are main-thread).
#pragma once
#include <cstdint>

#include "core/uds/uds_bodies.h"

struct T_Service;
struct T_Identity;

// Statement 2 with service byte 1 and the record's host name. Clears the
// record's packet-key reference first, so that the transport draws a key
// for the connection.
int32_t uds_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim);

// Statement 17 (44 for an identity with the guest flag): fills the record's
// ticket with the identity's domain and name and the machine identifier,
// then writes the sealed request under the client keys.
int32_t uds_compose_get_TGT(T_Service* sv, const T_Identity* id, const uint8_t machine_id[8],
                            const uint8_t client_key[16], const uint8_t client_key_part[16], uint8_t* buf,
                            uint8_t* lim);

// Statement 18, then the empty statement type (20 CIM, 21 CDS) with flag 1.
int32_t uds_compose_get_svt(T_Service* sv, uint8_t type, uint8_t* buf, uint8_t* lim);

// Statement 18, then 24, or 45 for the guest password (cut to 15
// characters, keyed and carried cut). The keys are made from the password
// and the domain given (the identity's).
int32_t uds_compose_change_pass(T_Service* sv, int32_t guest, const char* password, const char* domain,
                                uint8_t* buf, uint8_t* lim);

// Statement 18, then the empty statement 47.
int32_t uds_compose_get_gpass(T_Service* sv, uint8_t* buf, uint8_t* lim);

// Statement 18, then 41 with the page kind and, when given, the text.
int32_t uds_compose_get_acc_url(T_Service* sv, uint8_t kind, const char* text, uint8_t* buf, uint8_t* lim);

// Statement 48 for the identity given, sealed under the provisional-user
// request key (a setting).
int32_t uds_compose_create_puser(const T_Identity* id, const uint8_t machine_id[8], uint8_t notify,
                                 uint8_t request_type, uint8_t* buf, uint8_t* lim);

// Statement 18, then 27 sealing the inner statement (data, length) under
// the record's session key. 0 when it does not fit.
int32_t uds_complete_admin_dq(T_Service* sv, const uint8_t* inner, uint32_t length, uint8_t* buf, uint8_t* lim);

// The inner statement 42 (start index, field mask), then as above.
int32_t uds_compose_admin_fetch(T_Service* sv, uint32_t start, uint8_t fields, uint8_t* buf, uint8_t* lim);

// Statement 18 alone: the held ticket with a fresh authenticator under the
// record's session key and service time. Returns the end (past lim on
// overflow). The authenticated composers start with it.
uint8_t* uds_pack_auth(T_Service* sv, uint8_t* p, uint8_t* lim);
