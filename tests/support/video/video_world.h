// The smallest world the video pipeline runs in: the recording fakes of the
// layers above, the fake clock, the codec's tables, and helpers that make
// parties and pictures of the synthetic clip. Every test starts from the
// same state and leaves no instance behind.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "platform/timebase.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/video/synthetic_clip.h"
#include "tests/support/video/video_fakes.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/vd_capture.h"
#include "video/vp_hdec.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"

namespace video_world {

// A picture of the program's own kind, freed with the test.
struct Picture {
    T_VP_Image img{};
    Picture(int width, int height, int depth = 32) { VP_OS_InitImage(&img, height, width, depth); }
    ~Picture() { VP_OS_DisposeImage(&img); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // 0-R-G-B of pixel (x, y) of a 32-bit picture.
    uint32_t rgb(int x, int y) const
    {
        const uint8_t* p = img.pixels + static_cast<size_t>(y) * img.row_bytes + 4 * x;
        return uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
};

// Frame n of the clip at a size, as a 32-bit picture.
inline void clip_frame(const video_test::SyntheticClip& clip, int n, T_VP_Image* img)
{
    const int w = clip.width(), h = clip.height();
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    clip.frame(n, yuv.data(), yuv.data() + w * h, yuv.data() + w * h + w * h / 4);
    VP_YUV411_to_RGB32(yuv.data(), yuv.data() + w * h, yuv.data() + w * h + w * h / 4, img->pixels, h, w,
                       img->row_bytes);
}

class World : public ::testing::Test {
protected:
    void SetUp() override
    {
        video_fake::reset();
        host_clock_fake_on(1000000);
        OT_Init();
        initCodec();
        next_reset_time = 0;
        gVP_delayed_reset = 0;
        gVP_Codec = 1;
        gReflect_video = false;
        gVD_capture_width = gVD_capture_height = gVD_capture_reconfigs = 0;
        gPauseFrameCSec = 0;   // as at start-up: the clock starts at 0 too
    }
    void TearDown() override
    {
        for (T_cP* p : parties_) {
            VP_Remote_Return(p->vr);
            VP_OS_DisposeImage(&p->icon);
            delete p;
        }
        parties_.clear();
        VP_HEnc_Delete_Instance();
        VP_Pipeline_Shutdown();
        if (gLocal_VP) {
            VP_OS_DisposeImage(&gLocal_VP->picture);
            std::free(gLocal_VP);
            gLocal_VP = nullptr;
        }
        video_fake::reset();
        host_clock_fake_off();
    }

    // A party with its reception open and a 160x120 video record.
    T_cP* party(const char* name = "bob")
    {
        auto* p = new T_cP{};
        std::strncpy(p->name, name, sizeof p->name - 1);
        p->reception_open = true;
        p->offers_video = true;
        p->vr = VP_Remote_Get();
        parties_.push_back(p);
        return p;
    }

    // Lets cs centiseconds pass on the fake clock.
    static void pass_cs(uint32_t cs) { host_clock_fake_advance(cs * 10); }

    LogCapture log;
    std::vector<T_cP*> parties_;
};

}  // namespace video_world
