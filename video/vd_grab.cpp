// The grab cycle and the video step of the idle pass. A grab starts, the
// camera is polled (once when it starts, once more when it is taken) and a
// new frame counts as a finished grab; without a camera the still picture
// "finishes" a grab at most every 100 cs, and a movie wants a grab every
// pass. A camera that delivers nothing for more than 100 cs over at least
// 10 polls is reconfigured. Capture does not pause after key presses.
// Main thread only.
#include "host/camera/cam.h"
#include "platform/log.h"
#include "video/capture_calls.h"
#include "video/vd_capture.h"
#include "video/vp_henc.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"
#include "video/vp_sizes.h"

namespace {

constexpr uint32_t kStillIntervalCS = 100;
constexpr uint32_t kFrozenCS = 100;
constexpr int kFrozenPolls = 10;

int g_sg_idle_count = 0;          // polls since the last finished grab
uint32_t g_sg_last_grab_cs = 0;   // cs of the last finished grab
uint32_t g_still_last_cs = 0;
bool g_still_started = false;

bool movie_now()
{
    bool composite = false;
    return av_VD_Movie_Playing(&composite) && composite;
}

void poll_camera()
{
    ++g_sg_idle_count;
    if (gVD_Camera && gVD_im16.pixels && cam_poll(gVD_Camera, gVD_im16.pixels, gVD_im16.row_bytes)) ++g_sg_grab_seq;
}

}  // namespace

bool av_VD_GrabFrame_Ready()
{
    if (movie_now()) return true;
    if (!gVD_VideoCapable) {
        const uint32_t now = VP_NowCS();
        if (g_still_started && now - g_still_last_cs < kStillIntervalCS) return false;
        g_still_started = true;
        g_still_last_cs = now;
        return true;
    }
    return !gVD_CaptureInProgress;
}

void av_VD_GrabFrame_New()
{
    const bool movie = movie_now();
    if (movie) av_VD_MC_Want();
    gVD_CaptureInProgress = true;
    // Without a camera the still picture finishes a grab at once; while a
    // movie plays, only a movie picture that came due does.
    if (gVD_VideoCapable) poll_camera();
    else if (!movie || av_VD_MC_NewFrame()) ++g_sg_grab_seq;
}

bool av_VD_GrabFrame_Done(bool send)
{
    if (!gVD_CaptureInProgress) return false;
    const uint32_t now = VP_NowCS();
    if (g_sg_grab_seq == g_sg_done_seq) {
        if (gVD_VideoCapable) {
            poll_camera();
            if (g_sg_grab_seq == g_sg_done_seq && now - g_sg_last_grab_cs > kFrozenCS &&
                g_sg_idle_count >= kFrozenPolls) {
                ttp_os_log("SG froze, reconfigure\n");
                g_sg_last_grab_cs = now;
                g_sg_idle_count = 0;
                av_VD_ConfigureVDIG();
            }
        }
        else if (movie_now() && av_VD_MC_NewFrame()) {
            ++g_sg_grab_seq;
        }
        if (g_sg_grab_seq == g_sg_done_seq) return false;
    }
    g_sg_last_grab_cs = now;
    g_sg_idle_count = 0;
    const bool movie = movie_now();
    if (send) {
        if (movie) av_VD_MC_Composite();
        else av_VD_GrabFrame_PostProcess();
    }
    if (movie) av_VD_MC_Done();
    g_sg_done_seq = g_sg_grab_seq;
    gVD_CaptureInProgress = false;
    return send;
}

void av_VD_Idle()
{
    av_VD_MC_Idle();
    if (T_VP_Image* reflected = VP_Remote_Video_Src_Acquire(nullptr)) {
        if (VP_Send_No_Grab(av_UI_LocalAV_Paused())) VP_ProcVideoFrame(reflected);
        VP_Remote_Video_Src_Release();
        return;
    }
    if (av_UI_LocalAV_Paused() || gVD_SGSettingsDialogOpen) {
        if (VP_Send_No_Grab(true)) VP_ProcVideoFrame(&gVD_im16);
        return;
    }
    if (av_VD_GrabFrame_Ready()) av_VD_GrabFrame_New();
    if (!av_VD_GrabFrame_Done(VP_Send_Video())) return;
    if (g_vd_skip_frame > 0) {
        --g_vd_skip_frame;
        return;
    }
    VP_ProcVideoFrame(&gVD_im16);
}

// Back to a fresh cycle (start-up and tests).
void av_VD_Grab_Reset()
{
    g_sg_idle_count = 0;
    g_sg_last_grab_cs = VP_NowCS();
    g_still_started = false;
    g_sg_grab_seq = g_sg_done_seq = 0;
    gVD_CaptureInProgress = false;
    g_vd_skip_frame = 0;
}
