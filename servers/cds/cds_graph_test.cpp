// Building the place graph through requests: places made by moderators
// with their capacities and names checked, links with their ownership
// marks and limits, one public link per home, link removal with the
// places it orphans, link flags, texts and the logon announcement, keys,
// comments and the deletion of a member.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "tests/support/servers/cds_world.h"

namespace {

using namespace cds_world;

// On a place, this flag lets a plain member link it under a home of their own. The same request
// for a place made with flags 0 is answered with kCdsS_NotPermitted.
constexpr uint32_t kLinkable = 0x80000;
// On a place, this flag lets a member hang their own home under it. The flag matters on the
// parent, whereas kLinkable matters on the child.
constexpr uint32_t kOpen = 0x40000;

// Three users log on before each test: an operator at super level and two plain members. Most
// tests send one request from two of them, so that only the sender can explain the different
// answers. gtest builds a new fixture, and with it a new World, for each test.
class CdsGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        op = w.logon(user(1, "operator"));
        a = w.logon(user(5, "alice"));
        b = w.logon(user(6, "bob"));
        // The results are checked before session_of reads the replies. A fatal failure here also
        // makes gtest skip the test body, so no test runs on a half-filled Session.
        ASSERT_EQ(op->result, 0);
        ASSERT_EQ(a->result, 0);
        ASSERT_EQ(b->result, 0);
        so = session_of(op->reply);
        sa = session_of(a->reply);
        sb = session_of(b->reply);
        ASSERT_EQ(so.level, kCdsLevelSuper);
    }
    // A place the operator makes, unlinked; its id.
    uint32_t make(uint32_t flags, const char* name)
    {
        // The capacity is always 0 here and placed_id gives 0 on refusal, so a caller that depends
        // on the place has to notice a zero id itself.
        return placed_id(w.request(op, place_create(0, flags, 0, name)));
    }
    T_LndbNode* place(uint32_t id) { return lndb_node_select(g_cds_ndb_plc, id, true); }
    // Null means either that the parent is gone or that it has no such child. A test that cares
    // about the difference also checks place().
    T_LndbLink* link(uint32_t parent, uint32_t child)
    {
        T_LndbNode* p = place(parent);
        return p ? lndb_lnk_find_child(p, child) : nullptr;
    }

    World w;
    Conn *op = nullptr, *a = nullptr, *b = nullptr;
    Session so, sa, sb;
};

TEST_F(CdsGraph, OnlyModeratorsMakePlacesAndCapacitiesAreCapped)
{
    EXPECT_EQ(reply_code(w.request(a, place_create(0, 0x20, 10, "Lounge"))), kCdsS_NotPermitted);
    // Flag 0x20 caps the capacity at 100 and 0x10 at 16, while a place with neither stores 0
    // whatever was asked. So 500 becomes 100, 20 becomes 16, 30 becomes 0, and 40 under 0x20 is
    // below its cap and stays.
    struct Case {
        uint32_t flags;
        uint16_t asked, stored;
    } cases[] = {{0x20, 500, 100}, {0x10, 20, 16}, {0x00, 30, 0}, {0x20, 40, 40}};
    for (const Case& c : cases) {
        const uint32_t id = placed_id(w.request(op, place_create(0, c.flags, c.asked, "Lounge")));
        ASSERT_NE(id, 0u) << c.flags;
        EXPECT_EQ(be_get16(lndb_data(place(id)) + kPlcCapacity), c.stored) << c.flags << " " << c.asked;
        EXPECT_EQ(cds_plc_owner(place(id)), so.mbr_id);
    }
    // Two letters are refused, and so is any name that begins with "home" in either case. "Homer"
    // shows that the prefix alone is enough, without a word break after it.
    for (const char* bad : {"ab", "home", "HoMe sweet", "Homer"})
        EXPECT_EQ(reply_code(w.request(op, place_create(0, 0, 0, bad))), kCdsS_BadName) << bad;
}

