// Bulk data: the writer's groups, slots and packing; forwarding through a
// middle node with and without the source's key; whole-group local delivery;
// the parser's bounds.
#include "net/rfp_bdt.h"

#include <cstring>

#include "crypto/sec_cbc_cts.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "net/rfp_queues.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

const uint32_t kBit = 0x10000000u;  // a stream the requests of rfp_world ask for
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One part as a source puts it on the wire: a short part as its 32-byte
// slot; kind 13 enciphered from offset 16 with kKey.
struct Part {
    uint32_t length = 64;   // true length, head included
    uint8_t stream = 0, cls = 1, priority = 2, group = 1, pos = 0;
    uint16_t group_words = 16;
    bool dependent = false, enciphered = false;
    uint8_t fill = 0x40;

    // Builds the part's wire bytes. A length under 8 words takes a 32-byte slot whose last byte
    // holds the true length in words: length 20 gives 5 words, a slot of 32 bytes and p[31] = 5.
    // Any other part is just its words, so length 300 gives 300 bytes.
    std::vector<uint8_t> bytes(uint32_t s = kSrc, uint16_t s_port = kPort) const
    {
        const uint32_t words = (length + 3) / 4;
        const bool shrt = words < 8;
        std::vector<uint8_t> p(shrt ? 32 : words * 4, 0);
        be_put16(p.data(), RFP_Word(enciphered ? kRFP_BDT_Enc : kRFP_BDT,
                                    static_cast<uint32_t>(p.size())));
        be_put16(p.data() + 2, s_port);
        be_put32(p.data() + 4, s);
        be_put32(p.data() + 8, kBit);
        p[12] = static_cast<uint8_t>(stream << 5 | (dependent ? 0x10 : 0) | cls << 2 | priority);
        p[13] = static_cast<uint8_t>((shrt ? 0x80 : 0) | group);
        // The position takes the top four bits and the group's size in words the low twelve:
        // position 2 in a group of 111 words is 2 * 4096 + 111 = 8303.
        be_put16(p.data() + 14, static_cast<uint16_t>(pos << 12 | group_words));
        for (uint32_t i = 16; i < length; ++i) p[i] = static_cast<uint8_t>(fill + i);
        // Written before the enciphering, which covers bytes 16 to 31 of a slot, so a receiver
        // must decipher a short part before it can read its length.
        if (shrt) p[31] = static_cast<uint8_t>(words);
        if (enciphered) sec_encrypt(p.data() + 16, static_cast<int32_t>(p.size() - 16), kKey);
        return p;
    }
};

std::vector<uint8_t> datagram(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> d;
    for (const auto& p : parts) d.insert(d.end(), p.begin(), p.end());
    return d;
}

// Fixture that puts this node in the middle of a route or at its end as a receiver;
// expect_pools_full then shows that no buffer was kept.
class Bulk : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        // The queues are set up only when the world left no free delay entries, and own_queues
        // remembers it so that TearDown shuts down only what this fixture started.
        if (rfp_bw_bdelay_free() == 0) {
            own_queues = rfp_bw_queues_init();
            ASSERT_TRUE(own_queues);
        }
    }
    void TearDown() override
    {
        World::TearDown();
        if (own_queues) rfp_bw_queues_shutdown();
        // Some tests raise the packet size to 1400; putting it back keeps the next test from
        // inheriting it.
        gRFP_BDT_packet_size = 500;
    }

    // kN1 and kN2 receive kSrc through this node, which hears it from kUp.
    void middle_with_two_receivers()
    {
        route_middle(kN1);
        route_middle(kN2);
        from(kN1, kPort, Req{}.bytes());
        from(kN2, kPort, Req{}.bytes());
        from(kUp, kPort, Saa{}.bytes());
        ASSERT_NE(session(), nullptr);
        open_buckets(session());
        sent().clear();
    }

    // This node's client receives kSrc from kUp, with the data key or without.
    void local_receiver(const uint8_t* key)
    {
        RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
        RFP_Local_WriteREQ(Req{}.bytes().data(), 42, 0, 0, key);
        wake();
        from(kUp, kPort, Saa{}.bytes());
        ASSERT_NE(session(), nullptr);
        open_buckets(session());
        net_fake::hold_local_forward(true);
    }

    // A part written by the client on stream 0 with the given payload length.
    int32_t write(uint32_t payload, bool eog, bool flush, uint8_t mark = 0x61)
    {
        uint8_t* p = RFP_I_GetBDT_WriteBuffer(kPort);
        // -9 is neither of the results the tests expect from the writer, 0 and -1, so a missing
        // write buffer shows up as itself.
        if (!p) return -9;
        be_put32(p + 8, kBit);
        p[12] = 1 << 2 | 2;  // class 1, priority 2
        memset(p + 16, mark, payload);
        return RFP_I_WriteBDTPacket(kPort, p, 16 + payload, 0, eog, false, flush);
    }

    // Local-forward records the client got, given back after copying.
    struct Got {
        std::vector<uint8_t> bytes;
        uint8_t end_of_group;
        uintptr_t handle;
    };
    std::vector<Got> delivered()
    {
        std::vector<Got> out;
        while (T_localFwd* lf = net_fake::take_held()) {
            out.push_back({std::vector<uint8_t>(lf->packet, lf->packet + lf->length),
                           lf->end_of_group, lf->client_handle});
            UDP_I_ReturnLF(lf);
        }
        UDP_I_ReturnLF_Complete();
        return out;
    }

    // Every receive, send and local-forward buffer is back.
    void expect_pools_full()
    {
        UDP_I_ReturnLF_Complete();
        int32_t reads, writes, z1, z2, lf;
        PIO_GetPoolCounts(stream, &reads, &writes, &z1, &z2, &lf);
        EXPECT_EQ(reads, 8);
        EXPECT_EQ(writes, int32_t{kPIO_WritePool});
        EXPECT_EQ(lf, int32_t{kPIO_LocalFwdPool});
    }

    bool own_queues = false;
};

