// Whole exchanges over a wire the test controls (tests/support/transport/
// ttp_loop.h): connect, requests and replies of every size, disconnects,
// loss, duplication and reordering, refusals, time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "crypto/umac.h"
#include "platform/bytes.h"
#include "platform/queue.h"
#include "tests/support/transport/ttp_loop.h"
#include "transport/ttp_packet.h"
#include "transport/ttp_records.h"

namespace {

std::vector<uint8_t> pattern(uint32_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

bool is_connect_request(const TtpLoop::Datagram& d)
{
    return d.bytes.size() >= 8 && (be_get32(d.bytes.data() + 4) & (kCw_Ack | kCw_Reply | kCw_CidMask)) == 0;
}

// Answers every request in the inbox with its bytes reversed.
void answer_all(TtpLoop& t)
{
    while (T_TtpMsg* m = t.take(kMsg_Request)) {
        std::vector<uint8_t> v = TtpLoop::bytes_of(m->request_data, m->request_length, m->request_parts);
        std::reverse(v.begin(), v.end());
        ASSERT_EQ(ttp_reply_send(m, v.data(), static_cast<uint32_t>(v.size())), 0);
    }
}

using Exchange = TtpLoop;

std::string dump_state(uint32_t cid)
{
    const T_TtpCc* cc = ttp_find_cid_local(cid);
    if (!cc) return " gone";
    std::string o = " [cid " + std::to_string(cid) + " st " + std::to_string(cc->state) + " srb " +
                    std::to_string(cc->sr_base) + " nm " + std::to_string(cc->next_mseq) + " rrb " +
                    std::to_string(cc->rr_base) + " nd " + std::to_string(cc->next_deliver) + " rn " +
                    std::to_string(cc->reply_next) + " inf " + std::to_string(cc->fc.inf_segs) + "/" +
                    std::to_string(cc->fc.max_segs) + " tsk " + std::to_string(cc->tsk != nullptr) + " afc " +
                    std::to_string(cc->agg_ss != nullptr) + "\n";
    for (const T_TtpMcq* qq : {&cc->sr_mcq, &cc->rr_mcq}) {
        o += qq == &cc->sr_mcq ? " sr:" : " rr:";
        for (T_TtpMc* mc = qq->head; mc; mc = mc->next) {
            o += " m" + std::to_string(mc->mseq) + "s" + std::to_string(mc->state) + "p" + std::to_string(mc->pieces) +
                 "/" + std::to_string(mc->last_seg) + "(";
            for (T_TtpSs* ss = mc->ssq; ss; ss = ss->next)
                o += std::to_string(ss->seg) + ":" + std::to_string(ss->state) + "t" + std::to_string(ss->tries) + " ";
            o += ")";
        }
        o += "\n";
    }
    return o + "]";
}

// One acknowledgement of a request as it crossed the wire.
struct Ack {
    bool cumulative;
    uint8_t seg, distance;
    bool operator==(const Ack&) const = default;
};

// A wire filter for the request with *mseq: its acknowledgements are recorded
// in acks, and each of its data segments goes to keep (segment number and
// datagram), which says whether it stays on the wire.
std::function<bool(TtpLoop::Datagram&)> watch_request(const uint16_t* mseq, std::vector<Ack>* acks,
                                                      std::function<bool(uint8_t, TtpLoop::Datagram&)> keep)
{
    return [=](TtpLoop::Datagram& d) {
        const uint8_t* p = d.bytes.data() + 4;
        const uint32_t cw = be_get32(p);
        if (be_get16(p + 4) != *mseq || (cw & kCw_Reply)) return true;
        if (cw & kCw_Ack) {
            acks->push_back(Ack{(cw & kCw_Cumulative) != 0, p[6], static_cast<uint8_t>(p[7] >> 4)});
            return true;
        }
        return keep(p[6], d);
    };
}

TEST_F(Exchange, ConnectCarriesDataBothWays)
{
    const T_TtpEp ep{kHome, kPort, 0};
    const std::vector<uint8_t> hello = pattern(436, 1), welcome = pattern(200, 2);
    uint32_t cid = 0;
    EXPECT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, hello.data(), 437), kTtp_ReqTooLong);
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, this, &cid, hello.data(), 436), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_ConnectRequest); }));
    T_TtpMsg* req = take(kMsg_ConnectRequest);
    EXPECT_EQ(bytes_of(req->request_data, req->request_length, req->request_parts), hello);
    const uint32_t acceptor = req->cid;
    EXPECT_NE(acceptor, cid);
    // A repeat of the connect request reaches the same record: no second one.
    host_clock_fake_advance(300);
    ASSERT_TRUE(run([&] { return ttp_get_connect_count() == 2 && q.empty(); }, 2000));
    EXPECT_EQ(ttp_get_connect_count(), 2u);
    EXPECT_FALSE(has(kMsg_ConnectRequest)) << "delivered once";
    ASSERT_EQ(ttp_reply_connect(req, 0, nullptr, welcome.data(), 200), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_Accepted, cid); }));
    T_TtpMsg* ok = take(kMsg_Accepted, cid);
    EXPECT_EQ(ok->request_handle, this);
    EXPECT_EQ(bytes_of(ok->reply_data, ok->reply_length, ok->reply_parts), welcome);
    EXPECT_EQ(ttp_reply_return(ok), 0);
    EXPECT_TRUE(run([&] { return ttp_is_connected(acceptor) == 1; }));
    EXPECT_EQ(ttp_is_connected(cid), 1);
}

