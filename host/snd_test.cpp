// The clocked sound device: input in each layout and sample type, output
// streams written to their own WAV files, stops that wait for the callback,
// and a format change given between two I/O calls. The clock is pumped, so
// each test knows exactly how many blocks ran.
#include "host/snd.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Shared by the suite's tests: filled in before the first of them runs and deleted with its
// contents after the last. The process id in the name keeps two runs at the same time out of each
// other's files.
std::string g_dir;

struct SndClocked : ::testing::Test {
    static void SetUpTestSuite()
    {
        g_dir = std::filesystem::temp_directory_path() / ("dk_snd_" + std::to_string(getpid()));
        std::filesystem::create_directories(g_dir);
        // The backend is chosen once per process, so the folder has to be in the environment
        // before the first sound call.
        setenv("DORNAK_SOUND_DIR", g_dir.c_str(), 1);
        snd_clocked_manual(true);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
};

// A file that cannot be opened reads as empty, so the caller's size check fails before anything is
// indexed.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(uint8_t(c));
    std::fclose(f);
    return d;
}

// The top byte is widened before its shift: as a plain int, a byte of 0x80 or more moved up 24
// bits would run into the sign.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Renders a counting ramp, 16-bit big-endian.
struct Ramp {
    std::atomic<int32_t> calls{0};
    int16_t next = 0;
    static void render(void* ref, uint8_t* out, int32_t bytes)
    {
        auto* r = static_cast<Ramp*>(ref);
        // The count carries on from call to call, so the blocks join into one unbroken ramp, and a
        // gap or a repeated block would shift later samples. Sample 300, 0x012C, goes out as 01
        // then 2C. An odd last byte would be left unwritten.
        for (int32_t i = 0; i + 1 < bytes; i += 2, ++r->next) {
            out[i] = uint8_t(uint16_t(r->next) >> 8);
            out[i + 1] = uint8_t(r->next);
        }
        ++r->calls;
    }
};

TEST_F(SndClocked, EachOutputStreamWritesItsOwnWav)
{
    Ramp a, b;
    SndOut* oa = snd_out_open(8000, 1, Ramp::render, &a);
    SndOut* ob = snd_out_open(44100, 2, Ramp::render, &b);
    ASSERT_NE(oa, nullptr);
    ASSERT_NE(ob, nullptr);
    EXPECT_NE(snd_out_file(oa), snd_out_file(ob));
    snd_out_start(oa);
    snd_out_start(ob);
    snd_clocked_pump(50);
    snd_out_stop(ob);  // returns once its callback is out; no more calls after
    const int32_t b_calls = b.calls;
    snd_clocked_pump(30);
    // The pump counts milliseconds and a block lasts 10 of them: the first stream runs through 50
    // + 30 and gets 8 calls, the second was stopped after 50 and gets 5.
    EXPECT_EQ(a.calls.load(), 8);
    EXPECT_EQ(b_calls, 5);
    EXPECT_EQ(b.calls.load(), b_calls);
    // The names are copied while the streams are open, because the handles are given up before the
    // files are read.
    const std::string fa = snd_out_file(oa), fb = snd_out_file(ob);
    snd_out_close(oa);
    snd_out_close(ob);
    // Bytes are blocks times block size: 10 ms at 8000 Hz mono is 80 frames of 2 bytes, 160, so 8
    // blocks give 1280; at 44100 Hz stereo it is 441 frames of 4 bytes, so 5 blocks give 8820.
    struct Want {
        std::string file;
        uint32_t rate, channels, bytes;
    } wants[] = {{fa, 8000, 1, 8 * 160}, {fb, 44100, 2, 5 * 441 * 4}};
    for (const Want& w : wants) {
        auto d = read_file(w.file);
        // The header takes 44 bytes, with the channel count at 22, the rate at 24 and the data
        // length at 40. This check must stop the test on a short file, since the lines below index
        // into it.
        ASSERT_EQ(d.size(), 44 + w.bytes) << w.file;
        EXPECT_EQ(std::memcmp(d.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(&d[24]), w.rate);
        EXPECT_EQ(d[22], w.channels);
        EXPECT_EQ(le32(&d[40]), w.bytes);
        // Little-endian in the file: the ramp's sample 300 is 300.
        EXPECT_EQ(d[44 + 600] | d[44 + 601] << 8, 300);
    }
}

// Keeps a copy of what each input call delivered, for checking after the callback has returned.
// Interleaved sound lands in blocks[0] alone; planar sound puts its first channel there and its
// second in blocks[1]. The full buffer count goes into counts, even beyond two.
struct Capture {
    std::vector<std::vector<uint8_t>> blocks[2];
    std::vector<int32_t> counts;
    std::atomic<int32_t> notices{0};
    static void io(void* ref, const SndBuf* bufs, int32_t count)
    {
        auto* c = static_cast<Capture*>(ref);
        c->counts.push_back(count);
        for (int32_t i = 0; i < count && i < 2; ++i) c->blocks[i].emplace_back(bufs[i].data, bufs[i].data + bufs[i].bytes);
    }
    static void changed(void* ref) { ++static_cast<Capture*>(ref)->notices; }
};

// Writes 16-bit PCM behind a 44-byte header. Numbers go out in the machine's own byte order, so
// the result is a proper WAV on a little-endian host.
void write_wav16(const std::string& path, int32_t rate, const std::vector<int16_t>& interleaved, int ch)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = uint32_t(interleaved.size() * 2);
    // The RIFF length leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the samples. The 16
    // is the size of the format chunk and the 1 after it means PCM.
    std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f), u32(16), u16(1), u16(uint16_t(ch));
    u32(uint32_t(rate)), u32(uint32_t(rate * ch * 2)), u16(uint16_t(ch * 2)), u16(16), std::fwrite("data", 1, 4, f), u32(bytes);
    std::fwrite(interleaved.data(), 2, interleaved.size(), f);
    std::fclose(f);
}

