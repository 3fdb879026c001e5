// Acknowledged data: the source's window, storing with placeholders and
// NAKs, in-order local delivery, NAK answers and resends on requests, the
// cipher's least length.
#include "net/rfp_adt.h"

#include <cstring>

#include "crypto/sec_cbc_cts.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_engine.h"
#include "net/rfp_local.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

const uint8_t kKey[16] = {7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8};

// Class-1 announcement and request: four streams, 16 bytes of windows.
std::vector<uint8_t> saa1(uint32_t s, uint16_t min0, uint16_t max0, uint8_t change = 1,
                          uint8_t session = 7)
{
    Saa a;
    a.s = s;
    a.change = change;
    if (s == kSelf) a.d = 0, a.d_port = 0;
    auto p = a.bytes();
    p.resize(kSAA_Windows + 16, 0);
    be_put16(p.data(), RFP_Word(kRFP_SAA, static_cast<uint32_t>(p.size())));
    p[kSAA_Class] |= 1;
    p[kSAA_Session] = session;
    be_put16(p.data() + kSAA_Windows, min0);
    be_put16(p.data() + kSAA_Windows + 2, max0);
    return p;
}

std::vector<uint8_t> req1(uint32_t s, uint16_t next0, uint16_t end0, uint8_t change = 0)
{
    Req r;
    r.s = s;
    r.change = change;
    auto p = r.bytes();
    p.resize(kREQ_AckArea + 16, 0);
    be_put16(p.data(), RFP_Word(kRFP_REQ, static_cast<uint32_t>(p.size())));
    p[kREQ_Class] |= 1;
    for (int i = 0; i < 4; ++i) {
        be_put16(p.data() + kREQ_AckArea + 4 * i, i == 0 ? next0 : 0);
        be_put16(p.data() + kREQ_AckArea + 4 * i + 2, i == 0 ? end0 : 40);
    }
    return p;
}

// A NAK for kSrc's stream 0: first and the extra count after it.
std::vector<uint8_t> nak(uint16_t first, uint8_t extra)
{
    std::vector<uint8_t> p(16, 0);
    be_put16(p.data(), 0x1204);
    be_put16(p.data() + 2, kPort);
    be_put32(p.data() + 4, kSrc);
    be_put32(p.data() + 8, kAC);
    p[13] = extra;
    be_put16(p.data() + 14, first);
    return p;
}

// An ADT packet of kSrc on stream 0 as its source sends it.
std::vector<uint8_t> adt(uint16_t seq, uint32_t data = 8, bool error = false, uint32_t s = kSrc)
{
    std::vector<uint8_t> p(16 + (data + 3) / 4 * 4, 0);
    be_put16(p.data(), RFP_Word(kRFP_ADT, static_cast<uint32_t>(p.size())));
    be_put16(p.data() + 2, kPort);
    be_put32(p.data() + 4, s);
    be_put32(p.data() + 8, 0x80000000u);
    p[12] = 0x20;
    p[13] = error ? 4 : static_cast<uint8_t>(p.size() - 16 - data);
    be_put16(p.data() + 14, seq);
    for (uint32_t i = 0; i < data; ++i) p[16 + i] = static_cast<uint8_t>(seq + i);
    return p;
}

class Ack : public World {
protected:
    // This node's client receives kSrc from kUp; the source announces min0.
    void local_receiver(uint16_t min0, const uint8_t* key = nullptr)
    {
        RFP_Set_SDRoute(nullptr, kSrc, kPort, kAC, kSelf, kPort, kUp, kPort, 0, 0);
        RFP_Local_WriteREQ(req1(kSrc, 0, 0).data(), 42, 0, 0, key);
        wake();
        from(kUp, kPort, saa1(kSrc, min0, min0));
        advance(6000);  // the next request carries the streams the session announced
        ASSERT_NE(session(), nullptr);
        open_buckets(session());
        sent().clear();
    }

    // kN1 and kN2 receive kSrc through this node.
    void middle(uint16_t min0)
    {
        route_middle(kN1);
        route_middle(kN2);
        from(kN1, kPort, req1(kSrc, min0, static_cast<uint16_t>(min0 + 40)));
        from(kN2, kPort, req1(kSrc, min0, static_cast<uint16_t>(min0 + 40)));
        from(kUp, kPort, saa1(kSrc, min0, min0));
        advance(6000);
        // Their next requests, after the session's announcement reset it.
        from(kN1, kPort, req1(kSrc, min0, static_cast<uint16_t>(min0 + 40), 1));
        from(kN2, kPort, req1(kSrc, min0, static_cast<uint16_t>(min0 + 40), 1));
        ASSERT_NE(session(), nullptr);
        ASSERT_TRUE(session()->request_adt);
        open_buckets(session());
        sent().clear();
    }

