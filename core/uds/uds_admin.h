// Administrator requests of the user-directory client: disable, query,
// create an account or set its password or e-mail anew, ask the server's
// time, fetch the account list. The address book's administrator commands
// call the _begin functions. Each request's inner statement is prepared
// when it is queued, kept in its transaction's payload area (a retry copies
// it from the transaction it replaces), and sealed under the session key
// when the connection is ready. Outcomes go to the address book's text page
// titled "Result" and on to a running batch (uds_batch.h). Main thread.
#pragma once
#include <cstdint>

#include "core/com_state.h"

struct T_Transaction;

// Request types.
enum : uint8_t {
    kUdsAdm_Enable = 0,
    kUdsAdm_Disable = 1,
    kUdsAdm_Query = 2,
    kUdsAdm_CreateFull = 5,
    kUdsAdm_Create = 6,
    kUdsAdm_ResetPass = 7,
    kUdsAdm_Time = 11,
    kUdsAdm_ResetEmail = 12,
    kUdsAdm_Logon = 21,
};

// The administrator texts, as indices of the address-book messages (ass).
enum : uint32_t {
    kAdmMsg_NotAuthorized = 0,
    kAdmMsg_Disabled = 1,
    kAdmMsg_Result = 2,
    kAdmMsg_NotFound = 3,
    kAdmMsg_Success = 4,
    kAdmMsg_QueryError = 5,      // "admin_query error = %d"
    kAdmMsg_ErrorLine = 6,       // "error %d %s\n"
    kAdmMsg_NotSupported = 7,
    kAdmMsg_Ready = 8,
    kAdmMsg_UnknownCommand = 9,
    kAdmMsg_Aborted = 10,        // "Transactions aborted!\n"
    kAdmMsg_FetchComplete = 108,
};

// The administrator session (its logon is type 21, which no command sends).
extern T_ServiceState g_uds_admin_state;

// Prepares the inner statement of a request into out (at most size bytes);
// returns its length, 0 when it does not fit or the type is unknown. A
// create or new-password request without a password is keyed with the
// administrators' default password (core_settings.h).
uint32_t uds_init_admin_dq(uint8_t type, const char* email, const char* domain, const char* name,
                           const char* password, const char* join, uint8_t* out, uint32_t size);

// Each queues one request (kind 1, at most 6 tries) and returns non-zero,
// or 0 when the UDS is missing or unavailable or no transaction is free.
// An empty domain means the service's default domain. previous: the
// transaction whose prepared statement a retry reuses. The caller value is
// accepted for the address book's calls; no completion reads it.
int32_t uds_admin_delete_begin(uint8_t type, const char* email, const char* domain, const char* name,
                               T_Transaction* previous, int32_t reset, const void* value, int32_t value_length);
int32_t uds_admin_create_begin(uint8_t type, const char* domain, const char* name, const char* password,
                               const char* join, const char* email, T_Transaction* previous, int32_t reset,
                               const void* value, int32_t value_length);
int32_t uds_admin_query_begin(uint8_t type, const char* email, const char* domain, const char* name,
                              T_Transaction* previous, int32_t reset, const void* value, int32_t value_length);
// One account-fetch request from the fetch state (uds_accounts.h).
int32_t uds_admin_fetch_begin(int32_t reset);

int32_t uds_admin_delete_cont(T_Transaction* tr);
int32_t uds_admin_create_cont(T_Transaction* tr);
int32_t uds_admin_query_cont(T_Transaction* tr);
int32_t uds_admin_fetch_cont(T_Transaction* tr);
void uds_admin_delete_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
void uds_admin_create_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
void uds_admin_query_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
void uds_admin_fetch_complete(T_Transaction* tr, const uint8_t* data, int32_t length);

// Consulted before a result is shown; 0: show it.
int32_t com_admin_result();
