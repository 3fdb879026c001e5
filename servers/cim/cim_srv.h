// The presence server: its settings, the service logon of users and
// guests (cim_server_proc_logon, declared with the other servers' logons in
// core/server_calls.h), the handler of every accepted connection, the
// request dispatch and the handlers of its requests. Everything runs on the
// main thread inside the core's maintenance, one request at a time, so
// nothing here takes a lock.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/com_statement.h"
#include "servers/cim/cim_db.h"
#include "transport/com_ttp.h"

struct T_AkLu;
struct T_Ticket;

// Settings the start-up fills.
extern char g_cim_my_name[32];          // empty: no presence service here
extern T_AkLu* g_cim_ak_lu;
extern uint8_t g_cim_vers[2];
extern uint32_t g_cim_logon_limit;      // 0: none
extern uint32_t g_cim_logon_count;
extern int32_t g_cim_guest_limit;       // per host; 0 refuses guests
extern uint8_t g_cim_uu_stats;
extern FILE* g_cim_all_uu_stats;
extern FILE* g_cim_mobile_uu_stats;
extern char g_cim_log_string_prefix[32];
extern char g_cim_base_path[256];

constexpr uint8_t kCimMinBuild = 15;
constexpr uint32_t kCimNewAccountSeconds = 300;
constexpr uint8_t kGuestFirstIname = 16;
constexpr uint8_t kGuestLastIname = 127;
constexpr uint32_t kCimReplyBuffer = 4096;

// Result codes the server answers with.
enum : int32_t {
    kCimS_Ok = 0,
    kCimS_OldBuild = 1,
    kCimS_Unknown = 2,
    kCimS_Malformed = 3,
    kCimS_Disabled = 8,
    kCimS_TicketReset = 12,
    kCimS_WrongDomain = 13,
    kCimS_NotMaster = 14,
    kCimS_BadMac = 16,
    kCimS_CreateFailed = 23,
    kCimS_LogonLimit = 25,
    kCimS_NoOwner = 27,
    kCimS_NoService = 29,
    kCimS_Guest = 52,
    kCimS_GuestLimit = 53,
};

// Resets every setting and count (tests, start-up).
void cim_srv_reset();

int32_t cim_srv_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                uint32_t request_length, uint8_t* reply, uint32_t reply_length);
void cim_srv_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const uint8_t* data, const uint8_t* end);

T_CimCu* cim_get_validated_cu(const T_Ticket* t, int32_t* error);
T_CimCu* cim_db_guest_create(const T_Ticket* t, const T_UName* name, int32_t* limit);
void cim_db_guest_delete(T_CimCu* g);
T_CimCu* cim_db_guest_find_name(T_CimCu* host, const char* name);
void cim_srv_relogon(T_ComTtpTc* tc, T_CimCu* u);
void cim_srv_cu_logoff(T_CimCu* u);

// Request handlers: the statement's body runs from body to end.
typedef void (*T_CimHandler)(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt* st, const uint8_t* body,
                             const uint8_t* end);
void cim_srv_proc_create_user(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_delete_user(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_expire_ticket(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_create_user(const T_TkDomain* d, const T_TkUser* user);

// Online status and watchers.
void cim_srv_proc_query_notify(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_set_status(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_notify_store(T_CimCu* u, const uint32_t* entries, const uint8_t* flags, int32_t count);
void cim_notify_search(T_CimCu* u);
bool cim_notify_cu_allowed(const T_CimCu* watched, const T_CimCu* watcher);
bool cim_notify_cu(T_CimCu* changed, T_CimCu* receiver, uint8_t status);

// Access lists, contact modes and PINs.
void cim_acl_load(T_CimCu* u);
void cim_acl_unload(T_CimCu* u);
uint32_t cim_acl_select(T_CimCu* owner, int32_t index, const T_CimCu* subject);
void cim_acl_set_account(T_CimCu* owner, int32_t index, uint32_t domain_id, uint32_t account_id, uint32_t word);
void cim_aclf_insert(T_CimCu* u, int32_t index, const T_CimCu* other, uint32_t bits, uint32_t mask);
bool cim_aclf_get_control(T_CimCu* owner, int32_t index, const T_CimCu* subject, uint32_t* word);
void cim_aclf_delete_aclf(T_CimCu* u, int32_t index, uint32_t domain_id, uint32_t account_id);
void cim_aclf_delete_all(T_CimCu* u);
int32_t cim_acl_connect(T_CimCu* caller, int32_t a, T_CimCu* callee, int32_t b);
int32_t cim_acl_message(T_CimCu* sender, int32_t a, T_CimCu* recipient, int32_t b);
void cim_acl_response_query(T_CimCu* querier, T_CimCu* target, int32_t b, int32_t* call, int32_t* message);
bool cim_pin_valid(const T_CimCu* sender, const T_CimCu* target, int32_t b, const uint8_t pin[4]);
void cim_cmm_apply(T_CimCu* u, uint8_t flag, const uint8_t* modes, int32_t n);
void cim_cmm_restore(T_CimCu* u);
void cim_srv_proc_cds_pin(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_query(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_set_user(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_set_cmm(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_uls_query(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);

// Call statistics and log strings.
enum : int32_t { kCimStat_Report = 0, kCimStat_Logon = 1, kCimStat_Logoff = 2, kCimStat_Connect = 3 };
void cim_write_uu_stats(T_CimCu* u, const T_CimCu* peer, const uint8_t* report, int32_t event);
void cim_srv_proc_uu_stats(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_log_string(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_log_crm(const uint32_t* counters);

// One reply statement (type, flag 0, body) on the request's message.
void cim_reply_statement(T_ComTtpTc* tc, T_TtpMsg* msg, uint8_t type, const uint8_t* body, uint32_t length);
