// Announcements and requests against a recorded peer: the first request
// and the local session, recipient blocks, the party's SAA and the REQ it
// settles on, ERR and RCA.
#include <gtest/gtest.h>

#include <cstdio>

#include "media/media_glue.h"
#include "media/media_state.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "session/pending_calls.h"
#include "tests/support/media/media_packets.h"
#include "video/media_calls.h"

using namespace media_world;

namespace {

// Feeds hand-built REQ, SAA, ERR and RCA packets to the media layer and checks the party and
// local-source fields, the bytes of the local SAA, and the calls and packets that world()
// recorded. A typical test adds a party, delivers a packet, moves the clock with advance_cs where
// work is delayed, lets VT_RFP_LocalMaint do that work and reads the last recorded packet.
// gGotREQ, gLocalSAA and gLocal_RFP are globals shared by the steps of a test, so a loop over a
// case table resets what an earlier row could have left behind, or stops that row's party.
class MediaAnnounce : public MediaFixture {};

// REQs and SAAs both carry their stream mask big-endian at byte 12, so this reads either kind; the
// packet must hold at least 16 bytes.
uint32_t mask_of(const std::vector<uint8_t>& p) { return be_get32(p.data() + 12); }

// Both requests carry the same mask, so the access code is what separates them. The refused one
// must leave the session byte, gGotREQ and the party's receiver flag as they were.
TEST_F(MediaAnnounce, AFirstRequestWithAForeignAccessCodeStartsNoSession)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    const uint8_t session = gLocalSAA[24];
    VT_RFP_LocalREQ(make_req(0xBAD, 0x40000100, {{12, 0, kPeerPort, kPeerAddr, 0x40000100}}).data());
    EXPECT_FALSE(gGotREQ);
    EXPECT_EQ(gLocalSAA[24], session);
    EXPECT_FALSE(p->receiver);
    first_request(p, 0x40000100);
    EXPECT_TRUE(gGotREQ);
    // Byte 24 of the local SAA is the session number; it skips 0 when it wraps, so 255 is followed
    // by 1.
    EXPECT_EQ(gLocalSAA[24], session == 255 ? 1 : session + 1);
    EXPECT_TRUE(p->receiver);
    EXPECT_TRUE(p->requests_audio);
    // The request only changes state. The icon waits for the next VT_RFP_LocalMaint pass, so its
    // count is still 0 here.
    EXPECT_EQ(world().transmit_icons, 0);
    VT_RFP_LocalMaint();
    EXPECT_EQ(world().transmit_icons, 1);  // the icon goes once a request names the objects
}

TEST_F(MediaAnnounce, SessionNumberRunsFrom255ToOne)
{
    // Each row presets the session byte and starts one session, which puts the wrap within reach
    // of a single call.
    struct Case {
        uint8_t before, after;
    } cases[] = {{254, 255}, {255, 1}, {1, 2}};
    for (const Case& c : cases) {
        gLocalSAA[24] = c.before;
        ASSERT_EQ(VT_RFP_LocalNewSession(kLocalSac), 1);
        EXPECT_EQ(gLocalSAA[24], c.after);
    }
    // A wrong access code is reported as 0, against 1 for a session that was started.
    EXPECT_EQ(VT_RFP_LocalNewSession(kLocalSac + 1), 0);
}

// A full recipient block is 12 bytes. A shorter stated length ends the walk: the block before it
// has already taken effect, the one behind it is never reached, and no cancel goes out for either.
TEST_F(MediaAnnounce, ShortRecipientBlocksEndTheList)
{
    T_cP* a = add_party(kPeerAddr, kPeerPort);
    T_cP* b = add_party(kPeer2Addr, kPeer2Port);
    struct Case {
        const char* what;
        uint8_t short_length;
    } cases[] = {{"3-byte block", 3}, {"8-byte block", 8}, {"0-byte block", 0}};
    for (const Case& c : cases) {
        // Party a is accepted in each row, so without this reset its flag from the previous row
        // would satisfy the check by itself.
        a->receiver = b->receiver = false;
        world().cancels.clear();
        gGotREQ = false;
        VT_RFP_LocalREQ(make_req(kLocalSac, 0x40000100,
                                 {{12, 0, kPeerPort, kPeerAddr, 0x40000100},
                                  {c.short_length, 0, 0, 0, 0},
                                  {12, 0, kPeer2Port, kPeer2Addr, 0x40000100}})
                            .data());
        EXPECT_TRUE(a->receiver) << c.what;
        EXPECT_FALSE(b->receiver) << c.what;
        EXPECT_TRUE(world().cancels.empty()) << c.what;
    }
}