TEST_F(Exchange, UnknownConnectAnswerLeavesTheConnectionWaiting)
{
    const T_TtpEp ep{kHome, kPort, 0};
    uint32_t cid = 0;
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, nullptr, 0), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_ConnectRequest); }));
    T_TtpMsg* req = take(kMsg_ConnectRequest);
    const uint32_t acceptor = req->cid;
    EXPECT_EQ(ttp_reply_connect(req, 3, nullptr, nullptr, 0), kTtp_BadConnectAnswer);
    EXPECT_EQ(ttp_find_cid_local(acceptor)->state, kCc_New);
    EXPECT_NE(ttp_find_cid_local(acceptor)->tsk, nullptr) << "due after the local keep-alive time-out";
    run([] { return false; }, 40000, 100);
    ASSERT_NE(ttp_find_cid_local(acceptor), nullptr);
    EXPECT_EQ(ttp_find_cid_local(acceptor)->state, kCc_New) << "an unanswered connect does not time out";
}

TEST_F(Exchange, RequestsOfEverySizeArriveWhole)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const uint32_t sizes[] = {0, 1, 3, 484, 485, 500, 4095, 4096, 4097, 8176, 8177, 30000, 65503, 65504};
    uint32_t n = 0;
    for (uint32_t size : sizes) {
        const std::vector<uint8_t> data = pattern(size, size);
        ASSERT_EQ(ttp_request_send(a, reinterpret_cast<void*>(uintptr_t{size + 1}), data.data(), size), 0) << size;
        ASSERT_TRUE(run([&] { answer_all(*this); return has(kMsg_Reply, a); }, 30000)) << size;
        T_TtpMsg* r = take(kMsg_Reply, a);
        EXPECT_EQ(r->request_handle, reinterpret_cast<void*>(uintptr_t{size + 1}));
        EXPECT_EQ(r->request_data, data.data()) << "the caller's data come back";
        std::vector<uint8_t> back = bytes_of(r->reply_data, r->reply_length, r->reply_parts);
        std::reverse(back.begin(), back.end());
        // The length travels raised to a multiple of 4 with zeros.
        std::vector<uint8_t> padded = data;
        padded.resize((size + 3) & ~3u, 0);
        EXPECT_EQ(back, padded) << size;
        EXPECT_EQ(ttp_reply_return(r), 0);
        n++;
    }
    EXPECT_EQ(n, std::size(sizes));
    EXPECT_EQ(ttp_request_send(a, nullptr, nullptr, 65505), kTtp_ReqTooLong);
    EXPECT_TRUE(inbox.empty());
}

TEST_F(Exchange, LossDuplicationAndReorderingDeliverEachOnce)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const bool heavy = getenv("DK_TTP_HEAVY") != nullptr;
    drop = heavy ? 0.20 : 0.10;
    dup = 0.05;
    reorder = 0.05;
    if (heavy) rng.seed(static_cast<uint32_t>(atoi(getenv("DK_TTP_HEAVY"))));
    std::uniform_int_distribution<uint32_t> size_of(1, heavy ? 1500 : 20000);
    std::map<uintptr_t, std::vector<uint8_t>> sent;
    std::map<uintptr_t, int> replies;
    uintptr_t next = 1;
    uint32_t done = 0;
    const uint32_t kTotal = heavy ? 10000 : 200;
    ASSERT_TRUE(run(
        [&] {
            answer_all(*this);
            while (T_TtpMsg* r = take(kMsg_Reply, a)) {
                const uintptr_t h = reinterpret_cast<uintptr_t>(r->request_handle);
                std::vector<uint8_t> back = bytes_of(r->reply_data, r->reply_length, r->reply_parts);
                std::reverse(back.begin(), back.end());
                std::vector<uint8_t> want = sent[h];
                want.resize((want.size() + 3) & ~3u, 0);
                EXPECT_EQ(back, want) << "request " << h;
                replies[h]++;
                done++;
                ttp_reply_return(r);
            }
            while (next <= kTotal && ttp_request_send_available(a) > 0) {
                std::vector<uint8_t>& d = sent[next] = pattern(size_of(rng), static_cast<uint32_t>(next));
                if (ttp_request_send(a, reinterpret_cast<void*>(next), d.data(), static_cast<uint32_t>(d.size())))
                    break;
                next++;
            }
            return done == kTotal;
        },
        heavy ? 60000000 : 600000))
        << "done " << done << " sent " << next - 1 << dump_state(a) << dump_state(b);
    for (const auto& [h, count] : replies) EXPECT_EQ(count, 1) << "request " << h;
    EXPECT_EQ(replies.size(), kTotal);
    if (heavy) {
        T_PioReturnCounts rc;
        PIO_GetReturnCounts(s, &rc);
        uint32_t a_sent = 0, a_resent = 0, rtt = 0;
        ttp_get_send_stats(a, &a_sent, &a_resent, &rtt);
        printf("heavy: %u request/replies in %u ms of fake time, receive buffers held %u, dead mc %u\n", kTotal,
               ttp_os_time() - 100000, rc.lent - rc.returned, ttp_dead_mc_count());
    }
    EXPECT_FALSE(has(kMsg_Timeout));
}

