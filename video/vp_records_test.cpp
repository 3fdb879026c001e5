// Video records and settings: the defaults without a file, the stored
// widths, what saving writes (checked by an outside reader), and the
// records' pictures.
#include "video/vp_records.h"

#include <cstdio>

#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/client_folders.h"
#include "platform/small_files.h"
#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

// Checks the settings block on its whole way: written to a real file under a test root, loaded,
// applied by VP_Init and saved back from the live values. The fakes stand in for the call side, so
// receive width and half-resolution requests are read from their recorded state. Later tests cover
// party records and, without this fixture, the picture functions the records are built on. The
// encoder is shut down before the base world is torn down.
class Records : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        com_set_clt_data_path("Dornak Data", "com");
    }
    void TearDown() override
    {
        VP_HEnc_Shutdown();
        World::TearDown();
    }
    HostFileTestRoot root;
};

TEST_F(Records, WithoutAFileTheDefaultsStartQualityEightFullSizeAndTheCapturedSelfView)
{
    uint8_t s[kVideoSettingsSize];
    // False just reports that there was no file; the block is filled with defaults all the same
    // and goes straight into VP_Init.
    EXPECT_FALSE(VP_Settings_Load(s));
    VP_Init(s);
    EXPECT_EQ(VP_HEnc_Get_Quality(), 8);
    EXPECT_EQ(gHenc_quant, 7);
    EXPECT_EQ(video_fake::state().max_recv_width, 640);
    EXPECT_TRUE(VP_HighRes_GetPref());
    // A default block has zero in byte 10 and so selects the captured picture, whereas
    // VP_Init(nullptr) would leave this false.
    EXPECT_TRUE(gShowPureVideo);
    EXPECT_EQ(VP_Get_HalfRes_Recv(), 0);
    ASSERT_NE(gLocal_VP, nullptr);
    EXPECT_EQ(gLocal_VP->picture.width, 160);
    EXPECT_EQ(gLocal_VP->picture.depth, 32);
    EXPECT_EQ(gLocal_VP->shown, &gLocal_VP->picture);
    ASSERT_NE(gHEnc, nullptr);
    EXPECT_EQ(gHEnc->width, 160);
}

TEST_F(Records, StoredWidthsAndFlagsApplyAtStartUp)
{
    // The rows sit on the limits. A send width of 160 is not high resolution but 161 is; a receive
    // width of 159 falls back to 640 but 160 stays; quality 11 is held to 10 and -2 to 1.
    const struct {
        uint16_t hr_width, recv_width;
        int16_t quality;
        uint8_t show_encoded, half;
        bool pref;
        uint16_t recv_applied;
        int quality_applied;
    } cases[] = {
        {640, 0, 8, 0, 0, true, 640, 8},      {160, 159, 3, 1, 1, false, 640, 3},
        {161, 160, 11, 0, 0, true, 160, 10},  {0, 320, -2, 1, 0, false, 320, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hr_width);
        uint8_t s[kVideoSettingsSize] = {};
        be_put16(s + 4, c.hr_width);
        be_put16(s + 6, c.recv_width);
        // -2 is stored as 0xFFFE and becomes negative again when VP_Init casts the value back to
        // 16 signed bits.
        be_put16(s + 8, static_cast<uint16_t>(c.quality));
        s[10] = c.show_encoded;
        s[22] = c.half;
        ASSERT_NE(com_cfg_file_write(kVideoSettingsName, s, sizeof s), 0);
        uint8_t loaded[kVideoSettingsSize];
        ASSERT_TRUE(VP_Settings_Load(loaded));
        VP_Init(loaded);
        EXPECT_EQ(VP_HighRes_GetPref(), c.pref);
        EXPECT_EQ(video_fake::state().max_recv_width, c.recv_applied);
        EXPECT_EQ(VP_HEnc_Get_Quality(), c.quality_applied);
        EXPECT_EQ(gShowPureVideo, c.show_encoded == 0);
        EXPECT_EQ(VP_Get_HalfRes_Recv(), c.half);
        // Shutdown writes the settings file as well, which does no harm here because each round
        // writes its own block before loading.
        VP_Shutdown();
        EXPECT_EQ(gLocal_VP, nullptr);
    }
}

TEST_F(Records, ShortFileKeepsTheDefaultsOfTheBytesItDoesNotCover)
{
    // Six bytes end with the send width at offset 4, where 0, 160 reads as 160. Receive width and
    // quality lie beyond the file and keep 640 and 8.
    uint8_t s[6] = {0, 0, 0, 0, 0, 160};
    ASSERT_NE(com_cfg_file_write(kVideoSettingsName, s, sizeof s), 0);
    uint8_t loaded[kVideoSettingsSize];
    ASSERT_TRUE(VP_Settings_Load(loaded));
    EXPECT_EQ(be_get16(loaded + 4), 160);
    EXPECT_EQ(be_get16(loaded + 6), 640);
    EXPECT_EQ(be_get16(loaded + 8), 8);
}

