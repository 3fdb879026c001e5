// Provisional accounts: asks the user-directory service to create an
// account from an e-mail address for the identity com_client_register_puser
// set up (g_puser_id below). The request needs no ticket: it is
// sealed under the provisional-user request key that client and server
// share. On success the identity becomes the client's (unless the request
// type is 2) and is saved. Main thread.
#pragma once
#include <cstdint>

#include "core/com_identity.h"

struct T_Transaction;

// Set by com_client_register_puser before it queues the request: the
// identity to create, the request type (0, 1 or 2) and the notify byte.
extern T_Identity g_puser_id;
extern uint8_t g_puser_request_type;
extern uint8_t g_puser_notify;

// Non-zero when queued or already pending (at most 2 tries).
int32_t uds_create_puser_begin(int32_t reset);
int32_t uds_create_puser_cont(T_Transaction* tr);
void uds_create_puser_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
