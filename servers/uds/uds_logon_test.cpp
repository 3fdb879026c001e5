// The server's front door over the transport double: service logons
// accepted, refused and redirected with their codes; bad requests answered
// with their codes while the connection keeps being served; keep-alives
// from clients answered and disconnected.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/com_statement.h"
#include "core/server_calls.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/uds_world.h"

namespace {

using Bytes = std::vector<uint8_t>;
using uds_world::reply_code;

// A service header: service byte, version, build, name, padding, application.
Bytes logon(uint8_t service, uint8_t version, uint8_t build, const char* name, bool with_app = true)
{
    uint8_t b[128];
    uint8_t* lim = b + sizeof b;
    uint8_t* p = com_pack_byte(b + kStHeader, lim, service);
    p = com_pack_byte(p, lim, version);
    p = com_pack_byte(p, lim, build);
    p = com_pack_string(p, lim, name);
    p = com_pad_4(p, lim, b);
    if (with_app) p = com_pack_mem(p, lim, "\x01\x00\x00\x00", 4);
    com_pack_com_sta(b, lim, kSt_ServiceHeader, 0, static_cast<uint16_t>(p - b - kStHeader));
    return Bytes(b, p);
}

class UdsLogon : public ::testing::Test {
protected:
    void SetUp() override { core_fake::reset_ttp(); }
    void TearDown() override { core_fake::reset_ttp(); }

    // Runs a logon on a fresh record; the result and the reply.
    int32_t run_logon(const Bytes& req, Bytes* reply)
    {
        tc = T_ComTtpTc{};
        tc.ep = T_TtpEp{0x7F000009, 50000, 0};
        uint8_t buf[kComTtpConnectReply];
        uint32_t n = sizeof buf;
        int32_t r = uds_server_proc_logon(&tc, nullptr, req.data(), req.data() + req.size(), buf, &n);
        reply->assign(buf, buf + n);
        return r;
    }

    // One request through the connection's handler; the reply it sent.
    Bytes request(const Bytes& req)
    {
        core_fake::replies.clear();
        T_TtpMsg msg{};
        Bytes copy = req;
        w.client()->handler(w.client(), &msg, nullptr, kMsg_Request, copy.data(), static_cast<uint32_t>(copy.size()),
                            nullptr, 0);
        EXPECT_EQ(core_fake::replies.size(), 1u);
        return core_fake::replies.empty() ? Bytes{} : core_fake::replies.back().data;
    }

    uds_world::World w;
    T_ComTtpTc tc{};
};

TEST_F(UdsLogon, OldBuildIsRefusedAndNewerIsAcceptedWithTheServerTime)
{
    Bytes reply;
    EXPECT_EQ(run_logon(logon(1, 0x20, 14, "example.org"), &reply), 2);
    EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), kUdsR_OldBuild);
    EXPECT_EQ(reply.size(), 4u);

    ASSERT_EQ(run_logon(logon(1, 0x20, 15, "example.org"), &reply), 0);
    ASSERT_EQ(reply.size(), 8u);   // one time statement
    uint32_t t = 0;
    EXPECT_EQ(com_unpack_time(reply.data(), reply.data() + reply.size(), &t), reply.data() + 8);
    EXPECT_EQ(t, uds_world::kNow);
    EXPECT_EQ(tc.handler, uds_server_connect_handler);
    T_UdsUserWord word = uds_user_word(&tc);
    EXPECT_EQ(word.version, 0x20);
    EXPECT_EQ(word.build, 15);
    EXPECT_EQ(word.app, 1);
}

TEST_F(UdsLogon, UnknownServiceVirtualDomainAndBadMac)
{
    Bytes reply;
    EXPECT_EQ(run_logon(logon(1, 0x20, 57, "nowhere.org"), &reply), 2);
    EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), kUdsR_NoDomain);
    EXPECT_EQ(reply.size(), 4u);   // code 29 alone
    EXPECT_EQ(tc.handler, nullptr);

    ASSERT_TRUE(uds_db_put_virtd("other.org", 0x0A000002, 9950));
    EXPECT_EQ(run_logon(logon(1, 0x20, 57, "other.org"), &reply), 1);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_code(reply.data(), 16), kUdsR_NoDomain);
    uint32_t address = 0;
    uint16_t port = 0, raw = 0;
    com_unpack_redirect(reply.data() + 4, reply.data() + 16, &address, &port, &raw);
    EXPECT_EQ(address, 0x0A000002u);
    EXPECT_EQ(raw, 9950);

    // A service byte of a domain record that exists but for another service.
    EXPECT_EQ(run_logon(logon(2, 0x20, 57, "example.org"), &reply), 2);
    EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), kUdsR_NoDomain);

    core_fake::auth_ok = false;
    EXPECT_EQ(run_logon(logon(1, 0x20, 57, "example.org"), &reply), 2);
    EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), kUdsR_BadMac);
    EXPECT_EQ(tc.owner, nullptr);
}

