// The place directory's front door over the transport double: the logon's
// refusals in their order, the member node and home a logon finds or makes
// (and that a restart keeps), role levels, re-logon from another place,
// logoff, the dispatch's answers, and the pushes queued per user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cds/cds_bodies.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "platform/uname.h"
#include "core/server_calls.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cds_world.h"

namespace {

using namespace cds_world;

// Drives the place directory through a transport double and a World that plays server, store and
// clients. A typical test logs users on with w.logon, reads the session out of the packed reply,
// then checks the same facts in the node store, the name index and the root's user count. Globals
// such as g_cds_super and core_fake::auth_ok steer the server, so their order relative to a logon
// matters. Later tests send requests or transport events to the connection handler, and the last
// builds its own World to follow messages back to the transport.
class CdsLogon : public ::testing::Test {
protected:
    // A new World for each test, since the framework builds the fixture anew each time.
    World w;
};

// The classes of a place's parts, as linked under it.
std::vector<uint32_t> part_classes(uint32_t place_id)
{
    std::vector<uint32_t> out;
    // The true lets the place be loaded from the store if it is not in memory.
    T_LndbNode* place = lndb_node_select(g_cds_ndb_plc, place_id, true);
    if (place == nullptr) return out;
    for (T_LndbLink* l = place->c_first; l != nullptr; l = l->c_next) {
        T_LndbNode* part = lndb_lnk_c_node(g_cds_lndb, l);
        // Other children, such as places below this one, are passed over. Monitors count through
        // their own flag, which is kept in the result beside the class.
        if (part != nullptr && (part->flags & (kNfPart | kNfMonitors)))
            out.push_back(part->flags & (kNfClassMask | kNfMonitors));
    }
    // Sorted so that the comparison does not depend on link order; expected lists must be in
    // ascending order of value.
    std::sort(out.begin(), out.end());
    return out;
}

// Several cases break two rules at once, so the code that comes back shows which check runs first.
TEST_F(CdsLogon, RefusalsComeInTheirOrder)
{
    struct Case {
        const char* what;
        Who who;
        bool service;
        bool mac;
        int32_t code;
    };
    Who old_build = user(5, "alice");
    // One below the lowest build accepted; 15 logs on at the end of this test.
    old_build.build = 14;
    Who other_name = user(5, "alice");
    other_name.service = "other.example.org";
    Who no_ticket = user(5, "alice");
    no_ticket.ticket = false;
    Who stale = user(6, "bob");
    // One second past the age at which a ticket may still make a new member.
    stale.issued_ago = 301;
    // Wrong build and wrong name together; the build's error must win.
    Who bad_build_bad_name = old_build;
    bad_build_bad_name.service = "other.example.org";
    Who presence_ticket = user(5, "alice");
    // The ticket itself is sound but was sealed for another service, which the client sees as no
    // service.
    presence_ticket.sealed_for = kSvc_Cim;
    const Case cases[] = {
        {"no service", user(5, "alice"), false, true, kCdsS_NoService},
        {"no ticket statement", no_ticket, true, true, kCdsS_Unknown},
        {"MAC before build", old_build, true, false, kCdsS_BadMac},
        {"build 14", old_build, true, true, kCdsS_OldBuild},
        {"build before name", bad_build_bad_name, true, true, kCdsS_OldBuild},
        {"another service name", other_name, true, true, kCdsS_NoService},
        {"a presence ticket", presence_ticket, true, true, kCdsS_NoService},
        {"new member, ticket 301 s old", stale, true, true, kCdsS_NoMember},
    };
    for (const Case& c : cases) {
        // The name is set again for each later case because the first one clears it.
        if (!c.service) g_cds_my_name[0] = '\0';
        else strcpy(g_cds_my_name, kCdsName);
        core_fake::auth_ok = c.mac;
        Conn* conn = w.logon(c.who);
        EXPECT_EQ(conn->result, 2) << c.what;
        EXPECT_EQ(reply_code(conn->reply), c.code) << c.what;
        // A refusal must leave no user behind. The stale ticket case matters most here: it gets as
        // far as a new, counted record, which the abort must remove and count down again.
        EXPECT_EQ(cds_plc_count(g_cds_root), 0) << c.what;
        EXPECT_EQ(g_cds_dui->count, 0u) << c.what;
    }
    // The last cases left the double's MAC answer to their own setting, and the logons below need
    // it good.
    core_fake::auth_ok = true;
    Who fresh = user(6, "bob");
    // Both values sit exactly on their limits: 300 seconds and build 15 are still accepted.
    fresh.issued_ago = 300;
    fresh.build = 15;
    EXPECT_EQ(w.logon(fresh)->result, 0);
    Who own = user(7, "carol");
    // A ticket sealed for this service passes where the one for the presence service failed.
    own.sealed_for = kSvc_Cds;
    EXPECT_EQ(w.logon(own)->result, 0);
}

TEST_F(CdsLogon, ATicketStatementPastTheRequestIsMalformed)
{
    Bytes req = w.logon_request(user(5, "alice"));
    // Cut the request inside the ticket statement.
    Bytes head;
    ASSERT_TRUE(find_statement(req, kSt_ServiceHeader, &head));
    // Keeps the whole service header and the ticket's own header, but only 8 bytes of its body.
    // The length it states then reaches past the end of the request.
    req.resize(kStHeader + head.size() + kStHeader + 8);
    uint8_t reply[512];
    uint32_t n = sizeof reply;
    // A bare connection is enough, since this refusal comes before a user is attached to it.
    T_ComTtpTc tc{};
    T_TtpMsg msg{};
    EXPECT_EQ(cds_server_proc_logon(&tc, &msg, req.data(), req.data() + req.size(), reply, &n), 2);
    EXPECT_EQ(reply_code(Bytes(reply, reply + n)), kCdsS_Malformed);
}

TEST_F(CdsLogon, AFirstLogonMakesTheMemberAndAHomeWithItsParts)
{
    Conn* a = w.logon(user(5, "alice"));
    ASSERT_EQ(a->result, 0);
    EXPECT_EQ(reply_code(a->reply), 0);
    // The order is part of the check. There is no announcement and no shortcut because neither has
    // been set up here.
    EXPECT_EQ(statement_types(a->reply), (std::vector<uint8_t>{kSt_Error, kSt_Version, kSt_Time, kCds_ServerRoot,
                                                               kCds_MbrNode, kCds_HomeNode, kCds_EpPublic}));
    const Session s = session_of(a->reply);
    EXPECT_NE(s.mbr_id, 0u);
    EXPECT_EQ(s.level, kCdsLevelMember);
    EXPECT_EQ(s.home_flags, kNfHomeFlags);
    // The home's key is the number form of the PIN "1234".
    EXPECT_EQ(s.home_key, com_long_from_pin(reinterpret_cast<const unsigned char*>("1234")));
    EXPECT_EQ(part_classes(s.home_id), (std::vector<uint32_t>{kClassChatRoom, kClassList, kClassBanList,
                                                             kClassModerators, kClassBanLinks, kNfMonitors}));
    T_LndbNode* home = lndb_node_select(g_cds_ndb_plc, s.home_id, true);
    ASSERT_NE(home, nullptr);
    // The home takes its name from the user, with "home." in front.
    EXPECT_STREQ(reinterpret_cast<const char*>(lndb_data(home) + kPlcName), "home.alice");
    EXPECT_EQ(cds_plc_owner(home), s.mbr_id);
    T_LndbNode* m = lndb_node_select(g_cds_ndb_mbr, s.mbr_id, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(be_get32(lndb_data(m) + kMbrAccount), 5u);
    // The top bit of the status byte is the online mark.
    EXPECT_EQ(lndb_data(m)[kMbrStatus] & 0x80, 0x80) << "online";
    EXPECT_EQ(be_get32(lndb_data(m) + kMbrAddress), a->tc.ep.address);
    uint32_t hn_home = 0, hn_mbr = 0;
    // The name index must hold the same ids as the reply, as it is what finds the home and member
    // again after a restart.
    ASSERT_TRUE(cds_db_hn_select(kDomainId, "alice", &hn_home, &hn_mbr));
    EXPECT_EQ(hn_home, s.home_id);
    EXPECT_EQ(hn_mbr, s.mbr_id);
    EXPECT_EQ(cds_plc_count(g_cds_root), 1);
    Bytes ep;
    ASSERT_TRUE(find_statement(a->reply, kCds_EpPublic, &ep));
    T_TtpEp seen{};
    ASSERT_LE(com_unpack_ep(ep.data(), ep.data() + ep.size(), &seen), ep.data() + ep.size());
    // The public endpoint must repeat the address and port seen by the transport.
    EXPECT_EQ(seen.address, a->tc.ep.address);
    EXPECT_EQ(seen.port, a->tc.ep.port);
}

TEST_F(CdsLogon, MembersAndHomesSurviveARestartAndAreFoundByName)
{
    const Session first = session_of(w.logon(user(5, "alice"))->reply);
    const Session bob = session_of(w.logon(user(6, "bob"))->reply);
    ASSERT_NE(first.home_id, 0u);
    lndb_node_write(g_cds_lndb, g_cds_root);   // as any change under the root does
    w.restart();
    EXPECT_EQ(cds_plc_count(g_cds_root), 0) << "nobody is logged on after a restart";
    // A client that lost its ids, with a ticket too old to make a member.
    Who again = user(5, "alice");
    // An hour is far beyond the 300 seconds allowed for making a member, so this logon can only
    // succeed by finding the stored one under the name.
    again.issued_ago = 3600;
    Conn* a = w.logon(again);
    ASSERT_EQ(a->result, 0);
    const Session s = session_of(a->reply);
    EXPECT_EQ(s.mbr_id, first.mbr_id);
    EXPECT_EQ(s.home_id, first.home_id);
    // A client that sends another user's ids gets its own.
    Conn* b = w.logon(user(6, "bob"), first.home_id, first.mbr_id);
    ASSERT_EQ(b->result, 0);
    // The ids sent along belong to the other user; the ticket's account decides, not the ids.
    EXPECT_EQ(session_of(b->reply).mbr_id, bob.mbr_id);
    EXPECT_EQ(session_of(b->reply).home_id, bob.home_id);
}

TEST_F(CdsLogon, ASecondLogonTellsTheFirstConnectionAndKeepsTheUser)
{
    Conn* first = w.logon(user(5, "alice"));
    ASSERT_EQ(first->result, 0);
    T_CdsDu* du = w.du(first);
    const Session s = session_of(first->reply);
    // Cleared so that the only message counted below is the notice to the first connection.
    core_fake::sent.clear();
    Conn* second = w.logon(user(5, "alice"), s.home_id, s.mbr_id);
    ASSERT_EQ(second->result, 0);
    ASSERT_EQ(core_fake::sent.size(), 1u);
    // The notice has to travel over the old connection, not the one that has just logged on.
    EXPECT_EQ(core_fake::sent[0].tc, &first->tc);
    EXPECT_EQ(core_fake::sent[0].last, 1) << "the transport closes after the notice";
    EXPECT_EQ(core_fake::sent[0].data[0], kCds_Logoff);
    EXPECT_EQ(w.du(second), du) << "the same user record";
    // The old connection has lost its user, so its end has nobody to log off.
    EXPECT_EQ(first->tc.owner, nullptr);
    EXPECT_EQ(session_of(second->reply).mbr_id, s.mbr_id);
    // Still one: a re-logon reuses the record and must not be counted twice.
    EXPECT_EQ(cds_plc_count(g_cds_root), 1);
    // The old connection's end leaves the session alone.
    w.disconnect(first);
    EXPECT_EQ(cds_plc_count(g_cds_root), 1);
    // Ending the current connection does log the user off, which shows that the session had moved
    // to it.
    w.disconnect(second);
    EXPECT_EQ(cds_plc_count(g_cds_root), 0);
    EXPECT_EQ(g_cds_dui->count, 0u);
}

TEST_F(CdsLogon, LogoffMarksTheMemberOfflineWithItsTime)
{
    Conn* a = w.logon(user(5, "alice"));
    const Session s = session_of(a->reply);
    // The logoff time keeps only the upper 16 bits of the clock. A step of 70000 is more than
    // 65536, so the stored value is sure to differ from that of the logon.
    host_clock_fake_calendar(kNow + 70000);
    w.disconnect(a);
    // With false the lookup searches memory only, so null means that the node was unloaded.
    EXPECT_EQ(lndb_node_select(g_cds_ndb_mbr, s.mbr_id, false), nullptr) << "unloaded";
    // With true the node is read back from the store, which shows that the offline state was
    // written before the unload.
    T_LndbNode* m = lndb_node_select(g_cds_ndb_mbr, s.mbr_id, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lndb_data(m)[kMbrStatus] & 0x80, 0);
    EXPECT_EQ(be_get16(lndb_data(m) + kMbrLogoff), static_cast<uint16_t>((kNow + 70000) >> 16));
}

TEST_F(CdsLogon, LevelsFollowTheAccountAndTheSuperUserList)
{
    // The 18 bytes are "Carol", a NUL, "EXAMPLE.org" and its closing NUL. The mixed case shows
    // that neither part is compared by case.
    memcpy(g_cds_super[0], "Carol\0EXAMPLE.org", 18);
    g_cds_super_n = 1;
    struct Case {
        Who who;
        uint8_t level;
    } cases[] = {
        {user(5, "alice"), kCdsLevelMember},
        {user(1, "operator"), kCdsLevelSuper},
        {user(7, "carol"), kCdsLevelSuper},
        {user(kCdsMasterAccount, "uds"), kCdsLevelMaster},
    };
    // Shares account number 1 with the operator but comes from domain 9, so the number alone must
    // not be enough.
    Who other_domain_one = user(1, "stranger");
    other_domain_one.domain_id = 9;
    other_domain_one.domain = "other.org";
    for (const Case& c : cases) {
        Conn* conn = w.logon(c.who);
        ASSERT_EQ(conn->result, 0) << c.who.name;
        EXPECT_EQ(session_of(conn->reply).level, c.level) << c.who.name;
    }
    // Nothing in this test sets the id; it comes from the logons above.
    EXPECT_EQ(g_cds_tkd_account[1], kDomainId) << "learnt from the served domain's tickets";
    Conn* s = w.logon(other_domain_one);
    ASSERT_EQ(s->result, 0);
    EXPECT_EQ(session_of(s->reply).level, kCdsLevelMember) << "account 1 of another domain";
}

TEST_F(CdsLogon, ARootModeratorLogsOnAtLevelTwo)
{
    Conn* op = w.logon(user(1, "operator"));
    const Session bob = session_of(w.logon(user(6, "bob"))->reply);
    // The operator, as account 1 of the served domain, has the level to name a moderator of the
    // root.
    EXPECT_EQ(reply_code(w.request(op, moderator(kLndbRootId, bob.mbr_id, 1))), 0);
    // The level is chosen during a logon, so bob has to log on again for the new role to show.
    EXPECT_EQ(session_of(w.logon(user(6, "bob"))->reply).level, kCdsLevelModerator);
}

TEST_F(CdsLogon, ATicketIssuedBeforeTheCutOffIsRefused)
{
    Conn* op = w.logon(user(1, "operator"));
    const Session a = session_of(w.logon(user(5, "alice"))->reply);
    // The cut-off time, the domain id and the account, followed by the name in 8 bytes. The
    // cut-off is kNow - 5.
    Bytes body = words({kNow - 5, kDomainId, 5});
    const char name[8] = "alice";
    body.insert(body.end(), name, name + 8);
    EXPECT_EQ(reply_code(w.request(op, statement(46, body))), 0);
    Who older = user(5, "alice");
    older.issued_ago = 10;   // issued at kNow - 10, before the cut-off
    // Sending valid home and member ids does not get an older ticket past the cut-off.
    Conn* refused = w.logon(older, a.home_id, a.mbr_id);
    EXPECT_EQ(refused->result, 2);
    EXPECT_EQ(reply_code(refused->reply), kCdsS_NoMember);
    Who newer = user(5, "alice");
    // Issued at kNow - 1, after the cut-off, so the same user is let in again.
    newer.issued_ago = 1;
    EXPECT_EQ(w.logon(newer, a.home_id, a.mbr_id)->result, 0);
}

TEST_F(CdsLogon, GuestsGetTheirHostsHomeAndTheGuestList)
{
    // A shortcut must exist before the logons, or the guest's reply would lack it for the wrong
    // reason.
    strcpy(g_cds_shortcut[0], "home.alice");
    g_cds_shortcut_n = 1;
    Conn* h = w.logon(user(5, "alice"));
    const Session host = session_of(h->reply);
    Bytes path;
    ASSERT_TRUE(find_statement(h->reply, kCds_InsertPath, &path)) << "members get the shortcuts";
    // The path starts after two 4-byte words, at offset 8, and is 10 characters long.
    EXPECT_EQ(std::string(path.begin() + 8, path.begin() + 18), "home.alice");
    Who guest = user(5, "alice");
    guest.guest = true;
    guest.guest_name = "\"Visitor\"";
    // The lowest guest index accepted; the end of this test shows a lower one refused.
    guest.guest_index = 16;
    Conn* g = w.logon(guest);
    ASSERT_EQ(g->result, 0);
    const Session gs = session_of(g->reply);
    EXPECT_FALSE(find_statement(g->reply, kCds_InsertPath, &path)) << "guests do not";
    // The guest shares the host's home but has a member node of its own.
    EXPECT_EQ(gs.home_id, host.home_id);
    EXPECT_NE(gs.mbr_id, host.mbr_id);
    T_LndbNode* list = cds_find_part(lndb_node_select(g_cds_ndb_plc, host.home_id, true), kNfListKind);
    ASSERT_NE(list, nullptr);
    // The guest is linked under the home's list part and counted there while logged on.
    EXPECT_NE(lndb_lnk_find_child(list, gs.mbr_id), nullptr);
    EXPECT_EQ(cds_plc_count(list), 1);
    w.disconnect(g);
    EXPECT_EQ(lndb_lnk_find_child(list, gs.mbr_id), nullptr);
    // Null even when loading is allowed, so the node has left the store and not just memory.
    EXPECT_EQ(lndb_node_select(g_cds_ndb_mbr, gs.mbr_id, true), nullptr) << "a guest's member goes at logoff";

    // A guest of a host without a home gets none, and no list.
    Who lone = user(8, "dave");
    lone.guest = true;
    lone.guest_name = "\"Pal\"";
    lone.guest_index = 17;
    Conn* l = w.logon(lone);
    ASSERT_EQ(l->result, 0);
    // No home is made on a guest's behalf, and the logon succeeds without one.
    EXPECT_EQ(session_of(l->reply).home_id, 0u);
    Who low = lone;
    // Only the index differs from the guest accepted just before.
    low.guest_index = 3;
    EXPECT_EQ(reply_code(w.logon(low)->reply), kCdsS_NoMember) << "guest name index below 16";
}

// Each bad request must get its own error, and a request without content or without a user must
// still get exactly one reply.
TEST_F(CdsLogon, TheDispatchAnswersEveryRequestOnce)
{
    Conn* a = w.logon(user(5, "alice"));
    struct Case {
        const char* what;
        Bytes req;
        int32_t code;
    } cases[] = {
        {"body past the end", [] {
             Bytes b = statement(kCds_MbrComment, words({0x41424300}));
             // The header still promises 4 bytes of body while only 2 are left.
             b.resize(b.size() - 2);
             return b;
         }(), kCdsS_Malformed},
        {"unknown statement", statement(99, {}), kCdsS_Unknown},
        {"contents: short node identifier", statement(kCds_GetContents, words({1, 0, 0})), kCdsS_Malformed},
        {"join: short body", statement(kCds_Join, words({1})), kCdsS_Malformed},
        {"leave: no such place", statement(kCds_Leave, words({0x3000123, 0})), kCdsS_NoPlace},
        {"delete a place", statement(kCds_NodeDelete, words({5, 0, 1})), kCdsS_NotPermitted},
        {"header cut", Bytes{kCds_MbrComment, 0}, kCdsS_Malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(reply_code(w.request(a, c.req)), c.code) << c.what;

    core_fake::replies.clear();
    T_TtpMsg msg{};
    // A request with no data has no statement to dispatch, so the reply has none either.
    a->tc.handler(&a->tc, &msg, nullptr, kMsg_Request, nullptr, 0, nullptr, 0);
    ASSERT_EQ(core_fake::replies.size(), 1u);
    EXPECT_TRUE(core_fake::replies[0].data.empty()) << "a keep-alive gets an empty reply";

    // This connection was accepted but never logged on, so there is no user to act for.
    T_ComTtpTc stray{};
    stray.kind = kTc_Accepted;
    core_fake::replies.clear();
    Bytes req = statement(kCds_MbrComment, words({0}));
    // Calls the handler directly, because only a logon installs it on a connection.
    cds_srv_connect_handler(&stray, &msg, nullptr, kMsg_Request, req.data(), static_cast<uint32_t>(req.size()), nullptr, 0);
    ASSERT_EQ(core_fake::replies.size(), 1u);
    EXPECT_EQ(reply_code(core_fake::replies[0].data), kCdsS_NoUser);
}

// Follows two pushes through one queue: the first is sent at once, the second is held until the
// first is answered.
TEST_F(CdsLogon, PushesWaitForTheWindowAndGoOnAfterEachReply)
{
    Conn* a = w.logon(user(5, "alice"));
    T_CdsDu* du = w.du(a);
    // Static because the callback is a plain function pointer and cannot capture. It is set to 0
    // by hand since it would outlive a repeated run.
    static int done;
    done = 0;
    auto count = [](T_Transaction*, const uint8_t*, int32_t) { done++; };
    core_fake::sent.clear();
    const uint8_t body[4] = {1, 2, 3, 4};
    ASSERT_TRUE(cds_tr_push(du, kCds_DisplayText, body, 4, count));
    // From here on the double answers that the window is full, so the next push is queued without
    // being sent.
    core_fake::request_result = kComTtp_NotNow;
    ASSERT_TRUE(cds_tr_push(du, kCds_DisplayText, body, 3, count));
    ASSERT_EQ(core_fake::sent.size(), 1u);
    // The first push stays in the queue until its reply arrives, so both are counted.
    EXPECT_EQ(du->transq.count, 2u);
    EXPECT_EQ(du->transq.tail->state, kTrs_Ready) << "not sent while the window is full";
    core_fake::request_result = kComTtp_Sent;
    T_TtpMsg msg{};
    // A status statement with a 4-byte body holding code 0, meaning success.
    uint8_t ok[8] = {kSt_Error, 0, 0, 4, 0, 0, 0, 0};
    // The context given with the first push tells the handler which transaction the reply
    // completes.
    a->tc.handler(&a->tc, &msg, core_fake::sent[0].context, kMsg_Reply, nullptr, 0, ok, sizeof ok);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(core_fake::sent.size(), 2u) << "the waiting push goes after the reply";
    // The waiting push has 3 bytes of body but goes out with 4, since bodies are padded to a
    // multiple of four.
    EXPECT_EQ(core_fake::sent[1].data.size(), kStHeader + 4u);
    EXPECT_EQ(du->transq.head->state, kTrs_Sent);
    // A body of kTrMessage bytes leaves no room for the statement header, so the push is turned
    // down and its callback never runs.
    Bytes big(kTrMessage, 0);
    EXPECT_FALSE(cds_tr_push(du, kCds_DisplayText, big.data(), static_cast<uint32_t>(big.size()), count));
    w.disconnect(a);
    // Two and not three: the push on its way is completed by the logoff, and the one turned down
    // was never queued.
    EXPECT_EQ(done, 2) << "logoff completes what is left";
}

}  // namespace

namespace {

// The transport leaves every message it delivers with an event to the
// handler: one still held after the handler returns is lost for good.
TEST(CdsTransport, EveryDeliveredMessageIsGivenBackWithOrWithoutAUser)
{
    // Each delivered message must go back to the transport exactly once, even when the connection
    // has lost its user.
    World w;
    Conn* a = w.logon(user(5, "alice"));
    const uint8_t body[4] = {1, 2, 3, 4};
    core_fake::sent.clear();
    ASSERT_TRUE(cds_tr_push(w.du(a), kCds_DisplayText, body, 4, nullptr));
    ASSERT_EQ(core_fake::sent.size(), 1u);
    // Kept from before the disconnect, so the events below carry the context of a push whose user
    // is already gone.
    void* push = core_fake::sent[0].context;
    w.disconnect(a);   // the push's connection no longer has a user
    ASSERT_EQ(com_ttp_get_tc_user(&a->tc), nullptr);

    const int32_t events[] = {kMsg_Accepted, kMsg_Refused, kMsg_Aborted, kMsg_ConnectAborted, kMsg_Reply};
    // One message for each event, so the returned pointers can be told apart.
    T_TtpMsg msgs[std::size(events)]{};
    core_fake::returned.clear();
    for (size_t i = 0; i < std::size(events); i++) {
        const size_t in_use = i - core_fake::returned.size();
        a->tc.handler(&a->tc, &msgs[i], push, events[i], nullptr, 0, nullptr, 0);
        // The number still held must not grow with an event. For the first, 0 are held before it,
        // and after it 1 delivered less 1 returned is 0 again.
        EXPECT_EQ(i + 1 - core_fake::returned.size(), in_use) << "event " << events[i];
    }
    ASSERT_EQ(core_fake::returned.size(), std::size(events));
    // The messages come back in the order of delivery, and each is the very one handed in.
    for (size_t i = 0; i < std::size(events); i++) EXPECT_EQ(core_fake::returned[i], &msgs[i]);
}

}  // namespace
