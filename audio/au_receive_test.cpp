// Audio receive and playout from scripted arrivals: acceptance of late and
// restarted stamps, the spurt's start, repeats and their end, gap repair,
// short frames, and a codec switch in mid-stream. ADPCM frames whose codes
// are all 0 at step index 0 decode to 400 copies of their header's sample,
// so each pulled frame shows which frame (or repeat) played.
#include "audio/au_receive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/au_codec.h"
#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft64.h"
#include "audio/codecs/pcm_be.h"
#include "host/clock.h"
#include "host/snd.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/audio/audio_world.h"
#include "video/party.h"

namespace {

constexpr int32_t kFrame = 800;  // ADPCM PCM bytes per frame

struct Receive : ::testing::Test {
    T_cP party{};

    static void SetUpTestSuite()
    {
        audio_fake::start_world();  // the render threads never run: the test pulls
    }
    void SetUp() override
    {
        audio_fake::reset();
        party.sw_audio = true;
        av_AU_Receive_CPData_Init(&party);
        ASSERT_NE(party.au, nullptr);
    }
    void TearDown() override
    {
        AU_Receive_CPData_Shutdown(&party);
        EXPECT_EQ(gAU_AUFrame_pool.count.load(), 81) << "every frame is back in the pool";
    }

    void arrive(uint16_t stamp, int16_t v, int32_t len = 204, uint16_t codec = kAuAdpcm)
    {
        uint8_t p[204] = {};
        p[0] = uint8_t(uint16_t(v) >> 8);
        p[1] = uint8_t(v);
        av_AU_Receive_IncomingPacketCallback(&party, nullptr, p, len, codec, stamp, false);
    }
    void silence() { av_AU_Receive_IncomingPacketCallback(&party, nullptr, nullptr, 0, kAuSilence, 0, false); }
    // One frame's worth of output: its first sample, checked to be the
    // value of all 400 (a frame is one value throughout here).
    int32_t pull()
    {
        uint8_t out[kFrame];
        CA_GetAudio(party.au, out, kFrame);
        const int32_t v = pcm_get(out, 0);
        for (int32_t i = 1; i < kFrame / 2; ++i)
            if (pcm_get(out, i) != v) return INT32_MIN;
        return v;
    }
    std::vector<int32_t> pulls(int n)
    {
        std::vector<int32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(pull());
        return v;
    }
};

TEST_F(Receive, LateFramesAreDroppedAndARestartedClockIsFollowedAfterThree)
{
    arrive(100, 1000);
    av_AU_Receive_Idle();
    arrive(105, 1100);
    arrive(98, 1200);  // d = -12: late
    arrive(110, 1300);
    EXPECT_EQ(pulls(3), (std::vector<int32_t>{1000, 1100, 1300}));
    // The sender's stamps jump back by 300: three drops, the fourth starts
    // a new spurt.
    for (int i = 0; i < 4; ++i) arrive(uint16_t(115 - 300 + 5 * i), int16_t(2000 + i));
    EXPECT_EQ(pulls(1), (std::vector<int32_t>{2003}));
    EXPECT_EQ(audio_fake::state().wakes.load(), 1);
}

TEST_F(Receive, FirstSpurtHasNoInsertedSilenceAndAnUnderrunRepeatsTheLastFrame)
{
    arrive(0, 500);
    av_AU_Receive_Idle();
    arrive(5, 600);
    // Playout starts with the frame itself; the underrun repeats frame 2; a
    // frame that arrives meanwhile waits and plays after the repeat, one
    // frame later than its stamp (then the next underrun repeats it).
    EXPECT_EQ(pulls(3), (std::vector<int32_t>{500, 600, 600}));
    arrive(10, 700);
    EXPECT_EQ(party.au->playout.count.load(), 1);
    EXPECT_EQ(pulls(2), (std::vector<int32_t>{700, 700}));
}

TEST_F(Receive, SilencePacketEndsThePlayoutWithoutRepeats)
{
    arrive(0, 500);
    av_AU_Receive_Idle();
    arrive(5, 600);
    silence();
    EXPECT_EQ(pulls(3), (std::vector<int32_t>{500, 600, 0}));
    EXPECT_TRUE(gAU_Receive_Update.load());
    av_AU_Receive_Idle();
    EXPECT_FALSE(party.au->playing.load());
    EXPECT_FALSE(party.au->unit_running.load());
    // The next spurt begins with the halved target delay (0) and plays.
    arrive(200, 800);
    av_AU_Receive_Idle();
    EXPECT_EQ(pulls(1), (std::vector<int32_t>{800}));
}

TEST_F(Receive, ASpurtThatEndsBeforeTheMainThreadRunsStillPlays)
{
    // The whole spurt and its silence packet arrive in one burst, before
    // the main thread's step could start the output stream.
    arrive(0, 500);
    arrive(5, 600);
    silence();
    av_AU_Receive_Idle();
    EXPECT_TRUE(party.au->unit_running.load());
    EXPECT_EQ(pulls(3), (std::vector<int32_t>{500, 600, 0}));
    av_AU_Receive_Idle();
    EXPECT_FALSE(party.au->playing.load());
    EXPECT_FALSE(party.au->unit_running.load());
}

TEST_F(Receive, WithoutASilencePacketRepeatsFadeAndEnd)
{
    arrive(0, 4000);
    av_AU_Receive_Idle();
    // ADPCM has no extension: repeats replay the frame, halved from repeat
    // count 4; playout ends when the count passes 10.
    EXPECT_EQ(pulls(12), (std::vector<int32_t>{4000, 4000, 4000, 2000, 1000, 500, 250, 125, 62, 31, 0, 0}));
    EXPECT_TRUE(gAU_Receive_Update.load());
    av_AU_Receive_Idle();
    EXPECT_FALSE(party.au->playing.load());
}

TEST_F(Receive, AGapIsBridgedWhileTheQueueIsShortAndSkippedWhenLong)
{
    struct Case {
        int queued_after_gap;
        std::vector<int32_t> want;
        int32_t target_after;
    } cases[] = {
        // Two frames after the gap: the frame before it repeats.
        {2, {100, 200, 200, 300, 301}, 3 * kFrame},
        // Eight after it: the gap is skipped and the target shrinks a frame.
        {8, {100, 200, 300, 301, 302}, 2 * kFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued_after_gap);
        arrive(0, 100);
        av_AU_Receive_Idle();
        party.au->target_delay = 3 * kFrame;
        party.au->delay = 3 * kFrame;
        arrive(5, 200);
        for (int i = 0; i < c.queued_after_gap; ++i) arrive(uint16_t(15 + 5 * i), int16_t(300 + i));  // 10 missing
        EXPECT_EQ(pulls(5), c.want);
        EXPECT_EQ(party.au->target_delay.load(), c.target_after);
        AU_Receive_CPData_Shutdown(&party);
        av_AU_Receive_CPData_Init(&party);
    }
}

TEST_F(Receive, SurplusDelayIsCutAtAQuietBoundaryOrAfterTwiceAsLong)
{
    // Frame k carries the value base + k. After an underrun's repeat, the
    // late frame and the next one arrive together, and the stream then
    // stays a frame ahead of what the target (0) needs: each boundary finds
    // a frame more queued. That frame less a centisecond of margin (640 of
    // its 800 bytes) is cut from the start of the frame that plays next,
    // after five such boundaries when the frame just played was near
    // silence, after ten when loud; a stream that arrives just in time, or
    // one being exported, keeps every sample.
    struct Case {
        const char* name;
        int16_t base;
        bool underrun, exporting;
        int cut;  // the frame whose start is cut, -1 none
    } cases[] = {
        {"quiet", 200, true, false, 6},
        {"loud", 3000, true, false, 11},
        {"just in time", 3000, false, false, -1},
        {"exported", 200, true, true, -1},
    };
    constexpr int32_t kCut = 640;
    // Runs of equal samples: (value, count).
    auto runs = [](const std::vector<int32_t>& x) {
        std::vector<std::pair<int32_t, int32_t>> r;
        for (int32_t v : x)
            if (!r.empty() && r.back().first == v) ++r.back().second;
            else r.push_back({v, 1});
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio_fake::state().exporting = c.exporting;
        std::vector<int32_t> got, want;
        auto pull_samples = [&] {
            uint8_t out[kFrame];
            CA_GetAudio(party.au, out, kFrame);
            for (int32_t i = 0; i < kFrame / 2; ++i) got.push_back(pcm_get(out, i));
        };
        auto play = [&](int32_t v, int32_t bytes) { want.insert(want.end(), size_t(bytes / 2), v); };
        arrive(0, c.base);
        av_AU_Receive_Idle();
        pull_samples();
        play(c.base, kFrame);
        int k = 1;
        if (c.underrun) {
            pull_samples();  // nothing queued: frame 0 again
            play(c.base, kFrame);
            arrive(5, int16_t(c.base + 1));
            ++k;
        }
        for (; k < 18; ++k) {
            arrive(uint16_t(5 * k), int16_t(c.base + k));
            pull_samples();
        }
        for (int j = 1; want.size() < got.size(); ++j) play(c.base + j, j == c.cut ? kFrame - kCut : kFrame);
        want.resize(got.size());
        EXPECT_EQ(runs(got), runs(want));
        EXPECT_EQ(party.au->target_delay.load(), 0);
        AU_Receive_CPData_Shutdown(&party);
        av_AU_Receive_CPData_Init(&party);
    }
}

TEST_F(Receive, AShortFramePlaysSilenceNotThePreviousFrame)
{
    audio_fake::state().exporting = true;
    arrive(0, 3000);
    av_AU_Receive_Idle();
    arrive(5, 0, 3);  // under the 4-byte header: decodes to nothing
    arrive(10, 3100);
    EXPECT_EQ(pulls(3), (std::vector<int32_t>{3000, 0, 3100}));
    // The export got three full frames, the short one as zeros.
    auto& ex = audio_fake::state().exported;
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].pcm, std::vector<uint8_t>(kFrame, 0));
    EXPECT_EQ(ex[0].continuing, 0);
    EXPECT_EQ(ex[1].continuing, 1);
}

