/*
 * Exercises the preferences store through its public calls against real files in a temporary
 * folder, so path building, locking, renaming and parsing run together. The fixture gives each
 * test a new folder and offers raw byte access beside the save and copy calls, which lets a test
 * damage a file and then read it back the normal way. The tests go from first start through
 * replacement, deletion and damage to a process killed in the middle of saving.
 */
#include "app/prefs_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/file_root.h"

namespace {

constexpr uint32_t kChat = 0x63686174;   // 'chat'
constexpr uint32_t kPfdg = 0x70666467;   // 'pfdg'

// Rewrites the trailing FNV-1a hash so only the structure is wrong.
std::vector<uint8_t> rehash(std::vector<uint8_t> b)
{
    if (b.size() < 4) return b;
    // The parser compares the hash before it walks the records, so with a stale hash a case with a
    // bad count or length would be rejected before reaching the check it is meant for. The result
    // is stored high byte first, as the parser reads it.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i + 4 < b.size(); ++i) h = (h ^ b[i]) * 16777619u;
    size_t n = b.size();
    b[n - 4] = uint8_t(h >> 24);
    b[n - 3] = uint8_t(h >> 16);
    b[n - 2] = uint8_t(h >> 8);
    b[n - 1] = uint8_t(h);
    return b;
}

struct PrefsFile : ::testing::Test {
    std::string root;
    void SetUp() override
    {
        char t[] = "/tmp/dk_prefs_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        ASSERT_EQ(host_file_root_set((root + "/data").c_str(), (root + "/prefs").c_str()), 0);
        // The path is a global that outlives a test; av_Preferences_New keeps one that is already
        // set, which would lead to the previous test's removed folder.
        gPrefs_fsSpec.clear();
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }

