// Rooms, lists and what their members hear: joins with member-connect
// entries whose user-to-user tickets the receiver can read, the room and
// join limits, bans that push the banned member out, call lists that
// reserve the agent ready longest, and listings too long for one reply
// that continue in held node updates released by "more".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "core/cds/cds_bodies.h"
#include "core/tkt_kinds.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/uds/uds_db.h"
#include "platform/calendar.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/servers/cds_world.h"

namespace {

using namespace cds_world;
using Stmts = std::vector<std::pair<uint8_t, Bytes>>;

// The statements from p to end (a statement's body is a Bytes of its own).
Stmts stmts(const uint8_t* p, const uint8_t* end)
{
    Stmts out;
    while (p < end) {
        T_ComSt st{};
        const uint8_t* b = com_unpack_com_st(p, end, &st);
        if (b > end || st.length > end - b) break;
        out.emplace_back(st.type, Bytes(b, b + st.length));
        p = b + st.length;
    }
    return out;
}
Stmts stmts(const Bytes& m) { return stmts(m.data(), m.data() + m.size()); }

std::vector<uint8_t> types(const Stmts& s)
{
    std::vector<uint8_t> t;
    for (const auto& x : s) t.push_back(x.first);
    return t;
}

template <class Pack>
Bytes body_of(Pack pack)
{
    uint8_t buf[1024];
    uint8_t* end = pack(buf, buf + sizeof buf);
    return Bytes(buf, end);
}

Bytes join(uint32_t node)
{
    const uint8_t key[4] = {};
    return statement(kCds_Join, body_of([&](uint8_t* p, uint8_t* l) { return cds_clt_pack_node_join(p, l, node, key, "", nullptr); }));
}
Bytes contents(uint32_t node, uint32_t select, uint32_t key = 0) { return statement(kCds_GetContents, words({node, select, 0, key})); }
Bytes by_path(uint32_t node, uint32_t select, uint32_t key, const char* path)
{
    return statement(kCds_GetPath, body_of([&](uint8_t* p, uint8_t* l) { return cds_clt_pack_path(p, l, node, select, key, path); }));
}
Bytes more() { return statement(kCds_More, {}); }
Bytes status(uint8_t online, uint8_t busy) { return statement(kCds_Status, Bytes{online, 0, busy, 0}); }

// The id a 49 or 51 body starts with.
uint32_t first_word(const Bytes& b) { return b.size() >= 4 ? be_get32(b.data()) : 0; }

// The pushes a connection got since the last clear: each one's statements.
std::vector<Stmts> pushes(const Conn* c)
{
    std::vector<Stmts> out;
    for (const core_fake::Sent& s : cim_world::pushes_to(c)) out.push_back(stmts(s.data));
    return out;
}

class CdsRooms : public ::testing::Test {
protected:
    void SetUp() override
    {
        op = w.logon(user(1, "operator"));
        a = w.logon(user(5, "alice"));
        b = w.logon(user(6, "bob"));
        so = session_of(op->reply);
        sa = session_of(a->reply);
        sb = session_of(b->reply);
        ASSERT_NE(sa.home_id, 0u);
        room = part(sa.home_id, "Chat room");
        ASSERT_NE(room, 0u);
        came_through_key(b);
        core_fake::sent.clear();
    }
    // As when the user listed alice's home with her PIN (without the
    // monitoring a listing starts).
    void came_through_key(Conn* c) { cds_du_opened(w.du(c), place(sa.home_id)); }
    T_LndbNode* place(uint32_t id) { return lndb_node_select(g_cds_ndb_plc, id, true); }
    uint32_t part(uint32_t place_id, const char* name)
    {
        T_LndbLink* l = lndb_lnk_find_child_name(place(place_id), name);
        return l ? l->child_id : 0;
    }
    uint32_t make(uint32_t flags, const char* name) { return placed_id(w.request(op, place_create(0, flags, 0, name))); }
    Conn* extra(int i)
    {
        static std::string names[32];
        names[i] = "member" + std::to_string(i);
        return w.logon(user(100 + i, names[i].c_str()));
    }