TEST_F(Receive, ACodecSwitchWaitsForTheMainThreadsDecoder)
{
    T_Mdft64Enc* e64 = mdft64_encode_new();
    T_Mdft512Enc* e512 = mdft512_encode_new();
    std::vector<uint8_t> pcm(12288, 0), frame(1400);
    int32_t n = mdft64_encode_48ms(e64, pcm.data(), frame.data());
    av_AU_Receive_IncomingPacketCallback(&party, nullptr, frame.data(), n, kAuMdft64, 0, false);
    av_AU_Receive_Idle();
    EXPECT_EQ(party.au->frame_bytes, 768);
    n = mdft512s_encode_70ms(e512, pcm.data(), frame.data());
    av_AU_Receive_IncomingPacketCallback(&party, nullptr, frame.data(), n, kAuMdft512s, 5, false);
    av_AU_Receive_IncomingPacketCallback(&party, nullptr, frame.data(), n, kAuMdft512s, 12, false);
    EXPECT_EQ(gAU_DEBUG_init.load(), 2);
    EXPECT_EQ(party.au->decoder_id.load(), kAuMdft64);
    av_AU_Receive_Idle();
    EXPECT_EQ(gAU_DEBUG_init.load(), 0);
    EXPECT_EQ(party.au->decoder_id.load(), kAuMdft512s);
    EXPECT_EQ(party.au->frame_bytes, 12288);
    EXPECT_GE(party.au->pcm_capacity, 12288);
    EXPECT_EQ(party.au->channels.load(), 2);
    EXPECT_EQ(gAU_DEBUG_pending.load(), 2);
    mdft64_encode_delete(e64);
    mdft512_encode_delete(e512);
}

TEST_F(Receive, MuteAndSwitchedOffPartiesDropFrames)
{
    party.sw_audio = false;
    arrive(0, 1);
    EXPECT_FALSE(party.au->playing.load());
    party.sw_audio = true;
    av_AU_Receive_SetMute(true);
    arrive(0, 1);
    EXPECT_FALSE(party.au->playing.load());
    av_AU_Receive_SetMute(false);
    arrive(0, 1);
    EXPECT_TRUE(party.au->playing.load());
    // An unknown codec is dropped.
    arrive(5, 1, 204, 0x2034);
    EXPECT_FALSE(party.au->decodable.load());
}

}  // namespace
