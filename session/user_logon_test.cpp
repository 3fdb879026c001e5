// The peer logon as the callee sees it from a scripted caller: a logon
// made with a real user-to-user ticket is accepted with the configuration
// record, and each kind of bad logon is refused with its code and nothing
// changes; the configuration records and the routes they set; and double
// connections, where both ends drop the same one.
#include "session/user_logon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_bodies.h"
#include "core/com_service.h"
#include "core/session_calls.h"
#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"
#include "crypto/sec_cbc_cts.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/uname.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/data_key.h"
#include "session/file_transfer.h"
#include "session/peer_proxy.h"
#include "session/session_actions.h"
#include "session/user_connections.h"
#include "session/status_check.h"
#include "session/user_statements.h"
#include "tests/support/session/session_world.h"
#include "tests/support/session/peer_ticket.h"

namespace {

using Bytes = std::vector<uint8_t>;

void fill(uint8_t* p, uint8_t seed)
{
    for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(seed + i);
}

class PeerLogon : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        uint8_t client_key[16];
        fill(client_key, 11);
        com_user_ak_lu_new("Dornak:", client_key);
        T_Service sv{};
        strcpy(sv.host, "cim.example.org");
        fill(sv.uu_key, 12);
        com_user_ak_lu_save_key(&sv);
        make_ticket(sv.uu_key);
    }
    void TearDown() override
    {
        com_user_ak_lu_delete();
        SessionWorld::TearDown();
    }
    // The ticket the presence server gave the caller "alice" for bob.
    void make_ticket(const uint8_t uu_key[16])
    {
        T_Ticket t{};
        ASSERT_TRUE(peer_test_ticket(uu_key, "alice", &t));
        ASSERT_EQ(tkt_ut1_from_ut(&caller.ut1, &t), 1);
        strcpy(caller.uid.name.name, "bob");   // the addressee
    }
    // The caller's connect request of this kind.
    Bytes logon(uint8_t kind)
    {
        uint8_t buf[kComTtpMaxConnectData];
        int32_t n = com_user_compose_logon(&caller, kind, buf, buf + sizeof buf);
        EXPECT_GT(n, 0);
        return Bytes(buf, buf + n);
    }
    // Hands the request to the callee; the reply goes to reply.
    int32_t accept(const Bytes& request)
    {
        auto held = std::make_unique<uint8_t[]>(request.size() + 1);
        memcpy(held.get(), request.data(), request.size());
        reply.assign(512, 0);
        uint32_t length = static_cast<uint32_t>(reply.size());
        T_TtpMsg msg{};
        int32_t r = com_user_proc_logon(server, &msg, held.get(), held.get() + request.size(), reply.data(), &length);
        reply.resize(length);
        return r;
    }
    // Offset of the ticket statement (after statement 2).
    static size_t ticket_at(const Bytes& request) { return 4 + be_get16(request.data() + 2); }

    T_Uc caller{};
    T_ComTtpTc* server = tc(21);
    Bytes reply;
};

TEST_F(PeerLogon, CallAcceptedHereIsAnsweredWithTheRecordServiceAndNewState)
{
    T_Uc* alice = contact("alice");
    alice->st = kUcst_ConnectAccepted;
    EXPECT_EQ(accept(logon(kUserSt_Logon)), kLogon_Accept);
    EXPECT_EQ(alice->st, kUcst_Connected);
    EXPECT_EQ(alice->tc_server, server);
    EXPECT_EQ(alice->tc, server);
    EXPECT_EQ(server->owner, alice);
    EXPECT_EQ(memcmp(alice->peer_key, caller.session_key, 16), 0);   // the caller's fresh session key
    // 17 (no CC: an empty record), then 2 addressed to alice.
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(reply[0], kUserSt_LogonAccepted);
    const size_t next = 4 + be_get16(reply.data() + 2);
    ASSERT_LT(next + 7, reply.size());
    EXPECT_EQ(reply[next], kUserSt_Service);
    EXPECT_EQ(reply[next + 4], kUserService);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[next + 7])).rfind("alice", 0), 0u);
}

