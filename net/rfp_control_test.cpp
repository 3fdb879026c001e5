// Announcements, requests, cancels, errors, route set-up and the local
// control interface, on one node whose neighbours the test plays.
#include <cstring>

#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/support/net/rfp_world.h"
#include "tests/support/net/udp_peer.h"

namespace {

using namespace rfp_world;

// A self recording: the client's static route from its source to this
// node's own endpoint, and its loop-back request for that endpoint.
void loop_back_route() { RFP_Set_SDRoute(nullptr, kSelf, kPort, kAC, kSelf, kPort, 0, 0, 0, 0); }

Req loop_back_request()
{
    Req r;
    r.s = kSelf;
    r.d = kSelf;
    r.d_port = kPort;
    return r;
}

class Control : public World {
protected:
    // The client hands over the loop-back request; the destination it
    // made, none when it was refused.
    const T_dbD* client_loop_back()
    {
        RFP_Local_WriteREQ(loop_back_request().bytes().data(), 0, 0, 0, nullptr);
        wake();
        T_dbAC* ac = session(kSelf);
        return ac ? RFP_Find_dbD(ac, kSelf, kPort) : nullptr;
    }

    // kN1 (and kN2) receive kSrc through this node, which reaches it at kUp.
    void two_receivers_active(const Req& r1, const Req& r2)
    {
        route_middle(kN1);
        route_middle(kN2);
        from(kN1, kPort, r1.bytes());
        from(kUp, kPort, Saa{}.bytes());
        sent().clear();
        from(kN2, kPort, r2.bytes());
    }

    // This node is the source kSelf:9940 whose client announces to kN1 and
    // kN2 as the call set it up.
    void local_source_with(std::initializer_list<uint32_t> dests) { requests_for_local_source(dests); }

    // The local source's announcement as its client writes it (no
    // destination named), handed to the engine.
    static Saa own_announcement()
    {
        Saa a;
        a.s = kSelf;
        a.d = 0;
        a.d_port = 0;
        return a;
    }
    void client_announces(const Saa& a, const uint8_t* key = nullptr)
    {
        RFP_Local_WriteSAA(a.bytes().data(), key);
        wake();
    }
};

TEST_F(Control, AnnouncementSetsDelayBudgetsFromItsTimingBytes)
{
    struct Case {
        uint8_t t[3];
        uint32_t want[3];
    } cases[] = {{{0, 0x11, 0x22}, {1562, 3906, 15625}}, {{0xF4, 0xF5, 0x3A}, {3093, 6293, 127893}}};
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    uint8_t change = 1;
    for (const Case& c : cases) {
        Saa a;
        a.change = change++;
        memcpy(a.budgets, c.t, 3);
        from(kUp, kPort, a.bytes());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(session()->budget[i + 1], c.want[i]) << i;
    }
}

TEST_F(Control, RepeatedAnnouncementRefreshesButIsNotForwardedBeforeItsRepeatTime)
{
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    from(kUp, kPort, Saa{}.bytes());
    ASSERT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 1u);
    advance(2000);
    const uint32_t expiry = session()->expiry;
    from(kUp, kPort, Saa{}.bytes());
    EXPECT_GT(session()->expiry, expiry);
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 1u);
    advance(3000);  // the repeat interval: the stored copy goes again
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 2u);
    // A new change counter goes on at once.
    Saa changed;
    changed.change = 2;
    from(kUp, kPort, changed.bytes());
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 3u);
}

// Announcements that go out early (the client changed them) each count as
// the latest sending: the repeat comes one interval after the last of them,
// not one interval further out for every early one. A local source frees
// its sent acknowledged data only when it announces, so a repeat pushed
// intervals away stalls its window.
TEST_F(Control, EarlyAnnouncementsKeepTheRepeatWithinOneIntervalOfTheLast)
{
    local_source_with({kN1});
    Saa a = own_announcement();
    client_announces(a);
    ASSERT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 1u);
    for (uint8_t change = 2; change <= 4; ++change) {
        advance(1000);
        a.change = change;
        client_announces(a);
        ASSERT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), change) << "a change goes on at once";
    }
    advance(a.repeat * 1000 - 1000);
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 4u) << "no repeat before its interval";
    advance(2000);  // one interval after the last change, and the once-a-second check
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 5u);
    advance(a.repeat * 1000);
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_SAA).size(), 6u) << "and every interval from there";
}

