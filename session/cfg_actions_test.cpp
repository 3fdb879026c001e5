// A logon document's requests kept until the logon runs them (place path,
// the insert list of 64, the call request), profile-page access, homes,
// the host-name override and the configured public endpoint.
#include "session/cfg_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/com_service.h"
#include "core/core_settings.h"
#include "platform/strings.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/session_world.h"

namespace {

// The requests, the page switch and the endpoint live in file-level variables, so a value set by
// one test would reach the next unless TearDown puts it back.
class CfgActions : public SessionWorld {
protected:
    void TearDown() override
    {
        // Null frees the list; an empty text would be stored as one more entry.
        com_cfg_set_insert_user(nullptr);
        com_cfg_set_open_path("", 0);
        com_cfg_set_call_path("", 0);
        com_profile_access_activate(0);
        com_clt_set_public_ip(0, 0);
        dns_local_set("", "");
        SessionWorld::TearDown();
    }
    // com_logged_in reads nothing but logged_on_once, so flipping this field is enough to hold
    // back or release the stored requests.
    static void log_off() { g_cim_state.logged_on_once = 0; }
    static void log_on() { g_cim_state.logged_on_once = 1; }
};

// Of the 70 names, user0 to user63 are taken with 1 and user64 to user69 are refused with 0. A
// full list keeps what it has rather than dropping its oldest entry.
TEST_F(CfgActions, InsertListKeepsTheFirst64AndRunsThemInOrderOnce)
{
    for (int i = 0; i < 70; i++) {
        std::string name = "user" + std::to_string(i);
        EXPECT_EQ(com_cfg_set_insert_user(name.c_str()), i < 64 ? 1 : 0) << name;
    }
    EXPECT_EQ(com_cfg_insert_user_count(), 64);
    com_cfg_proc_insert_user();
    std::vector<std::string> inserted;
    // Calls are recorded in the order they happen, so the first and last matches show the order in
    // which the list ran.
    for (const std::string& c : session_fake::state().calls)
        if (c.rfind("com_ab_insert_username ", 0) == 0) inserted.push_back(c);
    ASSERT_EQ(inserted.size(), 64u);
    EXPECT_EQ(inserted.front(), "com_ab_insert_username user0 0");
    EXPECT_EQ(inserted.back(), "com_ab_insert_username user63 0");
    EXPECT_EQ(com_cfg_insert_user_count(), 0);
    // The first run took the list pointer and zeroed the count, so the second loops over nothing
    // and the number of recorded calls stays at 64.
    com_cfg_proc_insert_user();
    EXPECT_EQ(calls("com_ab_insert_username"), 64);
}

TEST_F(CfgActions, InsertTextIsCutAndNoneClearsTheList)
{
    // A slot holds 20 characters and its terminator, so this text of 31 is accepted with 1 and cut
    // silently, calling code included.
    EXPECT_EQ(com_cfg_set_insert_user("abcdefghijklmnopqrstuvwxyz.1234"), 1);
    EXPECT_EQ(com_cfg_set_insert_user("bob.1234"), 1);
    EXPECT_EQ(com_cfg_set_insert_user(nullptr), 1);
    EXPECT_EQ(com_cfg_insert_user_count(), 0);
    com_cfg_proc_insert_user();
    EXPECT_EQ(calls("com_ab_insert_username"), 0);
    // Clearing freed the slots, so this call allocates a new list and starts again at slot 0.
    EXPECT_EQ(com_cfg_set_insert_user("abcdefghijklmnopqrstuvwxyz.1234"), 1);
    com_cfg_proc_insert_user();
    EXPECT_EQ(calls("com_ab_insert_username abcdefghijklmnopqrst 0"), 1);
}

TEST_F(CfgActions, CallRequestRunsOnceAfterLogon)
{
    // result is 0 only for the request that has to wait for the logon. Once logged on, the answer
    // is 1 even when no contact could be opened, because the request has been used up.
    struct Case {
        const char* what;
        const char* text;
        int32_t connect;
        bool logged_on;
        int32_t result;
        bool opened, called, kept;
    };
    const Case cases[] = {
        {"logged off: kept", "bob.1234", 1, false, 0, false, false, true},
        {"empty: cleared, nothing done", "", 1, true, 1, false, false, false},
        {"bob.1234 with connect: called", "bob.1234", 1, true, 1, true, true, false},
        {"without connect: opened only", "bob.1234", 0, true, 1, true, false, false},
        {"no name part: nothing", ".1234", 1, true, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the recorded calls here lets the expectations below count 0 or 1 for this case
        // alone.
        session_fake::reset();
        T_UName bob{};
        com_uname_from_string(&bob, "bob.1234");
        // The contact opened by an earlier case may still be active. It goes back to idle with its
        // connect button up, so that a call begun there cannot decide whether this case calls.
        if (T_Uc* old = uc_db_active_select("example.org", &bob)) {
            old->st = kUcst_Idle;
            old->buttons[kButtonConnect] = kButton_Up;
        }
        c.logged_on ? log_on() : log_off();
        com_cfg_set_call_path(c.text, c.connect);
        EXPECT_EQ(com_cfg_proc_call_path(), c.result);
        EXPECT_EQ(calls("com_ab_insert_people bob"), c.opened ? 1 : 0);
        EXPECT_EQ(calls("cim_connect_user_begin bob"), c.called ? 1 : 0);
        char kept[kCfgCallPathMax + 1];
        // Starting at -1 shows that the getter really writes the flag, since both 0 and 1 are
        // expected values.
        int32_t connect = -1;
        com_cfg_get_call_path(kept, &connect);
        // A logged-on run clears the text and the flag before it looks at the name, so even
        // \".1234\" leaves nothing behind.
        EXPECT_STREQ(kept, c.kept ? c.text : "");
        EXPECT_EQ(connect, c.kept ? c.connect : 0);
    }
    // The contact is bob with his calling code, in the user's own domain.
    T_UName bob{};
    com_uname_from_string(&bob, "bob.1234");
    T_Uc* uc = uc_db_active_select("example.org", &bob);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(memcmp(uc->uid.name.pin, "1234", 4), 0);
}

TEST_F(CfgActions, CallTextIsCutTo31Characters)
{
    // The 40 characters are cut to 31 when stored, the last one kept being the 0 at index 30. The
    // connect flag is stored apart and is not affected.
    com_cfg_set_call_path("0123456789012345678901234567890123456789", 1);
    char kept[kCfgCallPathMax + 1];
    int32_t connect = 0;
    com_cfg_get_call_path(kept, &connect);
    EXPECT_STREQ(kept, "0123456789012345678901234567890");
    EXPECT_EQ(connect, 1);
}

TEST_F(CfgActions, OpenPathRunsOnceAfterLogon)
{
    com_cfg_set_open_path("Plaza/Room", 1);
    log_off();
    // While logged off the call returns before it copies or clears anything, which is why the path
    // and the join flag can still be read back below.
    EXPECT_FALSE(com_cfg_proc_open_path());
    char path[256];
    int32_t join = 0;
    com_cfg_get_open_path(path, &join);
    EXPECT_STREQ(path, "Plaza/Room");
    EXPECT_EQ(join, 1);
    log_on();
    EXPECT_TRUE(com_cfg_proc_open_path());
    EXPECT_EQ(calls("com_pl_open_path Plaza/Room 1"), 1);
    com_cfg_get_open_path(path, &join);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(join, 0);
    EXPECT_TRUE(com_cfg_proc_open_path());   // an empty request opens nothing
    EXPECT_EQ(calls("com_pl_open_path"), 1);
    // A path is kept to 255 characters.
    std::string longer(300, 'p');
    // The cut happens on storing: 300 characters become 255 and a terminator, which just fills the
    // getter's 256 bytes.
    com_cfg_set_open_path(longer.c_str(), 0);
    com_cfg_get_open_path(path, &join);
    EXPECT_EQ(std::string(path), std::string(255, 'p'));
}

TEST_F(CfgActions, ProfilePagesAreAskedOnlyWhileTheSwitchIsOn)
{
    T_UName name{};
    com_uname_from_string(&name, "bob.1234");
    T_Uc* bob = uc_db_active_get("example.org", &name);
    ASSERT_NE(bob, nullptr);
    // With the switch off both kinds of request, own page and other user's page, return before
    // anything is sent.
    cfg_profile_access(nullptr);
    cfg_profile_access(bob);
    EXPECT_EQ(calls("uds_get_acc_url_begin"), 0);

    LogCapture log;
    com_profile_access_activate(1);
    EXPECT_EQ(log.count("Activate profile access 1"), 1);
    EXPECT_EQ(calls("ui_com_activate_profile_access - 1"), 1);
    EXPECT_EQ(com_profile_access_active(), 1);
    cfg_profile_access(nullptr);
    cfg_profile_access(bob);
    // The own page goes out with no address, recorded as \"-\", and page code 33. Another user's
    // page carries the full address and code 34.
    EXPECT_EQ(calls("uds_get_acc_url_begin - 33"), 1);
    EXPECT_EQ(calls("uds_get_acc_url_begin bob.1234@example.org 34"), 1);

    // The longest address goes whole: a cut one would name another user.
    T_UName longest{};
    // The name has 15 letters, so the address comes to 15 + 1 + 4 + 1 + 31 = 52 characters,
    // exactly what the text buffer holds besides its terminator.
    com_uname_from_string(&longest, "fifteen_letters.9876");
    const std::string domain = "d" + std::string(26, 'x') + ".org";   // 31 characters
    ASSERT_EQ(domain.size(), 31u);
    T_Uc* far = uc_db_active_get(domain.c_str(), &longest);
    ASSERT_NE(far, nullptr);
    cfg_profile_access(far);
    EXPECT_EQ(calls("uds_get_acc_url_begin fifteen_letters.9876@" + domain + " 34"), 1);

    com_profile_access_activate(0);
    EXPECT_EQ(calls("ui_com_activate_profile_access - 0"), 1);
    cfg_profile_access(nullptr);
    // The three are the own page, bob and the longest address; the request made after switching
    // off adds none.
    EXPECT_EQ(calls("uds_get_acc_url_begin"), 3);
}

TEST_F(CfgActions, HomesAreJoinedByPathAndOwnOnlyWithAHomeFlag)
{
    T_UName name{};
    com_uname_from_string(&name, "bob.1234");
    T_Uc* bob = uc_db_active_get("example.org", &name);
    com_join_uname_home(bob);
    com_join_uname_home(nullptr);
    EXPECT_EQ(calls("com_pl_open_path home.bob.1234/ 1"), 1);
    EXPECT_EQ(calls("com_pl_open_path"), 1);

    T_Uc* own = contact("alice", kOwnAccount);
    struct Case {
        T_Uc* uc;
        uint32_t flags;
        int32_t accessible;
    };
    // The flags matter for the own account alone, so bob is accessible with 0. The value 0x0FFE
    // sets the bits between the two home flags 0x1000 and 0x0001 but neither of them, and so gives
    // 0.
    const Case cases[] = {
        {nullptr, 0x1001, 0}, {bob, 0, 1}, {own, 0, 0}, {own, 0x1000, 1}, {own, 0x0001, 1}, {own, 0x0FFE, 0},
    };
    for (const Case& c : cases) {
        g_myID.flags = c.flags;
        EXPECT_EQ(com_uc_home_accessible(c.uc), c.accessible) << (c.uc ? c.uc->uid.name.name : "none") << " "
                                                              << c.flags;
    }
}

TEST_F(CfgActions, HostOverrideNeedsItsHashBeforePosition31)
{
    struct Case {
        std::string text;
        bool taken;
    };
    const std::string host30(30, 'h');
    // The search covers positions 0 to 30, so one more letter in the host is enough to make the
    // text ignored.
    const Case cases[] = {
        {"example.org#127.0.0.2", true},
        {host30 + "#127.0.0.3", true},          // '#' at 30
        {host30 + "h#127.0.0.4", false},        // '#' at 31
        {"no-hash.example.org", false},
    };
    const std::string prefix = core_host_prefix();
    for (const Case& c : cases) {
        dns_local_set("", "");
        // com_set_local_dns writes into the text it is given, so it needs a writable copy; the
        // longest case has 41 characters.
        char text[64];
        strncpyn(text, c.text.c_str(), sizeof text);
        com_set_local_dns(text);
        // Without a '#' find returns npos and substr yields the whole text, so the lookup below
        // still has a host to miss.
        const std::string host = c.text.substr(0, c.text.find('#'));
        char address[32] = "";
        // The override is stored under the host prefix followed by the host, so the lookup must
        // build the same name.
        EXPECT_EQ(dns_local_lookup((prefix + host).c_str(), address), c.taken ? 1 : 0) << c.text;
        if (c.taken) {
            EXPECT_EQ(std::string(address), c.text.substr(c.text.find('#') + 1)) << c.text;
            EXPECT_EQ(std::string(text), host) << "the text ends where the '#' was";
        } else {
            EXPECT_EQ(std::string(text), c.text) << "an ignored text is left alone";
        }
    }
}

TEST_F(CfgActions, PublicEndpointOnlyWhenConfigured)
{
    T_TtpEp ep{0x01020304, 9940, 0};
    // Address 0 means not configured; the getter then leaves the caller's endpoint as it was.
    EXPECT_FALSE(com_clt_get_public_ip(&ep));
    EXPECT_EQ(ep.address, 0x01020304u);
    com_clt_set_public_ip(0x0A000001, 0);
    ASSERT_TRUE(com_clt_get_public_ip(&ep));
    EXPECT_EQ(ep.address, 0x0A000001u);
    EXPECT_EQ(ep.port, 9940);   // no port configured: the caller's stays
    // Setting replaces the whole endpoint, so the port now overrides the caller's as well.
    com_clt_set_public_ip(0x0A000002, 4000);
    ASSERT_TRUE(com_clt_get_public_ip(&ep));
    EXPECT_EQ(ep.address, 0x0A000002u);
    EXPECT_EQ(ep.port, 4000);
}

}  // namespace
