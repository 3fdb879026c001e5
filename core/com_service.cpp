// Service records, the "services" database, host naming, the address lookup
// and unavailability (see com_service.h). Stored record (1140 bytes):
//     0  1  service type (1 UDS, 2 CIM, 4 CDS; +0x80 for a guest's)
//     1  4  the server's version word
//     5 32  host name
//    37  3  reserved
//    40 12  last good endpoint: address (network order), port 44, 2 reserved, relay 48
//    52  4  clock offset, seconds (signed)
//    56 1068 the held ticket (tkt_store_ticket)
//  1124 16  user-to-user key
// The user key, the user-to-user key and the ticket key list are sealed
// under the client key in the stored form; the ticket's session key is
// stored as zeros.
#include "core/com_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/com_state.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/core_settings.h"
#include "core/ui_calls.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/messages.h"
#include "platform/strings.h"

// Keeps one record per service logon, in memory and as a sealed 1140-byte row in a database.
// com_load_service builds a blank record, derives a key from it, then opens the stored row or
// draws a new user-to-user key; com_save_service packs and seals the record again.
// com_get_addr_begin queues an address lookup, and com_get_addr_complete takes the answer, falls
// back on the last good address or calls com_sv_unavailable. That last step compares the record
// with the globals below to choose which session states change. Loading and saving need the handle
// from com_service_init and do nothing without one.
T_Dbh* g_client_svc_dbh;
T_Service* g_uds;
T_Service* g_hcim;
T_Service* g_hcds;
T_ServiceState g_cim_state;
T_ServiceState g_cds_state;