TEST_F(Records, SavingWritesTheRecordAnOutsideReaderDecodes)
{
    uint8_t s[kVideoSettingsSize];
    VP_Settings_Load(s);
    VP_Init(s);
    VP_HEnc_Set_Quality(5);
    // Set in the fake directly, since saving asks the call side for this width and not the block
    // loaded above.
    video_fake::state().max_recv_width = 320;
    VP_HighRes_Set(false);
    gShowPureVideo = false;
    VP_Set_HalfRes_Recv(1);
    ASSERT_TRUE(VP_Settings_Save());
    const std::string path = root.data() + "/Dornak Data/com/settings/video_settings";
    // The format string spells the layout out independently of the C++ offsets: big-endian, with
    // field sizes adding up to 24 bytes.
    const std::string cmd = "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                            "print(len(d), *struct.unpack('>IHHhBBIHHBBBB', d))\" '" + path + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    const int rc = pclose(f);
    // Skips just when nothing was printed and the command failed; a wrong line still fails the
    // test.
    if (!got && rc != 0) GTEST_SKIP() << "python3 not available";
    // After the length come the reserved word, widths 160 and 320, quality 5 and the flag 1 for
    // the encoder's picture. The later 1 is the half-resolution byte at offset 22.
    EXPECT_STREQ(line, "24 0 160 320 5 1 0 0 0 0 0 0 1 0\n");
    // The preference is a yes or no, so saving can write two widths; this covers 640 after the 160
    // above.
    VP_HighRes_Set(true);
    ASSERT_TRUE(VP_Settings_Save());
    uint8_t back[kVideoSettingsSize];
    ASSERT_TRUE(VP_Settings_Load(back));
    EXPECT_EQ(be_get16(back + 4), 640);
}

TEST_F(Records, PartyRecordsStartBlackAndTakeTheStoredPictureSize)
{
    T_cP* p = party();
    ASSERT_NE(p->vr, nullptr);
    EXPECT_EQ(p->vr->picture.width, 160);
    // Samples one colour byte of every ninth pixel in every seventh row, enough to catch a picture
    // that was not cleared.
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 160; x += 9) EXPECT_EQ(p->vr->picture.pixels[y * p->vr->picture.row_bytes + 4 * x + 1], 0);
    // A stored picture 80 wide re-makes the 160-wide picture, then loads again.
    video_fake::state().stored_width = 80;
    video_fake::state().stored_height = 60;
    VP_LoadUserImage(p);
    EXPECT_EQ(p->vr->picture.width, 80);
    EXPECT_EQ(p->vr->picture.height, 60);
    EXPECT_EQ(video_fake::count("com_load_image"), 2);
    // The last call recorded has to see the 80-wide picture, which proves that the second load
    // came after the re-making.
    EXPECT_EQ(video_fake::state().calls.back(), "com_load_image 80");
}

TEST_F(Records, HalfResolutionReachesEveryPartyAndAsksAgainForShownVideo)
{
    T_cP* a = party("a");
    T_cP* b = party("b");
    a->next = b;
    gCPListHead = a;
    a->sw_video = true;
    // Right minus left is 320 here, the width expected in the request for party a; 240 would mean
    // the height was taken.
    a->video_rect = GfxRect{0, 0, 240, 320};
    VP_Set_HalfRes_Recv(1);
    EXPECT_TRUE(a->half_res);
    EXPECT_TRUE(b->half_res);
    // Party b takes the flag but shows no video, so one request is expected for two parties.
    EXPECT_EQ(video_fake::count("VT_RFP_Set_LRe_HR"), 1);
    EXPECT_EQ(video_fake::count("VT_RFP_Set_LRe_HR a 320"), 1);
    EXPECT_EQ(video_fake::count("VT_RFP_Set_LRe_HalfRes 1"), 1);
}

TEST(Image, EmptyPictureHasAPlatformPartAndDisposesSafely)
{
    // No size, no such depth, or past a surface's bounds (a recording's
    // picture record names the size).
    for (auto [w, h, d] : {std::tuple{0, 120, 32}, {160, 0, 32}, {160, 120, 8}, {40000, 10, 32}, {8000, 30000, 4}}) {
        T_VP_Image img{};
        EXPECT_EQ(VP_OS_InitImage(&img, h, w, d), 0);
        EXPECT_EQ(img.pixels, nullptr);
        // A platform part exists even after a failure, which is why disposing is still required
        // and must clear it.
        EXPECT_NE(img.os, nullptr);
        VP_OS_DisposeImage(&img);
        EXPECT_EQ(img.os, nullptr);
    }
    T_VP_Image img{};
    ASSERT_NE(VP_OS_InitImage(&img, 120, 160, 4), 0);
    // 160 pixels of 4 bits need 80 bytes; the row may be longer through padding.
    EXPECT_GE(img.row_bytes, 80);
    uint8_t* first = VP_OS_AllocateImageYUV(&img);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(img.yuv_size, 160 * 120 * 3 / 2);
    VP_OS_SetImageRect(&img, 60, 80);
    ASSERT_NE(VP_OS_AllocateImageYUV(&img), nullptr);
    // A second allocation after the size change must follow the new size: 80 x 60 x 3 / 2 = 7200
    // bytes, with y taking 4800 and u and v 1200 each, one after the other.
    EXPECT_EQ(img.yuv_size, 80 * 60 * 3 / 2);
    EXPECT_EQ(img.u, img.y + 80 * 60);
    EXPECT_EQ(img.v, img.u + 80 * 60 / 4);
    VP_OS_DisposeImage(&img);
}

TEST(Image, WrappedSurfaceBecomesThePictures)
{
    GfxSurface s{};
    ASSERT_EQ(gfx_surface_new(&s, 16, 80, 60), 1);
    uint8_t* base = s.base;
    T_VP_Image img{};
    VP_OS_GWToImage(&s, &img);
    EXPECT_EQ(img.pixels, base);
    EXPECT_EQ(img.width, 80);
    EXPECT_EQ(img.height, 60);
    EXPECT_EQ(img.depth, 16);
    // The pixels change hands without a copy: the picture has the old base address and the surface
    // lets go of it, so they are not freed twice.
    EXPECT_EQ(s.base, nullptr);  // the picture owns it now
    EXPECT_EQ(img.os->bounds.bottom, 60);
    VP_OS_GWToImage(nullptr, &img);  // nothing to wrap: an empty picture
    EXPECT_EQ(img.pixels, nullptr);
    VP_OS_DisposeImage(&img);
}

}  // namespace