TEST_F(SndClocked, InputDeliversTheFileInterleavedOrPlanarAndChangesFormatOnCommand)
{
    // Left counts up, right counts down.
    std::vector<int16_t> s;
    // 1000 frames at 8000 Hz last 125 ms, longer than the 30 ms pumped in one round, so the end of
    // the file is not reached.
    for (int16_t i = 0; i < 1000; ++i) s.push_back(i), s.push_back(int16_t(-i));
    const std::string wav = g_dir + "/in.wav";
    write_wav16(wav, 8000, s, 2);
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar);
        ASSERT_EQ(snd_clocked_set_input(wav.c_str(), planar), 1);
        int32_t dev = 0;
        ASSERT_EQ(snd_input_default(&dev), 0);
        SndFormat f{};
        ASSERT_EQ(snd_input_format(dev, &f), 1);
        EXPECT_EQ(f.rate, 8000);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.sample, kSndInt16);
        Capture c;
        ASSERT_EQ(snd_input_open(dev, Capture::io, Capture::changed, &c), 1);
        snd_input_start(dev);
        snd_clocked_pump(20);
        snd_input_stop(dev);
        // 20 ms make two calls, each with one buffer when interleaved or one per channel when
        // planar.
        ASSERT_EQ(c.counts, (std::vector<int32_t>{planar ? 2 : 1, planar ? 2 : 1}));
        const auto& b0 = c.blocks[0][1];  // the second block: frames 80..159
        int16_t v;
        // A planar buffer holds 80 samples of 2 bytes, so byte 2 starts its second sample, frame
        // 81. Interleaved frames take 4 bytes: frame 81 has its left sample at byte 4 and its
        // right at byte 6.
        if (planar) {
            ASSERT_EQ(b0.size(), 160u);
            std::memcpy(&v, &b0[2], 2);
            EXPECT_EQ(v, 81);
            std::memcpy(&v, &c.blocks[1][1][2], 2);
            EXPECT_EQ(v, -81);
        } else {
            ASSERT_EQ(b0.size(), 320u);
            std::memcpy(&v, &b0[4], 2);
            EXPECT_EQ(v, 81);
            std::memcpy(&v, &b0[6], 2);
            EXPECT_EQ(v, -81);
        }
        // A format change: the notice comes once, and the next block has
        // the new form (float, 48 kHz, mono).
        snd_input_start(dev);
        snd_clocked_change_format({48000, 1, kSndFloat32, false});
        EXPECT_EQ(c.notices.load(), 1);
        // 10 ms at 48 kHz is 480 frames of one 4-byte float. The new format is not planar, so in
        // both rounds the block lands in blocks[0].
        const size_t before = c.blocks[0].size();
        snd_clocked_pump(10);
        snd_input_close(dev);
        ASSERT_EQ(c.blocks[0].size(), before + 1);
        EXPECT_EQ(c.blocks[0].back().size(), 480u * 4);
    }
    // Takes the test's file back, so that it is not left as the input for tests that run later.
    snd_clocked_set_input(nullptr, false);
}

