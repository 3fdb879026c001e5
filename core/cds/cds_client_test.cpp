// The place-directory client against a recorded place-directory peer: the
// test answers at the transport's interface (the double of the core's
// glue). The logon goes out with its statements and its reply drives the
// places model; the result rows retry as often as they should; pushes
// reach the places model, contacts, chat and peer sessions and are
// answered with the right code; requests wait for the logon and their
// replies reach the places model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/home_world.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cf = core_fake;

using home_world::add;

// Appends statement type with the body that encode writes.
template <class Encode>
void add_st(Bytes& m, uint8_t type, uint8_t flag, Encode encode)
{
    // The encoder gets the write position and the limit and must return the position just past its
    // last byte, so encoders can be nested to build statements inside statements.
    add(m, [&](uint8_t* p, uint8_t* lim) { return cds_statement(p, lim, type, flag, encode); });
}

// Fields not set here stay zero. The member count of 2 is the value the contents test later
// expects in com_pl_update_mbr_count.
T_CdsPlc room(uint32_t node_id, uint32_t flags, const char* name)
{
    T_CdsPlc r{};
    r.node_id = node_id;
    r.flags = flags;
    r.member_count = 2;
    strcpy(r.name, name);
    return r;
}

// Domain 42 is the same id CdsJoin::SetUp gives the ticket's domain, so a member and the ticket
// made for it name one domain.
T_CdsMbr member(const char* name, uint32_t account)
{
    T_CdsMbr m{};
    m.account_id = account;
    m.domain_id = 42;
    strcpy(m.name, name);
    return m;
}

// Base fixture of every test here. It starts each one with the client off and a freshly loaded
// home service. A test then either runs a real logon through connect and logon_reply, or skips the
// exchange with logged_on.
class CdsClient : public HomeWorld {
protected:
    void SetUp() override
    {
        HomeWorld::SetUp();
        // The client keeps its state in globals that outlive a test, so they are cleared here.
        // Otherwise a failure count or public port left by one test would steer the next.
        g_cds_state = T_ServiceState{};
        g_cds_my_ep = T_TtpEp{};
        g_cim = T_CimClient{};
        g_hcds = load_home(kSvType_Cds, "cds.example.org", kPortCds);
        // A fatal failure in SetUp keeps gtest from running the test body, so the bodies can use
        // g_hcds without checking it.
        ASSERT_NE(g_hcds, nullptr);
    }

    // The 8 ends up as the last byte of the address: the logon test expects the connect to go to
    // 0x0A000008.
    void answer_lookup() { HomeWorld::answer_lookup(8); }

    // Starts a logon and runs it to its connect (through a lookup when no
    // address is known).
    void connect()
    {
        // An ASSERT only leaves the function it stands in, which must return void. When connect
        // fails here the calling test is marked failed but still runs on.
        ASSERT_TRUE(cds_home_logon_begin(nullptr, 0));
        pump();
        if (!cf::lookups.empty()) answer_lookup();
        ASSERT_FALSE(cf::connects.empty());
    }
    // The recorded logon reply: result, version, time, root, member node,
    // home, public endpoint, then a display text and a path.
    Bytes logon_reply(uint16_t public_port)
    {
        // The result code comes first, and 0 makes this a successful logon. Each value that
        // follows is chosen so that a test can recognise it in the recorded calls or in the
        // globals.
        Bytes r = error_reply(0);
        add(r, [](uint8_t* p, uint8_t* lim) {
            p = com_pack_com_sta(p, lim, kSt_Version, 0, 4);
            return com_srv_pack_vers(p, lim, 0x0201);
        });
        // The server's clock is put 40 seconds ahead of the local one, so the client must end up
        // with a clock_offset of 40.
        add_st(r, kSt_Time, 0, [](uint8_t* p, uint8_t* lim) { return com_pack_long(p, lim, com_local_time() + 40); });
        add_st(r, kCds_ServerRoot, 0, [](uint8_t* p, uint8_t* lim) {
            p = com_pack_long(p, lim, 1);
            return com_pack_long(p, lim, 0x40);
        });
        // The three zero bytes fill up the single byte before them, which makes the body 4 + 4 + 1
        // + 3 = 12 bytes.
        add_st(r, kCds_MbrNode, 0, [](uint8_t* p, uint8_t* lim) {
            p = com_pack_long(p, lim, 300);
            p = com_pack_long(p, lim, 301);
            p = com_pack_byte(p, lim, 2);
            return com_pack_zero(p, lim, 3);
        });
        // The flags 0x21 show up as decimal 33 in the recorded com_pl_set_home_node call.
        add_st(r, kCds_HomeNode, 0, [](uint8_t* p, uint8_t* lim) { return cds_pack_home_node(p, lim, 400, 0x21, 0); });
        T_TtpEp pub{0x0A000063, public_port, 0};
        add(r, [&](uint8_t* p, uint8_t* lim) { return cds_srv_pack_ep_public(p, lim, &pub); });
        // The length 6 is the five letters of the text and its closing zero.
        add_st(r, kCds_DisplayText, 0, [](uint8_t* p, uint8_t* lim) {
            return cds_srv_pack_display_text(p, lim, 0, 6, reinterpret_cast<const uint8_t*>("Hello"));
        });
        add_st(r, kCds_InsertPath, 0, [](uint8_t* p, uint8_t* lim) {
            p = com_pack_zero(p, lim, 8);
            return com_pack_string(p, lim, "example.org/Lobby");
        });
        return r;
    }
    // Logged on and connected, without the logon exchange.
    void logged_on()
    {
        g_cds_state.state = kSs_LoggedOn;
        g_cds_state.logged_on_once = 1;
        g_hcds->ep = T_TtpEp{0x0A000008, kPortCds, 0};
        // The connection must be stored as the service's own, because the handler refuses requests
        // that arrive on any other one.
        g_hcds->tc = com_ttp_connect(0, 0, 1, &g_hcds->ep, nullptr, nullptr, g_hcds, nullptr, nullptr, 0);
        // Cleared after the connect above, so a test that counts connects sees only those the
        // client makes itself.
        cf::connects.clear();
    }
    // Goes straight to the statement walk, with no transport between, and gives back the code the
    // server would be answered.
    int32_t push(const Bytes& m) { return cds_clt_proc_push(m.data(), static_cast<uint32_t>(m.size())); }
    // The types of the statements of a request.
    static std::vector<uint8_t> types(const Bytes& m)
    {
        // The order of the message is kept, so comparing with an expected list checks the sequence
        // of the statements as well as their presence.
        std::vector<uint8_t> t;
        for (auto& s : statements(m)) t.push_back(s.first);
        return t;
    }
};

