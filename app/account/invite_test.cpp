// The invite dialog and its URL: what the dialog offers with and without a
// guest password and a home place, how nickname, user, code, domain and
// password go into the query, and the clipboard's URL read back by an
// outside decoder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/account/account_test_env.h"
#include "core/com_life.h"
#include "host/ui/ui_picture.h"
#include "host/ui/ui_text.h"

namespace {

using namespace account_fake;

// Repeats item numbers that invite_dialog.cpp keeps to itself, so a change there has to be made
// here as well.
constexpr int16_t kCopy = 1, kInstructions = 4, kNick = 6, kCallMe = 7, kJoin = 8, kPass = 10, kNote = 12,
                  kUrl = 13;
constexpr char kCallPage[] = "https://www.example.invalid/cgi-bin/c.cgi?";
constexpr char kJoinPage[] = "https://www.example.invalid/cgi-bin/j.cgi?";

struct Invite : AccountTest {
    // Asked anew on each use, since the pointer becomes null once the dialog closes.
    static UiDialog* dlg() { return av_UI_Dialog_Invite(); }
    // Call it before the dialog opens: the URL is built from g_myID at that moment, and changing
    // g_myID alone does not rebuild it.
    static void user(const char* domain, const char* name)
    {
        strcpy(g_myID.domain, domain);
        com_uname_from_string(&g_myID.logon_name, name);
    }
    static std::string url() { return g_invite_record_url(); }
    // Goes through the Copy button because the URL item shows bullets for the password. The
    // clipboard is cleared first, so text left from an earlier copy cannot pass for this one.
    static std::string g_invite_record_url()
    {
        ui_scrap_clear();
        click(dlg(), kCopy);
        std::string s;
        ui_scrap_get_text(&s);
        return s;
    }
};

// Takes one open dialog through three states: password unknown, known but empty, and set. Each
// com_set_invite_pass call refreshes the dialog without reopening it.
TEST_F(Invite, WithoutAGuestPasswordNothingCanBeCopied)
{
    user("example.org", "ann");
    ASSERT_EQ(ui_com_invite_open_dialog(), 1);
    UiDialog* d = dlg();
    ASSERT_TRUE(shown(d));
    // Not known yet: the service is asked.
    EXPECT_EQ(count("uds_get_gpass_begin"), 1);
    EXPECT_EQ(text(d, kInstructions), "Please wait one moment...");
    for (int16_t i : {kCopy, kCallMe, kJoin}) EXPECT_FALSE(enabled(d, i)) << i;
    // Known and empty.
    com_set_invite_pass("", nullptr);
    EXPECT_EQ(text(d, kInstructions), "You must set a guest password to create an invitation.");
    EXPECT_EQ(text(d, kNote), "Press Change Password to create a guest password.");
    // With an empty password no URL is built at all, not even one without its p part.
    EXPECT_EQ(text(d, kUrl), "");
    for (int16_t i : {kCopy, kCallMe, kJoin}) EXPECT_FALSE(enabled(d, i)) << i;
    // Set: copying works; join needs a home place.
    com_set_invite_pass("gp", "Your guest password has been changed");
    // The text handed over with the password takes the place of the usual instructions.
    EXPECT_EQ(text(d, kInstructions), "Your guest password has been changed");
    EXPECT_TRUE(enabled(d, kCopy));
    EXPECT_TRUE(enabled(d, kCallMe));
    EXPECT_FALSE(enabled(d, kJoin));
    home_node = 7;
    // Setting home_node changes nothing on screen; this call is here for its refresh. With no room
    // name given, a home node other than 0 makes the record's room "default", and that enables
    // Join.
    com_set_home_room(nullptr);
    EXPECT_TRUE(enabled(d, kJoin));
    // The password shows as bullets, in its field and in the URL.
    EXPECT_EQ(text(d, kPass), "\xA5\xA5");
    // "gp" occurs nowhere else in this URL, so finding it would mean the password shows.
    EXPECT_EQ(text(d, kUrl).find("gp"), std::string::npos);
    // A second open only brings it to the front.
    ASSERT_EQ(ui_com_invite_open_dialog(), 1);
    EXPECT_EQ(dlg(), d);
    // The second open skips account_dialog_show, so no second opening is reported.
    EXPECT_EQ(g_shell.windows_opened, 1);
}

TEST_F(Invite, QueryCarriesDomainNicknameUserCodeAndPasswordInOrder)
{
    struct Case {
        const char* domain;
        const char* name;
        const char* nickname;   // null: the default "guest"
        bool join;
        std::string url;
    };
    // 26 letters and 5 more. The case that uses it types 40 characters, and the 32-byte encoded
    // buffer keeps 31 and a terminator.
    const std::string n31 = "abcdefghijklmnopqrstuvwxyzabcde";
    // The domain is left out when it equals the default in any letter case, so "EXAMPLE.org" adds
    // no d part while "other.net" does. "ann.1234" splits at the dot into the name "ann" and the
    // code "1234".
    const Case cases[] = {
        {"example.org", "ann", nullptr, false, std::string(kCallPage) + "u=guest@ann;p=gp"},
        {"EXAMPLE.org", "ann", nullptr, false, std::string(kCallPage) + "u=guest@ann;p=gp"},
        {"other.net", "ann.1234", nullptr, false, std::string(kCallPage) + "d=other.net;u=guest@ann;c=1234;p=gp"},
        {"example.org", "ann", "my guest", false, std::string(kCallPage) + "u=my%20guest@ann;p=gp"},
        {"example.org", "ann", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", false,
         std::string(kCallPage) + "u=" + n31 + "@ann;p=gp"},
        {"example.org", "ann", nullptr, true, std::string(kJoinPage) + "u=guest@ann;p=gp"},
    };
    // Gives the record a home room; without one the Join button of the last case would be
    // disabled.
    home_node = 7;
    com_set_invite_pass("gp", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        user(c.domain, c.name);
        ASSERT_EQ(ui_com_invite_open_dialog(), 1);
        if (c.nickname) retype(dlg(), kNick, c.nickname);
        if (c.join) click(dlg(), kJoin);
        EXPECT_EQ(url(), c.url);
        EXPECT_EQ(ui_get_control_value(dlg(), kJoin), c.join ? 1 : 0);
        // Closing drops the record, so the next case starts again from the default nickname and
        // "Call me".
        ui_com_invite_close_dialog();
    }
}

TEST_F(Invite, ClipboardUrlDecodesToTheInvitationWithTheWholePassword)
{
    if (system("python3 -c 'import urllib.parse' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    user("other.net", "ann.1234");
    // The escapes take 45 bytes of the 48. After 14 of them 42 are used and 6 remain, just enough
    // for the encoder to write the last. The ";" and "=" in it would also break the query apart if
    // they were left as they are.
    const std::string pass = "!#$%&'()*+,/:;=";   // 15 characters, every one escaped
    ASSERT_EQ(pass.size(), 15u);
    com_set_invite_pass(pass.c_str(), nullptr);
    ASSERT_EQ(ui_com_invite_open_dialog(), 1);
    retype(dlg(), kNick, "Bo b");
    const std::string u = url();
    ASSERT_EQ(u.rfind(kCallPage, 0), 0u) << u;
    // The URL goes through a file, so the shell never has to quote it.
    const std::string file = root.base() + "/url.txt";
    std::ofstream(file) << u;
    // Splits the query at ";" and each part at its first "=", then prints the key, a tab and the
    // unescaped value.
    const std::string cmd =
        "python3 -c 'import sys, urllib.parse\n"
        "q = urllib.parse.urlsplit(open(sys.argv[1]).read()).query\n"
        "for part in q.split(\";\"):\n"
        "    k, v = part.split(\"=\", 1)\n"
        "    print(k + \"\\t\" + urllib.parse.unquote(v))' " + file;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> got;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t tab = s.find('\t');
        if (tab != std::string::npos) got[s.substr(0, tab)] = s.substr(tab + 1);
    }
    // A status of 0 shows that the script ran to its end, so the map is not the result of a
    // partial run.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(got["d"], "other.net");
    EXPECT_EQ(got["u"], "Bo b@ann");
    EXPECT_EQ(got["c"], "1234");
    EXPECT_EQ(got["p"], pass);
    // The lookups above would add a missing key with an empty value, which their own checks catch;
    // this one catches a part too many.
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(Invite, SessionEndClosesTheDialogAndForgetsThePassword)
{
    user("example.org", "ann");
    com_set_invite_pass("gp", nullptr);
    ASSERT_EQ(ui_com_invite_open_dialog(), 1);
    // The dialog closes before the password is forgotten; were it still open, the null password
    // would refresh it and ask the service again.
    ui_com_invite_close_dialog();
    com_set_invite_pass(nullptr, nullptr);
    com_set_home_room(nullptr);
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_EQ(g_shell.windows_closed, 1);
    T_InviteFields f;
    com_ui_invite_get_fields(&f);
    // A null password means not known, unlike the empty string, which is known and leads to a
    // different text.
    EXPECT_EQ(f.password_known, 0);
    EXPECT_STREQ(f.guest_password, "");
    EXPECT_STREQ(f.url, "");
}

}  // namespace
