// Pools and record queues: growth at half a block, message-control queues
// that fill gaps at either end and across the wrap and undo a partial fill,
// the dead list, and the dump's interval.
#include "transport/ttp_records.h"

#include <gtest/gtest.h>

#include "tests/support/common/log_capture.h"
#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp_cc.h"

namespace {

TEST_F(TtpFixture, PoolGrowsWhenFewerThanHalfABlockIsFree)
{
    ttp_os_api_enter();
    T_BufPool* p = ttp_pool(kPool_Msg);
    ASSERT_EQ(p->total, 16);
    std::vector<T_TtpMsg*> m;
    // Eight messages taken from a pool of 16 leave 8 free, exactly half a block. Growth needs
    // fewer than that, so the first call must change nothing. The ninth message leaves 7, and the
    // second call adds a block of 16: 32 in total, of which 7 + 16 = 23 are free, the count in the
    // log line.
    for (int i = 0; i < 8; i++) m.push_back(ttp_new_msg());
    ttp_pregrow_buffer_pools();
    EXPECT_EQ(p->total, 16) << "8 of 16 free";
    m.push_back(ttp_new_msg());
    LogCapture log;
    ttp_pregrow_buffer_pools();
    EXPECT_EQ(p->total, 32) << "7 of 16 free";
    EXPECT_TRUE(log.has("Enlarged pool 0 count 23 alloc_n 32"));
    EXPECT_EQ(m[0]->type, kMsg_Unused);
    for (auto* x : m) ttp_delete_msg(x);
    ttp_os_api_exit();
}

std::vector<uint16_t> numbers(const T_TtpMcq& q)
{
    std::vector<uint16_t> v;
    for (T_TtpMc* mc = q.head; mc; mc = mc->next) v.push_back(mc->mseq);
    return v;
}

void free_queue(T_TtpMcq* q)
{
    // The head moves on before the record is freed, so the queue never points at a freed record.
    // The closing init resets what the loop does not touch, such as the tail.
    while (T_TtpMc* mc = q->head) {
        q->head = mc->next;
        ttp_delete_mc(mc);
    }
    ttp_init_mcq(q);
}

TEST_F(TtpFixture, McQueueFillsGapsAtEitherEndAcrossTheWrap)
{
    ttp_os_api_enter();
    T_TtpMcq q;
    ttp_init_mcq(&q);
    T_TtpMc* a = ttp_append_mc(&q, 65534);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mseq, 65534);
    EXPECT_EQ(a->last_seg, 255);
    // Numbers are 16 bits wide, so 1 lies three past 65534. The append also makes records for
    // 65535 and 0, and returns the one asked for.
    T_TtpMc* b = ttp_append_mc(&q, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mseq, 1);
    EXPECT_EQ(numbers(q), (std::vector<uint16_t>{65534, 65535, 0, 1}));
    // A number before the head fills toward the front: 65532 and 65533 go in ahead of 65534, and
    // the new head is returned.
    T_TtpMc* c = ttp_append_mc(&q, 65532);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mseq, 65532);
    EXPECT_EQ(numbers(q), (std::vector<uint16_t>{65532, 65533, 65534, 65535, 0, 1}));
    EXPECT_EQ(ttp_append_mc(&q, 0), q.head->next->next->next->next) << "an existing number is found";
    EXPECT_EQ(ttp_find_mc(&q, 2), nullptr) << "one past the tail";
    EXPECT_EQ(ttp_find_mc(&q, 65531), nullptr);
    EXPECT_EQ(ttp_find_mc(&q, 65535)->mseq, 65535);
    // A run longer than the records left is undone whole.
    const int32_t free_before = ttp_pool(kPool_Mc)->free_count;
    const int32_t total_before = ttp_pool(kPool_Mc)->total;
    // From the tail at 1 this needs 3000 new records, 2 to 3001.
    EXPECT_EQ(ttp_append_mc(&q, 1 + 3000), nullptr);
    EXPECT_EQ(numbers(q).size(), 6u);
    // Records in use (total less free) are compared, not the free count alone, so the check holds
    // even if the pool grew during the attempt.
    EXPECT_EQ(ttp_pool(kPool_Mc)->total - ttp_pool(kPool_Mc)->free_count, total_before - free_before);
    free_queue(&q);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, DeadMcWaitsForItsMessage)
{
    ttp_os_api_enter();
    LogCapture log;
    T_TtpMc* mc = ttp_new_mc();
    T_TtpMsg* m = ttp_new_msg();
    m->mc = mc;
    m->type = kMsg_Disconnected;
    // Message and record must point at each other. Deleting the dead record frees its message too,
    // which shows below as one more free message.
    mc->msg = m;
    ttp_dead_mc(mc);
    EXPECT_EQ(mc->state, kMc_Dead);
    EXPECT_EQ(ttp_dead_mc_count(), 1u);
    const int32_t msgs_free = ttp_pool(kPool_Msg)->free_count;
    ttp_delete_dead_mc(mc);
    EXPECT_EQ(ttp_dead_mc_count(), 0u);
    EXPECT_EQ(ttp_pool(kPool_Msg)->free_count, msgs_free + 1);
    T_TtpMc* other = ttp_new_mc();
    // This record was never put on the dead list, so the call only warns and does not free it; the
    // plain delete afterwards is its one release.
    ttp_delete_dead_mc(other);
    EXPECT_TRUE(log.has("WARNING tried to delete dead mc not found on dead queue!"));
    ttp_delete_mc(other);
    // A message whose mc does not point back is left alone.
    T_TtpMsg* stray = ttp_new_msg();
    T_TtpMc* mc2 = ttp_new_mc();
    stray->mc = mc2;
    ttp_delete_msg(stray);
    EXPECT_TRUE(log.has("Disposing message with bad msg_mc"));
    mc2->msg = stray;
    ttp_delete_msg(stray);
    EXPECT_EQ(mc2->msg, nullptr);
    ttp_delete_mc(mc2);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, DumpLogsOncePerInterval)
{
    LogCapture log;
    EXPECT_EQ(ttp_dump(0, 180000), 1);
    host_clock_fake_advance(60000);
    EXPECT_EQ(ttp_dump(0, 180000), 0);
    EXPECT_EQ(ttp_dump(1, 180000), 1) << "forced";
    // The clock now stands 180000 ms after the forced dump and 240000 ms after the first, so an
    // unforced dump is due again. With the forced one that makes three.
    host_clock_fake_advance(180000);
    EXPECT_EQ(ttp_dump(0, 180000), 1);
    int dumps = 0;
    for (const auto& l : log.lines()) dumps += l.find("Dumping buffer pool counts") != std::string::npos;
    EXPECT_EQ(dumps, 3);
    EXPECT_TRUE(log.has("Active connections = 0"));
    EXPECT_TRUE(log.has("cc_status 0 0 0 0 0 0 0 0 0"));
}

}  // namespace

