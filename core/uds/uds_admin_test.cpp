// Administrator requests against injected replies: the inner statement each
// request type seals, a retry that resends the same statement, the outcome
// shown for each code; batch runs (the exact log, over-long lines, the log
// beside the batch file); the account list read back by Python's csv; and
// a confirmation push that no administrator key can open.
#include "core/uds/uds_admin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/core_settings.h"
#include "core/uc_calls.h"
#include "core/uds/uds_accounts.h"
#include "core/uds/uds_batch.h"
#include "core/uds/uds_bodies.h"
#include "core/uds/uds_client.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/strings.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/uds_world.h"
#include "tests/support/platform/run_command.h"

namespace {

using Statements = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

// Fixture that drives administrator requests from queueing to shown outcome. A test queues with a
// _begin function, lets submit() send what is waiting, opens the sealed statement of sent request
// i with inner(i), and answers it with reply(i, ...). submit() returns the number of requests sent
// so far in the whole test, so an unchanged number proves that nothing new was queued. For batch
// runs the fixture supplies the address book's side: parse() turns words into command numbers and
// command() calls back into the real _begin functions.
class UdsAdmin : public UdsWorld {
protected:
    void SetUp() override
    {
        UdsWorld::SetUp();
        // These globals outlive a test, so they are zeroed here. The logon test counts failures
        // from zero and would see the leftovers of an earlier test otherwise.
        memset(&g_uds_admin_state, 0, sizeof g_uds_admin_state);
        memset(g_uds_clt_admin_key, 0, sizeof g_uds_clt_admin_key);
        core_fake::admin_parse = parse;
        // The hook captures this fixture, so it may be called only while the test object lives.
        core_fake::admin_command = [this](int32_t cmd, const char* arg) { return command(cmd, arg); };
    }
    void TearDown() override
    {
        uds_admin_fetch_file_next(nullptr, nullptr, 0);
        // A test may end with a batch run still open. The loop goes over pointers so that the
        // globals themselves are set back to -1, and closes only handles above 0, the values an
        // open file has.
        for (int32_t* f : {&g_uds_admin_cf, &g_uds_admin_clf}) {
            if (*f > 0) db_os_file_close(*f);
            *f = -1;
        }
        // An empty name is the state a finished run leaves behind, as the batch tests check.
        // Restoring it keeps a run cut short in one test from showing up in the next.
        g_uds_admin_cfname[0] = '\0';
        g_uds_admin_ac = 0;
        UdsWorld::TearDown();
    }

    // The inner statements sealed in sent request i (after 18 and inside 27).
    Statements inner(size_t i)
    {
        // Index i counts over all requests of the test, in the order sent. at() throws when
        // request i was never sent, which fails the test instead of reading past the list.
        Statements outer = statements(core_fake::sent.at(i).data);
        EXPECT_EQ(outer.size(), 2u);
        // An ASSERT cannot be used in a function that returns a value, so the size is checked
        // again here to keep outer[0] and outer[1] from being read when they do not exist.
        if (outer.size() != 2) return {};
        EXPECT_EQ(outer[0].first, kUds_Auth);
        EXPECT_EQ(outer[1].first, kUds_Admin);
        uint8_t out[1024];
        uint32_t n = 0;
        // Opening uses the session key the connection holds now, so call this while that key is
        // still the one the request was sealed under.
        EXPECT_EQ(tkt_decode_admin(outer[1].second.data(), static_cast<uint32_t>(outer[1].second.size()), out,
                                   sizeof out, &n, g_uds->session_key),
                  0);
        // The sealed data ends in zeros up to the seal's 16-byte blocks.
        Statements s = statements(std::vector<uint8_t>(out, out + n));
        while (!s.empty() && s.back().first == 0 && s.back().second.empty()) s.pop_back();
        return s;
    }

