// What the user-directory server tells the presence (CIM), place-directory
// (CDS) and registration servers. For the first two this server is a
// client: it logs on to each as a service, with a service ticket it issues
// to itself, and sends its notices as requests on that connection; their
// transactions wait on g_uds_transQ. The registration server connects to
// this server instead, and its notices go as requests on that incoming
// connection through g_uds_udsd_transQ. Notices are fire-and-forget: one
// that cannot be queued is logged and dropped, a reply's code is only
// logged. There is no timer: a queue is worked whenever something is added
// to it or a transaction completes; after a failed logon, a queued notice
// starts the next one no sooner than 60 seconds later, and at most four
// logons are tried in a row. Main thread, inside the core's maintenance.
#pragma once
#include <cstdint>

#include "core/com_service.h"
#include "core/com_trans.h"
#include "db/record_db.h"

struct T_UdsAccount;
struct T_UdsPuser;

// The start-up fills these: the service records of the presence and
// place-directory servers (type, service name, endpoint, domain), the
// services database they are stored in after a good logon and its key.
extern T_Service* g_uds_hcim;
extern T_Service* g_uds_hcds;
extern T_Dbh* g_uds_svc_dbh;
extern uint8_t g_uds_svc_key[16];
extern T_TransQ g_uds_transQ;
extern T_TransQ g_uds_udsd_transQ;

// Notice statements.
enum : uint8_t {
    kUdsN_ExpireCds = 46,
    kUdsN_Confirm = 49,
    kUdsN_CreateCim = 63,
    kUdsN_DisableCim = 64,
    kUdsN_ExpireCim = 65,
    kUdsN_DisableCds = 75,
    kUdsN_CreateCds = 81,
};
constexpr uint32_t kUdsSvcRetrySeconds = 60;
constexpr uint32_t kUdsSvcMaxTries = 4;
constexpr uint32_t kUdsCreateTicketSeconds = 432000;

// Forgets both queues and frees both service records; the transactions'
// memory belongs to the transaction pool.
void uds_notices_reset();

// What both queues share: whether tr is on q; a request transaction (kind
// 1, state 1) for sv (or none) with its completion; sending on a
// connection (kComTtp_Sent: state 4, kComTtp_NotNow: state 2,
// kComTtp_Failed); the code of a reply or transport status.
bool uds_tr_on_queue(const T_TransQ* q, const T_Transaction* tr);
T_Transaction* uds_tr_new_request(T_Service* sv, T_TrComplete complete);
int32_t uds_tr_send(T_ComTtpTc* tc, T_Transaction* tr);
int32_t uds_tr_reply_code(const uint8_t* reply, int32_t length);

// The presence and place-directory queue.
T_Transaction* uds_tr_new_creq(T_Service* sv);
void uds_tr_ready(T_Transaction* tr);
void uds_tr_submit_transq();
bool uds_tr_submit_request(T_Transaction* tr);
void uds_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool down, bool resubmit);
void uds_tr_creq_complete(T_Transaction* tr, const uint8_t* reply, int32_t length);

// The service logon.
bool uds_sv_set_ticket(T_Service* sv);
bool uds_svc_logon_begin(T_Service* sv, uint32_t try_number);
int32_t uds_svc_compose_logon(T_Service* sv, uint8_t* buf, int32_t room);
void uds_svc_logon_complete(T_Transaction* tr, const uint8_t* reply, int32_t length);
void uds_svc_proc_logon_reply(T_Service* sv, const uint8_t* reply, int32_t length);
int32_t uds_svc_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                uint32_t request_length, uint8_t* reply, uint32_t reply_length);
void uds_svc_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg);

// The notices.
void uds_expire_ticket_cim(const T_UdsAccount* acc);
void uds_account_disable_cim(const T_UdsAccount* acc);
void uds_create_on_cim(const T_UdsAccount* acc);
void uds_expire_ticket_cds(const T_UdsAccount* acc);
void uds_account_disable_cds(const T_UdsAccount* acc);
void uds_create_on_cds(const T_UdsAccount* acc, const char* join_path);

// The registration server's queue.
T_Transaction* uds_udsd_tr_new_creq();
void uds_udsd_tr_ready(T_Transaction* tr);
void uds_udsd_tr_submit_transq();
bool uds_udsd_tr_submit_request(T_Transaction* tr);
void uds_udsd_tr_creq_complete(T_Transaction* tr, const uint8_t* reply, int32_t length);
// A reply (or none: data null, length 0) to a request sent on the
// registration server's connection; context is the request's transaction,
// checked against the queue before use. Works the queue again.
void uds_udsd_tr_complete(void* context, const uint8_t* data, uint32_t length);
// True when statement 49 was queued to the registration server.
bool uds_udsd_puser_notify(const T_UdsPuser* pu, const char* domain, uint32_t address, uint32_t user_word,
                           uint8_t notify);