// 65,536 requests take the 16-bit message number once round. Until the
// wrap every tag is the one the transport has always made (nonce: header
// bytes 0 to 7); a request recorded before it and sent again when its
// number comes round is refused; the new request of that number leaves
// with the same header and payload bytes under another tag.
TEST_F(Exchange, RequestRecordedBeforeTheWrapIsRefusedWhenItsNumberComesRound)
{
    constexpr uint32_t kRound = 65536;
    uint32_t a = 0, b = 0;
    std::unique_ptr<T_UmacCtx, int (*)(T_UmacCtx*)> plain(nullptr, umac_delete);
    bool wrapped = false;  // a request numbered 0 has left
    uint32_t checked = 0;
    std::vector<Datagram> first_try;  // of the request being watched
    uint16_t watched = 0;
    bool watching = false;
    filter = [&](Datagram& d) {
        const uint8_t* p = d.bytes.data() + 4;  // after the tunnel prefix
        const uint32_t n = static_cast<uint32_t>(d.bytes.size() - 4);
        const uint32_t cw = be_get32(p);
        if (watching && ttp_cw_cid(cw) == b && !(cw & (kCw_Ack | kCw_Reply)) && be_get16(p + 4) == watched) {
            first_try.push_back(d);
            watching = false;
        }
        if (ttp_cw_cid(cw) == 0 && (cw & kCw_Ack)) return true;  // endpoint tickets carry no tag
        if (wrapped) return true;
        if (!plain) {
            const T_TtpCc* ca = ttp_find_cid_local(a);
            uint8_t key[16];
            std::memcpy(key, ca->auth.packet_key, 8);
            std::memcpy(key + 8, ca->auth.packet_key, 8);
            plain.reset(umac_new(key));
        }
        uint8_t tag[4];
        umac(plain.get(), p + 12, static_cast<int32_t>(n - 12), tag, p);
        EXPECT_EQ(std::memcmp(tag, p + 8, 4), 0) << "mseq " << be_get16(p + 4);
        checked++;
        return true;
    };
    connect(&a, &b);
    const std::vector<uint8_t> data = pattern(100, 5);
    auto send_one = [&] {
        if (ttp_find_cid_local(a)->next_mseq == 0) wrapped = true;
        ASSERT_EQ(ttp_request_send(a, nullptr, data.data(), 100), 0);
        ASSERT_TRUE(run([&] { answer_all(*this); return has(kMsg_Reply, a); }));
        ASSERT_EQ(ttp_reply_return(take(kMsg_Reply, a)), 0);
    };
    // The request to replay, sent alone so its try byte is plain.
    watched = ttp_find_cid_local(a)->next_mseq;
    watching = true;
    send_one();
    ASSERT_EQ(first_try.size(), 1u);
    const Datagram recorded = first_try[0];
    uint32_t sent = 1, done = 0;
    ASSERT_TRUE(run(
        [&] {
            answer_all(*this);
            while (T_TtpMsg* r = take(kMsg_Reply, a)) {
                done++;
                ttp_reply_return(r);
            }
            while (sent < kRound && ttp_request_send_available(a) > 0) {
                if (ttp_find_cid_local(a)->next_mseq == 0) wrapped = true;
                if (ttp_request_send(a, nullptr, data.data(), 100)) break;
                sent++;
            }
            return done == kRound - 1;
        },
        10000000))
        << "done " << done;
    EXPECT_TRUE(wrapped);
    EXPECT_GT(checked, 0u);
    ASSERT_EQ(ttp_find_cid_local(a)->next_mseq, be_get16(recorded.bytes.data() + 8)) << "the number came round";

    codes.clear();
    deliver(recorded);
    drain();
    EXPECT_FALSE(has(kMsg_Request, b)) << "the replay was delivered";
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kTtp_BadMac), 1);

    // The new request of that number: the same bytes but for the tag.
    first_try.clear();
    watched = ttp_find_cid_local(a)->next_mseq;
    watching = true;
    send_one();
    ASSERT_EQ(first_try.size(), 1u);
    const std::vector<uint8_t>& now = first_try[0].bytes;
    ASSERT_EQ(now.size(), recorded.bytes.size());
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 12, recorded.bytes.begin())) << "prefix and header bytes 0-7";
    EXPECT_TRUE(std::equal(now.begin() + 16, now.end(), recorded.bytes.begin() + 16)) << "options and payload";
    EXPECT_NE(be_get32(now.data() + 12), be_get32(recorded.bytes.data() + 12)) << "the tag";
}

// A four-segment request whose segment 2 arrives last: 3 is acknowledged
// cumulatively, 1 and 0 plainly with the distance to the accumulated mark,
// and 2 completes the request, which is delivered and not acknowledged.
TEST_F(Exchange, SegmentsArrivingOutOfOrderAreAcknowledgedAsTheyFill)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    std::vector<Ack> acks;
    std::vector<Datagram> held;
    uint16_t mseq = 0;
    filter = watch_request(&mseq, &acks, [&](uint8_t seg, Datagram& d) {
        if (seg != 2 || !held.empty()) return true;
        held.push_back(d);
        return false;
    });
    const std::vector<uint8_t> data = pattern(1800, 3);  // 500 + 3 x 500 bytes: segments 3 to 0
    ASSERT_EQ(ttp_request_send(a, nullptr, data.data(), 1800), 0);
    mseq = static_cast<uint16_t>(ttp_find_cid_local(a)->next_mseq - 1);
    ASSERT_TRUE(run([&] { return acks.size() == 3; }, 100));
    EXPECT_FALSE(has(kMsg_Request));
    ASSERT_EQ(held.size(), 1u);
    deliver(held[0]);
    drain();
    ASSERT_TRUE(has(kMsg_Request));
    EXPECT_EQ(acks.size(), 3u) << "the completing segment is not acknowledged";
    const Ack want[3] = {{true, 3, 0}, {false, 1, 2}, {false, 0, 3}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(acks[i].cumulative, want[i].cumulative) << i;
        EXPECT_EQ(acks[i].seg, want[i].seg) << i;
        EXPECT_EQ(acks[i].distance, want[i].distance) << i;
    }
    T_TtpMsg* m = take(kMsg_Request);
    EXPECT_EQ(bytes_of(m->request_data, m->request_length, m->request_parts), data);
    ttp_reply_send(m, nullptr, 0);
    filter = nullptr;
    ASSERT_TRUE(run([&] { return has(kMsg_Reply, a); }));
}

