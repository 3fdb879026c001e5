// The presence (CIM) client: one reliable connection to the home presence
// server. The logon is a transaction whose prerequisites are the CIM
// service ticket (from the user directory) and the server's address; its
// completion reads the logon reply and the welcome, reacts to every result
// (retry with a corrected clock, a new ticket or a fresh address, or give
// up), and runs what follows a logon. The connection's handler completes
// transactions and answers what the server pushes. Main thread.
#pragma once
#include <cstdint>

#include "core/cim/cim_bodies.h"
#include "transport/com_ttp.h"

struct T_Service;
struct T_Transaction;
struct T_Uc;

constexpr uint32_t kCimLogonTries = 6;
constexpr uint32_t kCimRequestTries = 2;

// Queues the presence logon (a waiting transaction and its prerequisite
// step, or none and 0); 0 when it cannot be queued.
int32_t cim_home_logon_begin(T_Transaction* waiting, int32_t step);
int32_t cim_home_logon_cont(T_Transaction* tr);
void cim_home_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
// The logon request's length, 0 when it does not fit.
int32_t cim_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim);
void cim_clt_proc_logon_reply(T_Service* sv, const uint8_t* p, const uint8_t* lim, T_CimWelcome* w);
// True when the service ticket should be renewed at once.
bool cim_clt_proc_welcome(T_Service* sv, const T_CimWelcome* w);

int32_t cim_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                            uint32_t request_length, uint8_t* reply, uint32_t reply_length);
// Answers one push with the first non-zero code met (0: all went well).
void cim_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length);
// The code cim_clt_proc_request answers for a push (no transport needed).
int32_t cim_clt_proc_push(const uint8_t* data, uint32_t length);
void cim_clt_proc_time(const uint8_t* body, const uint8_t* end, int32_t* code);

void cim_disconnect_ttp(T_Service* sv);
bool cim_is_connected();
T_TtpEp cim_get_my_ep();
uint32_t cim_time_from_local(uint32_t local);

// Handlers of pushed statements (body and its end; *code 3 when malformed).
// Each returns where the reading resumes (at least the statement's end).
const uint8_t* cim_clt_proc_conreq(const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                                   const uint8_t* lim, int32_t* code);
const uint8_t* cim_clt_proc_conrep(const T_ComSt* st, const uint8_t* body, const uint8_t* end,
                                   const uint8_t* lim, int32_t* code);
void cim_clt_proc_user_message(const T_ComSt* st, const uint8_t* body, const uint8_t* end, int32_t* code);
void cim_clt_proc_cmh_log(const T_ComSt* st, const uint8_t* body, const uint8_t* end, int32_t* code);
void cim_clt_proc_notify(const uint8_t* body, const uint8_t* end, int32_t* code);
void cim_clt_proc_display_text(const uint8_t* body, const uint8_t* end);
void cim_clt_proc_display_url(const uint8_t* body, const uint8_t* end);

// Call set-up (kinds kCmh_*): a connect request for a call, a file
// transfer or a peer proxy, and the callee's accept or refusal. Each
// returns 0 when nothing was queued; the request holds a lend of its
// contact until it is deleted.
int32_t cim_connect_user_begin(T_Uc* uc, int32_t kind, int32_t reset);
int32_t cim_connect_user_cont(T_Transaction* tr);
void cim_connect_user_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
int32_t cim_connect_accept_begin(T_Uc* uc, int32_t kind, int32_t code);
int32_t cim_connect_accept_cont(T_Transaction* tr);
void cim_connect_accept_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
int32_t cim_connect_refuse_begin(T_Uc* uc, int32_t kind, int32_t code);
int32_t cim_connect_refuse_cont(T_Transaction* tr);
void cim_connect_refuse_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
// The statement's length, 0 when it does not fit.
int32_t cim_compose_connect(T_Uc* uc, int32_t kind, uint8_t* message, uint8_t* lim);
int32_t cim_compose_connect_response(T_Uc* uc, int32_t kind, int32_t code, uint8_t* message, uint8_t* lim);
// Writes the contact's ids and calling code into a composed request.
void cim_compose_cmh_to_set_account_pin(uint8_t* message, uint8_t* lim, const T_Uc* uc);
// Reads the user address and user-to-user ticket that follow at p and
// starts the peer logon of that kind; *code (when still 0) becomes the
// reading's error. Returns where reading resumes.
const uint8_t* cim_clt_proc_uu_connect(const uint8_t* p, const uint8_t* lim, T_Uc* uc, int32_t kind, int32_t* code);
void cim_clt_uc_update_from_cmh(T_Uc* uc, T_Cmh* cmh);
// Lends the contact to the transaction until it is deleted or its user
// data cleared; false when the contact is not in the contacts database.
bool cim_tr_lend_uc(T_Transaction* tr, T_Uc* uc);
// Before the contacts are freed (the user's data closes): every request
// about a contact gives its lend back and forgets the contact, so that none
// runs on a freed one; each then ends without effect.
void cim_forget_contacts();
// Looks a contact's ids up before a request that waits on it; 0 when not queued.
int32_t cim_uls_begin(T_Uc* uc, T_Transaction* waiting, int32_t step);

// Deferred messages and the call log (started at the end of the logon).
void cim_clt_defer_init(uint32_t missed, uint32_t messages);
void cim_clt_defer_proc();
int32_t cim_get_log_begin();

// Publishes the identity's contact modes; 0 when not queued.
int32_t cim_acl_set_cmm_begin(int32_t value1, int32_t value2);
// Clears the call-statistics flag and the log string.
void cim_uu_stats_init();
int32_t cim_uu_stats_tracked();

// Module state read by the tests and the peer sessions.
struct T_CimClient {
    T_TtpEp public_ep;
    uint8_t stats_wanted;
    char log_string[256];
    uint32_t connect_seq;
    uint32_t message_seq;
};
extern T_CimClient g_cim;