TEST_F(Control, AnnouncementOfASessionNobodyRequestedIsAnsweredWithOneCancel)
{
    from(kUp, kPort, Saa{}.bytes());
    auto rca = sent_to(kUp, kPort, kRFP_RCA);
    ASSERT_EQ(rca.size(), 1u);
    EXPECT_EQ(rca[0].bytes.size(), 24u);
    EXPECT_EQ(rca[0].bytes[kRCA_N], 1);
    EXPECT_EQ(be_get32(rca[0].bytes.data() + 8), kAC);
    EXPECT_EQ(RFP_Find_dbS(kSrc, kPort), nullptr);
}

TEST_F(Control, SourceSwitchingSessionsActivatesTheNewOneAndRequestsItAtOnce)
{
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    from(kUp, kPort, Saa{}.bytes());
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC + 1, kN1, kPort, kUp, kPort, kN1, kPort);
    wake();
    Req next;
    next.ac = kAC + 1;
    from(kN1, kPort, next.bytes());
    sent().clear();
    Saa a;
    a.ac = kAC + 1;
    from(kUp, kPort, a.bytes());
    EXPECT_FALSE(session()->active);
    ASSERT_NE(session(kSrc, kPort, kAC + 1), nullptr);
    EXPECT_TRUE(session(kSrc, kPort, kAC + 1)->active);
    auto reqs = sent_to(kUp, kPort, kRFP_REQ);
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(be_get32(reqs[0].bytes.data() + kHead_AC), kAC + 1);
}

TEST_F(Control, SecondNeighbourAskingForTheSameDestinationGetsErr2)
{
    route_middle(kN1);
    Req r;
    r.d = kN1;
    r.d_port = kPort;
    from(kN1, kPort, r.bytes());
    from(kN2, kPort, r.bytes());
    auto errs = sent_to(kN2, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_NotRequester);
    EXPECT_EQ(RFP_Find_dbD(session(), kN1, kPort)->req_addr, kN1);
}

TEST_F(Control, SessionNotYetAnnouncedRequestsWithAnEmptyMask)
{
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    auto reqs = sent_to(kUp, kPort, kRFP_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(be_get32(reqs[0].bytes.data() + kHead_Mask), 0u);
}

TEST_F(Control, TwoReceiversBehindOneRouteAreReplacedUpstreamByOneConsolidatedRequest)
{
    Req r1, r2;
    r1.repeat = 5, r1.kbps = 300, r1.frames = 5, r1.tail = {1, 2, 3, 4, 5, 6, 7, 8};
    r2.repeat = 3, r2.kbps = 500, r2.frames = 0, r2.tail = {9, 9, 9, 9};
    two_receivers_active(r1, r2);
    auto up = sent_to(kUp, kPort, kRFP_RCA);
    ASSERT_EQ(up.size(), 1u);
    const std::vector<uint8_t>& d = up[0].bytes;
    // The RCA's header word covers the whole datagram.
    EXPECT_EQ(RFP_Bytes(be_get16(d.data())), d.size());
    ASSERT_EQ(d[kRCA_N], 2);
    EXPECT_EQ(d[kRCA_M], 1);
    std::vector<uint32_t> listed = {be_get32(&d[kRCA_Dests]), be_get32(&d[kRCA_Dests + 8])};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<uint32_t>{kN1, kN2}));
    const uint8_t* q = d.data() + kRCA_Dests + 2 * kRCA_DestSize;
    EXPECT_EQ(RFP_Kind(be_get16(q)), kRFP_REQ);
    EXPECT_EQ(q[kREQ_Repeat], 3);
    // The highest rate of the two, as each destination's hop allows it.
    uint16_t highest = 0;
    for (T_dbD* x = session()->d_head; x; x = x->next)
        highest = std::max(highest, be_get16(x->req + kREQ_Kbps));
    EXPECT_EQ(be_get16(q + kREQ_Kbps), highest);
    EXPECT_GT(highest, 0);
    EXPECT_EQ(q[kREQ_Frames], 0);
    EXPECT_EQ(be_get32(q + kREQ_Receivers), 2u);
    EXPECT_EQ(be_get32(q + kHead_Mask), 0xF0000000u);
    // Both tails follow, one after the other.
    EXPECT_EQ(RFP_Bytes(be_get16(q)), kREQ_AckArea + 12);
}

