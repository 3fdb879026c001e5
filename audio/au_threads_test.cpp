// The audio threads together, for ThreadSanitizer: a receive thread hands
// over payloads and runs the media task while the main thread runs its idle
// steps and pumps the clocked device, whose threads render the party and
// capture the input. Ends when the receive thread has sent its frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/au_capture.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "audio/codecs/mdft64.h"
#include "audio/codecs/pcm_be.h"
#include "host/clock.h"
#include "host/snd.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/audio/audio_world.h"
#include "video/party.h"

namespace {

TEST(AudioThreads, ReceiveRenderAndCaptureRunTogether)
{
    audio_fake::start_world();
    audio_fake::reset();
    av_AU_Codec_SetPreferences(0, 8000, 1, 6);
    av_AU_Codec_SetCompressor(kAuMdft64);
    ASSERT_EQ(snd_clocked_set_input(nullptr, true), 1);
    av_AU_Transmit_StartRecording();
    av_AU_Transmit_StartTransmitting();

    // Frames of a tone, coded once.
    T_Mdft64Enc* enc = mdft64_encode_new();
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < 8; ++k) {
        std::vector<uint8_t> pcm(768), out(kMdft64MaxFrame);
        for (int i = 0; i < 384; ++i) pcm_put(pcm.data(), i, int32_t(8000 * std::sin(0.785 * (k * 384 + i))));
        out.resize(size_t(mdft64_encode_48ms(enc, pcm.data(), out.data())));
        frames.push_back(out);
    }
    mdft64_encode_delete(enc);

    T_cP party{};
    party.sw_audio = true;
    av_AU_Receive_CPData_Init(&party);
    std::atomic<bool> done{false};
    std::thread receive([&] {
        for (int n = 0; n < 400; ++n) {
            const auto& f = frames[size_t(n) % frames.size()];
            av_AU_Receive_IncomingPacketCallback(&party, nullptr, f.data(), int32_t(f.size()), kAuMdft64,
                                                 uint16_t(n * 5), false);
            if (n % 50 == 49) av_AU_Receive_IncomingPacketCallback(&party, nullptr, nullptr, 0, kAuSilence, 0, false);
            av_AU_Transmit_DT();
        }
        done = true;
    });
    int rounds = 0;
    while (!done || rounds < 5) {
        av_AU_Receive_Idle();
        snd_clocked_pump(10);
        rounds = done ? rounds + 1 : 0;
    }
    receive.join();
    av_AU_Transmit_StopTransmitting();
    av_AU_Transmit_StopRecording();
    av_AU_Transmit_DT();
    AU_Receive_CPData_Shutdown(&party);
    av_AU_ConfigureDevice(0);
    EXPECT_EQ(gAU_AUFrame_pool.count.load(), 81);
    EXPECT_FALSE(audio_fake::state().sent.empty());
}

}  // namespace
