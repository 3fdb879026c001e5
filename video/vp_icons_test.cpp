// Icons and raw picture rows: sampling and packing, sending and resending,
// unpacking a received icon, and rows through a file.
#include "video/vp_icons.h"

#include "host/file_test_root.h"
#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

// The icon globals outlive a test, so SetUp zeroes size and type, the two values VP_TransmitIcon
// checks before sending. Buffer bytes are left alone, as nothing reads them while either is zero.
class Icons : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        gVP_icon_buffer_size = 0;
        gVP_icon_buffer_type = 0;
    }
};

// Writes the 32-bit layout 0, R, G, B, so the picture must be 32 bits deep; x and y are not
// checked against its size.
void set_rgb(T_VP_Image* img, int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t* p = img->pixels + static_cast<size_t>(y) * img->row_bytes + 4 * x;
    p[0] = 0;
    p[1] = r;
    p[2] = g;
    p[3] = b;
}

TEST_F(Icons, PackingSamplesTheTopLeftOfEachStepAsBigEndianRgb555)
{
    // Every size is 4:3 like the icon, so one step serves both axes: 80x60 gives 2, 640x480 gives
    // 16.
    for (int w : {80, 160, 320, 640}) {
        SCOPED_TRACE(w);
        Picture pic(w, w * 3 / 4);
        const int step = w / 40;
        // Only the sampled pixels carry colour; their neighbours would spoil an average.
        set_rgb(&pic.img, 0, 0, 0xFF, 0x80, 0x00);
        set_rgb(&pic.img, step * 39, step * 29, 0x08, 0x10, 0xF8);
        // This white pixel shares the last sample's cell; a step of at least 2 keeps it off the
        // sample itself.
        set_rgb(&pic.img, step * 39 + step - 1, step * 29, 0xFF, 0xFF, 0xFF);
        uint8_t buf[kIconBytes];
        int32_t size = kIconBytes;
        VP_ImageToPackedBits(&pic.img, kIconRows, kIconColumns, buf, &size);
        ASSERT_EQ(size, kIconBytes);
        EXPECT_EQ(buf[0] << 8 | buf[1], 0x7E00);  // red 31, green 16, blue 0
        // The low three bits of each channel are dropped: 0x08, 0x10 and 0xF8 become 1, 2 and 31.
        EXPECT_EQ(buf[kIconBytes - 2] << 8 | buf[kIconBytes - 1], (1 << 10) | (2 << 5) | 31);
    }
    Picture pic(160, 120);
    // 100 bytes is less than the 30 x 40 x 2 = 2400 needed, so packing reports size 0 and writes
    // nothing.
    uint8_t small[100];
    int32_t size = sizeof small;
    VP_ImageToPackedBits(&pic.img, kIconRows, kIconColumns, small, &size);
    EXPECT_EQ(size, 0);
}

TEST_F(Icons, NothingIsResentBeforeTheFirstGrabAndTheLastIconAfterIt)
{
    VP_TransmitIcon(false);
    EXPECT_EQ(video_fake::count("VT_AuxWrite"), 0);
    gLocal_VP = VP_AllocateLocal(120, 160);
    // At 160 wide the step is 4, so x = 4 is the second icon pixel, bytes 2 and 3.
    set_rgb(&gLocal_VP->picture, 4, 0, 0xFF, 0x80, 0x00);
    VP_TransmitIcon(true);
    ASSERT_EQ(video_fake::state().aux.size(), 1u);
    EXPECT_EQ(video_fake::state().calls.back(), "VT_AuxWrite 2 2400 1 0");
    const std::vector<uint8_t> sent = video_fake::state().aux[0].data;
    EXPECT_EQ(sent[2] << 8 | sent[3], 0x7E00);
    // Blackening the source shows that a resend uses the kept buffer and does not sample again.
    set_rgb(&gLocal_VP->picture, 4, 0, 0, 0, 0);
    VP_TransmitIcon(false);
    ASSERT_EQ(video_fake::state().aux.size(), 2u);
    EXPECT_EQ(video_fake::state().aux[1].data, sent);
    // No pixels: nothing at all happens.
    VP_OS_DisposeImage(&gLocal_VP->picture);
    // A failed grab returns before the sending step, so even the kept icon is not resent.
    VP_TransmitIcon(true);
    EXPECT_EQ(video_fake::state().aux.size(), 2u);
}

TEST_F(Icons, ReceivedIconBecomesThePartysPictureAndIsSaved)
{
    T_cP* p = party();
    uint8_t block[kIconBytes];
    // Each 80-byte row starts 16 higher than the one before (80 x 13 mod 256), so a shifted row
    // would show.
    for (int i = 0; i < kIconBytes; ++i) block[i] = static_cast<uint8_t>(i * 13);
    // An icon picture of another size is re-made.
    VP_OS_InitImage(&p->icon, 10, 10, 32);
    VP_Set_PL_Icon(p, block);
    EXPECT_EQ(p->icon.width, 40);
    EXPECT_EQ(p->icon.height, 30);
    EXPECT_EQ(p->icon.depth, 16);
    for (int r = 0; r < 30; ++r) EXPECT_EQ(std::memcmp(p->icon.pixels + r * p->icon.row_bytes, block + r * 80, 80), 0);
    EXPECT_EQ(video_fake::state().icons_saved, 1);
    EXPECT_EQ(video_fake::count("av_OS_PL_DrawVideo bob"), 1);
}

TEST_F(Icons, RowsGoThroughAFileAndAPictureIsRemadeAtTheFilesSize)
{
    HostFileTestRoot root;
    video_test::SyntheticClip clip(160, 120, 1);
    Picture src(160, 120);
    clip_frame(clip, 0, &src.img);
    T_AvFile f{};
    av_File_InitFile(&f);
    av_File_FromPath(&f, "Dornak:rows");
    ASSERT_EQ(av_File_OpenNewFile(&f), 0);
    int32_t bytes = 0;
    ASSERT_TRUE(VP_ImageToFile(&src.img, &f, &bytes));
    EXPECT_EQ(bytes, 160 * 120 * 4);
    av_File_CloseFile(&f);
    ASSERT_EQ(av_File_OpenFile(&f, 0), 0);
    // Size and depth differ from the file's on purpose, which forces the read to re-make the
    // picture.
    Picture dst(80, 60, 16);
    ASSERT_TRUE(VP_FileToImage(&f, 120, 160, 32, &dst.img));
    EXPECT_EQ(dst.img.width, 160);
    EXPECT_EQ(dst.img.depth, 32);
    for (int y = 0; y < 120; ++y)
        ASSERT_EQ(std::memcmp(dst.img.pixels + y * dst.img.row_bytes, src.img.pixels + y * src.img.row_bytes, 640), 0);
    // Past the end: false and the file is closed.
    EXPECT_FALSE(VP_FileToImage(&f, 120, 160, 32, &dst.img));
    // The first read consumed all 76800 bytes, so the next fails on its first row.
    EXPECT_FALSE(f.open);
    Picture none(0, 0);
    EXPECT_FALSE(VP_ImageToFile(&none.img, &f, &bytes));
    // The count is cleared before the pixel check, replacing the earlier 76800.
    EXPECT_EQ(bytes, 0);
}

}  // namespace