TEST_F(CdsGraph, APlaceWithALinkStatementIsLinkedAndUndoneWhenTheLinkFails)
{
    Bytes req = place_create(0, 0x40, 0, "Hall");
    // Child id 0 stands for the place created by the statement before it, whose id the sender
    // cannot know yet. That is why the link has to follow the place in the same request.
    Bytes l = link_create(so.home_id, 0, 0, "Hall");
    req.insert(req.end(), l.begin(), l.end());
    Bytes reply = w.request(op, req);
    const uint32_t hall = placed_id(reply);
    ASSERT_NE(hall, 0u);
    EXPECT_EQ(statement_types(reply), (std::vector<uint8_t>{kCds_Plc, kCds_NodeId}));
    ASSERT_NE(link(so.home_id, hall), nullptr);
    EXPECT_STREQ(link(so.home_id, hall)->name, "Hall");
    // The same name again under the same parent: refused, and the new place goes.
    const uint32_t before = g_cds_ndb_plc->allocated;
    Bytes again = place_create(0, 0x40, 0, "Hall2");
    // Only the link name clashes, since the place itself is called "Hall2". "hall" against "Hall"
    // also shows that names are compared without regard to case.
    Bytes l2 = link_create(so.home_id, 0, 0, "hall");
    again.insert(again.end(), l2.begin(), l2.end());
    EXPECT_EQ(reply_code(w.request(op, again)), kCdsS_NameTaken);
    EXPECT_EQ(g_cds_ndb_plc->allocated, before) << "the place and its parts are gone again";
    // A place changed by id cannot be linked under itself.
    Bytes self = place_create(hall, 0x40, 0, "Hall");
    Bytes l3 = link_create(hall, 0, 0, "Loop");
    self.insert(self.end(), l3.begin(), l3.end());
    EXPECT_EQ(reply_code(w.request(op, self)), kCdsS_SelfLink);
    EXPECT_EQ(lndb_lnk_find_child(place(hall), hall), nullptr);
    EXPECT_NE(place(hall), nullptr) << "a place that existed before stays";
}

TEST_F(CdsGraph, OwnersLinkUnderTheirPlacesWithinLimits)
{
    // Alice links a linkable place of the operator's under her home.
    const uint32_t kept = make(kLinkable, "Garden");
    Bytes r = w.request(a, link_create(sa.home_id, kept, 0, "Garden"));
    ASSERT_EQ(placed_id(r), kept) << reply_code(r);
    // The mask keeps the top four bits, and comparing them for equality proves that no other mark
    // in that group was set along with the owner's.
    EXPECT_EQ(link(sa.home_id, kept)->flags & 0xF0000000, kLfOwnerLink);
    // A second link of the same name under her home.
    const uint32_t other = make(kLinkable, "Orchard");
    // A different place is used on purpose, so that the name is the only thing the two links
    // share.
    EXPECT_EQ(reply_code(w.request(a, link_create(sa.home_id, other, 0, "garden"))), kCdsS_NameTaken);
    // A place that is not linkable, and a stranger's parent.
    EXPECT_EQ(reply_code(w.request(a, link_create(sa.home_id, make(0, "Vault"), 0, "Vault"))), kCdsS_NotPermitted);
    // The place is linkable, so the refusal comes from the parent, which is Alice's home and not
    // Bob's.
    EXPECT_EQ(reply_code(w.request(b, link_create(sa.home_id, other, 0, "Orchard"))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(a, link_create(sa.home_id, sa.home_id, 0, "Loop"))), kCdsS_SelfLink);
    EXPECT_EQ(reply_code(w.request(a, link_create(sa.home_id, 0x3000123, 0, "None"))), kCdsS_NoPlace);
    // The home's parts count as children: 6 parts and the garden, then 9 more make 16.
    for (int i = 0; i < 9; i++) {
        // Each round needs its own place and its own name, "Spot 0" to "Spot 8", or the name check
        // would refuse it before the limit is reached.
        const std::string name = "Spot " + std::to_string(i);
        ASSERT_NE(placed_id(w.request(a, link_create(sa.home_id, make(kLinkable, name.c_str()), 0, name.c_str()))), 0u);
    }
    // The exact count also shows that none of the refused requests above left a child behind.
    ASSERT_EQ(place(sa.home_id)->c_count, 16u);
    char text[200] = {};
    // This would be the seventeenth child. The place and name are good, as the operator's
    // identical request below succeeds, so only the limit can refuse it.
    EXPECT_EQ(reply_code(w.request(a, link_create(sa.home_id, other, 0, "Orchard")), text, sizeof text), kCdsS_TooMany);
    EXPECT_NE(strstr(text, "Too many home links"), nullptr);
    // Moderators are not limited.
    EXPECT_EQ(placed_id(w.request(op, link_create(sa.home_id, other, 0, "Orchard"))), other);
}

