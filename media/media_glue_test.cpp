// The RFP user table, the receive path's sorting and the drains.
#include <gtest/gtest.h>

#include <cstring>

#include "host/clock.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "tests/support/media/media_packets.h"
#include "video/vp_records.h"

using namespace media_world;

namespace {

class MediaUsers : public MediaFixture {};

TEST_F(MediaUsers, ThirtyThirdPartyGetsNoUserUntilOneIsDeleted)
{
    std::vector<T_cP*> parties;
    for (int i = 0; i < 33; ++i) {
        parties.push_back(add_party(kPeerAddr + static_cast<uint32_t>(i), kPeerPort));
        VT_RFP_User_New(parties.back());
    }
    for (int i = 0; i < 32; ++i) EXPECT_NE(parties[static_cast<size_t>(i)]->rfp_user_id, 0) << i;
    EXPECT_EQ(parties[32]->rfp_user_id, 0);
    VT_RFP_User_Delete(parties[5]);
    EXPECT_EQ(parties[5]->rfp_user_id, 0);
    VT_RFP_User_New(parties[32]);
    EXPECT_NE(parties[32]->rfp_user_id, 0);
    EXPECT_EQ(VT_RFP_User_Find(parties[32]->rfp_user_id), parties[32]);
}

TEST_F(MediaUsers, IdsKeepRisingAndAReusedSlotNoLongerFindsTheOldParty)
{
    T_cP* a = add_party(kPeerAddr, kPeerPort);
    T_cP* b = add_party(kPeer2Addr, kPeer2Port);
    VT_RFP_User_New(a);
    const int32_t old_id = a->rfp_user_id;
    VT_RFP_User_Delete(a);
    EXPECT_EQ(VT_RFP_User_Find(old_id), nullptr);
    int32_t last = old_id;
    // Walk the ids round the table until b takes the slot a had.
    for (int i = 0; i < 32; ++i) {
        VT_RFP_User_New(b);
        EXPECT_GT(b->rfp_user_id, last);
        last = b->rfp_user_id;
        if ((last & 31) == (old_id & 31)) break;
        VT_RFP_User_Delete(b);
    }
    ASSERT_EQ(last & 31, old_id & 31);
    EXPECT_EQ(VT_RFP_User_Find(last), b);
    EXPECT_EQ(VT_RFP_User_Find(old_id), nullptr);
}

// Local-forward records as the engine hands them over.
struct Record {
    T_localFwd lf{};
    uint8_t packet[80]{};
};

class MediaReceive : public MediaFixture {
protected:
    Record* bdt(T_cP* party, uint16_t type, uint32_t length, uint32_t recipient = 0, uint16_t port = 0)
    {
        auto r = std::make_unique<Record>();
        be_put16(r->packet, RFP_Word(kRFP_BDT, length));
        be_put16(r->packet + 16, type);
        be_put16(r->packet + 18, 0x1234);
        be_put32(r->packet + 20, recipient);
        be_put16(r->packet + 24, port);
        r->lf.packet = r->packet;
        r->lf.length = length;
        r->lf.client_handle = party ? static_cast<uintptr_t>(party->rfp_user_id) : 0;
        r->lf.arrival = vt_now_cs();
        records_.push_back(std::move(r));
        return records_.back().get();
    }
    std::vector<std::unique_ptr<Record>> records_;
};

TEST_F(MediaReceive, AudioGoesToTheAudioPathWithItsLengthAndPrivateFramesOnlyWhenAddressedHere)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    p->private_accepted = true;
    struct Case {
        const char* what;
        uint16_t type;
        uint32_t length;
        uint32_t recipient;
        uint16_t port;
        bool playback;
        int32_t delivered_length;  // -1: dropped
    } cases[] = {
        {"public 37 bytes, pad 3", 0x2003, 60, 0, 0, false, 37},
        {"private to this client", 0x3000, 64, kLocalAddr, 0, false, 40},
        {"private with port, to this client", 0x3800, 68, kLocalAddr, kLocalPort, false, 40},
        {"private to another party", 0x3000, 64, kPeer2Addr, 0, false, -1},
        {"private with the wrong port", 0x3800, 68, kLocalAddr, 1, false, -1},
        {"private to another party, played back", 0x3000, 64, kPeer2Addr, 0, true, 40},
        {"pad longer than the frame", 0x2003, 20, 0, 0, false, -1},
        {"private head cut short", 0x3800, 24, kLocalAddr, 0, false, -1},
    };
    for (const Case& c : cases) {
        p->playback = p->replays_all = c.playback;
        const uint32_t before = counts().audio, returned = counts().returned;
        RFP_I_LocalForward(&bdt(p, c.type, c.length, c.recipient, c.port)->lf);
        EXPECT_EQ(counts().returned, returned + 1) << c.what;
        if (c.delivered_length < 0) {
            EXPECT_EQ(counts().audio, before) << c.what;
            continue;
        }
        EXPECT_EQ(counts().audio, before + 1) << c.what;
        EXPECT_EQ(counts().last_audio_length, c.delivered_length) << c.what;
        EXPECT_EQ(counts().last_audio_codec, c.type & 0xE7FC) << c.what;
        EXPECT_EQ(counts().last_audio_stamp, 0x1234) << c.what;
    }
}

