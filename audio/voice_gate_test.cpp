// Peak levels, the gate's steps in each direction, and the gain stages.
#include "audio/voice_gate.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/codecs/pcm_be.h"

namespace {

struct VoiceGate : ::testing::Test {
    void SetUp() override
    {
        av_AU_VG_Active_Set(true);
        av_AU_VG_Suspend(false);
        av_AU_VG_Active_Reset();
        // Clear the previous step's out as well.
        av_AU_VG_Set_Input(0);
        av_AU_VG_Set_Output(0);
        av_AU_VG_Adjust();
    }
    void TearDown() override { av_AU_VG_Active_Reset(); }
};

TEST(VoicePeak, MostSignificantBytes)
{
    struct Case {
        int bits;
        std::vector<uint8_t> data;
        int peak;
    } cases[] = {
        {16, {0x80, 0x00, 0x10, 0x00}, 254}, {16, {0x00, 0xFF}, 0},     {16, {0xFF, 0xFF}, 0},
        {16, {0x7F, 0xFF}, 254},             {16, {0x10, 0x00, 0x40}, 32}, {8, {0x05, 0xF0}, 30},
        {12, {0x7F, 0xFF}, 0},               {16, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(av_AU_Utilities_ComputePeak(c.bits, c.data.data(), static_cast<int32_t>(c.data.size())), c.peak);
}

TEST_F(VoiceGate, FarSideLoudDucksTheMicrophoneToItsFloor)
{
    const float want[] = {0.85f, 0.7225f, 0.614125f, 0.522006f, 0.443705f, 0.377149f, 0.320577f, 0.27249f, 0.231617f, 0.2f};
    for (float w : want) {
        av_AU_VG_Set_Output(40);
        av_AU_VG_Adjust();
        EXPECT_NEAR(av_AU_VG_Gain(), w, 1e-5);
        EXPECT_EQ(av_AU_VG_Vol(), 1.0f);
    }
    av_AU_VG_Set_Output(40);
    av_AU_VG_Adjust();
    EXPECT_EQ(av_AU_VG_Gain(), 0.2f);
    // Both quiet: back up by 1/0.85 a step.
    av_AU_VG_Adjust();
    EXPECT_NEAR(av_AU_VG_Gain(), 0.2f * 1.1764706f, 1e-6);
    for (int i = 0; i < 20; i++) av_AU_VG_Adjust();
    EXPECT_EQ(av_AU_VG_Gain(), 1.0f);
}

TEST_F(VoiceGate, LocalTalkDucksTheLoudspeakerAndInBetweenHolds)
{
    av_AU_VG_Set_Input(100);
    av_AU_VG_Adjust();
    EXPECT_NEAR(av_AU_VG_Vol(), 0.85f, 1e-6);
    EXPECT_EQ(av_AU_VG_Gain(), 1.0f);
    // out 20, in 22: in is not above 25 and not above the previous out (20).
    av_AU_VG_Set_Output(20);
    av_AU_VG_Set_Input(22);
    av_AU_VG_Adjust();
    float vol = av_AU_VG_Vol();
    av_AU_VG_Set_Output(20);
    av_AU_VG_Set_Input(20);
    av_AU_VG_Adjust();
    EXPECT_EQ(av_AU_VG_Vol(), vol);
    // Gate off: factors one, steps do nothing.
    av_AU_VG_Active_Set(false);
    EXPECT_EQ(av_AU_VG_Vol(), 1.0f);
    av_AU_VG_Set_Output(100);
    av_AU_VG_Adjust();
    EXPECT_EQ(av_AU_VG_Gain(), 1.0f);
}

TEST_F(VoiceGate, GainStages)
{
    std::vector<uint8_t> pcm(8);
    const int in[4] = {1000, -1001, 32767, -32768};
    for (int i = 0; i < 4; i++) pcm_put(pcm.data(), i, in[i]);
    std::vector<uint8_t> orig = pcm;
    av_AU_Transmit_SetVolume(pcm.data(), 8);
    av_AU_Receive_SetVolume(pcm.data(), 8);
    EXPECT_EQ(pcm, orig);  // factors at 1 leave samples alone
    // Microphone factor 0.5 (its floor is 0.2, so reach 0.5 through steps): 4 ducks give 0.522.
    for (int s = 0; s < 4; s++) {
        av_AU_VG_Set_Output(40);
        av_AU_VG_Adjust();
    }
    EXPECT_EQ(av_AU_VG_Scale_GainM(256), 133);
    av_AU_Transmit_SetVolume(pcm.data(), 8);
    const int want[4] = {(1000 * 133) >> 8, (-1001 * 133) >> 8, (32767 * 133) >> 8, (-32768 * 133) >> 8};
    for (int i = 0; i < 4; i++) EXPECT_EQ(pcm_get(pcm.data(), i), want[i]);
}

}  // namespace
