// Links planted inside a data folder, files that are not regular files, and
// data roots that others could change under us.
#include "host/file_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/file_errors.h"
#include "host/file_ops.h"
#include "host/file_refs.h"
#include "host/file_root.h"
#include "host/file_sidecar.h"
#include "host/file_test_root.h"

namespace {

HostPath at(const char* colon)
{
    HostPath p;
    EXPECT_EQ(host_file_path_from_colon(colon, &p), 0) << colon;
    return p;
}

void write_posix(const std::string& path, const char* text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    close(fd);
}

bool exists_posix(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Both resolvers: openat2 where the kernel has it, and the O_NOFOLLOW walk.
class Links : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host_at_force_walk(GetParam()); }
    void TearDown() override { host_at_force_walk(false); }
    HostFileTestRoot root;
};

}  // namespace

// A link anywhere on the way, pointing out of the volume or back into it,
// stops every operation; the files behind it stay as they were.
TEST_P(Links, NoOperationFollowsALinkOnTheWay)
{
    const std::string out = root.base() + "/outside";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    write_posix(out + "/f", "secret");
    ASSERT_EQ(mkdir((root.data() + "/real").c_str(), 0700), 0);
    write_posix(root.data() + "/real/g", "inside");
    ASSERT_EQ(symlink(out.c_str(), (root.data() + "/out").c_str()), 0);
    ASSERT_EQ(symlink("real", (root.data() + "/in").c_str()), 0);
    ASSERT_EQ(mkdir((root.data() + "/real/deep").c_str(), 0700), 0);
    ASSERT_EQ(symlink(out.c_str(), (root.data() + "/real/deep/down").c_str()), 0);

    for (const char* dir : {"Dornak:out:", "Dornak:in:", "Dornak:real:deep:down:"}) {
        SCOPED_TRACE(dir);
        std::string d = dir;
        HostPath file = at((d + (d == "Dornak:in:" ? "g" : "f")).c_str());
        HostPath fresh = at((d + "new").c_str());
        HostPath folder = at(dir);
        EXPECT_NE(host_file_lookup(&file, nullptr), kFileNoErr);
        EXPECT_NE(host_file_lookup(&fresh, nullptr), kFileNotFound);   // not even "creatable"
        EXPECT_LT(host_fref_open(file.posix, O_RDONLY, false), 0);
        EXPECT_LT(host_fref_open(fresh.posix, O_RDWR | O_CREAT | O_EXCL, false), 0);
        EXPECT_LT(host_fref_open(file.posix, O_RDONLY, true), 0);
        EXPECT_NE(host_file_mkdir(&fresh), kFileNoErr);
        EXPECT_NE(host_file_delete(&file), kFileNoErr);
        std::vector<std::string> names;
        EXPECT_NE(host_file_list(&folder, &names), kFileNoErr);
        HostPath here = at("Dornak:here");
        EXPECT_NE(host_file_rename(&file, &here), kFileNoErr);
        HostMeta meta{1, 2, 3, true};
        EXPECT_NE(host_sidecar_put(file.posix, &meta), kFileNoErr);
        // Removing the tree at a link removes the link, never what it points at.
        host_file_remove_tree(&folder);
        EXPECT_FALSE(exists_posix(folder.posix));
    }
    // A link as the last name is never opened, only removed as a link.
    ASSERT_EQ(symlink((out + "/f").c_str(), (root.data() + "/lf").c_str()), 0);
    HostPath lf = at("Dornak:lf");
    EXPECT_LT(host_fref_open(lf.posix, O_RDWR, false), 0);
    EXPECT_EQ(host_file_delete(&lf), kFileNoErr);

    EXPECT_TRUE(exists_posix(out + "/f"));
    EXPECT_FALSE(exists_posix(out + "/new"));
    EXPECT_FALSE(exists_posix(root.data() + "/real/new"));
    EXPECT_TRUE(exists_posix(root.data() + "/real/g"));
    EXPECT_FALSE(exists_posix(root.data() + "/here"));
    EXPECT_EQ(host_fref_open_count(), 0);
    // Without links the same folders work.
    HostPath g = at("Dornak:real:g");
    EXPECT_EQ(host_file_lookup(&g, nullptr), kFileNoErr);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Links, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Walk" : "Openat2"; });

// A FIFO (or any other non-regular file) as a data file or as a sidecar is
// refused at once; nothing waits for a writer that never comes.
TEST(NotRegular, FifoDataFileAndSidecarAreRefusedWithoutBlocking)
{
    HostFileTestRoot root;
    ASSERT_EQ(mkfifo((root.data() + "/pipe").c_str(), 0600), 0);
    HostPath pipe = at("Dornak:pipe");
    for (int flags : {O_RDONLY, O_RDWR, O_WRONLY}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(host_fref_open(pipe.posix, flags, false), kFileWrongKind);
    }
    write_posix(root.data() + "/f", "data");
    ASSERT_EQ(mkfifo((root.data() + "/" + kHostSidecarName + "f").c_str(), 0600), 0);
    HostPath f = at("Dornak:f");
    HostMeta m{};
    EXPECT_EQ(host_sidecar_get(f.posix, &m, nullptr), 0);
    EXPECT_LT(host_fref_open(f.posix, O_RDONLY, true), 0);
    EXPECT_LT(host_fref_open(f.posix, O_RDWR, true), 0);
    EXPECT_NE(host_sidecar_put(f.posix, &m), kFileNoErr);
    int32_t ref = host_fref_open(f.posix, O_RDONLY, false);   // the data file itself is fine
    EXPECT_GT(ref, 0);
    host_fref_close(ref);
    EXPECT_EQ(host_fref_open_count(), 0);
}

// A root another user owns, or one that group or others may write, is
// refused with a message that names it; no path on it resolves.
TEST(DataRoot, OthersCannotOwnOrWriteIt)
{
    HostFileTestRoot root;
    const std::string shared = root.base() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
    EXPECT_EQ(host_file_root_set(shared.c_str(), root.prefs().c_str()), kFileDirNotFound);
    EXPECT_NE(std::string(host_file_root_problem()).find(shared), std::string::npos) << host_file_root_problem();
    EXPECT_NE(std::string(host_file_root_problem()).find("written by other users"), std::string::npos);
    HostPath p;
    EXPECT_EQ(host_file_path_from_colon("Dornak:x", &p), kFileNoVolume);

    ASSERT_EQ(chmod(shared.c_str(), 0702), 0);   // others alone
    EXPECT_EQ(host_file_root_set(root.data().c_str(), shared.c_str()), kFileDirNotFound);
    EXPECT_EQ(host_file_path_from_colon("Preferences:x", &p), kFileNoVolume);
    EXPECT_EQ(host_file_path_from_colon("Dornak:x", &p), 0);

    // Owned by someone else: as root, give a folder away; otherwise "/" is one.
    std::string theirs = "/";
    if (geteuid() == 0) {
        theirs = root.base() + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(host_file_root_set(theirs.c_str(), root.prefs().c_str()), kFileDirNotFound);
    EXPECT_NE(std::string(host_file_root_problem()).find("owned by another user"), std::string::npos)
        << host_file_root_problem();

    ASSERT_EQ(chmod(shared.c_str(), 0700), 0);
    EXPECT_EQ(host_file_root_set(shared.c_str(), root.prefs().c_str()), kFileNoErr);
    EXPECT_STREQ(host_file_root_problem(), "");
    host_file_root_set(root.data().c_str(), root.prefs().c_str());
}