TEST_F(Bulk, WriterSendsShortPartsAsSlotsAndPacksAGroupBelowThePacketSize)
{
    local_source({kN1, kN2}, nullptr);
    gRFP_BDT_packet_size = 1400;
    ASSERT_EQ(write(4, true, true), 0);       // a 20-byte banner, a group of its own
    // 16 head bytes are added to each payload, so the group is 150 + 150 + 50 = 350 words. The
    // first two parts make 1200 bytes; the third would bring the datagram to 1400, which is no
    // longer below the packet size, so it travels alone.
    ASSERT_EQ(write(584, false, false), 0);   // 600, 600 and 200 bytes: one group
    ASSERT_EQ(write(584, false, false), 0);
    ASSERT_EQ(write(184, true, true), 0);
    wake();
    for (uint32_t d : {kN1, kN2}) {
        SCOPED_TRACE(d);
        auto got = sent_to(d, kPort, kRFP_BDT);
        ASSERT_EQ(got.size(), 3u);
        const uint8_t* b = got[0].bytes.data();
        ASSERT_EQ(got[0].bytes.size(), 32u);
        EXPECT_EQ(be_get16(b), 0x0208);
        EXPECT_EQ(b[13], 0x80);              // short, group 0
        EXPECT_EQ(b[31], 5);                 // true length in words
        EXPECT_EQ(be_get16(b + 14), 5);      // position 0, group of 5 words
        EXPECT_EQ(be_get32(b + 4), kSelf);
        EXPECT_EQ(be_get16(b + 2), kPort);
        ASSERT_EQ(got[1].bytes.size(), 1200u);
        ASSERT_EQ(got[2].bytes.size(), 200u);
        const uint8_t* parts[3] = {got[1].bytes.data(), got[1].bytes.data() + 600,
                                   got[2].bytes.data()};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(parts[i][13], 1) << i;
            // All three parts carry the total of 350 words, which is known only once the group has
            // ended, so no part can leave before that. The values are 350, 4446 and 8542.
            EXPECT_EQ(be_get16(parts[i] + 14), 350 + 4096 * i) << i;
            EXPECT_EQ(be_get32(parts[i] + 4), kSelf) << i;
        }
    }
    expect_pools_full();
}

TEST_F(Bulk, DatagramClosesAtFivePartsAndAKeyedSourceEnciphersEachPart)
{
    local_source({kN1}, kKey);
    gRFP_BDT_packet_size = 1400;
    // Six parts of 56 bytes are 336 in all, far below 1400, so it is the count of parts that
    // closes the first datagram at 5 * 56 = 280 bytes. Each payload is filled with its own index.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(write(40, i == 5, i == 5, static_cast<uint8_t>(i)), 0);
    wake();
    auto got = sent_to(kN1, kPort, kRFP_BDT_Enc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes.size(), 5u * 56);
    EXPECT_EQ(got[1].bytes.size(), 56u);
    // The third part is taken out and deciphered alone: its 40 data bytes need the key and nothing
    // from its neighbours, and keep their number although 40 is not a multiple of the 16-byte
    // block.
    std::vector<uint8_t> p(got[0].bytes.begin() + 2 * 56, got[0].bytes.begin() + 3 * 56);
    EXPECT_EQ(be_get16(p.data()), RFP_Word(kRFP_BDT_Enc, 56));
    sec_decrypt(p.data() + 16, 40, kKey);
    EXPECT_EQ(p[16], 2);
    EXPECT_EQ(p[55], 2);
    EXPECT_EQ(be_get16(p.data() + 14), 2 * 4096 + 6 * 14);
}

