// The peer statement dispatchers against a contact whose call is up: the
// first statement of a request picks its handler (error 3 for a truncated
// one, error 2 for an unknown one, whose followers are not run); replies
// are walked in order; a peer's disconnect; and remote control, including
// requests held while the connection is not ready.
#include "session/user_statements.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/messages.h"
#include "session/cc_ops.h"
#include "session/data_key.h"
#include "session/user_connections.h"
#include "tests/support/session/session_world.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes st(uint8_t type, Bytes body, uint8_t flag = 0)
{
    while (body.size() % 4) body.push_back(0);
    Bytes out = {type, flag, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    for (uint8_t b : body) out.push_back(b);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    for (uint8_t x : b) a.push_back(x);
    return a;
}

class Statements : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        uc = contact("bob");
        uc->st = kUcst_Connected;
        uc->tc = uc->tc_client = tc(7);
        uc->tc->owner = uc;   // the connection the contact made names it
    }
    // Delivers a request; returns the replies it got.
    std::vector<Bytes> request(const Bytes& m)
    {
        auto held = std::make_unique<uint8_t[]>(m.size() + 1);
        std::copy(m.begin(), m.end(), held.get());
        size_t before = core_fake::replies.size();
        com_user_proc_request(uc->tc, &msg, uc, held.get(), held.get() + m.size());
        std::vector<Bytes> out;
        for (size_t i = before; i < core_fake::replies.size(); i++) out.push_back(core_fake::replies[i].data);
        return out;
    }
    void reply(const Bytes& m)
    {
        auto held = std::make_unique<uint8_t[]>(m.size() + 1);
        std::copy(m.begin(), m.end(), held.get());
        com_user_proc_reply(uc->tc, uc, held.get(), held.get() + m.size());
    }
    T_Uc* uc = nullptr;
    T_TtpMsg msg{};
};