// The body of the first statement of type in a message, or none.
bool statement_body(const Bytes& m, uint8_t type, Bytes* out)
{
    for (size_t at = 0; at + 4 <= m.size();) {
        const size_t n = be_get16(m.data() + at + 2);
        if (at + 4 + n > m.size()) return false;
        if (m[at] == type) {
            out->assign(m.begin() + static_cast<long>(at) + 4, m.begin() + static_cast<long>(at + 4 + n));
            return true;
        }
        at += 4 + ((n + 3) & ~size_t{3});
    }
    return false;
}

// Each end of a call hands the other its data key under the logon's key:
// the callee in its accept, the caller in its configuration request. Only
// then do file segments to that peer go enciphered; without a key in use
// both ends say so with an empty statement.
TEST_F(PeerLogon, EachEndSendsItsDataKeyUnderTheLogonKey)
{
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        core_fake::reset_ttp();
        com_user_encrypt_set(encrypt);
        T_Uc* alice = contact("alice");
        alice->st = kUcst_ConnectAccepted;
        ASSERT_EQ(accept(logon(kUserSt_Logon)), kLogon_Accept);
        const uint8_t* key = com_user_data_key_get();
        ASSERT_EQ(key != nullptr, encrypt);   // made for the first peer, before the accept left
        Bytes in_accept;
        ASSERT_TRUE(statement_body(reply, kUserSt_DataKey, &in_accept));
        ASSERT_EQ(in_accept.size(), encrypt ? 16u : 0u);
        EXPECT_EQ(com_user_ft_encipher_to(alice), encrypt);

        // The caller's end: bob is the callee as the caller knows him.
        T_Uc* bob = contact("bob");
        bob->cc = CC_com_remote_open(bob, nullptr, "bob", kCCOpen_Accepted, "Connecting...");
        com_user_set_st(bob, kUcst_ConnectAccepted);
        bob->tc = bob->tc_client = tc(30);
        memcpy(bob->session_key, caller.session_key, 16);
        com_user_proc_reply(bob->tc, bob, reply.data(), reply.data() + reply.size());
        EXPECT_EQ(bob->data_key_seen, 1);
        ASSERT_FALSE(core_fake::sent.empty());
        Bytes in_request;
        ASSERT_TRUE(statement_body(core_fake::sent.back().data, kUserSt_DataKey, &in_request));
        ASSERT_EQ(in_request.size(), encrypt ? 16u : 0u);
        EXPECT_EQ(com_user_ft_encipher_to(bob), encrypt);
        if (encrypt) {
            EXPECT_EQ(Bytes(bob->data_key_ref, bob->data_key_ref + 16), Bytes(key, key + 16));
            for (Bytes* b : {&in_accept, &in_request}) {
                sec_decrypt(b->data(), 16, caller.session_key);
                EXPECT_EQ(*b, Bytes(key, key + 16));
            }
            // A key made afresh has reached nobody yet.
            com_user_data_key_init(true);
            EXPECT_FALSE(com_user_ft_encipher_to(alice));
            EXPECT_FALSE(com_user_ft_encipher_to(bob));
        } else {
            EXPECT_EQ(bob->data_key_ref, nullptr);
        }
        for (T_Uc* uc : {alice, bob}) {
            com_user_disconnect_uc(uc, nullptr);
            CC_com_unlink_cc(uc->cc);
            uc->cc = nullptr;
            forget(uc);
        }
        com_user_data_key_init(false);
    }
    com_user_encrypt_set(false);
}

