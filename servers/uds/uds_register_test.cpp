// Registration requests over the transport double: refusals before
// anything is stored (no registration server, a body that does not open, a
// domain not served, bad, reserved or taken names), a new name's
// provisional user made and answered, re-mailing held back for 180 s, and
// the address rate limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com_statement.h"
#include "host/clock.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_logon.h"
#include "servers/uds/uds_register.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/servers/uds_world.h"

namespace {

using uds_world::RegAsk;

// Sends sealed registration requests through uds_proc_request and checks the code and text that
// come back, together with the store and the log. The fixture's ask builds the request, dispatches
// it and unpacks the reply into an Answer. Time is moved by a fake clock, so lifetimes and pauses
// need no waiting. The rate-limit test also calls the limiter directly, on a table of its own.
struct Answer {
    int32_t code;
    std::string text;
};

class UdsRegister : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset_ttp();
        // Two hours, which is where "within 2 hours" in the expected answer comes from.
        g_uds_puser_expire_secs = 7200;
        // The same client connection stands in for the registration server; without one every
        // request would be refused.
        g_uds_udsd_tc = w.client();
    }

    Answer ask(const RegAsk& a, bool flip = false)
    {
        uint8_t req[1024], reply[kUdsReplyBuffer];
        uint32_t n = uds_world::reg_request(a, req, sizeof req);
        // Flips one bit in the last byte of the finished request, so that its body no longer
        // opens.
        if (flip) req[n - 1] ^= 0x20;
        // Room on entry, length of the reply on return.
        uint32_t len = sizeof reply;
        uds_proc_request(w.client(), nullptr, req, req + n, reply, &len);
        Answer out{-1, ""};
        char text[256] = {};
        com_unpack_error_text(reply, reply + len, &out.code, text, sizeof text);
        out.text = text;
        return out;
    }

    uds_world::World w;
};