TEST_F(Statements, FirstStatementPicksTheHandlerOrAnError)
{
    struct Case {
        const char* what;
        Bytes m;
        Bytes answer;
    };
    const Case cases[] = {
        {"unknown type, then a valid remote control", st(99, {}) + st(kUserSt_RemoteCtrl, {1}), st(1, {}, 2)},
        {"body past the end", Bytes{kUserSt_RemoteCtrl, 0, 0, 8, 1, 0, 0, 0}, st(1, {}, 3)},
        {"header cut short", Bytes{kUserSt_RemoteCtrl, 0}, st(1, {}, 3)},
        {"a screen request too short for its ids", st(kUserSt_ScreenReq, {}),
         st(kUserSt_ScreenHeader, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6})},
        {"file header too short", st(kUserSt_FileNew, {}), st(kUserSt_FileCancel, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"remote control, empty body", st(kUserSt_RemoteCtrl, {}), st(kUserSt_RemoteCtrl, {1, 0, 0, 0})},
        {"remote control, snapshot", st(kUserSt_RemoteCtrl, {3}), st(kUserSt_RemoteCtrl, {3, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        session_fake::reset();
        std::vector<Bytes> out = request(c.m);
        ASSERT_EQ(out.size(), 1u) << c.what;
        // An error statement's text is not compared, only its type and code.
        if (c.answer[0] == 1) {
            ASSERT_GE(out[0].size(), 4u) << c.what;
            EXPECT_EQ(out[0][0], 1) << c.what;
            EXPECT_EQ(out[0][1], c.answer[1]) << c.what;
        } else {
            EXPECT_EQ(out[0], c.answer) << c.what;
        }
        EXPECT_EQ(calls("av_UI_ChatWindow_Open"), c.answer == st(kUserSt_RemoteCtrl, {1, 0, 0, 0}) ? 1 : 0)
            << c.what;
    }
}

TEST_F(Statements, ReplyAppliesEveryStatementInOrderAndStopsAtATruncatedOne)
{
    uc->st = kUcst_ConnectAccepted;
    uc->peer_build = 0;
    Bytes service = st(kUserSt_Service, {kUserService, 32, 60, 'b', 'o', 'b', 0, 1, 0, 0, 0});
    reply(st(1, {}, 0) + service + st(kUserSt_Pin, {0, 0, 0x30, 0x39}));
    EXPECT_EQ(uc->peer_build, 60);
    EXPECT_EQ(uc->peer_mac, 1);   // 32 >> 5 is 1
    // A statement that claims more than is left ends the walk: what came
    // before it took effect, what it would have changed did not.
    Bytes cut = st(kUserSt_Service, {kUserService, 0, 61, 0});
    cut[3] = 40;
    reply(st(kUserSt_Service, {kUserService, 0, 62, 0}) + cut);
    EXPECT_EQ(uc->peer_build, 62);
    EXPECT_EQ(uc->peer_mac, 0);
}

TEST_F(Statements, PeerDisconnectShowsItsReasonAndAnswersWithOurs)
{
    struct Case {
        const char* reason;
        const char* shown;
        uint8_t status;
    };
    for (Case c : {Case{"", "st0", 0}, Case{"Busy now", uss(1), 18}}) {
        session_fake::reset();
        uc->st = kUcst_Connected;
        uc->fst = kUcst_ConnectAccepted;
        Bytes body = {4, 2};
        for (const char* p = c.reason; *p; p++) body.push_back(static_cast<uint8_t>(*p));
        body.push_back(0);
        std::vector<Bytes> out = request(st(kUserSt_Disconnect, body));
        ASSERT_EQ(out.size(), 1u) << c.reason;
        EXPECT_EQ(out[0][0], kUserSt_Disconnect);
        EXPECT_EQ(out[0][4], 1);   // we do not block them
        EXPECT_EQ(uc->st, kUcst_Idle);
        EXPECT_EQ(uc->fst, kUcst_ConnectAccepted);   // a file connection keeps running
        EXPECT_EQ(uc->connect_result, 4);
        EXPECT_EQ(uc->message_result, 2);
        EXPECT_EQ(uc->status, c.status) << c.reason;
        if (c.status == 18) {
            EXPECT_STREQ(uc->response, c.shown);
        }
        EXPECT_EQ(session_fake::state().sounds.back(), kSound_ConnectEnd);
    }
}

TEST_F(Statements, RemoteControlHeldWhileNotReadyGoesOutInOrderAtTheNextEvent)
{
    core_fake::request_result = kComTtp_NotNow;
    EXPECT_FALSE(com_user_request_remote_ctrl(uc, kRemote_Snap));
    EXPECT_FALSE(com_user_request_remote_ctrl(uc, kRemote_OpenChat));
    EXPECT_FALSE(com_user_request_remote_ctrl(uc, kRemote_SnapPreview));
    EXPECT_EQ(uc->remote_requests, 7);
    core_fake::sent.clear();
    core_fake::request_result = kComTtp_Sent;
    // A keep-alive on the connection is the next event.
    com_user_connect_handler(uc->tc, &msg, uc, kMsg_Request, nullptr, 0, nullptr, 0);
    ASSERT_EQ(core_fake::sent.size(), 3u);
    for (uint8_t k = 1; k <= 3; k++) EXPECT_EQ(core_fake::sent[k - 1].data, st(kUserSt_RemoteCtrl, {k, 0, 0, 0}));
    EXPECT_EQ(uc->remote_requests, 0);
    // Any other failure is not remembered.
    core_fake::request_result = kComTtp_Failed;
    EXPECT_FALSE(com_user_request_remote_ctrl(uc, kRemote_OpenChat));
    EXPECT_EQ(uc->remote_requests, 0);
}

TEST_F(Statements, OpenChatReplyIsShownInTheChat)
{
    reply(st(kUserSt_RemoteCtrl, {1, 0, 0, 0}));
    EXPECT_EQ(calls("VT_com_display_message bob has opened chat window"), 1);
}

}  // namespace
