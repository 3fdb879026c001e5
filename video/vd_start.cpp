// Start-up and shutdown of the capture: the capture picture is made first,
// black at 160x120; then the camera service is asked for a camera. Without
// one, the still picture stands in and the user is told why (no device, or
// no permission and the group to join); the program runs on.
#include "host/camera/cam.h"
#include "platform/log.h"
#include "video/capture_calls.h"
#include "video/vd_capture.h"
#include "video/vp_image.h"

void av_VD_Initialize()
{
    gVD_DstRect = GfxRect{0, 0, 120, 160};
    gVD_ZoomLevel = 0;
    av_VD_Grab_Reset();
    std::string why;
    gVD_Camera = cam_open(nullptr, &why);
    gVD_VideoCapable = gVD_Camera != nullptr;
    if (gVD_VideoCapable) {
        gVD_NoCameraReason.clear();
        ttp_os_log("Camera open %s\n", cam_identity(gVD_Camera).c_str());
        av_VD_LoadPrefs(true);
        av_VD_ConfigureVDIG();
        ttp_os_log("ConfigureVDIG complete\n");
        return;
    }
    gVD_NoCameraReason = why;
    ttp_os_log("No camera: %s\n", why.c_str());
    av_VD_ConfigureVDIG();
    av_VD_Digitizer_SoftVDIG_Init();
    const std::string text = "No Available Video Devices detected (" + why + ")";
    ui_com_alert_text(text.c_str());
    av_UI_Dialogs_AlertNote();
}

void av_VD_Shutdown()
{
    av_VD_Close_Movie();
    av_VD_SavePrefs(true);
    cam_close(gVD_Camera);
    gVD_Camera = nullptr;
    gVD_VideoCapable = false;
    VP_OS_DisposeImage(&gVD_im16);
    gVD_im16 = T_VP_Image{};
    gVD_capture_width = gVD_capture_height = 0;
}
