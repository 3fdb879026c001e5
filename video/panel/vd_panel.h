// The camera settings panel: a modal dialog of our own toolkit listing the
// cameras on this machine (and the source in use when it is not one of
// them) with the picture sizes each offers. OK switches capture to the
// chosen camera and size and keeps the choice as the settings record;
// Cancel changes nothing. The self-view's menu opens it. Main thread only.
#pragma once
#include <vector>

#include "host/camera/cam.h"

// Shows the panel and applies the choice. Returns false when there was
// nothing to choose: with no camera at all it says so (OK closes it).
bool av_VD_OpenSGPanels();
constexpr char kVD_NoCameraText[] = "No camera found.";
void av_VD_NoCameraNotice();

// The dialog alone: *camera and *size are the entries selected when it
// opens (size -1 for none) and the ones chosen when it closes with OK
// (true); false when the user cancels. At most kVD_PanelCameras cameras and
// kVD_PanelSizes sizes of each are listed.
constexpr int kVD_PanelCameras = 8, kVD_PanelSizes = 12;
bool av_VD_CameraDialog(const std::vector<CamDeviceInfo>& cameras, int* camera, int* size);
