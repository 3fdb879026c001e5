// Video records (T_VR): the local camera record and one per connected party;
// the "video_settings" file of the user's video choices; the start-up and
// shutdown of the video pipeline. Main thread only.
#pragma once
#include <cstdint>

#include "video/vp_image.h"

struct T_HDec;

struct T_VR {
    uint16_t display_width, display_height;
    T_VP_Image picture;   // the record's own picture (32-bit)
    T_VP_Image* shown;    // what is drawn and offered; normally &picture
    int32_t rotation;     // 0..3 quarter turns of decoded output
    T_HDec* decoder;      // a party's decoder, null until its first frame
    char rate_text[32];   // the received (or sent) rates the party window shows
};

// "video_settings", 24 bytes, big-endian:
//   0 u32 reserved         4 u16 high-resolution send width (640 or 160)
//   6 u16 max receive width  8 s16 quality 1..10
//  10 u8 self-view shows the encoder's picture   11 u8, 12 u32 reserved
//  16 u16 photo width     18 u16 photo height    20 u8 reserved
//  21 u8 photo file flag  22 u8 half-resolution receive   23 u8 reserved
constexpr int kVideoSettingsSize = 24;
constexpr const char* kVideoSettingsName = "video_settings";

extern T_VR* gLocal_VP;
extern uint8_t gVideo_WantColor;
extern uint8_t gVP_half_res_recv;
extern bool gSkip_Screen_Update;
extern bool gShowPureVideo;

bool VP_Settings_Load(uint8_t settings[kVideoSettingsSize]);
bool VP_Settings_Save();
void VP_Init(const uint8_t* settings);
void VP_Shutdown();

T_VR* VP_AllocateLocal(int height, int width);
T_VR* VP_AllocateRemote(int height, int width);
T_VR* VP_Remote_Get();
void VP_Remote_Return(T_VR* record);
void VP_LoadUserImage(T_cP* party);
void VP_InitRecv(T_VR* record);
void VP_Set_HalfRes_Recv(uint8_t flag);
uint8_t VP_Get_HalfRes_Recv();
int VP_GetLocalColorMode();
void VP_Set_Codec_Preferred(int value);
