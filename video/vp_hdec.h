// Decoder control: per-party reassembly of coded frames from their chunks,
// the reference check that keeps a broken chain from being decoded, the
// resync that asks a party for key frames only, the key-frame store that
// recordings carry as their record 13, and the rate limit of local encoder
// resets. Main thread only.
#pragma once
#include <cstdint>

#include "platform/file_record.h"

struct H263Decoder;
struct T_cP;
struct T_VR;

constexpr uint32_t kHDS_Capacity = 32768;
// Reassembly grows up to the encoder's largest coded picture.
constexpr uint32_t kHDec_MaxFrame = 1048576;

struct T_HDS {
    uint16_t length[2];
    uint16_t stamp[2];
    uint32_t capacity;
    uint8_t data[kHDS_Capacity];
};

struct T_HDec {
    H263Decoder* decoder;
    uint16_t stamp;          // of the frame being assembled
    int16_t importance;      // -1 idle, 0..3 assembling or waiting for a key frame
    uint16_t ref_table[4];
    uint16_t reference;
    uint16_t misses;
    uint16_t height, width;
    T_HDS* store;
    uint32_t total;
    uint32_t received;
    uint32_t capacity;
    uint8_t* buffer;
};

// Result flags of a chunk.
enum : int {
    kHDec_Shown = 1,
    kHDec_Resync = 2,
    kHDec_KeyFrame = 4,
};

extern uint32_t next_reset_time;
extern uint8_t gVP_Codec;
extern bool gVP_CallerID_Video;

bool VP_HDec_Frame(T_cP* party, const uint8_t* data, uint32_t length, uint32_t total, int importance,
                   uint16_t stamp, uint16_t reference, int width, int height);
int VP_HDec_Frame_VR(T_VR* record, const uint8_t* data, uint32_t length, uint32_t total, int importance,
                     uint16_t stamp, uint16_t reference, int width, int height);
bool VP_HDec_Frame_PostProc(T_cP* party, T_VR* record, uint16_t stamp, int flags);
void VP_HDec_Resync(T_cP* party, bool got_key_frame);

T_HDec* VP_HDec_Get(int width, int height);
void VP_HDec_Return(T_HDec* instance);
T_HDec* VP_HDec_GrowBuff(T_HDec* instance, uint32_t needed);
T_HDS* VP_HDS_Get();
void VP_HDec_Init();
void VP_HDec_Shutdown();

bool VP_HDec_HDS_to_File(T_VR* record, T_AvFile* file, int32_t* size);
bool VP_HDec_File_to_HDS(T_AvFile* file, int32_t size, T_VR* record);

void VP_ResetVideo(bool reset, bool sizes, bool clear_guard);
void VP_Delayed_Reset();
void VP_Encode_FullFrame();
void VP_Encode_NetMode();
void VP_CallerID_Video();
