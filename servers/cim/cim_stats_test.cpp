// Call statistics and log strings: the logon reply asks for reports when
// statistics are kept, a mobile logon writes one line to the all-clients
// file, reports are written with their event, and log strings land only in
// files of the base folder named with the prefix, one line each.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/cim/cim_bodies.h"
#include "platform/strings.h"
#include "servers/cim/cim_srv.h"
#include "tests/support/servers/cim_world.h"

namespace {

using namespace cim_world;

std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

Bytes log_string(const char* file, const char* text)
{
    uint8_t b[600];
    uint8_t* e = cim_pack_log_string(b, b + sizeof b, file, text);
    return Bytes(b, e);
}

class CimStats : public ::testing::Test {
protected:
    World w;
};

TEST_F(CimStats, AMobileLogonWritesOneLineToTheAllClientsFileAndReportsFollow)
{
    std::string all = std::string(w.folder()) + "/all.csv";
    g_cim_all_uu_stats = fopen(all.c_str(), "a");
    ASSERT_NE(g_cim_all_uu_stats, nullptr);
    g_cim_uu_stats = 1;
    Who mobile;
    mobile.version = 2 << 5;
    Conn* c = w.logon(mobile);
    ASSERT_EQ(c->result, 0);
    Bytes body;
    EXPECT_TRUE(find_statement(c->reply, kCim_UuStats, &body));
    uint8_t report[kCimStatsLen] = {};
    for (int i = 0; i < 9; i++) report[8 + 4 * i + 3] = static_cast<uint8_t>(i + 1);   // values 1..9
    report[44] = 0;                                                                   // flags 0: event 3
    report[45] = 11, report[46] = 12, report[47] = 13;
    uint8_t st[80];
    uint8_t* e = cim_pack_uu_stats(st, st + sizeof st, report);
    EXPECT_EQ(reply_code(w.request(c, Bytes(st, e))), 0);
    fclose(g_cim_all_uu_stats);
    g_cim_all_uu_stats = nullptr;
    std::string text = read_file(all);
    std::istringstream lines(text);
    std::string logon, rep, extra;
    ASSERT_TRUE(std::getline(lines, logon));
    ASSERT_TRUE(std::getline(lines, rep));
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(logon.rfind("1,", 0), 0u) << logon;
    EXPECT_NE(logon.find(",5,"), std::string::npos) << logon;
    // event, time, account, address, platform, 0, build, peer, peer address,
    // extra 1, values 1 2 4 3 5 6, extra 3, extra 2, values 7 8 9, flags
    std::string tail = rep.substr(rep.find(",57,"));
    EXPECT_EQ(rep.substr(0, 2), "3,") << rep;
    EXPECT_EQ(tail, ",57,0,0,11,1,2,4,3,5,6,13,12,7,8,9,0") << rep;
}

TEST_F(CimStats, LogStringsStayInTheBaseFolderAsOneLineEach)
{
    strcpy(g_cim_log_string_prefix, "calls");
    Conn* c = w.logon(Who{});
    ASSERT_EQ(c->result, 0);
    Bytes body;
    ASSERT_TRUE(find_statement(c->reply, kCim_LogString, &body));
    const std::string base = w.folder();
    mkdir((base + "/calls").c_str(), 0700);
    struct Case {
        const char* file;
        const char* text;
    } refused[] = {{"calls/x", "a"}, {"calls/../y", "b"}, {"other.txt", "d"}};
    for (const Case& r : refused) EXPECT_EQ(reply_code(w.request(c, log_string(r.file, r.text))), 0) << r.file;
    EXPECT_FALSE(exists(base + "/calls/x"));
    EXPECT_FALSE(exists(base + "/y"));
    EXPECT_FALSE(exists(base + "/other.txt"));
    EXPECT_EQ(reply_code(w.request(c, log_string("CALLS.txt", "one\r\ntwo\nthree"))), 0);
    EXPECT_EQ(read_file(base + "/CALLS.txt"), std::to_string(kNow) + ",5,one  two three\n");
}

}  // namespace
