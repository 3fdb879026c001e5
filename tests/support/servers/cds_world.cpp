// The test world of the place-directory server (see cds_world.h).
#include "tests/support/servers/cds_world.h"

#include <cstring>

#include "core/cds/cds_bodies.h"
#include "core/com_trans.h"
#include "core/server_calls.h"
#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_hash.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/strings.h"
#include "servers/cds/cds_store.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace cds_world {

namespace {

// Runs a place-directory server inside the test process and calls its logon routine and connection
// handlers directly. The constructor fixes randomness and time, builds the transaction pool and
// the ticket key table, and lets open() reset the server and open its stores; the destructor takes
// this down again. A test logs a user on, sends bodies made by the free functions through the
// connection it got, and reads the replies with session_of or placed_id. The server's globals are
// shared state, so two worlds must not overlap.
const T_LndbSizes kSmall = {{10, 10, 8, 8}, 11};
uint32_t g_next_host = 10;

// The bytes encode(p, lim) writes into a fresh buffer.
template <class Encode>
Bytes packed(Encode encode)
{
    Bytes b(2048);
    uint8_t* end = encode(b.data(), b.data() + b.size());
    // An end beyond the buffer means that the encoding did not fit, and the result is then empty
    // rather than cut short. Exactly 2048 bytes still pass.
    b.resize(end > b.data() + b.size() ? 0 : static_cast<size_t>(end - b.data()));
    return b;
}

// The statement is encoded apart and then added, so one that does not fit leaves m as it was.
template <class Encode>
void append(Bytes& m, uint8_t type, Encode encode)
{
    Bytes s = packed([&](uint8_t* p, uint8_t* lim) { return cds_statement(p, lim, type, 0, encode); });
    m.insert(m.end(), s.begin(), s.end());
}

}  // namespace

Who user(uint32_t account, const char* name)
{
    Who w;
    w.account = account;
    w.name = name;
    // Who defaults to the presence server's name. logon_head writes this field into both the
    // ticket's service section and the service header, so it has to name the place directory here.
    w.service = kCdsName;
    return w;
}

Session session_of(const Bytes& reply)
{
    Session s;
    Bytes b;
    // Two 32-bit numbers and the level byte at offset 8 make nine bytes. When the statement is
    // missing or shorter, the fields keep their zeros.
    if (find_statement(reply, kCds_MbrNode, &b) && b.size() >= 9) {
        s.mbr_id = be_get32(b.data());
        s.parents = be_get32(b.data() + 4);
        s.level = b[8];
    }
    if (find_statement(reply, kCds_HomeNode, &b) && b.size() >= 12) {
        s.home_id = be_get32(b.data());
        s.home_flags = be_get32(b.data() + 4);
        s.home_key = be_get32(b.data() + 8);
    }
    return s;
}

World::World() : root_(std::make_unique<HostFileTestRoot>())
{
    // Randomness and time are fixed before the rest is set up, so that nothing below starts from
    // real values.
    host_random_fix(77);
    host_clock_fake_on(0);
    host_clock_fake_calendar(kNow);
    sec_init(5, 6);
    core_fake::reset_ttp();
    tr_new_pool(16, 64);
    const uint8_t master[16] = {2};
    ak_lu_ = tkt_ak_lu_new(nullptr, nullptr, master);
    // Tickets from logon_head carry a domain section made with this authority's key, so the table
    // needs it before the first logon.
    cim_world::add_test_authority(ak_lu_);
    open();
}

void World::open()
{
    cds_srv_reset();
    cds_store_open("Dornak:", &kSmall, 64);
    cds_srv_root_parts();
    strncpyn(g_cds_my_name, kCdsName, sizeof g_cds_my_name);
    strncpyn(g_cds_served_domain, kDomain, sizeof g_cds_served_domain);
    // The World owns the table and the server's global borrows it. It is assigned on every open(),
    // so a restart goes on with the same keys.
    g_cds_ak_lu = ak_lu_;
}

World::~World()
{
    // Users are logged off while the stores are still open. Further down, the global pointer is
    // cleared before the table it points to is deleted.
    cds_srv_logoff_all();
    cds_store_close();
    cds_srv_reset();
    g_cds_ak_lu = nullptr;
    tkt_ak_lu_delete(ak_lu_);
    core_fake::reset_ttp();
    tr_delete_pool();
    host_clock_fake_off();
    host_random_unfix();
}

void World::restart()
{
    cds_srv_logoff_all();
    cds_store_close();
    open();
}

// The cast holds for connections whose owner was set by this server's logon.
T_CdsDu* World::du(Conn* c) const { return static_cast<T_CdsDu*>(c->tc.owner); }

