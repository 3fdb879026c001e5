#include "platform/file_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/platform/run_command.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_fault.h"
#include "host/file_ops.h"
#include "host/file_refs.h"
#include "host/file_test_root.h"

namespace {

void put_file(const char* path, const std::string& bytes)
{
    int32_t ref = db_os_file_create(path);
    ASSERT_GT(ref, 0) << path;
    ASSERT_EQ(db_os_file_write(ref, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    db_os_file_close(ref);
}

std::string get_file(const char* path)
{
    int32_t ref = db_os_file_open_read(path);
    if (ref <= 0) return "<missing>";
    int32_t n = db_os_file_end(ref);
    std::string s(static_cast<size_t>(n), '\0');
    db_os_file_goto(ref, 0);
    if (n > 0 && !db_os_file_read(ref, s.data(), n)) s = "<unreadable>";
    db_os_file_close(ref);
    return s;
}

void make_dir(const char* path)
{
    HostPath hp;
    ASSERT_EQ(host_file_path_from_colon(path, &hp), 0);
    ASSERT_EQ(host_file_mkdir(&hp), 0);
}

class FilePath : public ::testing::Test {
protected:
    HostFileTestRoot root;
};

}  // namespace

TEST_F(FilePath, CreateRefusesExistingAndLeavesItUntouched)
{
    put_file("Dornak:a", "hello");
    EXPECT_EQ(db_os_file_create("Dornak:a"), -1);
    EXPECT_EQ(db_os_file_create_text("Dornak:a"), -1);
    EXPECT_EQ(get_file("Dornak:a"), "hello");
    // A missing folder on the way is not the not-found case.
    EXPECT_EQ(db_os_file_create("Dornak:nofolder:a"), -1);
    EXPECT_EQ(db_os_file_open("Dornak:missing"), -1);
}

TEST_F(FilePath, ReadExactVersusReadToEnd)
{
    put_file("Dornak:f", "0123456789abcd");
    int32_t ref = db_os_file_open("Dornak:f");
    ASSERT_GT(ref, 0);
    char buf[16];
    ASSERT_EQ(db_os_file_goto(ref, 10), 1);
    EXPECT_EQ(db_os_file_read(ref, buf, 10), 0);
    EXPECT_EQ(db_os_file_last_error(ref), kFileEof);
    ASSERT_EQ(db_os_file_goto(ref, 10), 1);
    EXPECT_EQ(db_os_file_read_eof(ref, buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(db_os_file_read_at(ref, buf, 3, 2), 1);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(db_os_file_skip(ref, 2), 1);   // mark 5 -> 7
    EXPECT_EQ(db_os_file_read(ref, buf, 1), 1);
    EXPECT_EQ(buf[0], '7');
    EXPECT_EQ(db_os_file_goto(ref, 15), 0);  // past the end
    EXPECT_EQ(db_os_file_end(ref), 14);
    EXPECT_EQ(db_os_file_write_at(ref, "XY", 2, 14), 1);
    EXPECT_EQ(db_os_file_close(ref), 0);
    EXPECT_EQ(get_file("Dornak:f"), "0123456789abcdXY");

    int32_t app = db_os_file_open_append("Dornak:f");
    ASSERT_GT(app, 0);
    EXPECT_EQ(db_os_file_write(app, "Z", 1), 1);
    db_os_file_close(app);
    EXPECT_EQ(get_file("Dornak:f"), "0123456789abcdXYZ");

    int32_t ro = db_os_file_open_read("Dornak:f");
    EXPECT_EQ(db_os_file_write(ro, "Q", 1), 0);
    db_os_file_close(ro);
}

TEST_F(FilePath, InvalidReferencesDoNothing)
{
    char buf[4] = {};
    // 0x10000 has low 16 bits 0; 0xFFFF is -1 as a signed 16-bit value.
    for (int32_t ref : {0, -1, 0x10000, 0xFFFF, 77}) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(db_os_file_close(ref), ref);
        EXPECT_EQ(db_os_file_commit(ref), ref);
        EXPECT_EQ(db_os_file_write(ref, "a", 1), 0);
        EXPECT_EQ(db_os_file_read(ref, buf, 1), 0);
        EXPECT_EQ(db_os_file_read_eof(ref, buf, 1), 0);
        EXPECT_EQ(db_os_file_goto(ref, 0), 0);
        EXPECT_EQ(db_os_file_skip(ref, 0), 0);
        EXPECT_EQ(db_os_file_end(ref), -1);
    }
}

TEST_F(FilePath, RenameReplacesTargetAndCarriesMetadata)
{
    put_file("Dornak:new", "fresh");
    put_file("Dornak:old", "stale content");
    ASSERT_EQ(db_os_file_set_macfinfo("Dornak:new", dk_fourcc("CRE8"), dk_fourcc("TYP1")), 1);
    ASSERT_EQ(db_os_file_set_date("Dornak:new", 1000000, 2000000), 1);
    int32_t r = db_os_file_open_rsrc("Dornak:new");
    ASSERT_GT(r, 0);
    ASSERT_EQ(db_os_file_write_rsrc(r, "RSRC", 4), 1);
    db_os_file_close_rsrc(r);

    ASSERT_EQ(db_os_file_rename("Dornak:new", "Dornak:old"), 1);
    EXPECT_EQ(db_os_file_exists("Dornak:new"), 0);
    EXPECT_EQ(get_file("Dornak:old"), "fresh");
    uint32_t creator = 0, type = 0, created = 0, modified = 0, total = 0, rsrc = 0;
    EXPECT_EQ(db_os_file_get_macfinfo("Dornak:old", &creator, &type), 1);
    EXPECT_EQ(creator, dk_fourcc("CRE8"));
    EXPECT_EQ(type, dk_fourcc("TYP1"));
    EXPECT_EQ(db_os_file_get_date("Dornak:old", &created, &modified), 1);
    EXPECT_EQ(created, 1000000u);
    EXPECT_EQ(modified, 2000000u);
    EXPECT_EQ(db_os_file_size_rsrc("Dornak:old", &total, &rsrc), 1);
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(rsrc, 4u);

    // A plain rename to a free name; a move to another folder is refused.
    EXPECT_EQ(db_os_file_rename("Dornak:old", "Dornak:third"), 1);
    make_dir("Dornak:sub:");
    EXPECT_EQ(db_os_file_rename("Dornak:third", "Dornak:sub:third"), 0);
    EXPECT_EQ(get_file("Dornak:third"), "fresh");
    EXPECT_EQ(db_os_file_rename("Dornak:gone", "Dornak:x"), 0);
}

TEST_F(FilePath, TypeAndCreatorOfEachCreateCall)
{
    struct Case {
        int32_t (*create)(const char*);
        const char* name;
        uint32_t type, creator;
    } cases[] = {
        {db_os_file_create, "Dornak:c1", dk_fourcc("DATA"), dk_fourcc("avDK")},
        {db_os_file_create_hidden, "Dornak:c2", dk_fourcc("DATA"), dk_fourcc("avDK")},
        {db_os_file_create_excl, "Dornak:c3", dk_fourcc("DATA"), dk_fourcc("avDK")},
        {db_os_file_create_text, "Dornak:c4", dk_fourcc("TEXT"), dk_fourcc("ttxt")},
        {db_os_file_create_dkm, "Dornak:c5", dk_fourcc("DKM "), dk_fourcc("avDK")},
        {db_os_file_create_rsrc, "Dornak:c6", dk_fourcc("DATA"), dk_fourcc("avDK")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t ref = c.create(c.name);
        ASSERT_GT(ref, 0);
        db_os_file_close(ref);
        uint32_t creator = 0, type = 0;
        ASSERT_EQ(db_os_file_get_macfinfo(c.name, &creator, &type), 1);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(creator, c.creator);
    }
}

TEST_F(FilePath, SizesDatesAndCountsAgreeWithCoreutils)
{
    make_dir("Dornak:d:");
    make_dir("Dornak:d:s1:");
    make_dir("Dornak:d:s2:");
    put_file("Dornak:d:one", std::string(1, 'x'));
    put_file("Dornak:d:two", std::string(1500, 'y'));
    put_file("Dornak:d:s1:deep", std::string(70000, 'z'));
    int32_t r = db_os_file_create_rsrc("Dornak:d:three");
    ASSERT_GT(r, 0);
    ASSERT_EQ(db_os_file_write_rsrc(r, "12345678", 8), 1);
    db_os_file_close_rsrc(r);
    const std::string d = root.data() + "/d";

    // Folder of 3 files and 2 subfolders: 5 items, as ls counts them.
    EXPECT_EQ(db_os_file_size("Dornak:d:"), 5u);
    EXPECT_EQ(std::to_string(db_os_file_size("Dornak:d:")), run_command("ls -1 " + d + " | wc -l"));
    for (const char* n : {"one", "two", "three", "s1/deep"}) {
        std::string colon = std::string("Dornak:d:") + n;
        for (char& c : colon) c = c == '/' ? ':' : c;
        EXPECT_EQ(std::to_string(db_os_file_size(colon.c_str())), run_command("stat -c %s " + d + "/" + n)) << n;
        uint32_t created = 0, modified = 0;
        ASSERT_EQ(db_os_file_get_date(colon.c_str(), &created, &modified), 1);
        EXPECT_EQ(std::to_string(modified), run_command("stat -c %Y " + d + "/" + n)) << n;
    }
    uint32_t count = 0;
    EXPECT_EQ(db_os_file_dir_bytes("Dornak:d:", &count), 1u + 1500u + 70000u + 8u);
    EXPECT_EQ(std::to_string(count), run_command("find " + d + " -type f ! -name '.dk~*' | wc -l"));
    EXPECT_EQ(db_os_file_size("Dornak:nothing"), 0u);
    EXPECT_EQ(db_os_file_dir_bytes("Dornak:d:one", &count), 0u);
    EXPECT_EQ(count, 0u);

    // Dates written are what stat and the layer read back.
    ASSERT_EQ(db_os_file_set_date("Dornak:d:one", 123456789u, 1700000000u), 1);
    uint32_t created = 0, modified = 0;
    ASSERT_EQ(db_os_file_get_date("Dornak:d:one", &created, &modified), 1);
    EXPECT_EQ(created, 123456789u);
    EXPECT_EQ(modified, 1700000000u);
    EXPECT_EQ(run_command("stat -c %Y " + d + "/one"), "1700000000");
}

namespace {
std::vector<std::string> g_visited;
void record_visit(const char* p) { g_visited.emplace_back(p); }
}  // namespace

TEST_F(FilePath, WalkVisitsFilesDepthFirstAndNeverSidecars)
{
    make_dir("Dornak:w:");
    make_dir("Dornak:w:b:");
    put_file("Dornak:w:a", "1");
    put_file("Dornak:w:b:inner", "2");
    put_file("Dornak:w:c", "3");
    g_visited.clear();
    EXPECT_EQ(db_os_proc_children("Dornak:w:", record_visit), kFileNotFound);
    EXPECT_EQ(g_visited, (std::vector<std::string>{"Dornak:w:a", "Dornak:w:b:inner", "Dornak:w:c"}));
    EXPECT_EQ(db_os_proc_children("Dornak:w:a", record_visit), 0);
    EXPECT_EQ(db_os_proc_children("Dornak:nowhere:", record_visit), kFileNotFound);
    EXPECT_EQ(db_os_proc_children("Dornak:no:where:", record_visit), kFileDirNotFound);
}

TEST_F(FilePath, SpecAndPathRoundTrip)
{
    make_dir("Dornak:p:");
    put_file("Dornak:p:a/b", "x");   // "/" is an ordinary character of a name
    T_FileSpec fss;
    ASSERT_EQ(db_os_file_get_spec("Dornak:p:a/b", &fss), 0);
    EXPECT_EQ(fss.vRefNum, kHostVolData);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fss.name + 1), fss.name[0]), "a/b");
    char out[256];
    ASSERT_EQ(FSSpecToPath(&fss, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), "Dornak:p:a/b");
    struct stat st;
    EXPECT_EQ(stat((root.data() + "/p/a:b").c_str(), &st), 0);

    ASSERT_EQ(db_os_file_get_spec("Dornak:p:", &fss), 0);
    ASSERT_EQ(FSSpecToPath(&fss, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), "Dornak:p:");
    ASSERT_EQ(db_os_file_get_spec("Dornak:", &fss), 0);
    ASSERT_EQ(FSSpecToPath(&fss, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), "Dornak:");

    // A missing last name still gives a fss, but no path.
    ASSERT_EQ(db_os_file_get_spec("Dornak:p:later", &fss), kFileNotFound);
    EXPECT_EQ(FSSpecToPath(&fss, out, sizeof out), 0);
    EXPECT_EQ(db_os_file_get_spec("Dornak:q:later", &fss), kFileDirNotFound);
    EXPECT_EQ(db_os_file_get_spec("Nowhere:x", &fss), kFileNoVolume);
}

// A path over 255 characters is refused whole: cut, it would name the
// item its first 255 characters name, a sibling the caller never meant.
TEST_F(FilePath, LongPathIsRefusedNeverCut)
{
    std::string name(255 - 7, 'n');   // "Dornak:" + 248 = 255
    std::string at255 = "Dornak:" + name;
    put_file(at255.c_str(), "sibling");
    EXPECT_EQ(db_os_file_exists(at255.c_str()), 1);   // 255 characters still resolve
    put_file("Dornak:src", "new");
    for (const char* tail : {"x", ".tmp", ".bak"}) {
        std::string longer = at255 + tail;
        SCOPED_TRACE(longer.size());
        EXPECT_EQ(db_os_file_create(longer.c_str()), -1);
        EXPECT_EQ(db_os_file_open(longer.c_str()), -1);
        EXPECT_EQ(db_os_file_exists(longer.c_str()), 0);
        EXPECT_EQ(db_os_file_remove(longer.c_str()), 0);
        EXPECT_EQ(db_os_file_rename(longer.c_str(), "Dornak:other"), 0);
        EXPECT_EQ(db_os_file_copy("Dornak:missing", longer.c_str()), 0);
        EXPECT_EQ(db_os_file_rename("Dornak:src", longer.c_str()), 0);
        T_FileSpec fss;
        EXPECT_EQ(db_os_file_get_spec(longer.c_str(), &fss), kFileBadName);
    }
    EXPECT_EQ(get_file(at255.c_str()), "sibling");
    EXPECT_EQ(get_file("Dornak:src"), "new");
}

TEST_F(FilePath, CopyGoesThroughATemporaryName)
{
    put_file("Dornak:src", std::string(3000, 's'));
    put_file("Dornak:dst", "keep me");
    ASSERT_EQ(db_os_file_copy("Dornak:src", "Dornak:dst"), 1);
    EXPECT_EQ(get_file("Dornak:dst"), std::string(3000, 's'));
    uint32_t creator = 0, type = 0;
    ASSERT_EQ(db_os_file_get_macfinfo("Dornak:dst", &creator, &type), 1);
    EXPECT_EQ(type, dk_fourcc("DATA"));

    // Onto itself: nothing is lost.
    ASSERT_EQ(db_os_file_copy("Dornak:src", "Dornak:src"), 1);
    EXPECT_EQ(get_file("Dornak:src"), std::string(3000, 's'));
    EXPECT_EQ(db_os_file_size("Dornak:"), 2u);   // no temporary left behind
    EXPECT_EQ(db_os_file_copy("Dornak:none", "Dornak:dst"), 0);
}

TEST_F(FilePath, DeleteDirRemovesEverythingButFollowsNoLink)
{
    make_dir("Dornak:u:");
    make_dir("Dornak:u:msgs:");
    put_file("Dornak:u:msgs:m1", "secret");
    put_file("Dornak:u:top", "x");
    put_file("Dornak:keep", "outside");
    // Links inside the folder to things outside it must not be followed.
    ASSERT_EQ(symlink((root.data() + "/keep").c_str(), (root.data() + "/u/link").c_str()), 0);
    ASSERT_EQ(mkdir((root.base() + "/elsewhere").c_str(), 0700), 0);
    std::ofstream(root.base() + "/elsewhere/precious") << "p";
    ASSERT_EQ(symlink((root.base() + "/elsewhere").c_str(), (root.data() + "/u/msgs/dirlink").c_str()), 0);

    EXPECT_EQ(db_os_file_delete_dir("Dornak:u:"), 0);
    EXPECT_EQ(db_os_file_exists("Dornak:u:"), 0);
    EXPECT_EQ(get_file("Dornak:keep"), "outside");
    struct stat st;
    EXPECT_EQ(stat((root.base() + "/elsewhere/precious").c_str(), &st), 0);
    // Nothing of the deleted files is left, not even a sidecar.
    EXPECT_EQ(run_command("ls -A " + root.data() + " | paste -sd' '"), ".dk~i.keep keep");

    EXPECT_EQ(db_os_file_delete_dir("Dornak:u:"), kFileNotFound);
    EXPECT_EQ(db_os_file_delete_dir("Dornak:"), kFilePermErr);   // never a volume
}

// The layer remembers each file's length instead of asking at every move of
// the mark; two references to one file must still agree on where it ends.
TEST_F(FilePath, MarksFollowLengthChangesMadeThroughAnotherReference)
{
    put_file("Dornak:s", "abcd");
    int32_t a = db_os_file_open("Dornak:s");
    int32_t b = db_os_file_open("Dornak:s");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(db_os_file_goto(b, 4), 1);
    ASSERT_EQ(db_os_file_write_at(a, "efgh", 4, 4), 1);
    EXPECT_EQ(db_os_file_goto(b, 8), 1);   // grown by the other reference
    EXPECT_EQ(db_os_file_goto(b, 9), 0);
    EXPECT_EQ(db_os_file_end(b), 8);
    ASSERT_EQ(host_fref_set_length(a, 2), kFileNoErr);
    EXPECT_EQ(db_os_file_goto(b, 3), 0);   // cut by the other reference
    EXPECT_EQ(db_os_file_goto(a, 3), 0);
    EXPECT_EQ(db_os_file_end(b), 2);
    char buf[4];
    EXPECT_EQ(db_os_file_read_at(b, buf, 2, 0), 1);
    EXPECT_EQ(std::string(buf, 2), "ab");
    db_os_file_close(a);
    db_os_file_close(b);
}

// A reference with a read cache (three page slots, so pages 0 and 3 share
// one) reads what an uncached one reads after every write, cut and growth
// made through either, whether it moves and reads or reads at an offset,
// and its reads still pass the fault seam.
TEST_F(FilePath, CachedReadsStayTrueToWritesAndCuts)
{
    std::string model(3 * 4096 + 100, '\0');
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('a' + i * 7 % 26);
    put_file("Dornak:c", model);
    int32_t a = db_os_file_open("Dornak:c");
    int32_t b = db_os_file_open("Dornak:c");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(host_fref_set_cache(a, 3 * 4096), kFileNoErr);
    // Reads at the offset the step changed first, then everywhere;
    // backwards, so that the pages the next step changes stay cached.
    auto agree = [&](const char* step, int32_t changed) {
        for (int32_t ref : {a, b, a}) {   // a twice: from the disk, then from its cache
            for (int32_t off : {changed, 12390, 12290, 12200, 8190, 8000, 5000, 4900, 4096, 4090, 10, 0}) {
                SCOPED_TRACE(testing::Message() << step << " ref " << (ref == a ? "cached" : "plain") << " at " << off);
                char buf[300];
                std::string want = off < static_cast<int32_t>(model.size()) ? model.substr(static_cast<size_t>(off), 300) : "";
                if (db_os_file_goto(ref, off) == 0) {
                    EXPECT_GT(off, static_cast<int32_t>(model.size()));
                    continue;
                }
                int32_t got = db_os_file_read_eof(ref, buf, 300);
                EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), want);
                if (want.size() < 300) {
                    EXPECT_EQ(db_os_file_last_error(ref), kFileEof);
                }
                for (int32_t n : {16, 300}) {   // within a page, and across one
                    bool whole = want.size() >= static_cast<size_t>(n);
                    EXPECT_EQ(db_os_file_read_at(ref, buf, n, off), whole ? 1 : 0);
                    if (whole) {
                        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want.substr(0, static_cast<size_t>(n)));
                    }
                }
            }
        }
    };
    agree("start", 0);
    ASSERT_EQ(db_os_file_write_at(a, "ABCDEFGH", 8, 4092), 1);   // across pages 0 and 1
    model.replace(4092, 8, "ABCDEFGH");
    agree("own write", 4090);
    ASSERT_EQ(db_os_file_write_at(b, "xyz", 3, 20), 1);
    model.replace(20, 3, "xyz");
    agree("other's write", 10);
    ASSERT_EQ(host_fref_set_length(b, 5000), kFileNoErr);
    model.resize(5000);
    agree("cut", 4900);
    std::string tail(4000, 'Q');
    ASSERT_EQ(db_os_file_write_at(b, tail.data(), 4000, 5000), 1);
    model += tail;
    agree("grown again", 4900);

    char buf[10];
    ASSERT_EQ(db_os_file_read_at(a, buf, 10, 0), 1);   // page 0 is cached now
    host_file_fault_fail(kFopRead, 1);
    EXPECT_EQ(db_os_file_read_at(a, buf, 10, 0), 0);
    EXPECT_EQ(db_os_file_last_error(a), kFileIoErr);
    host_file_fault_clear();
    host_file_fault_short_read(1, 3);
    EXPECT_EQ(db_os_file_read_at(a, buf, 10, 0), 1);    // a cut read is continued
    EXPECT_EQ(host_file_fault_calls(kFopRead), 2u);
    EXPECT_EQ(std::string(buf, 10), model.substr(0, 10));
    host_file_fault_clear();
    db_os_file_close(a);
    db_os_file_close(b);
}

