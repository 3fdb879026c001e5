// Administrator commands: keyword matching, account descriptions, fetch
// fields, and what reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "addressbook/ab_admin.h"
#include "core/uc_calls.h"
#include "tests/support/addressbook/ab_book.h"
#include "tests/support/common/log_capture.h"

namespace {

// Checks the command parsers as plain functions first and then the whole command path on the
// AbBook fixture. The table-driven cases call com_ab_admin_parse and com_ab_parse_create directly
// and compare each output. The fixture test needs a logon, reads the captured log for what a
// command leaves there, and counts recorded window calls to tell a dialog that was asked from a
// request that was made.
TEST(AbAdmin, KeywordsMatchAsPrefixesIgnoringCase)
{
    const struct {
        const char* text;
        int32_t position;
        const char* argument;
    } cases[] = {
        {"*qu=bob", kAdm_Qu, "bob"},
        {"*QU=bob", kAdm_Qu, "bob"},
        {"*qu= bob", kAdm_Qu, "bob"},
        {"*qu bob", kAdm_Any, nullptr},   // no '=': the catch-all
        {"*cu=ann?pw", kAdm_Cu, "ann?pw"},
        {"*cpu=ann", kAdm_Cpu, "ann"},
        {"*fetch e d", kAdm_Fetch, "e d"},
        {"*fetch", kAdm_Fetch, ""},
        {"*fcu", kAdm_Fcu, ""},
        {"*Reset_Email=a#b@c", kAdm_ResetEmail, "a#b@c"},
        {"*", kAdm_Any, ""},
        {"plain", 0, nullptr},
    };
    for (const auto& c : cases) {
        const char* rest = nullptr;
        EXPECT_EQ(com_ab_admin_parse(c.text, &rest), c.position) << c.text;
        // A null argument in the table means that the rest of the line is not compared.
        if (c.argument != nullptr) {
            EXPECT_STREQ(rest, c.argument) << c.text;
        }
    }
}

TEST(AbAdmin, AccountDescriptionsSplitAtTheirFirstMarkers)
{
    const struct {
        const char* argument;
        const char *name, *domain, *password, *path, *email;
    } cases[] = {
        {"bob.12@example.org?pw/Home/Room#b@x.org", "bob", "example.org", "pw", "Home/Room", "b@x.org"},
        {"bob.1234?pw", "bob.1234", "", "pw", "", ""},
        {"bob?p/w", "bob", "", "p", "w", ""},
        {"bob#mail?late", "bob", "", "late", "", "mail"},
        {"?", "", "", "", "", ""},
        {"#x", "", "", "", "", "x"},
    };
    for (const auto& c : cases) {
        // The arrays start uninitialised, so an expected "" also proves that the parser empties
        // the parts that were not typed.
        char name[kAdmNameSize], domain[kAdmDomainSize], password[kAdmPasswordSize], path[kAdmPathSize],
            email[kAdmEmailSize];
        ASSERT_EQ(com_ab_parse_create(c.argument, name, domain, password, path, email), 1) << c.argument;
        EXPECT_STREQ(name, c.name) << c.argument;
        EXPECT_STREQ(domain, c.domain) << c.argument;
        EXPECT_STREQ(password, c.password) << c.argument;
        EXPECT_STREQ(path, c.path) << c.argument;
        EXPECT_STREQ(email, c.email) << c.argument;
    }
    // Too long as a whole, or a password longer than its field: nothing.
    char name[kAdmNameSize], domain[kAdmDomainSize], password[kAdmPasswordSize], path[kAdmPathSize],
        email[kAdmEmailSize];
    // One character more than the longest accepted argument, which is 255.
    std::string whole(256, 'a');
    EXPECT_EQ(com_ab_parse_create(whole.c_str(), name, domain, password, path, email), 0);
    EXPECT_STREQ(name, "");
    // The password field holds 64 characters and a terminator, so 65 must fail.
    std::string long_pw = "bob?" + std::string(65, 'p');
    EXPECT_EQ(com_ab_parse_create(long_pw.c_str(), name, domain, password, path, email), 0);
    EXPECT_STREQ(password, "");
}

TEST(AbAdmin, FetchFieldsFollowTheFirstTwoLetters)
{
    // The default 6, plus 1 for e and 8 for d.
    EXPECT_EQ(com_ab_fetch_fields("e d"), 15);
    EXPECT_EQ(com_ab_fetch_fields(""), 6);
    EXPECT_EQ(com_ab_fetch_fields("e"), 7);
    EXPECT_EQ(com_ab_fetch_fields("d"), 14);
    // x and e use up the two letters, so d is not read: 6 | 1 = 7.
    EXPECT_EQ(com_ab_fetch_fields("x e d"), 7);
}

class AbAdminCommand : public AbBook {};

TEST_F(AbAdminCommand, TheLogShowsNoPasswordAndCancelledDialogsQueueNothing)
{
    logon();
    {
        LogCapture log;
        com_ab_admin_command("*cu=bob?hunter2/Home#b@x.org");
        // 7 is the position of "*cu=" in the keyword table; only the text between '?' and '/' is
        // replaced.
        EXPECT_TRUE(log.has("admin 7 bob?***/Home#b@x.org"));
        EXPECT_FALSE(log.has("hunter2"));
    }
    core_fake::calls.clear();
    // The dialog fake reports a cancel here, so the command must return 0 after asking once.
    EXPECT_EQ(com_ab_proc_admin_command(kAdm_Fetch, "e d"), 0);
    EXPECT_EQ(calls("ui_com_save_file_dlg accounts.txt"), 1);
    EXPECT_EQ(com_ab_proc_admin_command(kAdm_Fcu, ""), 0);
    EXPECT_EQ(calls("ui_com_open_file_dlg"), 1);
    // Nothing to name: no request, even with a service.
    for (const char* hostile : {"?", "#first", "", "/x"}) EXPECT_EQ(com_ab_proc_admin_command(kAdm_Cu, hostile), 0);
    EXPECT_EQ(com_ab_proc_admin_command(kAdm_ResetEmail, "bob?pw"), 0) << "no e-mail part";
    // The input line hands '*' lines over whole.
    LogCapture log;
    // Without '=' the text misses "*qu=" and falls to the last entry, position 14, which makes no
    // request.
    type("*qu bob\r");
    EXPECT_TRUE(log.has("admin 14 "));
    EXPECT_EQ(ab_fake::input, "");
}

}  // namespace
