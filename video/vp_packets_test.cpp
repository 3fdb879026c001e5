// Video packets through the real media flow engine: frames leave as bulk
// data parts, which the engine packs into datagrams; the parts that reach
// a neighbour are read back as a party's video and must decode to the
// sender's reconstruction. Also the marker, the lag drop and the bounds of
// a part the reader trusts.
#include "video/vp_packets.h"

#include "net/pio_streams.h"
#include "net/rfp_bdt.h"
#include "tests/support/net/rfp_world.h"
#include "tests/support/video/coded_stream.h"
#include "tests/support/video/video_fakes.h"
#include "video/vp_hdec.h"
#include "video/vp_records.h"

namespace {

using namespace rfp_world;
using video_world::CodedFrame;

// All three bits of 0x45 lie within kVP_VideoBits, so frames sent with this mask pass the sender's
// first check.
constexpr uint32_t kMask = 0x45;

// Joins both ends of the path in one process: a test calls VP_Transmit_HFrame, parts_sent runs the
// engine and takes apart what it sent to kN1, and read hands each part to the reader as if it had
// come from a party. The party made by party() holds the decoder state, so the parts of one frame
// must go to the same party in order.
class Packets : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        video_fake::reset();
        initCodec();
        // kN1 requests every stream, the video bits among them.
        local_source({kN1}, nullptr, 0xFFFFFFFFu);
        // The packet size and the queue counters are globals and outlive a test, so each test
        // starts from known values. The size is also put back in TearDown, because some tests
        // raise it to 1400.
        gRFP_BDT_packet_size = 500;
        g_vqueue_total = g_vqueue_standing = g_vqueue_drop = 0;
    }
    void TearDown() override
    {
        for (T_cP* p : parties_) {
            // The remote record goes back before its party is deleted, since the party holds the
            // only pointer to it here, and before the fakes are reset.
            VP_Remote_Return(p->vr);
            delete p;
        }
        video_fake::reset();
        gRFP_BDT_packet_size = 500;
        World::TearDown();
    }

    // Fills in the two fields the reader insists on, reception_open and vr. The party stays in
    // parties_ and is freed by TearDown, so a test must not delete it.
    T_cP* party()
    {
        auto* p = new T_cP{};
        std::strcpy(p->name, "far");
        p->reception_open = true;
        p->vr = VP_Remote_Get();
        parties_.push_back(p);
        return p;
    }

    // The parts the neighbour got since the last call, short ones restored
    // to their true length, each with its group number.
    struct Part {
        std::vector<uint8_t> bytes;
        uint8_t group;
    };
    std::vector<Part> parts_sent()
    {
        // Wake the engine until its queues hold nothing more for kN1.
        size_t seen = static_cast<size_t>(-1);
        // The start value of seen is a size that sent() cannot have, so the engine is woken at
        // least once. The loop ends after the first wake that adds nothing, or after 64 rounds.
        for (int i = 0; i < 64 && sent().size() != seen; ++i) {
            seen = sent().size();
            wake();
        }
        std::vector<Part> out;
        for (const Sent& d : sent_to(kN1, kPort, kRFP_BDT)) {
            std::vector<uint8_t> b = d.bytes;
            T_BDTPart parts[8];
            const uint32_t n = RFP_I_BDT_ParsePP(b.data(), static_cast<uint32_t>(b.size()), parts, 8);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* p = parts[i].p;
                uint32_t len = parts[i].length;
                // Bit 0x80 of byte 13 marks a short part, whose true word count is in byte 31. A 5
                // there means 20 bytes. The count also goes into the low nine bits of the first
                // word, because the reader takes the length from there; the upper seven bits are
                // kept.
                if (p[13] & 0x80) {
                    len = 4u * p[31];
                    be_put16(p, static_cast<uint16_t>((be_get16(p) & 0xFE00) | p[31]));
                }
                out.push_back({std::vector<uint8_t>(p, p + len), static_cast<uint8_t>(p[13] & 0x3F)});
            }
        }
        // Emptying the list makes the next call return only what is sent after this one.
        sent().clear();
        return out;
    }

    // Equal default arrivals mean lag 0, so the queue rule stays out of the tests that give none.
    // The record points into part's own bytes, and its length is the part's full size.
    bool read(T_cP* p, Part& part, uint32_t arrival = 100, uint32_t newest = 100)
    {
        T_localFwd lf{};
        lf.packet = part.bytes.data();
        lf.length = static_cast<uint32_t>(part.bytes.size());
        lf.arrival = arrival;
        return VP_ReadVideoPacket_cP(p, &lf, newest);
    }

    std::vector<T_cP*> parties_;
};