namespace {

// Room for the longest key: 4 hash bytes, 1 type byte, then 32 + 17 + 32 for host, user and domain
// with their terminators. That is 86 bytes, rounded up to 22 whole words.
constexpr int32_t kKeyWords = 22;          // 88 bytes
constexpr int32_t kHostNameMax = 39;       // a looked-up name is cut here
constexpr uint32_t kUserKeyAt = 56 + 288;  // sealed fields, by stored offset
constexpr uint32_t kSessionKeyAt = 56 + 720;
constexpr uint32_t kKeyListLenAt = 56 + 1037;
constexpr uint32_t kKeyListAt = 56 + 1038;
constexpr uint32_t kUuKeyAt = 1124;
// The ticket at 56, then the user-to-user key, fill the stored record.
static_assert(56 + kTicketStored == kUuKeyAt && kUuKeyAt + 16 == kServiceStored);

// A single name-to-address override. An empty name means that none is set.
struct LocalOverride {
    char name[256];
    char address[32];
};
LocalOverride g_dns_local;

// Holds the text com_network_error returns, so each call overwrites the result of the one before.
char g_network_error[256];

// Seals (or opens) the stored record's keys under the client key. A key
// list is sealed over its length, at least 16 and at most 30 bytes.
void seal_keys(uint8_t* rec, const uint8_t client_key[16], bool seal)
{
    // One walk serves both directions, so sealing and opening cannot drift apart in which fields
    // they cover.
    auto run = [&](uint8_t* p, int32_t n) {
        if (seal) sec_encrypt(p, n, client_key);
        else sec_decrypt(p, n, client_key);
    };
    run(rec + kUserKeyAt, 16);
    run(rec + kUuKeyAt, 16);
    // The length byte itself stays in clear, since opening has to read the same count that sealing
    // used. Length 10 seals 16 bytes, 20 seals 20, and the upper limit of 30 ends exactly where
    // the user-to-user key starts (1094 + 30 = 1124).
    int32_t n = rec[kKeyListLenAt];
    if (n != 0) run(rec + kKeyListAt, std::clamp(n, 16, 30));
}

// Key n of a stored record: hash, type, host (empty for the home services),
// the n-th user name normalised (16 characters at most), the domain.
bool make_key(const uint8_t* rec, int32_t n, uint32_t key[kKeyWords])
{
    uint8_t type = rec[0];
    int32_t count = rec[56 + 324];
    // Name 0 gives a key even when the count is 0, so a record can be found by its first name.
    // Later names stop at the count or at 8, whichever is smaller.
    if (n > 0 && n >= std::min(count, 8)) return false;
    char host[32] = "", user[17], domain[32];
    // The mask drops the guest bit, so types 1, 2 and 4 and their guest forms leave the host
    // empty. Their host can therefore change after a logon and the record is still found. The full
    // type byte goes into the key, which keeps guest and home records apart.
    if ((type & 0x0F) > 4) {
        memcpy(host, rec + 5, 31);
        host[31] = '\0';
    }
    memcpy(user, rec + 56 + 325 + 20 * n, 16);
    user[16] = '\0';
    user[15] = '\0';
    com_normalize_name(user, 0);
    memcpy(domain, rec + 56 + 156, 31);
    domain[31] = '\0';
    // Zero filling supplies the string terminators and the unused tail, so equal fields give equal
    // words.
    uint8_t raw[kKeyWords * 4] = {};
    // The hash is taken after the user name is normalised; otherwise two spellings of one name
    // would hash differently.
    uint32_t hash = type + db_uhash_string(host) + db_uhash_string(user) + db_uhash_string(domain);
    be_put32(raw, hash);
    raw[4] = type;
    size_t at = 5;
    for (const char* s : {host, user, domain}) {
        size_t len = strlen(s);
        memcpy(raw + at, s, len);
        at += len + 1;
    }
    for (int i = 0; i < kKeyWords; i++) key[i] = be_get32(raw + 4 * i);
    return true;
}

// Lets the database list a record's keys one at a time: it writes key n and returns the next
// index, or 0 after the last. With three names the calls for 0, 1 and 2 return 1, 2 and 0.
int32_t services_key(const uint8_t* data, uint32_t* key, int32_t n)
{
    make_key(data, n, key);
    uint32_t next[kKeyWords];
    return make_key(data, n + 1, next) ? n + 1 : 0;
}

// Judges by the version number alone; the record bytes are not looked at.
bool services_visit(uint32_t version, uint8_t*) { return version == kServicesVersion; }

// The run-time part that every load and reuse starts from.
void fresh_run_time(T_Service* sv)
{
    sv->state = kSv_Idle;
    sv->ep = T_TtpEp{};
    sv->unavailable_time = 0;
    sv->packet_key = nullptr;
    sec_wipe(sv->client_key, sizeof sv->client_key);
    sv->tc = nullptr;
    sv->handler = nullptr;
    sec_random_16(sv->session_key);
    // A held ticket names the port its deployment serves the service on; the
    // port the record was loaded with is only a default, and a record saved
    // when the ticket arrived, before any logon succeeded, still carries it.
    const bool ticket_port = sv->ticket.held && sv->ticket.svcl.port != 0;
    // Needs the ticket and last_good in place already, so it runs after the record is unpacked.
    // With a held ticket for port 19948 and a stored port of 9948, the port in use becomes 19948.
    sv->ep.port = ticket_port ? sv->ticket.svcl.port : sv->last_good.port;
}

// An empty prefix counts as not present rather than as matching any text.
bool starts_with(const char* text, const char* prefix)
{
    return prefix[0] != '\0' && com_strcasepcmp(text, prefix) == 0;
}

}  // namespace

// Packs the fields as they are, with the keys still in clear. Sealing and zeroing the session key
// are left to com_save_service, so a caller has to wipe the buffer when done.
void com_store_service(uint8_t out[kServiceStored], const T_Service* sv)
{
    memset(out, 0, kServiceStored);
    out[0] = sv->type;
    memcpy(out + 1, sv->version, 4);
    // Copies 31 of the 32 bytes; the last stored byte stays zero from the memset, so the host is
    // terminated.
    memcpy(out + 5, sv->host, 31);
    be_put32(out + 40, sv->last_good.address);
    be_put16(out + 44, sv->last_good.port);
    be_put32(out + 48, sv->last_good.relay);
    be_put32(out + 52, static_cast<uint32_t>(sv->clock_offset));
    tkt_store_ticket(out + 56, &sv->ticket);
    memcpy(out + kUuKeyAt, sv->uu_key, 16);
}

