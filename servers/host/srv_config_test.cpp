/*
 * Feeds configuration text from string literals to the parser and checks the settings, the error
 * count and the first error message that come out. Most tests go through one helper that lays the
 * defaults down and applies the text over them, so a field the text leaves alone or gives badly
 * must still hold its default. The tag lookup is also called directly, with small writable buffers
 * because it edits its argument. No test reads a file or shares state with another beyond the
 * constant tag tables.
 */
#include "servers/host/srv_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Defaults must come first: parsing only applies entries over what the struct already holds, and
// the local starts uninitialised.
T_SrvConfig parse(const std::string& text)
{
    T_SrvConfig c;
    srv_config_defaults(&c);
    srv_config_parse(&c, text.data(), text.size());
    return c;
}

TEST(SrvConfig, TagsMatchWithoutCaseAndAroundSpaces)
{
    char a[] = "  ppx_server ";
    char b[] = "Cim_Port";
    char c[] = "CIM_PORTX";
    char d[] = "uds_path";
    // The lookup rewrites its argument, so the trimmed, upper-cased text can be checked only after
    // this call.
    EXPECT_EQ(cfg_srv_tag_map(a, g_cim_tags), kCimTag_PpxServer);
    EXPECT_STREQ(a, "PPX_SERVER");
    EXPECT_EQ(cfg_srv_tag_map(b, g_cim_tags), kCimTag_CimPort);
    // A longer name that merely begins with an entry is no match: CIM_PORTX is not CIM_PORT.
    EXPECT_EQ(cfg_srv_tag_map(c, g_cim_tags), -1);
    EXPECT_EQ(cfg_srv_tag_map(d, g_cim_tags), -1);
    // The same buffer serves twice; the failed lookup before has already left it as UDS_PATH,
    // which must still match here.
    EXPECT_EQ(cfg_srv_tag_map(d, g_srv_tags), kSrvTag_UdsPath);
    // Only the first 23 characters count.
    char longer[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The entry's 23 letters and its NUL fill the 24-byte width exactly, and the empty entry ends
    // the scan. The 26-letter tag agrees with it up to W, so X, Y and Z are ignored.
    const char table[][kCfgTagWidth] = {"ABCDEFGHIJKLMNOPQRSTUVW", ""};
    EXPECT_EQ(cfg_srv_tag_map(longer, table), 0);
}

TEST(SrvConfig, AFileOfEntriesFillsTheSettings)
{
    T_SrvConfig c = parse(
        "DOMAIN = Example.ORG;\n"
        "cim_name==  cim.example.org ;\r\n"
        "  CIM_IP=127.0.0.1;CIM_PORT=9957;;;\n"
        "UDS_PATH=/srv/uds;UDS_IP=127.1.2.1;UDS_PORT=9946;UDS_DB_PASS=s3cret;\n"
        "CDS_NAME=cds.example.org;CDS_PORT=9958;\n"
        "UDS_SUPER=root@example.org;UDS_SUPER=watch@example.org query;\n"
        "UDS_PUSER_EXPIRE=0;UDS_ACC_LOG=/srv/acc.log;GUEST_LIMITS=3;\n"
        "UDS_ID_KEY_HW=000102030405060708090a0b0c0d0e0f;\n"
        "SRV_CONNECTIONS=256;SRV_TRANS_PER_BLOCK=32;SRV_TRANS_BLOCKS=16;;  \n ;\n");
    EXPECT_STREQ(c.domain, "example.org");
    // DOMAIN also names the account server, which has no name tag of its own.
    EXPECT_STREQ(c.uds.name, "example.org");
    EXPECT_STREQ(c.cim.name, "cim.example.org");
    // Host order: 127 is the top byte, 0x7F, and the final 1 the lowest.
    EXPECT_EQ(c.cim.ip, 0x7F000001u);
    EXPECT_EQ(c.cim.port, 9957);
    EXPECT_STREQ(c.uds.path, "/srv/uds");
    EXPECT_EQ(c.uds.ip, 0x7F010201u);
    EXPECT_EQ(c.uds.port, 9946);
    EXPECT_STREQ(c.uds.db_pass, "s3cret");
    EXPECT_STREQ(c.cds.name, "cds.example.org");
    EXPECT_EQ(c.cds.port, 9958);
    ASSERT_EQ(c.super_n, 2);
    EXPECT_STREQ(c.super[0], "root");
    // The name and domain share one buffer: "root" takes four bytes and its NUL a fifth, so the
    // domain starts at offset 5.
    EXPECT_STREQ(c.super[0] + 5, "example.org");
    EXPECT_EQ(c.super_query[0], 0);
    // The word "query" after the address sets the flag for that entry alone.
    EXPECT_EQ(c.super_query[1], 1);
    EXPECT_EQ(c.uds_puser_expire, 0u);
    EXPECT_STREQ(c.uds_acc_log, "/srv/acc.log");
    EXPECT_EQ(c.guest_limits, 3);
    EXPECT_TRUE(c.id_key_hw_set);
    EXPECT_EQ(c.id_key_hw[15], 0x0F);
    EXPECT_FALSE(c.id_key_pub_set);
    EXPECT_EQ(c.connections, 256);
    EXPECT_EQ(c.trans_per_block, 32);
    EXPECT_EQ(c.trans_blocks, 16);
    // The doubled "=", the runs of ";" and the blank pieces between them count as no error.
    EXPECT_EQ(c.errors, 0);
}

TEST(SrvConfig, BadValuesAreCountedAndLeaveTheSetting)
{
    // The message shows a known tag in upper case, as the lookup left it, so cim_port is reported
    // as CIM_PORT. An entry without a value keeps the operator's spelling, as in Uds_Port.
    struct Case {
        const char* text;
        const char* first_error;
    } cases[] = {{"CIM_PORT=99999", "bad value for CIM_PORT"},
                 {"CIM_PORT=12x", "bad value for CIM_PORT"},
                 {"CIM_PORT=0", "bad value for CIM_PORT"},
                 {"cim_port=80", "bad value for CIM_PORT"},
                 {"UDS_IP=300.1.1.1", "bad value for UDS_IP"},
                 {"UDS_IP=localhost", "bad value for UDS_IP"},
                 {"UDS_ID_KEY_PUB=0011", "bad value for UDS_ID_KEY_PUB"},
                 {"UDS_SUPER=nobody", "bad value for UDS_SUPER"},
                 {"UDS_SUPER=a@b maybe", "bad value for UDS_SUPER"},
                 {"SRV_CONNECTIONS=0", "bad value for SRV_CONNECTIONS"},
                 {"DOMAIN=a-domain-name-that-is-longer-than-31", "bad value for DOMAIN"},
                 // A misspelt tag, an entry without a value or without "=":
                 // none of them is passed over.
                 {"UDS_PROT=9946", "unknown tag UDS_PROT"},
                 {"\n  Uds_Port =   \n", "no value for Uds_Port"},
                 {"UDS_DB_PASS secret", "no value for UDS_DB_PASS"},
                 {"=9946", "an entry without a tag"}};
    for (const Case& k : cases) {
        T_SrvConfig c = parse(k.text);
        EXPECT_EQ(c.errors, 1) << k.text;
        EXPECT_STREQ(c.first_error, k.first_error) << k.text;
        // These are the defaults, checked after every case whichever tag it gives, so a bad value
        // that spilled into another setting would show too.
        EXPECT_EQ(c.cim.port, 9947) << k.text;
        EXPECT_EQ(c.uds.ip, 0u) << k.text;
        EXPECT_EQ(c.uds.port, 9946) << k.text;
        EXPECT_EQ(c.super_n, 0) << k.text;
        EXPECT_EQ(c.connections, 1024) << k.text;
        EXPECT_STREQ(c.domain, "") << k.text;
    }
    // The first fault is named, the others counted.
    T_SrvConfig c = parse("UDS_PORT=1;CIM_PROT=2;UDS_PORT=3");
    // The third entry repeats UDS_PORT with another bad value, yet adds only one error.
    EXPECT_EQ(c.errors, 3);
    EXPECT_STREQ(c.first_error, "bad value for UDS_PORT");
}

TEST(SrvConfig, PeerProxiesKeepTheFirstThreeOfTheKnownClasses)
{
    T_SrvConfig c = parse(
        "ppx_server = P relay1.1234 pw1;\n"
        "PPX_SERVER =Q relayq.1111 pwq;\n"
        "PPX_SERVER= S relay2.2345 pw2;\n"
        "PPX_SERVER=T relay3.3456 a-password-longer-than-fifteen;\n"
        "PPX_SERVER=X relay4.4567 pw4;\n"
        "PPX_SERVER=P onlytwo;\n");
    // Q is not a known class, so relay1, relay2 and relay3 take the three slots; relay4 finds them
    // full, and the last entry lacks a password.
    ASSERT_EQ(c.ppx_n, 3);
    EXPECT_EQ(c.ppx[0].cls, 'P');
    EXPECT_STREQ(c.ppx[0].name.name, "relay1");
    // Compares just the four digits, without relying on a NUL after them.
    EXPECT_EQ(memcmp(c.ppx[0].name.pin, "1234", 4), 0);
    EXPECT_STREQ(c.ppx[0].pass, "pw1");
    EXPECT_EQ(c.ppx[1].cls, 'S');
    EXPECT_STREQ(c.ppx[2].pass, "a-password-long");   // cut to 15
}

TEST(SrvConfig, OverlongTagsAndValuesAreCut)
{
    std::string value(400, 'v');
    T_SrvConfig c = parse("UDS_ACC_LOG=" + value + ";" + std::string(300, 'T') + "=x;");
    // The field has 256 bytes, so 255 characters and the NUL fill it.
    EXPECT_EQ(strlen(c.uds_acc_log), 255u);
    EXPECT_EQ(c.errors, 1);   // the cut tag is unknown
    // The message fits its 300 bytes uncut: 12 characters of prefix, 255 of tag and the NUL.
    EXPECT_EQ(std::string(c.first_error), "unknown tag " + std::string(255, 'T'));
}

}  // namespace