    // This node is the source kSelf of a class-1 session towards kN1.
    void source(const uint8_t* key = nullptr)
    {
        RFP_Set_SDRoute(nullptr, kSelf, kPort, kAC, kN1, kPort, 0, 0, kN1, kPort);
        wake();
        from(kN1, kPort, req1(kSelf, 0, 40));
        RFP_Local_WriteSAA(saa1(kSelf, 0, 0).data(), key);
        wake();
        ASSERT_NE(session(kSelf), nullptr);
        open_buckets(session(kSelf));
        from(kN1, kPort, req1(kSelf, 0, 40, 1));
        sent().clear();
    }

    // Sequence numbers the client was handed, given back.
    std::vector<uint16_t> taken()
    {
        std::vector<uint16_t> out;
        uintptr_t handle;
        while (const uint8_t* p = RFP_Ack_GetPacket(&handle)) {
            out.push_back(be_get16(p + 14));
            EXPECT_EQ(handle, 42u);
            RFP_Ack_ReturnPacket(p);
        }
        return out;
    }
    std::vector<uint16_t> seqs(uint32_t to, uint32_t kind = kRFP_ADT)
    {
        std::vector<uint16_t> out;
        for (const Sent& s : sent_to(to, kPort, kind)) out.push_back(be_get16(s.bytes.data() + 14));
        return out;
    }
    int32_t write(uint16_t* seq, const char* text = "hello")
    {
        return RFP_Ack_WriteADTPacket(kPort, nullptr, 0, reinterpret_cast<const uint8_t*>(text),
                                      static_cast<uint32_t>(strlen(text)), seq, 0, 0x30);
    }
};

TEST_F(Ack, ReceiverStoresGapsAsPlaceholdersNaksOnceAndDeliversInOrder)
{
    local_receiver(10);
    for (uint16_t n : {10, 11, 14}) from(kUp, kPort, adt(n));
    EXPECT_EQ(taken(), (std::vector<uint16_t>{10, 11}));
    auto naks = sent_to(kUp, kPort, kRFP_NAK);
    ASSERT_EQ(naks.size(), 1u);
    EXPECT_EQ(be_get16(naks[0].bytes.data() + 14), 12);
    EXPECT_EQ(naks[0].bytes[13], 0);
    EXPECT_EQ(be_get32(naks[0].bytes.data() + 8), kAC);
    for (uint16_t n : {13, 12, 9, 12}) from(kUp, kPort, adt(n));
    EXPECT_EQ(taken(), (std::vector<uint16_t>{12, 13, 14}));
    EXPECT_EQ(session()->adt.st[0].rcv_next, 15);
    // Last held 14: 31 is beyond the 16 stored ahead, 30 is not.
    sent().clear();
    from(kUp, kPort, adt(31));
    EXPECT_TRUE(sent_to(kUp, kPort, kRFP_NAK).empty());
    from(kUp, kPort, adt(30));
    EXPECT_EQ(sent_to(kUp, kPort, kRFP_NAK).size(), 1u);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Ack, FirstDeliveredErrorPacketBelowTheMinimumIsSkipped)
{
    local_receiver(5);
    from(kUp, kPort, saa1(kSrc, 6, 6, 2));  // the source moved on; 5 is lost for good
    from(kUp, kPort, adt(5, 0, true));
    from(kUp, kPort, adt(6));
    EXPECT_EQ(taken(), (std::vector<uint16_t>{6}));
    EXPECT_EQ(log.count("skipping error delivery, seqNum "), 1);
}

TEST_F(Ack, PacketsTheClientKeepsStayClaimedAndAClearedClientLosesItsQueue)
{
    local_receiver(0);
    from(kUp, kPort, adt(0));
    from(kUp, kPort, adt(1));
    uintptr_t h;
    const uint8_t* p = RFP_Ack_GetPacket(&h);
    ASSERT_NE(p, nullptr);
    T_Resend* rs = static_cast<T_Resend*>(session()->adt.st[0].held.head);
    EXPECT_EQ(rfp_ack_refs(rs), 1);
    RFP_Ack_ClearUserPackets(42);
    EXPECT_EQ(RFP_Ack_GetPacket(&h), nullptr);
    EXPECT_EQ(rfp_ack_refs(rs->link), 0);
    RFP_Ack_ReturnPacket(p);
    EXPECT_EQ(rfp_ack_refs(rs), 0);
}

