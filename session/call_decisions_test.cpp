// Incoming call decisions from the access word, crossed calls, blocked
// machine ids and the one-time overrides on the fake calendar; the status
// words a peer sends; and the rollover of an unanswered outgoing call.
#include "session/call_decisions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "addressbook/uc_db.h"
#include "platform/messages.h"
#include "tests/support/session/session_world.h"

namespace {

class CallDecisions : public SessionWorld {};

TEST_F(CallDecisions, DecisionFollowsStateBlockAndOverride)
{
    // One row sets up a contact, asks for one decision and checks both the answer and the override
    // left behind, because a request also clears an override that has run out.
    struct Case {
        const char* what;
        uint32_t access;        // the call decision in mode 0
        uint8_t st;
        bool blocked_mid;
        uint8_t override;
        uint32_t override_age;  // seconds
        int32_t expect;
        uint8_t override_after;
    };
    // The rows pin the order of precedence. A crossed call wins even over access 4, a blocked
    // machine beats access 1, and a ring override lifts the block but gives a ring, not an accept.
    // A busy override does not lift the block. The pairs 1,799/1,800 s and 59/60 s mark both sides
    // of each time limit.
    const Case cases[] = {
        {"plain ring", 2, kUcst_Idle, false, 0, 0, kCall_Ring, 0},
        {"plain busy", 3, kUcst_Idle, false, 0, 0, kCall_Busy, 0},
        {"crossed call while calling", 4, kUcst_RemoteResponsePending, false, 0, 0, kCall_Accept, 0},
        {"crossed call while accepted", 3, kUcst_ConnectAccepted, false, 0, 0, kCall_Accept, 0},
        {"blocked machine", 1, kUcst_Idle, true, 0, 0, kCall_Blocked, 0},
        {"blocked machine, ring override 10 min", 1, kUcst_Idle, true, kOverride_Ring, 600, kCall_Ring,
         kOverride_Ring},
        {"ring override 1,799 s holds", 3, kUcst_Idle, false, kOverride_Ring, 1799, kCall_Ring, kOverride_Ring},
        {"ring override 1,800 s is cleared", 3, kUcst_Idle, false, kOverride_Ring, 1800, kCall_Busy, 0},
        {"ring override keeps an accept", 1, kUcst_Idle, false, kOverride_Ring, 5, kCall_Accept, kOverride_Ring},
        {"blocked machine, busy override", 1, kUcst_Idle, true, kOverride_Busy, 5, kCall_Blocked, kOverride_Busy},
        {"busy override 59 s", 1, kUcst_Idle, false, kOverride_Busy, 59, kCall_Busy, kOverride_Busy},
        {"busy override 60 s is cleared", 2, kUcst_Idle, false, kOverride_Busy, 60, kCall_Ring, 0},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh world, so a block or override from the row before cannot
        // decide this one.
        session_fake::reset();
        T_Uc* uc = contact("bob");
        uc->access = c.access;
        uc->st = c.st;
        uc->override = c.override;
        // The age is made by dating the stamp back, not by moving the clock: an age of 1,799 puts
        // the stamp 1,799 s before kCalendar.
        uc->override_time = static_cast<uint32_t>(kCalendar) - c.override_age;
        if (c.blocked_mid)
            uc_db_mid_is_blocked(true, uc);
        else
            uc_db_mid_remove_block(uc);
        EXPECT_EQ(com_user_connect_request(uc), c.expect) << c.what;
        // Checked after the request, since the request is what resets an expired override to 0.
        EXPECT_EQ(uc->override, c.override_after) << c.what;
    }
    EXPECT_EQ(com_user_connect_request(nullptr), kCall_Ignore);
}

// Here com_user_acl_override writes the stamp itself, where the table above sets it by hand. False
// asks for the busy override, which is tried first against a blocked contact, then against one
// that would ring.
TEST_F(CallDecisions, OverrideIsStampedWithTheCalendar)
{
    T_Uc* uc = contact("bob");
    uc->access = 4;
    com_user_acl_override(uc, false);
    EXPECT_EQ(com_user_connect_request(uc), kCall_Blocked);   // busy never unblocks
    uc->access = 2;
    EXPECT_EQ(com_user_connect_request(uc), kCall_Busy);
    // The step is in milliseconds: 60,000 is the full 60 s of a busy override, so the next request
    // drops it and falls back to access 2, a ring.
    advance(60000);
    EXPECT_EQ(com_user_connect_request(uc), kCall_Ring);
    EXPECT_EQ(uc->override, kOverride_None);
}

// The message decision for mode 0 sits in the access word from bit 16 up, so 2u << 16 reads as 2.
// A non-zero chat_tab turns that same word into 0.
TEST_F(CallDecisions, MessagesShowWhileTheChatTabIsOpen)
{
    T_Uc* uc = contact("bob");
    uc->access = 2u << 16;   // store only, in message mode 0
    EXPECT_EQ(com_user_message_request(uc), 2);
    uc->chat_tab = 3;
    EXPECT_EQ(com_user_message_request(uc), 0);
}

// Known English status words are replaced by the local string; unknown text and an empty string
// must come through unchanged.
TEST_F(CallDecisions, PeerStatusWordsAreTranslated)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Busy now", uss(1)}, {"Blocked", uss(2)}, {"Accepted", uss(0)},
        {"Dropped connection", uss_stst(4)}, {"Gone fishing", "Gone fishing"}, {"", ""},
    };
    for (auto [in, out] : cases) {
        // The translation rewrites its argument in place, so each word is first copied into a
        // writable buffer.
        char text[64];
        snprintf(text, sizeof text, "%s", in);
        com_user_translate_status(text);
        EXPECT_STREQ(text, out) << in;
    }
}

