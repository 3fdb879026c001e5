// Screen picture files: a capture written to "Screen Captures" and read
// back, the header checked against zlib itself, the little-endian flag, and
// hostile headers that must show nothing.
#include "session/screen_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/com_identity.h"
#include "platform/bytes.h"
#include "session/screen_share.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/session_world.h"
#include "tests/support/session/synthetic_screen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the real writer and reader on the test world's disk, while screen_fake records what the
// content window was asked to load and show. The tests reach one folder in two spellings, slash
// paths for direct access and colon paths for the code under test.
class ScreenFile : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        screen_fake::reset();
        strcpy(g_myID.folder, "u");
    }
    // The sharing state lives in globals, so it is cleared before the world goes; otherwise a
    // source chosen in one test would carry over to the next.
    void TearDown() override
    {
        com_user_screen_shutdown();
        screen_fake::reset();
        SessionWorld::TearDown();
    }
    // Must name the same folder as colon(), including the "u" that SetUp puts in g_myID.folder.
    std::string captures() const { return root.data() + "/Dornak Data/com/u/files/Screen Captures"; }
    // The one file in "Screen Captures".
    std::string only_capture() const
    {
        // No file, or more than one, gives an empty name, which then fails the caller's comparison
        // or open.
        std::vector<std::string> names;
        if (DIR* d = opendir(captures().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            closedir(d);
        }
        return names.size() == 1 ? names[0] : std::string();
    }
    // A file that cannot be opened reads as empty bytes.
    Bytes read(const std::string& name) const
    {
        std::ifstream f(captures() + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    // The stream does not create folders, so a test must save a capture before calling this.
    void write(const std::string& name, const Bytes& b) const
    {
        std::ofstream f(captures() + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static std::string colon(const std::string& name) { return "Dornak:Dornak Data:com:u:files:Screen Captures:" + name; }
};

TEST_F(ScreenFile, ACaptureIsWrittenNamedByTimeAndReadBack)
{
    SyntheticScreen s(100, 50, 8);
    com_user_screen_pix_to_file(s.bits.data(), s.width, s.height, s.row_bytes);
    const std::string name = only_capture();
    // A literal name, so the test needs the world's clock to stand at that second.
    EXPECT_EQ(name, "2023-11-14_22.13.20.dkm");
    ASSERT_EQ(screen_fake::state().loaded.size(), 1u);
    EXPECT_EQ(screen_fake::state().loaded[0], colon(name));

    const Bytes file = read(name);
    ASSERT_GT(file.size(), kPixHeader);
    EXPECT_EQ(file[0], 0xC0);
    EXPECT_EQ(file[1], 16);
    EXPECT_EQ(be_get16(&file[4]), 0);
    EXPECT_EQ(be_get16(&file[6]), 0);
    EXPECT_EQ(be_get16(&file[8]), 100);
    EXPECT_EQ(be_get16(&file[10]), 50);
    // The stored length counts the compressed bytes alone, without the 16 of the header.
    EXPECT_EQ(be_get32(&file[12]), file.size() - kPixHeader);
    // zlib alone gives the rows back to back, top bits as captured.
    Bytes raw(20000);
    // The buffer is twice the expected 100 x 50 x 2 = 10000 bytes, so surplus output would show up
    // in n instead of failing for lack of room.
    uLongf n = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &n, file.data() + kPixHeader, file.size() - kPixHeader), Z_OK);
    EXPECT_EQ(n, 10000u);
    // Saved rows are 200 bytes apart, captured rows s.row_bytes apart; only the 200 pixel bytes of
    // each are compared.
    for (int32_t y = 0; y < 50; y++)
        ASSERT_EQ(memcmp(raw.data() + y * 200, s.bits.data() + y * s.row_bytes, 200), 0) << y;

    EXPECT_EQ(com_user_screen_file_to_pix(colon(name).c_str()), 0);
    const auto& f = screen_fake::state();
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 50);
    EXPECT_EQ(f.full_updates, 1);
    for (int32_t y = 0; y < 50; y++)
        ASSERT_EQ(memcmp(f.picture.data() + y * f.row_bytes, s.bits.data() + y * s.row_bytes, 200), 0) << y;
}

// Opening a file must both clear the live source and set the stop marker, so that later live
// updates are refused.
TEST_F(ScreenFile, OpeningAFileStopsLiveViewing)
{
    SyntheticScreen s(8, 8, 9);
    com_user_screen_pix_to_file(s.bits.data(), s.width, s.height, s.row_bytes);
    T_Uc* carol = contact("carol");
    // A source has to be selected first: com_user_screen_stop does nothing when none is set, and
    // the marker would stay false.
    com_user_screen_new_src(carol, true);
    ASSERT_EQ(com_user_screen_file_to_pix(colon(only_capture()).c_str()), 0);
    EXPECT_EQ(com_user_screen_source(), nullptr);
    EXPECT_TRUE(com_user_screen_source_stopped());
}

// Builds a file with zlib directly, independent of the writer under test. length_delta changes
// only the length in the header, never the bytes that follow, and a negative sum wraps to a huge
// u32.
Bytes file_of(uint8_t format, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, const Bytes& pixels,
              int32_t length_delta = 0)
{
    Bytes packed(compressBound(pixels.size()));
    uLongf n = packed.size();
    compress(packed.data(), &n, pixels.data(), pixels.size());
    Bytes f(kPixHeader + n);
    f[0] = 0xC0;
    f[1] = format;
    be_put16(&f[4], x0);
    be_put16(&f[6], y0);
    be_put16(&f[8], x1);
    be_put16(&f[10], y1);
    be_put32(&f[12], static_cast<uint32_t>(static_cast<int64_t>(n) + length_delta));
    memcpy(f.data() + kPixHeader, packed.data(), n);
    return f;
}

// 0x90 is 16 with bit 7 set. Two columns and one row make 4 bytes, enough to see that each pair is
// swapped on its own and the pairs keep their order.
TEST_F(ScreenFile, Format0x90IsShownSwapped)
{
    SyntheticScreen s(4, 2, 1);
    com_user_screen_pix_to_file(s.bits.data(), s.width, s.height, s.row_bytes);   // makes the folder
    Bytes pixels = {0x12, 0x34, 0x56, 0x78};
    write("swapped.dkm", file_of(0x90, 0, 0, 2, 1, pixels));
    ASSERT_EQ(com_user_screen_file_to_pix(colon("swapped.dkm").c_str()), 0);
    const auto& f = screen_fake::state();
    EXPECT_EQ(Bytes(f.picture.begin(), f.picture.begin() + 4), (Bytes{0x34, 0x12, 0x78, 0x56}));
}

TEST_F(ScreenFile, HostileHeadersShowNothing)
{
    SyntheticScreen s(4, 2, 1);
    com_user_screen_pix_to_file(s.bits.data(), s.width, s.height, s.row_bytes);   // makes the folder
    // 16 bytes, exactly a 4 x 2 picture, so each case is wrong only in the fields it changes.
    const Bytes four(4 * 2 * 2, 7);
    Bytes short_header = file_of(16, 0, 0, 4, 2, four);
    // 10 bytes are fewer than the 16 of a header, so the size test alone must refuse it.
    short_header.resize(10);
    struct Case {
        const char* what;
        Bytes file;
    };
    // The 16 pixel bytes pack to far fewer than 100, so a delta of -100 wraps to nearly 2^32,
    // while +1 claims a single byte more than the file has. 4097 x 4096 is one column over the
    // limit.
    const Case cases[] = {
        {"x1 below x0", file_of(16, 5, 0, 4, 2, four)},
        {"y1 below y0", file_of(16, 0, 3, 4, 2, four)},
        {"a length past the end", file_of(16, 0, 0, 4, 2, four, 1)},
        {"a length that wraps", file_of(16, 0, 0, 4, 2, four, -100)},
        {"65535 x 65535", file_of(16, 0, 0, 65535, 65535, four)},
        {"4097 x 4096", file_of(16, 0, 0, 4097, 4096, four)},
        {"a short header", short_header},
    };
    for (const Case& c : cases) {
        write("hostile.dkm", c.file);
        // The count starts again for each case, so a failure is reported against the header that
        // caused it.
        screen_fake::state().updates = 0;
        EXPECT_EQ(com_user_screen_file_to_pix(colon("hostile.dkm").c_str()), kPixErr_Header) << c.what;
        EXPECT_EQ(screen_fake::state().updates, 0) << c.what;
    }
    // A file that cannot be opened has its own code, apart from a bad header.
    EXPECT_EQ(com_user_screen_file_to_pix(colon("missing.dkm").c_str()), kPixErr_Open);
}

}  // namespace