namespace {

TEST_F(TtpFixture, ScanReportsStaleConnectionsAndFlightCountsThatDisagree)
{
    LogCapture log;
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    cc->fc.inf_segs = 1;  // no segment of it is in flight
    cc->fc.inf_bytes = 500;
    cc->n.segs_sent = 7;
    const uint32_t cid = cc->cid;
    ttp_os_api_exit();
    host_clock_fake_advance(250000);
    EXPECT_EQ(ttp_dump(1, 0), 1);
    const std::string id = "CID " + std::to_string(cid);
    EXPECT_TRUE(log.has("Dead cc cid " + std::to_string(cid) + " ts 250000"));
    EXPECT_TRUE(log.has(id + " status 1 inflight error fc 1 a 0 fc 500 a 0"));
    // The connection has status 1, so the second of the counts, which start at status 0, is the
    // one raised.
    EXPECT_TRUE(log.has("cc_status 0 1 0 0 0 0 0 0 0"));
    ttp_dump_cid(cid);
    EXPECT_TRUE(log.has(id + " dump sT 250000 rT 250000 sS 7 sR 0 rS 0 rR 0 rtt 400"));
    ttp_dump_cid(cid ^ 0x2000);
    EXPECT_TRUE(log.has(" dump not found"));
    host_clock_fake_advance(700000);  // 950 s: past the window of "dead" reports
    log.clear();
    EXPECT_EQ(ttp_dump(1, 0), 1);
    EXPECT_FALSE(log.has("Dead cc"));
    ttp_os_api_enter();
    // The flight counts were invented above with no segments behind them, so they return to zero
    // before the connection is deleted.
    cc->fc.inf_segs = 0;
    cc->fc.inf_bytes = 0;
    ttp_delete_cc(cc);
    ttp_os_api_exit();
}

}  // namespace