TEST_F(PeerLogon, BadLogonsAreRefusedWithTheirCodeAndChangeNothing)
{
    struct Case {
        const char* what;
        uint8_t kind;
        int32_t result;
        uint8_t code;
    };
    const Case cases[] = {
        {"bad MAC", kUserSt_Logon, kLogon_Refuse, kLogonErr_BadMac},
        {"no such contact", kUserSt_Logon, kLogon_RefuseContact, kLogonErr_NoContact},
        {"file logon while no file connection is wanted", kUserSt_FileLogon, kLogon_RefuseContact,
         kLogonErr_State},
        {"call logon while idle", kUserSt_Logon, kLogon_RefuseContact, kLogonErr_State},
        {"second statement not a logon", kUserSt_LogonAccepted, kLogon_Refuse, kLogonErr_Type},
        {"ticket past the end", kUserSt_Logon, kLogon_Refuse, kLogonErr_Truncated},
        {"ticket that does not decode", kUserSt_Logon, kLogon_Refuse, 0},
    };
    for (const Case& c : cases) {
        session_fake::reset();
        core_fake::auth_ok = std::string(c.what) != "bad MAC";
        T_Uc* alice = std::string(c.what) == "no such contact" ? nullptr : contact("alice");
        if (alice && c.kind == kUserSt_Logon && std::string(c.what) != "call logon while idle")
            alice->st = kUcst_ConnectAccepted;
        Bytes request = logon(c.kind == kUserSt_LogonAccepted ? uint8_t{kUserSt_Logon} : c.kind);
        const size_t at = ticket_at(request);
        if (c.kind == kUserSt_LogonAccepted) request[at] = kUserSt_LogonAccepted;
        if (c.code == kLogonErr_Truncated) request.resize(request.size() - 4);
        if (c.code == 0) request[at + 4 + 8] ^= 0x40;   // inside the authority section
        server->owner = nullptr;
        const uint8_t st_before = alice ? alice->st : 0;
        EXPECT_EQ(accept(request), c.result) << c.what;
        ASSERT_GE(reply.size(), 4u) << c.what;
        EXPECT_EQ(reply[0], 1) << c.what;   // one error statement
        if (c.code != 0) EXPECT_EQ(reply[1], c.code) << c.what;
        else EXPECT_NE(reply[1], 0) << c.what;
        EXPECT_EQ(server->owner, nullptr) << c.what;
        if (alice) {
            EXPECT_EQ(alice->st, st_before) << c.what;
            EXPECT_EQ(alice->tc_server, nullptr) << c.what;
        }
        if (alice) forget(alice);
    }
    core_fake::auth_ok = true;
}

