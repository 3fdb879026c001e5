// Call set-up over the transport double: a request rings a logged-on
// callee, its accept gives both sides the other's address and a ticket
// that the other opens; the callee's decisions answer the caller; calls to
// an offline callee become one merged missed call; an answer from someone
// who was never asked is refused; the common entry's refusals.
#include <gtest/gtest.h>

#include "core/tkt_ak_lu.h"
#include "core/tkt_kinds.h"
#include "host/clock.h"
#include "platform/calendar.h"
#include "servers/cim/cim_cmh_test_util.h"
#include "servers/cim/cim_srv.h"

namespace {

using namespace cim_cmh_test;

// Sixteen bytes sent as the body of connect requests. Requests and accepts are the kinds whose
// body is not handled as a text, so the zero in the middle cannot shorten it.
const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Header fields not set here keep their defaults. A test that needs another PIN or name index
// changes the returned header before it is packed.
Header call_to(uint32_t to, uint8_t kind = kCmh_Call)
{
    Header h;
    h.to = to;
    h.kind = kind;
    return h;
}

// The user-to-user connect at the end of a message (39 then 38): the
// address, and the ticket as the receiver reads it (under its session key)
// and as the peer reads it (under its user-to-user key).
struct UuConnect {
    T_UAddr ua{};
    // Both codes start at -1 so that a message without a ticket cannot pass for one that opened:
    // read_uu returns early and the caller's check for 0 fails.
    int32_t receiver_code = -1;
    int32_t peer_code = -1;
    T_Ticket as_receiver{};
    T_Ticket as_peer{};
};

// Opens one ticket twice, as each side would. The keys are worked out again from the two users'
// logon data, so nothing is read from the server's records. A missing address leaves ua all zero.
UuConnect read_uu(const Bytes& m, const Who& receiver, const Who& peer)
{
    UuConnect r;
    uint8_t session[16], uu[16], peer_session[16], peer_uu[16];
    logon_keys(receiver, session, uu);
    logon_keys(peer, peer_session, peer_uu);
    Bytes body;
    if (find_statement(m, kCim_UAddr, &body)) cim_unpack_uaddr(body.data(), body.data() + body.size(), &r.ua);
    if (!find_statement(m, kCim_UuTicket, &body)) return r;
    const uint8_t* lim = body.data() + body.size();
    tkt_unpack_ticket(body.data(), lim, &r.receiver_code, &r.as_receiver, session);
    const uint8_t master[16] = {2};
    // This second read gets no session key, only a lookup holding peer_uu. A peer_code of 0
    // therefore shows that the peer can open the ticket without anything belonging to the
    // receiver.
    T_AkLu* ak = tkt_ak_lu_new(nullptr, nullptr, master);
    tkt_ak_lu_new_ak(ak, kCimName, 1, peer_uu);
    tkt_decode_ticket(body.data(), lim, &r.peer_code, &r.as_peer, nullptr, ak);
    tkt_ak_lu_delete(ak);
    return r;
}

class CimCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = w.logon(alice);
        b = w.logon(bob);
        ASSERT_EQ(a->result, 0);
        ASSERT_EQ(b->result, 0);
        // Drops whatever the two logons sent, so that pushes_to counts only what the test itself
        // causes. A failed assertion above keeps the test body from running.
        core_fake::sent.clear();
    }
    T_CimCu* cu(Conn* c) { return static_cast<T_CimCu*>(c->tc.owner); }
    // Bob's access word about Alice (request 50).
    void bob_sets_word(uint32_t word)
    {
        uint8_t body[16];
        uint8_t* end = cim_clt_pack_acl_set(body, body + sizeof body, kDomainId, 5, word, 0);
        ASSERT_EQ(reply_code(w.request(b, statement(kCim_AclSet, Bytes(body, end)))), 0);
    }
    World w;
    Who alice = user(5, "alice"), bob = user(7, "bob");
    Conn* a = nullptr;
    Conn* b = nullptr;
};

