// Neither the sending path (picture to coded frame) nor the receiving path
// (packets to the shown picture) allocates per frame once the first frame
// has made the buffers. The test binary's malloc counts while asked to;
// sanitizer builds keep their own allocator, and skip.
#include <atomic>
#include <cstdlib>

#include "net/pio_streams.h"
#include "platform/bytes.h"
#include "tests/support/video/coded_stream.h"
#include "tests/support/video/video_world.h"
#include "video/vp_packets.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With 0 the replacement allocators below are left out and SetUp skips, so the counts are never
// judged under a sanitizer.
#define DK_COUNTING_MALLOC 0
#else
#define DK_COUNTING_MALLOC 1
#endif

namespace {
// Opens and closes the counting window. The replaced allocators serve the whole binary, so without
// this switch the test framework's own allocations would be counted as well.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocs{0};
}  // namespace

#if DK_COUNTING_MALLOC
extern "C" {
// glibc's own entry points. The replacements forward to them, since calling malloc from inside
// malloc would recurse without end; free needs no replacement because the memory still comes from
// glibc's heap.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
// Reports failure through its result, nonzero when no memory came back, where the others return a
// null pointer.
int posix_memalign(void** out, size_t a, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;
}
}
#endif

namespace {

using namespace video_world;

class Alloc : public World {
protected:
    void SetUp() override
    {
#if !DK_COUNTING_MALLOC
        // Returns from SetUp at once, and the test body is then not run.
        GTEST_SKIP() << "the sanitizer's allocator is in place";
#endif
        World::SetUp();
        VP_Init(nullptr);
        video_fake::make_self_view(160, 120);
    }
    void TearDown() override
    {
        g_counting = false;
        VP_HEnc_Shutdown();
        World::TearDown();
    }
};

// The first picture goes through before counting so that the buffers exist; the next 29 run inside
// the window.
TEST_F(Alloc, SendingAPictureAllocatesNothingAfterTheFirstFrame)
{
    // The capture is larger than the send size, so the downsampling runs too.
    video_test::SyntheticClip clip(320, 240, 30);
    Picture in(320, 240);
    clip_frame(clip, 0, &in.img);
    host_clock_fake_advance(30);  // a last-frame time of 0 means none
    VP_ProcVideoFrame(&in.img);
    // Fatal on failure: if the first picture was not sent, the buffers may not exist yet and the
    // count would mean nothing.
    ASSERT_EQ(video_fake::state().adtv.size(), 1u);
    // Built ahead of the window, because both the pictures and the growth of this vector use the
    // heap.
    std::vector<Picture*> frames;
    for (int n = 1; n < 30; ++n) {
        frames.push_back(new Picture(320, 240));
        clip_frame(clip, n, &frames.back()->img);
    }
    g_allocs = 0;
    g_counting = true;
    for (Picture* p : frames) {
        host_clock_fake_advance(30);
        VP_ProcVideoFrame(&p->img);
    }
    // Closed before the checks, which may allocate themselves.
    g_counting = false;
    EXPECT_EQ(g_allocs.load(), 0);
    // One interval for each picture after the first, 30 - 1 = 29. This guards against a zero count
    // that came from pictures being skipped.
    EXPECT_EQ(video_fake::state().local_stats.interval_count, 29u);
    for (Picture* p : frames) delete p;
}

// Frame 0 is given whole to VP_HDec_Frame, which makes the decoder and its buffers; the other 29
// go through the packet reader as a sender would cut them.
TEST_F(Alloc, ReceivingPacketsAllocatesNothingAfterTheFirstFrame)
{
    const auto s = coded_stream(320, 240, 30);
    T_cP* p = party();
    ASSERT_TRUE(VP_HDec_Frame(p, s[0].bytes.data(), static_cast<uint32_t>(s[0].bytes.size()),
                              static_cast<uint32_t>(s[0].bytes.size()), 0, s[0].stamp, 0, 320, 240));
    // The frames as packets of 500 bytes, made before counting.
    std::vector<std::vector<uint8_t>> parts;
    for (size_t i = 1; i < s.size(); ++i) {
        const auto& f = s[i];
        for (size_t off = 0; off < f.bytes.size();) {
            // A frame's first packet has four more header bytes, for the frame's total size and
            // its reference stamp; continuations go without them.
            const size_t head = off == 0 ? 24 : 20;
            // A 1000-byte frame is cut into 476, 480 and 44 bytes.
            const size_t n = std::min<size_t>(500 - head, f.bytes.size() - off);
            std::vector<uint8_t> q(head + n + 3, 0);
            uint16_t type = off == 0 ? static_cast<uint16_t>(0x0C0 + 4 * f.importance) : 0x0C0 | 0x10;
            const size_t len = head + n;
            // The low two bits of the type carry the padding count. A packet of 498 bytes gets 2,
            // its length field says 125 words, and it is resized to 500 bytes below.
            type = static_cast<uint16_t>(type + ((4 - len % 4) & 3));
            be_put16(q.data(), static_cast<uint16_t>((len + 3) / 4));
            be_put16(q.data() + 16, type);
            be_put16(q.data() + 18, f.stamp);
            if (off == 0) {
                be_put16(q.data() + 20, static_cast<uint16_t>(f.bytes.size()));
                be_put16(q.data() + 22, f.reference);
            }
            std::memcpy(q.data() + head, f.bytes.data() + off, n);
            q.resize((len + 3) / 4 * 4);
            parts.push_back(std::move(q));
            off += n;
        }
    }
    int shown = 0;
    log.clear();
    g_allocs = 0;
    g_counting = true;
    for (auto& q : parts) {
        T_localFwd lf{};
        lf.packet = q.data();
        lf.length = static_cast<uint32_t>(q.size());
        shown += VP_ReadVideoPacket_cP(p, &lf, 0) ? 1 : 0;
    }
    g_counting = false;
    // Only a frame larger than any before may grow a buffer (ours or the
    // codec's copy of its input), once each.
    long records = 0;
    // Frame 0 has already sized the buffers, so records are counted from its length. Sizes of 900,
    // 700, 1000, 950 and 1200 give two records and allow four allocations.
    size_t largest = s[0].bytes.size();
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i].bytes.size() > largest) {
            largest = s[i].bytes.size();
            ++records;
        }
    EXPECT_LE(g_allocs.load(), 2 * records);
    EXPECT_EQ(shown, 29);
    // Each frame builds on earlier ones, so a match on the last picture also vouches for the chain
    // of references before it.
    EXPECT_TRUE(same_pixels(&p->vr->picture, s.back().recon, 320, 240));
}

}  // namespace