    // The address book's command words, enough for batch runs: the number
    // is the word's place in the table; "*" takes any other word.
    static int32_t parse(const char* line, const char** rest)
    {
        // The order of this table is the numbering: *disable_u= is 1, *qe= is 4 and *cpu= is 5,
        // the numbers command() tests for or refuses. Insert a word in the middle and command()
        // answers to the wrong words.
        static const char* const kWords[] = {"*disable_u=", "*disable_e=", "*qu=",     "*qe=",
                                             "*cpu=",       "*cu=",        "*clu=",    "*reset_pass=",
                                             "*reset_email=", "*time=",    "*fcu",     "*fetch",
                                             "*delete_home="};
        int32_t i = 1;
        for (const char* w : kWords) {
            // The word has to match only the start of the line, and rest then points behind it:
            // "*qe=someone" gives 4 and "someone". No word in the table begins with another, so
            // the order decides the number but never which word matches.
            if (com_strcasepcmp(line, w) == 0) {
                *rest = line + strlen(w);
                return i;
            }
            i++;
        }
        // After the loop i is one past the table, 14 for the 13 words, so "*frob" returns 14 with
        // rest at "frob".
        if (line[0] == '*') {
            *rest = line + 1;
            return i;
        }
        // Zero marks a line without a command word, such as an account line. rest is left
        // untouched then.
        return 0;
    }
    // Runs "name@domain?password" lines for *cpu= (5) and *disable_u= (1).
    int32_t command(int32_t cmd, const char* arg)
    {
        // Recorded before anything is queued, so lines that start no request are in the list too.
        commands.push_back(arg);
        std::string a(arg);
        std::string pass;
        // The password is cut off before the '@' is looked for, so an '@' inside a password cannot
        // be taken for the one before the domain: "bob?x@y" gives name "bob", password "x@y" and
        // no domain.
        size_t q = a.find('?');
        if (q != std::string::npos) {
            pass = a.substr(q + 1);
            a.resize(q);
        }
        size_t at = a.find('@');
        std::string name = a.substr(0, at);
        // Without the test for npos, at + 1 would wrap to 0 and the whole name would be repeated
        // as the domain. An empty domain lets the service's default one apply.
        std::string domain = at == std::string::npos ? "" : a.substr(at + 1);
        if (cmd == 5)
            return uds_admin_create_begin(kUdsAdm_CreateFull, domain.c_str(), name.c_str(), pass.c_str(), nullptr,
                                          nullptr, nullptr, 1, nullptr, 0);
        if (cmd == 1)
            return uds_admin_delete_begin(kUdsAdm_Disable, nullptr, domain.c_str(), name.c_str(), nullptr, 1,
                                          nullptr, 0);
        // Every other command queues nothing. The batch run takes the 0 as a failed start and
        // aborts, which BatchLineThatStartsNothingAbortsTheRun relies on.
        return 0;
    }

    static void write_file(const std::string& path, const std::string& text)
    {
        // Binary mode keeps line ends and NUL bytes exactly as the test wrote them. The temporary
        // stream closes at the end of this statement, so the file is complete before the caller
        // goes on.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_file(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> commands;
};

struct CreateUser {
    T_UdsCreateUser u;
    std::vector<uint8_t> body;
};

// Unpacks the body of a create statement. The structure is zeroed first so that comparisons never
// meet stack garbage, and a returned position beyond end means that the fields claimed more bytes
// than the body holds.
T_UdsCreateUser create_body(const std::vector<uint8_t>& body)
{
    T_UdsCreateUser u;
    memset(&u, 0, sizeof u);
    const uint8_t* end = body.data() + body.size();
    EXPECT_LE(uds_unpack_create_user(body.data(), end, &u), end);
    return u;
}

// Reads up to the first zero byte, so the body must hold a terminator at or after position at.
// Bytes behind it, such as the mode byte of a disable, have to be checked separately.
std::string text_at(const std::vector<uint8_t>& body, size_t at = 0)
{
    return std::string(reinterpret_cast<const char*>(body.data() + at));
}

// Queues eight requests before one submit, then opens them in the same order: inner(0) belongs to
// the first call and inner(7) to the last. A request added in the middle shifts the indices below
// it.
TEST_F(UdsAdmin, EachTypeSealsItsInnerStatement)
{
    uint8_t k[16], p[16], dk[16], dp[16];
    // The keys depend on both password and domain, so each expected pair is derived with the
    // domain its request will carry: corp.example for dave, example.org for erin, whose empty
    // domain must become the default one.
    tkt_set_keys("pw", "corp.example", k, p);
    tkt_set_keys(core_admin_default_password(), "example.org", dk, dp);

    // Disable by e-mail and by name (an empty domain is the default one).
    ASSERT_TRUE(uds_admin_delete_begin(kUdsAdm_Disable, "x@y.example", "", "", nullptr, 1, nullptr, 0));
    ASSERT_TRUE(uds_admin_delete_begin(kUdsAdm_Disable, nullptr, "", "bob", nullptr, 1, nullptr, 0));
    // Query by e-mail and by name, and the server's time.
    ASSERT_TRUE(uds_admin_query_begin(kUdsAdm_Query, "x@y.example", nullptr, nullptr, nullptr, 1, nullptr, 0));
    ASSERT_TRUE(uds_admin_query_begin(kUdsAdm_Query, nullptr, "corp.example", "carol", nullptr, 1, nullptr, 0));
    ASSERT_TRUE(uds_admin_query_begin(kUdsAdm_Time, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0));
    // Create with a join path and an e-mail; a new password without one.
    ASSERT_TRUE(uds_admin_create_begin(kUdsAdm_CreateFull, "corp.example", "dave", "pw", "Home/Lobby",
                                       "d@corp.example", nullptr, 1, nullptr, 0));
    ASSERT_TRUE(uds_admin_create_begin(kUdsAdm_ResetPass, "", "erin", "", nullptr, nullptr, nullptr, 1, nullptr, 0));
    ASSERT_TRUE(uds_admin_create_begin(kUdsAdm_ResetEmail, "", "fay", "ignored", nullptr, "f@example.org", nullptr,
                                       1, nullptr, 0));
    ASSERT_EQ(submit(), 8u);

    Statements s = inner(0);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_DisableByEmail);
    EXPECT_EQ(text_at(s[0].second), "x@y.example");
    // The body is the address, its terminator and the mode byte: 11 characters at 0 to 10, the
    // zero at 11, the mode at 12.
    EXPECT_EQ(s[0].second.at(strlen("x@y.example") + 1), 0);   // mode 0: disable