TEST_F(Control, RouteAnswersSetRoutesOnlyWhenTheyMatch)
{
    // No static route here: the request waits and asks its sender who leads to S.
    from(kN1, kPort, Req{}.bytes());
    EXPECT_EQ(log.count("Wait for SRoute"), 1);
    auto ask = sent_to(kN1, kPort, kRFP_SLR);
    ASSERT_EQ(ask.size(), 1u);
    EXPECT_EQ(ask[0].bytes[28], kSLR_reqS);
    const uint32_t srac = be_get32(ask[0].bytes.data() + 12);
    // A wrong correlator changes nothing; R 0 means the answer's sender.
    from(kUp, kPort, slr(kSLR_setS, kN1, kPort, srac + 1));
    EXPECT_EQ(session()->r_addr, 0u);
    from(kUp, kPort, slr(kSLR_setS, kN1, kPort, srac));
    EXPECT_EQ(session()->r_addr, kUp);
    EXPECT_EQ(RFP_Find_dbD(session(), kN1, kPort)->sr_addr, kUp);
    auto reqs = sent_to(kUp, kPort, kRFP_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(be_get32(reqs[0].bytes.data() + kHead_DAddr), kN1);

    // A route answer for a destination that expired is dropped.
    T_dbD* d = RFP_Find_dbD(session(), kN1, kPort);
    const uint32_t drac = d->drac;
    advance(81000);
    EXPECT_EQ(session(), nullptr);
    from(kUp, kPort, slr(kSLR_setD, kN1, kPort, drac));
    EXPECT_EQ(log.count("kSLR_setD dbD not found S AC "), 1);
}

TEST_F(Control, StaticRoutesComeOnlyFromTheLocalClient)
{
    from(kN1, kPort, slr(kSLR_setSS, kN2, kPort, 0, kUp, kPort));
    from(kN1, kPort, slr(kSLR_setSD, kN2, kPort, 0, kUp, kPort));
    EXPECT_EQ(RFP_Find_dbSDR(kSrc, kPort, kAC, kN2, kPort), nullptr);
    EXPECT_EQ(log.count("kSLR_setSS from remote addr ignored"), 1);
    // Routes given as 0:0 are this node.
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kN2, kPort, 0, 0, 0, 0);
    wake();
    T_dbSDR* r = RFP_Find_dbSDR(kSrc, kPort, kAC, kN2, kPort);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rs_addr, kSelf);
    EXPECT_EQ(r->rs_port, kPort);
    EXPECT_EQ(r->rd_addr, kSelf);
    from(kN1, kPort, slr(kSLR_delSDS, kN2, kPort, 0));
    EXPECT_NE(RFP_Find_dbSDR(kSrc, kPort, kAC, kN2, kPort), nullptr);
    RFP_Remove_SDRoute(kSrc, kPort, kAC, kN2, kPort);
    wake();
    EXPECT_EQ(RFP_Find_dbSDR(kSrc, kPort, kAC, kN2, kPort), nullptr);
}

