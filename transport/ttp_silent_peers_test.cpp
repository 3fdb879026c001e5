// Peers that vanish without disconnecting, over a wire the test controls
// (tests/support/transport/ttp_loop.h): their unacknowledged segments fill
// the node's shared send window, and a try unanswered for more than 500 ms
// must stop counting against it, so that the node's live connections keep
// exchanging at their own pace while the silent ones wait out their retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/bytes.h"
#include "tests/support/transport/ttp_loop.h"
#include "transport/ttp_cc.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_packet.h"

namespace {

using SilentPeers = TtpLoop;

// Answers every request delivered with its bytes reversed (keep-alives come
// as requests without data) and gives back the replies nobody waits for.
void serve(TtpLoop& t, const void* mine)
{
    for (size_t i = 0; i < t.inbox.size();) {
        T_TtpMsg* m = t.inbox[i];
        if (m->type == kMsg_Request) {
            std::vector<uint8_t> v = TtpLoop::bytes_of(m->request_data, m->request_length, m->request_parts);
            std::reverse(v.begin(), v.end());
            EXPECT_EQ(ttp_reply_send(m, v.data(), static_cast<uint32_t>(v.size())), 0);
        } else if (m->type == kMsg_Reply && m->request_handle != mine) {
            EXPECT_EQ(ttp_reply_return(m), 0);
        } else {
            i++;
            continue;
        }
        t.inbox.erase(t.inbox.begin() + static_cast<long>(i));
    }
}

// The reply to the request with handle mine on cid, taken out; or null.
T_TtpMsg* take_reply(TtpLoop& t, uint32_t cid, const void* mine)
{
    for (size_t i = 0; i < t.inbox.size(); i++) {
        T_TtpMsg* m = t.inbox[i];
        if (m->type == kMsg_Reply && m->cid == cid && m->request_handle == mine) {
            t.inbox.erase(t.inbox.begin() + static_cast<long>(i));
            return m;
        }
    }
    return nullptr;
}

// Segments in flight that carry the early-timeout mark, over every connection.
int32_t marked_in_flight()
{
    int32_t n = 0;
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc))
        for (const T_TtpMcq* q : {&cc->sr_mcq, &cc->rr_mcq})
            for (T_TtpMc* mc = q->head; mc; mc = mc->next)
                for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next)
                    if (ss->state == kSs_InFlight && ss->eto_mark) n++;
    return n;
}

TEST_F(SilentPeers, LivePairKeepsExchangingWhileSilentConnectionsHoldTheSharedWindow)
{
    // The node's 64 connections: the live pair and 31 pairs that fall
    // silent. The node refuses a ninth rapid connect from one address, so
    // the connects come a little over a second apart.
    const std::vector<uint8_t> ask = [] {
        std::vector<uint8_t> v(300);
        for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint8_t>(i * 13 + 1);
        return v;
    }();
    int tag = 0;
    void* const mine = &tag;  // the handle of the live pair's requests
    uint32_t live_a = 0, live_b = 0;
    ASSERT_NO_FATAL_FAILURE(connect(&live_a, &live_b));
    std::set<uint32_t> silent;
    while (silent.size() < kCc_MaxLive - 2) {
        run([&] { serve(*this, mine); return false; }, 1100, 100);
        uint32_t r = 0, a = 0;
        ASSERT_NO_FATAL_FAILURE(connect(&r, &a));
        const size_t before = silent.size();
        silent.insert(r);
        silent.insert(a);
        ASSERT_EQ(silent.size(), before + 2) << "a connection id came twice";
    }
    ASSERT_EQ(ttp_get_connect_count(), kCc_MaxLive);
    ASSERT_TRUE(run([&] { serve(*this, mine); return q.empty() && inbox.empty(); }));

    // From here the wire drops every datagram of the silent connections (the
    // CID in a datagram is its receiver's, and they are paired among
    // themselves) and notes those whose segment came with a later try.
    std::set<uint32_t> retried;
    filter = [&](Datagram& d) {
        const uint8_t* p = d.bytes.data() + 4;
        const uint32_t cw = be_get32(p);
        const uint32_t cid = ttp_cw_cid(cw);
        if (!silent.count(cid)) return true;
        if (!(cw & kCw_Ack) && (p[7] & 0xF) > 1) retried.insert(cid);
        return false;
    };
    // Each silent connection sends a request into the void: 62 segments,
    // more than the node's window of 32 holds.
    const std::vector<uint8_t> lost(200, 0x5A);
    for (uint32_t cid : silent) ASSERT_EQ(ttp_request_send(cid, nullptr, lost.data(), 200), 0) << cid;
    const uint32_t t0 = ttp_os_time();

    // The live pair asks each other in turn, kRounds each way, unless a
    // silent segment's first try times out before.
    constexpr int kRounds = 50;
    const std::vector<uint8_t> answer(ask.rbegin(), ask.rend());
    int rounds = 0;
    uint32_t first_answer = 0;
    while (rounds < 2 * kRounds && retried.empty()) {
        const uint32_t asker = rounds % 2 ? live_b : live_a;
        ASSERT_EQ(ttp_request_send(asker, mine, ask.data(), static_cast<uint32_t>(ask.size())), 0);
        T_TtpMsg* m = nullptr;
        ASSERT_TRUE(run([&] {
            serve(*this, mine);
            m = take_reply(*this, asker, mine);
            return m || !retried.empty();
        }));
        if (!m) break;
        EXPECT_EQ(bytes_of(m->reply_data, m->reply_length, m->reply_parts), answer);
        EXPECT_EQ(ttp_reply_return(m), 0);
        if (rounds++ == 0) first_answer = ttp_os_time();
    }
    ASSERT_EQ(rounds, 2 * kRounds) << "the live pair stalled behind the silent connections' segments ("
                                   << retried.size() << " of them timed out first)";
    // The window was full: the live pair's first request waited for the
    // silent segments' 500 ms to pass.
    EXPECT_GT(host_ms_diff(first_answer, t0), 500);
    // Every silent connection still waits on its request, marked.
    for (uint32_t cid : silent) {
        const T_TtpCc* cc = ttp_find_cid_local(cid);
        ASSERT_NE(cc, nullptr) << cid;
        EXPECT_EQ(cc->state, kCc_Connected) << cid;
        EXPECT_GE(cc->fc.inf_segs, 1) << cid;
    }
    EXPECT_GE(marked_in_flight(), static_cast<int32_t>(silent.size()));
    EXPECT_EQ(g_ttp_afc.eto_segs, marked_in_flight()) << "the allowance is the marked segments in flight";

    // The marked segments keep their retries: each is tried again when its
    // retry wait runs out, and takes its allowance out of flight with it.
    ASSERT_TRUE(run([&] { serve(*this, mine); return retried.size() == silent.size(); }, 10000));
    EXPECT_EQ(g_ttp_afc.eto_segs, marked_in_flight());
    filter = nullptr;
}

}  // namespace
