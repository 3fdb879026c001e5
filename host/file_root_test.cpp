// Data roots whose folders others could change: every folder from "/" down
// to the root is checked, and the root is used through the descriptor that
// was opened when it was checked, never again by its name.
#include "host/file_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/file_at.h"
#include "host/file_errors.h"
#include "host/file_ops.h"
#include "host/file_path.h"
#include "host/file_refs.h"
#include "host/file_test_root.h"

namespace {

constexpr uid_t kOther = 65534;   // another user
constexpr uid_t kUser = 1000;     // the user the checks run as, where a test says so

void make_dir(const std::string& path, mode_t mode, uid_t owner = 0)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;   // past the umask, sticky bit too
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

void make_link(const std::string& target, const std::string& path, uid_t owner = 0)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string problem() { return host_file_root_problem(); }

// Makes the folder "made" through the data volume; true when it worked.
bool make_through_volume()
{
    HostPath p;
    return host_file_path_from_colon("Dornak:made", &p) == 0 && host_file_mkdir(&p) == kFileNoErr;
}

// Runs the tests below as root, giving folders to other users with chown.
class DataRootChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    }
    void TearDown() override
    {
        host_file_root_check_uid(-1);
        host_file_root_set(root.data().c_str(), root.prefs().c_str());
    }
    HostFileTestRoot root;
};

}  // namespace

// Each case builds a small tree under its own folder c and names the data
// root in it; a refused root names the folder at fault, makes nothing and
// gives a volume that resolves no path; an accepted one is used where its
// name led when it was set.
TEST_F(DataRootChain, EveryFolderFromTheTopIsChecked)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& c)> build;
        const char* root;       // below c
        const char* fault;      // what is at fault below c, and words of the reason; null: accepted
        const char* reason;
        const char* lands;      // accepted: where the root really is, below c
    } cases[] = {
        {"parent writable by others", [](const std::string& c) { make_dir(c + "/p", 0777); },
         "p/data", "p", "written by other users", nullptr},
        {"parent writable by its group", [](const std::string& c) { make_dir(c + "/p", 0770); },
         "p/data", "p", "written by other users", nullptr},
        {"parent owned by another user", [](const std::string& c) { make_dir(c + "/p", 0755, kOther); },
         "p/data", "p", "owned by another user", nullptr},
        {"grandparent writable by others, parent ours",
         [](const std::string& c) {
             make_dir(c + "/g", 0777);
             make_dir(c + "/g/p", 0700);
         },
         "g/p/data", "g", "written by other users", nullptr},
        {"another user's link in a sticky folder",
         [](const std::string& c) {
             make_dir(c + "/s", 01777);
             make_dir(c + "/mine", 0700);
             make_link(c + "/mine", c + "/s/data", kOther);
         },
         "s/data", "s/data", "another user", nullptr},
        {"another user's folder in a sticky folder",
         [](const std::string& c) {
             make_dir(c + "/s", 01777);
             make_dir(c + "/s/data", 0700, kOther);
         },
         "s/data", "s/data", "another user", nullptr},
        {"our link to a folder others may write",
         [](const std::string& c) {
             make_dir(c + "/w", 0777);
             make_link(c + "/w", c + "/l");
         },
         "l/data", "w", "written by other users", nullptr},
        {"a loop of links",
         [](const std::string& c) {
             make_link(c + "/l2", c + "/l1");
             make_link(c + "/l1", c + "/l2");
         },
         "l1/data", "l1", "cannot be", nullptr},
        {"a link to a missing folder", [](const std::string& c) { make_link(c + "/missing", c + "/l"); },
         "l/data", "missing", "cannot be", nullptr},
        {"the root itself in a sticky folder", [](const std::string& c) { make_dir(c + "/s", 01777); },
         "s", "s", "written by other users", nullptr},
        {"our folder in a sticky folder anyone may write", [](const std::string& c) { make_dir(c + "/s", 01777); },
         "s/data", nullptr, nullptr, "s/data"},
        {"our link in a sticky folder",
         [](const std::string& c) {
             make_dir(c + "/s", 01777);
             make_dir(c + "/real", 0700);
             make_link("../real", c + "/s/data");
         },
         "s/data", nullptr, nullptr, "real"},
        {"a root-owned link above the root", [](const std::string& c) {
             make_dir(c + "/real", 0755);
             make_link("real", c + "/l");
         },
         "l/x/data", nullptr, nullptr, "real/x/data"},
        {"dots in the name", [](const std::string& c) { make_dir(c + "/a", 0755); },
         "a/./../a//data", nullptr, nullptr, "a/data"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string c = root.base() + "/c" + std::to_string(n++);
        ASSERT_EQ(mkdir(c.c_str(), 0700), 0);
        k.build(c);
        const std::string given = c + "/" + k.root;
        int32_t rc = host_file_root_set(given.c_str(), root.prefs().c_str());
        if (k.fault) {
            EXPECT_EQ(rc, kFileDirNotFound);
            EXPECT_NE(problem().find(given), std::string::npos) << problem();
            EXPECT_NE(problem().find(c + "/" + k.fault + " "), std::string::npos) << problem();
            EXPECT_NE(problem().find(k.reason), std::string::npos) << problem();
            EXPECT_EQ(host_file_volume_root(kHostVolData), nullptr);
            EXPECT_FALSE(make_through_volume());
            EXPECT_FALSE(exists(c + "/p/data"));
            EXPECT_FALSE(exists(c + "/g/p/data"));
            EXPECT_FALSE(exists(c + "/missing"));
        } else {
            EXPECT_EQ(rc, kFileNoErr) << problem();
            EXPECT_STREQ(host_file_root_problem(), "");
            EXPECT_TRUE(make_through_volume());
            EXPECT_TRUE(exists(c + "/" + k.lands + "/made"));
        }
    }
}

