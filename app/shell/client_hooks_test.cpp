// The client's maintenance requests made by the engine's tick: every 200 ms
// while the transport has a connection record, none while it has none.
#include "app/shell/network.h"

#include <gtest/gtest.h>

#include "app/shell/shell_test_env.h"
#include "net/client_calls.h"
#include "platform/timebase.h"
#include "transport/ttp.h"

namespace {

struct ClientMaint : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        OT_Init();
        ASSERT_EQ(ttp_init(), 0);
        av_Network_TakeMaint();
        av_Network_MaintRestart();
    }
    void TearDown() override
    {
        ttp_shutdown();
        av_Network_TakeMaint();
        ShellTest::TearDown();
    }
    // The engine's tick ms later; true when it asked for a maintenance pass.
    static bool tick_after(uint32_t ms)
    {
        host_clock_fake_advance(ms);
        RFP_I_User_PT(0);
        return av_Network_TakeMaint();
    }
};

TEST_F(ClientMaint, RunsEvery200MsWhileARecordExistsAndNeverWithout)
{
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(tick_after(200)) << i;

    // A connect in progress: the first tick asks at once, then every 200 ms.
    const T_TtpEp ep{0x7F000001, 9, 0};
    uint32_t cid = 0;
    ASSERT_EQ(ttp_request_connect(0, 0, 1, &ep, nullptr, nullptr, nullptr, &cid, nullptr, 0), 0);
    EXPECT_TRUE(tick_after(10));
    EXPECT_FALSE(tick_after(190));
    EXPECT_TRUE(tick_after(10));
    EXPECT_TRUE(tick_after(200));

    // A disconnect in progress keeps the passes coming until the record ends.
    ttp_disconnect_all();
    int passes = 0;
    while (!ttp_disconnect_all_complete() && passes < 300) {
        EXPECT_TRUE(tick_after(200)) << passes;
        ++passes;
    }
    ASSERT_LT(passes, 300);
    EXPECT_GT(passes, 0);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(tick_after(200)) << i;
}

}  // namespace
