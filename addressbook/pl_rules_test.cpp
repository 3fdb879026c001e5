// The places model's rules as tables: entry kinds, the controls offered by
// role and link state, query flags, home keys and stripped codes, absolute
// paths, and the node flags a create request carries by kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/addressbook/places_world.h"

namespace {

class PlacesRules : public PlacesWorld {
protected:
    void SetUp() override
    {
        PlacesWorld::SetUp();
        logon();
        // The key is the four characters "1234" read as big-endian bytes, 0x31 to 0x34. The take()
        // after it drains what logon and this call sent, so a later take() in a test holds just
        // that test's messages.
        com_pl_set_home_node(400, kPnf_Home, 0x31323334);
        take();
    }
    // A temporary directory entry under parent.
    T_TreeNd* node(T_TreeNd* parent, uint32_t id, uint32_t flags, const char* name, uint8_t role = 0,
                   uint16_t count = 0)
    {
        // Zeroing the record matters: strncpy below stops one byte short of the field and adds no
        // terminator to a long name.
        T_CdsPlc p{};
        p.node_id = id;
        p.flags = flags;
        p.member_count = count;
        strncpy(p.name, name, sizeof p.name - 1);
        return com_pl_insert_node(0, parent, nullptr, &p, role);
    }
    T_TreeNd* mbr(T_TreeNd* parent, uint32_t id, const char* name)
    {
        T_CdsMbr m = member(name, 90 + id);
        return com_pl_insert_mbr(parent, nullptr, id, &m);
    }
};

TEST_F(PlacesRules, KindsOfEntries)
{
    // kPnf_ZeroHomes on the parent decides one row below: a plain kPnf_Home entry is kind 20 with
    // count 0 but kind 19 with count 2.
    T_TreeNd* place = node(pl_root(), 10, kPnf_Place | kPnf_ZeroHomes, "Plaza");
    struct Case {
        uint32_t flags;
        uint16_t count;
        int kind;
    } cases[] = {
        {0x1100, 0, 21},
        {0x3000, 0, 22},
        {0x1400, 0, 23},
        {0x1008, 0, 24},
        {0x1008 | kPnf_Locked, 0, 25},
        {0x1008 | kPnf_Url, 0, 27},
        {0x1008 | kPnf_Url | kPnf_Hidden, 0, 28},
        {0x1010, 0, 11},
        {0x1010 | kPnf_Locked, 0, 12},
        {0x1020, 0, 13},
        {0x1020 | kPnf_Hidden, 0, 14},
        {0x1200, 0, 4},
        {kPnf_Home | kPnf_Hidden, 3, 20},
        {kPnf_Home, 0, 20},   // count 0 in a place that hides such homes
        {kPnf_Home, 2, 19},
        {kPnf_Place, 0, 17},
        {kPnf_Place | kPnf_Locked, 0, 18},
        {0x1, 0, 4},
    };
    for (const Case& c : cases) {
        // The trace prints the flags in decimal, so a failure in the 0x1100 row is labelled 4352.
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(com_pl_type(node(place, 20, c.flags, "x", 0, c.count)), c.kind);
    }
    // Kinds that do not come from node flags.
    T_TreeNd* room = node(place, 30, 0x1010, "Room");
    T_TreeNd* m = mbr(room, 5, "ann");
    EXPECT_EQ(com_pl_type(m), 3);
    // The icon bit has to be set by hand, because com_pl_insert_mbr starts from a zeroed record
    // and mbr_fields only preserves this bit, never sets it.
    ple(m)[kPleStatus] |= kPls_Icon;
    EXPECT_EQ(com_pl_type(m), 2);
    EXPECT_EQ(com_pl_type(com_pl_insert_ctrl(room, nullptr, 1, "Join")), 0);
    EXPECT_EQ(com_pl_type(com_pl_insert_ctrl(room, nullptr, 3, "Save")), 15);
    EXPECT_EQ(com_pl_type(com_pl_insert_ttrash(room, nullptr)), 6);
    // The flags are 0 here, so kind 16 comes from the two role bits alone.
    EXPECT_EQ(com_pl_type(node(pl_root(), 40, 0, "Counted", kPlr_Shortcut | kPlr_Counted)), 16);
    // A shortcut is typed by the end of its chain.
    T_TreeNd* head = com_pl_insert_path(pl_root(), "x.org/Chat", 0, 0x1010);
    // The head entry itself is stored with flags 0 and the 0x1010 sits on its descendant "Chat",
    // so 11, the kind of a 0x1010 entry, proves that the chain was followed.
    EXPECT_EQ(com_pl_type(head), 11);
}

TEST_F(PlacesRules, ControlsByRoleAndLinkState)
{
    T_TreeNd* place = node(pl_root(), 10, kPnf_Place | kPnf_HomeLinks | kPnf_AddHomes, "Plaza");
    T_TreeNd* room = node(place, 11, 0x1010, "Room");
    T_TreeNd* banned = node(place, 12, 0x1100, "Banned");
    T_TreeNd* text = node(place, 13, 0x1008 | kPnf_TextNode, "Info");
    T_TreeNd* counted = node(pl_root(), 14, 0, "Counted", kPlr_Shortcut | kPlr_Counted);
    T_TreeNd* in_room = mbr(room, 5, "ann");
    T_TreeNd* in_ban = mbr(banned, 6, "eve");
    T_TreeNd* home = pl_nd(g_pl.home);
    // The commands are compared in order as well as by content. The shown field is independent of
    // them: a member seen by an ordinary user gives an empty list and still opens the controls
    // page, while the counted entry gives an empty list and does not.
    struct Case {
        const char* what;
        T_TreeNd* entry;
        int role;
        std::vector<int> commands;
        bool shown;
    } cases[] = {
        {"member, ordinary user", in_room, 0, {}, true},
        {"member, operator", in_room, 2, {32, 33, 36}, true},
        {"member, owner of all", in_room, 3, {32, 33, 36, 34}, true},
        {"banned member, operator", in_ban, 2, {37}, true},
        {"room, ordinary user", room, 0, {3}, true},
        {"room, operator", room, 2, {17, 3, 10, 8, 35, 23, 15}, true},
        {"place, ordinary user", place, 0, {3, 4, 5}, true},
        {"place, operator", place, 2, {17, 3, 4, 5, 14, 6, 20, 24, 26, 27, 8, 23, 15}, true},
        {"own home shortcut, ordinary user", home, 0, {20, 24, 26, 27}, true},
        {"counted entry, operator", counted, 2, {25, 35, 20, 24}, true},
        {"counted entry, ordinary user", counted, 0, {}, false},
        {"text of another's place", text, 0, {}, false},
        {"text, operator", text, 2, {22, 28, 23, 21, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing the role directly avoids com_pl_set_mbr_node, which would also start the
        // membership fetches.
        g_pl.role = static_cast<uint8_t>(c.role);
        com_ab_set_ppc(kAtPlaces, 0);
        // The root page goes up first, so pl_page() can equal the controls root only if this row's
        // load put it there.
        com_ab_load_page(pl_root());
        com_pl_load_controls(c.entry);
        EXPECT_EQ(commands(), c.commands);
        EXPECT_EQ(pl_page() == pl_ctrls_root(), c.shown);
        com_pl_close_ctrls(0);
    }
    // Hiding a link that is hidden shows it; a locked one unlocks.
    g_pl.role = 2;
    // pl_set_flags replaces the whole word, so the room's 0x1010 has to be given again along with
    // the two new bits.
    pl_set_flags(room, 0x1010 | kPnf_Hidden | kPnf_Locked);
    com_pl_load_controls(room);
    // Compared with the operator's room row above, 10 has become 9 and 8 has become 7; the other
    // commands and their order are unchanged.
    EXPECT_EQ(commands(), (std::vector<int>{17, 3, 9, 7, 35, 23, 15}));
}

TEST_F(PlacesRules, QueryFlags)
{
    // Flags with 0x40 or 0x80 widen to 0x2FF8 and keep their low bits: 0x83 gives 0x2FF8 | 3 =
    // 0x2FFB. The others pass through, except that the hidden bit is dropped.
    struct Case {
        uint32_t in, out;
    } cases[] = {{0x1010, 0x1010}, {0x40, 0x2FF8}, {0x31, 0x31}, {0x1100 | kPnf_Hidden, 0x1100}, {0x83, 0x2FFB}};
    for (const Case& c : cases) EXPECT_EQ(com_pl_query_flags(c.in), c.out) << std::hex << c.in;
}

TEST_F(PlacesRules, HomeKeysAndStrippedCodes)
{
    // A last part of four or five characters yields its first four bytes as the key, while two,
    // three or six characters yield 0, the same value as having no key.
    struct Key {
        const char* name;
        const char* key;   // the four bytes, or null for 0
    } keys[] = {{"home.bob.1234", "1234"}, {"home.bob.12345", "1234"}, {"home.bob", nullptr},
                {"a.12", nullptr},         {"ab", nullptr},             {"home.bob.123456", nullptr}};
    for (const Key& k : keys)
        EXPECT_EQ(com_pl_get_home_key(k.name), k.key ? be_get32(reinterpret_cast<const uint8_t*>(k.key)) : 0u) << k.name;
    // In a home name the part after "home." is the owner and stays, whatever the case of the
    // prefix; what follows the next dot goes, together with a trailing slash.
    struct Strip {
        const char* in;
        const char* out;
    } strips[] = {{"home.bob.1234", "home.bob"}, {"Lobby.12", "Lobby"}, {"HOME.ann.9", "HOME.ann"}, {"plain", "plain"},
                  {"home.bob.1234/", "home.bob"}};
    for (const Strip& s : strips) {
        // com_pl_strip_pin edits its argument in place, so each literal is first copied into a
        // writable buffer.
        char name[64];
        strcpy(name, s.in);
        com_pl_strip_pin(name);
        EXPECT_STREQ(name, s.out) << s.in;
    }
}

TEST_F(PlacesRules, AbsolutePaths)
{
    // Only the first element counts: "other.org/x" is absolute because of its dot, while
    // "Lobby/x.y" has its dot too late. com_pl_insert_path relies on this to decide whether to put
    // the server name in front.
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {{"dir.example.net/Lobby", true}, {"DIR.EXAMPLE.NET", true}, {"home.bob/", true},
                 {"other.org/x", true},           {"Lobby/x.y", false},      {"Lobby", false}};
    for (const Case& c : cases) EXPECT_EQ(com_pl_is_absolute_path(c.path), c.absolute) << c.path;
}

TEST_F(PlacesRules, CreateFlagsByKind)
{
    T_TreeNd* target = node(pl_root(), 77, kPnf_Place, "Plaza");
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each row sets just
        // the fields it is about on a zeroed request.
        void (*set)(T_Pled&);
        uint32_t flags, link_flags;
    } cases[] = {
        {"place", [](T_Pled& r) { r.place = r.add_homes = r.zero_homes = r.call_free = 1; }, 0x22080 | 0x40000 | 0x400000, 0},
        {"home", [](T_Pled& r) { r.home = r.add_homes = 1; }, 0x22040, 0},
        {"room", [](T_Pled& r) { r.room = r.home_links = r.no_join = 1; }, 0x1010 | 0x80000, 0},
        {"list", [](T_Pled& r) { r.list = r.call_free = r.no_join = r.call_queue = 1; }, 0x1020 | 0x800000 | 0x200000 | 0x2000000, 0},
        {"persistent list", [](T_Pled& r) { r.plist = 1; }, 0x101020, 0},
        {"none", [](T_Pled& r) { r.home_links = 1; }, 0x80000, 0},
        {"hidden room", [](T_Pled& r) { r.room = r.hidden = 1; }, 0x1010 | 0x20000000, 0x20000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        T_Pled r{};
        r.op = 1;
        strcpy(r.name, "New");
        c.set(r);
        ASSERT_TRUE(com_pl_create(target, 0, &r));
        auto sent = take();
        // This must be an ASSERT, because the results of find() are dereferenced below without a
        // null check. It also fixes the order, place before link.
        ASSERT_EQ(types(sent), (std::vector<uint8_t>{kCds_PlcCreate, kCds_LnkCreate}));
        uint32_t node_id = 0, flags = 0;
        T_CdsCreate create{};
        const Bytes& b = *find(sent, kCds_PlcCreate);
        // The unpacker returns where it stopped reading; a position past the end would mean the
        // message was too short for its fields.
        ASSERT_LE(cds_srv_unpack_plc_create(b.data(), b.data() + b.size(), &node_id, &flags, &create), b.data() + b.size());
        EXPECT_EQ(flags, c.flags);
        EXPECT_STREQ(create.name, "New");
        T_CdsLnk link{};
        const Bytes& l = *find(sent, kCds_LnkCreate);
        ASSERT_LE(cds_srv_unpack_lnk_create(l.data(), l.data() + l.size(), &link), l.data() + l.size());
        EXPECT_EQ(link.parent_id, 77u);
        EXPECT_EQ(link.flags, c.link_flags);
    }
    // A link made by a user who is not an operator carries no place.
    T_Pled r{};
    // place is set to show that it has no effect here: op stays 0, 55 is passed as the second
    // argument, and only the link message goes out.
    r.place = 1;
    ASSERT_TRUE(com_pl_create(target, 55, &r));
    EXPECT_EQ(types(take()), (std::vector<uint8_t>{kCds_LnkCreate}));
}

}  // namespace