TEST_F(FilePath, ResourceForkIsSeparateFromData)
{
    put_file("Dornak:r", "data");
    int32_t ro = db_os_file_open_read_rsrc("Dornak:r");
    ASSERT_GT(ro, 0);
    char buf[8];
    EXPECT_EQ(db_os_file_read_eof_rsrc(ro, buf, 8), 0);   // empty fork
    db_os_file_close_rsrc(ro);
    int32_t rw = db_os_file_open_rsrc("Dornak:r");
    ASSERT_EQ(db_os_file_write_rsrc(rw, "fork", 4), 1);
    ASSERT_EQ(db_os_file_goto_rsrc(rw, 1), 1);
    EXPECT_EQ(db_os_file_read_eof_rsrc(rw, buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "ork");
    db_os_file_close_rsrc(rw);
    EXPECT_EQ(get_file("Dornak:r"), "data");
    EXPECT_EQ(db_os_file_open_rsrc("Dornak:none"), -1);
}

// Every failure of a disk call comes back as a failure, leaks no reference
// and leaves the files as they were.
TEST_F(FilePath, InjectedFaultsAreReportedAsFailures)
{
    put_file("Dornak:f", std::string(5000, 'f'));
    put_file("Dornak:g", "target");
    int before = host_fref_open_count();
    char buf[64];

    host_file_fault_fail(kFopOpen, 1);
    EXPECT_EQ(db_os_file_open("Dornak:f"), -1);
    host_file_fault_fail(kFopOpen, 1);
    EXPECT_EQ(db_os_file_create("Dornak:h"), -1);
    EXPECT_EQ(db_os_file_exists("Dornak:h"), 0);
    host_file_fault_fail(kFopOpen, 1);
    EXPECT_EQ(db_os_file_open_rsrc("Dornak:f"), -1);

    int32_t ref = db_os_file_open("Dornak:f");
    ASSERT_GT(ref, 0);
    host_file_fault_fail(kFopRead, 1);
    EXPECT_EQ(db_os_file_read(ref, buf, 10), 0);
    EXPECT_EQ(db_os_file_last_error(ref), kFileIoErr);   // an error, not the end
    host_file_fault_fail(kFopRead, 1);
    EXPECT_EQ(db_os_file_read_eof(ref, buf, 10), 0);
    host_file_fault_short_read(1, 3);
    db_os_file_goto(ref, 0);
    EXPECT_EQ(db_os_file_read(ref, buf, 10), 1);   // a cut read is continued
    host_file_fault_fail(kFopWrite, 1, ENOSPC);
    EXPECT_EQ(db_os_file_write(ref, "x", 1), 0);
    EXPECT_EQ(db_os_file_last_error(ref), kFileDiskFull);
    host_file_fault_fail(kFopFsync, 1);
    EXPECT_NE(db_os_file_commit(ref), 0);
    EXPECT_EQ(db_os_file_commit(ref), 0);
    db_os_file_close(ref);

    host_file_fault_fail(kFopRename, 1);
    EXPECT_EQ(db_os_file_rename("Dornak:f", "Dornak:g"), 0);
    EXPECT_EQ(get_file("Dornak:g"), "target");

    // The copy fails at each of its calls in turn; the target never changes.
    for (HostFileOp op : {kFopOpen, kFopRead, kFopWrite, kFopFsync, kFopRename}) {
        for (uint32_t nth : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "op " << op << " nth " << nth);
            host_file_fault_clear();
            host_file_fault_fail(op, nth);
            int32_t ok = db_os_file_copy("Dornak:f", "Dornak:g");
            bool fired = host_file_fault_calls(op) >= nth;
            host_file_fault_clear();
            EXPECT_EQ(ok, fired ? 0 : 1);
            EXPECT_TRUE(get_file("Dornak:g") == (fired ? "target" : std::string(5000, 'f')));
            if (!fired) {   // put the target back for the next case
                ASSERT_EQ(db_os_file_remove("Dornak:g"), 1);
                put_file("Dornak:g", "target");
            }
        }
    }
    host_file_fault_clear();
    EXPECT_EQ(db_os_file_size("Dornak:"), 2u);   // no temporaries left
    EXPECT_EQ(host_fref_open_count(), before);
}