    s = inner(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_DisableByName);
    char domain[32], name[21];
    // Starts at a value other than the expected 0, so an unpack that never writes the mode fails
    // the check below.
    uint8_t mode = 9;
    const uint8_t* b = s[0].second.data();
    uds_unpack_admin_disable(b, b + s[0].second.size(), domain, name, &mode);
    EXPECT_STREQ(domain, "example.org");
    EXPECT_STREQ(name, "bob");
    EXPECT_EQ(mode, 0);

    s = inner(2);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_QueryByEmail);
    EXPECT_EQ(text_at(s[0].second), "x@y.example");

    s = inner(3);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_QueryByName);
    b = s[0].second.data();
    // The buffers still hold example.org and bob from the disable request. The expected texts
    // differ from those, so an unpack that writes nothing cannot pass.
    uds_unpack_admin_name(b, b + s[0].second.size(), domain, name);
    EXPECT_STREQ(domain, "corp.example");
    EXPECT_STREQ(name, "carol");

    s = inner(4);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_Time);
    EXPECT_TRUE(s[0].second.empty());

    s = inner(5);
    // The optional parts follow the create statement as statements of their own, join path first
    // and then e-mail. Without either, as in request 6, the create statement stands alone.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].first, kUdsA_CreateUser);
    T_UdsCreateUser u = create_body(s[0].second);
    EXPECT_STREQ(u.domain, "corp.example");
    EXPECT_STREQ(u.name, "dave");
    EXPECT_EQ(memcmp(u.key, k, 16), 0);
    EXPECT_EQ(memcmp(u.pkey, p, 16), 0);
    EXPECT_EQ(u.reset, 0);
    EXPECT_EQ(u.kind, 1);
    EXPECT_EQ(s[1].first, kUdsA_JoinPath);
    EXPECT_EQ(text_at(s[1].second), "Home/Lobby");
    EXPECT_EQ(s[2].first, kUdsA_Email);
    EXPECT_EQ(text_at(s[2].second), "d@corp.example");

    // Without a password the default password of the setting keys it.
    s = inner(6);
    ASSERT_EQ(s.size(), 1u);
    u = create_body(s[0].second);
    // The key checks that follow hold only if the default domain is filled in before the keys are
    // derived, not just before the statement is packed.
    EXPECT_STREQ(u.domain, "example.org");
    EXPECT_EQ(memcmp(u.key, dk, 16), 0);
    EXPECT_EQ(memcmp(u.pkey, dp, 16), 0);
    EXPECT_EQ(u.reset, 1);
    EXPECT_EQ(u.kind, 0);

    // A new e-mail carries zero keys whatever the password.
    s = inner(7);
    ASSERT_EQ(s.size(), 2u);
    u = create_body(s[0].second);
    uint8_t zero[16] = {};
    EXPECT_EQ(memcmp(u.key, zero, 16), 0);
    EXPECT_EQ(memcmp(u.pkey, zero, 16), 0);
    EXPECT_EQ(s[1].first, kUdsA_Email);
    EXPECT_EQ(text_at(s[1].second), "f@example.org");
}

