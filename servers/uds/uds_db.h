// The user-directory server's stores: accounts, the name and e-mail
// indexes, domain records, virtual domains, provisional users and reserved
// names, each a record database opened by the host at start-up; the
// server's settings and counters; the account log; and the making of an
// account. Records are kept on disk big-endian at fixed offsets and handed
// to callers decoded; a fetched record remembers its database entry and
// must be given back. Main thread only (the server runs inside the core's
// maintenance pass).
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "db/record_db.h"
#include "platform/uname.h"

struct T_AkLu;

// ---- Records ----

constexpr uint32_t kUdsAccountSize = 588;   // stored account record
constexpr uint32_t kUdsEmailSize = 76;      // stored e-mail index record
constexpr uint32_t kUdsPuserSize = 140;     // stored provisional-user record
constexpr int32_t kUdsMaxNames = 8;
constexpr int32_t kUdsEmailMax = 64;        // characters of an address kept in a record

// Account flags.
constexpr uint32_t kUdsFlagProfiles = 0x40;  // a TGT was issued while profile pages were active
constexpr uint32_t kUdsFlagCreated = 0x20;   // inside tickets: made by this request
constexpr uint32_t kUdsFlagGuest = 0x80;     // inside tickets: a guest

// An account. head is the ticket head (the first 212 stored bytes): its
// expiry field is the ticket cut-off in the stored record (0 = none).
struct T_UdsAccount {
    T_TkUser head;              // checksum, issue, cut-off, user key, account, creation,
                                // flags, public machine id, names
    uint8_t k[16];              // main key K
    uint8_t p[16];              // main partial key P
    uint8_t prov_k[16];         // provisional key
    uint8_t prov_p[16];         // provisional partial key
    uint32_t domain_id;
    uint8_t private_id[8];      // private machine identifier
    char domain[32];
    char email[65];             // lower case; "*name@domain" when never confirmed
    uint8_t reserved[13];
    T_Svcl cim_svcl;            // the account's home presence server
    uint8_t made_mark;          // 4 once made
    uint8_t tgt_issued;         // 1 once a TGT was issued
    uint32_t prov_time;         // when the provisional pair was set (0 = none)
    uint8_t disabled;
    uint8_t id_kind;            // machine-identifier kind: 3 hardware-based, 4 other
    uint16_t id_changes;        // count of machine changes
    uint32_t cim_tickets;       // presence-service tickets issued
    uint8_t partials_equal;     // provisional partial key equals the main one
    uint8_t alternation;        // alternation flag for tickets while they are equal
    T_Svcl cds_svcl;            // the account's place-directory server
    uint8_t guest_k[16];
    uint8_t guest_p[16];
    char guest_pass[16];        // at most 15 characters
    uint8_t email_slots;        // e-mail slot count of the address
    uint8_t email_slot;         // e-mail slot index of the account
    T_Dbl* dbl;                 // the database entry while fetched, else null
};

// Record <-> stored bytes (the handle is neither stored nor read).
void uds_account_pack(uint8_t out[kUdsAccountSize], const T_UdsAccount* acc);
void uds_account_unpack(T_UdsAccount* acc, const uint8_t in[kUdsAccountSize]);
// True when either half of a key pair is all zero: what an empty password
// gives, so such a pair proves nothing and no account may log on with it.
bool uds_keys_zero(const uint8_t k[16], const uint8_t p[16]);

// An e-mail index entry. account 0 marks a dead entry (an address given up).
struct T_UdsEmail {
    uint32_t domain_id;
    uint32_t account;
    char address[65];
    uint8_t slot;               // slot index
    uint8_t slot_count;
    uint8_t last;               // 0 in entries made here
};
void uds_email_pack(uint8_t out[kUdsEmailSize], const T_UdsEmail* e);
void uds_email_unpack(T_UdsEmail* e, const uint8_t in[kUdsEmailSize]);