// A request completed by the retry of a segment that was lost is not
// acknowledged: its reply stands for that. When the reply is lost too, the
// requester tries that segment again, and the repeat reaches a request
// already delivered: the acceptor answers it (here by sending the reply
// again), whichever segment it is, so that the requester is not left
// retrying a segment nobody answers.
TEST_F(Exchange, RepeatOfAnyDeliveredSegmentBringsTheLostReplyAgain)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    uint16_t mseq = 0;
    bool held = false, repeated = false, answered = false, first_asked_again = false;
    int replies_dropped = 0;
    filter = [&](Datagram& d) {
        const uint8_t* p = d.bytes.data() + 4;
        const uint32_t cw = be_get32(p);
        if (be_get16(p + 4) != mseq) return true;
        const bool ack = cw & kCw_Ack, reply = cw & kCw_Reply;
        if (!ack && !reply && p[6] == 2) {
            if (!held) {
                held = true;   // the first try of segment 2 is lost
                return false;
            }
            if (replies_dropped > 0) repeated = true;   // after the request was delivered
            return true;
        }
        if (!ack && !reply && p[6] == 0 && (p[7] & 0xF) >= 2) first_asked_again = true;
        if (reply && !ack) {
            if (repeated) {
                answered = answered || !first_asked_again;
                return true;
            }
            replies_dropped++;   // every reply before the repeat is lost
            return false;
        }
        return true;
    };
    const std::vector<uint8_t> data = pattern(1800, 4);  // segments 3 to 0
    ASSERT_EQ(ttp_request_send(a, nullptr, data.data(), 1800), 0);
    mseq = static_cast<uint16_t>(ttp_find_cid_local(a)->next_mseq - 1);
    // A short answer, one segment, as a receiver of file segments gives.
    ASSERT_TRUE(run([&] {
        if (T_TtpMsg* m = take(kMsg_Request, b)) {
            EXPECT_EQ(bytes_of(m->request_data, m->request_length, m->request_parts), data);
            EXPECT_EQ(ttp_reply_send(m, nullptr, 0), 0);
        }
        return repeated;
    }, 20000)) << dump_state(a) << dump_state(b);
    EXPECT_GE(replies_dropped, 1);
    ASSERT_TRUE(run([&] { return has(kMsg_Reply, a); }, 20000)) << dump_state(a) << dump_state(b);
    EXPECT_TRUE(answered) << "the reply came again only when segment 0 was asked for again";
    EXPECT_EQ(ttp_reply_return(take(kMsg_Reply, a)), 0);
    filter = nullptr;
}

// Segments that waited together for the worker (here: while a delivered
// message held it off) are taken in one pass, and a run of them is
// acknowledged once, cumulatively, by its last; a gap still gets its plain
// acknowledgement at once, after the cumulative one it interrupts.
TEST_F(Exchange, SegmentsTakenInOnePassAreAcknowledgedOnce)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    // A large exchange first opens the requester's window wide enough for
    // every segment of the next message at once.
    const std::vector<uint8_t> big = pattern(65504, 9);
    ASSERT_EQ(ttp_request_send(a, nullptr, big.data(), 65504), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_Request, b); }));
    ASSERT_EQ(ttp_reply_send(take(kMsg_Request, b), nullptr, 0), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_Reply, a); }));
    ASSERT_EQ(ttp_reply_return(take(kMsg_Reply, a)), 0);

    struct Case {
        std::vector<uint8_t> first_pass;  // segment numbers, in arrival order
        std::vector<Ack> acks;            // what that pass sends
    } cases[] = {
        {{3, 2, 1}, {{true, 1, 0}}},
        {{3, 1}, {{true, 3, 0}, {false, 1, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<Ack> acks;
        std::map<uint8_t, Datagram> held;
        uint16_t mseq = 0;
        filter = watch_request(&mseq, &acks, [&](uint8_t seg, Datagram& d) {
            held.emplace(seg, d);
            return false;
        });
        const std::vector<uint8_t> data = pattern(1800, 3);  // segments 3 to 0
        ASSERT_EQ(ttp_request_send(a, nullptr, data.data(), 1800), 0);
        mseq = static_cast<uint16_t>(ttp_find_cid_local(a)->next_mseq - 1);
        while (!q.empty()) pump_once();
        ASSERT_EQ(held.size(), 4u) << "the window let every segment go";
        ttp_os_msg_pending_set(1);  // the worker waits for the main thread
        for (uint8_t seg : c.first_pass) deliver(held[seg]);
        drain();
        while (!q.empty()) pump_once();
        EXPECT_EQ(acks, c.acks) << c.first_pass.size();
        for (uint8_t seg = 0; seg < 4; seg++)
            if (std::find(c.first_pass.begin(), c.first_pass.end(), seg) == c.first_pass.end()) deliver(held[seg]);
        drain();
        filter = nullptr;
        T_TtpMsg* m = take(kMsg_Request, b);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(bytes_of(m->request_data, m->request_length, m->request_parts), data);
        ASSERT_EQ(ttp_reply_send(m, nullptr, 0), 0);
        ASSERT_TRUE(run([&] { return has(kMsg_Reply, a); }));
        ASSERT_EQ(ttp_reply_return(take(kMsg_Reply, a)), 0);
    }
}

TEST_F(Exchange, DisconnectFromEitherSideEndsBoth)
{
    for (int side = 0; side < 2; side++) {
        uint32_t a = 0, b = 0;
        connect(&a, &b);
        const uint32_t closer = side ? b : a, other = side ? a : b;
        uint16_t code = 0;
        T_TtpMsg* chain = ttp_request_disconnect(closer, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(chain, nullptr);
        ASSERT_TRUE(run([&] { return has(kMsg_Disconnected, closer) && has(kMsg_Disconnected, other); }, 60000))
            << side;
        EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected, closer)), 0);
        EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected, other)), 0);
        EXPECT_EQ(ttp_get_connect_count(), 0u) << side;
        EXPECT_TRUE(inbox.empty());
    }
}

