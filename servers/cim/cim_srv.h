// The presence server: its settings, the service logon of users and
// guests (cim_server_proc_logon, declared with the other servers' logons in
// core/server_calls.h), the handler of every accepted connection, the
// request dispatch and the handlers of its requests. Everything runs on the
// main thread inside the core's maintenance, one request at a time, so
// nothing here takes a lock.
#pragma once
#include <cstdint>
#include <cstdio>

#include <vector>

#include "core/cim/cim_bodies.h"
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
// The guard on PIN guesses per (requester, target) pair (cim_pin_guard.cpp):
// whether the next guess may be compared, and what it turned out to be.
bool cim_pin_guess_allowed(const T_CimCu* sender, const T_CimCu* target);
void cim_pin_guess_result(const T_CimCu* sender, const T_CimCu* target, bool right);
void cim_pin_guard_reset();
void cim_cmm_apply(T_CimCu* u, uint8_t flag, const uint8_t* modes, int32_t n);
void cim_cmm_restore(T_CimCu* u);
void cim_srv_proc_cds_pin(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_query(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_set_user(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_acl_set_cmm(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_uls_query(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);

// Messages and call records. The message store holds one chain per
// account id of statements: 24 a missed call (the header's memory form),
// 37 a message as it would be pushed, 40 the same with its data key sealed
// with the storage key.
constexpr uint32_t kCmhMemory = 136;
constexpr uint32_t kCimClRecord = 1164;
extern T_Fss g_cim_cl_fss;
extern uint8_t g_cim_storage_key[16];
extern bool g_cim_storage_key_set;
extern char g_cim_ft_alert_line[160];   // the alert's last line
// Provisioning: makes the storage key file in the folder (a POSIX path)
// unless it is there; false when it cannot be made or is not whole.
bool cim_storage_key_make(const char* folder);
// Start-up: reads the key from the data folder ("Dornak:"); false without it.
bool cim_storage_key_load(const char* folder);
bool cim_cl_open(const char* folder);
void cim_cl_close();
bool cim_srv_cu_does_new_cmh(const T_CimCu* u);
bool cim_srv_request_cmh_from(T_CimCu* target, const T_Cmh* c, const T_UAddr* ua, const void* body, int32_t length);
void cim_complete_cmh_from(T_Transaction* tr, const uint8_t* reply, int32_t length);
uint32_t cim_cmh_write_record(T_CimCu* u, const uint8_t* record, uint32_t length);
bool cim_srv_log_message_to(T_CimCu* u, const T_Cmh* c, const void* body, int32_t length);
bool cim_cmh_log_cmh(T_CimCu* u, const T_Cmh* c);
void cim_cmh_read(T_CimCu* u);
void cim_cmh_insert(std::vector<T_Cmh>* records, const T_Cmh& c, size_t most);
T_Transaction* cim_cmh_new_tr(T_CimCu* u);
void cim_complete_cmhlog(T_Transaction* tr, const uint8_t* reply, int32_t length);
void cim_srv_proc_get_log(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_send_display_text(T_CimCu* u, int32_t variant, uint32_t id, const char* text);
void cim_srv_ft_version_alert(T_CimCu* u);
void cim_srv_proc_cmh_message(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* x, T_CimCu* y, T_Cmh* c, const void* body,
                              int32_t length);

// Call set-up: statements 32, 34 and 36 enter through cim_srv_proc_cmh.
void cim_srv_proc_cmh(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
// The sender's compact ids with from_i, its observed address, time now.
void cim_fill_sender(T_Cmh* c, const T_CimCu* x, int32_t from_i);
T_UAddr cim_srv_user_address(const T_CimCu* u);
// Statement 39 (the peer's user address) and 38 (a user-to-user ticket for
// the receiver that the peer opens); the end, past lim when it does not fit.
uint8_t* cim_srv_compose_uu_connect(uint8_t* out, uint8_t* lim, const T_CimCu* peer, const T_CimCu* receiver,
                                    int32_t index, bool keep_pin);
bool cim_srv_request_conrep(T_CimCu* x, T_CimCu* y, const T_Cmh* c, const T_UAddr* ua, const uint8_t* text,
                            int32_t length);
void cim_complete_conrep(T_Transaction* tr, const uint8_t* reply, int32_t length);

// Call statistics and log strings.
enum : int32_t { kCimStat_Report = 0, kCimStat_Logon = 1, kCimStat_Logoff = 2, kCimStat_Connect = 3 };
void cim_write_uu_stats(T_CimCu* u, const T_CimCu* peer, const uint8_t* report, int32_t event);
void cim_srv_proc_uu_stats(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_srv_proc_log_string(T_ComTtpTc*, T_TtpMsg*, T_CimCu*, const T_ComSt*, const uint8_t*, const uint8_t*);
void cim_log_crm(const uint32_t* counters);

// One reply statement (type, flag 0, body) on the request's message.
void cim_reply_statement(T_ComTtpTc* tc, T_TtpMsg* msg, uint8_t type, const uint8_t* body, uint32_t length);