TEST_F(UdsAdmin, RetryResendsThePreparedStatementAndTheOutcomeIsShown)
{
    ASSERT_TRUE(uds_admin_create_begin(kUdsAdm_Create, "corp.example", "gus", "pw", nullptr, "g@corp.example",
                                       nullptr, 1, nullptr, 0));
    ASSERT_EQ(submit(), 1u);
    // Kept in opened form, so the comparison below is between the statements themselves and does
    // not depend on the sealed bytes being equal.
    Statements first = inner(0);
    // An authentication error drops the TGT and queues the same request again.
    reply(0, error_reply(kTk_UserExpired));
    EXPECT_EQ(g_uds->ticket.held, 0);
    // While tries are left, a failed attempt shows the user nothing.
    EXPECT_EQ(core_fake::count("com_ab_load_text"), 0);
    // The error reply dropped the ticket, so the test puts it back by hand in place of a new
    // logon. The retry can then go out.
    g_uds->ticket.held = 1;
    ASSERT_EQ(submit(), 2u);
    Statements again = inner(1);
    EXPECT_EQ(again, first);
    reply(1, error_reply(0, "Account gus created"));
    // On success a text sent by the server takes the place of the built-in "Success".
    EXPECT_EQ(core_fake::last("com_ab_load_text"), "com_ab_load_text 0 0 Account gus created Result");
    EXPECT_EQ(sent_tr(1)->state, kTrs_Dead);

    // A server that keeps failing it gets the request six times, then the
    // outcome is shown.
    ASSERT_TRUE(uds_admin_delete_begin(kUdsAdm_Disable, nullptr, "", "hal", nullptr, 1, nullptr, 0));
    // Two requests were sent before, so hal's first is number 2. Passes 2 to 7 send one each; in
    // pass 8 submit() still returns 8, equal to i, and the loop ends. That makes 2 + 6 = 8
    // requests. The bound of 20 only stops a retry that never gives up.
    for (size_t i = 2; i < 20; i++) {
        g_uds->ticket.held = 1;
        if (submit() == i) break;
        EXPECT_EQ(inner(i), inner(2));
        reply(i, error_reply(kTk_UserExpired));
    }
    EXPECT_EQ(core_fake::sent.size(), 8u);
    EXPECT_EQ(core_fake::last("com_ab_load_text"), "com_ab_load_text 0 0 Not authorized Result");
}

TEST_F(UdsAdmin, OutcomeTextsByCode)
{
    // One row is one request with one reply. server is the text in the reply, or null for none.
    // The request kinds treat that text differently: a create refused with 18 shows "Not
    // authorized" even when the server sent "nope", while a query with 18 shows the server's
    // "Refused". With code 66 and no text a create falls back to "Not authorized", but a query
    // with the unlisted code 77 shows the number.
    struct Case {
        int kind;   // 0 disable, 1 create, 2 query
        int32_t code;
        const char* server;
        const char* shown;
    } cases[] = {
        {0, 0, nullptr, "Disabled"},
        {0, 18, nullptr, "Not authorized"},
        {0, 45, nullptr, "Not found"},
        {0, 77, nullptr, "admin_delete error = 77"},
        {1, 0, nullptr, "Success"},
        {1, 18, "nope", "Not authorized"},
        {1, 66, "Name taken", "Name taken"},
        {1, 66, nullptr, "Not authorized"},
        {2, 0, "alice: active", "alice: active"},
        {2, 18, nullptr, "Not authorized"},
        {2, 18, "Refused", "Refused"},
        {2, 40, nullptr, "Not found"},
        {2, 77, nullptr, "admin_query error = 77"},
        {2, 77, "odd", "odd"},
        {2, kCom_Cancelled, nullptr, "\"\""},
    };
    size_t i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        // Stays 0 for a kind that no line below handles, so a mistyped row fails at the assertion
        // instead of testing nothing.
        int32_t queued = 0;
        if (c.kind == 0) queued = uds_admin_delete_begin(1, nullptr, "", "bob", nullptr, 1, nullptr, 0);
        if (c.kind == 1) queued = uds_admin_create_begin(6, "", "bob", "", nullptr, nullptr, nullptr, 1, nullptr, 0);
        if (c.kind == 2) queued = uds_admin_query_begin(2, nullptr, "", "bob", nullptr, 1, nullptr, 0);
        ASSERT_NE(queued, 0);
        // Each row must send exactly one request. A code that caused a retry would add another and
        // break the match between i and the request number.
        ASSERT_EQ(submit(), i + 1);
        if (c.code == kCom_Cancelled) {
            // A cancellation comes from the client and not from a reply, so the transaction is
            // completed directly, without data.
            com_tr_complete(sent_tr(i), nullptr, kTrStatus_Cancelled, 0);
        } else {
            reply(i, error_reply(c.code, c.server));
        }
        EXPECT_EQ(core_fake::last("com_ab_load_text"), std::string("com_ab_load_text 0 0 ") + c.shown + " Result");
        i++;
    }
}