TEST_F(CdsClient, LogonReplyDrivesThePlacesModel)
{
    ASSERT_TRUE(cds_home_logon_begin(nullptr, 0));
    // Beginning the logon only queues it. Pumping runs its prerequisites, and because the service
    // has no address yet the connect has to wait for the lookup's answer.
    pump();
    answer_lookup();
    ASSERT_EQ(cf::connects.size(), 1u);
    EXPECT_EQ(cf::connects[0].ep.address, 0x0A000008u);
    EXPECT_EQ(cf::connects[0].ep.port, kPortCds);
    // The connection's key is compared with the first 8 bytes of the service's session key.
    EXPECT_EQ(memcmp(cf::connects[0].key, g_hcds->session_key, 8), 0);
    EXPECT_EQ(types(cf::connects[0].data),
              (std::vector<uint8_t>{kSt_ServiceHeader, kCds_Ticket, kSt_Time, kCds_EpPrivate, kCds_UuKey,
                                    kCds_HomeNode, kCds_MbrNode, kCds_Status}));
    EXPECT_EQ(g_cds_state.state, kSs_LogonInProgress);

    // Set to the same public port as in the reply below. With different ports the client would
    // also raise its address translation notice, which the next test covers.
    g_cim.public_ep.port = 9940;
    deliver(kMsg_Accepted, logon_reply(9940));
    EXPECT_EQ(g_cds_state.state, kSs_LoggedOn);
    EXPECT_EQ(g_cds_state.logged_on_once, 1);
    EXPECT_EQ(g_hcds->clock_offset, 40);
    EXPECT_EQ(g_hcds->last_good.address, 0x0A000008u);
    EXPECT_EQ(g_cds_my_ep.address, 0x0A000063u);
    EXPECT_EQ(cf::last("com_pl_set_server_root"), "com_pl_set_server_root 1 64");
    EXPECT_EQ(cf::last("com_pl_set_mbr_node"), "com_pl_set_mbr_node 300 301 2");
    EXPECT_EQ(cf::last("com_pl_set_home_node"), "com_pl_set_home_node 400 33");
    EXPECT_EQ(cf::last("com_pl_insert_path_cds"), "com_pl_insert_path_cds example.org/Lobby");
    EXPECT_EQ(cf::count("com_pl_connected"), 1);
    EXPECT_EQ(cf::last("com_pl_set_comment"), "com_pl_set_comment -");
}

// A translator that gives each service its own public port is logged and
// reported once; equal ports say nothing.
TEST_F(CdsClient, AddressTranslationLineOnlyWhenThePortsDiffer)
{
    // The first pass has both services on port 9940 and expects silence. The second has 9940
    // against 20001 and expects one log line and one alert.
    for (uint16_t cds_port : {9940, 20001}) {
        SCOPED_TRACE(cds_port);
        LogCapture log;
        // The counts below are per pass, so calls recorded by the previous logon must go first.
        cf::calls.clear();
        // The service still holds the connection of the previous pass. Dropping it makes the next
        // logon connect again.
        g_hcds->tc = nullptr;
        g_cim.public_ep.port = 9940;
        connect();
        deliver(kMsg_Accepted, logon_reply(cds_port));
        ASSERT_EQ(g_cds_state.state, kSs_LoggedOn);
        const bool differ = cds_port != 9940;
        EXPECT_EQ(log.count("Connection oriented nat found"), differ ? 1 : 0);
        EXPECT_EQ(cf::count("ui_com_help_alert"), differ ? 1 : 0);
        // Empties the shared queue between passes, so no transaction of this logon is still
        // waiting when the next one is begun.
        tr_delete_transQ(&g_com_transQ);
        tr_init_transQ(&g_com_transQ);
    }
}

