/*
 * Checks documents from their text to their effect. The first tests call the parsers directly with
 * tables of text and expected values. The fixture's tests write real files below a temporary root
 * and open them by path or by an open-documents event, then look at the pending logon, the last
 * requests, the log and the values the session core now holds. Those values belong to the process
 * and outlive a test, so the tests set or reset what they depend on. The last test covers the
 * message format that carries document paths between instances.
 */
#include "app/shell/documents.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "app/shell/menus.h"
#include "app/shell/single_instance.h"
#include "host/file_test_root.h"
#include "session/cfg_actions.h"
#include "session/peer_proxy.h"
#include "tests/support/common/log_capture.h"

namespace {

// One logon text with the outputs it must give. Domain and password are parsed too, but the table
// does not compare them.
struct ParseCase {
    const char* what;
    std::string text;
    uint8_t kind;
    const char* user;
    uint32_t wait;
};

TEST(LogonDocument, LinesGiveKindValuesAndRequests)
{
    // The first three rows end their lines with CR, LF and CR LF, which must parse alike. In the
    // row without "=", the broken line costs the "logon=y" after it, so the kind stays 0, yet
    // "user=dan" one line later is still read. A wait that is no number gives 0 and leaves the
    // logon itself valid.
    const ParseCase cases[] = {
        {"logon y with account", "s=1\rlogon=y\rdomain=example.org\ruser=ann\rpass=pw\r", 3, "ann", 0},
        {"and background", "s=1\nlogon=y\nbackground=y\nuser=ann\npass=pw\n", 4, "ann", 0},
        {"saved identity", "s=1\r\nlogon=i\r\nuser=bob\r\n", 5, "bob", 0},
        {"call only", "s=1\ncall_u=carol\n", 6, "", 0},
        {"wait 30", "s=1\nlogon=y\nuser=ann\nwait=30\n", 3, "ann", 30},
        {"no tag", "s=1\nfoo=bar\n", 0, "", 0},
        {"key case matters", "s=1\nLogon=y\n", 0, "", 0},
        {"a line without = swallows the next key", "s=1\nnoequals\nlogon=y\nuser=dan\n", 0, "dan", 0},
        {"unparsable wait", "s=1\nlogon=y\nwait=soon\n", 3, "", 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        char domain[256], user[256], password[256];
        // 99 is no valid kind and no expected wait, so a parser that leaves an output unwritten
        // fails the comparison.
        uint8_t kind = 99;
        uint32_t wait = 99;
        T_BookRequests r;
        av_BM_Parse_New(c.text.data(), int32_t(c.text.size()), domain, user, password, &kind, &wait, &r);
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(user, c.user);
        EXPECT_EQ(wait, c.wait);
    }
    char d[256], u[256], p[256];
    uint8_t kind;
    uint32_t wait;
    T_BookRequests r;
    // A repeated "insert_u" adds to the list in document order, while "call_u" and "join" set both
    // a path and its flag.
    const std::string call = "s=1\ncall_u=carol\ninsert_u=x\ninsert_u=y\njoin=lobby\npublic_ip=10.1.2.3:5000\n";
    av_BM_Parse_New(call.data(), int32_t(call.size()), d, u, p, &kind, &wait, &r);
    EXPECT_EQ(r.user_path, "carol");
    EXPECT_TRUE(r.call);
    EXPECT_EQ(r.insert_users, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.open_path, "lobby");
    EXPECT_TRUE(r.join);
    EXPECT_TRUE(r.has_public_ip);
    EXPECT_EQ(r.public_ip, 0x0A010203u);
    EXPECT_EQ(r.public_port, 5000);
}

TEST(LogonDocument, PublicAddressesAndConfigurationNumbers)
{
    // A text may end after the address or go on after a space, but not with a letter. A missing
    // port gives 0, whereas a colon with nothing behind it is refused, as are 256 in the address
    // and 65536 as the port.
    struct Ip { const char* text; bool ok; uint32_t a; uint16_t port; } ips[] = {
        {"1.2.3.4", true, 0x01020304, 0},     {"1.2.3.4:80", true, 0x01020304, 80},
        {"255.255.255.255:65535", true, 0xFFFFFFFF, 65535},
        {"1.2.3.4 trailing", true, 0x01020304, 0},
        {"256.1.1.1", false, 0, 0},           {"1.2.3", false, 0, 0},
        {"1.2.3.4:65536", false, 0, 0},       {"1.2.3.4x", false, 0, 0},
        {"1.2.3.4:", false, 0, 0},            {"", false, 0, 0},
    };
    for (const Ip& c : ips) {
        // Starting from 7 shows that a success without a port really writes 0. After a refusal the
        // outputs are not compared.
        uint32_t a = 7;
        uint16_t port = 7;
        EXPECT_EQ(parse_IP_port(c.text, &a, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    // The keep-alive is given in minutes and stored in seconds, so 3 becomes 180. Port 70000 does
    // not fit 16 bits and must give 0, not the wrapped value 4464.
    struct Cfg { const char* text; uint16_t port; uint32_t ka; } cfgs[] = {
        {"local_port=5000\n", 5000, 0}, {"local_port=0\n", 0, 0}, {"local_port=70000\n", 0, 0},
        {"ka_minutes=3\nlocal_port=9\n", 9, 180}, {"rfp_proxy=1.2.3.4:99\n", 0, 0},
    };
    for (const Cfg& c : cfgs) {
        // Left uninitialised on purpose: the expected zeros hold only because the parser clears
        // the record first.
        T_BMConfig rec;
        av_BM_Parse_cfg(c.text, int32_t(strlen(c.text)), &rec);
        EXPECT_EQ(rec.local_port, c.port) << c.text;
        EXPECT_EQ(rec.ka_seconds, c.ka) << c.text;
    }
    T_BMConfig rec;
    const char* proxy = "rfp_proxy=1.2.3.4:99\rppx_remote_user=a-user-with-a-name-too-long\r";
    av_BM_Parse_cfg(proxy, int32_t(strlen(proxy)), &rec);
    EXPECT_EQ(rec.relay_ip, 0x01020304u);
    EXPECT_EQ(rec.relay_port, 99);
    // The field has 24 bytes, so the cut leaves room for the closing NUL.
    EXPECT_STREQ(rec.ppx_remote_user, "a-user-with-a-name-too-");   // 23 characters
}

// Gives a test its own folders and a scripted answer to the confirmation. Files under root.data()
// count as received and raise the question; those under root.base() do not.
struct Documents : ::testing::Test {
    HostFileTestRoot root;
    std::string asked;
    // The confirmation hook is a plain function pointer, so its lambda can capture nothing and
    // reaches the running test through these statics.
    static Documents* self;
    static bool answer;
    void SetUp() override
    {
        self = this;
        // Refusal is the default; a test that wants a received document to act must set this to
        // true.
        answer = false;
        av_BM_ClearPending();
        av_BM_SetConfirm([](const std::string& text) {
            self->asked = text;
            return answer;
        });
    }
    void TearDown() override
    {
        // The hook reads self, which points to a destroyed fixture once the test is over, so it
        // must not stay installed.
        av_BM_SetConfirm(nullptr);
        // A logon the test's documents left waiting would be taken by the
        // next start-up in this process.
        av_BM_ClearPending();
    }
    std::string write(const std::string& path, const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Binary mode keeps the line ends as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};
Documents* Documents::self = nullptr;
bool Documents::answer = false;

TEST_F(Documents, ALogonDocumentInTheDataFolderActsOnlyWhenConfirmed)
{
    // The domain carries a host after "#". The question must show the whole domain and also name
    // that host by itself.
    const std::string doc = "s=1\nlogon=y\ndomain=corp#10.0.0.9\nuser=ann\npass=secret\nppx_remote_user=relay1\n"
                            "public_ip=1.2.3.4\ncall_u=boss\ninsert_u=eve\njoin=lobby\n";
    const std::string inside = write(root.data() + "/files-x.dka", doc);
    av_OpenDocumentPath(inside.c_str());
    EXPECT_EQ(av_BM_PendingLogon(), nullptr) << "acted without a confirmation";
    for (const char* named : {"\"ann\"", "\"corp#10.0.0.9\"", "host \"10.0.0.9\"", "\"relay1\"", "1.2.3.4",
                              "call \"boss\"", "\"eve\"", "\"lobby\""})
        EXPECT_NE(asked.find(named), std::string::npos) << named << " in:\n" << asked;
    EXPECT_EQ(asked.find("secret"), std::string::npos) << "the question shows the password";

    answer = true;
    av_OpenDocumentPath(inside.c_str());
    ASSERT_NE(av_BM_PendingLogon(), nullptr);
    EXPECT_STREQ(av_BM_PendingLogon()->user, "ann");
    EXPECT_EQ(av_BM_PendingLogon()->automatic, 1);

    // The same document from elsewhere acts without a question.
    av_BM_ClearPending();
    // With the text emptied and the answer set to refuse, a question asked by mistake would show
    // up in both checks below.
    asked.clear();
    answer = false;
    const std::string outside = write(root.base() + "/mine.dka", doc);
    av_OpenDocumentPath(outside.c_str());
    EXPECT_EQ(asked, "");
    ASSERT_NE(av_BM_PendingLogon(), nullptr);
    EXPECT_EQ(av_BM_LastRequests().user_path, "boss");
}

// What a document asks besides the logon reaches the core; a later
// document replaces the places and users and leaves proxy values it does not
// name; one that was not confirmed changes nothing.
TEST_F(Documents, ADocumentsRequestsReachTheCore)
{
    // Known old values make it visible which half of the pair the document replaces: it names a
    // remote password but no remote user.
    com_user_ppx_set_default("old-user", "old-pass");
    com_clt_set_public_ip(0, 0);
    const std::string long_user(300, 'u');
    const std::string doc = "s=1\njoin=home.ann.AB12/\ncall_u=boss.0042\ninsert_u=eve\ninsert_u=" + long_user +
                            "\nppx_local_pass=lpw\nppx_remote_pass=new-pass\nppx_kbps= 64 \npublic_ip=1.2.3.4:5000\n";
    av_OpenDocumentPath(write(root.base() + "/mine.dka", doc).c_str());
    char path[256], call[kCfgCallPathMax + 1], name[kPpxDefaultNameSize], pass[kPpxDefaultPassSize];
    int32_t join = 0, connect = 0;
    com_cfg_get_open_path(path, &join);
    EXPECT_STREQ(path, "home.ann.AB12/");
    EXPECT_EQ(join, 1);
    com_cfg_get_call_path(call, &connect);
    EXPECT_STREQ(call, "boss.0042");
    EXPECT_EQ(connect, 1);
    EXPECT_EQ(com_cfg_insert_user_count(), 2) << "an over-long name is cut, not refused";
    EXPECT_STREQ(com_user_ppx_access_password_get(), "lpw");
    com_user_ppx_get_default(name, pass);
    EXPECT_STREQ(name, "old-user") << "a document without the user leaves it";
    EXPECT_STREQ(pass, "new-pass");
    T_TtpEp ep{};
    ASSERT_TRUE(com_clt_get_public_ip(&ep));
    EXPECT_EQ(ep.address, 0x01020304u);
    EXPECT_EQ(ep.port, 5000);
    // The field is optional, and an absent value would not equal an empty string. The check
    // therefore asks for a value that is still present but emptied.
    EXPECT_EQ(av_BM_LastRequests().ppx_remote_pass, std::string()) << "the password stays only in the core";

    // Opening a user only: the place and inserts of the last one go.
    av_OpenDocumentPath(write(root.base() + "/open.dka", "s=1\nopen_u=carl\n").c_str());
    com_cfg_get_open_path(path, &join);
    EXPECT_STREQ(path, "");
    com_cfg_get_call_path(call, &connect);
    EXPECT_STREQ(call, "carl");
    // "open_u" fills the same path as "call_u" but leaves the connect flag at 0.
    EXPECT_EQ(connect, 0);
    EXPECT_EQ(com_cfg_insert_user_count(), 0);

    // Refused in the data folder: nothing changes.
    answer = false;
    av_OpenDocumentPath(write(root.data() + "/got.dka", "s=1\njoin=lobby\nppx_remote_user=mallory\n").c_str());
    // Proves that the question was put, so the unchanged values below come from the refusal.
    EXPECT_NE(asked, "");
    com_cfg_get_call_path(call, &connect);
    EXPECT_STREQ(call, "carl");
    com_user_ppx_get_default(name, pass);
    EXPECT_STREQ(name, "old-user");

    // "config.dkm"'s public address is set as it is read; a bad one is not.
    T_BMConfig rec;
    for (const char* cfg : {"public_ip=5.6.7.8\n", "public_ip=256.1.1.1:80\n"}) {
        av_BM_Parse_cfg(cfg, int32_t(strlen(cfg)), &rec);
        ASSERT_TRUE(com_clt_get_public_ip(&ep));
        EXPECT_EQ(ep.address, 0x05060708u) << cfg;
    }
    // TearDown resets just the hook and the pending logon, so this test clears the core values it
    // changed.
    com_clt_set_public_ip(0, 0);
    com_user_ppx_set_default(nullptr, nullptr);
    com_user_ppx_access_password_set(nullptr);
    com_cfg_set_call_path("", 0);
}

TEST_F(Documents, OnlyTheFirst2048BytesCountAndFirstBytesDecide)
{
    // 4 bytes of "s=1" and its newline, 2042 of filler and a newline make 2047.
    std::string big = "s=1\n" + std::string(2046 - 4, 'x') + "\n";
    ASSERT_EQ(big.size(), 2047u);   // "logon" would begin at byte 2048
    // The leading newline takes offset 2047, the last one within kBookReadMax, which puts "logon"
    // at offset 2048.
    big += "\nlogon=y\nuser=late\npass=pw\n";
    av_OpenDocumentPath(write(root.base() + "/big.dka", big).c_str());
    EXPECT_EQ(av_BM_PendingLogon(), nullptr) << "read past byte 2048";

    // A first byte other than "s" is no logon document.
    LogCapture log;
    av_OpenDocumentPath(write(root.base() + "/other.dka", "xlogon=y\nuser=a\npass=b\n").c_str());
    EXPECT_EQ(av_BM_PendingLogon(), nullptr);
    av_OpenDocumentPath((root.base() + "/missing.dka").c_str());
    EXPECT_TRUE(log.has("Cannot read the document"));
    // A FIFO named like a document is refused at once (a read would block).
    const std::string fifo = root.base() + "/pipe.dka";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The missing file has just logged the same message; without clearing, the check below would
    // pass on that old line.
    log.clear();
    av_OpenDocumentPath(fifo.c_str());
    EXPECT_TRUE(log.has("Cannot read the document"));
}

// There is one pending logon at a time, so the order of the three documents is read from the log
// instead.
TEST_F(Documents, AnOpenDocumentsEventOpensEachInOrder)
{
    LogCapture log;
    T_AppleEvent ev{0, 0, {}};
    for (const char* u : {"a", "b", "c"})
        ev.documents.push_back(
            write(root.base() + "/" + u + ".dka", std::string("s=1\nlogon=y\nuser=") + u + "\npass=p\n"));
    av_AEvents_HandleODOC(ev);
    std::vector<std::string> order;
    for (const std::string& l : log.lines())
        if (l.find("Logon document") != std::string::npos) order.push_back(l);
    ASSERT_EQ(order.size(), 3u);
    // Looks for the quoted user name: "a" in the first line, "b" in the second, "c" in the third.
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(order[i].find(std::string("\"") + "abc"[i] + "\""), std::string::npos);
}

TEST(InstanceMessage, RoundTripsAndRefusesWhatIsNotWhole)
{
    // A space and a non-ASCII letter must survive the round trip unchanged.
    const std::vector<std::string> docs{"/a/b.dka", "/c d/é.dkm"};
    std::vector<std::string> back;
    const std::string m = av_Instance_Encode(docs);
    ASSERT_TRUE(av_Instance_Decode(m, &back));
    EXPECT_EQ(back, docs);
    // back still holds the two paths from above, so this also shows that decoding an empty list
    // clears the output.
    ASSERT_TRUE(av_Instance_Decode(av_Instance_Encode({}), &back));
    EXPECT_TRUE(back.empty());

    // Byte 4 is the first after the four-letter tag; 0x7F there claims far more documents than the
    // message holds.
    std::string huge_count = m;
    huge_count[4] = '\x7F';
    std::string zero_len = av_Instance_Encode({"/x"});
    zero_len[11] = 0;
    // Besides damaged framing, such as a byte missing or one too many, the decoder must refuse
    // well-framed paths that are relative, contain a NUL or are too long. The explicit length 7
    // keeps the NUL inside the string, and the slash makes the last path one character longer than
    // kInstanceMaxPath.
    const std::string bad[] = {
        "", "DKOD", m.substr(0, m.size() - 1), m + "x", "XKOD" + m.substr(4), huge_count, zero_len,
        av_Instance_Encode({"relative.dka"}), av_Instance_Encode({std::string("/nul\0in", 7)}),
        av_Instance_Encode({"/" + std::string(kInstanceMaxPath, 'p')}),
    };
    for (const std::string& b : bad) EXPECT_FALSE(av_Instance_Decode(b, &back)) << b.size();
}

}  // namespace