TEST_F(CdsGraph, AHomeHasOnePublicLinkAtATime)
{
    const uint32_t first = make(kOpen, "Plaza");
    const uint32_t second = make(kOpen, "Market");
    // The direction is reversed here: the home is the child and the open place its parent, so
    // placed_id returns the home's id.
    ASSERT_EQ(placed_id(w.request(a, link_create(first, sa.home_id, 0, "Alice"))), sa.home_id);
    EXPECT_EQ(link(first, sa.home_id)->flags & kLfPublic, kLfPublic);
    EXPECT_EQ(reply_code(w.request(a, link_create(make(0, "Closed"), sa.home_id, 0, "Alice"))), kCdsS_NotPermitted);
    ASSERT_EQ(placed_id(w.request(a, link_create(second, sa.home_id, 0, "Alice"))), sa.home_id);
    EXPECT_EQ(link(first, sa.home_id), nullptr) << "the first public link went";
    EXPECT_NE(link(second, sa.home_id), nullptr);
    // A name taken in the new parent refuses the link and keeps the old one.
    const uint32_t third = make(kOpen, "Fair");
    ASSERT_NE(placed_id(w.request(b, link_create(third, sb.home_id, 0, "Stall"))), 0u);
    EXPECT_EQ(reply_code(w.request(a, link_create(third, sa.home_id, 0, "stall"))), kCdsS_NameTaken);
    // The name has to be checked before the old public link is removed. In the other order a
    // refused request would leave the home with no public link at all.
    EXPECT_NE(link(second, sa.home_id), nullptr) << "the refused link took nothing away";
    // A home's link under its own name is allowed; another "home" name is not.
    EXPECT_EQ(reply_code(w.request(a, link_create(first, sa.home_id, 0, "home.bob"))), kCdsS_BadName);
    EXPECT_EQ(placed_id(w.request(a, link_create(first, sa.home_id, 0, "Home.Alice"))), sa.home_id);
}

TEST_F(CdsGraph, DeletingTheLastLinkDeletesAPlaceButNotAHome)
{
    const uint32_t room = make(0x40 | kLinkable, "Den");
    ASSERT_NE(placed_id(w.request(op, link_create(so.home_id, room, 0, "Den"))), 0u);
    ASSERT_EQ(place(room)->c_count, 6u);
    // Counted after the link is made and before Alice's refused attempt, so that attempt must not
    // change the count either.
    const uint32_t placed_before = g_cds_ndb_plc->allocated;
    EXPECT_EQ(reply_code(w.request(a, link_delete(kCds_LnkDelete, so.home_id, room))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(op, link_delete(kCds_LnkDelete, so.home_id, room))), 0);
    EXPECT_EQ(place(room), nullptr);
    // The drop is 1 + 5 + 3 = 9 nodes in g_cds_ndb_plc. It is not simply the place plus its
    // c_count, which would give 7.
    EXPECT_EQ(g_cds_ndb_plc->allocated, placed_before - 9) << "the place, its five parts and three monitors lists";
    // Alice takes her home's public link away again; the home stays.
    const uint32_t plaza = make(kOpen, "Plaza");
    ASSERT_NE(placed_id(w.request(a, link_create(plaza, sa.home_id, 0, "Alice"))), 0u);
    EXPECT_EQ(reply_code(w.request(a, link_delete(kCds_LnkDelete, plaza, sa.home_id))), 0);
    EXPECT_NE(place(sa.home_id), nullptr);
    // The home still exists, so kCdsS_NoPlace is also the answer when both ends are there but no
    // link joins them.
    EXPECT_EQ(reply_code(w.request(a, link_delete(kCds_LnkDelete, plaza, sa.home_id))), kCdsS_NoPlace);
    // A plain member may not take a part away.
    T_LndbNode* room_part = cds_find_part(place(sa.home_id), 0x10);
    ASSERT_NE(room_part, nullptr);
    // Alice owns this home, yet ownership is not enough to unlink one of its parts.
    EXPECT_EQ(reply_code(w.request(a, link_delete(kCds_LnkDelete, sa.home_id, room_part->id))), kCdsS_NotPermitted);
}