TEST_F(Packets, FramesCrossAsPartsAndDecodeToTheSendersReconstruction)
{
    for (int width : {160, 640}) {
        SCOPED_TRACE(width);
        const int height = width * 3 / 4;
        // 500-byte parts at 160x120; at 640x480 a frame in 500-byte parts
        // can take more send buffers than the engine's pool holds.
        gRFP_BDT_packet_size = width == 640 ? 1400 : 500;
        const auto s = video_world::coded_stream(width, height, 18);
        ASSERT_EQ(s.size(), 18u);
        T_cP* p = party();
        // Key frames go as acknowledged data; the rest as bulk data.
        ASSERT_TRUE(VP_HDec_Frame(p, s[0].bytes.data(), static_cast<uint32_t>(s[0].bytes.size()),
                                  static_cast<uint32_t>(s[0].bytes.size()), 0, s[0].stamp, 0, width, height));
        for (size_t i = 1; i < s.size(); ++i) {
            const CodedFrame& f = s[i];
            // after0 is true only for the frame right behind the key frame, which keeps that frame
            // from being droppable even at importance 3.
            VP_Transmit_HFrame(width, f.bytes.data(), static_cast<int>(f.bytes.size()), f.importance, f.stamp,
                               f.reference, kMask, i == 1);
            auto parts = parts_sent();
            ASSERT_FALSE(parts.empty()) << i;
            const uint32_t head = width == 640 ? 26 : 24;
            // The first part: type, stamp, total and reference.
            const uint8_t* a = parts[0].bytes.data();
            const uint16_t type = be_get16(a + 16);
            EXPECT_EQ(type & 0x1E0, width == 640 ? 0x120 : 0x0A0);
            EXPECT_EQ((type >> 2) & 3, f.importance);
            EXPECT_EQ(type & 0x10, 0);
            EXPECT_EQ(be_get16(a + 18), f.stamp);
            EXPECT_EQ(width == 640 ? be_get32(a + 20) : be_get16(a + 20), f.bytes.size());
            // The reference fills the last two bytes of the first head, at 22 in the 24-byte form
            // and at 24 in the 26-byte one.
            EXPECT_EQ(be_get16(a + head - 2), f.reference);
            EXPECT_EQ(be_get32(a + 8), f.importance == 3 ? 1u : f.importance == 2 ? 5u : 0x45u);
            EXPECT_EQ(a[12] & 0x0F, f.importance == 3 ? 4 : f.importance == 2 ? 5 : 6);
            // The sender never sets this bit itself; it passes droppable to the engine, and the
            // flag turns up in the high nibble that mark leaves alone.
            EXPECT_EQ((a[12] & 0x10) != 0, f.importance == 3 && i != 1) << "droppable";
            size_t carried = 0;
            bool shown = false;
            for (size_t k = 0; k < parts.size(); ++k) {
                const uint8_t* q = parts[k].bytes.data();
                const uint16_t t = be_get16(q + 16);
                if (k > 0) {
                    // The mask 0x1FC removes the pad count but keeps the importance bits, so this
                    // also checks that continuations carry importance 0.
                    EXPECT_EQ(t & 0x1FC, (width == 640 ? 0x120 : 0x0A0) | 0x10);
                }
                // The pad count brings the part to whole words.
                const uint32_t words = be_get16(q) & 0x1FF;
                EXPECT_EQ(parts[k].bytes.size(), 4u * words);
                // Payload is what remains without pad and head. A 500-byte first part at 160x120
                // carries 476 bytes, a full continuation 480.
                carried += 4u * words - (t & 3) - (k == 0 ? head : 20);
                // Overwritten for each part, so after the loop it holds the answer for the last
                // one, the part that completes the frame.
                shown = read(p, parts[k]);
            }
            EXPECT_EQ(carried, f.bytes.size());
            ASSERT_TRUE(shown) << i;
            // The match must be exact: each frame is decoded on top of earlier ones, so a small
            // difference would carry on into later frames.
            ASSERT_TRUE(video_world::same_pixels(&p->vr->picture, f.recon, width, height)) << i;
        }
    }
}

