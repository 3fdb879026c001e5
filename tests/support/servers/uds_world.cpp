// The test world of the user-directory server (see uds_world.h).
#include "tests/support/servers/uds_world.h"

#include <cstring>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_random.h"
#include "db/record_db.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/calendar.h"
#include "platform/strings.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "tests/support/servers/uds_tgt_ask.h"

namespace uds_world {

void domain_key(uint8_t key[16]);

namespace {

// These bytes seal the domain records in put_domain_record and are also loaded into the
// authority-key table by serve_tickets. Both places use id 1 and the name authority.example.org,
// so a change to the key's id or name has to be made in both.
const uint8_t kAuthorityKey[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                   0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

// Needs the database open and the clock set, because it stamps the record with the current time
// and stores it at once; the constructor calls it last among its database steps for that reason.
void put_domain_record(uint8_t type, const char* host)
{
    T_UdsDbtkd rec{};
    rec.svc_type = type;
    strncpyn(rec.svc_host, host, sizeof rec.svc_host);
    rec.authority.id = 1;
    strncpyn(rec.authority.name, "authority.example.org", sizeof rec.authority.name);
    T_TkDomain d{};
    const uint32_t now = com_local_time();
    // The validity window opens an hour back, so the record is already valid when stored, and
    // closes ten 365-day years ahead. With now at 1800000000 it runs from 1799996400 to
    // 2115360000, which still fits 32 bits.
    d.issue = now - 3600;
    d.expiry = now + 10u * 365 * 86400;
    domain_key(d.key);
    d.domain_id = g_uds_tkd_account;
    d.value2 = 2;
    d.account_limit = 100000;
    d.value4 = 4;
    strncpyn(d.name, kDomain, sizeof d.name);
    tkt_make_domain_info(&rec.info, &d, kAuthorityKey);
    uds_db_put_dbtkd(&rec);
}

}  // namespace

// The temporary folder is made in the initializer list, before uds_db_open needs it, and as a
// member it outlives the destructor body that closes the database. The clock and random source are
// fixed before sec_init and the domain record use them.
World::World(bool fake_clock) : root_(std::make_unique<HostFileTestRoot>()), fake_(fake_clock)
{
    if (fake_) {
        host_random_fix(77);
        host_clock_fake_on(0);
        host_clock_fake_calendar(kNow);
    }
    sec_init(5, 6);
    uds_settings_reset();
    g_uds_svcl = T_Svcl{};
    g_uds_svcl.type = 1;
    strncpyn(g_uds_svcl.host, kDomain, sizeof g_uds_svcl.host);
    uds_db_open("Dornak:");
    uds_db_scan_counters();
    put_domain_record(1, kDomain);
    tc_.kind = kTc_Accepted;
    tc_.cid = 7;
    tc_.ep = T_TtpEp{0x7F000005, 40000, 0};
    // The pointer field carries a packed number here, bytes 0x20, 0x39 and 0x01 from the top, so
    // it must not be dereferenced.
    tc_.owner = reinterpret_cast<void*>(static_cast<uintptr_t>(0x20390100));   // version 32, build 57, app 1
    tc_.handler = uds_server_connect_handler;
    g_uds_udsd_tc = nullptr;
}

// The server's global is cleared before the table it points to is deleted, so it never dangles.
World::~World()
{
    g_uds_ak_lu = nullptr;
    tkt_ak_lu_delete(ak_lu_);
    uds_db_close();
    uds_settings_reset();
    g_uds_udsd_tc = nullptr;
    if (fake_) {
        host_clock_fake_off();
        host_random_unfix();
    }
}

void World::serve_tickets()
{
    g_cim_svcl = T_Svcl{0x7F000002, 9957, kSvc_Cim, "cim.example.org"};
    g_cds_svcl = T_Svcl{0x7F000003, 9958, kSvc_Cds, "cds.example.org"};
    put_domain_record(kSvc_Cim, g_cim_svcl.host);
    put_domain_record(kSvc_Cds, g_cds_svcl.host);
    // A repeated call keeps the table already built, which the destructor frees.
    if (ak_lu_ == nullptr) {
        const uint8_t master[16] = {1};
        ak_lu_ = tkt_ak_lu_new(nullptr, nullptr, master);
        tkt_ak_lu_new_ak(ak_lu_, "authority.example.org", 1, kAuthorityKey);
    }
    g_uds_ak_lu = ak_lu_;
}

void domain_key(uint8_t key[16])
{
    for (int i = 0; i < 16; i++) key[i] = static_cast<uint8_t>(0x30 + i);
}

// Derives k and p with the same tkt_set_keys call that uds_tgt_ask uses, so a request made with
// the same password and domain carries matching keys.
uint32_t World::add_account(const char* name, const char* password, const char* email, const char* guest_pass)
{
    uint8_t k[16], p[16];
    tkt_set_keys(password, kDomain, k, p);
    T_UName n{};
    strncpyn(n.name, name, sizeof n.name);
    int32_t error = 0;
    return uds_db_create_account(kDomain, &n, k, p, email, nullptr, 0, nullptr, guest_pass, 0, 0, &error);
}

bool store_without_keys(const char* name)
{
    T_UdsAccount* acc = uds_db_select_name(kDomain, name);
    if (acc == nullptr) return false;
    // The keys are wiped in the fetched account and the record is written straight through
    // db_update_record, bypassing the account store. The account is handed back whether or not the
    // write succeeds.
    memset(acc->k, 0, sizeof acc->k);
    memset(acc->p, 0, sizeof acc->p);
    uint8_t rec[kUdsAccountSize];
    uds_account_pack(rec, acc);
    const bool ok = db_update_record(g_uds_accounts, acc->dbl, rec) != 0;
    uds_db_return_uu(acc);
    return ok;
}

uint32_t tgt_request(const TgtAsk& ask, uint8_t* buf, uint32_t room, uint8_t s_out[16])
{
    return uds_tgt_ask(ask.domain, ask.name, ask.password, ask.time ? ask.time : com_local_time(), ask.machine_id,
                       ask.hw_hash, ask.guest, buf, room, s_out);
}

int32_t open_tgt(const uint8_t* reply, uint32_t length, const uint8_t s[16], T_Ticket* t)
{
    const uint8_t* lim = reply + length;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, lim, &st);
    // The stated length must equal what follows the header exactly, so even one trailing byte
    // gives -1, and t is then left untouched.
    if (body > lim || st.type != kUdsSt_Tgt || st.length != lim - body) return -1;
    int32_t code = -1;
    memset(t, 0, sizeof *t);
    tkt_unpack_ticket(body, lim, &code, t, s);
    return code;
}

int32_t reply_code(const uint8_t* reply, uint32_t length)
{
    int32_t code = -1;
    const uint8_t* lim = reply + length;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, lim, &st);
    // Unlike open_tgt this does not compare lengths, so further statements may follow the error.
    if (body > lim || st.type != kSt_Error) return -1;
    code = st.flag;
    return code;
}

}  // namespace uds_world