TEST_F(CdsGraph, DeleteAndBanRemovesAStrangersHomeAndBansItsOwner)
{
    const uint32_t plaza = make(kOpen, "Plaza");
    ASSERT_NE(placed_id(w.request(b, link_create(plaza, sb.home_id, 0, "Bob"))), 0u);
    EXPECT_EQ(reply_code(w.request(a, link_delete(kCds_BanLnkDelete, plaza, sb.home_id))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(op, link_delete(kCds_BanLnkDelete, plaza, sb.home_id))), 0);
    EXPECT_EQ(link(plaza, sb.home_id), nullptr);
    // The ban is held against the plaza, the parent of the deleted link, and is looked up for
    // Bob's user there.
    EXPECT_EQ(cds_srv_is_banned(w.du(b), place(plaza)), 1);
    char text[200] = {};
    // This is the request that succeeded at the start of the test, so the ban alone changes the
    // answer.
    EXPECT_EQ(reply_code(w.request(b, link_create(plaza, sb.home_id, 0, "Bob")), text, sizeof text), kCdsS_Banned);
    EXPECT_NE(strstr(text, "prohibited"), nullptr);
}

TEST_F(CdsGraph, LinkFlagsBelongToTheirOwners)
{
    const uint32_t plaza = make(kOpen, "Plaza");
    ASSERT_NE(placed_id(w.request(a, link_create(plaza, sa.home_id, 0, "Alice"))), 0u);
    // The body is three words: parent, child, flags. Alice owns the child and the operator owns
    // the parent.
    auto set = [&](Conn* c, uint32_t flags) {
        return w.request(c, statement(kCds_LnkFlags, words({plaza, sa.home_id, flags})));
    };
    Bytes r = set(a, kLfHiddenByChild | kLfHiddenByParent);
    Bytes body;
    ASSERT_TRUE(find_statement(r, kCds_LnkFlags, &body));
    // The flags are the third word, at byte 8 after two four-byte ids. Alice asked for both bits,
    // and the parent's bit must come back clear.
    EXPECT_EQ(be_get32(body.data() + 8) & (kLfHiddenByChild | kLfHiddenByParent), kLfHiddenByChild)
        << "the child's owner changes only its own bit";
    EXPECT_EQ(reply_code(set(b, 0)), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(a, statement(kCds_LnkFlags, words({plaza, sa.home_id, 2})))), kCdsS_NoPlace)
        << "a member is neither place nor text";
}