TEST_F(UdsLogon, TruncatedLogonsAreRefusedWithoutReadingPastTheirEnd)
{
    Bytes full = logon(1, 0x20, 57, "example.org");
    for (size_t n = 0; n < full.size(); n++) {
        Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        Bytes reply;
        int32_t r = run_logon(cut, &reply);
        // Only a logon whose service name is whole may pass (the core refuses
        // a statement that runs past the request before it gets here).
        if (r == 0) EXPECT_GE(n, size_t{4 + 3 + 12}) << n;
        else EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), kUdsR_NoDomain) << n;
    }
}

struct BadRequest {
    const char* what;
    Bytes bytes;
    int32_t code;
};

TEST_F(UdsLogon, BadRequestsGetTheirCodesAndTheConnectionKeepsServing)
{
    const std::vector<BadRequest> cases = {
        {"statement 20 at the top", {20, 1, 0, 0}, kUdsR_NotHandled},
        {"an authenticated block without a ticket", {18, 1, 0, 0}, kTk_UnknownDomain},
        {"a body past its end", {17, 1, 0, 40, 9, 0, 0, 0}, kUdsR_BadFormat},
        {"a header cut short", {17, 1}, kUdsR_NotHandled},
        {"a TGT request with no sections", {17, 1, 0, 0}, kUdsR_UnknownAccount},
        {"a TGT request whose section runs past it", {17, 1, 0, 4, 9, 0, 0, 200}, kTk_Malformed},
        {"a registration while registration is off", {48, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         kUdsR_TotalLimit},
    };
    for (const BadRequest& c : cases) {
        Bytes reply = request(c.bytes);
        EXPECT_EQ(reply_code(reply.data(), static_cast<uint32_t>(reply.size())), c.code) << c.what;
        EXPECT_TRUE(core_fake::disconnected.empty()) << c.what;
    }
    // Statement 19 is answered with nothing at all.
    EXPECT_TRUE(request({19, 0, 0, 0}).empty());

    // Still serving: a real ticket-granting request gets its ticket.
    ASSERT_NE(w.add_account("alice", "secret", "alice@example.org"), 0u);
    uint8_t req[512], s[16];
    uint32_t n = uds_world::tgt_request(uds_world::TgtAsk{}, req, sizeof req, s);
    Bytes reply = request(Bytes(req, req + n));
    T_Ticket t;
    EXPECT_EQ(uds_world::open_tgt(reply.data(), static_cast<uint32_t>(reply.size()), s, &t), 0);
}

TEST_F(UdsLogon, RegistrationOffAnswers48WithItsText)
{
    Bytes reply = request({48, 0, 0, 0});
    ASSERT_GE(reply.size(), 8u);
    int32_t code = 0;
    char text[256];
    com_unpack_error_text(reply.data(), reply.data() + reply.size(), &code, text, sizeof text);
    EXPECT_EQ(code, kUdsR_TotalLimit);
    EXPECT_STREQ(text, "Account creation not available on this domain.");
}

TEST_F(UdsLogon, KeepAliveFromAClientIsAnsweredAndDisconnectedFromTheRegistrationServerOnlyAnswered)
{
    Bytes reply = request({});
    EXPECT_TRUE(reply.empty());
    ASSERT_EQ(core_fake::disconnected.size(), 1u);
    EXPECT_EQ(core_fake::disconnected[0], w.client());

    core_fake::disconnected.clear();
    g_uds_udsd_tc = w.client();
    request({});
    EXPECT_TRUE(core_fake::disconnected.empty());

    // Its time-out forgets the registration server's connection.
    T_TtpMsg msg{};
    uds_server_connect_handler(w.client(), &msg, nullptr, kMsg_Timeout, nullptr, 0, nullptr, 0);
    EXPECT_EQ(g_uds_udsd_tc, nullptr);
}

}  // namespace
