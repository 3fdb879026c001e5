// The camera settings panel: gathers the cameras on this machine (and the
// source in use when it is not one of them), shows them in the camera
// dialog, switches to the chosen camera and size, reconfigures, and keeps
// the choice as the settings record. While the panel is up the video step
// resends the paused picture. A camera chosen on a machine that started
// without one replaces the still picture.
#include "app/dialogs.h"
#include "host/camera/cam.h"
#include "platform/log.h"
#include "video/panel/vd_panel.h"
#include "video/vd_capture.h"

bool av_VD_OpenSGPanels()
{
    std::string why;
    std::vector<CamDeviceInfo> cams = cam_devices(&why);
    if (gVD_Camera) {
        const std::string current = cam_identity(gVD_Camera);
        bool listed = false;
        for (const CamDeviceInfo& c : cams) listed = listed || c.id == current;
        if (!listed) cams.insert(cams.begin(), CamDeviceInfo{current, current, cam_sizes(gVD_Camera)});
    }
    if (cams.empty()) {
        ttp_os_log("av_VD_OpenSGPanels: %s\n", why.c_str());
        av_UI_Dialogs_ModalPrepare();
        av_VD_NoCameraNotice();
        av_UI_Dialogs_ModalCleanup();
        return false;
    }
    int camera = 0, size = -1;
    if (gVD_Camera) {
        const std::string current = cam_identity(gVD_Camera);
        for (size_t i = 0; i < cams.size(); ++i)
            if (cams[i].id == current) camera = static_cast<int>(i);
        const CamSize now = cam_source_size(gVD_Camera);
        for (size_t i = 0; i < cams[camera].sizes.size(); ++i)
            if (cams[camera].sizes[i] == now) size = static_cast<int>(i);
    }
    av_UI_Dialogs_ModalPrepare();
    gVD_SGSettingsDialogOpen = true;
    const bool ok = av_VD_CameraDialog(cams, &camera, &size);
    gVD_SGSettingsDialogOpen = false;
    av_UI_Dialogs_ModalCleanup();
    if (!ok || camera < 0 || camera >= static_cast<int>(cams.size())) return true;

    const CamDeviceInfo& chosen = cams[camera];
    if (!gVD_Camera || chosen.id != cam_identity(gVD_Camera)) {
        CamSource* next = cam_open(chosen.id.c_str(), &why);
        if (!next) {
            ttp_os_log("av_VD_OpenSGPanels: %s\n", why.c_str());
            return true;
        }
        cam_close(gVD_Camera);
        gVD_Camera = next;
        gVD_VideoCapable = true;
    }
    if (size >= 0 && size < static_cast<int>(chosen.sizes.size())) cam_set_size(gVD_Camera, chosen.sizes[size]);
    av_VD_Grab_Reset();
    av_VD_ConfigureVDIG();
    av_VD_SavePrefs(false);
    return true;
}