TEST_F(CdsClient, ClockSkewCorrectsTheOffsetAndLogsOnAgain)
{
    connect();
    // The buffer starts at 16 bytes, the limit given to com_return_error, and is then cut to the
    // length that was really written.
    Bytes r(16);
    r.resize(static_cast<size_t>(com_return_error(r.data(), 16, kCom_ClockSkew)));
    // The refusal carries the server's time at byte 8 in big-endian order. At 300 seconds ahead of
    // the local clock it must turn into a clock_offset of 300.
    be_put32(r.data() + 8, com_local_time() + 300);
    deliver(kMsg_Refused, r);
    EXPECT_EQ(g_hcds->clock_offset, 300);
    // The second connect has to come out of handling the refusal itself: the test neither begins
    // another logon nor answers another lookup.
    ASSERT_EQ(cf::connects.size(), 2u);   // the address is still known
    // The new logon's authenticator carries the corrected service time.
    EXPECT_EQ(com_service_time(g_hcds), com_local_time() + 300);
}

// Code 33: a client never logged on drops address and ticket at its first
// failure; after that only every 16th failure does.
TEST_F(CdsClient, NoAnswerDropsAddressAndTicketFirstThenEverySixteenth)
{
    int first_drop = 0, second_drop = 0;
    // Seventeen failures are just enough to see both drops: the first at 1 and the next at 1 + 16
    // = 17. The failure count must survive from pass to pass, so it is not reset here.
    for (int i = 1; i <= 17; i++) {
        g_hcds->tc = nullptr;
        // Address and ticket are put back before every attempt. That lets each logon go straight
        // to its connect, and makes a drop visible as an address that has become 0.
        g_hcds->ep.address = 0x0A000008;
        g_hcds->ticket.held = 1;
        cf::connects.clear();
        ASSERT_TRUE(cds_home_logon_begin(nullptr, 0));
        pump();
        ASSERT_EQ(cf::connects.size(), 1u) << i;
        // Taken as a copy: a connect made from inside the handler would add to cf::connects, and a
        // reference into the vector could then dangle.
        cf::Connect c = cf::connects.back();
        c.handler(c.tc, nullptr, c.context, kMsg_Aborted, nullptr, 0, nullptr, 0);
        // The conditional below picks the variable to assign to. While first_drop is 0 it takes i,
        // and after that second_drop does, so a drop at any pass between 1 and 17 would land in
        // second_drop and fail the test.
        if (g_hcds->ep.address == 0) {
            EXPECT_EQ(g_hcds->ticket.held, 0) << i;
            (first_drop ? second_drop : first_drop) = i;
        }
        // Clears away the failed logon, so the next pass begins a new one and does not meet the
        // old one in the queue.
        tr_delete_transQ(&g_com_transQ);
        tr_init_transQ(&g_com_transQ);
        if (second_drop) break;
    }
    EXPECT_EQ(first_drop, 1);
    EXPECT_EQ(second_drop, 17);
}

TEST_F(CdsClient, ResetTryRefusesRepeatedFailuresWithinTenSeconds)
{
    struct Case {
        uint32_t failures;
        uint32_t ago;
        int32_t answer;
        uint8_t state_after;
    };
    // The limit lies between 9 and 10 seconds: three failures are refused at 9 and let through at
    // 10. A single failure passes even with no time gone by.
    const Case cases[] = {
        {3, 5, 0, kSs_WaitRetry},   // too soon: nothing reset
        {3, 9, 0, kSs_WaitRetry},
        {3, 10, 1, kSs_Off},
        {1, 0, 1, kSs_Off},         // one failure: at once
    };
    for (const Case& c : cases) {
        // Packs both inputs into one label for a failing case: 3 failures 10 seconds ago read as
        // 310.
        SCOPED_TRACE(c.failures * 100 + c.ago);
        cf::calls.clear();
        g_hcds->state = kSv_Unavailable;
        g_cds_state.state = kSs_WaitRetry;
        g_cds_state.failure_count = c.failures;
        // The client measures from the last failure, so the case's age is subtracted from the
        // present time.
        g_cds_state.failure_time = com_local_time() - c.ago;
        EXPECT_EQ(cds_reset_try(), c.answer);
        EXPECT_EQ(g_cds_state.state, c.state_after);
        // The service and the logon state must move together: both are reset when the answer is 1,
        // and neither is touched when it is 0.
        EXPECT_EQ(g_hcds->state, c.answer ? kSv_Idle : kSv_Unavailable);
    }
    // With the logon already up there is nothing to retry, and the caller must still be told 1 so
    // that its action goes ahead.
    g_cds_state.state = kSs_LoggedOn;
    EXPECT_EQ(cds_reset_try(), 1);
}