// Refusals come back as values: 0 for an input file that is malformed or missing, null for a
// stream with three channels or without a callback.
TEST_F(SndClocked, RefusesWhatItCannotRead)
{
    const std::string bad = g_dir + "/bad.wav";
    FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
    std::fclose(f);
    EXPECT_EQ(snd_clocked_set_input(bad.c_str(), false), 0);
    EXPECT_EQ(snd_clocked_set_input((g_dir + "/missing.wav").c_str(), false), 0);
    EXPECT_EQ(snd_out_open(8000, 3, Ramp::render, nullptr), nullptr);
    EXPECT_EQ(snd_out_open(8000, 1, nullptr, nullptr), nullptr);
}

}  // namespace

// A program's input (a fresh process, where nothing chose an input yet)
// hears "in.wav" of its sound folder, looped from its first sample, and
// reads it no more while the input is open; without the file it hears
// silence in the default format.
TEST(SndClockedFolder, AFreshProcessHearsInWavOfItsFolder)
{
    // The test body serves parent and child. The parent sets this variable for the child it
    // starts, and its value says whether in.wav was put in the folder.
    if (const char* file = std::getenv("DK_SND_FOLDER_FILE")) {
        const bool with = std::string(file) == "1";
        const std::string dir = std::getenv("DORNAK_SOUND_DIR");
        snd_clocked_manual(true);
        int32_t dev = 0;
        SndFormat f{};
        ASSERT_EQ(snd_input_default(&dev), 0);
        ASSERT_EQ(snd_input_format(dev, &f), 1);
        EXPECT_EQ(f.rate, with ? 16000 : 48000);
        EXPECT_EQ(f.channels, with ? 1 : 2);
        Capture c;
        ASSERT_EQ(snd_input_open(dev, Capture::io, Capture::changed, &c), 1);
        // With the file gone after the open, the samples checked below must come from what was
        // already loaded, and asking for the default input again must not disturb that.
        std::filesystem::remove(dir + "/in.wav");
        ASSERT_EQ(snd_input_default(&dev), 0);
        snd_input_start(dev);
        snd_clocked_pump(20);
        snd_input_close(dev);
        // Without the file the check ends with the format and the calls having succeeded; the
        // samples are not compared.
        if (!with) return;
        // 10 ms at 16 kHz mono is 160 frames, 320 bytes. The second block starts at frame 160, so
        // its second sample is 7 * 161 = 1127, which also shows that play began at the file's
        // first sample.
        ASSERT_EQ(c.blocks[0].size(), 2u);
        ASSERT_EQ(c.blocks[0][1].size(), 320u);
        int16_t v;
        std::memcpy(&v, &c.blocks[0][1][2], 2);   // frame 161
        EXPECT_EQ(v, 7 * 161);
        return;
    }
    const std::string dir = std::filesystem::temp_directory_path() / ("dk_snd_folder_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<int16_t> s;
    for (int16_t i = 0; i < 400; ++i) s.push_back(int16_t(7 * i));
    for (bool with : {true, false}) {
        SCOPED_TRACE(with);
        std::filesystem::remove(dir + "/in.wav");
        if (with) write_wav16(dir + "/in.wav", 16000, s, 1);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("DORNAK_SOUND_DIR", dir.c_str(), 1);
            setenv("DK_SND_FOLDER_FILE", with ? "1" : "0", 1);
            // A fork alone would inherit the sound state that earlier tests set up; running the
            // same program again starts with none. The filter keeps the child to this test.
            execl("/proc/self/exe", "snd_test", "--gtest_filter=SndClockedFolder.*", static_cast<char*>(nullptr));
            // Reached when the exec fails. It leaves without running the parent's exit handlers in
            // the copy, and the nonzero status fails the parent's check.
            _exit(127);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "child status " << ws;
    }
    std::filesystem::remove_all(dir);
}
