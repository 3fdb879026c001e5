// Connections and the CID tables: generations wrap without ever giving CID
// 0, the live limit holds with slots free, an old generation finds nothing,
// and the remote-CID table keeps and lowers its reach.
#include "transport/ttp_cc.h"

#include <gtest/gtest.h>

#include "tests/support/common/assert_death.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/transport/ttp_fixture.h"
#include "transport/ttp_fc.h"
#include "transport/ttp_records.h"

namespace {

TEST(TtpCid, GenerationWrapsAndZeroIsSkipped)
{
    struct { uint32_t from, next; } cases[] = {
        {(127u << 13) | 5, 5},             // generation 127 goes back to 0
        {(127u << 13) | 0, 8192},          // slot 0 at generation 0 would be CID 0
        {(3u << 13) | 8191, (4u << 13) | 8191},
        {0, 8192},
    };
    for (const auto& c : cases) EXPECT_EQ(ttp_cid_next(c.from), c.next) << c.from;
}

TEST_F(TtpFixture, NewConnectionsTakeTheSlotsNextGeneration)
{
    ttp_os_api_enter();
    for (uint32_t s = 0; s < kCid_Slots; s++) ttp_cid_slot_set(s, (127u << 13) | s);
    for (int i = 0; i < 64; i++) {
        T_TtpCc* cc = ttp_new_cc();
        ASSERT_NE(cc, nullptr);
        EXPECT_NE(cc->cid, 0u);
        EXPECT_LE(cc->cid, 8192u) << "generation 0, or slot 0 at generation 1";
        EXPECT_EQ(ttp_find_cid_local(cc->cid), cc);
        EXPECT_EQ(cc->state, kCc_New);
        EXPECT_EQ(cc->fc.max_bytes, 1376);
        EXPECT_EQ(cc->fc.retry_wait, 500u);
        EXPECT_EQ(cc->segsize, 512);
        EXPECT_EQ(cc->ka_timeout, 60000u);
    }
    ttp_os_api_exit();
}

TEST_F(TtpFixture, SixtyFifthConnectionIsRefusedWhileSlotsAreFree)
{
    ttp_os_api_enter();
    T_TtpCc* first = nullptr;
    for (int i = 0; i < 64; i++) {
        T_TtpCc* cc = ttp_new_cc();
        ASSERT_NE(cc, nullptr) << i;
        if (!first) first = cc;
    }
    EXPECT_EQ(ttp_get_connect_count(), 64u);
    EXPECT_EQ(ttp_new_cc(), nullptr);
    const uint32_t old = first->cid;
    ttp_delete_cc(first);
    EXPECT_EQ(ttp_find_cid_local(old), nullptr);
    T_TtpCc* again = ttp_new_cc();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->cid, old) << "a reused slot has a new generation";
    EXPECT_EQ(ttp_find_cid_local(old), nullptr);
    // Walking the live connections visits each once.
    int n = 0;
    for (T_TtpCc* cc = ttp_find_cid_next(nullptr); cc; cc = ttp_find_cid_next(cc)) n++;
    EXPECT_EQ(n, 64);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, RemoteCidTableKeepsItsReach)
{
    ttp_os_api_enter();
    LogCapture log;
    const uint32_t home = 100;
    const T_TtpEp from{0x0A000001, 1, 0};
    T_TtpCc* cc[3];
    for (uint32_t i = 0; i < 3; i++) {
        cc[i] = ttp_new_cc();
        cc[i]->remote_cid = home + i * kCid_Slots;  // all three share one home entry
        cc[i]->ep = from;
        ttp_cid_remote_insert(cc[i]->remote_cid, cc[i]->cid);
    }
    EXPECT_EQ(ttp_cid_remote_reach(home), 2u);
    EXPECT_TRUE(log.has("Remote CID 16484 increase rcid_max_i = 2"));
    // Removing the entry at the end of the run lowers the reach; the one
    // before it is still found.
    ttp_cid_remote_delete(cc[2]->remote_cid, cc[2]->cid);
    EXPECT_EQ(ttp_cid_remote_reach(home), 1u);
    uint32_t pos = 0;
    EXPECT_EQ(ttp_find_cid_null(&pos, cc[1]->remote_cid, &from), cc[1]);
    pos = 0;
    EXPECT_EQ(ttp_find_cid_null(&pos, cc[2]->remote_cid, &from), nullptr);
    // Another address is not the same peer.
    const T_TtpEp other{0x0A000002, 1, 0};
    pos = 0;
    EXPECT_EQ(ttp_find_cid_null(&pos, cc[0]->remote_cid, &other), nullptr);
    // Removing the first keeps the reach for the second.
    ttp_cid_remote_delete(cc[0]->remote_cid, cc[0]->cid);
    EXPECT_EQ(ttp_cid_remote_reach(home), 1u);
    pos = 0;
    EXPECT_EQ(ttp_find_cid_null(&pos, cc[1]->remote_cid, &from), cc[1]);
    // Remote CID 0 is never stored.
    ttp_cid_remote_insert(0, cc[0]->cid);
    pos = 0;
    EXPECT_EQ(ttp_find_cid_null(&pos, 0, &from), nullptr);
    EXPECT_EQ(ttp_cid_remote_reach(0), 0u);
    ttp_os_api_exit();
}

TEST_F(TtpFixture, DeletingAConnectionInFlightGivesBackItsAggregateShare)
{
    ttp_os_api_enter();
    LogCapture log;
    T_TtpCc* cc = ttp_new_cc();
    cc->fc.inf_segs = 3;
    cc->fc.inf_bytes = 1500;
    g_ttp_afc.fc.inf_segs = 5;
    g_ttp_afc.fc.inf_bytes = 4000;
    const uint32_t cid = cc->cid;
    ttp_delete_cc(cc);
    EXPECT_EQ(g_ttp_afc.fc.inf_segs, 2);
    EXPECT_EQ(g_ttp_afc.fc.inf_bytes, 2500);
    EXPECT_TRUE(log.has("afc_error disposing cc status 1 with inf_segs = 3"));
    EXPECT_EQ(ttp_find_cid_local(cid), nullptr);
    EXPECT_EQ(ttp_get_connect_count(), 0u);
    ttp_os_api_exit();
}

// Records are taken and freed only under the transport lock, a connection
// is deleted once, and the lock is left only by its holder.
using TtpContractsDeathTest = TtpFixture;

TEST_F(TtpContractsDeathTest, BrokenLockAndRecordRulesStopTheProgram)
{
    DK_EXPECT_ASSERT("ttp_os_api_held", ttp_new_cc());
    DK_EXPECT_ASSERT("ttp_os_api_held", ttp_new_msg());
    DK_EXPECT_ASSERT("t_api_depth > 0", ttp_os_api_exit());
    ttp_os_api_enter();
    T_TtpCc* cc = ttp_new_cc();
    ASSERT_NE(cc, nullptr);
    ttp_delete_cc(cc);
    DK_EXPECT_ASSERT("kCc_Free", ttp_delete_cc(cc));
    ttp_os_api_exit();
}

}  // namespace
