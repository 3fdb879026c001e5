// Requested items waiting for their sender: filled from the receive log at
// start, one file connection per sender and pass, one 48 outstanding per
// user, and a refused connection ending the items for good.
#include <gtest/gtest.h>

#include "session/file_transfer_state.h"
#include "session/later_calls.h"
#include "tests/support/session/ft_world.h"

namespace {

class FtQueue : public FtWorld {
protected:
    void want(uint32_t id, const char* name)
    {
        T_RlEntry e = rl_entry(carol, id, kRl_Requested, name);
        ASSERT_TRUE(com_user_recv_log_add(&e));
    }
    int sent_48()
    {
        int n = 0;
        for (const auto& s : core_fake::sent) n += s.tc == carol->tc && s.data[0] == kUserSt_UrlInit;
        return n;
    }
};

TEST_F(FtQueue, TwoWaitingItemsShareOneConnectionAndAskOneAtATime)
{
    want(11, "one.txt");
    want(12, "two.txt");
    ft_stop();
    ft_start();   // the next logon fills the connect queue from the log
    ASSERT_NE(com_user_ft_find(g_ftm.connect_queue, 11), nullptr);
    ASSERT_NE(com_user_ft_find(g_ftm.connect_queue, 12), nullptr);
    T_ComTtpTc* line = carol->tc;
    carol->st = kUcst_Idle;
    carol->tc = carol->tc_client = nullptr;
    com_user_ft_idle();
    EXPECT_EQ(calls("cim_connect_user_begin carol 5"), 1);
    EXPECT_EQ(carol->fst, kUcst_LocalResponsePending);
    // Within 37 seconds nothing more; after 300 the sender is asked again.
    advance_s(36);
    com_user_ft_idle();
    EXPECT_EQ(calls("cim_connect_user_begin"), 1);
    carol->fst = kUcst_Idle;
    advance_s(2);
    com_user_ft_idle();
    EXPECT_EQ(calls("cim_connect_user_begin"), 1) << "the wait per sender is 300 seconds";
    // The file connection is up: both move to the request queue and one 48 goes out.
    carol->tc = carol->tc_client = line;
    carol->fst = kUcst_Connected;
    com_user_ft_connected(carol);
    EXPECT_EQ(g_ftm.connect_queue, nullptr);
    EXPECT_EQ(sent_48(), 1);
    EXPECT_EQ((*ft_queue(carol, kFtQReq))->st, kFt_RecvRequested);
    EXPECT_EQ((*ft_queue(carol, kFtQReq))->next->st, kFt_ReqWait);
    // The sender has neither any more: a refusal for good ends both.
    com_user_ft_req_cancel(carol, 11, true);
    EXPECT_EQ(sent_48(), 2) << "the second follows the first";
    com_user_ft_req_cancel(carol, 12, true);
    T_RlEntry e{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 12, &e), 0);
    EXPECT_EQ(e.status, kRl_SenderCancel);
    EXPECT_EQ(*ft_queue(carol, kFtQReq), nullptr);
}

TEST_F(FtQueue, ARefusedFileConnectionCancelsOnlyForTheSenderHavingNothing)
{
    want(21, "a.txt");
    T_RlEntry waiting{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 21, &waiting), 0);
    ASSERT_TRUE(com_user_ft_load_rl(&waiting));
    com_user_ft_connect_refused(carol, 2);
    EXPECT_NE(com_user_ft_find(g_ftm.connect_queue, 21), nullptr) << "another reason leaves it waiting";
    com_user_ft_connect_refused(carol, 3);
    EXPECT_EQ(com_user_ft_find(g_ftm.connect_queue, 21), nullptr);
    T_RlEntry e{};
    ASSERT_GE(com_user_recv_log_find('F', &carol->uid.name, carol->did.name, 21, &e), 0);
    EXPECT_EQ(e.status, kRl_SenderCancel);
}

}  // namespace