TEST_F(Control, RequestForTheLocalSourceNeedsTheCallsStaticRoute)
{
    Req r;
    r.s = kSelf;
    from(kN1, kPort, r.bytes());
    auto errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_DestUnknown);

    local_source_with({kN1});
    auto to_client = drain_client();
    ASSERT_EQ(to_client.size(), 1u);  // the request, handed to the source's client
    EXPECT_EQ(RFP_Kind(be_get16(to_client[0].data())), kRFP_REQ);
    EXPECT_EQ(be_get32(to_client[0].data() + kHead_DAddr), kN1);

    // Once the call ends, a new request for that destination is refused.
    RFP_Remove_SDRoute(kSelf, kPort, kAC, kN1, kPort);
    wake();
    RFP_Local_SendCancel(kSelf, kPort, kAC, kN1, kPort);
    wake();
    sent().clear();
    from(kN1, kPort, r.bytes());
    errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_DestUnknown);
}

// The call's routes are handed over just before the peer's request comes:
// the request, a datagram, reaches the engine before its next wake, and
// still finds them; routes taken away just as late are gone for it too.
TEST_F(Control, PeersRequestAfterTheClientsRoutesFindsThemBeforeTheNextWake)
{
    RFP_Set_SDRoute(nullptr, kSelf, kPort, kAC, kN1, kPort, 0, 0, kN1, kPort);
    Req r;
    r.s = kSelf;
    from(kN1, kPort, r.bytes());
    EXPECT_TRUE(sent_to(kN1, kPort, kRFP_ERR).empty());
    auto to_client = drain_client();
    ASSERT_EQ(to_client.size(), 1u);
    EXPECT_EQ(RFP_Kind(be_get16(to_client[0].data())), kRFP_REQ);

    // The routes taken away just before the next request: it is refused,
    // and the client hears nothing of it.
    RFP_Remove_SDRoute(kSelf, kPort, kAC, kN1, kPort);
    RFP_Local_SendCancel(kSelf, kPort, kAC, kN1, kPort);
    sent().clear();
    from(kN1, kPort, r.bytes());
    const auto errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ(errs.back().bytes[18], kERR_DestUnknown);
    for (const auto& p : drain_client()) EXPECT_NE(RFP_Kind(be_get16(p.data())), kRFP_REQ);
}

TEST_F(Control, SendCancelEndsOneDestinationOnly)
{
    local_source_with({kN1, kN2});
    sent().clear();
    RFP_Local_SendCancel(kSelf, kPort, kAC, kN1, kPort);
    wake();
    auto errs = sent_to(kN1, kPort, kRFP_ERR);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].bytes[18], kERR_DestUnknown);
    EXPECT_TRUE(sent_to(kN2, kPort, kRFP_ERR).empty());
    T_dbAC* ac = session(kSelf, kPort, kAC);
    ASSERT_NE(ac, nullptr);
    EXPECT_EQ(RFP_Find_dbD(ac, kN1, kPort), nullptr);
    EXPECT_NE(RFP_Find_dbD(ac, kN2, kPort), nullptr);
}

TEST_F(Control, Err4FromUpstreamForAnUnknownDestinationReachesEveryRequester)
{
    two_receivers_active(Req{}, Req{});
    sent().clear();
    from(kN1, kPort, err(kERR_DestUnknown, kN2 + 5, kPort));  // not the request destination
    EXPECT_TRUE(sent().empty());
    from(kUp, kPort, err(kERR_DestUnknown, kN2 + 5, kPort));
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_ERR).size(), 1u);
    EXPECT_EQ(sent_to(kN2, kPort, kRFP_ERR).size(), 1u);
    EXPECT_EQ(session()->d_count, 2);
    // For a known one it goes to that requester only, which is removed.
    sent().clear();
    from(kUp, kPort, err(kERR_DestUnknown, kN1, kPort));
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_ERR).size(), 1u);
    EXPECT_TRUE(sent_to(kN2, kPort, kRFP_ERR).empty());
    EXPECT_EQ(session()->d_count, 1);
}