TEST_F(UdsAdmin, QueryFinishesAnAdministratorLogonUnderWay)
{
    // No command sends the logon type, so the test sets the state that a logon under way would
    // have. The reply to the query then has to move it on.
    g_uds_admin_state.state = kSs_LogonInProgress;
    ASSERT_TRUE(uds_admin_query_begin(kUdsAdm_Logon, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0));
    ASSERT_EQ(submit(), 1u);
    EXPECT_EQ(inner(0).at(0).first, kUdsA_Logon);
    reply(0, error_reply(0, "ok"));
    EXPECT_EQ(g_uds_admin_state.state, kSs_LoggedOn);
    // After a successful logon the session key of this connection becomes the administrator key,
    // the one confirmation pushes are opened with.
    EXPECT_EQ(memcmp(g_uds_clt_admin_key, g_uds->session_key, 16), 0);
    // Only the range is checked, so an interval that varies between runs passes.
    EXPECT_GE(g_uds_admin_state.retry_interval, 30u);
    EXPECT_LE(g_uds_admin_state.retry_interval, 61u);

    // The first reply left the state at logged on, so it has to be set back before a refusal can
    // be tested as a logon result.
    g_uds_admin_state.state = kSs_LogonInProgress;
    ASSERT_TRUE(uds_admin_query_begin(kUdsAdm_Logon, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0));
    ASSERT_EQ(submit(), 2u);
    reply(1, error_reply(kUdsR_AdminRefused));
    EXPECT_EQ(g_uds_admin_state.state, kSs_WaitRetry);
    // Exactly 1: the count was zeroed in SetUp and the successful logon before did not raise it.
    EXPECT_EQ(g_uds_admin_state.failure_count, 1u);
}

// ---- Batch runs ----

TEST_F(UdsAdmin, BatchRunWritesTheExactLog)
{
    std::string dir = root.data() + "/cmds";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // "@example.org?pw" has 15 characters, which with 285 makes 300. That is over the 255 the log
    // below keeps of such a line.
    std::string long_line = std::string(285, 'z') + "@example.org?pw";   // 300 characters
    ASSERT_EQ(long_line.size(), 300u);
    write_file(dir + "/accounts.txt",
               "alice@example.org?secret1\n"
               "\n   \t\n"
               "*disable_u=\r\n" +
                   long_line + "\n"
                   "bob@example.org\n"
                   "*frob\n"
                   "carol@example.org\n"
                   "*cpu=\n"
                   "dave@example.org  ");
    // "Dornak:" stands for the test's root folder and further colons separate folders, so this is
    // the file written above. The first line has no command word before it and still ends in
    // "Success", so a run begins with the create command in force.
    ASSERT_EQ(uds_admin_create_file_begin("Dornak:cmds:accounts.txt"), 1);
    EXPECT_STREQ(g_uds_admin_clfname, "Dornak:cmds:accounts_log.txt");
    EXPECT_EQ(uds_admin_create_file_begin("Dornak:cmds:accounts.txt"), 0);   // one run at a time
    ASSERT_EQ(submit(), 1u);
    reply(0, error_reply(0));                  // alice created
    // The run has one request out at a time, and the reply to alice is what makes it read on. It
    // passes the blank lines, switches to disabling, refuses the long line and queues bob, all
    // before this submit.
    ASSERT_EQ(submit(), 2u);
    EXPECT_EQ(inner(1).at(0).first, kUdsA_DisableByName);
    reply(1, error_reply(kUdsR_AdminNoUser));                 // bob not found
    // An error from the server does not stop the run. After bob it goes over *frob, which leaves
    // no usable command, so carol is refused without a request, and *cpu= makes dave a create
    // again.
    ASSERT_EQ(submit(), 3u);
    reply(2, error_reply(66, "taken\nfake --> Success"));   // dave: a server text of two lines
    EXPECT_EQ(submit(), 3u);
    EXPECT_EQ(g_uds_admin_cfname[0], '\0');

    // The over-long line ran nothing: three commands for three requests.
    EXPECT_EQ(commands, (std::vector<std::string>{"alice@example.org?secret1", "bob@example.org", "dave@example.org"}));
    // The line break in the server's text is written as a space, so a reply cannot add a line that
    // looks like the outcome of another command. The password of alice is masked, and the blanks
    // after dave are gone.
    EXPECT_EQ(read_file(dir + "/accounts_log.txt"),
              "alice@example.org?*** --> Success\n"
              "*disable_u= --> Ready\n" +
                  long_line.substr(0, 255) + " --> line too long\n"
                  "bob@example.org --> error 40 Not found\n"
                  "*frob --> Not supported\n"
                  "carol@example.org --> Unknown command\n"
                  "*cpu= --> Ready\n"
                  "dave@example.org --> error 66 taken fake --> Success\n");
}

// The mask runs from the first '?' to the next '/' or '#', so a join path and an e-mail after the
// password stay readable. A '/' or '#' before the '?' does not end it, a second '?' counts as part
// of the password, and an empty password gets the same three stars, so the log does not tell its
// length.
TEST(UdsAdminMask, PasswordsNeverReachTheLog)
{
    const struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"bob?pw", "bob?***"},
        {"bob?pw/Home/Room#bob@example.org", "bob?***/Home/Room#bob@example.org"},
        {"bob?pw#bob@example.org", "bob?***#bob@example.org"},
        {"*cu=bob.1234@example.org?a?b", "*cu=bob.1234@example.org?***"},
        {"bob/path?pw", "bob/path?***"},
        {"?", "?***"},
        {"#first?pw", "#first?***"},
        {"no password", "no password"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[300];
        uds_admin_mask_password(c.line, out, sizeof out);
        EXPECT_STREQ(out, c.logged) << c.line;
    }
    // Six bytes hold "bob?*" and the terminating zero.
    char tiny[6];
    uds_admin_mask_password("bob?secret", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "bob?*") << "cut within the buffer, never the password";
}