TEST_F(CdsClient, PushCodes)
{
    // Statements 5 and 99: answered 2, the time taken all the same.
    Bytes m;
    add_st(m, kSt_Time, 0, [](uint8_t* p, uint8_t* lim) { return com_pack_long(p, lim, com_local_time() + 77); });
    add_st(m, 99, 0, [](uint8_t* p, uint8_t* lim) { return com_pack_long(p, lim, 1); });
    // An unknown statement sets the code but does not undo what was applied before it: the offset
    // is 77 although the push is answered with an error.
    EXPECT_EQ(push(m), kCom_Unknown);
    EXPECT_EQ(g_hcds->clock_offset, 77);

    // The answer goes back on the connection.
    logged_on();
    int token = 0;   // the delivered message stands for itself
    T_TtpMsg* msg = reinterpret_cast<T_TtpMsg*>(&token);
    cds_connect_handler(g_hcds->tc, msg, nullptr, kMsg_Request, m.data(), static_cast<uint32_t>(m.size()),
                        nullptr, 0);
    ASSERT_EQ(cf::replies.size(), 1u);
    // Starts at a value no reply is expected to carry, so an unpack that leaves the code alone
    // cannot pass the check below.
    int32_t code = -1;
    com_unpack_error(cf::replies[0].data.data(), cf::replies[0].data.data() + cf::replies[0].data.size(), &code);
    EXPECT_EQ(code, kCom_Unknown);

    // A statement that runs past the data: 3.
    Bytes cut = m;
    // Two bytes are taken from the body of statement 99, so its stated length no longer fits. The
    // answer becomes 3 and not 2, which shows that the length is checked before the type is judged
    // unknown.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(push(cut), kCom_Malformed);
    // Six bytes end inside the first statement, so this time not even the time statement is whole.
    cut.resize(6);
    EXPECT_EQ(push(cut), kCom_Malformed);

    Bytes chat;
    add(chat, [](uint8_t* p, uint8_t* lim) { return cds_srv_pack_msg_chat(p, lim, "hi there"); });
    EXPECT_EQ(push(chat), kCom_Ok);
    EXPECT_EQ(cf::last("VT_com_display_message"), "VT_com_display_message 0 1 1 \"\" 0 hi there");
}

// A request on a connection that is not the service's gets an empty reply
// and the connection ends; nothing in it is acted on.
TEST_F(CdsClient, RequestOnAStaleConnectionIsRefused)
{
    logged_on();
    // Opened for the same service and address, but never stored in g_hcds->tc. That alone makes it
    // stale to the handler.
    T_ComTtpTc* stale = com_ttp_connect(0, 0, 1, &g_hcds->ep, nullptr, nullptr, g_hcds, nullptr, nullptr, 0);
    Bytes m;
    add(m, [](uint8_t* p, uint8_t* lim) { return cds_srv_pack_msg_chat(p, lim, "not for you"); });
    int token = 0;
    cds_connect_handler(stale, reinterpret_cast<T_TtpMsg*>(&token), nullptr, kMsg_Request, m.data(),
                        static_cast<uint32_t>(m.size()), nullptr, 0);
    ASSERT_EQ(cf::replies.size(), 1u);
    // The server does get a reply, so its request is not left open, but the reply holds no bytes
    // and therefore no result code.
    EXPECT_TRUE(cf::replies[0].data.empty());
    ASSERT_EQ(cf::disconnected.size(), 1u);
    EXPECT_EQ(cf::disconnected[0], stale);
    EXPECT_EQ(cf::count("VT_com_display_message"), 0);
    // Ending the stale connection must not take the live logon down with it.
    EXPECT_EQ(g_cds_state.state, kSs_LoggedOn);
}

// Adds the credentials and builders for join pushes on a client that is already logged on. Every
// member's ticket is built from the shared domain and user below.
class CdsJoin : public CdsClient {
protected:
    void SetUp() override
    {
        CdsClient::SetUp();
        logged_on();
        // The user-to-user tickets are packed with this session key, so it has to be set before a
        // test builds its first push.
        for (int i = 0; i < 16; i++) g_hcds->session_key[i] = static_cast<uint8_t>(0x50 + i);
        // Both validity periods must contain the present: the domain runs from 100 seconds ago to
        // a day ahead, the user from 50 seconds ago to an hour ahead.
        domain.issue = com_local_time() - 100;
        domain.expiry = com_local_time() + 86400;
        domain.domain_id = 42;
        strcpy(domain.name, "example.org");
        user.issue = com_local_time() - 50;
        user.expiry = com_local_time() + 3600;
        // One name only, so add_connect has just names[0] to fill in for each member.
        user.name_count = 1;
        for (int i = 0; i < 16; i++) user.key[i] = static_cast<uint8_t>(i + 3);
    }

    // A 52 with the member in the connect form and its user address,
    // user-to-user ticket and connection info inside.
    void add_connect(Bytes& list, const T_CdsMbr& m, uint32_t mbr_id)
    {
        add_st(list, kCds_MbrConnect, 1, [&](uint8_t* p, uint8_t* lim) {
            p = cds_srv_pack_mbr_c(p, lim, mbr_id, &m);
            T_TkAuthority cds{3, "cds.example.org"};
            uint8_t peer_key[16] = {9};
            T_CimUuTicket tk{&cds, &domain, peer_key, g_hcds->session_key};
            // A copy for this member, so its account and name do not leak into the tickets of the
            // members added after it.
            T_TkUser u = user;
            u.account_id = m.account_id;
            com_uname_from_string(&u.names[0], m.name);
            // The member id is added to the public address so that each member gets its own:
            // member 1 becomes 0x0A000021, the address expected for bob.
            T_UAddr ua{0x0A000020 + mbr_id, 0xC0A80001, 7000, 7001, 0, 0, 0};
            // The 0x3 and the 1234 come back in the contact as connection_flags and creation_date.
            return cds_srv_pack_uu_connect(p, lim, &tk, &ua, &u, 0, 0x3, 1234, 0);
        });
    }
    // A join push (70) for room node_id with flags, then its 56.
    Bytes join_push(uint32_t node_id, uint32_t flags, bool with_members)
    {
        Bytes m;
        T_CdsPlc r = room(node_id, flags, "Lobby");
        // The place id 77 goes in front of the room. It is what com_pl_join_new reports and what
        // each contact keeps as place_id.
        add_st(m, kCds_JoinNew, 0, [&](uint8_t* p, uint8_t* lim) {
            p = com_pack_long(p, lim, 77);
            return cds_srv_pack_plc(p, lim, &r);
        });
        Bytes list;
        if (with_members) {
            add_connect(list, member("bob", 501), 1);
            add_connect(list, member("carol", 502), 2);
        }
        add_st(m, kCds_MbrConnectList, 0, [&](uint8_t* p, uint8_t*) {
            // An empty vector may have no data pointer, and memcpy must not be given null even for
            // 0 bytes. The list statement is still written then, with an empty body.
            if (!list.empty()) memcpy(p, list.data(), list.size());
            return p + list.size();
        });
        return m;
    }