// Both ends disconnect at once, and one disconnect request is delivered a
// second time after the exchange ended: both connections still go at once,
// not at the keep-alive time-out.
TEST_F(Exchange, CrossedDisconnectsEndBothThoughARequestComesAgainLate)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    std::vector<Datagram> requests;
    filter = [&](Datagram& d) {
        if (!(be_get32(d.bytes.data() + 4) & (kCw_Ack | kCw_Reply))) requests.push_back(d);
        return true;
    };
    for (uint32_t cid : {a, b}) {
        uint16_t code = 0;
        EXPECT_EQ(ttp_request_disconnect(cid, &code), nullptr);
        EXPECT_EQ(code, 0);
    }
    ASSERT_TRUE(run([&] { return has(kMsg_Disconnected, a) && has(kMsg_Disconnected, b); }, 5000))
        << dump_state(a) << dump_state(b);
    ASSERT_FALSE(requests.empty());
    filter = nullptr;
    q.push_back(requests.front());
    pump_once();
    EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected, a)), 0);
    EXPECT_EQ(ttp_reply_return(take(kMsg_Disconnected, b)), 0);
    EXPECT_TRUE(run([&] { return ttp_get_connect_count() == 0; }, 5000)) << dump_state(a) << dump_state(b);
}

// Both ends disconnect at once, and a's disconnect request is lost on its
// first way out: b answers nothing past the boundary its own request named,
// takes a's answer to that request and ends; a ends once b has acknowledged
// its answer, instead of repeating its own request to a connection that is
// gone until its keep-alive time-out.
TEST_F(Exchange, CrossedDisconnectsEndBothThoughOneRequestIsLost)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    bool dropped = false;
    filter = [&](Datagram& d) {
        if (dropped || (be_get32(d.bytes.data() + 4) & (kCw_Ack | kCw_Reply))) return true;
        dropped = true;   // a's request goes first
        return false;
    };
    for (uint32_t cid : {a, b}) {
        uint16_t code = 0;
        EXPECT_EQ(ttp_request_disconnect(cid, &code), nullptr);
        EXPECT_EQ(code, 0);
    }
    // Each side gives its end back as soon as it comes, as the program does.
    auto gone = [&](uint32_t cid) {
        if (T_TtpMsg* m = take(kMsg_Disconnected, cid)) {
            EXPECT_EQ(ttp_reply_return(m), 0);
        }
        return ttp_find_cid_local(cid) == nullptr;
    };
    EXPECT_TRUE(run([&] { return gone(a) & gone(b); }, 5000)) << dump_state(a) << dump_state(b);
    EXPECT_TRUE(dropped);
}

// Both ends disconnect at once (two members a room pushes apart at the
// same moment), each with a disconnect-after request or a plain disconnect;
// b may still wait for the answer to an earlier request, and the first
// answer on the wire may be lost. Each answers what it is given as the
// program does and gives back what it receives; both connections end well
// within the keep-alive time-out, each with one "disconnected".
TEST_F(Exchange, CrossedDisconnectsOfEitherKindEndBoth)
{
    const struct {
        bool a_after, b_after, b_waits, lose_first_reply;
    } kCases[] = {
        {true, true, false, false}, {true, true, false, true}, {true, true, true, false},
        {false, true, false, false}, {false, true, true, false}, {true, false, false, false},
        {false, true, true, true},
    };
    const uint8_t bye[4] = {9, 8, 7, 6};
    for (const auto& k : kCases) {
        const std::string row = std::to_string(k.a_after) + std::to_string(k.b_after) + std::to_string(k.b_waits) +
                                std::to_string(k.lose_first_reply);
        uint32_t a = 0, b = 0;
        connect(&a, &b);
        if (k.b_waits) {
            // a answers it before its disconnect-after, or drops it with
            // its plain disconnect; the answer is still on its way.
            ASSERT_EQ(ttp_request_send(b, nullptr, bye, 4), 0);
            ASSERT_TRUE(run([&] { return has(kMsg_Request, a); })) << row;
            if (k.a_after) {
                ASSERT_EQ(ttp_reply_send(take(kMsg_Request, a), bye, 4), 0) << row;
            }
        }
        bool lost = !k.lose_first_reply;
        filter = [&](Datagram& d) {
            if (lost || !(be_get32(d.bytes.data() + 4) & kCw_Reply)) return true;
            lost = true;
            return false;
        };
        std::map<uint32_t, int> ended;
        auto give = [&](T_TtpMsg* m) {
            if (m->type == kMsg_Disconnected) ended[m->cid]++;
            if (m->type == kMsg_Request) EXPECT_EQ(ttp_reply_send(m, bye, 4), 0) << row;
            else EXPECT_EQ(ttp_reply_return(m), 0) << row;
        };
        for (auto [cid, after] : {std::pair{a, k.a_after}, std::pair{b, k.b_after}}) {
            if (after) {
                ASSERT_EQ(ttp_request_send_disconnect(cid, nullptr, bye, 4), 0) << row;
                continue;
            }
            uint16_t code = 0;
            T_TtpMsg* chain = ttp_request_disconnect(cid, &code);
            EXPECT_EQ(code, 0) << row;
            while (chain) {
                T_TtpMsg* next = chain->next;
                chain->next = nullptr;
                give(chain);
                chain = next;
            }
        }
        if (T_TtpMsg* m = take(kMsg_Request, a)) ttp_abort_msg(m);
        auto gone = [&](uint32_t cid) {
            for (uint8_t type : {kMsg_Request, kMsg_Reply, kMsg_Aborted, kMsg_Disconnected})
                while (T_TtpMsg* m = take(type, cid)) give(m);
            return ttp_find_cid_local(cid) == nullptr;
        };
        EXPECT_TRUE(run([&] { return gone(a) & gone(b); }, 5000)) << row << dump_state(a) << dump_state(b);
        EXPECT_EQ(ended[a], 1) << row;
        EXPECT_EQ(ended[b], 1) << row;
        EXPECT_TRUE(lost) << row;
        filter = nullptr;
    }
}

