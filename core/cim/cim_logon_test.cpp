// The presence logon against a recorded presence peer: the test answers at
// the transport's interface (the double of the core's glue). The logon
// waits on the address lookup, goes out with its statements, and its
// reply's welcome is read; the result rows retry with a corrected clock or
// a fresh address as often as they should; the welcome asks for a new
// ticket below a third of its lifetime; pushes are answered with the
// right code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/core/home_world.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cf = core_fake;

using home_world::add;

void add_st(Bytes& m, uint8_t type, const Bytes& body)
{
    add(m, [&](uint8_t* p, uint8_t* lim) {
        p = com_pack_com_sta(p, lim, type, 0, static_cast<uint16_t>((body.size() + 3) / 4 * 4));
        p = com_pack_mem(p, lim, body.data(), static_cast<uint32_t>(body.size()));
        return com_pad_4(p, lim, p - body.size());
    });
}

class CimLogon : public HomeWorld {
protected:
    void SetUp() override
    {
        HomeWorld::SetUp();
        g_cim_state = T_ServiceState{};
        g_cim = T_CimClient{};
        g_hcim = load_home(kSvType_Cim, "cim.example.org", kPortCim);
        ASSERT_NE(g_hcim, nullptr);
    }

    void answer_lookup() { HomeWorld::answer_lookup(7); }

    // A logon reply: result, version, then the server header, welcome and public endpoint.
    Bytes logon_reply(uint16_t messages, uint16_t missed)
    {
        Bytes r = error_reply(0);
        add(r, [](uint8_t* p, uint8_t* lim) {
            p = com_pack_com_sta(p, lim, kSt_Version, 0, 4);
            return com_srv_pack_vers(p, lim, 0x0201);
        });
        add_st(r, kCim_ServiceHeader, {2, 32, 57, 'c', 0});
        T_CimWelcome w{1500, 0, 0, messages, missed, {0x0A000063, 9940, 0}, "Server says hi"};
        add(r, [&](uint8_t* p, uint8_t* lim) { return cim_srv_pack_welcome(p, lim, &w); });
        return r;
    }
    // Starts a logon and runs it to its connect.
    void connect()
    {
        ASSERT_TRUE(cim_home_logon_begin(nullptr, 0));
        pump();
        answer_lookup();
        ASSERT_FALSE(cf::connects.empty());
    }
};

TEST_F(CimLogon, WaitsOnTheLookupSendsItsStatementsAndReadsTheWelcome)
{
    ASSERT_TRUE(cim_home_logon_begin(nullptr, 0));
    pump();
    ASSERT_EQ(cf::lookups.size(), 1u);
    EXPECT_TRUE(cf::connects.empty());
    answer_lookup();
    ASSERT_EQ(cf::connects.size(), 1u);
    EXPECT_EQ(cf::connects[0].ep.address, 0x0A000007u);
    EXPECT_EQ(cf::connects[0].ep.port, kPortCim);
    EXPECT_TRUE(cf::connects[0].has_key);   // the session key's first 8 bytes
    EXPECT_EQ(memcmp(cf::connects[0].key, g_hcim->session_key, 8), 0);
    std::vector<uint8_t> types;
    for (auto& s : statements(cf::connects[0].data)) types.push_back(s.first);
    EXPECT_EQ(types, (std::vector<uint8_t>{kCim_ServiceHeader, kCim_Ticket, kCim_Time, kCim_EpPrivate, kCim_UuKey}));
    EXPECT_EQ(g_cim_state.state, kSs_LogonInProgress);

    deliver(kMsg_Accepted, logon_reply(20, 12));
    EXPECT_EQ(g_cim_state.state, kSs_LoggedOn);
    EXPECT_EQ(g_cim_state.logged_on_once, 1);
    EXPECT_EQ(g_cim_state.server_build, 57);
    EXPECT_EQ(cim_get_my_ep().address, 0x0A000063u);
    std::string welcome = cf::last("ui_com_logon_set_status_welcome");
    EXPECT_NE(welcome.find("Welcome alice@example.org"), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("20 messages.  12 missed calls."), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("Server says hi"), std::string::npos) << welcome;
    EXPECT_EQ(cf::last("com_ui_logon_complete"), "com_ui_logon_complete 1 0");
    EXPECT_EQ(cf::count("com_user_new"), 1);
    EXPECT_EQ(g_hcim->last_good.address, 0x0A000007u);

    // 20 and 13 pass the patience line: the server's text gives way.
    deliver(kMsg_Disconnected, {});
    g_cim_state.state = kSs_Off;
    g_hcim->tc = nullptr;
    T_CimWelcome w{1500, 0, 0, 20, 13, {}, "Server says hi"};
    cim_clt_proc_welcome(g_hcim, &w);
    welcome = cf::last("ui_com_logon_set_status_welcome");
    EXPECT_EQ(welcome.find("Server says hi"), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("Please be patient"), std::string::npos) << welcome;
}