    T_TkDomain domain{};
    T_TkUser user{};
};

TEST_F(CdsJoin, JoinPushConnectsEachMemberAndOpensOneChatTab)
{
    EXPECT_EQ(push(join_push(500, kCdsChatRoom, true)), kCom_Ok);
    EXPECT_EQ(cf::count("CC_com_remote_open"), 2);
    EXPECT_EQ(cf::count("com_user_logon"), 2);
    EXPECT_EQ(cf::count("av_UI_ChatOutputNew"), 1);
    EXPECT_EQ(cf::last("av_UI_ChatOutputNew"), "av_UI_ChatOutputNew Lobby 500");
    EXPECT_EQ(cf::last("com_pl_join_new"), "com_pl_join_new 77");
    // Contacts are created in the order of the member list, so index 0 is bob and index 1 carol.
    ASSERT_EQ(cf::contacts.size(), 2u);
    const T_Uc* bob = cf::contacts[0].uc.get();
    EXPECT_STREQ(bob->uid.name.name, "bob");
    EXPECT_EQ(bob->uid.account_id, 501u);
    EXPECT_EQ(bob->st, kUcst_ConnectAccepted);
    EXPECT_EQ(bob->room_id, 500u);
    EXPECT_EQ(bob->place_id, 77u);
    EXPECT_EQ(bob->public_ep.address, 0x0A000021u);
    EXPECT_EQ(bob->creation_date, 1234u);
    EXPECT_EQ(bob->connection_flags, 3u);

    // The same room again: no second tab; connected members stay as they are.
    cf::contacts[0].uc->st = kUcst_Connected;
    EXPECT_EQ(push(join_push(500, kCdsChatRoom, true)), kCom_Ok);
    EXPECT_EQ(cf::count("av_UI_ChatOutputNew"), 1);
    EXPECT_EQ(cf::count("CC_com_remote_open"), 3);   // carol only
    // A room whose members connect directly opens no tab.
    EXPECT_EQ(push(join_push(600, kCdsDirectRoom, false)), kCom_Ok);
    EXPECT_EQ(cf::count("av_UI_ChatOutputNew"), 1);
}

TEST_F(CdsJoin, MemberDisconnectEndsTheConnectionInADirectRoomOnly)
{
    // Lines about members leaving or joining are written only with this setting on. The chat room
    // pass below counts on one.
    cf::join_alert = 1;
    // Both rooms are joined beforehand so that the client knows them. The direct one brings its
    // members along, because bob's contact must exist before his connection can be ended.
    push(join_push(600, kCdsDirectRoom, true));
    push(join_push(500, kCdsChatRoom, false));
    for (uint32_t flags : {kCdsDirectRoom, kCdsChatRoom}) {
        SCOPED_TRACE(flags);
        cf::calls.clear();
        const uint32_t node = flags == kCdsDirectRoom ? 600 : 500;
        Bytes m;
        T_CdsMbr bob = member("bob", 501);
        add_st(m, kCds_MbrDisconnect, 0, [&](uint8_t* p, uint8_t* lim) {
            p = cds_pack_node_identifier(p, lim, node, flags, 0, 0);
            return cds_statement(p, lim, kCds_Mbr, 0, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr(b, l, 1, &bob); });
        });
        EXPECT_EQ(push(m), kCom_Ok);
        const bool direct = flags == kCdsDirectRoom;
        // In a direct room the connection belongs to the membership and ends with it. In a chat
        // room the same statement only writes a line, and bob's session is left alone.
        EXPECT_EQ(cf::count("com_user_mbr_disconnect"), direct ? 1 : 0);
        EXPECT_EQ(cf::count("VT_com_display_message"), direct ? 0 : 1);
        if (!direct) {
            EXPECT_EQ(cf::last("VT_com_display_message"), "VT_com_display_message 1 1 1 \"\" 0 bob has left");
        }
        EXPECT_EQ(cf::last("com_pl_mbr_id_insert"), "com_pl_mbr_id_insert " + std::to_string(node) + " 1 0");
        if (direct) {
            // The contact remembers which room it was removed from.
            EXPECT_EQ(cf::contacts[0].uc->room_id_removed, 600u);
        }
    }
}