// The side that accepted a connection disconnects before anything of the
// peer's came after its accept (the acknowledgement of the accept is lost),
// and the peer's first request, when it sends one, crosses the disconnect.
// The disconnect still goes out once the peer is heard: the peer's request
// comes back aborted and both ends close well within the keep-alive
// time-out, each with one "disconnected".
TEST_F(Exchange, AcceptorsDisconnectGoesOutThoughThePeersFirstRequestCrossesIt)
{
    const uint8_t x[4] = {1, 2, 3, 4};
    for (bool with_request : {true, false}) {
        const T_TtpEp ep{kHome, kPort, 0};
        uint32_t a = 0, b = 0;
        ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &a, nullptr, 0), 0);
        ASSERT_TRUE(run([&] { return has(kMsg_ConnectRequest); }));
        T_TtpMsg* req = take(kMsg_ConnectRequest);
        b = req->cid;
        // Until b has disconnected its acknowledgements of the accept are
        // lost and the rest for it waits here.
        std::vector<Datagram> held;
        bool holding = true;
        filter = [&](Datagram& d) {
            const uint32_t cw = be_get32(d.bytes.data() + 4);
            if (!holding || ttp_cw_cid(cw) != b) return true;
            if (!(cw & kCw_Ack)) held.push_back(d);
            return false;
        };
        ASSERT_EQ(ttp_reply_connect(req, 0, nullptr, nullptr, 0), 0);
        ASSERT_TRUE(run([&] { return has(kMsg_Accepted, a); }, 5000));
        ASSERT_EQ(ttp_reply_return(take(kMsg_Accepted, a)), 0);
        if (with_request) {
            ASSERT_EQ(ttp_request_send(a, reinterpret_cast<void*>(7), x, 4), 0);
            pump_once();
            ASSERT_FALSE(held.empty());
        }
        uint16_t code = 0;
        EXPECT_EQ(ttp_request_disconnect(b, &code), nullptr);
        EXPECT_EQ(code, 0);
        holding = false;
        q.insert(q.end(), held.begin(), held.end());
        std::map<uint32_t, int> ended;
        int aborted = 0;
        auto gone = [&](uint32_t cid) {
            while (T_TtpMsg* m = take(kMsg_Request, cid)) ttp_abort_msg(m);
            for (uint8_t type : {kMsg_Reply, kMsg_Aborted, kMsg_Disconnected, kMsg_Timeout})
                while (T_TtpMsg* m = take(type, cid)) {
                    if (type == kMsg_Disconnected) ended[cid]++;
                    if (type == kMsg_Aborted && m->request_handle == reinterpret_cast<void*>(7)) aborted++;
                    EXPECT_NE(type, kMsg_Timeout) << with_request;
                    EXPECT_EQ(ttp_reply_return(m), 0);
                }
            return ttp_find_cid_local(cid) == nullptr;
        };
        EXPECT_TRUE(run([&] { return gone(a) & gone(b); }, 5000)) << with_request << dump_state(a) << dump_state(b);
        EXPECT_EQ(ended[a], 1) << with_request;
        EXPECT_EQ(ended[b], 1) << with_request;
        EXPECT_EQ(aborted, with_request ? 1 : 0);
        filter = nullptr;
    }
}

// A peer gives its connect up before our accept comes, and the accept is
// lost: the peer never speaks on the connection again. At shutdown the
// connection we accepted still ends well within the program's wait at quit
// instead of at the keep-alive time-out.
TEST_F(Exchange, ShutdownEndsAnAcceptedConnectionWhosePeerGaveUp)
{
    const T_TtpEp ep{kHome, kPort, 0};
    uint32_t a = 0;
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &a, nullptr, 0), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_ConnectRequest); }));
    T_TtpMsg* req = take(kMsg_ConnectRequest);
    const uint32_t b = req->cid;
    uint16_t code = 0;
    for (T_TtpMsg* m = ttp_request_disconnect(a, &code); m;) {
        T_TtpMsg* next = m->next;
        m->next = nullptr;
        EXPECT_EQ(ttp_reply_return(m), 0);
        m = next;
    }
    filter = [&](Datagram& d) { return ttp_cw_cid(be_get32(d.bytes.data() + 4)) != a; };
    ASSERT_EQ(ttp_reply_connect(req, 0, nullptr, nullptr, 0), 0);
    pump_once();
    ASSERT_NE(ttp_find_cid_local(b), nullptr);
    ttp_disconnect_all();
    const uint32_t start = ttp_os_time();
    int ended = 0;
    auto gone = [&] {
        while (!inbox.empty()) {
            T_TtpMsg* m = inbox.front();
            inbox.erase(inbox.begin());
            if (m->cid == b && m->type == kMsg_Disconnected) ended++;
            if (m->type == kMsg_Request || m->type == kMsg_ConnectRequest) ttp_abort_msg(m);
            else EXPECT_EQ(ttp_reply_return(m), 0);
        }
        return ttp_find_cid_local(b) == nullptr;
    };
    EXPECT_TRUE(run(gone, 20000)) << dump_state(b);
    EXPECT_LT(ttp_os_time() - start, 5000u);
    EXPECT_EQ(ended, 1);
    filter = nullptr;
}

