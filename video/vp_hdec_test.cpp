// Decoder control: reassembly of chunks, the reference checks and resyncs,
// refusals of hostile chunk sequences, the key-frame store and its file
// record, and the rate limit of local encoder resets.
#include "video/vp_hdec.h"

#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "tests/support/video/coded_stream.h"
#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

class HDec : public World {
protected:
    // Feeds a frame to the party in chunks of at most `chunk` bytes, as the
    // packet reader does; true when the last chunk showed a picture.
    bool feed(T_cP* p, const CodedFrame& f, uint32_t chunk, int width = 160, int height = 120)
    {
        const uint32_t total = static_cast<uint32_t>(f.bytes.size());
        bool shown = false;
        for (uint32_t off = 0; off < total; off += chunk) {
            const uint32_t n = std::min(chunk, total - off);
            shown = VP_HDec_Frame(p, f.bytes.data() + off, n, off == 0 ? total : 0, off == 0 ? f.importance : 0,
                                  f.stamp, off == 0 ? f.reference : 0, width, height);
        }
        return shown;
    }
    static int first_of(const std::vector<CodedFrame>& s, int importance, size_t from = 0)
    {
        for (size_t i = from; i < s.size(); ++i)
            if (s[i].importance == importance) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(HDec, WholeAndChunkedFramesShowTheEncodersReconstructionAtEverySize)
{
    const struct {
        int w, h;
        uint32_t chunk;
    } cases[] = {{80, 60, 100000}, {160, 120, 476}, {320, 240, 1374}, {640, 480, 474}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const auto s = coded_stream(c.w, c.h, 20);
        ASSERT_EQ(s.size(), 20u);
        T_cP* p = party();
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_TRUE(feed(p, s[i], c.chunk, c.w, c.h)) << i;
            ASSERT_TRUE(same_pixels(&p->vr->picture, s[i].recon, c.w, c.h)) << i;
        }
        EXPECT_EQ(p->recv.frames, 20u);
        EXPECT_FALSE(p->video_paused);
    }
}

TEST_F(HDec, BeforeTheKeyFrameOnlyTheFirstChunkAndTheSecondImportanceOneAskForResync)
{
    const auto s = coded_stream(160, 120, 20);
    const int i1 = first_of(s, 1), i2 = first_of(s, 2), i3 = first_of(s, 3);
    ASSERT_GT(i1, 0);
    T_cP* p = party();
    // The chunk that makes the decoder asks for a resync: it is no key frame.
    EXPECT_FALSE(feed(p, s[i3], 5000));
    EXPECT_TRUE(p->video_paused);
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 1);
    // Further 2 and 3 frames are dropped silently; the second 1 asks again.
    EXPECT_FALSE(feed(p, s[i2], 5000));
    EXPECT_FALSE(feed(p, s[i3 + 1], 5000));
    EXPECT_FALSE(feed(p, s[i1], 5000));
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 1);
    EXPECT_FALSE(feed(p, s[i1], 5000));
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 2);
    EXPECT_TRUE(log.has("HDec_Resync waiting for imp 0"));
    // The key frame ends the pause and asks again for everything.
    EXPECT_TRUE(feed(p, s[0], 5000));
    EXPECT_FALSE(p->video_paused);
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 3);
    EXPECT_TRUE(same_pixels(&p->vr->picture, s[0].recon, 160, 120));
}

TEST_F(HDec, LostImportanceThreeRecoversAtTheNextTwoWithoutResync)
{
    const auto s = coded_stream(160, 120, 20);
    T_cP* p = party();
    const int lost = 3;
    ASSERT_EQ(s[lost].importance, 3);
    const int next2 = first_of(s, 2, lost);
    ASSERT_GT(next2, lost + 1);
    for (int i = 0; i < static_cast<int>(s.size()); ++i) {
        if (i == lost) continue;
        const bool shown = feed(p, s[i], 600);
        if (i > lost && i < next2) {
            EXPECT_FALSE(shown) << i;  // refers to the lost frame or one after it
        } else {
            EXPECT_TRUE(shown) << i;
            EXPECT_TRUE(same_pixels(&p->vr->picture, s[i].recon, 160, 120)) << i;
        }
    }
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 0);
    EXPECT_FALSE(p->video_paused);
}