TEST_F(Packets, FrameOverTheGroupBudgetGoesInSeveralGroupsThatAllArrive)
{
    gRFP_BDT_packet_size = 1400;
    std::vector<uint8_t> frame(40000);
    // i * 7 alone repeats every 256 bytes; adding i >> 9 changes the pattern from one 512-byte
    // stretch to the next, so a lost or misplaced packet shows in the comparison.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    VP_Transmit_HFrame(640, frame.data(), static_cast<int>(frame.size()), 2, 500, 400, kMask, false);
    auto parts = parts_sent();
    EXPECT_FALSE(log.has("Discarding aborted"));
    EXPECT_TRUE(log.has("BDT_Limit exceeded, start new group"));
    std::vector<uint8_t> got;
    std::vector<uint32_t> group_bytes;
    int last_group = -1;
    for (size_t k = 0; k < parts.size(); ++k) {
        const uint8_t* q = parts[k].bytes.data();
        const uint32_t head = k == 0 ? 26 : 20;
        const uint32_t end = static_cast<uint32_t>(parts[k].bytes.size()) - (be_get16(q + 16) & 3);
        got.insert(got.end(), q + head, q + end);
        // A change of group number opens a new sum. last_group starts at -1, which no 6-bit number
        // equals, so the first part opens one as well.
        if (parts[k].group != last_group) group_bytes.push_back(0);
        last_group = parts[k].group;
        group_bytes.back() += static_cast<uint32_t>(parts[k].bytes.size());
    }
    EXPECT_EQ(got, frame);
    // The first packet carries 1374 bytes and full continuations 1380. Groups of eleven packets
    // take 15174 and then 15180 bytes, which leaves 9646 of the 40000 for a third group.
    ASSERT_GE(group_bytes.size(), 3u);
    for (uint32_t b : group_bytes) EXPECT_LE(b, 16380u);
}

TEST_F(Packets, SameFrameMarkerCountsAFrameAndNeverReachesTheDecoder)
{
    // Importance -2 would be refused for a coded frame; with null data it is not looked at.
    VP_Transmit_HFrame(160, nullptr, 0, -2, 777, 0, kMask, false);
    auto parts = parts_sent();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].bytes.size(), 20u);
    EXPECT_EQ(be_get16(parts[0].bytes.data() + 16), 140);
    EXPECT_EQ(be_get16(parts[0].bytes.data() + 18), 777);
    EXPECT_EQ(be_get32(parts[0].bytes.data() + 8), 1u);
    T_cP* p = party();
    // Moves the fake clock on, so that the time stored for the marker can be told from the field's
    // initial zero.
    host_clock_fake_advance(10);
    EXPECT_FALSE(read(p, parts[0]));
    EXPECT_EQ(p->recv.frames, 1u);
    EXPECT_NE(p->recv.last_frame_ms, 0u);
    EXPECT_EQ(p->vr->decoder, nullptr);
}

TEST_F(Packets, NothingLeavesWithoutAVideoBitInTheMask)
{
    uint8_t frame[100] = {};
    // Bit 31 lies outside kVP_VideoBits, so a mask that is not zero can still stop a frame. The
    // next call shows that the marker obeys the mask too.
    VP_Transmit_HFrame(160, frame, 100, 1, 1, 0, 0x80000000u, false);
    VP_Transmit_HFrame(160, nullptr, 0, -2, 1, 0, 0, false);
    EXPECT_TRUE(parts_sent().empty());
}

