// One receiver that stops reading while another user floods it: its waiting
// status pushes collapse to one per watched user, it holds no more than its
// share of the transaction pool, it is dropped once its queue stays full,
// and meanwhile an honest user's message is pushed live. The pool is made
// small for the test so that the flood takes a few hundred requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "core/com_trans.h"
#include "servers/cim/cim_cmh_test_util.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_cmh_test;

constexpr int32_t kPool = 64;    // transactions for the whole server
constexpr int32_t kShare = 8;    // one user's share of them

// A query of the sender's status that watches one user.
Bytes watch(uint32_t account, uint8_t status)
{
    Bytes b{0, status};
    uint8_t x[9];
    cim_pack_query_notify(x, x + 9, kDomainId, account, 0x80);
    b.insert(b.end(), x, x + 9);
    return statement(kCim_Query, b);
}

Bytes text_to(uint32_t account, const char* text)
{
    Header h;
    h.to = account;
    return cmh_request(kCim_Message, h, text);
}

class CimFlood : public ::testing::Test {
protected:
    void SetUp() override
    {
        tr_delete_pool();
        tr_new_pool(8, kPool / 8);
        g_cim_tr_user_most = kShare;
    }
    Conn* logon(uint32_t account, const char* name)
    {
        Who who;
        who.account = account;
        who.name = name;
        Conn* c = w.logon(who);
        EXPECT_EQ(c->result, 0);
        return c;
    }
    static T_CimCu* user(Conn* c) { return static_cast<T_CimCu*>(c->tc.owner); }
    World w;
};

// The statuses of the pushes 57 a connection was sent, in order.
std::vector<uint8_t> statuses(const std::vector<core_fake::Sent>& sent)
{
    std::vector<uint8_t> out;
    for (const auto& s : sent) {
        if (s.data.empty() || s.data[0] != kCim_Notify) continue;
        char domain[32], name[16];
        uint8_t status = 0;
        cim_unpack_notify(s.data.data() + kStHeader, s.data.data() + s.data.size(), domain, name, &status);
        out.push_back(status);
    }
    return out;
}

TEST_F(CimFlood, ANewerStatusReplacesAnOlderOneWaitingForTheSameReceiver)
{
    Conn* s = logon(9, "silent");
    Conn* a = logon(5, "alice");
    Conn* c = logon(6, "carl");
    core_fake::request_result = kComTtp_NotNow;   // the receiver's window is shut
    for (uint8_t status = 1; status <= 100; status++) w.request(a, watch(9, status));
    w.request(c, watch(9, 7));
    EXPECT_EQ(user(s)->trq.count, 2u) << "one waiting push per watched user";
    core_fake::request_result = kComTtp_Sent;
    core_fake::sent.clear();
    cim_tr_submit_transq(user(s));
    EXPECT_EQ(statuses(pushes_to(s)), (std::vector<uint8_t>{100, 7})) << "the latest status, in queue order";
}

TEST_F(CimFlood, ASilentReceiverHoldsItsShareIsDroppedAndOthersStayLive)
{
    Conn* s = logon(9, "silent");
    Conn* a = logon(5, "alice");
    Conn* b = logon(6, "bob");
    Conn* h = logon(7, "honest");
    LogCapture log;
    int live = 0;
    // The silent receiver takes every push and answers none.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 2 * kPool / 3; i++) {
            EXPECT_EQ(reply_code(w.request(a, text_to(9, "flood"))), 0);
            w.request(a, watch(9, static_cast<uint8_t>(1 + (i & 1))));
        }
        EXPECT_LE(user(s) ? user(s)->trq.count : 0u, static_cast<uint32_t>(kShare));
        // An honest message in the middle of the flood goes out at once.
        core_fake::sent.clear();
        EXPECT_EQ(reply_code(w.request(b, text_to(7, "are you there"))), 0);
        for (const core_fake::Sent& p : pushes_to(h)) {
            Pushed m = read_push(p.data, kCim_MessagePush);
            if (m.found && m.text == "are you there") live++;
            answer_push(h, p, error_reply(0));
        }
    }
    EXPECT_EQ(live, 3) << "every honest message was pushed live during the flood";
    ASSERT_EQ(std::count(core_fake::disconnected.begin(), core_fake::disconnected.end(), &s->tc), 1)
        << "the silent connection is dropped once";
    EXPECT_EQ(log.count("stays full: connection dropped"), 1);
    // The transport reports it gone: its pushes fail, and what they carried
    // waits in its store for its next logon.
    drop(s);
    T_CimCu* gone = cim_db_select_user(kDomainId, 9);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->logged_on, 0);
    cim_db_return_user(gone);
    Conn* back = logon(9, "silent");
    EXPECT_GT(welcome_counts(back).first, 0) << "the flood's messages were stored, not lost";
    EXPECT_EQ(user(back)->tr_dead, false);
}

// A stored log larger than one user's share is still delivered whole when
// its owner asks for it.
TEST_F(CimFlood, ALogLargerThanTheShareIsDeliveredWhole)
{
    drop(logon(9, "silent"));   // its record exists, it is offline
    Conn* a = logon(5, "alice");
    const std::string text(900, 'x');
    for (int i = 0; i < 12 * kShare; i++) EXPECT_EQ(reply_code(w.request(a, text_to(9, text.c_str()))), 0);
    Conn* s = logon(9, "silent");
    core_fake::sent.clear();
    EXPECT_EQ(reply_code(w.request(s, statement(kCim_GetLog, {}))), 0);
    int messages = 0;
    const auto sent = pushes_to(s);
    EXPECT_GT(sent.size(), static_cast<size_t>(kShare));
    for (const core_fake::Sent& p : sent) {
        const uint8_t* q = p.data.data();
        const uint8_t* lim = q + p.data.size();
        while (q < lim) {
            T_ComSt st{};
            const uint8_t* b = com_unpack_com_st(q, lim, &st);
            if (b > lim || st.length > lim - b) break;
            messages += st.type == kCim_MessagePush;
            q = b + st.length;
        }
        answer_push(s, p, error_reply(0));
    }
    EXPECT_EQ(messages, 12 * kShare);
    EXPECT_EQ(user(s)->trq.count, 0u);
}

}  // namespace