TEST_F(HDec, SecondImportanceOneWithAWrongReferenceAsksForResync)
{
    const auto s = coded_stream(160, 120, 20);
    const int i1 = first_of(s, 1);
    T_cP* p = party();
    ASSERT_TRUE(feed(p, s[0], 5000));
    CodedFrame bad = s[i1];
    bad.reference = static_cast<uint16_t>(bad.reference + 7);
    EXPECT_FALSE(feed(p, bad, 5000));
    EXPECT_FALSE(p->video_paused);
    EXPECT_FALSE(feed(p, bad, 5000));
    EXPECT_TRUE(p->video_paused);
    EXPECT_EQ(p->pause_end_cs, VP_NowCS() + 3000);
    EXPECT_TRUE(log.has("HDec_Resync missing ref frame imp dref eref 1"));
    // The count starts again.
    EXPECT_FALSE(feed(p, bad, 5000));
    EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), 1);
}

// Chunk sequences a peer may send that no frame of ours makes.
TEST_F(HDec, ContinuationsOutsideAFrameOrPastItsTotalAreRefused)
{
    const auto s = coded_stream(160, 120, 4);
    const CodedFrame& key = s[0];
    const uint32_t L = static_cast<uint32_t>(key.bytes.size());
    ASSERT_GT(L, 200u);
    {
        // A stray continuation with stamp 0 to a fresh decoder is no key frame.
        T_cP* p = party("fresh");
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data(), L, 0, 0, 0, 0, 160, 120));
        EXPECT_FALSE(log.has("!Got Importance 0"));
        EXPECT_EQ(p->recv.frames, 0u);
    }
    {
        // A continuation that would carry the frame past its total.
        T_cP* p = party("over");
        std::vector<uint8_t> rest(key.bytes.begin() + L / 2, key.bytes.end());
        rest.resize(rest.size() + 12, 0x55);
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data(), L / 2, L, 0, key.stamp, 0, 160, 120));
        EXPECT_FALSE(VP_HDec_Frame(p, rest.data(), static_cast<uint32_t>(rest.size()), 0, 0, key.stamp, 0, 160, 120));
        EXPECT_EQ(p->recv.frames, 0u);
        // The frame is still whole when its true rest comes.
        EXPECT_TRUE(VP_HDec_Frame(p, key.bytes.data() + L / 2, L - L / 2, 0, 0, key.stamp, 0, 160, 120));
    }
    {
        // A continuation replayed after its frame completed.
        T_cP* p = party("replay");
        log.clear();
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data(), L / 2, L, 0, key.stamp, 0, 160, 120));
        EXPECT_TRUE(VP_HDec_Frame(p, key.bytes.data() + L / 2, L - L / 2, 0, 0, key.stamp, 0, 160, 120));
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data() + L / 2, L - L / 2, 0, 0, key.stamp, 0, 160, 120));
        EXPECT_EQ(p->recv.frames, 1u);
        EXPECT_EQ(log.count("!Got Importance 0"), 1);
    }
    {
        // A continuation of another stamp is dropped and logged.
        T_cP* p = party("stamp");
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data(), L / 2, L, 0, key.stamp, 0, 160, 120));
        EXPECT_FALSE(VP_HDec_Frame(p, key.bytes.data() + L / 2, L - L / 2, 0, 0, key.stamp + 1, 0, 160, 120));
        EXPECT_TRUE(log.has("timestamp expected"));
    }
}

