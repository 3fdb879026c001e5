// Capture and send sizes: the capture follows the largest size anybody
// wants to see (peers, a running recording, the self-view); the send size is
// capped by what the peers and the recording need. Also reflection of a
// party's picture as the local source. Main thread only.
#pragma once
#include <cstdint>

struct T_cP;
struct T_VR;
struct T_VP_Image;

extern bool gVP_HighRes_Desired;
extern int gVP_HighRes_Max_Pref;
extern uint16_t gVP_encode_width, gVP_encode_height;
extern T_VR* gVP_Reflect_VR;

// Width and height of a level -1..2; other levels count as 1.
int VP_LevelWidth(int level);
int VP_LevelHeight(int level);

void VP_HighRes_Reset();
void VP_HighRes_Config(int level);
void VP_HighRes_Set(bool on);
bool VP_HighRes_GetPref();
bool VP_HighRes_Get();
int VP_Get_HighRes_Max();
void VP_SetLocalDisplaySize(int height, int width);
void VP_SetRemoteDisplaySize(T_cP* party);
void VP_EncodeRemote(T_VR* record);
T_VP_Image* VP_Remote_Video_Src_Acquire(T_VR* record);
void VP_Remote_Video_Src_Release();