// a is shutting down and has sent its disconnect-after; b's last request
// crosses it (a refuses it, past a's boundary) and b's own disconnect-after
// follows, which a must answer in turn, after that request. What comes to a
// meanwhile is handled as shutdown handles it: b's request gets its
// (empty) reply, and both end well within the keep-alive time-out, each
// with one "disconnected".
TEST_F(Exchange, ShutdownAnswersARequestThatCrossedItsDisconnectAfter)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const uint8_t bye[4] = {9, 8, 7, 6};
    ASSERT_EQ(ttp_request_send_disconnect(a, nullptr, bye, 4), 0);
    ASSERT_EQ(ttp_request_send(b, reinterpret_cast<void*>(7), bye, 4), 0);
    ASSERT_EQ(ttp_request_send_disconnect(b, nullptr, bye, 4), 0);
    std::map<uint32_t, int> ended;
    int answered = 0;
    auto gone = [&](uint32_t cid) {
        for (uint8_t type : {kMsg_Request, kMsg_Reply, kMsg_Aborted, kMsg_Disconnected, kMsg_Timeout})
            while (T_TtpMsg* m = take(type, cid)) {
                EXPECT_NE(type, kMsg_Timeout);
                if (type == kMsg_Disconnected) ended[cid]++;
                if (type == kMsg_Reply && m->request_handle == reinterpret_cast<void*>(7)) answered++;
                if (cid == a) ttp_shutdown_msg(m);
                else if (type == kMsg_Request) EXPECT_EQ(ttp_reply_send(m, bye, 4), 0);
                else EXPECT_EQ(ttp_reply_return(m), 0);
            }
        return ttp_find_cid_local(cid) == nullptr;
    };
    EXPECT_TRUE(run([&] { return gone(a) & gone(b); }, 5000)) << dump_state(a) << dump_state(b);
    EXPECT_EQ(ended[a], 1);
    EXPECT_EQ(ended[b], 1);
    EXPECT_EQ(answered, 1);
}

TEST_F(Exchange, DisconnectAbortsOwnRequestsUnanswered)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const uint8_t x[4] = {1, 2, 3, 4};
    for (uintptr_t h = 1; h <= 3; h++) ASSERT_EQ(ttp_request_send(a, reinterpret_cast<void*>(h), x, 4), 0);
    uint16_t code = 0;
    T_TtpMsg* chain = ttp_request_disconnect(a, &code);
    EXPECT_EQ(code, 0);
    int aborted = 0;
    while (chain) {
        T_TtpMsg* next = chain->next;
        EXPECT_EQ(chain->type, kMsg_Aborted);
        EXPECT_EQ(chain->request_handle, reinterpret_cast<void*>(uintptr_t(aborted + 1)));
        EXPECT_EQ(ttp_reply_return(chain), 0);
        aborted++;
        chain = next;
    }
    EXPECT_EQ(aborted, 3);
    ASSERT_TRUE(run([&] {
        while (T_TtpMsg* m = take(kMsg_Request, b)) ttp_abort_msg(m);
        return has(kMsg_Disconnected, a) && has(kMsg_Disconnected, b);
    }));
    ttp_reply_return(take(kMsg_Disconnected, a));
    ttp_reply_return(take(kMsg_Disconnected, b));
    EXPECT_EQ(ttp_get_connect_count(), 0u);
}

// Each message record is on the message pool's free list at most once.
bool message_free_list_is_sound()
{
    const T_BufPool* pool = ttp_pool(kPool_Msg);
    std::set<const void*> seen;
    for (const void* e = pool->free_head; e; e = qu_link(e))
        if (!seen.insert(e).second || seen.size() > static_cast<size_t>(pool->total)) return false;
    return seen.size() == static_cast<size_t>(pool->free_count);
}

// The peer's disconnect-after request waits while the reply to b's own
// request is still on its way; b then disconnects itself, which answers it
// with the disconnect reply. The waiting message goes then, once: b's record
// must not keep it and free it again when it ends (meanwhile the record may
// have been handed out anew).
TEST_F(Exchange, OwnDisconnectDropsTheWaitingDisconnectAfterOnce)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const uint8_t x[4] = {1, 2, 3, 4};
    ASSERT_EQ(ttp_request_send(b, nullptr, x, 4), 0);
    ASSERT_TRUE(run([&] { return has(kMsg_Request, a); }));
    filter = [](Datagram& d) { return !(be_get32(d.bytes.data() + 4) & kCw_Reply); };  // a's reply is lost
    ASSERT_EQ(ttp_reply_send(take(kMsg_Request, a), x, 4), 0);
    ASSERT_EQ(ttp_request_send_disconnect(a, nullptr, x, 4), 0);
    ASSERT_TRUE(run([&] { return q.empty(); }));
    ASSERT_EQ(ttp_find_cid_local(b)->state, kCc_RemoteDisconnecting);
    ASSERT_NE(ttp_find_cid_local(b)->held_msg, nullptr) << "the disconnect-after waits for b's reply";
    EXPECT_FALSE(has(kMsg_Request, b));

    uint16_t code = 0;
    T_TtpMsg* chain = ttp_request_disconnect(b, &code);
    EXPECT_EQ(code, 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->type, kMsg_Aborted) << "b's own request";
    EXPECT_EQ(chain->next, nullptr);
    EXPECT_EQ(ttp_reply_return(chain), 0);
    EXPECT_EQ(ttp_find_cid_local(b)->held_msg, nullptr);
    EXPECT_TRUE(message_free_list_is_sound());

    filter = nullptr;
    ASSERT_TRUE(run([&] { return has(kMsg_Disconnected, a) && has(kMsg_Disconnected, b); }, 120000));
    for (T_TtpMsg* m : inbox) give_back(m);
    inbox.clear();
    EXPECT_EQ(ttp_get_connect_count(), 0u);
    EXPECT_TRUE(message_free_list_is_sound());
    EXPECT_EQ(ttp_pool(kPool_Msg)->free_count, ttp_pool(kPool_Msg)->total) << "every message back once";
}