TEST_F(Bulk, GroupOverFourThousandWordsAbortsAndItsRestIsDiscardedUntilTheFlush)
{
    local_source({kN1}, nullptr);
    // Each part is 1400 bytes, or 350 words. Eleven make 3850; the twelfth would make 4200, over
    // the limit and more than the twelve-bit group size could say.
    for (int i = 0; i < 11; ++i) ASSERT_EQ(write(1384, false, false), 0);  // 3850 words
    EXPECT_EQ(write(1384, false, false), -1);
    EXPECT_EQ(log.count("!Aborting group too large on stream "), 1);
    // The abort outlasts the part that caused it: small parts are refused too, and the flushing
    // one is itself discarded but ends the discarding.
    EXPECT_EQ(write(100, false, false), -1);
    EXPECT_EQ(write(100, true, true), -1);
    EXPECT_EQ(log.count("!Discarding aborted group members on stream "), 2);
    ASSERT_EQ(write(100, true, true), 0);
    wake();
    auto got = sent_to(kN1, kPort, kRFP_BDT);
    // Only the part written after the flush goes out: none of the eleven accepted parts of the
    // aborted group was sent.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes[13], 1);  // the aborted group used number 0
    expect_pools_full();
}

TEST_F(Bulk, KeylessMiddleForwardsEachPartToBothReceiversAsItCame)
{
    middle_with_two_receivers();
    Part a, b, c;
    a.length = 20;
    b.length = 24;
    b.enciphered = true;
    b.pos = 1;
    c.length = 400;
    c.pos = 2;
    a.group_words = b.group_words = c.group_words = 5 + 6 + 100;
    const auto d = datagram({a.bytes(), b.bytes(), c.bytes()});
    from(kUp, kPort, d);
    for (uint32_t n : {kN1, kN2}) {
        auto got = sent_to(n, kPort, kRFP_BDT);
        ASSERT_EQ(got.size(), 1u) << n;
        // Compared byte for byte: slots keep their padding, and the enciphered part passes
        // unchanged, since this node has no key to open it.
        EXPECT_EQ(got[0].bytes, d) << n;
    }
    // A part of the next group arrives twice: passed once.
    Part next;
    next.group = 2;
    next.group_words = 16;
    from(kUp, kPort, next.bytes());
    from(kUp, kPort, next.bytes());
    // The first datagram and one copy of the new part. The duplicate is logged once for each of
    // the two receivers, so the refusal is made per destination.
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_BDT).size(), 2u);
    EXPECT_EQ(log.count("duplicate packet S D seq part "), 2);
    expect_pools_full();
}

TEST_F(Bulk, EveryOneOfFourReceiversGetsEachDatagramOnce)
{
    const uint32_t dests[4] = {kN1, kN2, 0x0A000005, 0x0A000006};
    for (uint32_t d : dests) route_middle(d);
    for (uint32_t d : dests) from(d, kPort, Req{}.bytes());
    from(kUp, kPort, Saa{}.bytes());
    ASSERT_NE(session(), nullptr);
    ASSERT_EQ(session()->d_count, 4);
    open_buckets(session());
    sent().clear();
    for (uint8_t g = 1; g <= 3; ++g) {
        Part p;
        p.group = g;
        from(kUp, kPort, p.bytes());
    }
    for (uint32_t d : dests) EXPECT_EQ(sent_to(d, kPort, kRFP_BDT).size(), 3u) << d;
}

TEST_F(Bulk, GroupMissingAPartGoesNoFurtherAndDependentsOfItAreRefused)
{
    middle_with_two_receivers();
    Part p0, p2, dep, fresh;
    p0.group_words = p2.group_words = 48;
    p2.pos = 2;
    dep.group = 2;
    dep.dependent = true;
    fresh.group = 3;
    from(kUp, kPort, p0.bytes());
    from(kUp, kPort, p2.bytes());
    from(kUp, kPort, dep.bytes());
    from(kUp, kPort, fresh.bytes());
    auto got = sent_to(kN1, kPort, kRFP_BDT);
    ASSERT_EQ(got.size(), 2u);
    // Position 0 had gone out before the gap showed, as a forwarding node does not wait for the
    // whole group. Position 2 and the dependent part of group 2 are dropped; group 3 is not
    // dependent and starts afresh.
    EXPECT_EQ(got[0].bytes, p0.bytes());
    EXPECT_EQ(got[1].bytes, fresh.bytes());
    EXPECT_EQ(log.count("incomplete group S D seq part "), 2);
    expect_pools_full();
}

