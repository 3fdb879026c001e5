// Feeds arbitrary bytes to the user-directory server: as a service logon
// (first byte odd) or as a request on an accepted connection (even), with
// one account, a provisional user and registration switched on, so that
// ticket-granting requests, guest requests and registrations reach their
// handlers. With bit 1 of the first byte the bytes follow a valid
// authenticated block of the operator (a super user), so that they reach
// the sub-requests; with bit 2 as well they are sealed as the inner
// statement of an administrator envelope. Every request must get exactly
// one reply that fits the reply buffer and starts with a whole statement.
// Each input starts from the same stores (see world()).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "crypto/sec_random.h"
#include "host/file_fault.h"
#include "host/random.h"
#include "platform/log.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "tests/support/servers/uds_auth_ask.h"
#include "tests/support/servers/uds_world.h"

static void quiet(int32_t, const unsigned char*) {}

static uds_world::World* g_world = nullptr;
static T_Ticket g_held;          // the operator's ticket-granting ticket
static uint8_t g_held_s[16];

// The operator (a super user) with a ticket-granting ticket of its own.
static void operator_ticket()
{
    g_world->add_account("op", "oppass", "op@example.org");
    uds_world::TgtAsk ask;
    ask.name = "op";
    ask.password = "oppass";
    uint8_t req[1024], reply[kUdsReplyBuffer];
    uint32_t n = sizeof reply;
    const uint32_t len = uds_world::tgt_request(ask, req, sizeof req, g_held_s);
    uds_proc_request(g_world->client(), nullptr, req, req + len, reply, &n);
    if (uds_world::open_tgt(reply, n, g_held_s, &g_held) != 0) memset(&g_held, 0, sizeof g_held);
}

// What the file service has written or renamed so far: an input that moved
// it changed the stores.
static uint32_t store_changes()
{
    return host_file_fault_calls(kFopWrite) + host_file_fault_calls(kFopRename);
}

static uint32_t g_built_changes;   // store_changes() once the stores were made

// Every input starts from the same stores and generators, so that it runs
// alike in any process and after any other input, as -fork and -merge
// need. The generators restart for each input; the stores (accounts, the
// operator and its ticket, a provisional user, registration switched on)
// are made anew after an input that changed them, within that input, so
// that the cost and coverage of making them count towards it alone (most
// inputs change nothing, and making the stores costs a hundred inputs).
// They lie on a memory file system when there is one, as they sync what
// they write.
static void world()
{
    static const bool once = [] {
        log_set_sink(quiet);
        if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        atexit([] { delete g_world; });   // its stores' folder goes with it
        return true;
    }();
    (void)once;
    if (g_world == nullptr) {
        g_world = new uds_world::World(true);
        g_world->serve_tickets();
        g_world->add_account("alice", "secret", "alice@example.org", "guestpw");
        memcpy(g_uds_super[0], "op\0example.org", 15);
        g_uds_super_n = 1;
        T_UdsPuser pu{};
        pu.time = uds_world::kNow;
        strcpy(pu.name, "bob");
        strcpy(pu.email, "bob@example.org");
        strcpy(pu.email_pass, "123456");
        strcpy(pu.user_pass, "888888");
        uds_db_create_puser(&pu);
        g_uds_puser_expire_secs = 86400;
        g_uds_puser_expire_secs_scan = 86400;
        operator_ticket();
        g_built_changes = store_changes();
    }
    host_random_fix(77);
    sec_random_init(5, 6);
}

// After an input: stores it changed are made anew.
static void renew_changed_stores()
{
    if (store_changes() == g_built_changes) return;
    delete g_world;
    g_world = nullptr;
    world();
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
    using uds_world::Bytes;
    const Bytes subs[] = {uds_world::sub_empty(20), uds_world::sub_empty(21), uds_world::sub_empty(47),
                          uds_world::sub_pin("ab-9", 7),
                          uds_world::sub_change_pass(true, "visit", uds_world::kDomain, g_held_s)};
    for (size_t i = 0; i < sizeof subs / sizeof subs[0]; i++)
        write_seed(dir, ("sub" + std::to_string(i)).c_str(), 2, subs[i].data(), static_cast<uint32_t>(subs[i].size()));
    const Bytes inner[] = {uds_world::admin_query_name(uds_world::kDomain, "alice"),
                           uds_world::admin_query_email("alice@example.org"),
                           uds_world::admin_create(uds_world::kDomain, "carol", "pw", "carol@example.org"),
                           uds_world::admin_disable_name(uds_world::kDomain, "carol", 1),
                           uds_world::admin_disable_email("alice@example.org", 0),
                           uds_world::admin_create(uds_world::kDomain, "dave", "pw", nullptr, 0, "lobby/dave"),
                           uds_world::admin_fetch(0, 7), uds_world::admin_empty(43), uds_world::admin_empty(50)};
    for (size_t i = 0; i < sizeof inner / sizeof inner[0]; i++)
        write_seed(dir, ("admin" + std::to_string(i)).c_str(), 6, inner[i].data(),
                   static_cast<uint32_t>(inner[i].size()));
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
    // An empty request still has an address, as a received one does
    // (size >= 1 reserves a byte).
    std::vector<uint8_t> buf;
    buf.reserve(size);
    buf.assign(data + 1, data + size);
    const uint8_t* p = buf.data();
    const uint8_t* end = p + buf.size();
    uint8_t reply[kUdsReplyBuffer];
    uint32_t n = sizeof reply;
    if (data[0] & 1) {
        T_ComTtpTc tc{};
        tc.ep = T_TtpEp{0x7F000006, 40001, 0};
        int32_t r = uds_server_proc_logon(&tc, nullptr, p, end, reply, &n);
        if (r < 0 || r > 2) abort();
    } else if (data[0] & 2) {
        // Sealed inside an envelope (bit 2) or as the sub-requests themselves.
        const uds_world::Bytes tail = (data[0] & 4) ? uds_world::sub_admin(uds_world::Bytes(p, end), g_held_s)
                                                    : uds_world::Bytes(p, end);
        const uds_world::Bytes block = uds_world::auth_block(g_held, g_held_s, uds_world::kNow, tail);
        uds_proc_request(w->client(), nullptr, block.data(), block.data() + block.size(), reply, &n);
    } else {
        uds_proc_request(w->client(), nullptr, p, end, reply, &n);
    }
    check_reply(reply, n, sizeof reply);
    renew_changed_stores();
    return 0;
}
