// The status check on the fake clock, driven in 5-s steps as the upkeep
// runs it: ringing ends in a missed call at the first check after 30 s, an
// outgoing call with a rollover node rolls over after 20 s, an accepted
// call whose logon never completes is dropped after 30 s, sub-connections
// expire, and checks closer than 5 s apart do nothing.
#include "session/status_check.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "addressbook/uc_db.h"
#include "platform/timebase.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/session_actions.h"
#include "session/user_connections.h"
#include "session/user_statements.h"
#include "tests/support/session/session_world.h"

namespace {

class StatusCheck : public SessionWorld {
protected:
    // Runs a check every 5 s until pred holds; the seconds it took, or -1.
    template <class Pred>
    int run_until(Pred pred, int limit_s = 120)
    {
        for (int s = 0; s <= limit_s; s += 5) {
            com_user_check_status();
            if (pred()) return s;
            advance(5000);
        }
        return -1;
    }
};

TEST_F(StatusCheck, RingingEndsInOneMissedCallAtTheFirstCheckAfterThirtySeconds)
{
    T_Uc* uc = contact("bob");
    uc->st = kUcst_LocalResponsePending;
    uc->st_time = uc->ring_time = ttp_os_time();
    uc->status = kStst_NoAnswer;
    const int ended = run_until([&] { return uc->st == kUcst_Idle; });
    EXPECT_EQ(ended, 35);   // 30 s is not yet more than 30,000 ms
    EXPECT_EQ(calls("com_ab_log_message bob 1 1"), 1);   // stored with an alert, count 1
    EXPECT_EQ(uc->status, 0);
    // A request tone every check but the first (5,000 ms is not more than 5,000).
    int tones = 0;
    for (int16_t s : session_fake::state().sounds) tones += s == kSound_ConnectRequest;
    EXPECT_EQ(tones, 3);
}

TEST_F(StatusCheck, OutgoingCallEndsWithNoAnswerOrRollsOverAfterTwentySeconds)
{
    for (uint32_t node : {0u, 88u}) {
        session_fake::reset();
        T_Uc* uc = contact("bob");
        uc->st = kUcst_RemoteResponsePending;
        uc->st_time = uc->ring_time = ttp_os_time();
        uc->rollover_node_id = node;
        const int ended = run_until([&] { return uc->st == kUcst_Idle; });
        if (node == 0) {
            EXPECT_EQ(ended, 35);
            EXPECT_EQ(uc->status, kStst_NoAnswer);
            EXPECT_EQ(calls("cds_call_list_begin"), 0);
        } else {
            EXPECT_EQ(ended, 25);
            EXPECT_EQ(calls("cim_connect_refuse_begin bob 2 3"), 1);
            EXPECT_STREQ(uc->response, "Call aborted");
            EXPECT_EQ(calls("cds_call_list_begin - 88"), 1);
            EXPECT_NE(uc->status, kStst_NoAnswer);
        }
        forget(uc);
    }
}

TEST_F(StatusCheck, AcceptedCallWithoutLogonIsDroppedAsUnreachable)
{
    T_Uc* uc = contact("bob");
    uc->st = kUcst_ConnectAccepted;
    uc->st_time = ttp_os_time();
    uc->tc = uc->tc_server = tc(9);
    const int ended = run_until([&] { return uc->st == kUcst_Idle; });
    EXPECT_EQ(ended, 35);   // still waiting at 30,000 ms, which is below 30,001
    EXPECT_EQ(uc->status, kStst_Unreachable);
    EXPECT_EQ(session_fake::state().sounds.back(), kSound_ResponseError);
    // The state went to 0 before the disconnect: no statement 20, the
    // connection is dropped by the transport instead.
    EXPECT_TRUE(core_fake::sent.empty());
    ASSERT_EQ(core_fake::disconnected.size(), 1u);
    EXPECT_EQ(uc->tc, nullptr);
    EXPECT_EQ(uc->tc_server, nullptr);
}

TEST_F(StatusCheck, ARoomMemberWhoseConnectionDroppedIsCalledAgainAfterThirtySecondsWhileTheRoomIsJoined)
{
    for (uint32_t joined : {55u, 0u}) {
        SCOPED_TRACE(joined);
        session_fake::reset();
        core_fake::connects.clear();
        action_fake::state().joined_room = joined;
        T_Uc* uc = contact("bob");
        uc->room_id = 55;
        uc->st = kUcst_Idle;
        uc->st_time = ttp_os_time();
        const int again = run_until([&] { return uc->st == kUcst_ConnectAccepted; }, 60);
        if (joined) {
            EXPECT_EQ(again, 35);   // the first check once 30,001 ms have passed
            EXPECT_NE(uc->cc, nullptr);
            EXPECT_EQ(core_fake::connects.size(), 1u);   // the logon goes out
        } else {
            EXPECT_EQ(again, -1);
            EXPECT_TRUE(core_fake::connects.empty());
        }
        uc->room_id = 0;
        com_user_disconnect_uc(uc, nullptr);
        forget(uc);
    }
}

TEST_F(StatusCheck, ChecksCloserThanFiveSecondsDoNothing)
{
    T_Uc* uc = contact("bob");
    uc->st = kUcst_LocalResponsePending;
    uc->st_time = uc->ring_time = ttp_os_time() - 40000;
    advance(4999);
    com_user_check_status();
    EXPECT_EQ(uc->st, kUcst_Idle);
    uc->st = kUcst_LocalResponsePending;
    uc->st_time = ttp_os_time() - 40000;
    advance(4999);
    com_user_check_status();
    EXPECT_EQ(uc->st, kUcst_LocalResponsePending);
    advance(1);
    com_user_check_status();
    EXPECT_EQ(uc->st, kUcst_Idle);
    g_cim_state.logged_on_once = 0;
    uc->st = kUcst_LocalResponsePending;
    advance(10000);
    com_user_check_status();
    EXPECT_EQ(uc->st, kUcst_LocalResponsePending);
}

TEST_F(StatusCheck, UnansweredFileConnectionExpiresAndReleasesTheContact)
{
    struct Case {
        uint8_t fst;
        int expires_at;   // s
    };
    for (Case c : {Case{kUcst_LocalResponsePending, 25}, Case{kUcst_RemoteResponsePending, 35}}) {
        session_fake::reset();
        T_Uc* uc = contact("bob");
        uc->fst = c.fst;
        uc->fst_time = ttp_os_time();
        EXPECT_EQ(run_until([&] { return uc->fst == kUcst_Idle; }), c.expires_at);
        EXPECT_EQ(uc->st, kUcst_Deleted);   // nothing else used it
        uc_db_active_cleanup();              // the next idle pass releases it
        T_UName bob{};
        snprintf(bob.name, sizeof bob.name, "bob");
        EXPECT_EQ(uc_db_active_select("example.org", &bob), nullptr);
    }
}

TEST_F(StatusCheck, EstablishedCallGetsItsSegmentSizeOnceAfterThirtySeconds)
{
    T_Uc* uc = contact("bob");
    uc->st = kUcst_Connected;
    uc->st_time = ttp_os_time();
    uc->media_connected = 1;
    uc->tc = tc(4);
    EXPECT_EQ(run_until([] { return !core_fake::segsizes.empty(); }), 35);
    run_until([] { return false; }, 20);
    ASSERT_EQ(core_fake::segsizes.size(), 1u);
    EXPECT_EQ(core_fake::segsizes[0].first, uc->tc);
    EXPECT_EQ(uc->st, kUcst_Connected);
    EXPECT_GT(calls("com_pl_set_call_busy_connect"), 0);
    EXPECT_EQ(calls("com_pl_set_call_busy_connect 1"), calls("com_pl_set_call_busy_connect"));
}

}  // namespace