TEST_F(CimCalls, AnAcceptedCallGivesBothSidesTheOthersAddressAndATicketThePeerOpens)
{
    // cim_srv_user_address prefers ep_public only when its address is not zero. Alice covers that
    // branch, and Bob, who has none set, covers the fall-back to the observed endpoint.
    cu(a)->ep_public = T_TtpEp{0x0B0B0B0B, 7000, 0};   // Alice reported a public endpoint
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, call_to(7), kKey))), 0);
    ASSERT_EQ(pushes_to(b).size(), 1u);
    Pushed ring = read_push(pushes_to(b)[0].data, kCim_ConReqPush);
    ASSERT_TRUE(ring.found);
    EXPECT_EQ(ring.c.kind, kCmh_Call);
    EXPECT_EQ(ring.c.count, 1u);
    EXPECT_EQ(ring.c.server_time, kNow);
    EXPECT_STREQ(ring.c.sender.name.name, "alice");
    EXPECT_EQ(ring.c.sender_address, a->tc.ep.address);
    EXPECT_EQ(ring.ua.private_address, 0x0A000001u) << "the caller's own address is passed on";
    // Completes the ring. Clearing the list afterwards makes the accept's push the first one
    // counted for Alice.
    answer_push(b, pushes_to(b)[0], error_reply(0));
    core_fake::sent.clear();

    // The accept is let through only because the request above left a follower record about Bob on
    // Alice's side, which caller_asked looks up.
    Header accept = call_to(5, kCmh_CallAccepted);
    Bytes reply = w.request(b, cmh_request(kCim_ConRep, accept));
    ASSERT_EQ(reply_code(reply), 0);
    // The reply to Bob is composed with Alice as peer and keep_pin false, so the ticket describes
    // Bob, carries Alice's address and has its PIN wiped.
    UuConnect to_bob = read_uu(reply, bob, alice);
    EXPECT_EQ(to_bob.ua.public_address, 0x0B0B0B0Bu) << "the reported public endpoint comes first";
    EXPECT_EQ(to_bob.ua.public_port, 7000);
    ASSERT_EQ(to_bob.receiver_code, 0);
    ASSERT_EQ(to_bob.peer_code, 0);
    EXPECT_EQ(memcmp(to_bob.as_receiver.user.key, to_bob.as_peer.user.key, 16), 0) << "one key on both sides";
    EXPECT_STREQ(to_bob.as_peer.user.names[0].name, "bob");
    EXPECT_EQ(memcmp(to_bob.as_peer.user.names[0].pin, "\0\0\0\0", 4), 0) << "the callee's own ticket has no PIN";
    T_Ticket logon = to_bob.as_peer;   // as the caller presents it, with a fresh session
    logon.session.time = com_local_time();
    EXPECT_EQ(tkt_validate_ticket(&logon), 0);

    ASSERT_EQ(pushes_to(a).size(), 1u);
    const Bytes push = pushes_to(a)[0].data;
    Pushed answer = read_push(push, kCim_ConRepPush);
    ASSERT_TRUE(answer.found) << ::testing::PrintToString(statement_types(push));
    EXPECT_EQ(answer.c.kind, kCmh_CallAccepted);
    EXPECT_STREQ(answer.c.sender.name.name, "bob");
    // Two PIN rules meet in this push. The header's PIN is Bob's and is wiped unless his contact
    // mode has bit 0x80; the ticket's PIN is Alice's own and stays, because cim_srv_request_conrep
    // composes with keep_pin true.
    EXPECT_EQ(memcmp(answer.c.sender.name.pin, "\0\0\0\0", 4), 0) << "bob's mode does not show his PIN";
    UuConnect to_alice = read_uu(push, alice, bob);
    EXPECT_EQ(to_alice.ua.public_address, b->tc.ep.address) << "bob reported none: the observed one";
    ASSERT_EQ(to_alice.receiver_code, 0);
    ASSERT_EQ(to_alice.peer_code, 0);
    EXPECT_STREQ(to_alice.as_peer.user.names[0].name, "alice");
    EXPECT_EQ(memcmp(to_alice.as_peer.user.names[0].pin, kPin, 4), 0) << "the caller's ticket keeps its PIN";
    // Each direction is composed separately, so the two tickets of one call must not share a key.
    EXPECT_NE(memcmp(to_alice.as_peer.user.key, to_bob.as_peer.user.key, 16), 0);
    // Only an answer of code 0 makes cim_complete_conrep count the reply as delivered, in crm[15].
    answer_push(a, pushes_to(a)[0], error_reply(0));
    EXPECT_EQ(cu(a)->crm[15], 1u);
}

