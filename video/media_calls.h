// Calls of the video pipeline up into the media glue: what the peers ask of
// the local source, acknowledged-data writes of key frames and icons, the
// pacing of video and the bandwidth accounting, the receive requests of a
// party. Main thread. The media glue defines them; the video unit tests
// link a recording fake.
#pragma once
#include <cstdint>

struct T_cP;
struct T_RecvRate;

// Acknowledged data: 0 when queued, else an error code.
int32_t VT_ADTV_Write(const uint8_t* data, uint8_t size_code, int32_t length, int32_t start_here,
                      const uint8_t* descriptor, int32_t descriptor_length);
int32_t VT_AuxWrite(const uint8_t* data, uint8_t kind, int32_t length, int32_t start_here,
                    const uint8_t* descriptor, int32_t descriptor_length);

uint16_t VT_RFP_Get_Max_Recv_Width();
void VT_RFP_Set_Max_Recv_Width(uint16_t width);
void VT_RFP_Set_LRe_HalfRes(bool on);
void VT_RFP_Set_LRe_HR(T_cP* party, int width);
// Largest level (-1..2) the peers request from the local source.
int VT_RFP_Get_HR_Send();
void VT_RFP_Set_LAV_HR(bool on);
bool VT_RFP_Get_LAV_HR();
void VT_RFP_Avail_HUpdate(bool on);
// True while a mobile party receives the local video.
bool VT_RFP_Skip_FrameSame();
void VT_RFP_ResetREQ_DT(T_cP* party);
// The local source: its requested-stream word AND its second stream word,
// its statistics, the source port of its bulk data.
uint32_t VT_RFP_Local_SendMask();
T_RecvRate* VT_RFP_Local_Stats();
uint16_t VT_RFP_SPort();
// True while a call is connected.
bool VT_RFP_Connected();
// The connected party that stands for the local user itself, or null.
T_cP* VT_Get_Me();

bool VT_BW_SendVideo();
void VT_BW_AdjustAudioPriority();
void VT_BW_BytesSent(int32_t bytes);