// A domain record: what the server needs to issue tickets for one domain
// and service. Written only by provisioning.
struct T_UdsDbtkd {
    uint8_t svc_type;           // service type byte of the lookup
    char svc_host[32];          // service host of the lookup
    T_TkAuthority authority;    // the authority that sealed the domain
    T_TkDomainInfo info;        // the domain record and its sealed section
    T_Dbl* dbl;                 // while fetched
};

// A provisional user (a pending e-mail registration).
struct T_UdsPuser {
    uint32_t time;              // last registration request for this name
    uint32_t address;           // IPv4 that asked, host order
    uint8_t machine_id[8];
    char name[16];
    char email[65];
    char email_pass[16];        // 6 digits; cleared when the account is made
    char user_pass[16];         // 6 digits for a new name; later the guest password
    uint8_t kind;               // account kind given to the account (0)
    uint8_t state;              // kUdsPu_*
    T_Dbl* dbl;                 // while fetched
};
void uds_puser_pack(uint8_t out[kUdsPuserSize], const T_UdsPuser* pu);
void uds_puser_unpack(T_UdsPuser* pu, const uint8_t in[kUdsPuserSize]);

// Provisional-user states.
enum : uint8_t {
    kUdsPu_New = 0,
    kUdsPu_AddressUnderName = 1,
    kUdsPu_AddressNoName = 2,
    kUdsPu_AddressOtherName = 3,
    kUdsPu_RecoverByName = 4,
    kUdsPu_MadeConfirmed = 5,
    kUdsPu_MadeUserPass = 6,
    kUdsPu_AdminAnnounce = 7,
    kUdsPu_Expired = 8,
    kUdsPu_Assistant = 9,
};

// Account-log kinds.
enum : int32_t {
    kUdsLog_Made = 0,
    kUdsLog_Password = 1,
    kUdsLog_Deleted = 3,
    kUdsLog_Disabled = 4,
    kUdsLog_Email = 6,
};

// ---- The databases (null: not open) ----

extern T_Dbh* g_uds_accounts;
extern T_Dbh* g_uds_names;
extern T_Dbh* g_uds_email;
extern T_Dbh* g_uds_dbtkd;
extern T_Dbh* g_uds_virtd;      // optional
extern T_Dbh* g_uds_puser;
extern T_Dbh* g_uds_rname;

// Opens every database in folder ("accounts", "names", "email", "dbtkd",
// "virtd", "puser", "rname"; files 0600); false when one fails (none is
// left open). uds_db_close closes them all.
bool uds_db_open(const char* folder);
void uds_db_close();
// Sets g_uds_max_account and g_uds_active_accounts from the stored
// accounts of the served domain; the start-up runs it before any account
// is made.
void uds_db_scan_counters();

// ---- Settings (set by the start-up; defaults below) and counters ----

extern uint32_t g_uds_tkd_account;             // domain id of the served domain (2)
extern uint32_t g_uds_tkd_user_limit;          // highest account number that may be given
extern uint32_t g_uds_active_limit;            // most accounts not disabled
extern int32_t g_uds_guest_limit;              // guests allowed when above 0 (8)
extern T_Svcl g_uds_svcl;                      // own service class; host = served domain
extern T_Svcl g_cim_svcl;                      // given to new accounts
extern T_Svcl g_cds_svcl;
extern T_AkLu* g_uds_ak_lu;                    // authority keys, or null
extern bool g_uds_profiles_active;
extern uint32_t g_uds_puser_expire_secs;       // 0: e-mail registration off
extern uint32_t g_uds_puser_expire_secs_scan;  // lifetime of assistant provisional users
extern char g_uds_puser_expire_write_fname[256];  // "" = none
extern uint8_t* g_uds_ipra;                    // address rate table, or null = no limit
constexpr int32_t kUdsSuperMax = 16;
constexpr int32_t kUdsSuperEntry = 48;         // name, NUL, domain, NUL
extern char g_uds_super[kUdsSuperMax][kUdsSuperEntry];
extern int32_t g_uds_super_n;
extern uint8_t g_uds_super_query[kUdsSuperMax];
extern uint8_t g_uds_super_reg[kUdsSuperMax];
extern uint32_t g_uds_reg_server_tku_account;
extern FILE* g_uds_acc_log;                    // account log, or null