TEST_F(UdsRegister, RefusalsBeforeAnythingIsStored)
{
    ASSERT_NE(w.add_account("grace", "secret", "grace@example.org"), 0u);
    T_UdsPuser held{};
    // Stamped with the current time so the record counts as live; an expired one would be removed
    // and its name given out.
    held.time = uds_world::kNow;
    strcpy(held.name, "heidi");
    strcpy(held.email, "heidi@other.org");
    ASSERT_TRUE(uds_db_create_puser(&held));
    struct Case {
        const char* what;
        RegAsk ask;
        int32_t code;
        const char* text;
    } cases[] = {
        {"a domain not served", RegAsk{"nowhere.org"}, kUdsR_DomainNotServed, "Sorry, nowhere.org domain does not exist."},
        {"a bad name", RegAsk{uds_world::kDomain, "a"}, kUdsR_BadName,
         "Sorry, a is not a valid user name.  Please try another."},
        {"a reserved name", RegAsk{uds_world::kDomain, "theDorNak1"}, kUdsR_UserExists,
         "Sorry, theDorNak1 is already in use.  Please try another."},
        {"a name with another address", RegAsk{uds_world::kDomain, "grace", "g@other.org"}, kUdsR_UserExists,
         "Sorry, grace is already in use.  Please try another."},
        {"a name held by a live provisional user", RegAsk{uds_world::kDomain, "heidi", "h@example.org"},
         kUdsR_UserExists, "Sorry, heidi is already in use.  Please try another."},
        {"recovery of an unknown address", RegAsk{uds_world::kDomain, "", "who@example.org", 1}, kUdsR_UnknownEmail,
         "E-mail address who@example.org does not exist."},
        {"an unconfirmed address", RegAsk{uds_world::kDomain, "ivan", "*ivan@example.org"}, kUdsR_EmailRefused,
         "Sorry, *ivan@example.org is not a valid e-mail for Dornak registration."},
    };
    for (const Case& c : cases) {
        Answer r = ask(c.ask);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
    Answer r = ask(RegAsk{}, true);
    EXPECT_EQ(r.code, kUdsR_BadSeal);
    EXPECT_EQ(r.text, "Failure:  unexpected error 15");
    // Comes last, because from here on requests are refused before their bodies are opened.
    g_uds_udsd_tc = nullptr;
    EXPECT_EQ(ask(RegAsk{}).code, kUdsR_NoRegServer);
    T_UdsPuser* none = uds_db_select_puser("frank");
    EXPECT_EQ(none, nullptr);
    uds_db_return_puser(none, false);
}

TEST_F(UdsRegister, NewNameGetsAProvisionalUserAndIsNotMailedAgainWithin180Seconds)
{
    LogCapture log;
    // Mixed case on purpose: the stored address and the answer must show it in lower case.
    Answer r = ask(RegAsk{uds_world::kDomain, "Frank", "Frank@Example.org"});
    EXPECT_EQ(r.code, kUdsR_Ok);
    EXPECT_EQ(r.text,
              "Your Dornak logon password has been sent to frank@example.org.\nPlease check your mail.  If your "
              "password does not arrive, press Help.\nPlease logon within 2 hours.");
    T_UdsPuser* pu = uds_db_select_puser("frank");
    ASSERT_NE(pu, nullptr);
    EXPECT_EQ(pu->state, kUdsPu_New);
    EXPECT_STREQ(pu->email, "frank@example.org");
    EXPECT_EQ(strlen(pu->email_pass), 6u);
    EXPECT_EQ(strlen(pu->user_pass), 6u);
    EXPECT_EQ(pu->address, 0x7F000005u);
    // Copied because the log is searched after the record has been given back.
    const std::string epass = pu->email_pass;
    uds_db_return_puser(pu, false);
    EXPECT_FALSE(log.has(epass)) << "passwords never reach the log";
    EXPECT_EQ(log.count("uds_udsd_puser_notify"), 1);

    // 100 s is under the 180 s limit: the answer is the same but no second notice is logged.
    host_clock_fake_advance(100 * 1000);
    EXPECT_EQ(ask(RegAsk{uds_world::kDomain, "frank", "frank@example.org"}).code, kUdsR_Ok);
    EXPECT_EQ(log.count("uds_udsd_puser_notify"), 1);
    EXPECT_TRUE(log.has("skip udsd notification"));
    // 300 s after the first mail. The skipped request did not move the record's time, so this one
    // is mailed and restarts the lifetime.
    host_clock_fake_advance(200 * 1000);
    EXPECT_EQ(ask(RegAsk{uds_world::kDomain, "frank", "frank@example.org"}).code, kUdsR_Ok);
    EXPECT_EQ(log.count("uds_udsd_puser_notify"), 2);

    // Expired, the name is free for another address.
    host_clock_fake_advance(7200 * 1000);
    // Exactly 7200 s after the second mail, and an age equal to the lifetime already counts as
    // expired.
    EXPECT_EQ(ask(RegAsk{uds_world::kDomain, "frank", "f2@example.org"}).code, kUdsR_Ok);
    pu = uds_db_select_puser("frank");
    ASSERT_NE(pu, nullptr);
    EXPECT_STREQ(pu->email, "f2@example.org");
    uds_db_return_puser(pu, false);
}

TEST_F(UdsRegister, AddressRateLimitRefusesTheNinthQuickRequestAndForgivesAPause)
{
    // Zero-filled, which the limiter reads as empty buckets, since address 0 ends a list.
    std::vector<uint8_t> table(kUdsIpraBytes);
    g_uds_ipra = table.data();
    // With no time between calls the score goes 639, 634, 629, 624, 619, 614, 609, 604, so all
    // eight stay above 600.
    for (int i = 1; i <= 8; i++) EXPECT_FALSE(uds_puser_ipr_reject_ip(0x0A000001)) << i;
    // 604 * 127 / 128 gives 599, the first score at or under 600.
    EXPECT_TRUE(uds_puser_ipr_reject_ip(0x0A000001));
    // The two addresses even fall into different buckets, 11 and 12.
    EXPECT_FALSE(uds_puser_ipr_reject_ip(0x0A000101)) << "another address has its own score";
    host_clock_fake_advance(1800 * 1000);
    // The pause enters the average as one large gap: (599 * 127 + 1800) / 128 = 608, above the
    // limit again.
    EXPECT_FALSE(uds_puser_ipr_reject_ip(0x0A000001));

    // Over the wire: the ninth quick registration gets 47.
    host_clock_fake_advance(86400 * 1000);
    // These requests name neither user nor address and are refused later on, yet each one counts.
    // They come from the connection's address, which starts its own score at 639.
    for (int i = 0; i < 8; i++) ask(RegAsk{uds_world::kDomain, "", "", 1});
    Answer r = ask(RegAsk{uds_world::kDomain, "", "", 1});
    EXPECT_EQ(r.code, kUdsR_TooManyTries);
    EXPECT_EQ(r.text, "Too many tries.  Please wait 30 minutes and try again.");
    // The table is local to this test, so the global pointer must not outlive it; null turns the
    // limit off.
    g_uds_ipra = nullptr;
}

}  // namespace
