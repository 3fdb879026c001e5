// The presence server's user store: one record per account (T_CimCu) in
// g_cim_accounts under its account and domain ids, one record per chosen
// name in g_cim_names, the sorted queue of logged-on users and each user's
// queue of pushes (requests this server sends on the user's connection).
// A selected record is a decoded copy shared by every holder and counted;
// the last reference writes a dirty record back. Guests share the record
// type but live only in memory. Main thread only.
#pragma once
#include <cstdint>

#include "core/com_trans.h"
#include "core/tkt_sections.h"
#include "db/block_store.h"
#include "db/record_db.h"
#include "platform/endpoint.h"

struct T_ComTtpTc;

constexpr uint32_t kCimCuStored = 688;
constexpr uint32_t kCimNameRecord = 57;
constexpr int32_t kCimNameKeyWords = 13;   // 52 bytes
constexpr int32_t kCimAccountKeyWords = 2;
constexpr uint8_t kCimNameDisabled = 255;
constexpr int32_t kCimCrm = 18;
constexpr uint32_t kCimMasterAccount = 0xFFFFFFF0u;   // and above: a domain's master accounts
constexpr uint32_t kTkUserGuest = 0x80;
// A user's share of the transaction pool unless the host sets it from the
// pool's size.
constexpr int32_t kCimTrUserMostDefault = 64;

struct T_CimAclf;

// One user. The stored part is packed at fixed offsets (cim_cu_store); the
// rest lives only while the record is loaded.
struct T_CimCu {
    T_TkDomain tkd;
    T_TkUser tku;                  // tku.expiry is not kept: ticket_reset takes its place
    uint32_t ticket_reset;         // tickets issued before are refused; 0 none
    uint32_t online_seconds;
    uint32_t last_logoff;
    uint32_t logon_count;
    uint32_t last_addr;
    uint8_t disabled;
    uint8_t cmm[8];
    uint32_t cl_base, cl_end, cl_count;
    T_DbHhFs acl_fs;
    uint32_t msg_seq, last_sent_seq, missed_calls, message_count;
    uint8_t room_pin[4];
    uint8_t ft_alert;
    uint8_t upgraded;
    uint32_t mobile_totals[6];
    T_TkSession session;
    uint32_t uu_value;
    uint8_t uu_key[16];
    T_TtpEp ep;
    T_TtpEp ep_private;
    T_TtpEp ep_public;
    int32_t clock_offset;
    uint32_t logon_time;
    uint8_t build;
    uint8_t status;
    uint32_t crm[kCimCrm];
    uint8_t iname;
    uint8_t platform;
    uint8_t app;
    uint8_t cmm_saved[8];
    T_UName gname;                 // a guest's name and PIN
    // memory only
    T_ComTtpTc* tc;
    uint8_t logged_on;
    uint8_t dirty;
    int32_t refs;
    T_CimCu* next;                 // logged-on queue
    T_CimCu* prev;
    bool queued;
    T_TransQ trq;
    int32_t tr_refused;            // pushes refused since the queue last moved
    bool tr_dead;                  // the queue stayed full: the connection is being dropped
    T_DbHh acl;
    bool acl_loaded;
    T_CimAclf* aclf;               // follower records
    uint32_t* cual;                // watch list: pairs of account id, domain id
    int32_t cual_n;
    T_CimCu* host;                 // a guest's host
    T_CimCu* guests;               // a host's first guest; a guest's next sibling
    bool is_guest;
};

extern T_Dbh* g_cim_accounts;
extern T_Dbh* g_cim_names;
extern T_Dbh* g_cim_acl_dbh;
extern T_Fss g_cim_acl_fss;

struct T_CimCuq {
    T_CimCu* head;
    T_CimCu* tail;
    uint32_t count;
};
extern T_CimCuq g_cim_cuq;

// A block store of the presence server in the folder: the file made with
// its first block reserved (offset 0 means "no record") when new.
bool cim_block_store_open(T_Fss* fss, const char* folder, const char* name, uint32_t block);
void cim_block_store_close(T_Fss* fss);

// Stores in the current data folder ("Dornak:"); false when one fails.
bool cim_db_open(const char* folder);
void cim_db_close();

void cim_cu_store(const T_CimCu* u, uint8_t out[kCimCuStored]);
void cim_cu_load(T_CimCu* u, const uint8_t in[kCimCuStored]);

void cim_account_dbkey(uint32_t key[2], uint32_t domain_id, uint32_t account_id);
void cim_name_dbkey(uint32_t key[kCimNameKeyWords], const char* domain, const char* name);

T_CimCu* cim_db_select_user(uint32_t domain_id, uint32_t account_id);
void cim_db_return_user(T_CimCu* u);
// now: write at once; else mark for the write at the last return.
void cim_db_update_user(T_CimCu* u, bool now);
T_CimCu* cim_db_create_user(const T_TkDomain* d, const T_TkUser* user);
bool cim_db_create_names(T_CimCu* u);
void cim_db_delete_name(const char* domain, const char* name);
void cim_db_delete_user(T_CimCu* u);
T_CimCu* cim_db_select_name(const char* domain, const char* name);
bool cim_db_select_name_acc(const char* domain, const char* name, uint32_t* domain_id, uint32_t* account_id,
                            uint8_t* index);
void cim_account_delete(uint32_t domain_id, uint32_t account_id);
// Records loaded now (tests: a held reference shows here).
int32_t cim_db_loaded_count();

// Guests: records from a bounded pool, never stored.
extern int32_t g_cim_guest_pool_max;
T_CimCu* cim_guest_new();
void cim_guest_free(T_CimCu* g);
int32_t cim_guest_pool_used();

uint32_t cim_logon_count(uint32_t* guests);
void cim_cuq_insert(T_CimCu* u);
void cim_cuq_remove(T_CimCu* u);
T_CimCu* cim_cuq_head();
bool cim_cuq_find(const T_CimCu* u);

// Pushes: a transaction owned by the user (tr->user_data), kind 1.
// cim_tr_new refuses (null) once the user holds its share of the pool:
// g_cim_tr_user_most transactions. A user refused that many more pushes
// without a reply in between is taken for dead and its connection dropped.
extern int32_t g_cim_tr_user_most;
T_Transaction* cim_tr_new(T_CimCu* u, T_TrComplete complete);
void cim_tr_queue(T_CimCu* u, T_Transaction* tr);
void cim_tr_submit_request(T_Transaction* tr);
void cim_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool resubmit);
void cim_tr_abort_transq(T_CimCu* u);
void cim_tr_reset_transq(T_CimCu* u);
void cim_tr_submit_transq(T_CimCu* u);
bool cim_tr_on_queue(const T_CimCu* u, const T_Transaction* tr);
// Frees a push that goes out no more, its message wiped.
void cim_tr_free(T_Transaction* tr);
// The code of a client's answer to a push: its error statement's, 0 for an
// answer without one, -1 when no answer came.
int32_t cim_push_reply_code(const uint8_t* reply, int32_t length);