// A key frame of a noise picture: far larger than any camera picture's.
static CodedFrame noise_key_frame(int width, int height)
{
    VP_HEnc_Set_Quality(10);
    EXPECT_NE(VP_HEnc_Init_Instance(height, width), nullptr);
    T_VP_Image pic{};
    pic.width = static_cast<uint16_t>(width);
    pic.height = static_cast<uint16_t>(height);
    std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
    uint32_t seed = 12345;
    for (uint8_t& b : yuv) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    pic.yuv = yuv.data();
    const uint8_t* data = nullptr;
    int length = 0;
    uint16_t stamp = 4321;
    EXPECT_EQ(VP_HEnc_Frame(&pic, nullptr, &data, &length, &stamp), 0);
    CodedFrame f{std::vector<uint8_t>(data, data + length), 0, 4321, 0, {}};
    f.recon.resize(static_cast<size_t>(width) * height * 4);
    VP_YUV411_to_RGB32(getEncLum(gHEnc->encoder), getEncCb(gHEnc->encoder), getEncCr(gHEnc->encoder), f.recon.data(),
                       height, width, width * 4);
    VP_HEnc_Delete_Instance();
    return f;
}

TEST_F(HDec, KeyFrameThatDoesNotDecodeShowsNothing)
{
    T_cP* p = party();
    std::vector<uint8_t> junk(300, 0x3C);
    EXPECT_FALSE(VP_HDec_Frame(p, junk.data(), 300, 300, 0, 5, 0, 160, 120));
    EXPECT_EQ(p->recv.frames, 0u);
    EXPECT_EQ(video_fake::state().icons_saved, 0);
}

TEST_F(HDec, LargeFramesGrowTheBufferUpToTheBoundAndTotalsPastItAreRefused)
{
    // Past the 51200 bytes a 640x480 instance starts with, and past the
    // 32768 that growth once stopped at.
    const CodedFrame key = noise_key_frame(640, 480);
    ASSERT_GT(key.bytes.size(), 51200u);
    ASSERT_LT(key.bytes.size(), kHDec_MaxFrame);
    T_cP* p = party();
    EXPECT_TRUE(feed(p, key, 1374, 640, 480));
    EXPECT_TRUE(same_pixels(&p->vr->picture, key.recon, 640, 480));
    EXPECT_TRUE(log.has("HCodec packet size exceeds buff"));
    EXPECT_FALSE(log.has("!!!HCodec packet size exceeds max"));
    // A total past 1 MiB is refused before any byte is kept.
    std::vector<uint8_t> junk(1000, 0);
    EXPECT_FALSE(VP_HDec_Frame(p, junk.data(), 1000, kHDec_MaxFrame + 1, 1, 77, key.stamp, 640, 480));
    EXPECT_TRUE(log.has("!!!HCodec packet size exceeds max"));
    EXPECT_LE(p->vr->decoder->capacity, kHDec_MaxFrame);
    EXPECT_EQ(p->vr->decoder->importance, -1);
}

TEST_F(HDec, HalfSizeDisplayAndRotationWriteTheShownImage)
{
    const auto s = coded_stream(320, 240, 1);
    T_cP* p = party();
    ASSERT_TRUE(feed(p, s[0], 100000, 320, 240));
    // A 160-wide shown picture gets each 2x2 block of the 320-wide decode.
    Picture half(160, 120);
    p->vr->shown = &half.img;
    ASSERT_TRUE(feed(p, s[0], 100000, 320, 240));
    const uint8_t* r = s[0].recon.data();
    auto at = [&](int x, int y, int c) { return int{r[(y * 320 + x) * 4 + c]}; };
    for (int y = 0; y < 120; y += 17)
        for (int x = 0; x < 160; x += 23)
            for (int c = 1; c <= 3; ++c) {
                const int mean = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                  at(2 * x + 1, 2 * y + 1, c)) / 4;
                const int got = half.img.pixels[y * half.img.row_bytes + 4 * x + c];
                EXPECT_NEAR(got, mean, 6) << x << "," << y << " channel " << c;
            }
    // A half turn puts the decode's first pixel last.
    p->vr->shown = &p->vr->picture;
    p->vr->rotation = 2;
    ASSERT_TRUE(feed(p, s[0], 100000, 320, 240));
    const uint8_t* last = p->vr->picture.pixels + 239 * p->vr->picture.row_bytes + 319 * 4;
    EXPECT_EQ(std::memcmp(last, r, 4), 0);
}