TEST_F(Control, ClientsReceiveCancelOfItsLastSourceCancelsTheSessionUpstream)
{
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
    const auto req = Req{}.bytes();
    RFP_Local_WriteREQ(req.data(), 42, 0, 0, nullptr);
    wake();
    from(kUp, kPort, Saa{}.bytes());
    sent().clear();
    RFP_Local_ReceiveCancel(req.data());
    wake();
    EXPECT_EQ(session(), nullptr);
    auto rca = sent_to(kUp, kPort, kRFP_RCA);
    ASSERT_EQ(rca.size(), 1u);
    EXPECT_EQ(rca[0].bytes.size(), 24u);
}

TEST_F(Control, ClientsReceiveCancelDropsItsHeldDataWhileOthersStillReceive)
{
    route_middle(kN1);
    from(kN1, kPort, Req{}.bytes());
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
    const auto req = Req{}.bytes();
    RFP_Local_WriteREQ(req.data(), 42, 0, 0, nullptr);
    wake();
    EXPECT_EQ(session()->d_count, 2);
    RFP_Local_ReceiveCancel(req.data());
    wake();
    ASSERT_NE(session(), nullptr);
    EXPECT_EQ(session()->d_count, 1);
    EXPECT_EQ(RFP_Find_dbS(kSrc, kPort)->handle, 0u);
}

TEST_F(Control, AnnouncementsReachTheClientWithItsHandle)
{
    RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
    RFP_Local_WriteREQ(Req{}.bytes().data(), 42, 0, 0, nullptr);
    wake();
    from(kUp, kPort, Saa{}.bytes());
    uintptr_t handle = 0;
    uint8_t record = 9;
    const uint8_t* p = RFP_Local_Get_RFP_Packet(&handle, &record);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RFP_Kind(be_get16(p)), kRFP_SAA);
    EXPECT_EQ(handle, 42u);
    EXPECT_EQ(record, 0);
    RFP_Local_Return_RFP_Packet(p);
}

