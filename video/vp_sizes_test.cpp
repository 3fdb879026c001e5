// Capture and send sizes from what the peers, the recording and the
// self-view want; reflection of a party's picture.
#include "video/vp_sizes.h"

#include "video/vp_packets.h"

#include "tests/support/video/video_world.h"

namespace {

using namespace video_world;

// Each test sets up wants or a party, makes the call under test and reads the outcome from
// globals, records or the calls noted by video_fake. The fixture gives every test a local record,
// which the self-view and reflection tests need, and a program cap of 2. The tests cover the two
// sizes, repeated requests, reflection, the width asked of a party and the frame rate choice.
class Sizes : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        // Without a local record VP_SetLocalDisplaySize returns before it reaches
        // VP_HighRes_Reset, and the size table below would check nothing.
        gLocal_VP = VP_AllocateLocal(120, 160);
        // A global that outlives a test; a lower value would hold down the 640 captures.
        gVP_HighRes_Max_Pref = 2;
    }
};

TEST_F(Sizes, CaptureFollowsTheLargestWantAndSendIsCappedByPeersAndRecording)
{
    const struct {
        int peers;
        bool rec;
        int rec_code;
        int self_width;
        // Expected widths. In the fifth row a self-view of 320 gives level 1 and so a 320 capture,
        // while peers at -1 without a recording cap the send at 80.
        int capture, send;
    } cases[] = {
        {2, false, 0, 160, 640, 640},   // peers want 640
        {0, false, 0, 640, 640, 160},   // a large self-view, small peers
        {0, true, 3, 160, 320, 320},    // recording at 320
        {-1, false, 0, 160, 80, 80},    // only 80x60 peers
        {-1, false, 0, 320, 320, 80},
        {1, true, 4, 160, 640, 640},
        {-1, true, 2, 160, 160, 160},
        {1, false, 0, 160, 320, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peers << " " << c.rec_code << " " << c.self_width);
        video_fake::state().hr_send = c.peers;
        video_fake::state().recording = c.rec;
        video_fake::state().recording_res = c.rec_code;
        // Comes after the fake values are set, because it runs the reset that reads them.
        VP_SetLocalDisplaySize(c.self_width * 3 / 4, c.self_width);
        EXPECT_EQ(gVD_capture_width, c.capture);
        EXPECT_EQ(gVD_capture_height, c.capture * 3 / 4);
        EXPECT_EQ(gVP_encode_width, c.send);
        EXPECT_EQ(gVP_encode_height, c.send * 3 / 4);
    }
}

TEST_F(Sizes, SameCaptureWidthDoesNotReconfigureTheCapture)
{
    video_fake::state().hr_send = 1;
    VP_HighRes_Reset();
    const int n = gVD_capture_reconfigs;
    VP_HighRes_Reset();
    // Peers at 1 already ask for 320, so a self-view of 320 leaves the wanted width as it was.
    VP_SetLocalDisplaySize(240, 320);
    EXPECT_EQ(gVD_capture_reconfigs, n);
}

TEST_F(Sizes, ReflectionShowsThePartyAndFallsBackWithoutPixels)
{
    T_cP* p = party();
    VP_EncodeRemote(p->vr);
    EXPECT_EQ(gLocal_VP->shown, &p->vr->picture);
    EXPECT_EQ(VP_Remote_Video_Src_Acquire(nullptr), &p->vr->picture);
    T_VR* other = VP_Remote_Get();
    EXPECT_EQ(VP_Remote_Video_Src_Acquire(other), nullptr);
    VP_Remote_Return(other);
    // Reflection stays on here, so the null that follows comes from the check for pixels, not from
    // a missing record.
    VP_OS_DisposeImage(&p->vr->picture);  // a party whose picture has no pixels
    EXPECT_EQ(VP_Remote_Video_Src_Acquire(nullptr), nullptr);
    VP_EncodeRemote(nullptr);
    EXPECT_EQ(gLocal_VP->shown, &gLocal_VP->picture);
    EXPECT_EQ(gVP_Reflect_VR, nullptr);
}

TEST_F(Sizes, RemoteDisplaySizeAsksForTheRectangleWidth)
{
    T_cP* p = party();
    // The order is top, left, bottom, right: 340 - 20 gives width 320 and 250 - 10 gives height
    // 240.
    p->video_rect = GfxRect{10, 20, 250, 340};
    VP_SetRemoteDisplaySize(p);
    EXPECT_EQ(p->vr->display_width, 320);
    EXPECT_EQ(p->vr->display_height, 240);
    EXPECT_EQ(video_fake::count("VT_RFP_Set_LRe_HR bob 320"), 1);
}

TEST_F(Sizes, FrameRateChoiceAboveAllFramesComesDownAndIsAskedAgain)
{
    T_cP* p = party();
    const struct {
        uint8_t choice;
        bool offers;
        uint8_t after;
        // With video offered, 5 comes down to 3 with one request, and 3 and 2 stay without any;
        // without video even 7 is left alone.
        int requests;
    } cases[] = {{5, true, 3, 1}, {3, true, 3, 0}, {2, true, 2, 0}, {7, false, 7, 0}};
    for (const auto& c : cases) {
        video_fake::state().calls.clear();
        p->frame_rate = c.choice;
        p->offers_video = c.offers;
        VP_SetRemoteLVRes(p);
        EXPECT_EQ(p->frame_rate, c.after) << int{c.choice};
        EXPECT_EQ(video_fake::count("VT_RFP_ResetREQ_DT"), c.requests) << int{c.choice};
    }
}

}  // namespace