// A cancel answers a recipient that matches no party, and also a known party once the call flag is
// down. The list is not cleared in between, so the second request takes the count from 1 to 2.
TEST_F(MediaAnnounce, UnknownRecipientsAndRequestsOutsideACallAreCancelled)
{
    add_party(kPeerAddr, kPeerPort);
    first_request(gCPListHead, 0x40000100);
    VT_RFP_LocalREQ(make_req(kLocalSac, 0x40000100, {{12, 0, 1234, 0x0B000001, 0x100}}).data());
    ASSERT_EQ(world().cancels.size(), 1u);
    EXPECT_EQ(world().cancels[0].address, 0x0B000001u);
    gCC_Connected = 0;
    VT_RFP_LocalREQ(make_req(kLocalSac, 0x40000100, {{12, 0, kPeerPort, kPeerAddr, 0x100}}).data());
    EXPECT_EQ(world().cancels.size(), 2u);
}

// The rows sit at the edges of the range: 0 and 6 lie just outside it, 1 and 4 close with reason
// 9, and 5 closes with reason 8.
TEST_F(MediaAnnounce, ErrCodesOneToFiveCloseTheCallAndOthersChangeNothing)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    struct Case {
        uint8_t code;
        int32_t reason;  // 0: no close
    } cases[] = {{0, 0}, {1, 9}, {4, 9}, {5, 8}, {6, 0}, {200, 0}};
    for (const Case& c : cases) {
        world().closes.clear();
        VT_RFP_LocalERR(make_err(c.code, kPeerAddr, kPeerPort).data());
        if (c.reason == 0) {
            EXPECT_TRUE(world().closes.empty()) << int{c.code};
        } else {
            ASSERT_EQ(world().closes.size(), 1u) << int{c.code};
            EXPECT_EQ(world().closes[0].first, p->cc);
            EXPECT_EQ(world().closes[0].second, c.reason);
        }
    }
    world().closes.clear();
    // The port matches the party but the address does not, so the party must not be found by port
    // alone.
    VT_RFP_LocalERR(make_err(1, kPeer2Addr, kPeerPort).data());  // a source no party requests
    EXPECT_TRUE(world().closes.empty());
}

// An RCA counts only if access code and port are both ours. Each of the first two packets gets one
// of them wrong, and the request state must survive both before the third clears it.
TEST_F(MediaAnnounce, AnRcaForAnotherSourceChangesNothingAndOneForOursResetsIt)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    first_request(p, 0xE0001141);
    ASSERT_TRUE(gLocal_RFP->video_requested);
    VT_RFP_LocalRCA(make_rca(kLocalSac + 1, kLocalPort).data());
    VT_RFP_LocalRCA(make_rca(kLocalSac, kLocalPort + 1).data());
    EXPECT_TRUE(gGotREQ);
    EXPECT_EQ(gLocal_RFP->requested_mask, 0xE0001141u);
    VT_RFP_LocalRCA(make_rca(kLocalSac, kLocalPort).data());
    EXPECT_FALSE(gGotREQ);
    EXPECT_EQ(gLocal_RFP->requested_mask, 0u);
    EXPECT_FALSE(gLocal_RFP->video_requested);
    EXPECT_EQ(g_msec_per_frame, 0);
}

