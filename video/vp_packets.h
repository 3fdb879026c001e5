// Video packets: coded frames other than key frames travel to the peers as
// bulk data, cut into packets of the engine's current bulk-data size, each
// with the video header; the packets of a frame form one or more send
// groups of at most 16380 bytes. An unchanged frame is announced by a
// 20-byte marker. The reader recognises size, importance and
// continuation, drops importance-3 frames while the party's queue lags,
// and hands chunks to decoder control.
//
// Packet, big-endian (bytes 0..15 the engine's bulk-data head):
//   8 u32 stream word   12 u8 low nibble class/priority
//  16 u16 video type: bits 8-5 size base, 4 continuation, 3-2 importance,
//         1-0 pad count
//  18 u16 stamp
//  first packet: 20 u16 total (u32 at 640x480), then u16 reference stamp,
//  then the coded bytes; continuations: the coded bytes from 20.
#pragma once
#include <cstdint>

struct T_cP;
struct T_localFwd;

constexpr uint16_t kVT_Base80 = 0x100, kVT_Base160 = 0x0A0, kVT_Base320 = 0x0C0, kVT_Base640 = 0x120;
constexpr uint16_t kVT_Continue = 0x10;
constexpr uint16_t kVT_SameFrame = 140;
constexpr uint32_t kVP_VideoBits = 0x2001EEFF;
constexpr uint32_t kVP_GroupBudget = 16380;
constexpr uint32_t kVP_HeadLength = 20;

extern uint32_t g_vqueue_total, g_vqueue_standing, g_vqueue_drop;

void VP_Transmit_HFrame(int width, const uint8_t* data, int length, int importance, uint16_t stamp,
                        uint16_t reference, uint32_t mask, bool after0);
bool VP_ReadVideoPacket_cP(T_cP* party, const T_localFwd* packet, uint32_t newest_arrival);
bool VP_ReadVideo_IsNewFrame(const T_localFwd* packet);
void VP_SetRemoteLVRes(T_cP* party);
