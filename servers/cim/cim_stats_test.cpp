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
#include <unistd.h>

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

TEST_F(CimStats, LogStringsStayInTheirFolderAsOneLineEach)
{
    strcpy(g_cim_log_string_prefix, "calls");
    Conn* c = w.logon(Who{});
    ASSERT_EQ(c->result, 0);
    Bytes body;
    ASSERT_TRUE(find_statement(c->reply, kCim_LogString, &body));
    const std::string base = w.folder();
    const std::string logs = base + "/log_strings";
    mkdir((base + "/calls").c_str(), 0700);
    struct Case {
        const char* file;
        const char* text;
    } refused[] = {{"calls/x", "a"}, {"calls/../y", "b"}, {"other.txt", "d"}, {"calls x", "e"}};
    for (const Case& r : refused) EXPECT_EQ(reply_code(w.request(c, log_string(r.file, r.text))), 0) << r.file;
    EXPECT_FALSE(exists(base + "/calls/x"));
    EXPECT_FALSE(exists(base + "/y"));
    EXPECT_FALSE(exists(logs + "/other.txt"));
    EXPECT_FALSE(exists(logs + "/calls x"));
    EXPECT_EQ(reply_code(w.request(c, log_string("CALLS.txt", "one\r\ntwo\nthree"))), 0);
    EXPECT_EQ(read_file(logs + "/CALLS.txt"), std::to_string(kNow) + ",5,one  two three\n");
    EXPECT_FALSE(exists(base + "/CALLS.txt")) << "nothing in the stores' folder";
    struct stat st{};
    ASSERT_EQ(stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

off_t size_of(const std::string& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What a user (or a guest) could make of log strings: files beside the
// stores, appends to a live store through a prefix that matches its name or
// through a link, files without end.
TEST_F(CimStats, LogStringsReachNoStoreAndAreBoundedInCountAndSize)
{
    strcpy(g_cim_log_string_prefix, "cim");
    Conn* c = w.logon(Who{});
    ASSERT_EQ(c->result, 0);
    const std::string base = w.folder();
    const std::string logs = base + "/log_strings";
    const std::string store = base + "/cim_cl.fs";
    ASSERT_TRUE(exists(store));
    const off_t store_size = size_of(store);

    // A name of the store writes a file of that name in the log folder.
    EXPECT_EQ(reply_code(w.request(c, log_string("cim_cl.fs", "x"))), 0);
    EXPECT_EQ(size_of(store), store_size);
    EXPECT_TRUE(exists(logs + "/cim_cl.fs"));
    // A link in the log folder to the store is not followed.
    ASSERT_EQ(symlink(store.c_str(), (logs + "/cim_link").c_str()), 0);
    EXPECT_EQ(reply_code(w.request(c, log_string("cim_link", "x"))), 0);
    EXPECT_EQ(size_of(store), store_size);

    // Guests write nothing.
    Who g;
    g.guest = true;
    Conn* gc = w.logon(g);
    ASSERT_EQ(gc->result, 0);
    EXPECT_EQ(reply_code(w.request(gc, log_string("cim_guest", "x"))), 0);
    EXPECT_FALSE(exists(logs + "/cim_guest"));

    // At most 16 files (the two above among them), each at most 1 MiB.
    for (int i = 0; i < 20; i++) w.request(c, log_string(("cim" + std::to_string(i)).c_str(), "x"));
    int files = 0;
    for (int i = 0; i < 20; i++) files += exists(logs + "/cim" + std::to_string(i));
    EXPECT_EQ(files, 14);
    ASSERT_EQ(truncate((logs + "/cim0").c_str(), (1 << 20) - 10), 0);
    w.request(c, log_string("cim0", "a line longer than ten bytes"));
    EXPECT_EQ(size_of(logs + "/cim0"), (1 << 20) - 10);
    w.request(c, log_string("cim1", "fits"));
    EXPECT_GT(size_of(logs + "/cim1"), 2);

    // A log folder that is a link is refused as a whole.
    ASSERT_EQ(rename(logs.c_str(), (base + "/elsewhere").c_str()), 0);
    ASSERT_EQ(symlink(base.c_str(), logs.c_str()), 0);
    w.request(c, log_string("cim_new", "x"));
    EXPECT_FALSE(exists(base + "/cim_new"));
}

}  // namespace