    World w;
    Conn *op = nullptr, *a = nullptr, *b = nullptr;
    Session so, sa, sb;
    uint32_t room = 0;
};

// A guest of alice's.
Who alice_guest()
{
    Who guest = user(5, "alice");
    guest.guest = true;
    guest.guest_name = "\"Visitor\"";
    guest.guest_index = 16;
    return guest;
}

// The member-connect entry (52) for member id in a 56 body; its statements
// after the member record are the address, the ticket and the account info.
bool connect_entry(const Bytes& list, uint32_t id, Bytes* entry)
{
    for (const auto& s : stmts(list))
        if (s.first == kCds_MbrConnect && first_word(s.second) == id) {
            *entry = s.second;
            return true;
        }
    return false;
}

// Reads the user-to-user part of an entry as the receiving client does.
int32_t read_ticket(const Bytes& entry, const uint8_t* session_key, T_Ticket* t)
{
    uint32_t id = 0;
    T_CdsMbr m{};
    const uint8_t* end = entry.data() + entry.size();
    const uint8_t* q = cds_clt_unpack_mbr_c(entry.data(), end, &id, &m);
    if (q > end) return -1;
    memcpy(t->session.key, session_key, 16);
    T_UAddr ua{};
    uint32_t flags = 0, date = 0;
    int32_t error = -1;
    cds_clt_unpack_uu_connect(q, end, &error, &ua, t, &flags, &date);
    return error;
}

TEST_F(CdsRooms, ChatRoomMembersMeetWithTicketsForEachOther)
{
    LogCapture log;
    Bytes ra = w.request(a, join(room));
    EXPECT_TRUE(log.has("cds_srv pack CDS_ST_MBR length = ")) << "the joining user's own entry";
    ASSERT_EQ(types(stmts(ra)), (std::vector<uint8_t>{kCds_JoinNew, kCds_MbrConnectList})) << reply_code(ra);
    Bytes rb = w.request(b, join(room));
    Stmts sr = stmts(rb);
    ASSERT_EQ(types(sr), (std::vector<uint8_t>{kCds_JoinNew, kCds_MbrConnectList}));
    EXPECT_EQ(first_word(sr[0].second), sa.home_id) << "the room's place comes first";
    // Bob's list: alice as a member-connect entry, bob himself as a member.
    Bytes entry;
    ASSERT_TRUE(connect_entry(sr[1].second, sa.mbr_id, &entry));
    EXPECT_EQ(types(stmts(sr[1].second)), (std::vector<uint8_t>{kCds_MbrConnect, kCds_Mbr}));
    T_Ticket t{};
    ASSERT_EQ(read_ticket(entry, w.du(b)->key_block + 8, &t), 0);
    EXPECT_STREQ(t.auth_name, kCdsName) << "the place directory vouches for the pair";
    // Alice hears of bob through push 71 with an entry that carries a ticket for her.
    std::vector<Stmts> pa = pushes(a);
    ASSERT_EQ(pa.size(), 1u);
    ASSERT_EQ(types(pa[0]), (std::vector<uint8_t>{kCds_JoinUpdate, kCds_MbrConnectList}));
    const Bytes& upd = pa[0][0].second;
    EXPECT_EQ(first_word(upd), room);
    EXPECT_EQ(be_get32(upd.data() + 8), sa.mbr_id) << "bob goes after alice";
    EXPECT_EQ(be_get32(upd.data() + 12), sa.home_id);
    ASSERT_TRUE(connect_entry(pa[0][1].second, sb.mbr_id, &entry));
    T_Ticket ta{};
    ASSERT_EQ(read_ticket(entry, w.du(a)->key_block + 8, &ta), 0);
    EXPECT_STREQ(ta.auth_name, kCdsName);
    EXPECT_EQ(cds_plc_count(place(room)), 2);
    EXPECT_EQ(cds_plc_count(place(sa.home_id)), 2) << "the place counts its rooms' members";

    // Joining another chat room leaves this one: alice hears bob go (58).
    core_fake::sent.clear();
    const uint32_t other = part(make(0x40, "Hall"), "Chat room");
    ASSERT_EQ(types(stmts(w.request(b, join(other)))).front(), kCds_JoinNew);
    pa = pushes(a);
    ASSERT_EQ(pa.size(), 1u);
    EXPECT_EQ(types(pa[0]), (std::vector<uint8_t>{kCds_MbrDisconnect}));
    EXPECT_EQ(cds_plc_count(place(room)), 1);
    EXPECT_EQ(w.du(b)->chat_room, other);
}

TEST_F(CdsRooms, RoomAndJoinLimitsAnswerWithTheirTexts)
{
    // A chat room of capacity 0 takes eight; the ninth is refused, its owner is not.
    const uint32_t hall = make(0x40, "Hall");
    const uint32_t hall_room = part(hall, "Chat room");
    for (int i = 0; i < 8; i++) ASSERT_EQ(types(stmts(w.request(extra(i), join(hall_room)))).front(), kCds_JoinNew) << i;
    char text[128] = {};
    EXPECT_EQ(reply_code(w.request(a, join(hall_room)), text, sizeof text), kCdsS_Full);
    EXPECT_STREQ(text, "Sorry, this room is currently full.");
    EXPECT_EQ(types(stmts(w.request(op, join(hall_room)))).front(), kCds_JoinNew) << "the owner always gets in";
    EXPECT_EQ(cds_plc_count(place(hall_room)), 9);

    // Six joins of lists are fine; the seventh is refused.
    for (int i = 0; i < 7; i++) {
        const std::string name = "Shop " + std::to_string(i);
        const uint32_t list = part(make(0x40, name.c_str()), "Connections");
        ASSERT_NE(list, 0u);
        Bytes r = w.request(b, join(list));
        if (i < 6) {
            EXPECT_EQ(types(stmts(r)).front(), kCds_JoinNew) << i;
        } else {
            EXPECT_EQ(reply_code(r, text, sizeof text), kCdsS_TooManyJoins);
            EXPECT_STREQ(text, "Too many joins.  You must leave some place if you wish to join another.  See Places I "
                               "have joined folder.");
        }
    }
    // Not a room or list, and no such node.
    EXPECT_EQ(reply_code(w.request(a, join(hall))), kCdsS_WrongKind);
    EXPECT_EQ(reply_code(w.request(a, join(0x3000123))), kCdsS_NoPlace);
}

TEST_F(CdsRooms, ABannedMemberIsPushedOutAndKeptOut)
{
    ASSERT_EQ(types(stmts(w.request(a, join(room)))).front(), kCds_JoinNew);
    ASSERT_EQ(types(stmts(w.request(b, join(room)))).front(), kCds_JoinNew);
    core_fake::sent.clear();
    ASSERT_EQ(reply_code(w.request(a, ban(room, sb.mbr_id, 86400))), kCdsS_Ok);
    // Bob gets 58 with the reason as a chat line; alice hears him go with it too.
    for (Conn* c : {b, a}) {
        std::vector<Stmts> p = pushes(c);
        ASSERT_EQ(p.size(), 1u);
        ASSERT_EQ(types(p[0]), (std::vector<uint8_t>{kCds_MbrDisconnect}));
        const Bytes& body = p[0][0].second;
        Stmts inner = stmts(body.data() + 16, body.data() + body.size());
        ASSERT_EQ(types(inner), (std::vector<uint8_t>{kCds_Mbr, kCds_MsgChat}));
        EXPECT_EQ(first_word(inner[0].second), sb.mbr_id);
        EXPECT_STREQ(reinterpret_cast<const char*>(inner[1].second.data()), "bob has been banned by alice");
    }
    EXPECT_EQ(lndb_lnk_find_child(place(room), sb.mbr_id), nullptr);
    EXPECT_EQ(w.du(b)->chat_room, 0u);
    char text[128] = {};
    for (const Bytes& req : {join(room), contents(room, 0x1010, sa.home_key), contents(sa.home_id, 0xFFFFFFFF, sa.home_key)}) {
        EXPECT_EQ(reply_code(w.request(b, req), text, sizeof text), kCdsS_Banned);
        EXPECT_STREQ(text, "You are currently prohibited from entering this area");
    }
}

TEST_F(CdsRooms, HomePathsOpenTheHomeAndItsRoomThroughTheParent)
{
    // The PIN of the home path opens alice's home; the room, whose key is
    // the home's, opens because it was reached through the home.
    const T_CdsDu* da = w.du(a);
    char pin[5] = {};
    memcpy(pin, da->user.names[0].pin, 4);
    const std::string home_path = std::string("home.alice.") + pin;
    ASSERT_EQ(be_get32(lndb_data(place(room)) + kPlcKey), sa.home_key) << "parts copy the home's key";
    ASSERT_NE(sa.home_key, 0u);
    struct Case {
        std::string path;
        uint32_t key;
        int32_t code;   // -1: a listing
        uint8_t reply;
    } cases[] = {
        {home_path + "/Chat room", 0, -1, kCds_Members},
        {home_path, 0, -1, kCds_Children},
        {"home.alice/Chat room", 0, kCdsS_NotPermitted, 0},
        {"home.alice.0000/Chat room", 0, kCdsS_NotPermitted, 0},
        {"home.nobody.1234/Chat room", 0, kCdsS_NoPlace, 0},
        {home_path + "/No such room", 0, kCdsS_NoPlace, 0},
    };
    for (const Case& c : cases) {
        const uint32_t select = c.path.find('/') != std::string::npos ? 0x1010 : 0xFFFFAFFF;
        Bytes r = w.request(b, by_path(0, select, c.key, c.path.c_str()));
        EXPECT_EQ(reply_code(r), c.code) << c.path;
        if (c.code == -1) {
            EXPECT_EQ(types(stmts(r)).front(), c.reply) << c.path;
        }
    }
    // Asked by id, the room needs a key: its parent's id, unless the link is private.
    EXPECT_EQ(reply_code(w.request(b, contents(room, 0x1010, 0))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(b, contents(room, 0x1010, sa.home_id))), -1);
    lndb_lnk_find_child(place(sa.home_id), room)->flags |= kLfHiddenByChild;
    EXPECT_EQ(reply_code(w.request(b, contents(room, 0x1010, sa.home_id))), kCdsS_NotPermitted);
}

TEST_F(CdsRooms, ALongListingContinuesInHeldUpdatesUntilMore)
{
    const uint32_t hall = make(0, "Hall");
    std::set<uint32_t> made;
    for (int i = 0; i < 200; i++) {
        const std::string name = "Room " + std::to_string(i);
        const uint32_t id = make(0, name.c_str());
        ASSERT_NE(placed_id(w.request(op, link_create(hall, id, 0, name.c_str()))), 0u) << i;
        made.insert(id);
    }
    core_fake::sent.clear();
    Bytes r = w.request(op, contents(hall, 0xFFFFAFFF));
    Stmts top = stmts(r);
    ASSERT_EQ(types(top), (std::vector<uint8_t>{kCds_Children}));
    const Bytes& listing = top[0].second;
    Stmts listed = stmts(listing.data() + 16, listing.data() + listing.size());
    ASSERT_GT(listed.size(), 2u);
    EXPECT_EQ(listed.back().first, kCds_More) << "a listing that does not fit ends with 74";
    std::multiset<uint32_t> seen;
    uint32_t last = 0;
    for (const auto& s : listed)
        if (s.first == kCds_Plc) seen.insert(last = first_word(s.second));
    EXPECT_TRUE(pushes(op).empty()) << "the rest waits for more";

    ASSERT_EQ(reply_code(w.request(op, more())), kCdsS_Ok);
    std::vector<Stmts> held = pushes(op);
    ASSERT_FALSE(held.empty());
    for (const Stmts& p : held) {
        ASSERT_EQ(types(p), (std::vector<uint8_t>{kCds_NodeUpdate}));
        const Bytes& u = p[0].second;
        EXPECT_EQ(first_word(u), hall);
        EXPECT_EQ(be_get32(u.data() + 8), last) << "each batch goes on after the last child before it";
        for (const auto& s : stmts(u.data() + 16, u.data() + u.size())) {
            ASSERT_EQ(s.first, kCds_Plc);
            seen.insert(last = first_word(s.second));
        }
    }
    EXPECT_EQ(seen, std::multiset<uint32_t>(made.begin(), made.end())) << "every child once";

    // A new contents request before "more" drops what was held.
    core_fake::sent.clear();
    ASSERT_EQ(types(stmts(w.request(op, contents(hall, 0xFFFFAFFF)))), (std::vector<uint8_t>{kCds_Children}));
    ASSERT_EQ(types(stmts(w.request(op, contents(sa.home_id, 0xFFFFAFFF)))), (std::vector<uint8_t>{kCds_Children}));
    ASSERT_EQ(reply_code(w.request(op, more())), kCdsS_Ok);
    EXPECT_TRUE(pushes(op).empty());
}

TEST_F(CdsRooms, ACallListGivesTheAgentReadyLongestAndReservesIt)
{
    const uint32_t desk = make(0x40, "Desk");
    const uint32_t list = part(desk, "Connections");
    T_LndbNode* l = place(list);
    l->flags |= 0x2100000;   // a call list that keeps its members
    lndb_node_write(g_cds_lndb, l);
    Conn* first = extra(1);
    Conn* second = extra(2);
    Conn* caller = extra(3);
    for (Conn* agent : {first, second}) ASSERT_EQ(types(stmts(w.request(agent, join(list)))).front(), kCds_JoinNew);
    // Busy agents are skipped; ready ones are ranked by the time they became ready.
    ASSERT_EQ(reply_code(w.request(second, status(1, 0))), kCdsS_Ok);
    host_clock_fake_calendar(kNow + 5);
    ASSERT_EQ(reply_code(w.request(first, status(1, 0))), kCdsS_Ok);
    auto chosen = [&]() -> uint32_t {
        Stmts s = stmts(w.request(caller, statement(kCds_CallList, words({list}))));
        if (types(s) != std::vector<uint8_t>{kCds_JoinNew, kCds_MbrConnectList}) return 0xFFFFFFFF;
        Stmts inner = stmts(s[1].second);
        return inner.empty() ? 0 : first_word(inner[0].second);
    };
    const uint32_t first_id = session_of(first->reply).mbr_id, second_id = session_of(second->reply).mbr_id;
    EXPECT_EQ(chosen(), second_id) << "ready longest";
    EXPECT_EQ(w.du(second)->call_busy, 2);
    EXPECT_EQ(chosen(), first_id) << "the reserved agent is skipped";
    EXPECT_EQ(chosen(), 0u) << "nobody is ready";
    host_clock_fake_calendar(kNow + 5 + 61);
    EXPECT_EQ(chosen(), second_id) << "a reservation ends after 60 seconds; it became ready again first";
    EXPECT_EQ(reply_code(w.request(caller, statement(kCds_CallList, words({part(desk, "Chat room")})))), kCdsS_WrongKind);
}

TEST_F(CdsRooms, MonitorsHearOfJoinsAndStaleOnesGoAfterOneRefresh)
{
    // Bob reads alice's home: he monitors it and hears of the room's count.
    ASSERT_EQ(types(stmts(w.request(b, contents(sa.home_id, 0xFFFFAFFF, sa.home_key)))).front(), kCds_Children);
    core_fake::sent.clear();
    ASSERT_EQ(types(stmts(w.request(a, join(room)))).front(), kCds_JoinNew);
    bool count_seen = false;
    for (const Stmts& p : pushes(b)) {
        ASSERT_EQ(types(p), (std::vector<uint8_t>{kCds_NodeUpdate}));
        const Bytes& u = p[0].second;
        for (const auto& s : stmts(u.data() + 16, u.data() + u.size()))
            if (s.first == kCds_Count && first_word(u) == sa.home_id && first_word(s.second) == room)
                count_seen = be_get32(s.second.data() + 4) == 1;
    }
    EXPECT_TRUE(count_seen) << "the room's new count reaches the home's monitor";

    // Bob moves down into the room: the home's monitor goes stale, and the
    // next change under the home gives him one refresh and drops it.
    ASSERT_EQ(reply_code(w.request(b, contents(room, 0x1010, sa.home_id))), -1);
    T_LndbNode* home_monitors = cds_mon_list(place(sa.home_id));
    T_LndbLink* mon = lndb_lnk_find_child(home_monitors, sb.mbr_id);
    ASSERT_NE(mon, nullptr);
    EXPECT_TRUE(mon->flags & 0x200000);
    core_fake::sent.clear();
    const uint32_t garden = make(0x80000, "Garden");
    ASSERT_NE(placed_id(w.request(a, link_create(sa.home_id, garden, 0, "Garden"))), 0u);
    std::vector<Stmts> pb = pushes(b);
    ASSERT_EQ(pb.size(), 1u);
    EXPECT_EQ(pb[0][0].second.size(), 16u) << "a refresh is the node identifier alone";
    EXPECT_EQ(lndb_lnk_find_child(home_monitors, sb.mbr_id), nullptr);
    // A full monitor hears of a new child with its record; a hidden link is not announced.
    ASSERT_EQ(types(stmts(w.request(b, contents(sa.home_id, 0xFFFFAFFF, sa.home_key)))).front(), kCds_Children);
    core_fake::sent.clear();
    const uint32_t shed = make(0x80000, "Shed");
    ASSERT_NE(placed_id(w.request(a, link_create(sa.home_id, shed, 0, "Shed"))), 0u);
    pb = pushes(b);
    ASSERT_EQ(pb.size(), 1u);
    const Bytes& u = pb[0][0].second;
    Stmts inner = stmts(u.data() + 16, u.data() + u.size());
    ASSERT_EQ(types(inner), (std::vector<uint8_t>{kCds_Plc}));
    EXPECT_EQ(first_word(inner[0].second), shed);
    core_fake::sent.clear();
    T_LndbLink* hidden = lndb_lnk_find_child(place(sa.home_id), shed);
    hidden->flags |= kLfHiddenByParent;
    cds_mon_link_change(place(sa.home_id), hidden, 0);
    EXPECT_TRUE(pushes(b).empty());
}

TEST_F(CdsRooms, CountMonitorsGoStaleOnAReadAndGoAtTheirNextCount)
{
    uint32_t places[3];
    Bytes pairs;
    for (int i = 0; i < 3; i++) {
        const std::string name = "Square " + std::to_string(i);
        places[i] = make(0x40, name.c_str());
        Bytes pair = words({places[i], 0});
        pairs.insert(pairs.end(), pair.begin(), pair.end());
    }
    Bytes counts = w.request(b, statement(kCds_Counts, pairs));
    Stmts sc = stmts(counts);
    ASSERT_EQ(types(sc), (std::vector<uint8_t>{kCds_Counts}));
    ASSERT_EQ(sc[0].second.size(), 24u) << "a count for each place, in request order";
    EXPECT_EQ(first_word(sc[0].second), places[0]);
    auto monitor = [&](uint32_t id) { return lndb_lnk_find_child(cds_mon_list(place(id)), sb.mbr_id); };
    for (uint32_t id : places) {
        ASSERT_NE(monitor(id), nullptr);
        EXPECT_EQ(monitor(id)->flags & (kLfCountOnly | 0x200000), kLfCountOnly);
    }
    // Reading a place makes every count monitor stale; a count change drops one with a refresh.
    ASSERT_EQ(types(stmts(w.request(b, contents(sb.home_id, 0xFFFFAFFF)))).front(), kCds_Children);
    for (uint32_t id : places) EXPECT_TRUE(monitor(id)->flags & 0x200000);
    core_fake::sent.clear();
    ASSERT_EQ(types(stmts(w.request(a, join(part(places[0], "Chat room"))))).front(), kCds_JoinNew);
    EXPECT_EQ(monitor(places[0]), nullptr);
    EXPECT_NE(monitor(places[1]), nullptr);
    bool refreshed = false;
    for (const Stmts& p : pushes(b)) refreshed |= p[0].second.size() == 16 && be_get32(p[0].second.data() + 8) == places[0];
    EXPECT_TRUE(refreshed) << "one last refresh after the place";
    // A full monitor that asks for counts stays a full monitor.
    ASSERT_EQ(reply_code(w.request(b, statement(kCds_Counts, words({sb.home_id, 0})))), -1);
    EXPECT_EQ(lndb_lnk_find_child(cds_mon_list(place(sb.home_id)), sb.mbr_id)->flags & kLfCountOnly, 0u);
}

// The names of the children a contents reply lists.
std::vector<std::string> listed_names(const Bytes& reply)
{
    std::vector<std::string> names;
    Stmts top = stmts(reply);
    if (top.empty() || top[0].first != kCds_Children) return names;
    const Bytes& l = top[0].second;
    for (const auto& s : stmts(l.data() + 16, l.data() + l.size())) {
        if (s.first != kCds_Plc) continue;
        T_CdsPlc plc{};
        cds_clt_unpack_plc(s.second.data(), s.second.data() + s.second.size(), &plc, nullptr);
        names.push_back(plc.name);
    }
    return names;
}

bool has(const std::vector<std::string>& v, const char* name) { return std::find(v.begin(), v.end(), name) != v.end(); }

TEST_F(CdsRooms, WhatAListingShowsDependsOnWhoAsks)
{
    // Alice's home hides empty parts: bob does not see the empty chat room,
    // alice does; only the owner gets the pseudo child "Links to me".
    T_LndbNode* home = place(sa.home_id);
    home->flags |= 0x400000;
    lndb_node_write(g_cds_lndb, home);
    const uint32_t all = 0xFFFFAFFF;
    std::vector<std::string> seen_by_bob = listed_names(w.request(b, contents(sa.home_id, all, sa.home_key)));
    std::vector<std::string> seen_by_alice = listed_names(w.request(a, contents(sa.home_id, all)));
    EXPECT_FALSE(has(seen_by_bob, "Chat room"));
    EXPECT_FALSE(has(seen_by_bob, "Moderators")) << "moderator lists are the owner's";
    EXPECT_FALSE(has(seen_by_bob, "Links to me"));
    EXPECT_TRUE(has(seen_by_alice, "Chat room"));
    EXPECT_TRUE(has(seen_by_alice, "Moderators"));
    EXPECT_TRUE(has(seen_by_alice, "Links to me"));
    // Once someone is in the room, bob sees it too.
    ASSERT_EQ(types(stmts(w.request(a, join(room)))).front(), kCds_JoinNew);
    EXPECT_TRUE(has(listed_names(w.request(b, contents(sa.home_id, all, sa.home_key))), "Chat room"));
    // Without the key bob gets nothing; a guest sees only its host's places.
    EXPECT_EQ(reply_code(w.request(b, contents(sa.home_id, all, 0))), kCdsS_NotPermitted);
    Conn* g = w.logon(alice_guest());
    ASSERT_EQ(g->result, 0);
    char text[64] = {};
    EXPECT_EQ(reply_code(w.request(g, contents(sb.home_id, all, sb.home_key)), text, sizeof text), kCdsS_Guest);
    EXPECT_STREQ(text, "Guest logon does not allow");
    EXPECT_EQ(reply_code(w.request(g, contents(sa.home_id, all, sa.home_key))), -1);
}

// ---- Broadcasts, messages to members, adds by the master, kept lists, count thinning ----

Bytes broadcast(uint32_t node, const char* text)
{
    return statement(kCds_Broadcast, body_of([&](uint8_t* p, uint8_t* l) { return cds_clt_pack_broadcast(p, l, node, text); }));
}
// Statement 78 as a client sends it: the sender fields are the server's to fill.
Bytes node_msg(uint32_t node, const char* text)
{
    return body_of([&](uint8_t* p, uint8_t* l) { return cds_pack_node_msg(p, l, node, 0, 0, "someone", "else.org", text); });
}
// Statement 81 for the account's first name, added to the list at path.
Bytes master_add(uint32_t account, const char* name, uint32_t flags, const char* path)
{
    T_UdsAccount acc{};
    acc.head.account_id = account;
    acc.head.flags = flags;
    strncpy(acc.head.names[0].name, name, sizeof acc.head.names[0].name - 1);
    return statement(kCds_MbrAdd,
                     body_of([&](uint8_t* p, uint8_t* l) { return cds_clt_pack_mbr_cadd(p, l, kDomainId, &acc, 0, path); }));
}

// The statements of the pushes a connection got, as (type, body) in order.
Stmts pushed_statements(const Conn* c)
{
    Stmts all;
    for (const Stmts& p : pushes(c)) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(CdsRooms, BroadcastsAndMessagesToMembersReachTheirAudienceOnly)
{
    ASSERT_EQ(types(stmts(w.request(a, join(room)))).front(), kCds_JoinNew);
    Conn* m = extra(1);
    came_through_key(m);
    ASSERT_EQ(types(stmts(w.request(m, join(room)))).front(), kCds_JoinNew);
    // Refused requests answer their code and push nothing.
    struct Refusal {
        Conn* from;
        Bytes req;
        int32_t code;
    } refusals[] = {
        {a, broadcast(0, "everybody"), kCdsS_NotPermitted},
        {op, broadcast(0x3000123, "nobody"), kCdsS_NoPlace},
        {b, node_msg(room, "not a member"), kCdsS_NotPermitted},
        {a, node_msg(0x3000123, "no such place"), kCdsS_NoPlace},
    };
    for (const Refusal& r : refusals) {
        core_fake::sent.clear();
        EXPECT_EQ(reply_code(w.request(r.from, r.req)), r.code);
        EXPECT_TRUE(core_fake::sent.empty()) << r.code;
    }

    // Node 0: a chat line to every logged-on user, the sender too.
    core_fake::sent.clear();
    ASSERT_EQ(reply_code(w.request(op, broadcast(0, "Closing at ten"))), kCdsS_Ok);
    for (Conn* c : {op, a, b, m}) {
        Stmts got = pushed_statements(c);
        ASSERT_EQ(types(got), (std::vector<uint8_t>{kCds_MsgChat}));
        EXPECT_STREQ(reinterpret_cast<const char*>(got[0].second.data()), "Closing at ten");
    }
    // A place: a display text {node, text} to its logged-on members only.
    core_fake::sent.clear();
    ASSERT_EQ(reply_code(w.request(op, broadcast(room, "Quiet please"))), kCdsS_Ok);
    for (Conn* c : {a, m}) {
        Stmts got = pushed_statements(c);
        ASSERT_EQ(types(got), (std::vector<uint8_t>{kCds_DisplayText}));
        EXPECT_EQ(first_word(got[0].second), room);
        // Read as the client reads it: the length counts the NUL, the byte
        // the client ends the text with, so the text comes whole.
        const Bytes& body = got[0].second;
        uint32_t node = 0;
        uint16_t n = 0;
        uint8_t shown[64] = {};
        ASSERT_LE(cds_clt_unpack_display_text(body.data(), body.data() + body.size(), &node, &n, shown, sizeof shown),
                  body.data() + body.size());
        ASSERT_EQ(n, strlen("Quiet please") + 1);
        EXPECT_EQ(shown[n - 1], 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(shown), "Quiet please");
    }
    EXPECT_TRUE(pushes(op).empty());
    EXPECT_TRUE(pushes(b).empty());

    // A member's message goes to the other members, signed by the server
    // with the sender's account, name and domain and the server's time.
    core_fake::sent.clear();
    ASSERT_EQ(reply_code(w.request(a, node_msg(room, "hello room"))), kCdsS_Ok);
    EXPECT_TRUE(pushes(a).empty()) << "not back to the sender";
    EXPECT_TRUE(pushes(b).empty()) << "not to those outside the room";
    Stmts got = pushed_statements(m);
    ASSERT_EQ(types(got), (std::vector<uint8_t>{kCds_NodeMsg}));
    uint32_t node = 0, time = 0, account = 0;
    char name[kCdsMbrName] = {}, domain[kCdsDomain] = {}, text[kCdsChatText] = {};
    const Bytes& body = got[0].second;
    ASSERT_LE(cds_unpack_node_msg(body.data(), body.data() + body.size(), &node, &time, &account, name, domain, text,
                                  sizeof text),
              body.data() + body.size());
    EXPECT_EQ(node, room);
    EXPECT_EQ(time, com_local_time());
    EXPECT_EQ(account, 5u);
    EXPECT_STREQ(name, "alice");
    EXPECT_STREQ(domain, kDomain);
    EXPECT_STREQ(text, "hello room");
    // The owner and the operator may write to a room they are not in; a
    // member whose client is too old for 78 is left out.
    Who old = user(130, "oldclient");
    old.build = 27;
    Conn* o = w.logon(old);
    ASSERT_EQ(o->result, 0);
    came_through_key(o);
    ASSERT_EQ(types(stmts(w.request(o, join(room)))).front(), kCds_JoinNew);
    ASSERT_EQ(reply_code(w.request(a, statement(kCds_Leave, words({room, 0})))), kCdsS_Ok);
    core_fake::sent.clear();
    for (Conn* from : {a, op}) ASSERT_EQ(reply_code(w.request(from, node_msg(room, "from outside"))), kCdsS_Ok);
    EXPECT_EQ(types(pushed_statements(m)), (std::vector<uint8_t>{kCds_NodeMsg, kCds_NodeMsg}));
    EXPECT_TRUE(pushes(o).empty());
}

TEST_F(CdsRooms, TheMasterAddsAccountsToKeptListsByPath)
{
    const uint32_t desk = make(0x40, "Desk");
    const uint32_t kept = part(desk, "Connections");
    T_LndbNode* l = place(kept);
    l->flags |= kNfKeepsMembers;
    lndb_node_write(g_cds_lndb, l);
    const uint32_t lobby = make(0x40, "Lobby");
    const uint32_t open_list = part(lobby, "Connections");
    ASSERT_NE(open_list, 0u);
    for (uint32_t id : {desk, lobby}) {
        const char* name = id == desk ? "Desk" : "Lobby";
        ASSERT_NE(placed_id(w.request(op, link_create(kLndbRootId, id, 0, name))), 0u) << "paths start at the root";
    }
    Conn* master = w.logon(user(kCdsMasterAccount, "master"));
    ASSERT_EQ(master->result, 0);
    ASSERT_EQ(types(stmts(w.request(a, join(kept)))).front(), kCds_JoinNew);
    core_fake::sent.clear();
    struct Case {
        Conn* from;
        const char* path;
        uint32_t flags;
        int32_t code;
    } cases[] = {
        {op, "Desk/Connections", 0, kCdsS_NotPermitted},
        {master, "Desk/Nowhere", 0, kCdsS_NoPlace},
        {master, "Lobby/Connections", 0, kCdsS_WrongKind},
        {master, "Desk/Connections", 0x80, kCdsS_NoSuchMember},   // a guest account
        {master, "Desk/Connections", 0, kCdsS_Ok},
        {master, "Desk/Connections", 0, kCdsS_Ok},               // already there: nothing new
    };
    for (const Case& c : cases) EXPECT_EQ(reply_code(w.request(c.from, master_add(6, "bob", c.flags, c.path))), c.code) << c.path;
    EXPECT_NE(lndb_lnk_find_child(place(kept), sb.mbr_id), nullptr) << "bob's own member node";
    EXPECT_EQ(lndb_lnk_find_child(place(open_list), sb.mbr_id), nullptr);
    EXPECT_EQ(cds_plc_count(place(kept)), 2);
    // Alice, in the list, hears of bob once.
    int joins = 0;
    for (const Stmts& p : pushes(a))
        for (const auto& st : p) joins += st.first == kCds_JoinUpdate;
    EXPECT_EQ(joins, 1);
    // An account the server has never seen gets a member node, found by name next time.
    ASSERT_EQ(reply_code(w.request(master, master_add(77, "carol", 0, "Desk/Connections"))), kCdsS_Ok);
    const uint32_t carol = cds_get_mbr_id(kDomain, "carol");
    ASSERT_NE(carol, 0u);
    EXPECT_NE(lndb_lnk_find_child(place(kept), carol), nullptr);
    EXPECT_EQ(cds_plc_count(place(kept)), 3);
}

TEST_F(CdsRooms, KeptListsKeepTheirMembersAfterLogoffAndRoomsDoNot)
{
    // A list that keeps its members, alice's, so that her guest may join it too.
    const uint32_t kept = part(make(0x40, "Desk"), "Connections");
    T_LndbNode* l = place(kept);
    ASSERT_NE(l, nullptr);
    l->flags |= kNfKeepsMembers;
    be_put32(lndb_data(l) + kPlcOwner, sa.mbr_id);
    lndb_node_write(g_cds_lndb, l);
    Conn* g = w.logon(alice_guest());
    ASSERT_EQ(g->result, 0);
    const uint32_t guest_mbr = session_of(g->reply).mbr_id;
    for (Conn* c : {a, b, g}) ASSERT_EQ(types(stmts(w.request(c, join(kept)))).front(), kCds_JoinNew);
    for (Conn* c : {a, b}) ASSERT_EQ(types(stmts(w.request(c, join(room)))).front(), kCds_JoinNew);
    ASSERT_EQ(cds_plc_count(place(kept)), 3);
    auto status_of = [](uint32_t mbr) -> int {
        T_LndbNode* n = lndb_node_select(g_cds_ndb_mbr, mbr, true);
        return n != nullptr ? lndb_data(n)[kMbrStatus] : 0xFF;
    };
    constexpr uint8_t kOnlineBit = 0x80;
    ASSERT_EQ(status_of(sb.mbr_id) & kOnlineBit, kOnlineBit) << "bob is online";

    core_fake::sent.clear();
    w.disconnect(b);
    w.disconnect(g);
    // Bob stays in the kept list, now offline; the guest and the chat room lose him.
    EXPECT_NE(lndb_lnk_find_child(place(kept), sb.mbr_id), nullptr);
    EXPECT_EQ(lndb_lnk_find_child(place(kept), guest_mbr), nullptr) << "a guest is never kept";
    EXPECT_EQ(cds_plc_count(place(kept)), 2);
    EXPECT_EQ(lndb_lnk_find_child(place(room), sb.mbr_id), nullptr);
    EXPECT_EQ(cds_plc_count(place(room)), 1);
    EXPECT_EQ(status_of(sb.mbr_id) & kOnlineBit, 0) << "listed as offline";
    // Alice hears bob go from the room (58) and his change in the list (63).
    bool left_room = false, offline_in_list = false;
    for (const Stmts& p : pushes(a))
        for (const auto& st : p) {
            if (st.first == kCds_MbrDisconnect && first_word(st.second) == room) left_room = true;
            if (st.first == kCds_NodeUpdate && first_word(st.second) == kept) offline_in_list = true;
        }
    EXPECT_TRUE(left_room);
    EXPECT_TRUE(offline_in_list);

    // After a restart the kept member is still there; the temporary room link is not.
    w.restart();
    EXPECT_NE(lndb_lnk_find_child(place(kept), sb.mbr_id), nullptr);
    EXPECT_EQ(lndb_lnk_find_child(place(room), sa.mbr_id), nullptr);
}

TEST_F(CdsRooms, CountUpdatesThinOutByCountAndAlwaysGoBelowEleven)
{
    const uint32_t square = make(0x40, "Square");
    ASSERT_EQ(reply_code(w.request(b, statement(kCds_Counts, words({square, 0})))), -1);
    // The next ttp_random value of a seed, without using it up.
    auto peek = [](uint32_t seed) {
        ttp_random_init(seed);
        return ttp_random();
    };
    // A seed whose next value has the low bits bits equal to want.
    auto seed_with = [&](uint16_t bits, uint16_t want) {
        for (uint32_t s = 1;; s++)
            if ((peek(s) & bits) == want) return s;
    };
    struct Case {
        uint16_t count;
        uint16_t bits, want;   // of the random value
        bool sent;
    } cases[] = {
        {10, 15, 9, true},     // at most 10: always
        {11, 3, 1, false},     // 11 to 20: one in four
        {11, 3, 0, true},
        {20, 15, 4, true},
        {21, 7, 4, false},     // 21 to 50: one in eight
        {21, 7, 0, true},
        {50, 15, 8, true},
        {51, 15, 8, false},    // above 50: one in sixteen
        {51, 15, 0, true},
        {60, 15, 0, true},
    };
    for (const Case& c : cases) {
        T_LndbNode* n = place(square);
        cds_plc_set_count(n, c.count);
        ttp_random_init(seed_with(c.bits, c.want));
        core_fake::sent.clear();
        cds_mon_count_update(n);
        uint32_t counted = 0;
        for (const Stmts& p : pushes(b)) {
            const Bytes& u = p[0].second;
            if (p[0].first != kCds_NodeUpdate || u.size() < 16) continue;
            for (const auto& st : stmts(u.data() + 16, u.data() + u.size()))
                if (st.first == kCds_Count && first_word(st.second) == square) counted = be_get32(st.second.data() + 4);
        }
        EXPECT_EQ(counted, c.sent ? c.count : 0u) << "count " << c.count << " random bits " << c.want;
    }
}

}  // namespace


namespace {

// Alice's home is keyed with her PIN; its chat room copies the key. A user
// who never came through the key finds neither by trying ids in sequence.
TEST_F(CdsRooms, AKeyedHomesRoomIsJoinedOnlyThroughTheKey)
{
    Conn* c = w.logon(user(7, "carol"));
    const uint32_t absent = 0x3000123;
    struct Case {
        const char* what;
        Bytes req;
    } cases[] = {
        {"join by id", join(room)},
        {"members by id, with the home's id as key", contents(room, 0x1010, sa.home_id)},
        {"the home by id, with the room's id as key", contents(sa.home_id, 0xFFFFAFFF, room)},
        {"call list", statement(kCds_CallList, words({room}))},
        {"message to the room's members", node_msg(room, "hello")},
    };
    ASSERT_EQ(reply_code(w.request(c, join(absent))), kCdsS_NoPlace);
    for (const Case& k : cases) EXPECT_EQ(reply_code(w.request(c, k.req)), kCdsS_NoPlace) << k.what;
    EXPECT_EQ(lndb_lnk_find_child(place(room), session_of(c->reply).mbr_id), nullptr);

    // Through the key the room opens, and then it joins.
    char pin[5] = {};
    memcpy(pin, w.du(a)->user.names[0].pin, 4);
    const std::string wrong = "home.alice.0000";
    EXPECT_EQ(reply_code(w.request(c, by_path(0, 0xFFFFAFFF, 0, wrong.c_str()))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(c, join(room))), kCdsS_NoPlace);
    const std::string right = std::string("home.alice.") + pin;
    ASSERT_EQ(types(stmts(w.request(c, by_path(0, 0xFFFFAFFF, 0, right.c_str())))).front(), kCds_Children);
    EXPECT_EQ(types(stmts(w.request(c, join(room)))).front(), kCds_JoinNew);

    // The owner and the server's super user need no key.
    EXPECT_EQ(types(stmts(w.request(a, join(room)))).front(), kCds_JoinNew);
    EXPECT_EQ(types(stmts(w.request(op, join(room)))).front(), kCds_JoinNew);
    // A moderator of the home neither.
    ASSERT_EQ(reply_code(w.request(a, moderator(sa.home_id, sb.mbr_id, 1))), kCdsS_Ok);
    EXPECT_EQ(types(stmts(w.request(b, join(room)))).front(), kCds_JoinNew);
}

}  // namespace