TEST_F(HDec, KeyFrameStoreKeepsZeroThenOneAndClearsOnOverflow)
{
    const auto s = coded_stream(160, 120, 20);
    const int i1 = first_of(s, 1);
    T_cP* p = party();
    for (int i = 0; i <= i1; ++i) feed(p, s[i], 5000);
    const T_HDS* st = p->vr->decoder->store;
    EXPECT_EQ(st->length[0], s[0].bytes.size());
    EXPECT_EQ(st->stamp[0], s[0].stamp);
    EXPECT_EQ(st->length[1], s[i1].bytes.size());
    EXPECT_EQ(std::memcmp(st->data + st->length[0], s[i1].bytes.data(), st->length[1]), 0);
    // A key frame longer than the store clears its entries instead.
    std::vector<uint8_t> big(kHDS_Capacity, 0);
    std::memcpy(big.data(), s[0].bytes.data(), s[0].bytes.size());
    VP_HDec_Frame(p, big.data(), kHDS_Capacity, kHDS_Capacity, 0, 999, 0, 160, 120);
    EXPECT_EQ(st->length[0], 0);
    EXPECT_EQ(st->length[1], 0);
}

class HDecFile : public HDec {
protected:
    HostFileTestRoot root;
    T_AvFile file{};
    void open_new(const char* path)
    {
        av_File_InitFile(&file);
        // A new file's name is missing until it is made.
        const int32_t found = av_File_FromPath(&file, path);
        ASSERT_TRUE(found == 0 || found == kFileNotFound) << found;
        ASSERT_EQ(av_File_OpenNewFile(&file), 0);
    }
    void open_read(const char* path)
    {
        av_File_InitFile(&file);
        ASSERT_EQ(av_File_FromPath(&file, path), 0);
        ASSERT_EQ(av_File_OpenFile(&file, 0), 0);
    }
    void TearDown() override
    {
        av_File_CloseFile(&file);
        HDec::TearDown();
    }
};

TEST_F(HDecFile, StoreRecordRoundTripLetsALaterReceiverFollowTheStream)
{
    const auto s = coded_stream(160, 120, 24);
    const int i1 = first_of(s, 1);
    ASSERT_GT(i1, 0);
    T_cP* a = party("a");
    for (int i = 0; i <= i1; ++i) ASSERT_TRUE(feed(a, s[i], 5000));
    int32_t size = -1;
    ASSERT_TRUE(VP_HDec_HDS_to_File(a->vr, nullptr, &size));
    EXPECT_EQ(size, static_cast<int32_t>(8 + s[0].bytes.size() + s[i1].bytes.size()));
    open_new("Dornak:store");
    int32_t written = 0;
    ASSERT_TRUE(VP_HDec_HDS_to_File(a->vr, &file, &written));
    EXPECT_EQ(written, size);
    av_File_CloseFile(&file);

    T_cP* b = party("b");
    open_read("Dornak:store");
    ASSERT_TRUE(VP_HDec_File_to_HDS(&file, size, b->vr));
    // The frames after the importance-1 frame decode as if b had followed.
    for (size_t i = i1 + 1; i < s.size(); ++i) {
        ASSERT_TRUE(feed(b, s[i], 5000)) << i;
        EXPECT_TRUE(same_pixels(&b->vr->picture, s[i].recon, 160, 120)) << i;
    }
}