TEST_F(Exchange, IdleConnectionStaysUpOnKeepAlives)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    // Ten idle minutes: keep-alives arrive as requests without data and are answered.
    uint32_t keepalives = 0;
    run(
        [&] {
            while (T_TtpMsg* m = take(kMsg_Request)) {
                EXPECT_EQ(m->request_length, 0u);
                keepalives++;
                ttp_reply_send(m, nullptr, 0);
            }
            while (T_TtpMsg* m = take(kMsg_Reply)) ttp_reply_return(m);
            return false;
        },
        600000, 500);
    EXPECT_GT(keepalives, 4u);
    EXPECT_EQ(ttp_is_connected(a), 1);
    EXPECT_EQ(ttp_is_connected(b), 1);
    EXPECT_FALSE(has(kMsg_Timeout));
}

TEST_F(Exchange, SilentPeerTimesOutWithinTheDisconnectTimeout)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    EXPECT_EQ(ttp_request_ka_timeout(a, 15000, 14999), kTtp_KaTooShort);
    ASSERT_EQ(ttp_request_ka_timeout(a, 15000, 15000), 0);
    ASSERT_TRUE(run([&] {
        while (T_TtpMsg* m = take(kMsg_Request)) ttp_reply_send(m, nullptr, 0);
        while (T_TtpMsg* m = take(kMsg_Reply)) ttp_reply_return(m);
        return q.empty();
    }));
    // The peer dies: nothing reaches the requester any more.
    filter = [](Datagram&) { return false; };
    const uint32_t start = ttp_os_time();
    ASSERT_TRUE(run([&] { return has(kMsg_Timeout, a); }, 120000, 50));
    EXPECT_LE(ttp_os_time() - start, 45000u + 100u) << "3 x the local keep-alive time-out";
    EXPECT_EQ(ttp_reply_return(take(kMsg_Timeout, a)), 0);
}

// Packets changed on the wire, tickets of another address, a flood of connects.
TEST_F(Exchange, RefusalsCarryTheirCodes)
{
    uint32_t a = 0, b = 0;
    connect(&a, &b);
    const uint8_t x[40] = {};
    // One payload byte or one nonce byte changed: a MAC refusal, and the exchange recovers.
    for (int at : {-1, 5}) {
        int changed = 0;
        filter = [&](Datagram& d) {
            if (changed || d.bytes.size() < 4 + 12 + 40) return true;
            d.bytes[at < 0 ? d.bytes.size() - 1 : 4 + at] ^= 0x01;
            changed = 1;
            return true;
        };
        codes.clear();
        ASSERT_EQ(ttp_request_send(a, nullptr, x, sizeof x), 0);
        ASSERT_TRUE(run([&] { answer_all(*this); return has(kMsg_Reply, a); }));
        ttp_reply_return(take(kMsg_Reply, a));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kTtp_BadMac), 1) << at;
    }
    filter = nullptr;
    // A connect request whose ticket was issued to another address is refused.
    const T_TtpEp ep{kHome, kPort, 0};
    uint32_t c = 0;
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &c, nullptr, 0), 0);
    filter = [](Datagram& d) {
        if (is_connect_request(d)) d.source = 0x7F000002;
        return true;
    };
    codes.clear();
    while (!q.empty()) pump_once();
    EXPECT_NE(std::find(codes.begin(), codes.end(), kTtp_TicketRefused), codes.end());
    filter = nullptr;
}

TEST_F(Exchange, OldTicketIsRefused)
{
    const T_TtpEp ep{kHome, kPort, 0};
    for (uint32_t age : {60000u, 60001u}) {
        std::vector<Datagram> held;
        filter = [&](Datagram& d) {
            if (!is_connect_request(d)) return true;
            held.push_back(d);
            return false;
        };
        uint32_t c = 0;
        ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &c, nullptr, 0), 0);
        while (held.empty() && !q.empty()) pump_once();
        ASSERT_EQ(held.size(), 1u);
        filter = nullptr;
        q.clear();
        // Option 2 opens the option area: type, length, CID, then the
        // ticket, whose first word is its issue time.
        const uint32_t issued = be_get32(held[0].bytes.data() + 4 + 12 + 6);
        host_clock_fake_advance(issued + age - ttp_os_time());
        codes.clear();
        deliver(held[0]);
        drain();
        const bool refused = std::count(codes.begin(), codes.end(), kTtp_TicketRefused) == 1;
        EXPECT_EQ(refused, age > 60000) << age;
        EXPECT_EQ(has(kMsg_ConnectRequest), age == 60000) << age;
        for (T_TtpMsg* m : inbox) give_back(m);
        inbox.clear();
        q.clear();
    }
}

TEST_F(Exchange, NinthRapidConnectFromOneAddressIsRefused)
{
    const T_TtpEp ep{kHome, kPort, 0};
    uint32_t cids[9];
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cids[i], nullptr, 0), 0);
    codes.clear();
    while (!q.empty()) pump_once();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kTtp_Limited), 1);
    int requests = 0;
    while (T_TtpMsg* m = take(kMsg_ConnectRequest)) {
        requests++;
        ttp_reply_connect(m, 1, nullptr, nullptr, 0);
    }
    EXPECT_EQ(requests, 8);
}

}  // namespace