TEST_F(UdsAdmin, BatchLineThatStartsNothingAbortsTheRun)
{
    write_file(root.data() + "/b.cmd", "*qe=\nsomeone@example.org\nalice@example.org\n");
    // Returns 0 because the run is already over when the call comes back: *qe= is accepted, the
    // next line queues nothing, and the run aborts before it reaches alice.
    ASSERT_EQ(uds_admin_create_file_begin("Dornak:b.cmd"), 0);
    EXPECT_EQ(submit(), 0u);
    EXPECT_EQ(g_uds_admin_cfname[0], '\0');
    EXPECT_EQ(read_file(root.data() + "/b_log.txt"),
              "*qe= --> Ready\nsomeone@example.org --> Transactions aborted!\n");
}

// The log name is the batch name with everything from its last dot replaced by "_log.txt", so
// y.tar.gz gives y.tar_log.txt. Dots before the last colon belong to folders and do not count. A
// name that is only an extension leaves "_log.txt", and a path that ends in a colon has no file
// name and gets no log.
TEST_F(UdsAdmin, BatchLogStaysBesideTheBatchFile)
{
    struct Case {
        const char* path;
        const char* log;   // "" none
    } cases[] = {
        {"Dornak:a:b.txt", "Dornak:a:b_log.txt"},
        {"Dornak:cmds.d:batch", "Dornak:cmds.d:batch_log.txt"},
        {"Dornak:x:y.tar.gz", "Dornak:x:y.tar_log.txt"},
        {"Dornak:x:.hidden", "Dornak:x:_log.txt"},
        {"Dornak:dir:", ""},
        {"plain", "plain_log.txt"},
    };
    for (const Case& c : cases) {
        char out[256];
        int32_t ok = uds_admin_log_path(c.path, out, sizeof out);
        // An integer is compared with a bool here, so success has to be exactly 1.
        EXPECT_EQ(ok, c.log[0] != '\0') << c.path;
        if (ok) {
            EXPECT_STREQ(out, c.log) << c.path;
        }
    }
    // A log path past the file layer's limit is not made (the run goes unlogged).
    std::string longest = "Dornak:" + std::string(244, 'n') + ".txt";   // 255 characters
    char out[256];
    // Replacing ".txt" by "_log.txt" adds four characters, which makes 259 and does not fit the
    // 256 bytes of out.
    EXPECT_EQ(uds_admin_log_path(longest.c_str(), out, sizeof out), 0);

    // A batch file whose only dot is in its folder's name.
    ASSERT_EQ(mkdir((root.data() + "/cmds.d").c_str(), 0700), 0);
    write_file(root.data() + "/cmds.d/batch", "*disable_u=\n");
    // The only line switches the command and queues nothing, so no run remains and the result is
    // 0. The log is still written.
    EXPECT_EQ(uds_admin_create_file_begin("Dornak:cmds.d:batch"), 0);
    EXPECT_EQ(read_file(root.data() + "/cmds.d/batch_log.txt"), "*disable_u= --> Ready\n");
    // This is the name that cutting at the folder's dot would have given.
    EXPECT_FALSE(db_os_file_exists("Dornak:cmds_log.txt"));
}

TEST_F(UdsAdmin, LineReaderSkipsBlankLinesAndReadsALastLineWithoutLineEnd)
{
    write_file(root.data() + "/lines", "  \r\n\tone two \t\n\n" + std::string(12, 'x') + "   \nlast");
    int32_t f = db_os_file_open_read("Dornak:lines");
    ASSERT_GT(f, 0);
    // Room for ten characters and the terminator, so the twelve x below do not fit.
    char buf[11];
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "one two");
    // The returned 11 is the buffer size, one more than the text it can hold, and so tells a cut
    // line from one that just fits. The rest of the line is consumed, otherwise the next read
    // would return its tail as a line of its own.
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), 11);   // too long: cut head, tail dropped
    EXPECT_STREQ(buf, "xxxxxxxxxx");
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "last");
    // Zero means the end of the file. Blank lines are skipped inside the reader, so they cannot
    // end a batch early.
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), 0);
    db_os_file_close(f);
}

