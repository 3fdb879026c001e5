// Feeds arbitrary bytes to the presence server: as a service logon (first
// byte odd; an accepted logon is logged off again at once) or as a request
// on one of three accepted connections (a user, a guest of that user and
// the domain's master account, chosen by bits 1-2 of the first byte). With
// bit 3 set, the pushes the request made are answered, with the code in
// the top four bits (0 delivered); otherwise they wait until their user is
// logged off. Messages and calls reach the user itself and a second user
// who is offline, so that they are pushed, stored and delivered. Every
// request must get exactly one reply that starts with a whole statement;
// a logon must answer 0 or 2 with a reply that fits its buffer. A user an
// input logged off or deleted is logged on again before the next input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "core/server_calls.h"
#include "core/tkt_kinds.h"
#include "fuzz/server_fuzz_input.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

using cim_world::Bytes;
using server_fuzz::write_seed;

static void quiet(int32_t, const unsigned char*) {}

static cim_world::World* g_world = nullptr;
static cim_world::Conn* g_conn[3] = {};

static cim_world::Who who(int i)
{
    cim_world::Who w;
    if (i == 1) {
        w.guest = true;
    } else if (i == 2) {
        w.account = 0xFFFFFFF0u;
        w.name = "uds";
    }
    return w;
}

static void ensure_logged_on()
{
    for (int i = 0; i < 3; i++) {
        if (g_conn[i] != nullptr && g_conn[i]->tc.owner != nullptr) continue;
        if (i == 1 && g_conn[0]->tc.owner == nullptr) continue;
        g_conn[i] = g_world->logon(who(i));
    }
}

static void world()
{
    if (g_world != nullptr) return;
    log_set_sink(quiet);
    g_world = new cim_world::World(true);
    g_cim_guest_limit = 1000;
    strcpy(g_cim_log_string_prefix, "fuzz");
    // Bob's record, offline.
    cim_world::Who bob;
    bob.account = 7;
    bob.name = "bob";
    cim_world::drop(g_world->logon(bob));
    ensure_logged_on();
    ensure_logged_on();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world();
    const char* dir = getenv("CIM_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    using cim_world::statement;
    cim_world::Who w;
    w.account = 9;
    w.name = "seed";
    write_seed(dir, "logon", 1, g_world->logon_request(w));
    write_seed(dir, "query", 0, statement(kCim_Query, {1, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0x80}));
    write_seed(dir, "status", 0, statement(kCim_OnlineStatus, {3}));
    uint8_t b[64];
    uint8_t* e = cim_clt_pack_acl_set(b, b + sizeof b, 2, 5, 0x100, 0);
    write_seed(dir, "acl_set", 0, statement(kCim_AclSet, Bytes(b, e)));
    const uint8_t pin[4] = {'1', '2', '3', '4'};
    e = cim_clt_pack_acl_query(b, b + sizeof b, 2, 5, pin, 0);
    write_seed(dir, "acl_query", 0, statement(kCim_AclQuery, Bytes(b, e)));
    const uint8_t modes[3] = {3 | kCmmTemp, 1, 2};
    e = cim_pack_cmm(b, b + sizeof b, modes, 3, 0);
    write_seed(dir, "cmm", 0, statement(kCim_Cmm, Bytes(b, e), 1));
    T_UName n{};
    strcpy(n.name, "alice");
    e = cim_clt_pack_uls_query(b, b + sizeof b, "example.org", &n);
    write_seed(dir, "uls", 2, statement(kCim_UlsQuery, Bytes(b, e)));
    e = cim_pack_log_string(b, b + sizeof b, "fuzz.txt", "line");
    write_seed(dir, "log_string", 2, Bytes(b, e));
    write_seed(dir, "pin", 0, statement(kCim_SetPin, {1, 2, 3, 4}));
    T_TkDomain d{};
    d.domain_id = 2;
    strcpy(d.name, "example.org");
    T_TkUser u{};
    u.account_id = 40;
    u.name_count = 1;
    strcpy(u.names[0].name, "carol");
    uint8_t big[1024];
    uint8_t* be = tkt_encode_user_create(big, big + sizeof big, &d, &u);
    write_seed(dir, "create", 4, statement(63, Bytes(big, be)));
    write_seed(dir, "delete", 4, statement(64, cim_world::words({2, 40})));
    write_seed(dir, "expire", 4, statement(65, cim_world::words({2, 40, 1})));
    write_seed(dir, "get_log", 8, statement(kCim_GetLog, {}));
    T_Cmh c{};
    c.to_domain_id = 2;
    memcpy(c.to_pin, pin, 4);
    T_UAddr ua{};
    const uint8_t key[16] = {1, 2, 3};
    for (uint32_t to : {5u, 7u}) {
        c.to_account_id = to;
        const std::string n = to == 5 ? "_self" : "_offline";
        c.kind = kCmh_Text;
        e = cim_clt_pack_cmh_to(big, big + sizeof big, &c, &ua, "text", nullptr, nullptr);
        write_seed(dir, ("message" + n).c_str(), 8, statement(kCim_Message, Bytes(big, e)));
        c.kind = kCmh_Secret;
        uint8_t session[16], uu[16];
        cim_world::logon_keys(cim_world::Who{}, session, uu);
        e = cim_clt_pack_cmh_to(big, big + sizeof big, &c, &ua, "sealed", key, session);
        write_seed(dir, ("secret" + n).c_str(), 0, statement(kCim_Message, Bytes(big, e)));
        c.kind = kCmh_Call;
        e = cim_clt_pack_cmh_to(big, big + sizeof big, &c, &ua, key, nullptr, nullptr);
        write_seed(dir, ("call" + n).c_str(), 8 | 0x30, statement(kCim_ConReq, Bytes(big, e)));
        c.kind = kCmh_CallAccepted;
        e = cim_clt_pack_cmh_to(big, big + sizeof big, &c, &ua, nullptr, nullptr, nullptr);
        write_seed(dir, ("accept" + n).c_str(), 8, statement(kCim_ConRep, Bytes(big, e), 1));
        c.kind = kCmh_CallRefused;
        e = cim_clt_pack_cmh_to(big, big + sizeof big, &c, &ua, "no", nullptr, nullptr);
        write_seed(dir, ("refuse" + n).c_str(), 0, statement(kCim_ConRep, Bytes(big, e), 1));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    world();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    if (server_fuzz::run_input(data, size, cim_server_proc_logon, g_conn, ensure_logged_on) != nullptr && (mode & 8)) {
        const Bytes answer = cim_world::error_reply(mode >> 4);
        for (auto* x : g_conn) {
            if (x == nullptr || x->tc.owner == nullptr) continue;
            for (const auto& push : cim_world::pushes_to(x))
                if (x->tc.owner != nullptr) cim_world::answer_push(x, push, answer);
        }
    }
    ensure_logged_on();
    return 0;
}