TEST_F(MediaReceive, VideoQueuesPerPartyAndEverythingElseWaitsForTheMainThread)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    RFP_I_LocalForward(&bdt(p, 0x0008, 40)->lf);
    RFP_I_LocalForward(&bdt(p, 0x1000, 28)->lf);          // banner
    RFP_I_LocalForward(&bdt(nullptr, 0x0008, 40)->lf);    // no party: given back at once
    EXPECT_EQ(counts().returned, 1u);
    EXPECT_EQ(VT_RFP_User_cP_vQ(p)->count.load(), 1);
    EXPECT_EQ(VT_LocalDefer_Pending(), 1);
    EXPECT_GE(counts().wakes, 1u);
    be_put16(records_[1]->packet + 20, 0);  // empty banner
    VT_ReadPackets();
    EXPECT_EQ(counts().video_read, 1u);
    EXPECT_EQ(counts().returned, 3u);
    EXPECT_EQ(world().banners_drawn, 1);
}

TEST_F(MediaReceive, AVideoTypeOnTheLocalQueueIsIgnoredAndStaleRecordsAreTossed)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    // A video type reaches the local-forward queue only as a non-party record
    // of another kind; put one there as the engine would.
    Record* r = bdt(p, 0x0008, 40);
    QU_I_Append_Q(&gLocal_localFwd_DeferQ, &r->lf);
    VT_ReadPackets();
    EXPECT_EQ(counts().returned, 1u);
    EXPECT_EQ(counts().video_read, 0u);
    // Two old records and a fresh one: only the old ones go.
    RFP_I_LocalForward(&bdt(p, 0x1000, 24)->lf);
    RFP_I_LocalForward(&bdt(p, 0x1000, 24)->lf);
    advance_cs(150);
    RFP_I_LocalForward(&bdt(p, 0x1000, 24)->lf);
    advance_cs(60);
    RFP_I_ReturnOldReads(200);
    EXPECT_EQ(counts().returned, 3u);
    EXPECT_EQ(VT_LocalDefer_Pending(), 1);
    // Nothing goes while the main thread drains.
    advance_cs(300);
    g_localFwd_DeferQ_inUse = true;
    RFP_I_ReturnOldReads(200);
    EXPECT_EQ(VT_LocalDefer_Pending(), 1);
    g_localFwd_DeferQ_inUse = false;
    VT_ReadPackets();
}