// A NUL never ends a line early: the whole line is refused, so no part of
// it ("mid", an account without its domain and password) is run.
TEST_F(UdsAdmin, ALineHoldingANulIsRefusedWhole)
{
    // The length is given because a plain literal would stop at the first zero byte. It counts 14
    // bytes for the first line, 2 for the second and 5 for the last.
    write_file(root.data() + "/nul", std::string("mid\0@x.org?pw\n\0\nnext\n", 21));
    int32_t f = db_os_file_open_read("Dornak:nul");
    ASSERT_GT(f, 0);
    char buf[32];
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), -1);
    // A line that holds nothing but a NUL is refused as well and not skipped as blank. Reading
    // goes on behind it.
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), -1);
    EXPECT_EQ(fget_line_strip(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
    db_os_file_close(f);
}

// ---- Account lists ----

std::vector<uint8_t> fetch_page(uint32_t last, uint8_t fields, uint8_t done, const std::vector<T_UdsFetchRec>& recs)
{
    uint8_t buf[4096];
    // Builds the reply body: a header with the last index, the field set and the done flag, then
    // the records. The same field set goes into the header and into each record, because the
    // reader needs it to know which fields follow.
    uint8_t* end = uds_statement(buf, buf + sizeof buf, kUds_AccountList, 0, [&](uint8_t* p, uint8_t* lim) {
        p = uds_srv_pack_fetch_header(p, lim, last, fields, done);
        for (const T_UdsFetchRec& r : recs) p = uds_srv_pack_fetch(p, lim, fields, &r);
        return p;
    });
    EXPECT_LE(end, buf + sizeof buf);
    return std::vector<uint8_t>(buf, end);
}

// Makes a record whose values all derive from n, so a listed row shows which account it came from
// and a mixed-up column is noticed. The last field is -n stored unsigned, 0xFFFFFFFE for n = 2,
// which the list must print as -2.
T_UdsFetchRec account(uint32_t n, const char* name, const char* email, uint8_t disabled = 0)
{
    T_UdsFetchRec r;
    memset(&r, 0, sizeof r);
    r.account = n;
    com_uname_from_string(&r.name, name);
    r.disabled = disabled;
    strncpyn(r.email, email, sizeof r.email);
    r.created = 1600000000 + n;
    r.last_logon = 1650000000 + n;
    r.fourth = static_cast<uint32_t>(-static_cast<int32_t>(n));
    return r;
}

TEST_F(UdsAdmin, AccountListReadsBackWithPythonCsv)
{
    const uint8_t all = kUdsF_Email | kUdsF_Created | kUdsF_LastLogon | kUdsF_Fourth;
    ASSERT_EQ(uds_admin_fetch_file_begin("Dornak:accounts.txt", all, 0, 10), 1);
    EXPECT_EQ(uds_admin_fetch_file_begin("Dornak:other.txt", all, 0, 10), 0);   // one fetch at a time
    ASSERT_EQ(submit(), 1u);
    Statements s = inner(0);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, kUdsA_Fetch);
    EXPECT_EQ(be_get32(s[0].second.data()), 0u);

    reply(0, error_reply(0, nullptr,
                         fetch_page(4, all, 0,
                                    {account(1, "alice", "a@example.org"),
                                     account(2, "bob", "b,\"quoted\"@example.org", 1),
                                     account(3, "carol", "c@example.org")})));
    ASSERT_EQ(submit(), 2u);
    s = inner(1);
    // The next page starts after the last index in the page's header, 4 + 1 = 5, and not after the
    // last record, which was account 3.
    EXPECT_EQ(be_get32(s.at(0).second.data()), 5u);   // the next start index
    std::vector<T_UdsFetchRec> page2;
    // Nine records, 10 to 18, while three of the ten wanted accounts are already listed. Only 10
    // to 16 may be written, so row r[9] is account 16.
    for (uint32_t n = 10; n < 19; n++) page2.push_back(account(n, "user", "u@example.org"));
    reply(1, error_reply(0, nullptr, fetch_page(30, all, 0, page2)));
    // Ten accounts were wanted: the fetch ends after seven of the second page.
    EXPECT_EQ(submit(), 2u);
    EXPECT_EQ(core_fake::last("com_ab_load_text"), "com_ab_load_text 0 0 Fetch complete Result");
    EXPECT_FALSE(db_os_file_exists("Dornak:other.txt"));

    std::string path = root.data() + "/accounts.txt";
    // Reading the file with another CSV parser checks the quoting: bob's address holds a comma and
    // quote marks and must come back as one field. The set of row lengths is {7} only if every row
    // has seven fields.
    std::string py = "python3 -c \"import csv;r=list(csv.reader(open('" + path +
                     "',newline='')));print(len(r),set(len(x) for x in r));print('|'.join(r[1]));print('|'.join(r[9]))\"";
    // Copies the text at once, so two dates in one expression do not depend on how long the
    // returned pointer stays valid.
    auto mdy = [](uint32_t t) { return std::string(com_mdy_string(t)); };
    EXPECT_EQ(run_command(py), "10 {7}\n"
                               "2|bob.|D|b,\"quoted\"@example.org|" + mdy(1600000002) + "|" + mdy(1650000002) + "|-2\n"
                               "16|user.|A|u@example.org|" + mdy(1600000016) + "|" + mdy(1650000016) + "|-16");
}