TEST_F(HDecFile, StoreRecordWithOnlyAKeyFrameLeavesLaterLevelsReferringToIt)
{
    const auto s = coded_stream(160, 120, 4);
    ASSERT_EQ(s[1].importance, 3);
    T_cP* a = party("a");
    ASSERT_TRUE(feed(a, s[0], 5000));
    open_new("Dornak:key");
    int32_t size = 0;
    ASSERT_TRUE(VP_HDec_HDS_to_File(a->vr, &file, &size));
    EXPECT_EQ(size, static_cast<int32_t>(8 + s[0].bytes.size()));
    av_File_CloseFile(&file);
    T_cP* b = party("b");
    open_read("Dornak:key");
    ASSERT_TRUE(VP_HDec_File_to_HDS(&file, size, b->vr));
    const T_HDec* d = b->vr->decoder;
    EXPECT_EQ(d->ref_table[1], s[0].stamp);
    EXPECT_EQ(d->ref_table[2], s[0].stamp);
    EXPECT_EQ(d->ref_table[3], s[0].stamp);
    EXPECT_EQ(d->importance, -1);
    ASSERT_TRUE(feed(b, s[1], 5000));
    EXPECT_TRUE(same_pixels(&b->vr->picture, s[1].recon, 160, 120));
}

TEST_F(HDecFile, StoreRecordsWhoseFramesDoNotFitTogetherAreRefused)
{
    const struct {
        uint16_t l0, l1;
        int32_t size;
    } cases[] = {
        {30000, 30000, 60008},  // each fits alone, not both
        {20000, 0, 10008},      // past the record's own size
        {40000, 0, 40008},      // past the store
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l0);
        open_new("Dornak:bad");
        uint8_t head[8];
        be_put16(head, c.l0);
        be_put16(head + 2, c.l1);
        be_put16(head + 4, 1);
        be_put16(head + 6, 2);
        ASSERT_EQ(av_File_WriteBytes(&file, 8, head), 0);
        std::vector<uint8_t> body(static_cast<size_t>(c.size - 8), 0x11);
        ASSERT_EQ(av_File_WriteBytes(&file, static_cast<int32_t>(body.size()), body.data()), 0);
        av_File_CloseFile(&file);
        T_cP* p = party("x");
        open_read("Dornak:bad");
        EXPECT_FALSE(VP_HDec_File_to_HDS(&file, c.size, p->vr));
        ASSERT_NE(p->vr->decoder, nullptr);
        EXPECT_EQ(p->vr->decoder->store->length[0], 0);
        EXPECT_EQ(p->vr->decoder->store->length[1], 0);
        EXPECT_FALSE(file.open);
    }
}

TEST_F(HDec, ResetsAreRateLimitedToOnePer1500csWithOnePostponed)
{
    ASSERT_NE(VP_HEnc_Init_Instance(120, 160), nullptr);
    pass_cs(100);
    VP_ResetVideo(true, false, false);
    const int after_first = log.count("HEnc_Reset") - log.count("HEnc_Reset skipped");
    const uint32_t first = VP_NowCS();
    pass_cs(200);
    VP_ResetVideo(true, false, false);
    const uint32_t second = VP_NowCS();
    EXPECT_EQ(gVP_delayed_reset, second + 1500);
    pass_cs(300);
    VP_ResetVideo(true, false, false);
    EXPECT_EQ(gVP_delayed_reset, second + 1500);  // a third adds nothing
    EXPECT_EQ(log.count("HEnc_Reset skipped due to recent reset"), 2);
    EXPECT_EQ(next_reset_time, first + 1500);
    // The postponed one runs when due, not before, and leaves the guard.
    pass_cs(second + 1499 - VP_NowCS());
    VP_Delayed_Reset();
    EXPECT_FALSE(log.has("Delayed video reset"));
    pass_cs(1);
    VP_Delayed_Reset();
    EXPECT_TRUE(log.has("Delayed video reset"));
    EXPECT_EQ(gVP_delayed_reset, 0u);
    EXPECT_EQ(next_reset_time, first + 1500);
    const int resets = log.count("HEnc_Reset") - log.count("HEnc_Reset skipped");
    EXPECT_EQ(resets, after_first + 1);
    // Clearing the guard allows the next reset at once.
    VP_ResetVideo(false, false, true);
    VP_ResetVideo(true, false, false);
    EXPECT_EQ(log.count("HEnc_Reset") - log.count("HEnc_Reset skipped"), resets + 1);
}

}  // namespace