TEST_F(Packets, LaggingQueueDropsOnlyImportanceThreeFrames)
{
    const auto s = video_world::coded_stream(160, 120, 6);
    T_cP* p = party();
    ASSERT_TRUE(VP_HDec_Frame(p, s[0].bytes.data(), static_cast<uint32_t>(s[0].bytes.size()),
                              static_cast<uint32_t>(s[0].bytes.size()), 0, s[0].stamp, 0, 160, 120));
    // One importance-3 first packet, re-read at various lags.
    const CodedFrame& f = s[1];
    ASSERT_EQ(f.importance, 3);
    VP_Transmit_HFrame(160, f.bytes.data(), static_cast<int>(f.bytes.size()), 3, f.stamp, f.reference, kMask, false);
    auto parts = parts_sent();
    // The first eight entries raise the standing count to 8, and a lag of 9 is still within
    // kLagMax. The ninth makes it 9, which is over the limit, so it is dropped and the count
    // returns to 0. The last entry starts a new run at 1.
    const struct {
        uint32_t lag;
        bool dropped;
    } lagging[] = {{5, false}, {5, false}, {3, false}, {9, false}, {9, false},
                   {9, false}, {9, false}, {9, false}, {9, true},  {4, false}};
    for (size_t k = 0; k < std::size(lagging); ++k) {
        const uint32_t before = g_vqueue_drop;
        // The result is ignored: the same first packet is read again and again, and only the
        // counters matter here.
        read(p, parts[0], 100, 100 + lagging[k].lag);
        EXPECT_EQ(g_vqueue_drop - before, lagging[k].dropped ? 1u : 0u) << k;
    }
    EXPECT_EQ(g_vqueue_standing, 1u);
    read(p, parts[0], 100, 102);  // fresh again
    EXPECT_EQ(g_vqueue_standing, 0u);
    const uint32_t before = g_vqueue_drop;
    // A lag of 10 is over kLagMax, so this one is dropped at once, with a standing count of only
    // 1.
    read(p, parts[0], 100, 110);
    EXPECT_EQ(g_vqueue_drop, before + 1);
    EXPECT_TRUE(log.has("queue drop ts standing lag"));
    // Importance 1 and 2 pass whatever the lag.
    for (int i = 2; i < static_cast<int>(s.size()); ++i) {
        if (s[i].importance == 3) continue;
        VP_Transmit_HFrame(160, s[i].bytes.data(), static_cast<int>(s[i].bytes.size()), s[i].importance, s[i].stamp,
                           s[i].reference, kMask, false);
        auto q = parts_sent();
        const uint32_t d = g_vqueue_drop;
        read(p, q[0], 100, 150);
        EXPECT_EQ(g_vqueue_drop, d);
    }
}

TEST_F(Packets, ReaderBoundsEachPartByItsOwnLength)
{
    const auto s = video_world::coded_stream(160, 120, 2);
    const CodedFrame& key = s[0];
    ASSERT_GT(key.bytes.size(), 600u);
    // At 500 bytes a packet, the first part carries 476 bytes and the second the other 124 behind
    // its 20-byte head, 144 in all.
    VP_Transmit_HFrame(160, key.bytes.data(), 600, 0, 33, 0, kMask, false);
    auto parts = parts_sent();
    ASSERT_EQ(parts.size(), 2u);
    // A header claiming more words than the part holds (its neighbour in the
    // datagram would follow) is read only up to the part's own length.
    Part over = parts[1];
    be_put16(over.bytes.data(), static_cast<uint16_t>(be_get16(over.bytes.data()) + 40));
    over.bytes.resize(over.bytes.size() + 160, 0xEE);  // the next part's bytes
    T_cP* p = party();
    read(p, parts[0]);
    T_localFwd lf{};
    lf.packet = over.bytes.data();
    // The record gives the true 144 bytes, while the header now claims 76 words, or 304. The
    // reader must take the smaller, so exactly 600 bytes arrive and none of the 0xEE filler.
    lf.length = static_cast<uint32_t>(parts[1].bytes.size());
    lf.arrival = 100;
    VP_ReadVideoPacket_cP(p, &lf, 100);
    ASSERT_NE(p->vr->decoder, nullptr);
    EXPECT_EQ(p->vr->decoder->received, 600u);
    EXPECT_EQ(std::memcmp(p->vr->decoder->buffer, key.bytes.data(), 600), 0);

    // Parts too short for their header are dropped before any field is read.
    T_cP* q = party();
    // The first three lengths fail the 20-byte minimum. 23 passes it, but its header then counts
    // five words, 20 bytes, which is short of the 24-byte first head.
    for (uint32_t len : {0u, 12u, 19u, 23u}) {
        Part shortp = parts[0];
        shortp.bytes.resize(len);
        if (len >= 2) be_put16(shortp.bytes.data(), static_cast<uint16_t>((be_get16(parts[0].bytes.data()) & 0xFE00) | (len / 4)));
        EXPECT_FALSE(read(q, shortp)) << len;
    }
    EXPECT_EQ(q->vr->decoder, nullptr);
}

TEST_F(Packets, NewFrameTestReadsOnlyTheContinuationBit)
{
    uint8_t pkt[24] = {};
    T_localFwd lf{};
    lf.packet = pkt;
    lf.length = 24;
    // Importance 1 without the continuation bit is a new frame; below, a continuation with pad
    // count 2 is not.
    be_put16(pkt + 16, 0x0A0 | 4);
    EXPECT_TRUE(VP_ReadVideo_IsNewFrame(&lf));
    be_put16(pkt + 16, 0x0A0 | 0x10 | 2);
    EXPECT_FALSE(VP_ReadVideo_IsNewFrame(&lf));
}

}  // namespace