TEST_F(UdsAdmin, FetchEndsWhenTheServerSaysDoneOrFails)
{
    ASSERT_EQ(uds_admin_fetch_file_begin("Dornak:list.txt", 0, 0, 4096), 1);
    ASSERT_EQ(submit(), 1u);
    // With no optional fields asked for, a row is just number, name and state. The done flag ends
    // the fetch although 4096 accounts were wanted.
    reply(0, error_reply(0, nullptr, fetch_page(7, 0, 1, {account(7, "zoe", "")})));
    EXPECT_EQ(submit(), 1u);
    EXPECT_EQ(core_fake::last("com_ab_load_text"), "com_ab_load_text 0 0 Fetch complete Result");
    EXPECT_EQ(read_file(root.data() + "/list.txt"), "7,zoe.,A\n");

    // A page that is not done but holds no record ends the listing too.
    ASSERT_EQ(uds_admin_fetch_file_begin("Dornak:list1.txt", 0, 0, 4096), 1);
    ASSERT_EQ(submit(), 2u);
    // Ending here matters because a server that kept sending empty pages would otherwise be asked
    // again and again.
    reply(1, error_reply(0, nullptr, fetch_page(9, 0, 0, {})));
    EXPECT_EQ(submit(), 2u);
    EXPECT_EQ(core_fake::count("com_ab_load_text"), 2);
    EXPECT_EQ(read_file(root.data() + "/list1.txt"), "");

    // Refused: the text is shown and the fetch ends without another request.
    ASSERT_EQ(uds_admin_fetch_file_begin("Dornak:list2.txt", 0, 0, 4096), 1);
    ASSERT_EQ(submit(), 3u);
    reply(2, error_reply(kUdsR_AdminRefused));
    EXPECT_EQ(core_fake::last("com_ab_load_text"), "com_ab_load_text 0 0 Not authorized Result");
    // The cleared name marks the fetch as ended after a failure too.
    EXPECT_EQ(g_uds_admin_fetch_fname[0], '\0');
    EXPECT_EQ(submit(), 3u);
}

// ---- Confirmation pushes ----

TEST_F(UdsAdmin, ConfirmPushWithoutAdministratorKeyIsRefusedUnread)
{
    T_UdsConfirmPuser c;
    memset(&c, 0, sizeof c);
    c.kind = 1;
    strcpy(c.domain, "example.org");
    strcpy(c.name, "mallory");
    strcpy(c.password1, "hunter2");
    strcpy(c.password2, "hunter3");
    strcpy(c.email, "victim@example.org");
    c.address = 0x0A000001;
    // The code of the client's answer to the push sealed under key.
    T_TtpMsg msg{};
    // Seals the same push under the given key, hands it to the connection handler as if the server
    // had sent it, and unpacks the code from the client's answer. The result stays -1 unless
    // exactly one answer was sent, so a missing or doubled answer cannot pass for a code.
    auto answer = [&](const uint8_t key[16]) {
        uint8_t push[600];
        uint8_t* end = uds_statement(push, push + sizeof push, kUds_ConfirmPuser, 0,
                                     [&](uint8_t* p, uint8_t* lim) { return uds_srv_pack_confirm_puser(p, lim, &c, key); });
        size_t before = core_fake::replies.size();
        uds_client_connect_handler(g_uds->tc, &msg, g_uds, 0, push, static_cast<uint32_t>(end - push), nullptr, 0);
        int32_t code = -1;
        if (core_fake::replies.size() != before + 1) return code;
        const std::vector<uint8_t>& r = core_fake::replies.back().data;
        com_unpack_error(r.data(), r.data() + r.size(), &code);
        return code;
    };
    // Sealed under the zero key: what anyone could forge while no administrator logged on.
    {
        uint8_t zero[16] = {};
        LogCapture log;
        EXPECT_EQ(answer(zero), kCom_Unknown);
        // "hunter" covers both passwords. A push that cannot be opened must leave none of its
        // fields in the log.
        for (const char* field : {"mallory", "hunter", "victim", "10.0.0.1"})
            EXPECT_FALSE(log.has(field)) << field;
    }
    // With the key of an administrator logon the same push opens.
    for (int i = 0; i < 16; i++) g_uds_clt_admin_key[i] = static_cast<uint8_t>(i + 1);
    // The first capture ended with its block, so this one sees only what the second push logs.
    LogCapture log;
    EXPECT_EQ(answer(g_uds_clt_admin_key), 0);
    EXPECT_TRUE(log.has("victim@example.org"));
    // Even a push that opens has its passwords kept out of the log, while the e-mail is written.
    EXPECT_FALSE(log.has("hunter"));
}

}  // namespace