// The cases run in order in one world, and a word once set is not cleared. The blocked case
// therefore has to stay last, or its word would decide the cases after it.
TEST_F(CimCalls, TheCalleesDecisionAnswersTheCaller)
{
    const uint8_t wrong[4] = {'9', '9', '9', '9'};
    struct Case {
        const char* what;
        // Call mode 2 picks bits 6-8 of the word, so 0x100, which is 4 << 6, yields 4, blocked.
        uint32_t word;      // bob's about alice; 0 none
        uint8_t mode;       // bob's call mode
        const uint8_t* pin;
        bool online;
        int32_t code;
        const char* text;
        // A decision from busy upwards replaces the kind and adds 0x20: busy is 3, so the callee
        // sees 0x23. An accepted call keeps its own kind.
        int pushed_kind;    // -1 none
        int missed;
    } cases[] = {
        {"rings", 0, 2, kPin, true, 0, "", kCmh_Call, 0},
        {"busy", 0, 3, kPin, true, kCimR_Refused, "Busy", kAcl_Busy | 0x20, 0},
        {"wrong PIN", 0, 2, wrong, true, kCimR_BadPin, "", kAcl_BadPin | 0x20, 0},
        {"busy but offline", 0, 3, kPin, false, 0, "", -1, 1},
        {"blocked", 0x100, 2, kPin, true, kCimR_Refused, "Blocked", kAcl_Blocked | 0x20, 0},
    };
    // The offline case answers 0 although the mode says busy: proc_conreq reports "Busy" only if
    // the push went out, and otherwise the call is just logged.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Fills the mode of every name, and does so before drop, while the connection still leads
        // to Bob's record.
        memset(cu(b)->cmm, k.mode, sizeof cu(b)->cmm);
        if (k.word) cim_acl_set_account(cu(b), 0, kDomainId, 5, k.word);
        if (!k.online) drop(b);
        core_fake::sent.clear();
        Header h = call_to(7);
        h.pin = k.pin;
        char text[64] = "";
        EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, h, kKey)), text, sizeof text), k.code);
        EXPECT_STREQ(text, k.text);
        if (k.online) {
            ASSERT_EQ(pushes_to(b).size(), 1u);
            EXPECT_EQ(read_push(pushes_to(b)[0].data, kCim_ConReqPush).c.kind, k.pushed_kind);
            answer_push(b, pushes_to(b)[0], error_reply(0));
        } else {
            // The missed count shows only in the next welcome. The new connection replaces b, so
            // the following cases reach Bob through it.
            b = w.logon(bob);
            EXPECT_EQ(welcome_counts(b).second, k.missed);
        }
    }
}

// The calls fall at 0, 60 and 120 seconds. The clock stands at 180 when Bob returns, so a time of
// kNow + 120 proves that the last call's time was kept, not the logon's.
TEST_F(CimCalls, CallsToAnOfflineCalleeMergeIntoOneRecordWithTheLastTime)
{
    drop(b);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, call_to(7), kKey))), 0);
        host_clock_fake_advance(60000);
    }
    // A file transfer is never kept.
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, call_to(7, kCmh_File), kKey))), 0);
    b = w.logon(bob);
    // The welcome counts calls, not records: three here, though the log below holds a single
    // record. The file request was answered with 0 but adds nothing.
    EXPECT_EQ(welcome_counts(b), std::make_pair(0, 3));
    core_fake::sent.clear();
    EXPECT_EQ(reply_code(w.request(b, statement(kCim_GetLog, {}))), 0);
    ASSERT_EQ(pushes_to(b).size(), 1u);
    Bytes body;
    ASSERT_TRUE(find_statement(pushes_to(b)[0].data, kCim_CallLog, &body));
    T_Cmh c{};
    const uint8_t* lim = body.data() + body.size();
    const uint8_t* p = cim_clt_unpack_cmh_log(body.data(), lim, &c);
    EXPECT_EQ(p, lim) << "one record";
    EXPECT_EQ(c.count, 3u);
    EXPECT_EQ(c.server_time, kNow + 120);
    EXPECT_EQ(c.kind, kCmh_Call);
    EXPECT_STREQ(c.sender.name.name, "alice");
    EXPECT_EQ(c.sender_domain.domain_id, kDomainId);
    // Once the log push is answered with 0, the next welcome has nothing left to report.
    answer_push(b, pushes_to(b)[0], error_reply(0));
    drop(b);
    EXPECT_EQ(welcome_counts(w.logon(bob)), std::make_pair(0, 0));
}

