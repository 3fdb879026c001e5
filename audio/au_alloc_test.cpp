// No allocation on the capture I/O thread, the receive thread's hand-over
// or the render callback: malloc and its kin are counted while a window is
// open (operator new reaches malloc too). The sanitizers own malloc, so
// their builds skip this.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/au_capture.h"
#include "audio/au_codec.h"
#include "audio/au_receive.h"
#include "audio/au_transmit.h"
#include "host/clock.h"
#include "host/snd.h"
#include "tests/support/audio/audio_fakes.h"
#include "tests/support/audio/audio_world.h"
#include "video/party.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DK_COUNT_ALLOCS 0
#else
#define DK_COUNT_ALLOCS 1
#endif

namespace {
std::atomic<bool> g_window{false};
std::atomic<int> g_allocs{0};
}  // namespace

#if DK_COUNT_ALLOCS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n)
{
    if (g_window.load(std::memory_order_relaxed)) ++g_allocs;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
    if (g_window.load(std::memory_order_relaxed)) ++g_allocs;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
    if (g_window.load(std::memory_order_relaxed)) ++g_allocs;
    return __libc_realloc(p, n);
}
}
#endif

namespace {

struct NoAlloc : ::testing::Test {
    static void SetUpTestSuite()
    {
        audio_fake::start_world();
    }
    void SetUp() override
    {
        if (!DK_COUNT_ALLOCS) GTEST_SKIP() << "the sanitizer owns malloc";
        audio_fake::reset();
    }
};

TEST_F(NoAlloc, ReceiveAndRenderTakeNothingFromTheHeap)
{
    T_cP party{};
    party.sw_audio = true;
    av_AU_Receive_CPData_Init(&party);
    ASSERT_NE(party.au, nullptr);
    uint8_t payload[1400] = {}, out[4096];
    std::vector<uint8_t> pcm(12288, 0);
    // Each codec's frames, a codec switch, a short frame, silence, repeats.
    for (uint16_t codec : {kAuAdpcm, kAuLuv, kAuMdft64, kAuMdft512, kAuMdft512s}) {
        for (int i = 0; i < 12; ++i) {
            g_allocs = 0;
            g_window = true;
            av_AU_Receive_IncomingPacketCallback(&party, nullptr, payload, i == 3 ? 2 : 600, codec,
                                                 uint16_t(i * 7), false);
            if (i % 5 == 4) av_AU_Receive_IncomingPacketCallback(&party, nullptr, nullptr, 0, kAuSilence, 0, false);
            g_window = false;
            EXPECT_EQ(g_allocs.load(), 0) << std::hex << codec << " hand-over";
            av_AU_Receive_Idle();  // main thread: configures, may allocate
            g_allocs = 0;
            g_window = true;
            for (int k = 0; k < 3; ++k) CA_GetAudio(party.au, out, sizeof out);
            g_window = false;
            EXPECT_EQ(g_allocs.load(), 0) << std::hex << codec << " render";
        }
    }
    AU_Receive_CPData_Shutdown(&party);
}

// A party's first spurt starts playing only once its decoder is made, and
// that start is the delay of the whole spurt: making a transform decoder
// takes the decoder's own memory only, the shared tables having been built
// at start-up. (ctest runs each test in a process of its own, so nothing
// before this one has built them.)
TEST_F(NoAlloc, TransformDecodersFindTheirTablesBuilt)
{
    for (uint16_t codec : {kAuMdft64, kAuMdft512s}) {
        T_AU_cpD s{};
        g_allocs = 0;
        g_window = true;
        const int32_t made = av_AU_Codec_Decode_New(&s, codec);
        g_window = false;
        EXPECT_EQ(made, 1);
        EXPECT_EQ(g_allocs.load(), 1) << std::hex << codec;
        av_AU_Codec_Decode_Delete(&s);
    }
}

TEST_F(NoAlloc, CaptureIoTakesNothingFromTheHeap)
{
    av_AU_Codec_SetPreferences(0, 8000, 1, 6);
    av_AU_Codec_SetCompressor(kAuMdft64);
    ASSERT_EQ(snd_clocked_set_input(nullptr, true), 1);  // 48-kHz planar stereo silence
    av_AU_Transmit_StartRecording();
    ASSERT_TRUE(av_AU_Transmit_GetRecordingStatus());
    snd_clocked_pump(20);  // the device's thread is up
    g_allocs = 0;
    g_window = true;
    snd_clocked_pump(300);
    g_window = false;
    EXPECT_EQ(g_allocs.load(), 0);
    av_AU_Transmit_StopRecording();
    int frames = 0;
    while (auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_Q(&gAU_Transmit_Send_Queue))) {
        ++frames;
        QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, f);
    }
    EXPECT_GE(frames, 5);  // the window saw real work
    av_AU_ConfigureDevice(0);
}

}  // namespace