// With every entry taken, a packet for the local client stays held for it,
// also when the source moves on, and its next request delivers it.
TEST_F(Ack, LocalDeliveryWithoutAnEntryResumesAtTheClientsNextRequest)
{
    local_receiver(0);
    T_Resend dummy{};
    std::vector<T_WFAck*> all;
    while (T_WFAck* w = rfp_ack_take_wfack(&dummy)) all.push_back(w);
    from(kUp, kPort, adt(0));
    EXPECT_TRUE(log.has("!wfA not available 0"));
    for (T_WFAck* w : all) rfp_ack_give_wfack(w);
    from(kUp, kPort, saa1(kSrc, 1, 0, 2));
    EXPECT_TRUE(taken().empty());
    RFP_Local_WriteREQ(req1(kSrc, 0, 0).data(), 42, 0, 0, nullptr);
    wake();
    EXPECT_EQ(taken(), (std::vector<uint16_t>{0}));
    from(kUp, kPort, adt(1));
    EXPECT_EQ(taken(), (std::vector<uint16_t>{1}));
}

TEST_F(Ack, SourceWindowFillsAtFortyAndReopensWhenAnAnnouncementReleases)
{
    source();
    uint16_t seq = 0;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(write(&seq), 0) << i;
    EXPECT_EQ(seq, 39);
    EXPECT_EQ(write(&seq), -4);
    wake();
    EXPECT_EQ(seqs(kN1).size(), 40u);
    // kN1 has 0..9; the client lets go of everything before 10.
    from(kN1, kPort, req1(kSelf, 10, 50, 1));
    seq = 10;
    ASSERT_EQ(RFP_Ack_WriteADTPacket(kPort, nullptr, 0, nullptr, 0, &seq, 0, 0), 0);
    EXPECT_EQ(seq, 40);
    wake();
    EXPECT_EQ(session(kSelf)->adt.st[0].ssa_min, 10);
    RFP_Local_Trigger_SAA();
    auto saas = sent_to(kN1, kPort, kRFP_SAA);
    ASSERT_FALSE(saas.empty());
    EXPECT_EQ(be_get16(saas.back().bytes.data() + kSAA_Windows), 10);
    EXPECT_EQ(be_get16(saas.back().bytes.data() + kSAA_Windows + 2), 39);
    EXPECT_EQ(session(kSelf)->adt.st[0].oldest, 10);
    seq = 10;
    EXPECT_EQ(write(&seq), 0);
    EXPECT_EQ(seq, 40);
}

TEST_F(Ack, NakIsAnsweredWithErrorsForWhatIsGoneAndResendsOfWhatWaits)
{
    middle(5);
    for (uint16_t n = 5; n < 9; ++n) from(kUp, kPort, adt(n));
    EXPECT_EQ(seqs(kN1), (std::vector<uint16_t>{5, 6, 7, 8}));
    // kN1 acknowledges up to 6; kN2 too; the source moves its minimum to 6.
    from(kN1, kPort, req1(kSrc, 6, 46, 1));
    from(kN2, kPort, req1(kSrc, 6, 46, 1));
    from(kUp, kPort, saa1(kSrc, 6, 8, 1));
    EXPECT_EQ(session()->adt.st[0].oldest, 6);
    sent().clear();
    from(kN1, kPort, nak(5, 2));
    auto got = sent_to(kN1, kPort, kRFP_ADT);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(be_get16(got[0].bytes.data()), 0x0404);
    EXPECT_EQ(be_get16(got[0].bytes.data() + 14), 5);
    EXPECT_EQ(got[0].bytes[13], 4);
    EXPECT_EQ(be_get16(got[1].bytes.data() + 14), 6);
    EXPECT_EQ(be_get16(got[2].bytes.data() + 14), 7);
    EXPECT_TRUE(sent_to(kN2, kPort, kRFP_ADT).empty());
}

