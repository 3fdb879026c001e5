// The deferred-message file against a recorded presence peer: when a
// collection starts; a hundred stored messages are answered at once,
// written to "message_defer" and each handed on once when the stream has
// ended; a logoff hands on what was collected before the contacts close; a
// write that fails hands that push on at once; the quiet time ends a
// stream short of its calls; enciphered messages are read under the key
// of the logon that collected them.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/com_life.h"
#include "crypto/sec_cbc_cts.h"
#include "host/clock.h"
#include "host/file_fault.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "tests/support/core/cim_world.h"

namespace {

namespace cf = core_fake;

class CimDefer : public CimWorld {
protected:
    std::string path()
    {
        char p[256];
        EXPECT_TRUE(com_make_client_path(p, "alice", nullptr));
        return std::string(p) + "message_defer";
    }
    // The texts handed to contacts, in order.
    static std::vector<std::string> delivered() { return lines("com_user_recv_cmh"); }
};

TEST_F(CimDefer, StartsOnlyForALargeBacklog)
{
    struct Case {
        uint32_t missed, messages;
        bool starts;
    };
    for (Case k : {Case{7, 99, false}, Case{8, 56, true}, Case{0, 100, true}, Case{8, 55, false}}) {
        SCOPED_TRACE(std::to_string(k.missed) + " " + std::to_string(k.messages));
        cim_clt_defer_init(k.missed, k.messages);
        EXPECT_EQ(cim_clt_defer_collecting(), k.starts);
        EXPECT_EQ(db_os_file_exists(path().c_str()), k.starts ? 1 : 0);
        cim_clt_defer_logoff();
    }
}

TEST_F(CimDefer, HundredStoredMessagesEachDeliveredOnce)
{
    cim_clt_defer_init(0, 100);
    ASSERT_TRUE(cim_clt_defer_collecting());
    for (int i = 0; i < 100; i++) {
        const char* who = i % 2 ? "bob" : "carol";
        ASSERT_EQ(push(text_push(who, 20 + static_cast<uint32_t>(i % 2), "m" + std::to_string(i))), 0) << i;
    }
    EXPECT_TRUE(delivered().empty());   // answered, not yet handed on
    EXPECT_GT(db_os_file_size(path().c_str()), 100u * 60);
    cim_clt_defer_proc();   // the stream has ended: all 100 messages came
    std::vector<std::string> got = delivered();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; i++) {
        const char* who = i % 2 ? "bob" : "carol";
        EXPECT_EQ(got[static_cast<size_t>(i)], std::string("com_user_recv_cmh ") + who + " m" + std::to_string(i) + " 1024 0 0");
    }
    EXPECT_FALSE(cim_clt_defer_collecting());
    EXPECT_EQ(db_os_file_exists(path().c_str()), 0);
    cim_clt_defer_proc();
    EXPECT_EQ(delivered().size(), 100u);
    // Later pushes go straight to their contacts.
    EXPECT_EQ(push(text_push("bob", 21, "live")), 0);
    EXPECT_EQ(cf::last("com_user_recv_cmh"), "com_user_recv_cmh bob live 1024 0 0");
}

TEST_F(CimDefer, LogoffHandsOnTheCollectionBeforeTheContactsClose)
{
    cim_clt_defer_init(10, 100);
    for (int i = 0; i < 5; i++) ASSERT_EQ(push(text_push("dave", 30, "d" + std::to_string(i))), 0);
    ASSERT_EQ(push(log_push({from("erin", 31, kCmh_Call)})), 0);
    EXPECT_TRUE(delivered().empty());
    com_client_logoff(1);
    std::vector<std::string> order;
    for (const std::string& c : cf::calls)
        if (c.rfind("com_user_recv_cmh", 0) == 0 || c == "com_ab_logoff") order.push_back(c);
    EXPECT_EQ(order, (std::vector<std::string>{"com_user_recv_cmh dave d0 1024 0 0", "com_user_recv_cmh dave d1 1024 0 0",
                                               "com_user_recv_cmh dave d2 1024 0 0", "com_user_recv_cmh dave d3 1024 0 0",
                                               "com_user_recv_cmh dave d4 1024 0 0", "com_user_recv_cmh erin - 0 0 0",
                                               "com_ab_logoff"}));
    EXPECT_EQ(db_os_file_exists(path().c_str()), 0);
    EXPECT_FALSE(cim_clt_defer_collecting());
}

TEST_F(CimDefer, FailedWriteHandsThatPushOnAtOnce)
{
    cim_clt_defer_init(0, 100);
    ASSERT_EQ(push(text_push("frank", 40, "kept")), 0);
    host_file_fault_fail(kFopWrite, 1);
    ASSERT_EQ(push(text_push("frank", 40, "now")), 0);
    host_file_fault_clear();
    EXPECT_EQ(delivered(), (std::vector<std::string>{"com_user_recv_cmh frank now 1024 0 0"}));
    EXPECT_FALSE(cim_clt_defer_collecting());
    ASSERT_EQ(push(text_push("frank", 40, "after")), 0);
    EXPECT_EQ(cf::last("com_user_recv_cmh"), "com_user_recv_cmh frank after 1024 0 0");
    // What was written before the failure is handed on at the next pass.
    cim_clt_defer_proc();
    EXPECT_EQ(cf::last("com_user_recv_cmh"), "com_user_recv_cmh frank kept 1024 0 0");
    EXPECT_EQ(delivered().size(), 3u);
}

// All messages came but fewer calls than announced: the stream ends once
// it has been quiet for more than 5 seconds. Call-log records are skipped
// when more than 32 came.
TEST_F(CimDefer, QuietEndsAStreamShortOfItsCalls)
{
    cim_clt_defer_init(40, 60);
    for (int i = 0; i < 60; i++) ASSERT_EQ(push(text_push("gina", 50, "g")), 0);
    std::vector<T_Cmh> calls;
    for (int i = 0; i < 33; i++) calls.push_back(from("hank", 51, kCmh_Call));
    ASSERT_EQ(push(log_push(calls)), 0);
    cim_clt_defer_proc();
    EXPECT_TRUE(delivered().empty());
    host_clock_fake_advance(5000);
    cim_clt_defer_proc();
    EXPECT_TRUE(delivered().empty());
    host_clock_fake_advance(1000);
    cim_clt_defer_proc();
    std::vector<std::string> got = delivered();
    EXPECT_EQ(got.size(), 60u);   // the 33 call-log records were skipped
    EXPECT_EQ(std::count(got.begin(), got.end(), "com_user_recv_cmh gina g 1024 0 0"), 60);
}

TEST_F(CimDefer, EncipheredMessagesReadUnderTheCollectingLogonsKey)
{
    cim_clt_defer_init(0, 100);
    uint8_t data_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes stored(32);
    memcpy(stored.data(), data_key, 16);
    memcpy(stored.data() + 16, "secret", 7);
    sec_encrypt(stored.data() + 16, 16, data_key);
    ASSERT_EQ(push(message_push(from("ivan", 60, kCmh_Secret), stored.data(), 32)), 0);
    // A new logon draws a new key: the collection is handed on under its own.
    for (int i = 0; i < 16; i++) g_hcim->session_key[i] = static_cast<uint8_t>(0x90 + i);
    cim_clt_defer_init(0, 100);
    EXPECT_EQ(delivered(), (std::vector<std::string>{"com_user_recv_cmh ivan secret 1024 0 0"}));
    EXPECT_TRUE(cim_clt_defer_collecting());
}

}  // namespace