// A join update's members get a join line each while the alert setting is
// on, none while it is off; a new join writes none.
TEST_F(CdsJoin, JoinUpdateWritesJoinLinesWhenTheAlertIsOn)
{
    // The room must be open before it can be updated. It is joined without members, so whoever
    // appears later comes from the update.
    push(join_push(500, kCdsChatRoom, false));
    for (int32_t alert : {1, 0}) {
        SCOPED_TRACE(alert);
        cf::join_alert = alert;
        cf::calls.clear();
        Bytes m;
        add_st(m, kCds_JoinUpdate, 0, [](uint8_t* p, uint8_t* lim) { return cds_pack_node_identifier(p, lim, 500, 0, 0, 77); });
        T_CdsMbr bob = member("bob", 501), carol = member("carol", 502);
        add_st(m, kCds_MbrConnectList, 0, [&](uint8_t* p, uint8_t* lim) {
            // The statement's flag tells the form of the member inside: bob comes in form 1 and
            // carol in form 0. Both forms must lead to a line and a sound.
            p = cds_statement(p, lim, kCds_Mbr, 1, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr1(b, l, 1, &bob); });
            return cds_statement(p, lim, kCds_Mbr, 0, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr(b, l, 2, &carol); });
        });
        EXPECT_EQ(push(m), kCom_Ok);
        EXPECT_EQ(cf::count("VT_com_display_message"), alert ? 2 : 0);
        EXPECT_EQ(cf::count("CC_com_sound_new_join"), alert ? 2 : 0);
        if (alert) {
            // The lines follow the order of the list, so the last one is carol's.
            EXPECT_EQ(cf::last("VT_com_display_message"), "VT_com_display_message 1 1 1 \"\" 0 carol has joined");
        }
    }
}

// A node update with only its identifier asks for a refresh and reports no
// change; with statements inside, each is applied at the running previous id.
TEST_F(CdsJoin, NodeUpdateRefreshesOrAppliesItsStatements)
{
    Bytes refresh;
    // The 7 is the previous id of the identifier, and it is passed on with the node in the
    // refresh.
    add_st(refresh, kCds_NodeUpdate, 0, [](uint8_t* p, uint8_t* lim) { return cds_pack_node_identifier(p, lim, 100, 0, 7, 0); });
    EXPECT_EQ(push(refresh), kCom_Ok);
    EXPECT_EQ(cf::last("com_pl_node_id_refresh"), "com_pl_node_id_refresh 100 7");
    EXPECT_EQ(cf::count("com_pl_node_id_update"), 0);

    cf::calls.clear();
    Bytes m;
    // Place 201 is inserted under node 100 at previous id 7. Its child 301 goes under 201, the
    // place just before it, starting at 0. The removal is recorded under 100 with 260, the id from
    // its own statement.
    T_CdsPlc a = room(201, 0x20, "A"), sub = room(301, 0x20, "A1");
    add_st(m, kCds_NodeUpdate, 0, [&](uint8_t* p, uint8_t* lim) {
        p = cds_pack_node_identifier(p, lim, 100, 0, 7, 0);
        p = cds_statement(p, lim, kCds_Plc, 0, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_plc(b, l, &a); });
        p = cds_statement(p, lim, kCds_PlcChild, 0, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_plc(b, l, &sub); });
        p = cds_statement(p, lim, kCds_PrevId, 0, [](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 250); });
        p = cds_statement(p, lim, kCds_NodeRemove, 0, [](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, 260); });
        // The body names the child and its new count. The node of the whole update, 100, is put in
        // front when it is passed on.
        return cds_statement(p, lim, kCds_Count, 0, [](uint8_t* b, uint8_t* l) {
            b = com_pack_long(b, l, 201);
            return com_pack_long(b, l, 9);
        });
    });
    EXPECT_EQ(push(m), kCom_Ok);
    std::vector<std::string> inserts;
    // Other calls are recorded in between, so only those whose text starts with this name are
    // kept, in the order they were made.
    for (const std::string& c : cf::calls)
        if (c.rfind("com_pl_node_id_insert", 0) == 0) inserts.push_back(c);
    EXPECT_EQ(inserts, (std::vector<std::string>{"com_pl_node_id_insert 100 7", "com_pl_node_id_insert 201 0",
                                                 "com_pl_node_id_insert 100 260"}));
    EXPECT_EQ(cf::last("com_pl_update_count"), "com_pl_update_count 100 201 9");
    // The change is reported once for the whole push, however many statements it held.
    EXPECT_EQ(cf::count("com_pl_node_id_update"), 1);
}

// Requests wait for the logon, so the fixture starts logged on and submit can send them at once.
class CdsRequests : public CdsClient {
protected:
    void SetUp() override
    {
        CdsClient::SetUp();
        logged_on();
    }
    // A contents reply: a 54 for node with one place and, when asked, a 74.
    Bytes contents(uint32_t node, bool more)
    {
        Bytes r = error_reply(0);
        T_CdsPlc p = room(501, kCdsChatRoom, "Lobby");
        add_st(r, kCds_Children, 0, [&](uint8_t* b, uint8_t* l) {
            b = cds_pack_node_identifier(b, l, node, 0, 0, 0);
            b = cds_statement(b, l, kCds_Plc, 0, [&](uint8_t* x, uint8_t* y) { return cds_srv_pack_plc(x, y, &p); });
            // The 74 has no body: its presence alone says that there is more to fetch.
            if (more) b = cds_statement(b, l, kCds_More, 0, [](uint8_t* x, uint8_t*) { return x; });
            return b;
        });
        return r;
    }
};