extern uint32_t g_uds_max_account;             // highest account number given so far
extern uint32_t g_uds_active_accounts;         // accounts not disabled

// Puts every setting above back to its default (closes the account log).
void uds_settings_reset();

// ---- Accounts ----

// Fetches; null when absent. A fetched account is given back with
// uds_db_return_uu (null is fine).
T_UdsAccount* uds_db_select_account(uint32_t domain_id, uint32_t account);
T_UdsAccount* uds_db_select_name(const char* domain, const char* name);
// By e-mail: slot 0, then when it is dead the first of slots 1..count that
// names an account. Outputs may be null.
T_UdsAccount* uds_db_select_email(const char* address, int32_t* dead, int32_t* slot_count, int32_t* slot_index,
                                  uint8_t* last);
T_UdsAccount* uds_db_select_email_i(const char* address, int32_t slot, int32_t* dead, uint8_t* last);
void uds_db_return_uu(T_UdsAccount* acc);
// Writes a fetched account back; false when not fetched, refused (below)
// or the write fails.
bool uds_db_update_user(T_UdsAccount* acc);
// Writes a fetched account back whose only change is a count of tickets
// issued; the write does not wait for the disk, since a crash then costs
// only the count's latest steps. False as uds_db_update_user.
bool uds_db_update_count(T_UdsAccount* acc);
// Writes a fetched account back after a ticket-granting ticket was issued
// from it; before is the account as fetched. When only the fields of the
// latest ticket changed (its user key and issue time, the machine
// identifiers it was asked from, the turn of equal partial keys), the write
// does not wait for the disk: losing it in a crash costs the owner one more
// logon, and any mix of the two records is a sound account. Any other
// change (keys, the provisional pair, counters, flags) is committed before
// this returns, as uds_db_update_user does; nothing changed, nothing is
// written. False when not fetched, refused or the write fails.
bool uds_db_update_after_ticket(T_UdsAccount* acc, const T_UdsAccount* before);
// Packs acc for the accounts store, which every writer of an account
// record does through here; false, out left zero, when the store refuses
// it: an enabled account whose main pair is zero. A disabled one may be
// written whatever its keys (it is refused everywhere), so that an account
// an older server stored without keys can still be disabled.
bool uds_db_pack_account(uint8_t out[kUdsAccountSize], const T_UdsAccount* acc);

bool uds_db_create_name(const T_UdsAccount* acc);
bool uds_db_delete_name(const T_UdsAccount* acc);
bool uds_db_create_email(const T_UdsAccount* acc);
bool uds_db_create_email_ema(const T_UdsEmail* ema);
bool uds_db_delete_email(const T_UdsAccount* acc, bool remove);
bool uds_db_delete_email_ema(const T_UdsEmail* ema, bool remove, bool force);
// Same address: true. Else the old entry dies, the address is replaced and
// a new entry made; false when a step fails, the old address then still
// live and the account unchanged.
bool uds_db_update_email(T_UdsAccount* acc, const char* new_address);
// Deletes name entry, e-mail entry and account (each step runs even when
// one before it failed); account log kind 3. acc is given back.
void uds_db_delete_account(T_UdsAccount* acc);

// ---- Making accounts ----

