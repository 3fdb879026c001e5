#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/file_errors.h"
#include "host/file_ops.h"
#include "host/file_path.h"
#include "host/file_root.h"
#include "host/file_sidecar.h"
#include "host/file_test_root.h"

namespace {

struct Picked {
    int32_t err;
    std::string colon;
};

Picked pick(const std::string& posix, bool must_exist = true)
{
    char colon[256] = {};
    int32_t e = host_file_pick(posix.c_str(), must_exist, colon, sizeof colon);
    return Picked{e, colon};
}

void touch(const std::string& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(FilePick, ItemsOutsideOurFoldersGetAVolumeOfTheirFolderWithCanonicalPaths)
{
    HostFileTestRoot root;
    const std::string& b = root.base();
    ASSERT_EQ(mkdir((b + "/movies").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((b + "/other").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((b + "/other/movies").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((b + "/data/sub").c_str(), 0700), 0);
    touch(b + "/movies/a.dka");
    touch(b + "/movies/b.dka");
    touch(b + "/other/movies/c.dka");
    touch(b + "/data/sub/d.dka");
    ASSERT_EQ(symlink((b + "/movies").c_str(), (b + "/link").c_str()), 0);

    struct Case {
        std::string posix;
        bool must_exist;
        int32_t err;
        std::string colon;
    } cases[] = {
        {b + "/link/../movies/./a.dka", true, 0, "movies:a.dka"},   // links and dots resolved
        {b + "/movies/b.dka", true, 0, "movies:b.dka"},             // the same folder: the same volume
        {b + "/other/movies/c.dka", true, 0, "movies 2:c.dka"},     // another folder of that name
        {b + "/movies", true, 0, "movies:"},                        // the volume's own folder
        {b + "/data/sub/d.dka", true, 0, "Dornak:sub:d.dka"},       // inside our own folder
        {b + "/movies/new.dka", false, 0, "movies:new.dka"},        // a save target, not there yet
        {b + "/movies/new.dka", true, kFileNotFound, ""},
        {b + "/gone/new.dka", false, kFileNotFound, ""},           // its folder is missing
        {"", true, kFileNotFound, ""},
    };
    for (const Case& c : cases) {
        Picked p = pick(c.posix, c.must_exist);
        EXPECT_EQ(p.err, c.err) << c.posix;
        if (c.err == 0) {
            EXPECT_EQ(p.colon, c.colon) << c.posix;
        }
    }
    // The colon path leads back to the canonical file, and the file service
    // reaches it there.
    HostPath hp;
    ASSERT_EQ(host_file_path_from_colon("movies:a.dka", &hp), 0);
    char* real = realpath((b + "/movies/a.dka").c_str(), nullptr);
    EXPECT_STREQ(hp.posix, real);
    free(real);
    HostStat st{};
    EXPECT_EQ(host_file_lookup(&hp, &st), 0) << "the file service cannot reach a picked file";
    EXPECT_TRUE(st.is_file);
    // A name past 255 characters in colon form is refused, never cut.
    std::string long_name(250, 'n');
    touch(b + "/movies/" + long_name);
    EXPECT_EQ(pick(b + "/movies/" + long_name).err, kFileBadName);
    // Setting the roots forgets the picked volumes.
    host_file_root_set(root.data().c_str(), root.prefs().c_str());
    EXPECT_EQ(host_file_volume_find("movies", 6), 0);
}

TEST(FilePick, PickedFoldersAreBounded)
{
    HostFileTestRoot root;
    int32_t last = 0;
    for (int i = 0; i <= kHostPickedMax; ++i) {
        std::string dir = root.base() + "/d" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        touch(dir + "/f");
        last = pick(dir + "/f").err;
        if (i < kHostPickedMax) {
            ASSERT_EQ(last, 0) << i;
        }
    }
    EXPECT_EQ(last, kFileNoVolume);
    // Folders picked before still resolve.
    EXPECT_EQ(pick(root.base() + "/d0/f").colon, "d0:f");
}

// A file of ours copies into a folder the user picked (another volume): the
// data and the metadata arrive, replacing what the save dialog made there.
TEST(FilePick, AFileOfOursCopiesIntoAPickedFolder)
{
    HostFileTestRoot root;
    const std::string& b = root.base();
    ASSERT_EQ(mkdir((b + "/saved").c_str(), 0700), 0);
    std::ofstream(root.data() + "/rec") << "recorded";
    touch(b + "/saved/rec.dkm");
    HostPath src, dst;
    ASSERT_EQ(host_file_path_from_colon("Dornak:rec", &src), 0);
    ASSERT_EQ(host_sidecar_create(src.posix, 0x444B4D20u, 0x61764B44u, 7), 0);
    const Picked picked = pick(b + "/saved/rec.dkm");
    ASSERT_EQ(picked.err, 0);
    ASSERT_EQ(host_file_path_from_colon(picked.colon.c_str(), &dst), 0);
    ASSERT_NE(src.vol, dst.vol);
    ASSERT_EQ(host_file_copy(&src, &dst, nullptr, 3), 0);
    std::ifstream in(b + "/saved/rec.dkm");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "recorded");
    HostMeta meta{};
    ASSERT_EQ(host_sidecar_get(dst.posix, &meta, nullptr), 1);
    EXPECT_EQ(meta.type, 0x444B4D20u);
    EXPECT_EQ(meta.creator, 0x61764B44u);
}