TEST_F(CimLogon, ClockSkewCorrectsTheOffsetAndQueuesTheLogonAgain)
{
    connect();
    Bytes r(16);
    r.resize(static_cast<size_t>(com_return_error(r.data(), 16, kCom_ClockSkew)));
    be_put32(r.data() + 8, com_local_time() + 300);
    deliver(kMsg_Refused, r);
    EXPECT_EQ(g_hcim->clock_offset, 300);
    EXPECT_EQ(cf::connects.size(), 2u);   // the address is still known
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 0);
}

// Code 33: a client never logged on drops the address at its first
// failure and looks it up again; one logged on before only at every 16th.
TEST_F(CimLogon, NoAnswerDropsTheAddressFirstTimeOrEverySixteenth)
{
    connect();
    deliver(kMsg_Aborted, {});
    EXPECT_EQ(g_hcim->ep.address, 0u);
    EXPECT_EQ(g_hcim->ticket.held, 0);
    EXPECT_EQ(cf::count("com_ui_logon_complete"), 0);

    g_cim_state = T_ServiceState{};
    g_cim_state.logged_on_once = 1;
    g_hcim->ticket.held = 1;
    int dropped_at = 0;
    for (int i = 1; i <= 16 && dropped_at == 0; i++) {
        g_hcim->tc = nullptr;
        g_hcim->ep.address = 0x0A000007;
        cf::connects.clear();
        ASSERT_TRUE(cim_home_logon_begin(nullptr, 0));
        pump();
        ASSERT_EQ(cf::connects.size(), 1u);
        cf::Connect c = cf::connects.back();
        uint8_t none[1] = {};
        c.handler(c.tc, nullptr, c.context, kMsg_Refused, nullptr, 0, none, 0);
        if (g_hcim->ep.address == 0) dropped_at = i;
        tr_delete_transQ(&g_com_transQ);
        tr_init_transQ(&g_com_transQ);
    }
    EXPECT_EQ(dropped_at, 16);
}

TEST_F(CimLogon, TicketRenewedBelowAThirdOfItsLifetime)
{
    for (auto [left, renew] : {std::pair{1000u, true}, std::pair{1200u, false}}) {
        T_CimWelcome w{left, 0, 0, 0, 0, {}, ""};
        EXPECT_EQ(cim_clt_proc_welcome(g_hcim, &w), renew) << left;
    }
}

// An unknown push gets 2 and its time is taken; the user-to-user
// statements that follow a pushed response are skipped, not refused.
TEST_F(CimLogon, PushCodes)
{
    Bytes time_and_90;
    add_st(time_and_90, kCim_Time, {0, 0, 0, 0});
    be_put32(time_and_90.data() + 4, com_local_time() + 77);
    add_st(time_and_90, 90, {1, 2, 3, 4});
    EXPECT_EQ(cim_clt_proc_push(time_and_90.data(), static_cast<uint32_t>(time_and_90.size())), kCom_Unknown);
    EXPECT_EQ(g_hcim->clock_offset, 77);

    Bytes uu;
    uint8_t ua[kUAddrWire];
    cim_pack_uaddr(ua, ua + sizeof ua, nullptr);
    add_st(uu, kCim_UAddr, Bytes(ua, ua + sizeof ua));
    add_st(uu, kCim_UuTicket, {0, 0, 0, 0});
    EXPECT_EQ(cim_clt_proc_push(uu.data(), static_cast<uint32_t>(uu.size())), kCom_Ok);

    Bytes cut = time_and_90;
    cut.resize(cut.size() - 2);
    EXPECT_EQ(cim_clt_proc_push(cut.data(), static_cast<uint32_t>(cut.size())), kCom_Malformed);
    cut.resize(6);
    EXPECT_EQ(cim_clt_proc_push(cut.data(), static_cast<uint32_t>(cut.size())), kCom_Malformed);
}

TEST_F(CimLogon, DisplayTextEmptyAndCut)
{
    Bytes empty;
    add(empty, [](uint8_t* p, uint8_t* lim) {
        uint8_t* st = p;
        p = cim_srv_pack_display_text(p + 4, lim, 1, 0, nullptr);
        com_pack_com_sta(st, lim, kCim_DisplayText, 0, static_cast<uint16_t>(p - st - 4));
        return p;
    });
    EXPECT_EQ(cim_clt_proc_push(empty.data(), static_cast<uint32_t>(empty.size())), 0);
    EXPECT_EQ(cf::last("VT_com_display_text"), "VT_com_display_text 0 \"\" 0");

    Bytes text(3000, 'a');
    Bytes big(3100);
    uint8_t* end = cim_srv_pack_display_text(big.data() + 4, big.data() + big.size(), 1, 3000, text.data());
    com_pack_com_sta(big.data(), end, kCim_DisplayText, 0, static_cast<uint16_t>(end - big.data() - 4));
    cim_clt_proc_push(big.data(), static_cast<uint32_t>(end - big.data()));
    EXPECT_EQ(cf::last("VT_com_display_text"), "VT_com_display_text 0 " + std::string(2047, 'a') + " 2048");
}

}  // namespace