Bytes World::logon_request(const Who& who, uint32_t home_id, uint32_t mbr_id)
{
    uint8_t session_key[16];
    // logon_head also fills session_key, which the user-to-user key statement below is encoded
    // with, so it has to run first.
    Bytes m = cim_world::logon_head(who, kSvc_Cds, session_key);
    T_TtpEp ep{0x0A000000u + who.account, 5000, 0};
    Bytes e = packed([&](uint8_t* p, uint8_t* lim) { return cds_clt_pack_ep_private(p, lim, &ep); });
    m.insert(m.end(), e.begin(), e.end());
    uint8_t uu[16];
    // Account 5 gives the bytes 5, 6 and so on up to 20; values above 255 wrap.
    for (int i = 0; i < 16; i++) uu[i] = static_cast<uint8_t>(who.account + i);
    append(m, kCds_UuKey, [&](uint8_t* p, uint8_t* lim) { return tkt_encode_uu_key(p, lim, 1, uu, session_key); });
    append(m, kCds_HomeNode, [&](uint8_t* p, uint8_t* lim) { return cds_pack_home_node(p, lim, home_id, 0, 0); });
    append(m, kCds_MbrNode, [&](uint8_t* p, uint8_t* lim) { return com_pack_long(p, lim, mbr_id); });
    append(m, kCds_Status, [&](uint8_t* p, uint8_t* lim) {
        p = com_pack_byte(p, lim, 1);
        p = com_pack_byte(p, lim, 0);
        return com_pack_byte(p, lim, 1);
    });
    return m;
}

Conn* World::logon(const Who& who, uint32_t home_id, uint32_t mbr_id)
{
    // The server gets the address of c->tc. A deque leaves its elements in place when it grows at
    // the end, so earlier connections stay valid.
    conns_.emplace_back();
    Conn* c = &conns_.back();
    c->tc.kind = kTc_Accepted;
    // The connection id and the endpoint use the same number, as the counter moves on in the next
    // line: first 10 for both, then 11.
    c->tc.cid = g_next_host;
    c->tc.ep = T_TtpEp{0x7F000000u + g_next_host++, 40000, 0};
    Bytes req = logon_request(who, home_id, mbr_id);
    uint8_t buf[kComTtpConnectReply];
    // n goes in as the buffer's size and comes back as the length of the reply.
    uint32_t n = sizeof buf;
    T_TtpMsg msg{};
    c->result = cds_server_proc_logon(&c->tc, &msg, req.data(), req.data() + req.size(), buf, &n);
    c->reply.assign(buf, buf + n);
    return c;
}

Bytes World::request(Conn* c, const Bytes& req) { return cim_world::handle_request(c, req); }

void World::disconnect(Conn* c)
{
    // The connection is listed as gone before its handler runs, so the list already holds it
    // during the handler's clean-up. Without a handler, the listing is all that happens.
    core_fake::disconnected.push_back(&c->tc);
    if (c->tc.handler) c->tc.handler(&c->tc, nullptr, c->tc.owner, kMsg_Disconnected, nullptr, 0, nullptr, 0);
}

Bytes place_create(uint32_t node_id, uint32_t flags, uint16_t capacity, const char* name)
{
    T_CdsCreate c{};
    c.member_limit = capacity;
    strncpyn(c.name, name, sizeof c.name);
    return statement(kCds_PlcCreate,
                     packed([&](uint8_t* p, uint8_t* lim) { return cds_clt_pack_plc_create(p, lim, node_id, flags, &c); }));
}

Bytes link_create(uint32_t parent, uint32_t child, uint32_t flags, const char* name, const char* text)
{
    T_CdsLnk l{parent, child, flags, {}, {}};
    strncpyn(l.name, name, sizeof l.name);
    strncpyn(l.text, text, sizeof l.text);
    return statement(kCds_LnkCreate, packed([&](uint8_t* p, uint8_t* lim) { return cds_clt_pack_lnk_create(p, lim, &l); }));
}

Bytes link_delete(uint8_t type, uint32_t parent, uint32_t child, uint32_t child_flags)
{
    // The body's order differs from the parameters': parent 7, child 9 and flags 0 become the
    // words 9, 0, 7. The caller picks the statement type.
    return statement(type, words({child, child_flags, parent}));
}

Bytes ban(uint32_t node, uint32_t member, uint32_t seconds)
{
    return statement(kCds_BanUser, packed([&](uint8_t* p, uint8_t* lim) {
                         return cds_clt_pack_ban_user(p, lim, node, member, seconds, "", "");
                     }));
}

Bytes moderator(uint32_t node, uint32_t member, uint8_t add)
{
    return statement(kCds_Moderator, packed([&](uint8_t* p, uint8_t* lim) {
                         return cds_clt_pack_mbr_add(p, lim, node, member, add, "", "");
                     }));
}

Bytes ban_link(uint32_t place, uint32_t other, uint8_t add)
{
    return statement(kCds_LnkToBan,
                     packed([&](uint8_t* p, uint8_t* lim) { return cds_clt_pack_lnk_to_ban(p, lim, place, other, add); }));
}

uint32_t placed_id(const Bytes& reply)
{
    Bytes b;
    // The id is the body's first big-endian word, so 00 00 01 02 reads as 258. A missing or
    // shorter statement gives 0.
    return find_statement(reply, kCds_Plc, &b) && b.size() >= 4 ? be_get32(b.data()) : 0;
}

}  // namespace cds_world