TEST_F(MediaReceive, StoppingReceptionDropsWhatIsStillQueuedForTheParty)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    const uint32_t handle = static_cast<uint32_t>(p->rfp_user_id);
    RFP_I_LocalForward(&bdt(p, 0x0008, 40)->lf);
    RFP_I_LocalForward(&bdt(p, 0x0008, 40)->lf);
    VT_StopReceive(p);
    EXPECT_EQ(p->rfp_user_id, 0);
    EXPECT_EQ(counts().returned, 2u);
    EXPECT_EQ(world().receive_cancels, 1);
    Record* late = bdt(nullptr, 0x0008, 40);
    late->lf.client_handle = handle;
    RFP_I_LocalForward(&late->lf);
    EXPECT_EQ(counts().returned, 3u);
    VT_ReadPackets();
    EXPECT_EQ(counts().video_read, 0u);
}

// Each record the drain gives back moves the fake clock on by this much.
uint32_t g_drain_step_ms = 0;

// A drain that runs long: past 1 s the video decoder is told to skip its
// screen updates, past 2 s (10 s while a recording plays) the bulk records
// still queued are dropped instead of read.
TEST_F(MediaReceive, ALongDrainSkipsScreenUpdatesAndDropsTheBulkBacklog)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    set_return_hook([](T_localFwd*) { host_clock_fake_advance(g_drain_step_ms); });
    struct Case {
        const char* what;
        bool playing;
        uint32_t step_cs;  // between two records
        int records, read;
        bool skip;
    } cases[] = {
        {"done within 1 s", false, 25, 5, 5, false},          // the last at 100 cs
        {"past 1 s", false, 30, 5, 5, true},                  // the last at 120 cs
        {"exactly 2 s", false, 50, 5, 5, true},               // the last at 200 cs
        {"past 2 s", false, 60, 10, 4, true},                 // 240 cs and later dropped
        {"past 2 s while a recording plays", true, 60, 20, 17, true},  // 1020 cs and later dropped
    };
    for (const Case& c : cases) {
        world().playing = c.playing;
        g_drain_step_ms = c.step_cs * 10;
        for (int i = 0; i < c.records; ++i) RFP_I_LocalForward(&bdt(p, 0x1000, 24)->lf);
        const int drawn = world().banners_drawn;
        const uint32_t delivered = gPacketDelivered, returned = counts().returned;
        VT_ReadPackets();
        EXPECT_EQ(world().banners_drawn - drawn, c.read) << c.what;
        EXPECT_EQ(gPacketDelivered - delivered, static_cast<uint32_t>(c.read)) << c.what;
        EXPECT_EQ(counts().returned - returned, static_cast<uint32_t>(c.records)) << c.what;
        EXPECT_EQ(gSkip_Screen_Update, c.skip) << c.what;
        EXPECT_EQ(VT_LocalDefer_Pending(), 0) << c.what;
    }
    // The next pass starts afresh.
    VT_ReadPackets();
    EXPECT_FALSE(gSkip_Screen_Update);
}

TEST_F(MediaReceive, WakeUpsStayAtOneUntilMaintenanceRuns)
{
    VT_RFP_Schedule_Maint();
    VT_RFP_Schedule_Maint();
    EXPECT_EQ(counts().wakes, 1u);
    VT_RFP_Maint();
    EXPECT_EQ(world().maint_runs, 1);
    VT_RFP_Schedule_Maint();
    EXPECT_EQ(counts().wakes, 2u);
}

// The receive thread hands work over while the pass it woke is running, after
// the pass has drained that queue: the loop is woken once more, not left to
// its next timed pass. A hand-over before the pass began is that pass's own.
TEST_F(MediaReceive, AHandOverDuringAPassWakesTheLoopOnceMore)
{
    VT_RFP_Schedule_Maint();
    world().during_core_maint = [] { VT_RFP_Schedule_Maint(); };
    VT_RFP_Maint();
    EXPECT_EQ(counts().wakes, 2u);
    world().during_core_maint = nullptr;
    VT_RFP_Maint();
    EXPECT_EQ(counts().wakes, 2u) << "a pass with nothing handed over wakes nobody";

    VT_RFP_Schedule_Maint();
    VT_RFP_Schedule_Maint();
    EXPECT_EQ(counts().wakes, 3u);
    VT_RFP_Maint();
    EXPECT_EQ(counts().wakes, 3u) << "work handed over before the pass is drained by it";
    VT_RFP_Schedule_Maint();
    EXPECT_EQ(counts().wakes, 4u);
}

}  // namespace

