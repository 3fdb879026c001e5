// The client of the user-directory service (UDS): the handler of the UDS
// connection and the reader of the server's pushes, the UDS logon (followed
// through a redirect), the ticket-granting ticket (TGT) and the CIM and CDS
// service tickets; and the begin/continue/complete pattern that every UDS
// operation follows (the account and administrator operations use it too).
// Each link of the logon chain is a transaction whose continuation starts a
// missing prerequisite (TGT, then the UDS logon, then the name lookup) and
// waits; the queue runs it again when that completes. Main thread.
#pragma once
#include <cstdint>

#include "core/com_trans.h"
#include "core/uds/uds_compose.h"
#include "transport/com_ttp.h"

struct T_Service;

// Set when a TGT carries the account-created flag: the logon suggests a
// password change.
extern uint8_t g_uds_change_pass;

constexpr uint32_t kUdsMaxTries = 6;

// Prerequisite steps of a UDS continuation.
enum : uint8_t {
    kUdsStep_None = 0,
    kUdsStep_First = 1,      // the TGT (or the logon's name lookup) started
    kUdsStep_Logon = 2,      // the UDS logon started
    kUdsStep_Composed = 3,
};

// The connection's handler, installed by uds_logon_begin.
int32_t uds_client_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                   uint32_t request_length, uint8_t* reply, uint32_t reply_length);
// Reads a push and answers it with an error statement of the first non-zero
// code met (0: done).
void uds_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length);
// Push 49: opens it under g_uds_clt_admin_key and logs it (never its passwords).
void uds_clt_proc_confirm_puser(const T_ComSt* st, const uint8_t* body, const uint8_t* end, int32_t* code);

// The logon (a connect carrying statement 2).
int32_t uds_logon_begin(T_Service* sv, int32_t reset);
int32_t uds_logon_cont(T_Transaction* tr);
void uds_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length);

// The tickets. Each _begin returns non-zero when queued or already pending.
int32_t uds_get_TGT_ticket_begin(int32_t reset);
int32_t uds_get_TGT_ticket_cont(T_Transaction* tr);
void uds_get_TGT_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
int32_t uds_get_CIM_ticket_begin(int32_t reset);
int32_t uds_get_CIM_ticket_cont(T_Transaction* tr);
void uds_get_CIM_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
int32_t uds_get_CDS_ticket_begin(int32_t reset);
int32_t uds_get_CDS_ticket_cont(T_Transaction* tr);
void uds_get_CDS_ticket_complete(T_Transaction* tr, const uint8_t* data, int32_t length);

// The pattern, for the operations of this and the neighbouring modules.
//
// Begin: a transaction on g_uds of the given kind with the continuation
// and completion, or null (g_uds missing or unavailable; or no transaction
// left, and then the queue's submit flag is set). The caller fills its user
// data or payload and queues it with uds_op_queue (6 tries).
T_Transaction* uds_op_new(uint8_t kind, int32_t reset, T_TrCont cont, T_TrComplete complete);
int32_t uds_op_queue(T_Transaction* tr, uint32_t max_tries);

// Continue: starts the TGT when needs_tgt and none is held, waits while the
// record disconnects, composes with compose once connected (its length into
// the message; 0 fails the transaction), else starts the UDS logon.
typedef int32_t (*T_UdsCompose)(T_Transaction* tr, uint8_t* buf, uint8_t* lim);
int32_t uds_op_cont(T_Transaction* tr, bool needs_tgt, T_UdsCompose compose);

// Complete, first step: the code of a completion (com_tr_error, then the
// leading error statement; 28 without a service record). With text, the
// error statement's text is read into text[size]. *next becomes the
// position after the error statement (the reply's end when there is none).
int32_t uds_op_code(T_Transaction* tr, const uint8_t* data, int32_t length, const uint8_t** next, char* text,
                    int32_t size);

// Complete, second step: the rows every operation shares. retry queues the
// same operation again (reset 0) from the transaction it replaces.
// error_line is the default row's log format (one %d). status (size bytes)
// takes the network-error text on kCom_NoAnswer and becomes empty on
// kCom_Cancelled. Returns 1
// when a retry was queued (the new transaction carries on), else 0.
typedef int32_t (*T_UdsRetry)(T_Transaction* prev);
int32_t uds_op_common(T_Transaction* tr, int32_t code, const uint8_t* next, const uint8_t* end,
                      const char* error_line, T_UdsRetry retry, char* status, int32_t size);
