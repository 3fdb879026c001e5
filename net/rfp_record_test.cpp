// Recording: what the hooks copy into packet records, with which source and
// time, and what happens when the recorder does not drain its queue.
#include "net/rfp_record.h"

#include <cstring>

#include "crypto/sec_cbc_cts.h"
#include "net/rfp_bdt.h"
#include "net/rfp_local.h"
#include "net/recorder_calls.h"
#include "tests/support/net/rfp_world.h"

namespace {

using namespace rfp_world;

// Drives the recording hooks inside the simulated network and reads the queue as the recorder
// would. The fixture opens the playback stream, which also makes the queue live, sets the local
// recording endpoint and starts the recording clock at zero. The tests then check which packets
// the switches let through, how record times wrap, and that buffers come back once when the
// records run out.
const uint16_t kRecPort = 5555;  // the local client's recording endpoint

class Recording : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        playback = RFP_AVF_Init(4);
        ASSERT_NE(playback, nullptr);
        RFP_Set_LAddr(kSelf, kRecPort);
        gAVF_rt_start = rfp_now();
        gAVF_rt_accum = 0;
    }
    // Queued records are given back before the completion call, and both come before the streams
    // close, so that no buffer is still held by a record.
    void TearDown() override
    {
        RFP_AVF_Record_Stop();
        RFP_AVF_Shutdown();
        PIO_Return_PacketRecord_Complete();
        PIO_CloseStream(playback);
        World::TearDown();
    }

    struct Rec {
        uint32_t kind;       // of the recorded packet
        std::vector<uint8_t> bytes;
        uint16_t time;
    };
    // Empties the queue. Bytes are copied out before the record is returned, since its packet
    // pointer is not to be used after that.
    std::vector<Rec> drain()
    {
        std::vector<Rec> out;
        while (T_PacketRecord* pr = RFP_AVF_Get_PacketRecord()) {
            out.push_back({RFP_Kind(be_get16(pr->packet)),
                           std::vector<uint8_t>(pr->packet, pr->packet + pr->length), pr->rel_time});
            AVF_Return_PacketRecord(pr);
        }
        return out;
    }
    static uint32_t count(const std::vector<Rec>& v, uint32_t kind)
    {
        uint32_t n = 0;
        for (const Rec& r : v) n += r.kind == kind;
        return n;
    }
    // Sends one 64-byte bulk part: 16 bytes of header, then 48 bytes of 0x33, which is why byte 40
    // of a recorded part shows 0x33.
    void write_bdt()
    {
        uint8_t* p = RFP_I_GetBDT_WriteBuffer(kPort);
        ASSERT_NE(p, nullptr);
        be_put32(p + 8, 0x10000000u);
        memset(p + 16, 0x33, 48);
        ASSERT_EQ(RFP_I_WriteBDTPacket(kPort, p, 64, 0, true, false, true), 0);
        wake();
    }

    T_PioStream* playback = nullptr;
};

