// Feeds arbitrary bytes to the place-directory server: as a service logon
// (first byte odd; an accepted logon is logged off again at once) or as a
// request on one of three accepted connections (a member, the operator and
// the domain's master account, chosen by bits 1-2 of the first byte).
// Every request must get exactly one reply that starts with a whole
// statement; a logon must answer 0 or 2 with a reply that fits its buffer.
// A user an input logged off or deleted is logged on again before the next
// input. Every push a request caused must be whole statements too; the
// pushes are then dropped, as a connection that never answers would see.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cds/cds_bodies.h"
#include "core/server_calls.h"
#include "fuzz/server_fuzz_input.h"
#include "platform/log.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cds_world.h"

using cds_world::Bytes;

static void quiet(int32_t, const unsigned char*) {}

static cds_world::World* g_world = nullptr;
static cds_world::Conn* g_conn[3] = {};

static cds_world::Who who(int i)
{
    if (i == 1) return cds_world::user(1, "operator");
    if (i == 2) return cds_world::user(0xFFFFFFF0u, "uds");
    return cds_world::user(5, "alice");
}

static void ensure_logged_on()
{
    for (int i = 0; i < 3; i++) {
        if (g_conn[i] != nullptr && g_conn[i]->tc.owner != nullptr) continue;
        g_conn[i] = g_world->logon(who(i));
    }
}

static void world()
{
    if (g_world != nullptr) return;
    log_set_sink(quiet);
    g_world = new cds_world::World();
    ensure_logged_on();
}

using server_fuzz::write_seed;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world();
    const char* dir = getenv("CDS_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    using namespace cds_world;
    const uint32_t home = session_of(g_conn[0]->reply).home_id;
    write_seed(dir, "logon", 1, g_world->logon_request(user(9, "seed")));
    Bytes create = place_create(0, 0x80040, 20, "Hall");
    Bytes link = link_create(home, 0, 0, "Hall");
    create.insert(create.end(), link.begin(), link.end());
    write_seed(dir, "create", 2, create);
    write_seed(dir, "link", 0, link_create(kLndbRootId, home, 0, "Alice"));
    write_seed(dir, "unlink", 2, link_delete(kCds_BanLnkDelete, kLndbRootId, home));
    write_seed(dir, "flags", 0, statement(kCds_LnkFlags, words({kLndbRootId, home, 0x20000000})));
    write_seed(dir, "ban", 0, ban(home, 0x01000001, 86400));
    write_seed(dir, "moderator", 0, moderator(home, 0x01000001, 1));
    write_seed(dir, "ban_link", 0, ban_link(home, home, 1));
    write_seed(dir, "key", 0, statement(kCds_NodeKey, words({0, 1234})));
    write_seed(dir, "comment", 0, statement(kCds_MbrComment, Bytes{'h', 'i', 0}));
    T_CdsLnk l{home, 0, 0, "Note", ""};
    T_CdsText t{};
    t.flags = 0x13;
    strcpy(t.text, "text");
    Bytes tb(2048);
    tb.resize(static_cast<size_t>(cds_clt_pack_txt_create(tb.data(), tb.data() + tb.size(), &l, &t) - tb.data()));
    write_seed(dir, "text", 2, statement(kCds_TxtCreate, tb));
    write_seed(dir, "delete", 4, statement(kCds_MbrDelete, Bytes{'e', 'x', 0, 'b', 'o', 'b', 0, 0}));
    write_seed(dir, "expire", 4, statement(46, words({1, 2, 3, 0x626F6200})));
    // Contents, rooms and lists.
    T_LndbLink* room_link = lndb_lnk_find_child_name(lndb_node_select(g_cds_ndb_plc, home, true), "Chat room");
    const uint32_t room = room_link != nullptr ? room_link->child_id : 0;
    write_seed(dir, "contents", 2, statement(kCds_GetContents, words({home, 0xFFFFAFFF, 0, 0})));
    write_seed(dir, "members", 0, statement(kCds_GetContents, words({room, 0x1010, 0, home})));
    uint8_t buf[512];
    const uint8_t pin[4] = {'1', '2', '3', '4'};
    Bytes path(buf, cds_clt_pack_path(buf, buf + sizeof buf, 0, 0x1010, 0, "home.alice.1234/Chat room"));
    write_seed(dir, "path", 0, statement(kCds_GetPath, path));
    Bytes join(buf, cds_clt_pack_node_join(buf, buf + sizeof buf, room, pin, "hello", nullptr));
    write_seed(dir, "join", 2, statement(kCds_Join, join));
    write_seed(dir, "leave", 0, statement(kCds_Leave, words({room, 0})));
    write_seed(dir, "more", 0, statement(kCds_More, {}));
    write_seed(dir, "counts", 0, statement(kCds_Counts, words({home, 0, kLndbRootId, 0})));
    write_seed(dir, "pin", 0, statement(kCds_MbrPin, words({0x01000001, room})));
    Bytes parents(buf, cds_clt_pack_mbr_parents(buf, buf + sizeof buf, 0, 0x30, kDomain, "alice"));
    write_seed(dir, "parents", 2, statement(kCds_MbrParents, parents));
    write_seed(dir, "status", 0, statement(kCds_Status, Bytes{1, 0, 0, 0}));
    write_seed(dir, "call_list", 0, statement(kCds_CallList, words({room})));
    Bytes cast(buf, cds_clt_pack_broadcast(buf, buf + sizeof buf, 0, "hello all"));
    write_seed(dir, "broadcast", 2, statement(kCds_Broadcast, cast));
    Bytes node_msg(buf, cds_pack_node_msg(buf, buf + sizeof buf, room, 1, 5, "alice", kDomain, "hi"));
    write_seed(dir, "node_msg", 0, node_msg);
    Bytes add(buf, cds_clt_pack_mbr_add(buf, buf + sizeof buf, room, 0, 1, kDomain, "alice"));
    write_seed(dir, "room_add", 2, statement(kCds_RoomAdd, add));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    world();
    if (size < 1) return 0;
    server_fuzz::run_input(data, size, cds_server_proc_logon, g_conn, ensure_logged_on);
    for (const core_fake::Sent& push : core_fake::sent) server_fuzz::check_statement(push.data);
    core_fake::sent.clear();
    for (cds_world::Conn* u : g_conn)
        if (u != nullptr && u->tc.owner != nullptr) cds_tr_abort_transq(static_cast<T_CdsDu*>(u->tc.owner));
    ensure_logged_on();
    return 0;
}