// The player holds a source's data until the client has acted on what the
// engine handed it and the client's answer is in the engine's tables.
TEST_F(Control, ClientIsCaughtUpOnceItGaveEveryPacketBackAndItsAnswerIsApplied)
{
    EXPECT_TRUE(RFP_I_Local_CaughtUp());
    RFP_RFP_ToLocal(err(1, kN1, kPort).data(), 0, 0);
    EXPECT_FALSE(RFP_I_Local_CaughtUp()) << "waiting for the client";
    const uint8_t* p = RFP_Local_Get_RFP_Packet(nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(RFP_I_Local_CaughtUp()) << "the client is acting on it";
    RFP_Local_WriteREQ(Req{}.bytes().data(), 42, 0, 0, nullptr);
    RFP_Local_Return_RFP_Packet(p);
    ASSERT_TRUE(RFP_Local_ControlQueued());
    EXPECT_TRUE(RFP_I_Local_CaughtUp());
    EXPECT_FALSE(RFP_Local_ControlQueued()) << "the answer was applied";
}

TEST_F(Control, LocalSourcesDataKeyIsSetAndClearedWithoutBeingLogged)
{
    local_source_with({kN1});
    const Saa a = own_announcement();
    const uint8_t key[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                             0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    client_announces(a, key);
    T_dbS* s = RFP_Find_LocalS();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->key_set);
    EXPECT_EQ(memcmp(s->key, key, 16), 0);
    EXPECT_EQ(log.count("Set RFP encrypt data_key"), 1);
    EXPECT_EQ(log.count("5A5A"), 0);
    client_announces(a);
    EXPECT_FALSE(s->key_set);
}

TEST_F(Control, LoopBackRequestOfTheLocalClientIsTakenAndStaysOffTheWire)
{
    loop_back_route();
    wake();
    const T_dbD* d = client_loop_back();
    EXPECT_EQ(log.count("Rejecting REQ"), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->req_addr, kSelf);
    EXPECT_EQ(d->req_port, kRFP_LocalPort);
    // The request goes to the source's own client, never to the socket.
    bool handed = false;
    for (const auto& p : drain_client())
        handed = handed || (RFP_Kind(be_get16(p.data())) == kRFP_REQ && be_get32(p.data() + kHead_DAddr) == kSelf);
    EXPECT_TRUE(handed);
    EXPECT_TRUE(sent_to(kSelf, kPort, kRFP_REQ).empty());
}

// While a self recording's route to this node is in place, what comes from
// the wire cannot make the node send to itself nor take the loop-back
// destination before the client's own request: a datagram that claims this
// node or the client's port as its sender is dropped unanswered, and a
// peer that names this node as the destination is refused.
TEST_F(Control, PeersCannotMakeThisNodeSendToItself)
{
    loop_back_route();
    wake();
    struct Case {
        const char* what;
        uint32_t sender;
        uint16_t sender_port;
        uint32_t source;
        bool answered;
    };
    const Case cases[] = {
        {"forged sender: this node", kSelf, kPort, kSelf, false},
        {"peer asks for the local source to this node", kN1, kPort, kSelf, true},
        {"peer asks for another source to this node", kN1, kPort, kSrc, true},
        {"peer sends from the port that stands for the local client", kN1, kRFP_LocalPort, kSelf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent().clear();
        Req r = loop_back_request();
        r.s = c.source;
        from(c.sender, c.sender_port, r.bytes());
        T_dbAC* ac = session(c.source);
        EXPECT_TRUE(ac == nullptr || RFP_Find_dbD(ac, kSelf, kPort) == nullptr);
        EXPECT_TRUE(sent_to(kSelf, kPort, kRFP_REQ).empty());
        const auto errs = sent_to(c.sender, c.sender_port, kRFP_ERR);
        if (c.answered) {
            EXPECT_EQ(errs.size(), 1u);
            for (const Sent& e : errs) EXPECT_EQ(e.bytes[18], kERR_DestUnknown);
        } else {
            EXPECT_TRUE(sent().empty());
        }
    }
    EXPECT_EQ(log.count("!Rejecting REQ local IP loopback"), 1);
    // The client's own request still gets the destination.
    const T_dbD* d = client_loop_back();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->req_port, kRFP_LocalPort);
}

TEST_F(Control, FullLocalPacketQueueKeepsTheTwentyNewest)
{
    for (uint8_t i = 0; i < 21; ++i) RFP_RFP_ToLocal(err(i, kN1, kPort).data(), 0, 0);
    auto got = drain_client();
    ASSERT_EQ(got.size(), 20u);
    for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(got[i][18], i + 1);
}

TEST_F(Control, ClientRecordsAreDroppedWhenAllTwentyAreInFlight)
{
    Req r;
    for (int i = 0; i < 21; ++i) RFP_Local_WriteREQ(r.bytes().data(), 1, 0, 0, nullptr);
    EXPECT_EQ(log.count("Local_WriteREQ could not get write buffer"), 1);
    wake();
    RFP_Local_WriteREQ(r.bytes().data(), 1, 0, 0, nullptr);
    EXPECT_EQ(log.count("Local_WriteREQ could not get write buffer"), 1);
    wake();
}

// The transport's send entry needs a socket: this node on 127.0.0.1.
TEST(ControlSocket, TransportPacketIsCutTo1400Bytes)
{
    PIO_Init(kPIO_Loopback);
    ASSERT_EQ(RFP_Init_Tables(kPort), 0);
    uint16_t port = 0;
    gRFP_Stream = PIO_OpenStream(&port, RFP_I_ReadPacket, nullptr, nullptr, 10, 8);
    ASSERT_NE(gRFP_Stream, nullptr);
    UdpPeer peer;
    std::vector<uint8_t> d(kPIO_RelayRoom + 1500, 0x16);
    EXPECT_EQ(RFP_Local_WritePacket(d.data() + kPIO_RelayRoom, 1500, kPIO_Loopback, peer.port,
                                    nullptr),
              0);
    EXPECT_EQ(peer.recv(5000).size(), 1400u);
    PIO_CloseStreamBegin(gRFP_Stream);
    PIO_CloseStream(gRFP_Stream);
    gRFP_Stream = nullptr;
    RFP_Shutdown_Tables();
    PIO_Shutdown();
}

}  // namespace