namespace {

class MediaMaint : public MediaFixture {};

TEST_F(MediaMaint, LocalMaintenanceRepeatsTheSaaAndTheBannerWhileACallIsUp)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    world().local_banner = {2, 'h', 'i'};
    VT_RFP_LocalMaint();
    EXPECT_TRUE(world().saas.empty());  // no request yet: nothing to repeat
    first_request(p, 0x40001100);
    const size_t saas = world().saas.size();
    ASSERT_GT(saas, 0u);
    advance_cs(1);
    VT_RFP_LocalMaint();  // the SAA is due at once after the first request
    EXPECT_EQ(world().saas.size(), saas + 1);
    advance_cs(1499);
    VT_RFP_LocalMaint();
    advance_cs(1500);
    VT_RFP_LocalMaint();
    EXPECT_EQ(world().saas.size(), saas + 1);  // 2999 cs after the last one
    advance_cs(2);
    VT_RFP_LocalMaint();
    EXPECT_EQ(world().saas.size(), saas + 2);
    size_t banners = 0;
    for (const BdtWrite& b : world().bdts) banners += b.stream == 1;
    EXPECT_EQ(banners, 2u);  // every 1500 cs
    gCC_Connected = 0;
    VT_RFP_LocalMaint();
    EXPECT_FALSE(gGotREQ);
}

// While the decoder resynchronises, the party's request asks for key frames
// only; once the pause has run out the next local maintenance asks for the
// whole video again.
TEST_F(MediaMaint, AVideoPauseAsksForKeyFramesOnlyUntilItExpires)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    p->video_panel_open = 1;
    p->video_shown = 1;
    p->vr = reinterpret_cast<T_VR*>(&world());  // a record that is never read by the tap
    bring_up(p, 0xF0301345);
    auto mask = [&] { return be_get32(world().reqs.back().data() + 12); };
    ASSERT_EQ(mask() & 0x20000045, 0x20000045u);
    p->video_paused = true;
    p->pause_end_cs = vt_now_cs() + 50;
    VT_RFP_ResetREQ_DT(p);
    EXPECT_EQ(mask() & 0x20000045, 0x20000000u);
    const size_t sent = world().reqs.size();
    advance_cs(50);
    VT_RFP_LocalMaint();
    EXPECT_TRUE(p->video_paused);
    EXPECT_EQ(world().reqs.size(), sent);
    advance_cs(1);
    VT_RFP_LocalMaint();
    EXPECT_FALSE(p->video_paused);
    ASSERT_EQ(world().reqs.size(), sent + 1);
    EXPECT_EQ(mask() & 0x20000045, 0x20000045u);
    p->vr = nullptr;
}

TEST_F(MediaMaint, ChatStatusFollowsTheCallAndTheEngine)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    struct Case {
        bool connected, requested;
        int32_t engine;
        int32_t code;
    } cases[] = {
        {true, true, 0, 0}, {true, true, -3, 3}, {true, true, -4, 3}, {true, true, 1, 2},
        {true, false, 0, 2}, {false, true, 0, 2},
    };
    for (const Case& c : cases) {
        gCC_Connected = c.connected;
        p->receiver = true;
        p->requests_chat = c.requested;
        world().write_status = c.engine;
        VT_Chat_SetStatus(1);
        ASSERT_FALSE(world().statuses.empty());
        EXPECT_EQ(world().statuses.back(), c.code) << c.connected << c.requested << c.engine;
    }
    world().chat_window_open = false;
    world().statuses.clear();
    VT_Chat_SetStatus(1);
    EXPECT_TRUE(world().statuses.empty());
}

}  // namespace