TEST_F(CdsRequests, ContentsAskingForMoreQueuesOneRequestForMore)
{
    ASSERT_TRUE(cds_get_node_contents_begin(7, 100, 0, 0, nullptr));
    // The number submit gives back counts all requests sent so far, so a result that does not grow
    // means that nothing new went out.
    ASSERT_EQ(submit(), 1u);
    EXPECT_EQ(types(cf::sent[0].data), std::vector<uint8_t>{kCds_GetContents});
    reply(0, contents(100, true));
    EXPECT_EQ(cf::last("com_pl_load_complete"), "com_pl_load_complete 0 7");
    EXPECT_EQ(cf::count("com_pl_insert_node"), 1);
    EXPECT_EQ(cf::last("com_pl_update_mbr_count"), "com_pl_update_mbr_count 2");
    ASSERT_EQ(submit(), 2u);
    EXPECT_EQ(types(cf::sent[1].data), std::vector<uint8_t>{kCds_More});
    // The reply to the request for more queues nothing.
    reply(1, contents(100, true));
    EXPECT_EQ(submit(), 2u);
    // Submitted once more, so a request queued only during the previous round would still be
    // noticed.
    EXPECT_EQ(submit(), 2u);

    // Without a 74 nothing more is asked for.
    ASSERT_TRUE(cds_get_node_contents_begin(8, 100, 0, 0, nullptr));
    ASSERT_EQ(submit(), 3u);
    reply(2, contents(100, false));
    EXPECT_EQ(submit(), 3u);
}

TEST_F(CdsRequests, ContentsRequestByNodeKind)
{
    struct Case {
        uint32_t flags;
        const char* path;
        uint8_t type;
    };
    const Case cases[] = {
        {kCdsNodeMember, nullptr, kCds_MbrParents},
        {kCdsNodeMember, "a/b", kCds_MbrParents},   // a member node never goes by path
        {0x20, "a/b", kCds_GetPath},
        {0x20, nullptr, kCds_GetContents},
    };
    uint32_t tree = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(tree);
        size_t before = cf::sent.size();
        // Each case takes a new tree id. The earlier requests have had no reply, and one with the
        // same tree and node would be merged into them and not sent.
        ASSERT_TRUE(cds_get_node_contents_begin(tree++, 100, c.flags, 0, c.path));
        ASSERT_EQ(submit(), before + 1);
        EXPECT_EQ(types(cf::sent.back().data), std::vector<uint8_t>{c.type});
    }
    // Statement 60 clears the node type bits.
    auto st = statements(cf::sent[0].data);
    // The flags follow the 4-byte node id, so they are read at offset 4. The first case asked with
    // kCdsNodeMember, and 0 must be left of it.
    EXPECT_EQ(be_get32(st[0].second.data() + 4), 0u);
}

TEST_F(CdsRequests, WaitForTheLogonAndMergeOnlyKeyedRepeats)
{
    // Undoes the logged-on start of the fixture. The address stays known, so the logon can connect
    // without a lookup.
    g_cds_state.state = kSs_Off;
    g_hcds->tc = nullptr;
    ASSERT_TRUE(cds_get_node_contents_begin(7, 100, 0, 0, nullptr));
    ASSERT_TRUE(cds_get_node_contents_begin(7, 100, 0, 0, nullptr));   // merged
    ASSERT_TRUE(cds_broadcast_begin(100, "hi", 2));
    ASSERT_TRUE(cds_broadcast_begin(100, "hi", 2));                    // not merged
    pump();
    EXPECT_TRUE(cf::sent.empty());
    ASSERT_EQ(cf::connects.size(), 1u);   // the logon started once
    // Four fetches and broadcasts were asked for, but the two equal fetches share one transaction:
    // 1 logon + 1 fetch + 2 broadcasts = 4.
    EXPECT_EQ(g_com_transQ.count, 4u);    // logon, one fetch, two broadcasts
}

TEST_F(CdsRequests, CallListOpensEachMemberOrSaysNoneAvailable)
{
    ASSERT_TRUE(cds_call_list_begin(500));
    ASSERT_EQ(submit(), 1u);
    Bytes r = error_reply(0);
    T_CdsPlc p = room(500, kCdsChatRoom, "Lobby");
    add_st(r, kCds_JoinNew, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, 77);
        return cds_srv_pack_plc(b, l, &p);
    });
    T_CdsMbr bob = member("bob", 501);
    add_st(r, kCds_MbrConnectList, 0, [&](uint8_t* b, uint8_t* l) {
        // Here the member comes in form 2, without the user address and ticket of a join push.
        // Opening it is left to the places model, which gets the room and the member id.
        return cds_statement(b, l, kCds_Mbr, 2, [&](uint8_t* x, uint8_t* y) { return cds_srv_pack_mbr2(x, y, 1, &bob); });
    });
    reply(0, r);
    EXPECT_EQ(cf::last("com_pl_open_mbr"), "com_pl_open_mbr 500 1 1");
    EXPECT_EQ(cf::count("com_ab_load_error"), 0);

    ASSERT_TRUE(cds_call_list_begin(501));
    ASSERT_EQ(submit(), 2u);
    Bytes empty = error_reply(0);
    // The reply succeeds but its list is empty, which must tell the user so and not pass in
    // silence.
    add_st(empty, kCds_MbrConnectList, 0, [](uint8_t* b, uint8_t*) { return b; });
    reply(1, empty);
    EXPECT_EQ(cf::last("com_ab_load_error"), "com_ab_load_error None available now");
}