// The REQ a party settles on after its first SAA and the delayed set-up,
// from the party window's switches.
TEST_F(MediaAnnounce, RequestsSettleOnTheMaskTheWindowSwitchesPredict)
{
    constexpr uint32_t kOffered = 0xF0301345;  // every stream but the size bits
    // The masks add up from the switches. Every row has 0x40000000; video adds 0x20000045, audio
    // 0x00300100, banner 0x1000, and chat 0x80000000 provided its window is open. "Chat and
    // banner" is thus 0x40000000 + 0x80000000 + 0x1000 = 0xC0001000. The bit 0x00400000 appears
    // only in the row with priv set, although kOffered does not contain it.
    struct Case {
        const char* what;
        bool video, audio, chat, chat_window, banner, priv;
        uint32_t mask;
    } cases[] = {
        {"everything", true, true, true, true, true, true, 0xE0701145},
        {"audio only", false, true, false, true, false, false, 0x40300100},
        {"chat with its window closed", false, false, true, false, false, false, 0x40000000},
        {"chat and banner", false, false, true, true, true, false, 0xC0001000},
        {"video without audio", true, false, false, true, false, false, 0x60000045},
    };
    for (const Case& c : cases) {
        T_cP* p = add_party(kPeerAddr, kPeerPort);
        p->sw_video = c.video;
        p->sw_audio = c.audio;
        p->sw_chat = c.chat;
        p->banner_switch = c.banner;
        p->sw_private = c.priv;
        // The panel is open and the picture shown in every row, which leaves sw_video as the only
        // video condition that varies.
        p->video_panel_open = 1;
        p->video_shown = 1;
        world().chat_window_open = c.chat_window;
        p->vr = reinterpret_cast<T_VR*>(&world());  // a record that is never read by the tap
        VT_RFP_CP_Open(p);
        ASSERT_EQ(mask_of(world().reqs.back()), 0u) << c.what;  // the first REQ asks for nothing yet
        VT_RFP_LocalSAA(make_saa(kPeerAddr, kPeerPort, kPeerSac, kOffered, 0x19).data(), p);
        EXPECT_TRUE(p->delayed_init_pending) << c.what;
        advance_cs(200);
        VT_RFP_LocalMaint();
        EXPECT_EQ(mask_of(world().reqs.back()), 0u) << c.what;  // a repeat; the set-up waits 300 cs
        // The count is kept because the last REQ stays readable; only a longer list proves that
        // the second maintenance pass sent a new one.
        const size_t sent = world().reqs.size();
        // 200 + 101 = 301 cs, just past the 300 cs wait.
        advance_cs(101);
        VT_RFP_LocalMaint();
        ASSERT_GT(world().reqs.size(), sent) << c.what;
        const uint32_t want = c.mask;
        EXPECT_EQ(mask_of(world().reqs.back()), want) << c.what;
        // The mask stands in the REQ twice, at byte 12 and again at byte 56, and the two must
        // agree.
        EXPECT_EQ(be_get32(world().reqs.back().data() + 56), want) << c.what;
        EXPECT_EQ(world().req_handles.back(), static_cast<uintptr_t>(p->rfp_user_id));
        // vr points at the test world and not at a real record, so it is taken back before the
        // party is stopped.
        p->vr = nullptr;
        VT_StopReceive(p);
    }
}

// Starting a party's video afresh clears the text over its picture and
// leaves the status line's text to the window, which alone redraws it.
TEST_F(MediaAnnounce, AFullVideoResetClearsTheTextOverThePictureNotTheStatusLine)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    p->offers_video = true;
    p->sw_video = true;
    p->video_panel_open = 1;
    p->video_shown = 1;
    p->vr = reinterpret_cast<T_VR*>(&world());  // a record that is never read by the tap
    snprintf(p->status_text, sizeof p->status_text, "Looking for user...");
    // The text is set beforehand so that a reset which touched it would show; the picture's text
    // must be cleared exactly once.
    VT_RFP_ResetVideoReception(p, 1);
    EXPECT_STREQ(p->status_text, "Looking for user...");
    EXPECT_EQ(world().video_texts, std::vector<std::string>{"-"});
    p->vr = nullptr;
}