// kUdsR_TotalLimit when the highest account number has reached
// g_uds_tkd_user_limit, kUdsR_ActiveLimit when the active accounts have
// reached g_uds_active_limit, else kUdsR_Ok.
int32_t uds_account_limit_exceeded();
// The next account number, counting one more active account; 0 at a limit.
uint32_t uds_new_account();
// Gives the number back after a failed creation (only the last one given).
void uds_give_back_account(uint32_t account);
// Gives the name a four-digit code when any of its code bytes is 0.
void uds_make_pin(T_UName* name);
// The code of a 16-bit draw: below 1000 plus 1000, then the first four
// digits of its decimal text (65535 gives "6553", 7 gives "1007").
void uds_pin_code(uint16_t value, unsigned char pin[4]);
// n random decimal digits and a NUL (buf holds n + 1).
void uds_make_digit_pass(char* buf, int32_t n);
// Makes an account: record, name entry, e-mail entry, account log kind 0.
// All or nothing: a failed step removes what was inserted and gives the
// number back. Answers the account number, or 0 with *error
// kUdsR_TotalLimit, kUdsR_ActiveLimit or kUdsR_WriteFailed (a store failed,
// or refused a zero key pair). flags, guest_pass may be null; name gets its
// PIN code.
uint32_t uds_db_create_account(const char* domain, T_UName* name, const uint8_t k[16], const uint8_t p[16],
                               const char* email, const uint8_t reserved[13], uint8_t kind, uint32_t* flags,
                               const char* guest_pass, uint8_t email_slots, uint8_t email_slot, int32_t* error);

// ---- Domains and virtual domains ----

T_UdsDbtkd* uds_db_select_dbtkd(const char* domain, const T_Svcl* svcl);
void uds_db_return_dbtkd(T_UdsDbtkd* rec);
// Stores (inserts or replaces) a domain record; provisioning only.
bool uds_db_put_dbtkd(const T_UdsDbtkd* rec);
// False without searching when no virtual-domain database is open.
bool uds_db_select_virtd(const char* name, uint32_t* address, uint16_t* port);
bool uds_db_put_virtd(const char* name, uint32_t address, uint16_t port);

// ---- Provisional users and reserved names ----

bool uds_db_create_puser(const T_UdsPuser* pu);
T_UdsPuser* uds_db_select_puser(const char* name);
bool uds_db_update_puser(T_UdsPuser* pu);
// Gives a fetched one back; with del its key and record are removed.
void uds_db_return_puser(T_UdsPuser* pu, bool del);

// "dornak" anywhere in the name (any case), or a key in "rname".
bool com_db_rname_is_reserved(const char* name);
bool com_db_rname_add(const char* name);

// ---- Account log ----

// Opens (appending, creating 0600) the account log; false on failure.
bool uds_acc_log_open(const char* path);
void uds_acc_log_write(const T_UdsAccount* acc, int32_t kind);

// ---- Keys ----

constexpr int32_t kUdsAccountKeyWords = 2;   // account number, domain id
constexpr int32_t kUdsNameKeyWords = 13;     // 52 bytes
constexpr int32_t kUdsEmailKeyWords = 18;    // 72 bytes
constexpr int32_t kUdsDbtkdKeyWords = 18;    // 72 bytes
constexpr int32_t kUdsVirtdKeyWords = 9;     // 36 bytes
constexpr int32_t kUdsPuserKeyWords = 5;     // 20 bytes

void uds_account_dbkey(uint32_t key[kUdsAccountKeyWords], uint32_t account, uint32_t domain_id);
void uds_name_dbkey(uint32_t key[kUdsNameKeyWords], const char* name, const char* domain);
void uds_email_dbkey(uint32_t key[kUdsEmailKeyWords], const char* address, uint8_t slot);
void uds_dbtkd_dbkey(uint32_t key[kUdsDbtkdKeyWords], uint8_t type, const char* host, const char* domain);
void uds_virtd_dbkey(uint32_t key[kUdsVirtdKeyWords], const char* name);
void uds_puser_dbkey(uint32_t key[kUdsPuserKeyWords], const char* name);
void com_rname_dbkey(uint32_t key[kUdsPuserKeyWords], const char* name);

int32_t uds_dbkeyf_account(const uint8_t* data, uint32_t* key, int32_t n);
int32_t uds_dbkeyf_name(const uint8_t* data, uint32_t* key, int32_t n);
int32_t uds_dbkeyf_email(const uint8_t* data, uint32_t* key, int32_t n);
int32_t uds_dbkeyf_puser(const uint8_t* data, uint32_t* key, int32_t n);
