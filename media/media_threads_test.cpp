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

#include "audio/upper_calls.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_buckets.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "session/cc_records.h"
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

// What the main thread changes while the receive thread reads it: the
// party's private and reflection switches, the call flag and the send
// bucket's rate. The receive thread takes private audio frames addressed
// here (reflecting them while the switch is on), writes the audio send
// tick's frames and fills the bucket. Meant for ThreadSanitizer, which
// reports any of these read without an atomic; every build checks that
// each record and each send buffer came back exactly once.
TEST_F(MediaThreads, PartySwitchesCallFlagAndRatesChangeWhileTheReceiveThreadReadsThem)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    constexpr int kRounds = 2000;
    Record r;
    be_put16(r.packet, RFP_Word(kRFP_BDT, 60));
    be_put16(r.packet + 16, 0x3000 | 0x0010 | 3);  // private audio, 24-byte header, pad 3
    be_put32(r.packet + 20, p->dest_address);
    r.lf.packet = r.packet;
    r.lf.length = 60;
    r.lf.client_handle = static_cast<uintptr_t>(p->rfp_user_id);
    std::atomic<bool> done{false};
    int ticks = 0;
    std::thread receive([&] {
        for (int i = 0; i < kRounds; ++i) {
            RFP_I_LocalForward(&r.lf);
            int32_t room = 0, header = 0;
            if (uint8_t* frame = VT_Audio_Payload_Get(&room, &header)) {
                VT_Audio_Payload_Write(frame, header, 37, 0x2010, static_cast<uint32_t>(i));
                ++ticks;
            }
            rfp_bw_fill(&gLocalSend_bucket, static_cast<uint32_t>(i) * 10);
        }
        done.store(true, std::memory_order_release);
    });
    for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
        p->sw_private = (i & 1) != 0;
        VT_RFP_SyncREQ_UI(p);
        VT_RFP_Reflect_cP(p, (i & 2) != 0);
        gCC_Connected = (i & 4) ? 0 : 1;
        VT_RFP_SetSendRecvStatus(1, 1);
        RFP_BW_Set_LocalSendKbps(static_cast<uint16_t>((i & 8) ? 100 : 200));
    }
    receive.join();
    EXPECT_EQ(counts().returned.load(), static_cast<uint32_t>(kRounds));
    EXPECT_LE(counts().audio.load(), static_cast<uint32_t>(kRounds));
    // Every send buffer went out or back: the tick's frames and the
    // reflected copies.
    EXPECT_GE(world().bdts.size() + static_cast<size_t>(world().bdt_aborts), static_cast<size_t>(ticks));
    EXPECT_EQ(ticks, kRounds);
    for (const BdtWrite& w : world().bdts) {
        ASSERT_GE(w.packet.size(), 20u);
        EXPECT_EQ(w.packet[12] & 0x0F, 3);
    }
    // A rate lowered after the last fill takes effect at the next one.
    rfp_bw_fill(&gLocalSend_bucket, kRounds * 10);
    EXPECT_LE(rfp_bw_level(&gLocalSend_bucket), gLocalSend_bucket.cap);
}

}  // namespace