// 80x60 pictures go out only while every receiver of the local video
// understands the 160x120 bit; a party whose source offers 320x240 but not
// that bit gets 160x120 or larger.
TEST_F(MediaAnnounce, AReceiverThatDoesNotKnowThe160BitKeepsThePicturesAt160OrLarger)
{
    gLocal_RFP->hr_send = true;
    // The level is -1 for 80x60, 0 for 160x120 and 1 for 320x240. Rows one and three ask for the
    // same 0x60000040 and differ in the offer: with 0x200 in it the level may drop to -1, without
    // it the floor is 0.
    struct Case {
        const char* what;
        uint32_t offered, requested;
        bool allowed;
        int level;
    } cases[] = {
        {"knows 0x200, asks for any video", 0x60000245, 0x60000040, true, -1},
        {"knows 0x200, asks for 160x120", 0x60000245, 0x60000240, true, 0},
        {"offers 0x10 without 0x200, asks for any video", 0x60000055, 0x60000040, false, 0},
        {"offers 0x10 without 0x200, asks for 320x240", 0x60000055, 0x60000050, false, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets its own address, so no row meets a party that an earlier one has already
        // brought up.
        T_cP* p = add_party(kPeerAddr + static_cast<uint32_t>(n++), kPeerPort);
        bring_up(p, c.offered);
        first_request(p, c.requested);
        EXPECT_TRUE(p->requests_video) << c.what;
        // A party counts as receiving 160x120 if it asks for 0x200, or if its offer lacks that bit
        // and it therefore cannot ask. Only the first row gives false.
        EXPECT_EQ(p->receives_160, c.requested & 0x200 || !(c.offered & 0x200)) << c.what;
        EXPECT_EQ(gLocal_RFP->hr0_allowed, c.allowed) << c.what;
        EXPECT_EQ(VT_RFP_Get_HR_Send(), c.level) << c.what;
        // The receiver has to leave again, since the last two rows' parties would otherwise still
        // forbid 80x60 when the check for -1 follows below.
        VT_StopSend(p);
    }
    // A receiver that does not know the bit joining while 80x60 goes out
    // sets the video's size again.
    T_cP* fresh = add_party(0x0A000010, kPeerPort);
    bring_up(fresh, 0x60000245);
    first_request(fresh, 0x60000040);
    ASSERT_EQ(VT_RFP_Get_HR_Send(), -1);
    T_cP* old = add_party(0x0A000011, kPeerPort);
    bring_up(old, 0x60000055);
    // Bringing parties up may record resets too; clearing the list ties the entry checked below to
    // the joint request.
    world().reset_videos.clear();
    VT_RFP_LocalREQ(make_req(kLocalSac, 0x60000040,
                             {{12, 0, kPeerPort, 0x0A000010, 0x60000040}, {12, 0, kPeerPort, 0x0A000011, 0x60000040}})
                        .data());
    EXPECT_FALSE(gLocal_RFP->hr0_allowed);
    EXPECT_EQ(VT_RFP_Get_HR_Send(), 0);
    ASSERT_FALSE(world().reset_videos.empty());
    EXPECT_EQ(world().reset_videos.front(), "010");
}

// Two separate reasons to ignore an SAA. The first comes while reception is open but has 0x11
// where accepted ones have 0x19; the second has 0x19 but arrives after the call's state became
// closed.
TEST_F(MediaAnnounce, AnSaaWithoutDataIsIgnoredOnceReceptionIsOpen)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    VT_RFP_CP_Open(p);
    VT_RFP_LocalSAA(make_saa(kPeerAddr, kPeerPort, kPeerSac, 0x40000100, 0x11).data(), p);
    EXPECT_FALSE(p->first_saa_seen);
    p->cc->state = kCC_Closed;
    VT_RFP_LocalSAA(make_saa(kPeerAddr, kPeerPort, kPeerSac, 0x40000100, 0x19).data(), p);
    EXPECT_FALSE(p->first_saa_seen);
}