// caller_asked compares the low 12 bits of the follower word with 0x249, the mark of a connect
// request. A mere message does not leave that pattern, so the first accept is refused.
TEST_F(CimCalls, OnlyTheCalledAcceptAndAWithdrawalStillReachesTheCallee)
{
    // Bob never called Alice; a message from him does not count either.
    EXPECT_EQ(reply_code(w.request(b, cmh_request(kCim_Message, call_to(5, kCmh_Text), "hi"))), 0);
    // Removes the push of the message, so the empty list below speaks for the accept alone.
    core_fake::sent.clear();
    EXPECT_EQ(reply_code(w.request(b, cmh_request(kCim_ConRep, call_to(5, kCmh_CallAccepted)))), kCimR_Refused);
    EXPECT_TRUE(pushes_to(a).empty());

    // Alice calls and withdraws her own request (kind 2): it reaches Bob.
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, call_to(7), kKey))), 0);
    core_fake::sent.clear();
    // A refusing kind skips the caller_asked check, so Alice may send it though Bob never called
    // her. The answer is a bare code, without address or ticket.
    Bytes withdraw = w.request(a, cmh_request(kCim_ConRep, call_to(7, kCmh_CallRefused), "never mind"));
    EXPECT_EQ(reply_code(withdraw), 0);
    Bytes none;
    EXPECT_FALSE(find_statement(withdraw, kCim_UuTicket, &none));
    ASSERT_EQ(pushes_to(b).size(), 1u);
    Pushed r = read_push(pushes_to(b)[0].data, kCim_ConRepPush);
    EXPECT_EQ(r.c.kind, kCmh_CallRefused);
    EXPECT_EQ(r.text, "never mind");
    // fill_reply_header returns early for a refusal, before cim_fill_sender would set the time and
    // address.
    EXPECT_EQ(r.c.server_time, 0u) << "a refusal carries no time";
    EXPECT_EQ(r.c.sender_address, 0u) << "nor an address";
    EXPECT_STREQ(r.c.sender.name.name, "alice");
    EXPECT_FALSE(find_statement(pushes_to(b)[0].data, kCim_UuTicket, &none));

    // Now Bob was asked: his accept goes through.
    core_fake::sent.clear();
    // The same statement was refused above. Alice's request made the difference, and her
    // withdrawal did not take the follower record away again.
    EXPECT_EQ(reply_code(w.request(b, cmh_request(kCim_ConRep, call_to(5, kCmh_CallAccepted)))), 0);
    EXPECT_EQ(pushes_to(a).size(), 1u);
}

TEST_F(CimCalls, TheCommonEntryRefusesBadHeaders)
{
    Header from_count = call_to(7);
    from_count.from_i = 1;   // Alice has one name
    Header no_user = call_to(99);
    Header bad_index = call_to(7);
    bad_index.to_i = 1;
    Header no_guest = call_to(7);
    // Index 16 takes the guest branch of select_target, which answers "no user" when no guest
    // matches; index 1 fails against the name count instead.
    no_guest.to_i = 16;
    const struct {
        const char* what;
        Header h;
        int32_t code;
    } cases[] = {
        {"from_i at the name count", from_count, kCimR_BadIndex},
        {"unknown account", no_user, kCimR_NoUser2},
        {"to_i at the name count", bad_index, kCimR_BadIndex},
        {"no such guest", no_guest, kCimR_NoUser2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, k.h, kKey))), k.code);
    }
    EXPECT_TRUE(pushes_to(b).empty());
    Bytes cut = cmh_request(kCim_ConReq, call_to(7), kKey);
    // The length in bytes 2 and 3 is set to the shortened 20-byte body, so the statement still
    // agrees with its size and it is the header unpacker that runs out of data.
    cut.resize(kStHeader + 20);
    cut[2] = 0;
    cut[3] = 20;
    EXPECT_EQ(reply_code(w.request(a, cut)), kCimS_Unknown);
    // A disabled account gets the same answer as an unknown one.
    cu(b)->disabled = 1;
    EXPECT_EQ(reply_code(w.request(a, cmh_request(kCim_ConReq, call_to(7), kKey))), kCimR_NoUser2);
    EXPECT_EQ(cim_db_loaded_count(), 2) << "every refusal gave its reference back";
}

}  // namespace
