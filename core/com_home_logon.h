// What the presence and place-directory clients share: each logs on to one
// home server once it holds a service ticket from the user directory and
// the server's address, reacts to a failed logon with the same retry rows,
// and keeps one connection whose handler completes transactions and
// answers what the server pushes. A client describes itself once in a
// T_ComHomeClient; these functions do the rest. Main thread.
#pragma once
#include <cstdint>
#include <span>

#include "core/com_trans.h"
#include "transport/com_ttp.h"

struct T_Service;
struct T_ServiceState;

// Prerequisite steps of a logon.
enum : uint8_t {
    kHomeStep_None = 0,
    kHomeStep_Ticket = 1,
    kHomeStep_Address = 2,
    kHomeStep_Composed = 3,
};

struct T_ComHomeClient {
    const char* name;          // "cim", "cds": the prefix of its log lines
    T_Service** service;       // its home record
    T_ServiceState* state;
    uint32_t tries;            // of the logon transaction
    int32_t (*get_ticket)(int32_t reset);   // queues the service-ticket request
    // The logon request's length into buf, 0 when it does not fit.
    int32_t (*compose)(T_Service* sv, uint8_t* buf, uint8_t* lim);
    T_TrCont cont;
    T_TrComplete complete;
    T_ComTtpHandler handler;
    void (*proc_request)(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length);
    // Results of a logon that end it without a retry and keep the ticket.
    std::span<const int32_t> final_codes;
    // False: a reply or abort on the connection counts against the service
    // only when it carries a transaction; true: always.
    bool answers_without_tr;
    // After the connection timed out or dropped; on: a logon was on or in
    // progress (the service has been marked unavailable).
    void (*lost)(bool on);
};

// Queues the logon (a waiting transaction and its prerequisite step, or
// none and 0); 0 when it cannot be queued.
int32_t com_home_logon_begin(const T_ComHomeClient& c, T_Transaction* waiting, int32_t step);
// The logon's continuation: the ticket, then the address, then the request.
int32_t com_home_logon_cont(const T_ComHomeClient& c, T_Transaction* tr);
// The results of a failed logon that queue it again; true when queued.
// next and end: what follows the result (a clock skew's server time).
bool com_home_logon_retry(const T_ComHomeClient& c, T_Transaction* tr, T_Service* sv, int32_t code,
                          const uint8_t* next, const uint8_t* end);
// The connection's handler (the client's own handler passes everything on).
int32_t com_home_connect_handler(const T_ComHomeClient& c, T_ComTtpTc* tc, T_TtpMsg* msg, void* context,
                                 int32_t type, uint8_t* request, uint32_t request_length, uint8_t* reply,
                                 uint32_t reply_length);
