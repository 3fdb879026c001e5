// Service records: one T_Service each for the user-directory (UDS), home
// presence (CIM) and home place-directory (CDS) services, with the host and
// port, the last good address, the server's clock offset, the ticket held
// for the service and its keys, and in memory only the run-time state (the
// connection, the endpoint in use, a fresh session key). The stored part is
// 1140 bytes, packed field by field into the "services" database with its
// keys sealed under the client key and the ticket's session key zeroed.
// Also the host name a record is looked up by, the address lookup (a queued
// transaction) and how a service becomes unavailable. Main thread.
#pragma once
#include <cstdint>

#include "core/tkt_sections.h"
#include "db/record_db.h"
#include "transport/com_ttp.h"

struct T_Transaction;

enum : uint8_t {
    kSvType_Uds = 1,
    kSvType_Cim = 2,
    kSvType_Cds = 4,
    kSvType_Guest = 0x80,
};

enum : uint8_t {
    kSv_Idle = 0,
    kSv_Unavailable = 1,
    kSv_Lookup = 2,
    kSv_Connecting = 3,
    kSv_Disconnecting = 4,
};

constexpr uint16_t kPortUds = 9946;
constexpr uint16_t kPortCim = 9947;
constexpr uint16_t kPortCds = 9948;

struct T_Service {
    // Stored (1140 bytes, see com_service.cpp for the layout).
    uint8_t type;              // kSvType_*, plus kSvType_Guest
    uint8_t version[4];        // the server's version word
    char host[32];
    T_TtpEp last_good;         // address 0 when none; port: the service's port
    int32_t clock_offset;      // server clock minus local clock, seconds
    T_Ticket ticket;
    uint8_t uu_key[16];        // user-to-user key
    // Run time: zero whenever the record comes from the database.
    uint8_t state;             // kSv_*
    T_TtpEp ep;                // endpoint in use
    uint32_t unavailable_time; // local seconds
    const uint8_t* packet_key; // 8 bytes for the service's connections, or none
    uint8_t session_key[16];   // drawn at every load and reuse
    uint8_t client_key[16];    // the client key the record was loaded with
    T_ComTtpTc* tc;
    T_ComTtpHandler handler;
};

constexpr uint32_t kServiceStored = 1140;
constexpr uint32_t kServicesVersion = 16;

void com_store_service(uint8_t out[kServiceStored], const T_Service* sv);
void com_unstore_service(T_Service* sv, const uint8_t in[kServiceStored]);

extern T_Dbh* g_client_svc_dbh;
extern T_Service* g_uds;
extern T_Service* g_hcim;
extern T_Service* g_hcds;

T_Dbh* com_service_init(const char* client_folder);
void com_service_shutdown(T_Dbh* dbh);
T_Service* com_load_service(T_Dbh* dbh, uint8_t type, const char* host, uint16_t port, const char* user_name,
                            const char* domain, const uint8_t client_key[16]);
int32_t com_save_service(T_Dbh* dbh, const T_Service* sv, const uint8_t client_key[16]);
void com_delete_service_db(T_Dbh* dbh, T_Service* sv);
void com_delete_service(T_Service* sv);
int32_t com_srv_active_reset(T_Service* sv, uint8_t type, const char* host, const char* user_name,
                             const char* domain, const uint8_t client_key[16]);

uint32_t com_service_time(const T_Service* sv);
uint32_t com_service_to_local_time(const T_Service* sv, uint32_t server_time);

// Host naming.
int32_t dns_get_host_name(const T_Service* sv, char* out, int32_t size);
void dns_local_set(const char* name, const char* address);
int32_t dns_local_lookup(const char* name, char out[32]);
int32_t ends_in_tail(const char* text, const char* tail);

// Address lookup and availability.
int32_t com_get_addr_begin(T_Service* sv, int32_t reset);
void com_get_addr_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
void com_sv_unavailable(T_Service* sv);
void com_sv_unavailable_disc(T_Service* sv);
void com_sv_disconnect(T_Service* sv);
const char* com_network_error(const T_Service* sv);
// The server's time that may follow a clock-skew result at p (up to end)
// becomes the service's clock offset; nothing there, or 0, changes nothing.
void com_sv_adopt_time(T_Service* sv, const uint8_t* p, const uint8_t* end);
// A message on a connection that is not the service's (a stale one): a
// request gets an empty reply, a reply or accept is given back and the
// connection ended, a refusal or abort only given back. client names the
// service in the log line ("cds").
void com_sv_wrong_tc(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t type, const char* client);