// A root straight under the system's /tmp (owned by root, sticky, anyone may
// write) is the normal case for tests and must keep working.
TEST_F(DataRootChain, OurFolderUnderTheSystemTmpIsUsed)
{
    char tmpl[] = "/tmp/dornak-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string data = std::string(tmpl) + "/data";
    EXPECT_EQ(host_file_root_set(data.c_str(), nullptr), kFileNoErr) << problem();
    EXPECT_TRUE(make_through_volume());
    EXPECT_TRUE(exists(data + "/made"));
    EXPECT_TRUE(exists(data + "/.prefs"));
    host_file_root_set(root.data().c_str(), root.prefs().c_str());
    for (const char* p : {"/made", "/.prefs", ""}) rmdir((data + p).c_str());
    rmdir(tmpl);
}

// Checked as an ordinary user: below a folder that others may write, even
// root's entry is refused, since only our own cannot be put there by others.
TEST_F(DataRootChain, BelowASharedStickyFolderOnlyOurOwnEntryIsTaken)
{
    const std::string b = root.base();
    ASSERT_EQ(chown(b.c_str(), kUser, kUser), 0);
    make_dir(b + "/s", 01777);
    make_dir(b + "/s/roots", 0755);
    make_dir(b + "/s/roots/data", 0700, kUser);
    make_dir(b + "/s/mine", 0700, kUser);
    make_dir(b + "/own", 0755);
    make_dir(b + "/own/data", 0700, kUser);
    host_file_root_check_uid(kUser);

    EXPECT_EQ(host_file_root_set((b + "/s/roots/data").c_str(), (b + "/s/mine").c_str()), kFileDirNotFound);
    EXPECT_NE(problem().find(b + "/s/roots lies in " + b + "/s,"), std::string::npos) << problem();
    EXPECT_NE(problem().find("not ours"), std::string::npos) << problem();
    EXPECT_EQ(host_file_volume_root(kHostVolData), nullptr);
    EXPECT_NE(host_file_volume_root(kHostVolPrefs), nullptr);

    // A root-owned folder above is fine where nobody else may write; the root
    // itself must be ours.
    EXPECT_EQ(host_file_root_set((b + "/own/data").c_str(), (b + "/s/mine").c_str()), kFileNoErr) << problem();
    EXPECT_EQ(host_file_root_set((b + "/own").c_str(), (b + "/s/mine").c_str()), kFileDirNotFound);
    EXPECT_NE(problem().find("owned by another user"), std::string::npos) << problem();
}

// Once set, the root is the folder that was checked: renaming it away and
// putting a link or another folder in its place moves nothing.
TEST(DataRootHeld, SwappingTheRootAwayChangesNothing)
{
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "openat2");
        HostFileTestRoot root;
        host_at_force_walk(walk);
        const std::string b = root.base();
        ASSERT_EQ(mkdir((b + "/elsewhere").c_str(), 0700), 0);
        ASSERT_EQ(rename(root.data().c_str(), (b + "/moved").c_str()), 0);
        ASSERT_EQ(symlink((b + "/elsewhere").c_str(), root.data().c_str()), 0);
        EXPECT_TRUE(make_through_volume());
        HostPath f;
        ASSERT_EQ(host_file_path_from_colon("Dornak:made:f", &f), 0);
        int32_t ref = host_fref_open(f.posix, O_RDWR | O_CREAT | O_EXCL, false);
        EXPECT_GT(ref, 0);
        host_fref_close(ref);
        HostPath top;
        ASSERT_EQ(host_file_path_from_colon("Dornak:", &top), 0);
        std::vector<std::string> names;
        EXPECT_EQ(host_file_list(&top, &names), kFileNoErr);
        EXPECT_EQ(names, std::vector<std::string>{"made"});

        ASSERT_EQ(unlink(root.data().c_str()), 0);
        ASSERT_EQ(mkdir(root.data().c_str(), 0700), 0);
        HostPath g;
        ASSERT_EQ(host_file_path_from_colon("Dornak:g", &g), 0);
        EXPECT_EQ(host_file_mkdir(&g), kFileNoErr);

        EXPECT_TRUE(exists(b + "/moved/made/f"));
        EXPECT_TRUE(exists(b + "/moved/g"));
        EXPECT_FALSE(exists(b + "/elsewhere/made"));
        EXPECT_FALSE(exists(root.data() + "/g"));
        host_at_force_walk(false);
        EXPECT_EQ(host_fref_open_count(), 0);
    }
}
