// The presence client's requests about contacts and the user: text
// messages and the call log, user location, the presence query, the
// online status and contact modes, access words, the calling code and
// call statistics; and the deferred-message file that holds a large
// backlog of pushed messages until the stream has ended. Each request is
// a transaction of kind 1 on the presence service with at most 2 tries;
// a request about a contact holds its own lend of the contact while it is
// queued. Main thread.
#pragma once
#include <cstdint>

#include "core/cim/cim_bodies.h"

struct T_Transaction;
struct T_Uc;

constexpr int32_t kCimTextMax = 1024;       // a message's text buffer
constexpr int32_t kCimPresenceMax = 200;    // items of a presence list

// Steps of a request's continuation.
enum : uint8_t {
    kCimReq_Logon = 1,
    kCimReq_Located = 2,
    kCimReq_Pin = 3,
    kCimReq_Ready = 4,
};

// One item of the address book's presence list (ended by an item whose
// account id is 0xFFFFFFFF).
struct T_CimPresenceItem {
    uint32_t account_id;
    uint32_t domain_id;
    uint8_t name_index;
    char user[16];
    char domain[32];
};

// ---- Messages and the call log ----
// Queues a message of kind 3 (text) or 4 (a file offer's text). With a
// stored transaction (a resend) its number and composed message are
// reused. *archive (when asked) receives the archive's tree id of the message. 0 when not queued.
int32_t cim_message_user_begin(T_Uc* uc, int32_t kind, const char* text, T_Transaction* stored, uint32_t* archive);
int32_t cim_compose_message(T_Uc* uc, uint32_t* archive, int32_t kind, const char* text, uint8_t* message,
                            uint8_t* lim, const uint8_t* session_key);

// ---- The deferred-message file ----
// Writes a pushed statement (header and body) to the file; 0 when nothing
// is being collected or the write failed (the caller processes it).
int32_t cim_clt_defer_cmh(int32_t is_message, const uint8_t* statement, int32_t length);
bool cim_clt_defer_collecting();
bool cim_clt_defer_done();
// At logoff, before the contacts close: hands on what was collected.
void cim_clt_defer_logoff();

// ---- Presence, lookups, access lists and reports ----
int32_t cim_uls_begin(T_Uc* uc, T_Transaction* waiting, int32_t step);
int32_t cim_query_notify_begin(int32_t query, uint8_t status, T_CimPresenceItem* list, int32_t count,
                               T_Transaction* waiting, int32_t step);
int32_t cim_set_online_status_begin();
int32_t cim_acl_set_user_begin(T_Uc* uc);
int32_t cim_get_acl_begin(T_Uc* uc, int32_t reset);
int32_t cim_set_cds_pin_begin(const uint8_t pin[4]);
int32_t cim_submit_uu_stats_begin(const uint8_t stats[kCimStatsLen], int32_t unused);

int32_t cim_compose_uls_query(const T_Uc* uc, uint8_t* message, uint8_t* lim);
int32_t cim_compose_acl_set(const T_Uc* uc, uint8_t* message, uint8_t* lim);
int32_t cim_compose_acl_query(const T_Uc* uc, uint8_t* message, uint8_t* lim);
int32_t cim_compose_query_notify(int32_t query, uint8_t status, T_CimPresenceItem* list, int32_t count,
                                 uint8_t* message, uint8_t* lim);
int cuai_compare(const T_CimPresenceItem* a, const T_CimPresenceItem* b);
// Makes a request on the presence service whose user data is a lend of
// the contact (given back when the transaction ends); null when none is free.
T_Transaction* cim_request_new(T_Uc* uc, int32_t (*cont)(T_Transaction*),
                               void (*complete)(T_Transaction*, const uint8_t*, int32_t));
// A completion's result: the transport's status, or the reply's code.
int32_t cim_reply_code(const uint8_t* data, int32_t length);
// A failed request about a contact: releases its message button and shows
// "Server unreachable" (33, 34) or "Error %d".
void cim_request_failed(T_Uc* uc, int32_t code);