TEST_F(CdsGraph, TextsKeysAndCommentsGoToTheirOwnersOnly)
{
    T_CdsLnk l{sa.home_id, 0, 0, "Notes", ""};
    T_CdsText t{};
    strcpy(t.text, "Back at noon");
    auto text_req = [&](const T_CdsLnk& lk, const T_CdsText& tx) {
        Bytes b(2048);
        uint8_t* e = cds_clt_pack_txt_create(b.data(), b.data() + b.size(), &lk, &tx);
        // The packer returns the end of what it wrote, and the buffer is cut there so that the
        // unused rest of the 2048 bytes is not sent.
        b.resize(static_cast<size_t>(e - b.data()));
        return statement(kCds_TxtCreate, b);
    };
    EXPECT_EQ(reply_code(w.request(a, text_req(l, t))), 0);
    EXPECT_EQ(reply_code(w.request(b, text_req(l, t))), kCdsS_NotPermitted);
    // The link's child id leads into the text store g_cds_ndb_txt, not the place store, so place()
    // could not find this node.
    T_LndbLink* notes = lndb_node_find_lnk_name(place(sa.home_id), "Notes");
    ASSERT_NE(notes, nullptr);
    T_LndbNode* txt = lndb_node_select(g_cds_ndb_txt, notes->child_id, true);
    ASSERT_NE(txt, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(lndb_data(txt) + kTxtText), "Back at noon");
    // "Back at noon" has 12 characters, and the stored length includes the closing null.
    EXPECT_EQ(be_get16(lndb_data(txt) + kTxtLength), 13);

    // Id 0 stands for the sender's own home, as the check on Alice's place below shows.
    EXPECT_EQ(reply_code(w.request(a, statement(kCds_NodeKey, words({0, 4321})))), 0);
    EXPECT_EQ(be_get32(lndb_data(place(sa.home_id)) + kPlcKey), 4321u);
    EXPECT_EQ(reply_code(w.request(b, statement(kCds_NodeKey, words({sa.home_id, 1})))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(b, statement(kCds_NodeKey, words({0x3000123, 1})))), kCdsS_NoPlace);

    EXPECT_EQ(reply_code(w.request(a, statement(kCds_MbrComment, Bytes{'o', 'u', 't', 0}))), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(lndb_data(lndb_node_select(g_cds_ndb_mbr, sa.mbr_id, true)) + kMbrComment),
                 "out");
    // A long comment is cut to its field and leaves the ticket cut-off beside it alone.
    Bytes long_comment(24, 'x');
    // The member sends 23 characters and a null, and 19 of them are kept. An uncut copy would run
    // on into the cut-off, which is therefore checked for zero.
    long_comment[23] = 0;
    EXPECT_EQ(reply_code(w.request(a, statement(kCds_MbrComment, long_comment))), 0);
    const uint8_t* md = lndb_data(lndb_node_select(g_cds_ndb_mbr, sa.mbr_id, true));
    EXPECT_EQ(be_get32(md + kMbrCutoff), 0u);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(md + kMbrComment), kMbrCutoff - kMbrComment), 19u);

    // An announcement under the root reaches every later logon.
    T_CdsLnk root_l{kLndbRootId, 0, 0, "News", ""};
    T_CdsText news{};
    news.flags = 1;
    strcpy(news.text, "Welcome");
    EXPECT_EQ(reply_code(w.request(op, text_req(root_l, news))), 0);
    Bytes body;
    // Carol first logs on after the text was stored, so it reaches her within the logon reply
    // itself.
    ASSERT_TRUE(find_statement(w.logon(user(7, "carol"))->reply, kCds_DisplayText, &body));
    EXPECT_NE(std::string(body.begin(), body.end()).find("Welcome"), std::string::npos);
}

TEST_F(CdsGraph, DeletingAMemberTakesItsHomeAndSessionAlong)
{
    // The body holds two null-terminated strings, the domain and then the member's name.
    Bytes req = statement(kCds_MbrDelete, Bytes{'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g', 0, 'b', 'o', 'b', 0});
    EXPECT_EQ(reply_code(w.request(a, req)), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(op, req)), 0);
    EXPECT_EQ(b->tc.owner, nullptr) << "bob was logged off";
    EXPECT_EQ(place(sb.home_id), nullptr);
    EXPECT_EQ(lndb_node_select(g_cds_ndb_mbr, sb.mbr_id, true), nullptr);
    uint32_t h = 0, m = 0;
    // The name lookup is separate from the place and member stores, so its entry for Bob has to go
    // as well.
    EXPECT_FALSE(cds_db_hn_select(kDomainId, "bob", &h, &m));
    // Three users logged on in SetUp, and with Bob taken out the count at the root is 2.
    EXPECT_EQ(cds_plc_count(g_cds_root), 2);
}

}  // namespace