// Expects keys that are already opened. It sets the stored fields and leaves the run-time ones as
// they were, which is why com_load_service clears the structure first and calls fresh_run_time
// afterwards.
void com_unstore_service(T_Service* sv, const uint8_t in[kServiceStored])
{
    sv->type = in[0];
    memcpy(sv->version, in + 1, 4);
    memcpy(sv->host, in + 5, 31);
    sv->host[31] = '\0';
    sv->last_good.address = be_get32(in + 40);
    sv->last_good.port = be_get16(in + 44);
    sv->last_good.relay = be_get32(in + 48);
    sv->clock_offset = static_cast<int32_t>(be_get32(in + 52));
    tkt_load_ticket(&sv->ticket, in + 56);
    memcpy(sv->uu_key, in + kUuKeyAt, 16);
}

T_Dbh* com_service_init(const char* client_folder)
{
    g_client_svc_dbh = db_init_dbh(client_folder, "services", kServicesVersion, services_key, services_visit,
                                   kKeyWords, kServiceStored, 0, 4, 8, 8);
    return g_client_svc_dbh;
}

void com_service_shutdown(T_Dbh* dbh)
{
    if (dbh) db_delete_dbh(dbh);
    // The global is cleared only if it named this database, so closing another one leaves it
    // usable.
    if (dbh == g_client_svc_dbh) g_client_svc_dbh = nullptr;
}

// Returns a record the caller owns and releases with com_delete_service or com_delete_service_db,
// or null without a database or memory. When a stored row is found, its host, port and ticket
// replace the arguments given here.
T_Service* com_load_service(T_Dbh* dbh, uint8_t type, const char* host, uint16_t port, const char* user_name,
                            const char* domain, const uint8_t client_key[16])
{
    if (dbh == nullptr) return nullptr;
    T_Service* sv = static_cast<T_Service*>(calloc(1, sizeof(T_Service)));
    if (sv == nullptr) return nullptr;
    sv->type = type;
    strncpyn(sv->host, host ? host : "", sizeof sv->host);
    sv->last_good.port = port;
    com_uname_from_string(&sv->ticket.user.names[0], user_name ? user_name : "");
    sv->ticket.user.name_count = 1;
    strncpyn(sv->ticket.domain.name, domain ? domain : "", sizeof sv->ticket.domain.name);
    sv->ticket.held = 0;
    ttp_os_log("com_load_service %d %s %s %s\n", type, fs8(sv->host), fs8(sv->ticket.user.names[0].name),
               fs8(sv->ticket.domain.name));

    uint8_t rec[kServiceStored];
    // The blank record is packed just to derive its key, so loading and saving share one key
    // builder.
    com_store_service(rec, sv);
    uint32_t key[kKeyWords];
    make_key(rec, 0, key);
    T_Dbl* dbl = nullptr;
    uint8_t* stored = db_search(dbh, key, &dbl);
    if (stored != nullptr) {
        ttp_os_log("com_load_service found type = %d\n", type);
        // The row is copied before db_return_data hands it back, and the keys are opened in the
        // private copy, so the database's own buffer stays sealed.
        memcpy(rec, stored, kServiceStored);
        db_return_data(dbh, dbl, false);
        seal_keys(rec, client_key, false);
        memset(sv, 0, sizeof *sv);
        com_unstore_service(sv, rec);
    } else {
        sec_random_16(sv->uu_key);
    }
    sec_wipe(rec, sizeof rec);
    fresh_run_time(sv);
    // Has to follow fresh_run_time, which wipes this field.
    memcpy(sv->client_key, client_key, 16);
    return sv;
}