    std::vector<uint8_t> bytes() const
    {
        std::ifstream f(gPrefs_fsSpec, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    void put(const std::vector<uint8_t>& b) const
    {
        std::ofstream f(gPrefs_fsSpec, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    int32_t save(uint32_t type, const std::string& data)
    {
        return av_Preferences_SaveResource(reinterpret_cast<const uint8_t*>(data.data()), data.size(), type, kPrefsResId,
                                           "name");
    }
    std::string copy(uint32_t type)
    {
        // Starts with three stray bytes so that a failed lookup which leaves them in place shows
        // as "<dirty>".
        std::vector<uint8_t> out{1, 2, 3};
        if (!av_Preferences_CopyResource(&out, type, kPrefsResId)) return out.empty() ? "<none>" : "<dirty>";
        return std::string(out.begin(), out.end());
    }
};

}  // namespace

TEST_F(PrefsFile, FirstStartCreatesAnEmptyFileAndRecordsRoundTrip)
{
    EXPECT_FALSE(av_Preferences_Exists());
    av_Preferences_Initialize();
    EXPECT_TRUE(av_Preferences_Exists());
    EXPECT_EQ(bytes().size(), 12u);   // header and hash only
    EXPECT_EQ(copy(kChat), "<none>");
    // The length is passed because the text starts with a zero byte: 4 escaped bytes plus 6
    // letters make 10.
    ASSERT_EQ(save(kChat, std::string("\x00\x01\x00\x02window", 10)), 0);
    ASSERT_EQ(save(kPfdg, "general"), 0);
    EXPECT_EQ(copy(kChat), std::string("\x00\x01\x00\x02window", 10));
    EXPECT_EQ(copy(kPfdg), "general");
    // The same type under another id is another record.
    std::vector<uint8_t> out;
    EXPECT_FALSE(av_Preferences_CopyResource(&out, kChat, 1001));
}

TEST_F(PrefsFile, SavingTwiceKeepsOneRecordAndDeleteRemovesIt)
{
    av_Preferences_Initialize();
    ASSERT_EQ(save(kChat, "first"), 0);
    // Both values have 5 bytes, so one record gives 8 + 7 + 4 + 4 + 5 + 4 = 32 bytes each time; a
    // second record would add 20.
    size_t one = bytes().size();
    ASSERT_EQ(save(kChat, "again"), 0);
    EXPECT_EQ(bytes().size(), one);
    EXPECT_EQ(copy(kChat), "again");
    av_Preferences_DeleteResource(kChat, kPrefsResId);
    EXPECT_EQ(copy(kChat), "<none>");
    EXPECT_EQ(bytes().size(), 12u);
    av_Preferences_DeleteResource(kPfdg, kPrefsResId);   // absent: nothing happens
    EXPECT_EQ(bytes().size(), 12u);
}

TEST_F(PrefsFile, FileDeletedWhileRunningIsMadeAgainByTheNextSave)
{
    av_Preferences_Initialize();
    ASSERT_EQ(save(kChat, "x"), 0);
    ASSERT_EQ(unlink(gPrefs_fsSpec.c_str()), 0);
    // A missing file loads as no records rather than as an error, which is also what lets the next
    // save build a new one.
    EXPECT_EQ(copy(kChat), "<none>");
    ASSERT_EQ(save(kPfdg, "y"), 0);
    EXPECT_EQ(copy(kPfdg), "y");
    EXPECT_EQ(copy(kChat), "<none>");
}

TEST_F(PrefsFile, DamagedFilesReadAsEmptyAndTheNextSaveReplacesThem)
{
    av_Preferences_Initialize();
    ASSERT_EQ(save(kChat, "hello"), 0);
    const std::vector<uint8_t> good = bytes();
    // In the 32 good bytes the record starts at 8, its name length is at 14, its data length at 19
    // and the hash at 28. Setting byte 19 to 0x7F turns length 5 into 0x7F000005, far over the
    // record limit.
    struct Damage {
        const char* what;
        std::vector<uint8_t> (*make)(std::vector<uint8_t>);
    } cases[] = {
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }},
        {"truncated", [](std::vector<uint8_t> b) { b.erase(b.end() - 5, b.end()); return b; }},
        {"flipped bit", [](std::vector<uint8_t> b) { b[b.size() / 2] ^= 0x10; return b; }},
        {"extra byte", [](std::vector<uint8_t> b) { b.insert(b.end() - 4, 0); return rehash(b); }},
        {"wrong magic", [](std::vector<uint8_t> b) { b[0] = 'X'; return rehash(b); }},
        {"wrong version", [](std::vector<uint8_t> b) { b[5] = 2; return rehash(b); }},
        {"count too high", [](std::vector<uint8_t> b) { b[7] = 9; return rehash(b); }},
        {"count too low", [](std::vector<uint8_t> b) { b[7] = 0; return rehash(b); }},
        {"name past the end", [](std::vector<uint8_t> b) { b[8 + 6] = 0xFF; return rehash(b); }},
        {"length past the end", [](std::vector<uint8_t> b) { b[8 + 7 + 4] = 0x7F; return rehash(b); }},
    };
    for (const auto& c : cases) {
        put(c.make(good));
        EXPECT_EQ(copy(kChat), "<none>") << c.what;
        ASSERT_EQ(save(kPfdg, "fresh"), 0) << c.what;
        EXPECT_EQ(copy(kPfdg), "fresh") << c.what;
    }
    // The undamaged bytes still load, so the failures above come from the damage and not from
    // writing the file back.
    put(good);
    EXPECT_EQ(copy(kChat), "hello");
}

TEST_F(PrefsFile, AKillDuringSavesLeavesTheOldOrTheNewFile)
{
    av_Preferences_Initialize();
    // The values differ in letter and length, so a mixture of the two saves could equal neither.
    const std::string a(4000, 'a'), b(6000, 'b');
    ASSERT_EQ(save(kChat, a), 0);
    for (int round = 0; round < 3; ++round) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipefd[0]);
            for (int i = 0;; ++i) {
                save(kChat, i % 2 ? a : b);
                // i counts from 0, so the signal comes after 4 + round finished saves; the child
                // then keeps saving, and the kill can land at any step of a save.
                if (i == 3 + round) {
                    char c = 1;
                    if (write(pipefd[1], &c, 1) != 1) _exit(2);
                }
            }
        }
        // With the parent's write end closed, a child that dies early makes the read return 0
        // instead of blocking forever.
        close(pipefd[1]);
        char c;
        ASSERT_EQ(read(pipefd[0], &c, 1), 1);   // the child is saving in a loop now
        kill(pid, SIGKILL);
        int status;
        // Once the child is gone its descriptors are closed, which releases the save lock for the
        // next round.
        waitpid(pid, &status, 0);
        close(pipefd[0]);
        std::string got = copy(kChat);
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    }
}