// The home-contents callback is offered the places of the reply until it
// accepts one; it hears "none" when it accepts none or the fetch fails.
std::vector<uint32_t> g_offered;
// The callback type is a plain function pointer with no context argument, so what it was offered
// is kept in a global. A call without a place is noted as 0, which no room in the test uses as its
// id.
bool accept_chat_room(const T_CdsPlc* plc)
{
    g_offered.push_back(plc ? plc->node_id : 0);
    return plc != nullptr && (plc->flags & kCdsChatRoom);
}

TEST_F(CdsRequests, HomeContentsStopAtTheFirstAcceptedPlace)
{
    // The global outlives a single fetch, so it is emptied before each one.
    g_offered.clear();
    ASSERT_TRUE(cds_get_home_contents_begin(100, nullptr, 0, 0, accept_chat_room));
    ASSERT_EQ(submit(), 1u);
    Bytes r = error_reply(0);
    // The first place is not a chat room and is turned down, the second is accepted, and the third
    // would be accepted too. That 603 is missing from the list proves the walk stopped.
    T_CdsPlc list = room(601, 0, "List"), chat = room(602, kCdsChatRoom, "Chat"), more = room(603, kCdsChatRoom, "More");
    add_st(r, kCds_Children, 0, [&](uint8_t* b, uint8_t* l) {
        b = cds_pack_node_identifier(b, l, 100, 0, 0, 0);
        for (const T_CdsPlc* p : {&list, &chat, &more})
            b = cds_statement(b, l, kCds_Plc, 0, [&](uint8_t* x, uint8_t* y) { return cds_srv_pack_plc(x, y, p); });
        return b;
    });
    reply(0, r);
    EXPECT_EQ(g_offered, (std::vector<uint32_t>{601, 602}));

    g_offered.clear();
    ASSERT_TRUE(cds_get_home_contents_begin(101, nullptr, 0, 0, accept_chat_room));
    ASSERT_EQ(submit(), 2u);
    // The reply has a code but no text, so the message shown is the client's own for code 39.
    reply(1, error_reply(39));
    EXPECT_EQ(g_offered, (std::vector<uint32_t>{0}));
    EXPECT_EQ(cf::last("com_ab_load_error"),
              "com_ab_load_error This user requires you to know their 4 digit calling code to join their room.");
}

TEST_F(CdsRequests, FailedRequestShowsServerNotReachable)
{
    ASSERT_TRUE(cds_ban_user_begin(5, 6, 60, "example.org", "eve"));
    ASSERT_EQ(submit(), 1u);
    // Completes the transaction with no data at all, as when the server never answers. There is no
    // reply text to show, so a fixed one is used.
    com_tr_complete(sent_tr(0), nullptr, kTrStatus_NoAnswer, 0);
    EXPECT_EQ(cf::last("com_ab_load_error"), "com_ab_load_error Server not reachable");
    ASSERT_TRUE(cds_ban_user_begin(5, 6, 60, "example.org", "eve"));
    ASSERT_EQ(submit(), 2u);
    // The server's own text comes with the code this time and must be shown unchanged.
    reply(1, error_reply(12, "Not a moderator"));
    EXPECT_EQ(cf::last("com_ab_load_error"), "com_ab_load_error Not a moderator");
}

// The calling-code request holds a lend of its own on the contact while
// queued, so a caller that gives its own back leaves the request valid.
TEST_F(CdsRequests, PinRequestHoldsItsOwnLendOfTheContact)
{
    T_UName un{};
    com_uname_from_string(&un, "bob");
    T_Uc* uc = uc_db_active_get("example.org", &un);
    uc->mbr_id = 9;
    // The contact's room_id is left unset, which makes the request fall back on this second room.
    uc->room2_id = 500;
    // Nothing is lent at this point, so each lend counted later belongs to the request.
    ASSERT_EQ(cf::outstanding_lends(), 0);
    ASSERT_EQ(cds_get_pin_begin(uc, nullptr, 0), 1);
    ASSERT_EQ(cds_get_pin_begin(uc, nullptr, 0), 1);   // merged: still one lend
    EXPECT_EQ(cf::outstanding_lends(), 1);
    ASSERT_EQ(submit(), 1u);
    auto st = statements(cf::sent[0].data);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(be_get32(st[0].second.data()), 9u);
    EXPECT_EQ(be_get32(st[0].second.data() + 4), 500u);   // no room id: the second one
    Bytes r = error_reply(0);
    // The code is the number 1234 as four big-endian bytes. Two of them are zero, so it is packed
    // and compared by length, as a string function would stop at the first byte.
    add_st(r, kCds_MbrPin, 0, [](uint8_t* b, uint8_t* l) { return com_pack_mem(b, l, "\x00\x00\x04\xD2", 4); });
    reply(0, r);
    EXPECT_EQ(memcmp(uc->cds_pin, "\x00\x00\x04\xD2", 4), 0);
    EXPECT_TRUE(uc->pin_flags & kUcPin_Known);
    EXPECT_EQ(cf::last("com_enable_buttons"), "com_enable_buttons bob 1");
    // Deleting the queue ends whatever is left of the request, and after that no lend on the
    // contact may remain.
    tr_delete_transQ(&g_com_transQ);
    tr_init_transQ(&g_com_transQ);
    EXPECT_EQ(cf::outstanding_lends(), 0);
}

}  // namespace
