// The receive path across its two threads: a thread in the receive
// thread's place sorts audio, video, banner, control and stale records
// while the main thread drains, with a counting allocator that shows the
// receive side allocates nothing. Runs in CI's ThreadSanitizer set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "tests/support/media/media_packets.h"

namespace {

thread_local bool t_counting = false;
std::atomic<uint32_t> g_allocations{0};

}  // namespace

// The replaced allocation functions take their memory from malloc, so free
// is their match; GCC cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace media_world;

namespace {

struct Record {
    T_localFwd lf{};
    uint8_t packet[64]{};
};

enum Kind { kAudio, kVideo, kBanner, kControl, kStale, kKinds };

class MediaThreads : public MediaFixture {};

TEST_F(MediaThreads, TheReceiveThreadSortsWithoutAllocatingWhileTheMainThreadDrains)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    p->private_accepted = true;
    constexpr int kRecords = 5000;
    std::vector<Record> records(kRecords);
    const uint32_t now = vt_now_cs();
    int audio = 0;
    for (int i = 0; i < kRecords; ++i) {
        Record& r = records[static_cast<size_t>(i)];
        const Kind k = static_cast<Kind>(i % kKinds);
        uint32_t length = 24;
        uint16_t type = 0x1000;
        if (k == kAudio) {
            type = 0x2003;
            length = 60;
            ++audio;
        } else if (k == kVideo) {
            type = 0x0008;
            length = 40;
        }
        be_put16(r.packet, k == kControl ? RFP_Word(kRFP_LocalFwd, length) : RFP_Word(kRFP_BDT, length));
        be_put16(r.packet + 16, type);
        r.lf.packet = r.packet;
        r.lf.length = length;
        r.lf.client_handle = static_cast<uintptr_t>(p->rfp_user_id);
        r.lf.end_of_group = 1;
        r.lf.arrival = k == kStale ? now - 300 : now;
    }
    std::atomic<bool> sent{false};
    std::thread receive([&] {
        t_counting = true;
        for (int i = 0; i < kRecords; ++i) {
            RFP_I_LocalForward(&records[static_cast<size_t>(i)].lf);
            if (i % 50 == 49) RFP_I_ReturnOldReads(200);
            if (i % 100 == 99) RFP_I_User_PT(0);
        }
        t_counting = false;
        sent.store(true, std::memory_order_release);
    });
    // The main loop's passes, until the receive thread is done and every
    // record has come back.
    while (!sent.load(std::memory_order_acquire) || counts().returned.load() < static_cast<uint32_t>(kRecords)) {
        VT_RFP_Maint();
        std::this_thread::yield();
    }
    receive.join();
    EXPECT_EQ(g_allocations.load(), 0u);
    EXPECT_EQ(counts().returned.load(), static_cast<uint32_t>(kRecords));
    EXPECT_EQ(counts().audio.load(), static_cast<uint32_t>(audio));
    EXPECT_EQ(counts().video_read.load(), static_cast<uint32_t>(kRecords / kKinds));
    EXPECT_EQ(VT_LocalDefer_Pending(), 0);
}

}  // namespace
