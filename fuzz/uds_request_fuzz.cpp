// Feeds arbitrary bytes to the user-directory server: as a service logon
// (first byte odd) or as a request on an accepted connection (even), with
// one account, a provisional user and registration switched on, so that
// ticket-granting requests, guest requests and registrations reach their
// handlers. Every request must get exactly one reply that fits the reply
// buffer and starts with a whole statement, and the server must keep
// answering.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "platform/log.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "tests/support/servers/uds_world.h"

static void quiet(int32_t, const unsigned char*) {}

static uds_world::World* g_world = nullptr;

static void world()
{
    if (g_world != nullptr) return;
    log_set_sink(quiet);
    g_world = new uds_world::World(true);
    g_world->add_account("alice", "secret", "alice@example.org", "guestpw");
    T_UdsPuser pu{};
    pu.time = uds_world::kNow;
    strcpy(pu.name, "bob");
    strcpy(pu.email, "bob@example.org");
    strcpy(pu.email_pass, "123456");
    strcpy(pu.user_pass, "888888");
    uds_db_create_puser(&pu);
    g_uds_puser_expire_secs = 86400;
    g_uds_puser_expire_secs_scan = 86400;
}

static void write_seed(const char* dir, const char* name, uint8_t mode, const uint8_t* data, uint32_t n)
{
    std::string path = std::string(dir) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(&mode, 1, 1, f);
    fwrite(data, 1, n, f);
    fclose(f);
}

// With UDS_FUZZ_SEEDS set to a folder, writes well-formed requests there
// (a logon, ticket-granting requests for an account, a guest and a
// provisional user, a registration) to start a corpus from.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("UDS_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    world();
    uint8_t buf[1024], s[16];
    static const uint8_t logon[] = {2, 0, 0, 20, 1, 32, 57, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g', 0,
                                    0, 1, 0, 0, 0};
    write_seed(dir, "logon", 1, logon, sizeof logon);
    uds_world::TgtAsk a;
    memcpy(a.hw_hash, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    write_seed(dir, "tgt", 0, buf, uds_world::tgt_request(a, buf, sizeof buf, s));
    a.password = "guestpw";
    a.guest = true;
    write_seed(dir, "guest", 0, buf, uds_world::tgt_request(a, buf, sizeof buf, s));
    uds_world::TgtAsk b;
    b.name = "bob";
    b.password = "123456";
    write_seed(dir, "puser", 0, buf, uds_world::tgt_request(b, buf, sizeof buf, s));
    write_seed(dir, "register", 0, buf, uds_world::reg_request(uds_world::RegAsk{}, buf, sizeof buf));
    exit(0);
}

static void check_reply(const uint8_t* reply, uint32_t n, uint32_t room)
{
    if (n > room) abort();
    if (n == 0) return;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, reply + n, &st);
    if (body > reply + n || st.length > reply + n - body) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    world();
    uds_world::World* w = g_world;
    if (size == 0) return 0;
    g_uds_udsd_tc = w->client();   // registrations get past "no registration server"
    std::vector<uint8_t> buf(data + 1, data + size);
    const uint8_t* p = buf.data();
    const uint8_t* end = p + buf.size();
    uint8_t reply[kUdsReplyBuffer];
    uint32_t n = sizeof reply;
    if (data[0] & 1) {
        T_ComTtpTc tc{};
        tc.ep = T_TtpEp{0x7F000006, 40001, 0};
        int32_t r = uds_server_proc_logon(&tc, nullptr, p, end, reply, &n);
        if (r < 0 || r > 2) abort();
    } else {
        uds_proc_request(w->client(), nullptr, p, end, reply, &n);
    }
    check_reply(reply, n, sizeof reply);
    return 0;
}
