// Moderators and bans through requests: a place's owner bans and lifts, a
// moderator named in the place's list may ban, a plain member may not and
// nobody may ban the owner; bans outlive a restart; one ban list linked
// into other places' ban-links nodes guards them all; super users are
// never refused, the master account is checked like anyone.
#include <gtest/gtest.h>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "tests/support/servers/cds_world.h"

namespace {

using namespace cds_world;

class CdsAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        op = w.logon(user(1, "operator"));
        a = w.logon(user(5, "alice"));
        b = w.logon(user(6, "bob"));
        c = w.logon(user(7, "carol"));
        so = session_of(op->reply);
        sa = session_of(a->reply);
        sb = session_of(b->reply);
        sc = session_of(c->reply);
    }
    T_LndbNode* place(uint32_t id) { return lndb_node_select(g_cds_ndb_plc, id, true); }
    int32_t banned(Conn* who, uint32_t place_id) { return cds_srv_is_banned(w.du(who), place(place_id)); }

    World w;
    Conn *op = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    Session so, sa, sb, sc;
};

TEST_F(CdsAccess, AnOwnerBansAndLiftsAndTheBanOutlivesARestart)
{
    EXPECT_EQ(banned(b, sa.home_id), 0);
    EXPECT_EQ(reply_code(w.request(a, ban(sa.home_id, sb.mbr_id, 86400))), 0);
    EXPECT_EQ(banned(b, sa.home_id), 1);
    EXPECT_EQ(banned(c, sa.home_id), 0);
    EXPECT_EQ(banned(a, sa.home_id), 0) << "never the owner";

    w.restart();
    Conn* b2 = w.logon(user(6, "bob"), sb.home_id, sb.mbr_id);
    ASSERT_EQ(b2->result, 0);
    EXPECT_EQ(banned(b2, sa.home_id), 1);
    Conn* a2 = w.logon(user(5, "alice"), sa.home_id, sa.mbr_id);
    EXPECT_EQ(reply_code(w.request(a2, ban(sa.home_id, sb.mbr_id, 0))), 0);
    EXPECT_EQ(banned(b2, sa.home_id), 0) << "a duration of 0 lifts the ban";
}

TEST_F(CdsAccess, ModeratorsMayBanMembersMayNotAndTheOwnerIsNeverBanned)
{
    EXPECT_EQ(reply_code(w.request(c, ban(sa.home_id, sb.mbr_id, 86400))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(c, moderator(sa.home_id, sc.mbr_id, 1))), kCdsS_NotPermitted)
        << "only the owner names moderators";
    EXPECT_EQ(reply_code(w.request(a, moderator(sa.home_id, sc.mbr_id, 1))), 0);
    EXPECT_EQ(cds_plc_count(cds_mod_list(place(sa.home_id))), 1);
    EXPECT_EQ(reply_code(w.request(c, ban(sa.home_id, sb.mbr_id, 86400))), 0);
    EXPECT_EQ(banned(b, sa.home_id), 1);
    EXPECT_EQ(reply_code(w.request(c, ban(sa.home_id, sa.mbr_id, 86400))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(op, ban(sa.home_id, sa.mbr_id, 86400))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(a, ban(sa.home_id, 0x1000777, 86400))), kCdsS_NoSuchMember);
    EXPECT_EQ(reply_code(w.request(a, ban(0x3000123, sb.mbr_id, 86400))), kCdsS_NoPlace);
    // Taken off the list again, carol is a plain member there.
    EXPECT_EQ(reply_code(w.request(a, moderator(sa.home_id, sc.mbr_id, 0))), 0);
    EXPECT_EQ(cds_plc_count(cds_mod_list(place(sa.home_id))), 0);
    EXPECT_EQ(reply_code(w.request(c, ban(sa.home_id, sb.mbr_id, 0))), kCdsS_NotPermitted);
    // Only a super user names moderators of the root.
    EXPECT_EQ(reply_code(w.request(a, moderator(kLndbRootId, sa.mbr_id, 1))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(op, moderator(kLndbRootId, sa.mbr_id, 1))), 0);
}

TEST_F(CdsAccess, OneBanListGuardsEveryPlaceItIsLinkedInto)
{
    const uint32_t places[3] = {sa.home_id, sc.home_id, so.home_id};
    EXPECT_EQ(reply_code(w.request(a, ban(sa.home_id, sb.mbr_id, 86400))), 0);
    EXPECT_EQ(reply_code(w.request(b, ban_link(sc.home_id, sa.home_id, 1))), kCdsS_NotPermitted);
    EXPECT_EQ(reply_code(w.request(c, ban_link(sc.home_id, sa.home_id, 1))), 0);
    EXPECT_EQ(reply_code(w.request(op, ban_link(so.home_id, sa.home_id, 1))), 0);
    for (uint32_t p : places) EXPECT_EQ(banned(b, p), 1) << p;
    EXPECT_EQ(reply_code(w.request(c, ban_link(sc.home_id, 0x3000123, 1))), kCdsS_NoPlace);
    // Unlinking names the ban list itself.
    T_LndbNode* list = cds_ban_list(place(sa.home_id), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reply_code(w.request(c, ban_link(sc.home_id, list->id, 0))), 0);
    EXPECT_EQ(banned(b, sc.home_id), 0);
    EXPECT_EQ(banned(b, so.home_id), 1);
}

TEST_F(CdsAccess, SuperUsersAreNeverRefusedTheMasterAccountIs)
{
    EXPECT_EQ(reply_code(w.request(a, ban(sa.home_id, so.mbr_id, 86400))), 0);
    EXPECT_EQ(banned(op, sa.home_id), 0);
    Conn* master = w.logon(user(kCdsMasterAccount, "uds"));
    ASSERT_EQ(session_of(master->reply).level, kCdsLevelMaster);
    EXPECT_EQ(reply_code(w.request(a, ban(sa.home_id, session_of(master->reply).mbr_id, 86400))), 0);
    EXPECT_EQ(banned(master, sa.home_id), 1);
}

TEST_F(CdsAccess, ABanFromARoomOnlyRemovesWithoutABanList)
{
    // A chat room part of alice's home: its place's ban list holds the ban.
    T_LndbNode* room = cds_find_part(place(sa.home_id), 0x10);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(reply_code(w.request(a, ban(room->id, sb.mbr_id, 600))), 0);
    EXPECT_EQ(banned(b, sa.home_id), 1);
    // A place without a ban list stores nothing.
    const uint32_t bare = placed_id(w.request(op, place_create(0, 0x80000, 0, "Bare")));
    ASSERT_NE(bare, 0u);
    EXPECT_EQ(reply_code(w.request(op, ban(bare, sb.mbr_id, 86400))), 0);
    EXPECT_EQ(banned(b, bare), 0);
}

}  // namespace