TEST_F(MediaAnnounce, ExtensionBlocksGiveThePartyItsOfferedMask)
{
    T_cP* p = add_party(kPeerAddr, kPeerPort);
    // Builds a 16-byte extension block: type 2, count 1, a length of 12 that leaves out the 4-byte
    // head, the default mask, then one address with its own mask.
    auto block2 = [](uint32_t def, uint32_t address, uint32_t mask) {
        std::vector<uint8_t> b(4 + 4 + 8, 0);
        b[0] = 2;
        b[1] = 1;
        be_put16(&b[2], 12);
        be_put32(&b[4], def);
        be_put32(&b[8], address);
        be_put32(&b[12], mask);
        return b;
    };
    // An entry for our address beats the default mask. The fourth row states 0x1000 bytes, far
    // more than follow, and must change nothing; the last has to step over 4 + 4 bytes to reach
    // the type 3 block.
    struct Case {
        const char* what;
        std::vector<uint8_t> ext;
        uint32_t offered;
    } cases[] = {
        {"type 2 naming this client", block2(0x11111111, kLocalAddr, 0x22222222), 0x22222222},
        {"type 2 naming another", block2(0x11111111, kPeer2Addr, 0x22222222), 0x11111111},
        {"recording allowed, no mask", {3, 1, 0, 0}, 0xFFFFFFFF},
        {"a block that runs past the packet", {4, 9, 0x10, 0}, 0xFFFFFFFF},
        {"unknown type skipped", {9, 0, 0, 4, 1, 2, 3, 4, 3, 1, 0, 0}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // All ones marks "not written", so a row without a mask can be told from one that set it.
        p->offered_mask = 0xFFFFFFFF;
        auto saa = make_saa(kPeerAddr, kPeerPort, kPeerSac, 0, 0x19, c.ext);
        VT_RFP_Read_SAAX(saa.data(), RFP_Bytes(be_get16(saa.data())), p);
        EXPECT_EQ(p->offered_mask, c.offered) << c.what;
    }
    EXPECT_TRUE(p->allows_recording);
}

// Forty receivers do not fit at first. The head and fixed blocks take 60 bytes and each receiver
// 12, so (500 - 60) / 12 = 36 are listed, 492 bytes in all. At 1400 all forty fit, needing 540.
TEST_F(MediaAnnounce, TheLocalSaaListsReceiversWithinTheTransmitSize)
{
    for (int i = 0; i < 40; ++i) {
        T_cP* p = add_party(kPeerAddr + static_cast<uint32_t>(i), kPeerPort);
        p->receiver = true;
    }
    VT_RFP_Update_SAAX();
    const uint32_t length = RFP_Bytes(be_get16(gLocalSAA));
    EXPECT_LE(length, 500u);
    // Bytes 44, 48 and 52 are the type bytes of consecutive extension blocks; byte 53 is the count
    // in the type 4 block that lists the receivers.
    EXPECT_EQ(gLocalSAA[44], 1);
    EXPECT_EQ(gLocalSAA[48], 3);
    EXPECT_EQ(gLocalSAA[52], 4);
    EXPECT_EQ(gLocalSAA[53], (500 - 60) / 12);
    gRFP_transmit_packet_size.store(1400);
    VT_RFP_Update_SAAX();
    EXPECT_EQ(gLocalSAA[53], 40);
}

TEST_F(MediaAnnounce, OfferedVideoSizesFollowTheRecordingResolution)
{
    // Both larger sizes are switched on, so the recording resolution is the only limit left in the
    // loop.
    gLocal_RFP->hr_send = gLocal_RFP->send_640 = true;
    struct Case {
        int res;
        uint32_t sizes;
    } cases[] = {{4, 0x30}, {3, 0x10}, {2, 0x00}};
    for (const Case& c : cases) {
        world().record_res = c.res;
        VT_RFP_ResetSAA_DT(1);
        EXPECT_EQ(mask_of(world().saas.back()) & 0x230, 0x200 | c.sizes) << c.res;
    }
    // The loop leaves record_res at 2, which holds the level at 0 despite a request for 320x240;
    // raising it to 4 lets the same request through.
    gLocal_RFP->video_requested = gLocal_RFP->req_320 = true;
    EXPECT_EQ(VT_RFP_Get_HR_Send(), 0);  // resolution setting 2
    world().record_res = 4;
    EXPECT_EQ(VT_RFP_Get_HR_Send(), 1);
}

}  // namespace

namespace {

// The key is looked up anew for each SAA: once call control stops enciphering, the next SAA goes
// out without it and no pointer to the key is kept.
TEST_F(MediaAnnounce, TheSaaCarriesCallControlsDataKeyWhileTheLocalMediaIsEnciphered)
{
    world().send_key_on = true;
    for (int i = 0; i < 16; ++i) world().send_key[i] = static_cast<uint8_t>(0xA0 + i);
    VT_RFP_ResetSAA_DT(1);
    ASSERT_FALSE(world().saa_keyed.empty());
    EXPECT_TRUE(world().saa_keyed.back());
    world().send_key_on = false;
    VT_RFP_ResetSAA_DT(1);
    EXPECT_FALSE(world().saa_keyed.back());
    EXPECT_EQ(gLocal_RFP->data_key_ptr, nullptr);
}

}  // namespace