// Works on a packed copy, so the record in memory keeps its keys in clear and its session key.
// Returns nonzero on success, and 0 for a null database or record.
int32_t com_save_service(T_Dbh* dbh, const T_Service* sv, const uint8_t client_key[16])
{
    if (dbh == nullptr || sv == nullptr) return 0;
    ttp_os_log("com_save_service %d %s %s %s\n", sv->type, fs8(sv->host), fs8(sv->ticket.user.names[0].name),
               fs8(sv->ticket.domain.name));
    uint8_t rec[kServiceStored];
    com_store_service(rec, sv);
    // Zeroed before the row reaches the database, so a ticket loaded later has no session key.
    sec_wipe(rec + kSessionKeyAt, 16);
    seal_keys(rec, client_key, true);
    uint32_t key[kKeyWords];
    make_key(rec, 0, key);
    T_Dbl* dbl = nullptr;
    int32_t ok = 0;
    if (db_search(dbh, key, &dbl) != nullptr) {
        ttp_os_log("com_save_service update type = %d\n", sv->type);
        ok = db_update_record(dbh, dbl, rec);
        db_return_data(dbh, dbl, false);
    } else {
        ttp_os_log("com_save_service insert type = %d\n", sv->type);
        uint32_t off = db_insert_record(dbh, rec);
        ok = off != 0;
        // A new row gets one key for each user name, up to 8, all pointing at the same offset. The
        // loop ends when make_key runs out of names or an insert fails. The update branch above
        // rewrites the row and leaves its keys alone.
        for (int32_t n = 0; ok && make_key(rec, n, key); n++) ok = db_insert_key(dbh, key, off) != nullptr;
    }
    sec_wipe(rec, sizeof rec);
    return ok;
}

// Removes the stored row and also frees sv, even when the database is null or holds no such row.
void com_delete_service_db(T_Dbh* dbh, T_Service* sv)
{
    if (sv == nullptr) return;
    if (dbh != nullptr) {
        uint8_t rec[kServiceStored];
        com_store_service(rec, sv);
        uint32_t key[kKeyWords];
        make_key(rec, 0, key);
        T_Dbl* dbl = nullptr;
        if (db_search(dbh, key, &dbl) != nullptr) {
            uint8_t zeros[kServiceStored] = {};
            // The row is overwritten with zeros before its keys go, because it can no longer be
            // found by key after that. The key loop uses rec, packed from memory, and not the
            // zeroed row.
            db_update_record(dbh, dbl, zeros);
            db_return_data(dbh, dbl, false);
            for (int32_t n = 0; make_key(rec, n, key); n++) db_delete_key_record(dbh, key);
        }
        sec_wipe(rec, sizeof rec);
    }
    com_delete_service(sv);
}

void com_delete_service(T_Service* sv)
{
    if (sv == nullptr) return;
    sec_wipe(sv, sizeof *sv);   // keys do not outlive the record
    free(sv);
}

// Decides whether a record in memory can serve a new logon: type, first user name, domain and
// client key must match, and the host too for types other than the home services. Returns 1 after
// resetting the run-time part, with ticket and user-to-user key kept. User names are compared
// normalised, the domain exactly.
int32_t com_srv_active_reset(T_Service* sv, uint8_t type, const char* host, const char* user_name,
                             const char* domain, const uint8_t client_key[16])
{
    if (sv == nullptr || sv->type != type) return 0;
    char mine[17], wanted[17];
    strncpyn(mine, sv->ticket.user.names[0].name, sizeof mine);
    strncpyn(wanted, user_name ? user_name : "", sizeof wanted);
    com_normalize_name(mine, 0);
    com_normalize_name(wanted, 0);
    if (strcmp(mine, wanted) != 0) return 0;
    if ((type & 0x0F) > 4 && strcmp(sv->host, host ? host : "") != 0) return 0;
    if (strcmp(sv->ticket.domain.name, domain ? domain : "") != 0) return 0;
    if (memcmp(sv->client_key, client_key, 16) != 0) return 0;
    ttp_os_log("com_srv_active_reset\n");
    // This also wipes the client key copy, so a second call with the same key returns 0 until the
    // copy is set again.
    fresh_run_time(sv);
    return 1;
}

