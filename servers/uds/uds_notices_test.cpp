// Notices to the presence server over the transport double with the fake
// clock: the logon it opens (service header, a self-issued ticket the
// domain key opens, the local time), the hold of 60 seconds after a failed
// logon, the limit of four logons in a row with the clock offset taken
// from a refusal for skew, the notice's bytes on the logged-on connection
// and the record stored, a disabled account's notice; and notices to the registration server's
// connection, which go nowhere while none is connected.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "core/tkt_kinds.h"
#include "host/clock.h"
#include "platform/calendar.h"
#include "platform/bytes.h"
#include "platform/strings.h"
#include "servers/uds/uds_admin_srv.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_notices.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/uds_world.h"

namespace {

using core_fake::connects;
using core_fake::sent;

constexpr const char* kCimName = "cim.example.org";
constexpr uint16_t kCimPort = 9947;
const uint8_t kDomainKey[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

std::vector<uint8_t> error_reply(int32_t code, bool with_time, uint32_t time)
{
    uint8_t buf[64];
    int32_t n = com_return_error(buf, sizeof buf, code);
    uint8_t* p = buf + n;
    if (with_time) {
        p = com_pack_com_sta(p, buf + sizeof buf, kSt_Time, 0, 4);
        p = com_pack_long(p, buf + sizeof buf, time);
    }
    return std::vector<uint8_t>(buf, p);
}

class UdsNotices : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset_ttp();
        tr_new_pool(8, 4);
        T_UdsDbtkd rec{};
        rec.svc_type = kSvType_Cim;
        strncpyn(rec.svc_host, kCimName, sizeof rec.svc_host);
        rec.authority.id = 1;
        strncpyn(rec.authority.name, "authority.example.org", sizeof rec.authority.name);
        T_TkDomain d{};
        d.issue = uds_world::kNow - 3600;
        d.expiry = uds_world::kNow + 86400;
        memcpy(d.key, kDomainKey, 16);
        d.domain_id = g_uds_tkd_account;
        strncpyn(d.name, uds_world::kDomain, sizeof d.name);
        const uint8_t authority_key[16] = {1, 2, 3};
        tkt_make_domain_info(&rec.info, &d, authority_key);
        ASSERT_TRUE(uds_db_put_dbtkd(&rec));

        g_uds_svc_dbh = com_service_init("Dornak:");
        ASSERT_NE(g_uds_svc_dbh, nullptr);
        memset(g_uds_svc_key, 0x5A, 16);
        g_uds_hcim = load();
        ASSERT_NE(g_uds_hcim, nullptr);
        account_ = w.add_account("alice", "secret", "alice@example.org");
        acc_ = uds_db_select_account(g_uds_tkd_account, account_);
        ASSERT_NE(acc_, nullptr);
    }

    void TearDown() override
    {
        uds_db_return_uu(acc_);
        uds_notices_reset();
        com_service_shutdown(g_uds_svc_dbh);
        g_uds_svc_dbh = nullptr;
    }

    T_Service* load()
    {
        T_Service* sv = com_load_service(g_uds_svc_dbh, kSvType_Cim, kCimName, kCimPort, "uds", uds_world::kDomain,
                                         g_uds_svc_key);
        if (sv != nullptr) sv->ep = T_TtpEp{0x7F000002, kCimPort, 0};
        return sv;
    }

