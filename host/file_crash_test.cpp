// Crash mode of the file seam: synced writes survive a simulated power loss
// whole; every write since the last sync is kept, dropped or (with garble)
// overwritten with junk, one 512-byte sector piece at a time.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "host/file_fault.h"
#include "host/file_ops.h"
#include "host/file_refs.h"
#include "host/file_test_root.h"

namespace {

std::string read_all(const char* posix)
{
    int32_t ref = host_fref_open(posix, O_RDONLY, false);
    int64_t len = 0;
    host_fref_length(ref, &len);
    std::string s(static_cast<size_t>(len), '\0');
    int32_t got = 0;
    host_fref_read(ref, s.data(), static_cast<int32_t>(len), &got);
    host_fref_close(ref);
    return s;
}

}  // namespace

TEST(HostFileCrash, SyncedSurvivesAndUnsyncedIsKeptDroppedOrGarbledBySector)
{
    HostFileTestRoot root;
    HostPath p;
    ASSERT_EQ(host_file_path_from_colon("Dornak:f", &p), 0);
    const std::string synced(2048, 'S');
    bool seen[3] = {false, false, false};   // kept, dropped, garbled pieces
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (HostCrashMode mode : {kCrashDrop, kCrashGarble}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
            host_file_delete(&p);
            host_file_crash_arm(0, seed, mode);
            int32_t ref = host_fref_open(p.posix, O_RDWR | O_CREAT | O_EXCL, false);
            ASSERT_GT(ref, 0);
            ASSERT_EQ(host_fref_write(ref, synced.data(), 2048), 0);
            ASSERT_EQ(host_fref_fsync(ref), 0);
            // Unsynced: an overwrite of sectors 1 and 2 (part of each) and
            // an append of two sectors.
            const std::string over(600, 'O'), app(1024, 'A');
            host_fref_set_mark(ref, 700);
            ASSERT_EQ(host_fref_write(ref, over.data(), 600), 0);
            host_fref_set_mark(ref, 2048);
            ASSERT_EQ(host_fref_write(ref, app.data(), 1024), 0);
            host_fref_close(ref);
            host_file_crash_now();

            std::string f = read_all(p.posix);
            ASSERT_GE(f.size(), 2048u);
            ASSERT_LE(f.size(), 3072u);
            EXPECT_EQ(f.substr(0, 700), synced.substr(0, 700));   // never written again
            EXPECT_EQ(f.substr(1300, 2048 - 1300), synced.substr(1300));
            // Pieces of the overwrite: [700,1024) and [1024,1300).
            for (auto piece : {std::pair<size_t, size_t>{700, 324}, {1024, 276}}) {
                std::string got = f.substr(piece.first, piece.second);
                bool kept = got == std::string(piece.second, 'O');
                bool dropped = got == std::string(piece.second, 'S');
                seen[0] |= kept;
                seen[1] |= dropped;
                seen[2] |= !kept && !dropped;
                if (mode == kCrashDrop) {
                    EXPECT_TRUE(kept || dropped);
                }
            }
            if (mode == kCrashDrop && f.size() > 2048) {
                std::string tail = f.substr(2048);
                for (char c : tail)
                    ASSERT_TRUE(c == 'A' || c == '\0');   // a dropped piece below a kept one reads as zeros
            }
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    // Synced all the way: nothing is lost.
    host_file_delete(&p);
    host_file_crash_arm(0, 7, kCrashGarble);
    int32_t ref = host_fref_open(p.posix, O_RDWR | O_CREAT | O_EXCL, false);
    ASSERT_EQ(host_fref_write(ref, synced.data(), 2048), 0);
    ASSERT_EQ(host_fref_fsync(ref), 0);
    host_fref_close(ref);
    host_file_crash_now();
    EXPECT_EQ(read_all(p.posix), synced);
}