TEST_F(Recording, LocalRecordingTakesOwnAnnouncementsAndOutgoingBulkUntilPaused)
{
    const uint8_t key[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    local_source({kN1}, key);
    RFP_AVF_Record_Begin(0);
    // Begin alone leaves the outgoing switch at 0; it is on once this announcement has been made.
    RFP_Local_Trigger_SAA();
    EXPECT_EQ(gRFP_Record_outgoing.load(), 1);
    EXPECT_EQ(gRFP_Record_incoming.load(), 0);
    EXPECT_EQ(log.count("RFP begin record session 0"), 1);
    write_bdt();
    auto recs = drain();
    // One announcement and one bulk part, in the order they were sent.
    ASSERT_EQ(recs.size(), 2u);
    for (const Rec& r : recs) {
        EXPECT_EQ(be_get32(r.bytes.data() + 4), kSelf);
        EXPECT_EQ(be_get16(r.bytes.data() + 2), kRecPort);
    }
    EXPECT_EQ(recs[0].kind, uint32_t{kRFP_SAA});
    // The copy is taken before the part is enciphered for the wire.
    EXPECT_EQ(recs[1].kind, uint32_t{kRFP_BDT});
    EXPECT_EQ(recs[1].bytes.size(), 64u);
    EXPECT_EQ(recs[1].bytes[40], 0x33);
    EXPECT_EQ(sent_to(kN1, kPort, kRFP_BDT_Enc).size(), 1u);

    // A pause clears only the outgoing switch, so the bulk part is missing while the announcement
    // is still recorded.
    RFP_AVF_Record_Pause(1);
    write_bdt();
    RFP_Local_Trigger_SAA();
    recs = drain();
    EXPECT_EQ(count(recs, kRFP_BDT), 0u);
    EXPECT_EQ(count(recs, kRFP_SAA), 1u);
    RFP_AVF_Record_Pause(0);
    write_bdt();
    EXPECT_EQ(count(drain(), kRFP_BDT), 1u);
    RFP_AVF_Record_Stop();
    write_bdt();
    RFP_Local_Trigger_SAA();
    EXPECT_TRUE(drain().empty());
}

TEST_F(Recording, RecordsCarryTheirTimeInTheRecordingModulo65536)
{
    const auto saa = Saa{}.bytes();
    gAVF_rt_accum = 100;
    // 700000 ms are 70000 cs. With 100 accumulated that makes 70100, less 65536 is 4564; without
    // them it is 4464.
    host_clock_fake_advance(700000);
    RFP_AVF_I_RecordSAA_incoming(saa.data());
    gAVF_rt_accum = 0;
    RFP_AVF_I_RecordSAA_incoming(saa.data());
    auto recs = drain();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].time, 4564);
    EXPECT_EQ(recs[1].time, 4464);
    // An incoming packet is recorded byte for byte; its source is not replaced.
    EXPECT_EQ(recs[1].bytes, saa);
}

TEST_F(Recording, UndrainedQueueDropsFurtherPacketsAndHeldBuffersComeBackOnce)
{
    // One received part recorded a hundred times holds its buffer.
    T_udpRead* r = PIO_udpRead_Get(stream);
    ASSERT_NE(r, nullptr);
    T_localFwd lf{};
    lf.read = r;
    lf.packet = r->data;
    lf.length = 32;
    // A hundred records use up the pool, each adding one hold on the same buffer.
    for (int i = 0; i < 100; ++i) RFP_AVF_I_RecordLF_incoming(&lf);
    EXPECT_EQ(r->lf_count, 100);
    // The 101st finds no record, so it must log the failure and leave the hold count at 100.
    RFP_AVF_I_RecordLF_incoming(&lf);
    EXPECT_EQ(log.count("!Could not record incoming"), 1);
    EXPECT_EQ(r->lf_count, 100);
    // A copy with no record left is given back.
    RFP_AVF_I_RecordSAA_incoming(Saa{}.bytes().data());
    int32_t reads, writes, z1, z2, lfs;
    PIO_GetPoolCounts(stream, &reads, &writes, &z1, &z2, &lfs);
    EXPECT_EQ(writes, int32_t{kPIO_WritePool});
    // One of the eight receive buffers is out, however many records hold it.
    EXPECT_EQ(reads, 7);
    RFP_AVF_AbortWriteQ();
    PIO_Return_PacketRecord_Complete();
    PIO_GetPoolCounts(stream, &reads, &writes, &z1, &z2, &lfs);
    EXPECT_EQ(reads, 8);
    T_PioReturnCounts rc;
    PIO_GetReturnCounts(stream, &rc);
    EXPECT_EQ(rc.double_returns, 0u);
    // A hundred released holds make a single return of the buffer, the one made when the last hold
    // goes.
    EXPECT_EQ(rc.by_reason[kRet_PacketRecordDone], 1u);
}

}  // namespace
