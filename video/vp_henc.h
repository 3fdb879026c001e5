// Encoder control: the program's one encoder instance (gHEnc), fed planar
// 4:2:0 pictures; unchanged frames skipped while a mobile party watches;
// each frame's importance 0..3 from a schedule of frame counts and
// deadlines, with the stamp of the frame it depends on; quality and
// quantiser; the encoder's reconstruction written into the preview. Main
// thread only.
#pragma once
#include <cstdint>

struct H263Encoder;
struct T_VP_Image;

struct T_HEnc {
    uint8_t* y;            // staging planes, one block of width x height x 3/2
    uint8_t* u;
    uint8_t* v;
    H263Encoder* encoder;
    int width, height;
    int countdown[3];      // frames before levels 0, 1, 2 are due
    int deadline[3];       // cs at which they are due at the latest
    int reload[3];
    int interval[3];
    int16_t last_importance;
    uint16_t ref_stamp[4];
    uint32_t same_count;
};

extern T_HEnc* gHEnc;
extern int gHenc_quality;
extern int gHenc_quant;
extern int gVP_SameFrameSS;
extern uint32_t gVP_delayed_reset;   // cs of a postponed reset; 0 none

// Centiseconds since start-up.
uint32_t VP_NowCS();

void VP_HEnc_Init();
void VP_HEnc_Shutdown();
T_HEnc* VP_HEnc_Init_Instance(int height, int width);
void VP_HEnc_Delete_Instance();
void VP_HEnc_Config(int mode);
void VP_HEnc_Reset();
void VP_HEnc_Set_Quality(int q);
int VP_HEnc_Get_Quality();
void VP_HEnc_Set_Quant();
// 0..3 importance of the coded frame (data, length valid until the next
// call); -1 no encoder or re-made smaller; -2 unchanged. The stamp holds
// the frame's stamp on entry, its reference stamp on return.
int16_t VP_HEnc_Frame(T_VP_Image* image, T_VP_Image* preview, const uint8_t** data, int* length, uint16_t* stamp);
bool VP_FrameSame(const uint8_t* new_y, const uint8_t* old_y, int height, int width);