uint32_t com_service_time(const T_Service* sv)
{
    // Unsigned addition wraps, so a negative offset works too: local 1000 with offset -75 gives
    // 925, and com_service_to_local_time turns 925 back into 1000.
    return com_local_time() + static_cast<uint32_t>(sv->clock_offset);
}

uint32_t com_service_to_local_time(const T_Service* sv, uint32_t server_time)
{
    return server_time - static_cast<uint32_t>(sv->clock_offset);
}

int32_t ends_in_tail(const char* text, const char* tail)
{
    size_t n = strlen(text), m = strlen(tail);
    // The length test comes first, so that the pointer never lands before the start of a text
    // shorter than the tail.
    return m <= n && com_strcasecmp(text + n - m, tail) == 0;
}

// Writes the name to look up and returns 0, or writes the override's address and returns 1, in
// which case no lookup by name is needed.
int32_t dns_get_host_name(const T_Service* sv, char* out, int32_t size)
{
    if (out == nullptr || size <= 0) return 0;
    const char* name = sv->host;
    const char* prefix = core_host_prefix();
    bool add;
    if ((sv->type & 0x0F) == kSvType_Uds)
        add = !starts_with(name, prefix) && !starts_with(name, "uds.");
    else
        add = com_strcasecmp(name, sv->ticket.domain.name) == 0 && !starts_with(name, prefix);
    add = add && !ends_in_tail(name, core_service_domain()) && strcmp(name, core_partner_host_kept()) != 0;
    char result[kHostNameMax + 1];
    strncpyn(result, add ? prefix : "", sizeof result);
    strncatn(result, name, sizeof result);

    strncpyn(out, result, size);
    if (strcmp(result, core_partner_host_domain()) == 0) strncpyn(out, core_service_domain(), std::min(size, 32));
    char address[32];
    // The override is matched against the prefixed, cut name, not against sv->host or the
    // substituted service domain.
    if (dns_local_lookup(result, address)) {
        strncpyn(out, address, size);
        return 1;
    }
    return 0;
}

void dns_local_set(const char* name, const char* address)
{
    strncpyn(g_dns_local.name, name ? name : "", sizeof g_dns_local.name);
    strncpyn(g_dns_local.address, address ? address : "", sizeof g_dns_local.address);
}

int32_t dns_local_lookup(const char* name, char out[32])
{
    if (g_dns_local.name[0] == '\0' || com_strcasecmp(name, g_dns_local.name) != 0) return 0;
    strncpyn(out, g_dns_local.address, 32);
    return 1;
}

int32_t com_get_addr_begin(T_Service* sv, int32_t reset)
{
    ttp_os_log("com_get_addr_begin %s\n", fs8(sv->host));
    if (sv->host[0] == '\0' || sv->state == kSv_Unavailable) return 0;
    // Set in advance so that both failure returns below leave the service unavailable; kSv_Lookup
    // replaces it once the transaction is queued.
    sv->state = kSv_Unavailable;
    T_Transaction* tr = tr_new_tr();
    if (tr == nullptr) return 0;
    tr->kind = kTr_Lookup;
    tr->state = kTrs_Ready;
    tr->complete = com_get_addr_complete;
    tr->service = sv;
    tr->reset = static_cast<uint8_t>(reset ? 1 : 0);
    if (!com_queue_tr(&g_com_transQ, tr, 2, reset)) return 0;
    sv->state = kSv_Lookup;
    return 1;
}