namespace {

// Mistakes an operator makes in editing: a tag given twice (last would
// win) and a ";" left out (the next line's entry would vanish into the
// value's line end). Each is an error naming the lines; tags that make
// lists may come again.
TEST(SrvConfig, TagsGivenTwiceAndMissingSemicolonsNameTheirLines)
{
    struct Case {
        const char* text;
        const char* first_error;
        int errors;
    } cases[] = {
        {"DOMAIN=a.org;\nUDS_PORT=9946;\n\n uds_port = 9950;\n", "UDS_PORT is given twice, on lines 2 and 4", 1},
        {"CIM_DB_PASS=one;CIM_DB_PASS=two;", "CIM_DB_PASS is given twice, on lines 1 and 1", 1},
        {"UDS_PATH = /srv/uds\nUDS_DB_PASS = pw;\n", "line 1: \";\" missing after the value of UDS_PATH, so line 2 is not read", 1},
        {"DOMAIN=a.org;\nCIM_PATH=/srv/cim\n\n  CIM_PORT=9947;", "line 2: \";\" missing after the value of CIM_PATH, so line 4 is not read", 1},
    };
    for (const Case& k : cases) {
        T_SrvConfig c = parse(k.text);
        EXPECT_EQ(c.errors, k.errors) << k.text;
        EXPECT_STREQ(c.first_error, k.first_error) << k.text;
    }
    // Lists, and a last entry without its ";".
    T_SrvConfig c = parse("UDS_SUPER=a@x.org;\nUDS_SUPER=b@x.org;\nCDS_SHORTCUT=p;CDS_SHORTCUT=q;\n"
                          "PPX_SERVER=P r1.1234 pw;PPX_SERVER=S r2.2345 pw;\nDOMAIN = x.org  \n");
    // Nothing follows the DOMAIN entry, so its missing ";" loses no setting and is accepted.
    EXPECT_EQ(c.errors, 0) << c.first_error;
    EXPECT_EQ(c.super_n, 2);
    EXPECT_EQ(c.cds_shortcut_n, 2);
    EXPECT_EQ(c.ppx_n, 2);
    // The spaces and line end after the value are trimmed off.
    EXPECT_STREQ(c.domain, "x.org");
}

}  // namespace
