// Camera capture: the capture picture every source draws into (a camera
// grab, the still picture, a movie frame), its geometry (aspect crop, 2x
// zoom), the grab cycle with its frozen-camera check and rate statistics,
// the video step of the idle pass, and the 'sgvc' settings record. The
// still-picture and movie sources that share the picture are declared here
// too. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/gfx_surface.h"

struct T_VP_Image;
struct CamSource;

// ---- state (read by the sources and the tests) ----
extern T_VP_Image gVD_im16;            // the capture picture, 32 bits
extern GfxRect gVD_DstRect;            // 0, 0, height, width of the capture
extern GfxRect gVD_SrcRect;            // the part of the camera picture taken
extern bool gVD_VideoCapable;          // a camera is open
extern CamSource* gVD_Camera;
extern int gVD_ZoomLevel;              // 0 normal, 1 the centre half
extern bool gVD_SGSettingsDialogOpen;
extern bool gVD_CaptureInProgress;
extern int32_t gVD_frameRate;          // grabs a second
extern uint32_t g_sg_grab_seq, g_sg_done_seq;
extern int g_vd_skip_frame;
// The capture size last set (mirrors gVD_DstRect; 0 before the first
// request), and the number of reconfigurations size requests caused.
extern int gVD_capture_width, gVD_capture_height;
extern int gVD_capture_reconfigs;
// The reason the last start-up found no camera ("" with one).
extern std::string gVD_NoCameraReason;

// ---- camera capture ----
void av_VD_Initialize();
void av_VD_Shutdown();
void av_VD_Idle();
// Asks the capture for a size; a request for the width already captured
// does nothing (the third argument is ignored).
void av_VD_SetCapSize_Request(int height, int width, int force);
int av_VD_GetCapsize_Max_Width();
void av_VD_ConfigureVDIG();
void av_VD_DrawPause();
void av_VD_Encode_Remote(bool on);
void av_VD_Encode_Remote_New();
void av_VD_VideoPause_AVF(bool paused);
int av_VD_Get_Photo_Res(const int16_t** table);
void av_VD_Set_Photo_Res_WH(int width, int height);
int av_VD_GetPhotoFile();
void av_VD_SetPhotoFile(int file);

// The aspect crop of a source rectangle (starting at 0, 0) for a capture
// size, and the centre half taken by the 2x zoom.
GfxRect av_VD_AdjustAspect(const GfxRect& src, int width, int height);
GfxRect av_VD_AdjustZoom(const GfxRect& src);

// Grab cycle (the video step's parts).
bool av_VD_GrabFrame_Ready();
void av_VD_GrabFrame_New();
bool av_VD_GrabFrame_Done(bool send);
void av_VD_GrabFrame_PostProcess();
void av_VD_Grab_Reset();

// ---- settings: the 'sgvc' record ----
constexpr uint32_t kVD_SettingsType = 0x73677663;   // 'sgvc'
constexpr int16_t kVD_SettingsId = 1000;
struct T_VD_Settings {
    std::string device;      // what the camera service opens
    int16_t width = 0, height = 0;   // the camera's picture size
};
std::vector<uint8_t> av_VD_Settings_Pack(const T_VD_Settings& s);
// False for a record that is not ours or is damaged.
bool av_VD_Settings_Unpack(const uint8_t* data, size_t len, T_VD_Settings* out);
void av_VD_LoadPrefs(bool from_file);
void av_VD_SavePrefs(bool write);
// The settings panel that changes them is video/panel/vd_panel.h's.

// ---- still picture ----
void av_VD_Digitizer_SoftVDIG_Init();
int32_t av_VD_Digitizer_SoftVDIG_Paste();
void av_VD_Digitizer_SoftVDIG_Copy();

// ---- movie source ----
void av_VD_Play_File(const char* path);
bool av_VD_Play_Movie(const char* path);
void av_VD_Close_Movie();
void av_VD_Movie_Stop();
void av_VD_Movie_Mute(bool mute);
bool av_VD_Movie_Playing(bool* composite);
bool av_VD_Movie_Active();
bool av_VD_Play_Active();
void av_VD_Play_Stop();
void av_VD_MC_Idle();
bool av_VD_MC_Done();
// Marks a new movie frame wanted (a grab started while a movie plays).
void av_VD_MC_Want();
// A movie picture came due that no grab has taken yet.
bool av_VD_MC_NewFrame();
void av_VD_MC_Composite();