TEST_F(Bulk, KeyedReceiverDeliversOnlyWholeGroupsDecipheredWithTrueLengths)
{
    local_receiver(kKey);
    Part a, b, c;
    a.length = 20;
    a.enciphered = b.enciphered = c.enciphered = true;
    b.length = 300;
    b.pos = 1;
    c.length = 100;
    c.pos = 2;
    a.group_words = b.group_words = c.group_words = 5 + 75 + 25;
    from(kUp, kPort, datagram({a.bytes(), b.bytes()}));
    EXPECT_TRUE(delivered().empty());
    from(kUp, kPort, c.bytes());
    auto got = delivered();
    ASSERT_EQ(got.size(), 3u);
    Part plain[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        plain[i].enciphered = false;
        std::vector<uint8_t> want = plain[i].bytes();
        // The client sees the 20-byte part cut back from its 32-byte slot, with the short flag
        // cleared and a first word giving 20 bytes and the plain kind.
        want.resize(plain[i].length);
        want[13] &= 0x7F;
        be_put16(want.data(), RFP_Word(kRFP_BDT, plain[i].length));
        EXPECT_EQ(got[i].bytes, want);
        EXPECT_EQ(got[i].end_of_group, i == 2);
        EXPECT_EQ(got[i].handle, 42u);
    }
    // Positions 0 and 2 of the next group: what was held goes back undelivered.
    Part n0, n2;
    n0.group = n2.group = 2;
    n0.group_words = n2.group_words = 48;
    n2.pos = 2;
    from(kUp, kPort, n0.bytes());
    from(kUp, kPort, n2.bytes());
    EXPECT_TRUE(delivered().empty());
    expect_pools_full();
}

TEST_F(Bulk, ParserStopsAtThePartThatBreaksItsBounds)
{
    Part ok, shrt, enc;
    shrt.length = 20;
    enc.enciphered = true;
    auto cut_enc = enc.bytes();
    cut_enc.resize(28);
    be_put16(cut_enc.data(), RFP_Word(kRFP_BDT_Enc, 28));
    auto head_only = ok.bytes();
    head_only.resize(12);
    auto long_slot = shrt.bytes();
    long_slot.resize(36);
    be_put16(long_slot.data(), RFP_Word(kRFP_BDT, 36));
    auto zero_words = ok.bytes();
    // A length of 0 would never move the parser on to the next part, so the good part behind it
    // must not be reached either.
    be_put16(zero_words.data(), RFP_Word(kRFP_BDT, 0));
    auto past_end = ok.bytes();
    be_put16(past_end.data(), RFP_Word(kRFP_BDT, 68));
    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        uint32_t parts;
    } cases[] = {
        {"two whole", datagram({ok.bytes(), shrt.bytes()}), 2},
        {"six parts", datagram({ok.bytes(), ok.bytes(), ok.bytes(), ok.bytes(), ok.bytes(), ok.bytes()}), 5},
        {"head cut", datagram({ok.bytes(), head_only}), 1},
        {"enciphered under 16 data bytes", datagram({ok.bytes(), cut_enc}), 1},
        {"short flag on 36 bytes", datagram({long_slot, ok.bytes()}), 0},
        {"length 0", datagram({ok.bytes(), zero_words, ok.bytes()}), 1},
        {"past the datagram", datagram({ok.bytes(), past_end}), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry more than the most parts a datagram may have: the parser ends its list with an
        // entry whose stream bit is 0, and five parts put that entry at index 5.
        T_BDTPart parts[kBDT_MaxParts + 1];
        EXPECT_EQ(RFP_I_BDT_ParsePP(c.d.data(), static_cast<uint32_t>(c.d.size()), parts,
                                    kBDT_MaxParts + 1),
                  c.parts);
        EXPECT_EQ(parts[c.parts].stream_bit, 0u);
    }
}

TEST_F(Bulk, ShortPartClaimingAnImpossibleLengthEndsTheDatagram)
{
    local_receiver(nullptr);
    Part a, b;
    a.length = 20;
    a.group_words = 5 + 16;
    b.pos = 1;
    b.group_words = 5 + 16;
    // A short part has a 16-byte head and fewer than 8 words, so 2 is less than the head, 8
    // belongs to a long part, and 200 words, or 800 bytes, reach far past the slot.
    for (uint8_t bad : {uint8_t{2}, uint8_t{8}, uint8_t{200}}) {
        auto s = a.bytes();
        s[31] = bad;
        from(kUp, kPort, datagram({s, b.bytes()}));
        EXPECT_TRUE(delivered().empty()) << int(bad);
    }
    expect_pools_full();
}

}  // namespace