void com_get_addr_complete(T_Transaction* tr, const uint8_t* data, int32_t length)
{
    T_Service* sv = tr->service;
    if (sv == nullptr) {
        ttp_os_log("error com_get_addr_complete with tr_ep.sv = NULL\n");
        return;
    }
    sv->state = kSv_Idle;
    // A missing or short answer counts as address 0, and both 0 and all ones are treated as
    // failure.
    uint32_t address = (data != nullptr && length >= 4) ? be_get32(data) : 0;
    if (address != 0 && address != 0xFFFFFFFFu) {
        sv->ep.address = address;
        tr->tries = 0;
        return;
    }
    ttp_os_log("DNS lookup failed for %s\n", fs8(sv->host));
    if (sv->last_good.address != 0) {
        // The longest text, four three-digit parts and a five-digit port, takes 21 characters and
        // a terminator.
        char text[24];
        const uint32_t a = sv->last_good.address;
        snprintfn(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                  sv->last_good.port);
        ttp_os_log("Use last good address %s\n", text);
        // Only the address is taken over; the port in use stays as fresh_run_time chose it.
        sv->ep.address = a;
        tr->tries = 0;
        return;
    }
    com_sv_unavailable(sv);
}

void com_sv_unavailable(T_Service* sv)
{
    ttp_os_log("com_sv_unavailable %s type = %d tc = %X\n", fs8(sv->host), sv->type,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sv->tc)));
    uint32_t now = com_local_time();
    sv->state = kSv_Unavailable;
    sv->unavailable_time = now;
    // Losing the user directory puts both sessions into retry, while losing one of the others
    // affects just its own. A record that is none of the three changes nothing but itself. The
    // connection stays open until com_sv_unavailable_disc.
    if (sv == g_uds || sv == g_hcim) {
        g_cim_state.state = kSs_WaitRetry;
        g_cim_state.failure_time = now;
        ui_com_server_status_update();
    }
    if (sv == g_uds || sv == g_hcds) {
        g_cds_state.state = kSs_WaitRetry;
        g_cds_state.failure_time = now;
    }
}

void com_sv_unavailable_disc(T_Service* sv)
{
    if (sv == nullptr || sv->state != kSv_Unavailable) return;
    ttp_os_log("Disconnect unavailable service\n");
    com_sv_disconnect(sv);
}

void com_sv_disconnect(T_Service* sv)
{
    if (sv == nullptr || sv->tc == nullptr) return;
    ttp_os_log("com_sv_disconnect\n");
    com_ttp_disconnect_tc(sv->tc);
    com_ttp_set_tc_con_handler(sv->tc, nullptr);
    // Clearing the pointer last makes a repeated call harmless. The service state is not changed
    // here.
    sv->tc = nullptr;
}

const char* com_network_error(const T_Service* sv)
{
    // Message 55 holds one %s: the host.
    const char* text = uss(55);
    const char* at = strstr(text, "%s");
    const char* host = sv ? sv->host : "host";
    if (at == nullptr) {
        strncpyn(g_network_error, text, sizeof g_network_error);
        return g_network_error;
    }
    // The text is split around its first %s and passed as arguments, so any other percent sign in
    // it is copied and not read as a format.
    snprintfn(g_network_error, sizeof g_network_error, "%.*s%s%s", static_cast<int>(at - text), text, host, at + 2);
    return g_network_error;
}

void com_sv_adopt_time(T_Service* sv, const uint8_t* p, const uint8_t* end)
{
    uint32_t t = 0;
    if (p != nullptr && p < end) com_unpack_time(p, end, &t);
    // The difference wraps and is then read as signed: a server 75 seconds behind gives
    // 0xFFFFFFB5, which is -75.
    if (t != 0) sv->clock_offset = static_cast<int32_t>(t - com_local_time());
}

// Takes no service record, so the service's current connection and state cannot be disturbed by
// the stale one.
void com_sv_wrong_tc(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t type, const char* client)
{
    ttp_os_log("%s client got connect handler with wrong tc!\n", client);
    switch (type) {
    case kMsg_Request:
        ttp_os_log("Got request wrong tc\n");
        com_ttp_reply_send(tc, msg, nullptr, 0);
        com_ttp_disconnect_tc(tc);
        break;
    case kMsg_Reply:
    case kMsg_Accepted:
        com_ttp_reply_return(msg);
        com_ttp_disconnect_tc(tc);
        break;
    case kMsg_Refused:
    case kMsg_Aborted:
    case kMsg_ConnectAborted: com_ttp_reply_return(msg); break;
    default: break;
    }
}