// The second argument selects which state the answer moves: 1 and 2 act on st, 6 and 7 on fst, 10
// on pst. The third is the answer: 1 begins an accept, while 2 and 3 begin a refusal.
TEST_F(CallDecisions, AnswersSetTheStateTheyStand)
{
    T_Uc* uc = contact("bob");
    com_user_connect_response(uc, 1, 1, "Accepted");
    EXPECT_EQ(uc->st, kUcst_ConnectAccepted);
    EXPECT_STREQ(uc->response, "Accepted");
    EXPECT_EQ(calls("cim_connect_accept_begin bob 1 1"), 1);
    com_user_connect_response(uc, 2, 3, "Busy now");
    EXPECT_EQ(uc->st, kUcst_Idle);
    EXPECT_EQ(calls("cim_connect_refuse_begin bob 2 3"), 1);
    // File and proxy connections: the answer goes to the asking side too.
    com_user_connect_response(uc, 6, 1, nullptr);
    EXPECT_EQ(uc->fst, kUcst_RemoteResponsePending);
    // A null text must empty the response, which still held text from the earlier answers.
    EXPECT_STREQ(uc->response, "");
    EXPECT_EQ(calls("cim_connect_accept_begin bob 6 1"), 1);
    com_user_connect_response(uc, 7, 3, nullptr);
    EXPECT_EQ(uc->fst, kUcst_Idle);
    EXPECT_EQ(calls("cim_connect_refuse_begin bob 7 3"), 1);
    com_user_connect_response(uc, 11, 2, nullptr);
    EXPECT_EQ(calls("cim_connect_refuse_begin bob 11 2"), 1);
    com_user_connect_response(uc, 10, 1, nullptr);
    EXPECT_EQ(uc->pst, kUcst_RemoteResponsePending);
    EXPECT_EQ(calls("cim_connect_accept_begin bob 10 1"), 1);
    EXPECT_FALSE(com_user_hold_missed(uc, 1, 2));
}

// With a request still open, rollover sends one refusal and keeps the node id until the completion
// call. With the call already accepted there is nothing to withdraw, so the id is cleared at once.
// The call list is asked for node 77 either way.
TEST_F(CallDecisions, RolloverWithdrawsAnOpenRequestOnceAndAsksForTheNextEntry)
{
    for (bool open : {true, false}) {
        session_fake::reset();
        T_Uc* uc = contact("bob");
        uc->rollover_node_id = 77;
        uc->st = open ? kUcst_RemoteResponsePending : kUcst_ConnectAccepted;
        com_user_rollover(uc);
        EXPECT_EQ(calls("cim_connect_refuse_begin"), open ? 1 : 0);
        EXPECT_STREQ(uc->response, open ? "Call aborted" : "");
        EXPECT_EQ(calls("cds_call_list_begin - 77"), 1);
        EXPECT_EQ(uc->st, kUcst_Idle);
        // Completion clears the node at once without a withdrawal, else when it is done.
        EXPECT_EQ(uc->rollover_node_id, open ? 77u : 0u);
        // In the second round the node is already 0, so this also checks that a repeated
        // completion does no harm.
        com_user_rollover_complete(uc);
        EXPECT_EQ(uc->rollover_node_id, 0u);
        forget(uc);
    }
}

}  // namespace