    // Delivers a connect event for the newest logon.
    void logon_event(int32_t type, std::vector<uint8_t> data = {})
    {
        const core_fake::Connect& c = connects.back();
        uds_svc_connect_handler(c.tc, &msg_, c.context, type, nullptr, 0, data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
    }

    uds_world::World w;
    uint32_t account_ = 0;
    T_UdsAccount* acc_ = nullptr;
    T_TtpMsg msg_{};
};

TEST_F(UdsNotices, AfterAFailedLogonANoticeWaitsSixtySecondsAndFourFailuresInARowStopTheTries)
{
    uds_expire_ticket_cim(acc_);
    ASSERT_EQ(connects.size(), 1u);
    logon_event(kMsg_Aborted);   // unreachable
    EXPECT_EQ(g_uds_hcim->tc, nullptr);
    EXPECT_EQ(connects.size(), 1u) << "a network failure is not retried at once";

    host_clock_fake_advance(30 * 1000);
    uds_account_disable_cim(acc_);
    EXPECT_EQ(connects.size(), 1u) << "30 seconds after the failure";
    host_clock_fake_advance(31 * 1000);
    uds_expire_ticket_cim(acc_);
    ASSERT_EQ(connects.size(), 2u) << "61 seconds after the failure";

    // Refused for clock skew: retried at once with the server's clock.
    logon_event(kMsg_Refused, error_reply(kUdsR_ClockSkew, true, com_local_time() + 500));
    ASSERT_EQ(connects.size(), 3u);
    EXPECT_EQ(g_uds_hcim->clock_offset, 500);
    logon_event(kMsg_Refused, error_reply(kUdsR_TicketCutOff, false, 0));
    ASSERT_EQ(connects.size(), 4u);
    logon_event(kMsg_Refused, error_reply(kUdsR_BadMac, false, 0));
    ASSERT_EQ(connects.size(), 5u);
    logon_event(kMsg_Refused, error_reply(kUdsR_BadMac, false, 0));
    EXPECT_EQ(connects.size(), 5u) << "a fourth failed logon in a row stops the tries";
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(g_uds_transQ.count, 3u) << "the notices stay queued";

    // A queued notice starts the next round no sooner than 60 seconds on.
    uds_expire_ticket_cim(acc_);
    EXPECT_EQ(connects.size(), 5u);
    host_clock_fake_advance(61 * 1000);
    uds_expire_ticket_cim(acc_);
    EXPECT_EQ(connects.size(), 6u);
}

TEST_F(UdsNotices, ALoggedOnServerGetsTheNoticeBytesAndTheRecordIsStored)
{
    uds_expire_ticket_cim(acc_);
    ASSERT_EQ(connects.size(), 1u);
    const core_fake::Connect& c = connects[0];
    EXPECT_EQ(c.ep.address, 0x7F000002u);
    EXPECT_EQ(c.ep.port, kCimPort);
    ASSERT_TRUE(c.has_key);
    EXPECT_EQ(memcmp(c.key, g_uds_hcim->session_key, 8), 0);

    // The logon: service header (presence, from a server), the ticket, the time.
    const uint8_t* p = c.data.data();
    const uint8_t* end = p + c.data.size();
    std::vector<uint8_t> types;
    const uint8_t* auth = nullptr;
    T_ComSt auth_st{};
    while (end - p >= kStHeader) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, end, &st);
        ASSERT_LE(body + st.length, end);
        types.push_back(st.type);
        if (st.type == kSt_ServiceHeader) {
            T_ComSvh h{};
            ASSERT_LE(com_unpack_service_header(body, body + st.length, &h), body + st.length);
            EXPECT_EQ(h.service, kSvc_Cim);
            EXPECT_STREQ(h.name, kCimName);
            EXPECT_EQ(h.application, 2);
        }
        if (st.type == 16) {
            auth = body;
            auth_st = st;
        }
        p = com_unpad_4(body + st.length, end, body);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{kSt_ServiceHeader, 16, kSt_Time}));
    ASSERT_NE(auth, nullptr);
    // Its user section opens under the domain key: the server's own account.
    const uint8_t* s = auth;
    const uint8_t* send = auth + auth_st.length;
    bool user_seen = false;
    while (send - s >= kStHeader) {
        T_ComSt h{};
        const uint8_t* b = tkt_unpack_tkh(s, send, &h);
        ASSERT_LE(b + h.length, send);
        if (h.type == kTk_User) {
            T_TkUser u{};
            int32_t code = -1;
            tkt_decode_user(b, h.length, &code, &u, kDomainKey);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(u.account_id, 0xFFFFFFF0u);
            EXPECT_EQ(u.expiry, uds_world::kNow + 86400) << "capped at the domain's expiry";
            user_seen = true;
        }
        s = b + h.length;
    }
    EXPECT_TRUE(user_seen);

    // Accepted with the server 7 seconds ahead: the notice goes out.
    logon_event(kMsg_Accepted, error_reply(0, true, com_local_time() + 7));
    EXPECT_EQ(g_uds_hcim->clock_offset, 7);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tc, c.tc);
    uint8_t want[16];
    com_pack_com_sta(want, want + 16, kUdsN_ExpireCim, 0, 12);
    be_put32(want + 4, acc_->domain_id);
    be_put32(want + 8, account_);
    be_put32(want + 12, uds_world::kNow);   // packed when queued, before the clock was known
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(want, want + 16));

    // Its reply completes it; the message goes back to the transport.
    std::vector<uint8_t> ok = error_reply(0, false, 0);
    uds_svc_connect_handler(c.tc, &msg_, sent[0].context, kMsg_Reply, nullptr, 0, ok.data(),
                            static_cast<uint32_t>(ok.size()));
    EXPECT_EQ(g_uds_transQ.count, 0u);
    ASSERT_EQ(core_fake::returned.size(), 2u);

    // The next notice goes straight out on the same connection, in the
    // server's clock.
    uds_expire_ticket_cim(acc_);
    ASSERT_EQ(sent.size(), 2u);
    be_put32(want + 12, uds_world::kNow + 7);
    EXPECT_EQ(sent[1].data, std::vector<uint8_t>(want, want + 16));
    EXPECT_EQ(connects.size(), 1u);

    // Disabling the account tells the presence server; with no
    // place-directory record that notice is dropped.
    uds_account_disable(acc_, false);
    acc_ = nullptr;
    ASSERT_EQ(sent.size(), 3u);
    com_pack_com_sta(want, want + 16, kUdsN_DisableCim, 0, 8);
    EXPECT_EQ(sent[2].data, std::vector<uint8_t>(want, want + 12));

    // The record was stored with its offset.
    T_Service* again = load();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->clock_offset, 7);
    com_delete_service(again);
}

TEST_F(UdsNotices, RegistrationNoticesGoOnlyToTheRegistrationServersConnection)
{
    T_UdsPuser pu{};
    strcpy(pu.name, "frank");
    strcpy(pu.email, "frank@example.org");
    strcpy(pu.email_pass, "123456");
    EXPECT_FALSE(uds_udsd_puser_notify(&pu, uds_world::kDomain, 0x7F000005, 0x20390100, 0));
    EXPECT_TRUE(sent.empty());

    g_uds_udsd_tc = w.client();
    EXPECT_TRUE(uds_udsd_puser_notify(&pu, uds_world::kDomain, 0x7F000005, 0x20390100, 0));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tc, w.client());
    EXPECT_EQ(sent[0].data[0], kUdsN_Confirm);
    EXPECT_TRUE(connects.empty()) << "no logon is made to the registration server";
    EXPECT_EQ(g_uds_udsd_transQ.count, 1u);

    // Its reply ends it; a context that is not queued is left alone.
    std::vector<uint8_t> ok = error_reply(0, false, 0);
    int32_t stray = 0;
    uds_udsd_tr_complete(&stray, ok.data(), static_cast<uint32_t>(ok.size()));
    EXPECT_EQ(g_uds_udsd_transQ.count, 1u);
    uds_udsd_tr_complete(sent[0].context, ok.data(), static_cast<uint32_t>(ok.size()));
    EXPECT_EQ(g_uds_udsd_transQ.count, 0u);
}

}  // namespace