// A call whose peer goes away between the logon and the configuration
// exchange: the callee (alice here) accepted the call and the logon and
// waits for 18; the caller (bob) took 17, sent 18 and waits for 19. It must
// not hang at "Connecting..." until the transport gives up on the
// connection: it ends as a logon that never completes does, at the first
// check after 30 s, without a statement 20 to the vanished peer.
TEST_F(PeerLogon, CallWhosePeerVanishesBeforeTheConfigurationExchangeEndsUnreachable)
{
    struct Case {
        const char* what;
        bool caller;       // watch the caller's end, else the callee's
        bool completed;    // the exchange completed (18 here, or 19 there)
        int ended_at;      // s after the logon, or -1
    };
    const Case cases[] = {
        {"callee: the caller was killed after its logon", false, false, 35},
        {"callee: configuration exchanged", false, true, -1},
        {"caller: the callee was killed after its 17", true, false, 35},
        {"caller: 19 arrived", true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_fake::reset();
        core_fake::reset_ttp();
        T_Uc* alice = contact("alice");
        alice->cc = CC_com_remote_open(alice, nullptr, "alice", kCCOpen_Request, "Connection request");
        ASSERT_NE(alice->cc, nullptr);
        com_user_connect_response(alice, kCmh_CallAccepted, 1, "Accepted");
        EXPECT_EQ(alice->status, kStst_Connecting);
        ASSERT_EQ(accept(logon(kUserSt_Logon)), kLogon_Accept);
        ASSERT_EQ(alice->st, kUcst_Connected);
        T_Uc* watched = alice;
        T_ComTtpTc* link = server;
        if (c.caller) {
            // The callee's answer reaches bob, who called on his own connection.
            watched = contact("bob");
            watched->cc = CC_com_remote_open(watched, nullptr, "bob", kCCOpen_Accepted, "Connecting...");
            com_user_set_st(watched, kUcst_ConnectAccepted);
            link = watched->tc = watched->tc_client = tc(30);
            com_user_proc_reply(link, watched, reply.data(), reply.data() + reply.size());
            ASSERT_EQ(watched->st, kUcst_Connected);
            ASSERT_FALSE(core_fake::sent.empty());
            EXPECT_EQ(core_fake::sent.back().data[0], kUserSt_RfpData);   // 18 went out
            if (c.completed) {
                const uint8_t connect[4] = {kUserSt_Connect, 0, 0, 0};
                com_user_proc_reply(link, watched, connect, connect + sizeof connect);
            }
        } else if (c.completed) {
            uint8_t record[kRfpCfgBytes] = {};
            uint8_t request[128];
            int32_t n = com_user_compose_rfp_cfg(record, sizeof record, request, request + sizeof request);
            T_TtpMsg msg{};
            com_user_proc_request_data_cfg(server, &msg, alice, request, request + n);
        }
        ASSERT_EQ(watched->media_connected, c.completed ? 1 : 0);
        core_fake::sent.clear();
        int ended = -1;
        for (int s = 0; s <= 60 && ended < 0; s += 5) {
            com_user_check_status();
            if (watched->st != kUcst_Connected) ended = s;
            else advance(5000);
        }
        EXPECT_EQ(ended, c.ended_at);
        if (c.ended_at >= 0) {
            EXPECT_EQ(watched->st, kUcst_Idle);
            EXPECT_EQ(watched->status, kStst_Unreachable);
            EXPECT_EQ(session_fake::state().sounds.back(), kSound_ResponseError);
            for (const auto& sent : core_fake::sent) EXPECT_NE(sent.data[0], kUserSt_Disconnect);
            EXPECT_NE(std::find(core_fake::disconnected.begin(), core_fake::disconnected.end(), link),
                      core_fake::disconnected.end());
            EXPECT_EQ(watched->tc, nullptr);
            EXPECT_EQ(watched->tc_client, nullptr);
            EXPECT_EQ(watched->tc_server, nullptr);
        } else {
            EXPECT_EQ(std::find(core_fake::disconnected.begin(), core_fake::disconnected.end(), link),
                      core_fake::disconnected.end());
            EXPECT_EQ(watched->tc, link);
        }
        for (T_Uc* uc : c.caller ? std::vector<T_Uc*>{alice, watched} : std::vector<T_Uc*>{alice}) {
            com_user_disconnect_uc(uc, nullptr);
            CC_com_unlink_cc(uc->cc);
            uc->cc = nullptr;
            forget(uc);
        }
    }
}

TEST_F(PeerLogon, SecondLogonWhileOurOwnClientConnectionStandsIsRefused)
{
    T_Uc* alice = contact("alice");
    alice->st = kUcst_RemoteResponsePending;   // a crossed call: accepted while calling
    EXPECT_EQ(accept(logon(kUserSt_Logon)), kLogon_Accept);
    alice->st = kUcst_ConnectAccepted;
    alice->tc_client = tc(5);
    alice->tc_server = nullptr;
    T_ComTtpTc* second = tc(22);
    server = second;
    EXPECT_EQ(accept(logon(kUserSt_Logon)), kLogon_RefuseContact);
    EXPECT_EQ(reply[1], kLogonErr_State);
    EXPECT_EQ(second->owner, nullptr);
}

TEST_F(PeerLogon, DoubleConnectionDropsTheSmallerCidSumAtBothEnds)
{
    // Two ends of the same two connections: A's client is B's server.
    T_Uc* a = contact("a");
    T_Uc* b = contact("b");
    a->tc_client = tc(10);
    a->tc_server = tc(30);
    b->tc_server = tc(11);
    b->tc_client = tc(31);
    core_fake::remote_cids = {{a->tc_client, 11}, {a->tc_server, 31}, {b->tc_server, 10}, {b->tc_client, 30}};
    T_ComTtpTc* a_client = a->tc_client;
    T_ComTtpTc* b_server = b->tc_server;
    a->tc = a->tc_client;
    b->tc = b->tc_client;
    com_user_resolve_double_connect(a, a->tc);
    com_user_resolve_double_connect(b, b->tc);
    // The sums are 21 and 61: both drop the first connection and keep the other.
    EXPECT_EQ(a->tc_disconnect, a_client);
    EXPECT_EQ(a->tc, a->tc_server);
    EXPECT_EQ(a->tc_client, nullptr);
    EXPECT_EQ(b->tc_disconnect, b_server);
    EXPECT_EQ(b->tc, b->tc_client);
    EXPECT_EQ(b->tc_server, nullptr);
    // Equal sums: nothing dropped, the event's connection is used.
    T_Uc* c = contact("c");
    c->tc_client = tc(1);
    c->tc_server = tc(2);
    core_fake::remote_cids = {{c->tc_client, 2}, {c->tc_server, 1}};
    com_user_resolve_double_connect(c, c->tc_server);
    EXPECT_EQ(c->tc_disconnect, nullptr);
    EXPECT_EQ(c->tc, c->tc_server);
}

TEST_F(PeerLogon, DroppedHalfOfADoubleConnectionIsForgottenWhenItEnds)
{
    T_Uc* a = contact("a");
    a->st = kUcst_Connected;
    a->tc_client = tc(10);
    a->tc_server = tc(30);
    core_fake::remote_cids = {{a->tc_client, 11}, {a->tc_server, 31}};
    T_ComTtpTc* dropped = a->tc_client;
    T_ComTtpTc* kept = a->tc_server;
    a->tc = a->tc_client;
    com_user_resolve_double_connect(a, a->tc);
    ASSERT_EQ(a->tc_disconnect, dropped);
    // The peer closes the dropped half first; its end event carries no
    // user, and the transport frees the record after it.
    for (int32_t type : {int32_t{kMsg_Disconnected}, int32_t{kMsg_Timeout}}) {
        a->tc_disconnect = dropped;
        com_user_connect_handler(dropped, nullptr, nullptr, type, nullptr, 0, nullptr, 0);
        EXPECT_EQ(a->tc_disconnect, nullptr) << type;
        EXPECT_EQ(a->tc, kept) << type;
        EXPECT_EQ(a->st, kUcst_Connected) << type;
    }
    // Hanging up later never touches the freed record.
    core_fake::disconnected.clear();
    com_user_disconnect_uc(a, nullptr);
    for (T_ComTtpTc* t : core_fake::disconnected) EXPECT_NE(t, dropped);
}

TEST_F(PeerLogon, CallerTriesItsCandidatesWithTheTicketKindItsStateWants)
{
    struct Case {
        const char* what;
        uint8_t st, fst;
        T_TtpEp mine, pub, priv;
        std::vector<T_TtpEp> tried;   // empty: no logon
        uint32_t ep_id;
        uint8_t kind;
    };
    const T_TtpEp pub{0x50000001, 4000, 0}, priv{0xC0A80002, 4001, 0};
    const Case cases[] = {
        {"call: public, public with private port, private", kUcst_ConnectAccepted, 0, {}, pub, priv,
         {pub, {pub.address, priv.port, 0}, priv}, priv.address + (uint32_t{priv.port} << 16), kUserSt_Logon},
        {"same NAT: the private endpoint only", kUcst_ConnectAccepted, 0, {pub.address, 1, 0}, pub, priv,
         {priv}, 0, kUserSt_Logon},
        {"equal ports, no private address: one endpoint, id 0", kUcst_ConnectAccepted, 0, {}, pub,
         {0, pub.port, 0}, {pub}, 0, kUserSt_Logon},
        {"file connection", kUcst_Idle, kUcst_RemoteResponsePending, {}, pub, {0, pub.port, 0}, {pub}, 0,
         kUserSt_FileLogon},
        {"no kind applies", kUcst_Idle, kUcst_Idle, {}, pub, priv, {}, 0, 0},
        {"file connection while the call is up", kUcst_Connected, kUcst_RemoteResponsePending, {}, pub, priv, {},
         0, 0},
    };
    for (const Case& c : cases) {
        core_fake::reset_ttp();
        T_Uc uc = caller;
        uc.st = c.st;
        uc.fst = c.fst;
        uc.public_ep = c.pub;
        uc.private_ep = c.priv;
        action_fake::state().public_ep = c.mine;
        EXPECT_EQ(com_user_logon(&uc), !c.tried.empty()) << c.what;
        if (c.tried.empty()) {
            EXPECT_TRUE(core_fake::connects.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(core_fake::connects.size(), 1u) << c.what;
        const core_fake::Connect& k = core_fake::connects[0];
        ASSERT_EQ(k.eps.size(), c.tried.size()) << c.what;
        for (size_t i = 0; i < k.eps.size(); i++) {
            EXPECT_EQ(k.eps[i].address, c.tried[i].address) << c.what << " " << i;
            EXPECT_EQ(k.eps[i].port, c.tried[i].port) << c.what << " " << i;
        }
        EXPECT_EQ(k.ticket_id, c.ep_id) << c.what;
        EXPECT_EQ(memcmp(k.key, uc.session_key, 8), 0) << c.what;   // the MAC key
        EXPECT_EQ(uc.tc_client, k.tc);
        EXPECT_EQ(uc.tc, k.tc);
        ASSERT_GT(k.data.size(), ticket_at(k.data)) << c.what;
        EXPECT_EQ(k.data[0], kUserSt_Service);
        EXPECT_EQ(k.data[ticket_at(k.data)], c.kind) << c.what;
        EXPECT_EQ(k.data[ticket_at(k.data) + 1], 1) << c.what;   // the ticket flag
    }
}

// Crossed calls: the second accept of the same call comes while the first
// logon is still under way, its connection opening or already up with its
// answer not read yet. That connection stays (the peer may have accepted
// it); a logon through a relay and a file logon still replace it.
TEST_F(PeerLogon, ASecondAcceptKeepsALogonStillUnderWay)
{
    struct Case {
        const char* what;
        uint8_t st, fst;
        bool opening, relay, kept;
    };
    const Case cases[] = {
        {"call, connection opening", kUcst_ConnectAccepted, 0, true, false, true},
        {"call, connection up, answer not read", kUcst_ConnectAccepted, 0, false, false, true},
        {"call through a relay, direct connection opening", kUcst_ConnectAccepted, 0, true, true, false},
        {"file logon", kUcst_Idle, kUcst_RemoteResponsePending, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core_fake::reset_ttp();
        T_Uc uc = caller;
        uc.st = c.st;
        uc.fst = c.fst;
        uc.public_ep = {0x50000001, 4000, 0};
        ASSERT_TRUE(com_user_logon(&uc));
        ASSERT_EQ(core_fake::connects.size(), 1u);
        T_ComTtpTc* first = core_fake::connects[0].tc;
        if (c.opening) core_fake::connecting.push_back(first);
        if (c.relay) {
            uc.ppx_svc_request = kPpxReq_LogOn;
            uc.ppx_via_address = 0x05050505;
            uc.ppx_via_port = 9950;
        }
        EXPECT_TRUE(com_user_logon(&uc));
        EXPECT_EQ(core_fake::connects.size(), c.kept ? 1u : 2u);
        EXPECT_EQ(core_fake::disconnected.size(), c.kept ? 0u : 1u);
        EXPECT_EQ(uc.tc_client, c.kept ? first : core_fake::connects.back().tc);
        EXPECT_EQ(uc.tc, uc.tc_client);
    }
}

class RfpConfig : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        av_CM_cP_Initialize();
        CC_Init(nullptr);
    }
    void TearDown() override
    {
        // The records made for uc are let go of it before they are freed.
        for (T_CC* cc = gCCListHead; cc != nullptr; cc = cc->next)
            if (cc->uc == &uc) CC_com_unlink_cc(cc);
        CC_Shutdown();
        av_CM_cP_Shutdown();
        SessionWorld::TearDown();
    }
    T_Uc uc{};   // a contact outside the contacts database
};

TEST_F(RfpConfig, RecordRoundTripsAndSetsTwoRoutes)
{
    T_CC* mine = CC_com_remote_open(&uc, nullptr, "bob", kCCOpen_Accepted, "Connecting");
    ASSERT_NE(mine, nullptr);
    CC_com_set_remote_addr(mine, 0x0A000009, 7000);
    uint8_t rec[kRfpCfgMax];
    uint32_t n = sizeof rec;
    CC_com_get_rfp_cfg(mine, rec, &n);
    ASSERT_EQ(n, kRfpCfgBytes);
    EXPECT_EQ(be_get32(rec + 36), gCC_RFP_SAC);
    EXPECT_EQ(be_get32(rec + 44), 0x0A000009u);
    EXPECT_EQ(be_get16(rec + 48), 7000);

    struct Case {
        uint32_t media_addr;
        uint32_t length;
        bool applied;
    };
    for (Case c : {Case{0x0A0000AA, 60, true}, Case{0, 60, true}, Case{0x0A0000AA, 55, false},
                   Case{0x0A0000AA, 56, true}}) {
        session_fake::state().routes_set.clear();
        T_CC* peer = CC_com_remote_open(&uc, nullptr, "bob", kCCOpen_Accepted, "Connecting");
        CC_com_set_remote_addr(peer, 0x0A000005, 6000);
        uint8_t theirs[kRfpCfgBytes] = {};
        be_put32(theirs + 36, 0xABCD0001);
        be_put32(theirs + 44, 0x0A000009);
        be_put16(theirs + 48, 7000);
        be_put16(theirs + 50, 9999);
        be_put32(theirs + 52, c.media_addr);
        EXPECT_EQ(CC_com_set_rfp_cfg(peer, theirs, c.length), c.applied) << c.length;
        if (!c.applied) {
            EXPECT_TRUE(session_fake::state().routes_set.empty());
            continue;
        }
        EXPECT_EQ(peer->remote_sac, 0xABCD0001u);
        const auto& r = session_fake::state().routes_set;
        ASSERT_EQ(r.size(), 2u);
        const uint32_t remote = c.media_addr ? c.media_addr : 0x0A000005;
        const uint16_t rport = c.media_addr ? 9999 : 6000;
        EXPECT_EQ(r[0].ac, gCC_RFP_SAC);        // ours, towards the peer
        EXPECT_EQ(r[0].d_addr, remote);
        EXPECT_EQ(r[0].d_port, rport);
        EXPECT_EQ(r[1].ac, 0xABCD0001u);        // theirs, from the peer
        EXPECT_EQ(r[1].s_addr, remote);
        EXPECT_EQ(r[1].s_port, rport);
    }
}

// Once the peer's record is applied the call is up: the window's set-up
// text gives way to its connected status, which the window then redraws;
// a party held in mode 13 keeps it.
TEST_F(RfpConfig, AppliedRecordShowsTheCallConnected)
{
    for (int16_t before : {int16_t(kCPStatus_Text), int16_t(kCPStatus_Default), int16_t(13)}) {
        SCOPED_TRACE(before);
        T_CC* cc = CC_com_remote_open(&uc, nullptr, "bob", kCCOpen_Accepted, "Connecting...");
        ASSERT_NE(cc, nullptr);
        cc->cp->status_mode = before;
        uint8_t theirs[kRfpCfgBytes] = {};
        const int redraws = session_fake::count("av_UI_CPWindow_AdjustStatusText");
        ASSERT_TRUE(CC_com_set_rfp_cfg(cc, theirs, sizeof theirs));
        EXPECT_EQ(cc->state, kCC_Connected);
        if (before == 13) {
            EXPECT_EQ(cc->cp->status_mode, 13);
        } else {
            EXPECT_EQ(cc->cp->status_mode, kCPStatus_Connected);
            EXPECT_GT(session_fake::count("av_UI_CPWindow_AdjustStatusText"), redraws);
        }
    }
}

TEST_F(RfpConfig, StatementOfEightyBytesIsReadAsItsFirstSixtyFour)
{
    uc.cc = CC_com_remote_open(&uc, nullptr, "bob", kCCOpen_Accepted, "Connecting");
    uc.tc = uc.tc_client = tc(3);
    uint8_t body[80];
    for (int i = 0; i < 80; i++) body[i] = static_cast<uint8_t>(~i);   // sent inverted
    T_ComSt st{kUserSt_LogonAccepted, 0, 80};
    com_user_proc_reply_rfp_cfg(&uc, &st, body);
    EXPECT_EQ(uc.cc->remote_sac, 0x24252627u);   // bytes 36-39 of the record
    ASSERT_EQ(session_fake::state().routes_set.size(), 2u);
    EXPECT_EQ(session_fake::state().routes_set[0].d_addr, 0x34353637u);   // bytes 52-55
}

}  // namespace