TEST_F(Ack, RequestReleasesAcknowledgedEntriesAndResendsWhatIsOverdue)
{
    middle(0);
    for (uint16_t n = 0; n < 14; ++n) from(kUp, kPort, adt(n));
    sent().clear();
    from(kN1, kPort, req1(kSrc, 12, 52, 1));
    EXPECT_TRUE(seqs(kN1).empty());  // sent just now
    T_dbD* d1 = RFP_Find_dbD(session(), kN1, kPort);
    EXPECT_EQ(d1->adt.wait[0].count, 2);
    advance(2100);
    sent().clear();
    from(kN1, kPort, req1(kSrc, 12, 52, 1));
    EXPECT_EQ(seqs(kN1), (std::vector<uint16_t>{12, 13}));
    // Asking for what nothing holds any more: one error packet per request.
    from(kN2, kPort, req1(kSrc, 12, 52, 1));
    from(kUp, kPort, saa1(kSrc, 12, 13, 1));
    EXPECT_EQ(session()->adt.st[0].oldest, 12);
    sent().clear();
    from(kN1, kPort, req1(kSrc, 3, 43, 1));
    EXPECT_EQ(seqs(kN1), (std::vector<uint16_t>{3}));
    from(kN1, kPort, req1(kSrc, 4, 44, 1));
    EXPECT_EQ(seqs(kN1), (std::vector<uint16_t>{3, 4}));
}

// A middle node stores a packet while every claim entry is taken: its
// receivers have no claim on it, yet it stays held for them and their NAK or
// next request brings it, never an error packet.
TEST_F(Ack, PacketStoredWithoutClaimsStaysHeldAndReachesItsReceivers)
{
    middle(0);
    T_Resend dummy{};
    std::vector<T_WFAck*> taken_all;
    while (T_WFAck* w = rfp_ack_take_wfack(&dummy)) taken_all.push_back(w);
    from(kUp, kPort, adt(0));
    EXPECT_EQ(log.count("RFP_Ack_I_FirstForward could not get T_WFAck buffer"), 2);
    EXPECT_TRUE(seqs(kN1).empty());
    // Still none free: a NAK is answered by a send without a claim.
    from(kN2, kPort, nak(0, 0));
    EXPECT_EQ(seqs(kN2), (std::vector<uint16_t>{0}));
    for (T_WFAck* w : taken_all) rfp_ack_give_wfack(w);
    from(kUp, kPort, adt(1));
    // The source moved on past 0; this node keeps it for its receivers.
    from(kUp, kPort, saa1(kSrc, 2, 1, 1));
    ASSERT_NE(session()->adt.st[0].held.head, nullptr);
    EXPECT_EQ(static_cast<T_Resend*>(session()->adt.st[0].held.head)->seq, 0);
    sent().clear();
    from(kN1, kPort, req1(kSrc, 0, 40, 1));
    EXPECT_EQ(seqs(kN1), (std::vector<uint16_t>{0}));
    EXPECT_EQ(RFP_Find_dbD(session(), kN1, kPort)->adt.wait[0].count, 2);
    EXPECT_EQ(log.count("writing ADT error"), 0);
    // Once both have it, it goes.
    from(kN1, kPort, req1(kSrc, 2, 42, 1));
    from(kN2, kPort, req1(kSrc, 2, 42, 1));
    from(kUp, kPort, saa1(kSrc, 2, 1, 1));
    EXPECT_EQ(session()->adt.st[0].held.count, 0);
}

TEST_F(Ack, KeyedSourceExtendsAShortLineToTheCiphersLeastAndTheReceiverSeesIt)
{
    source(kKey);
    uint16_t seq = 0;
    ASSERT_EQ(write(&seq, "hi!"), 0);
    wake();
    auto got = sent_to(kN1, kPort, kRFP_ADT_Enc);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint8_t> p = got[0].bytes;
    ASSERT_EQ(p.size(), 32u);
    EXPECT_EQ(be_get16(p.data()), 0x1C08);
    EXPECT_EQ(p[13], 0);
    sec_decrypt(p.data() + 16, 16, kKey);
    EXPECT_EQ(memcmp(p.data() + 16, "hi!\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(Ack, KeyedReceiverDeciphersAndNeverTouchesAShortEnciphered)
{
    local_receiver(0, kKey);
    auto p = adt(0, 20);
    sec_encrypt(p.data() + 16, 20, kKey);
    be_put16(p.data(), RFP_Word(kRFP_ADT_Enc, 36));
    auto cut = adt(1, 8);
    be_put16(cut.data(), RFP_Word(kRFP_ADT_Enc, 24));
    const uint32_t deciphered = net_fake::count(net_fake::kDecrypt);
    from(kUp, kPort, cut);
    EXPECT_EQ(net_fake::count(net_fake::kDecrypt), deciphered);
    from(kUp, kPort, p);
    uintptr_t h;
    const uint8_t* q = RFP_Ack_GetPacket(&h);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(RFP_Kind(be_get16(q)), uint32_t{kRFP_ADT});
    EXPECT_EQ(memcmp(q + 16, adt(0, 20).data() + 16, 20), 0);
    RFP_Ack_ReturnPacket(q);
}

}  // namespace
