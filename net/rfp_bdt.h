// Bulk data: media worth sending only while fresh (audio, video, banners),
// never acknowledged or resent. The client writes parts on eight streams;
// consecutive parts form groups with a 6-bit group number, the group's
// length and each part's position, so receivers and forwarders can tell a
// whole group from a broken one. Small parts are packed several to a
// datagram. The receive thread sends the local source's datagrams to every
// destination, forwards received ones under bandwidth control, and hands the
// parts of whole groups to the local client.
//
// Part head (16 bytes), then payload:
//   0 u16 header word (kind 1 or 13, this part's length in words)
//   2 u16 S port   4 u32 S address   8 u32 stream bit
//  12 u8  stream (7-5), dependent (4), class (3-2), priority (1-0)
//  13 u8  short (7), group number (5-0)
//  14 u16 position in the group (15-12), group length in words (11-0)
// A part under 8 words travels as a 32-byte slot: short flag set, 8 in its
// header word and its true length in words in the slot's last byte.
#pragma once
#include <atomic>
#include <cstdint>

struct T_dbD;
struct T_udpRead;
struct T_udpWrite;
struct T_BDTBlock;

enum : uint32_t {
    kBDT_Head = 16,
    kBDT_Slot = 32,          // bytes of a short part on the wire
    kBDT_MaxParts = 5,       // taken from one datagram
    kBDT_Streams = 8,
    kBDT_MaxGroupWords = 4095,
    kBDT_NoGroup = 255,
};
enum : uint8_t { kBDT_Short = 0x80, kBDT_Dependent = 0x10 };
// Return reasons of a receive buffer from the bulk-data reader.
enum : uint8_t { kRet_BDT_TablesEdited = 10, kRet_BDT_PlaybackDone = 11, kRet_BDT_Refused = 13 };

// One part of a parsed datagram. The record after the last has stream bit 0.
struct T_BDTPart {
    uint8_t* p;
    uint32_t length;      // bytes with the head (the true length once restored)
    uint32_t stream_bit;
    uint8_t priority, cls, stream, run, group;
    uint8_t slot;         // restored short part: it came as a 32-byte slot
};

// Datagrams lost because the tables were being edited.
extern std::atomic<uint32_t> gRFP_dbInvalidLoss;

// Start and end of the writer's queues (main thread, no receive thread).
void RFP_BDT_Init();
void RFP_BDT_Shutdown();

// Writer: the thread that writes a stream.
uint8_t* RFP_I_GetBDT_WriteBuffer(uint16_t source_port);
int32_t RFP_I_WriteBDTPacket(uint16_t source_port, uint8_t* part, uint32_t length, uint8_t stream,
                             bool end_of_group, bool dependent, bool flush);
void RFP_I_WriteBDTAbort(uint8_t* part, uint8_t stream);
void RFP_I_WriteBDT(uint16_t source_port, T_udpWrite* w);
// Receive thread: true while the local source's datagrams wait to be sent.
bool RFP_BDT_SendQueued();

// Receive thread.
void RPP_I_WriteBDT_Clear_SendQ();
void RFP_I_WriteBDT_QS(T_udpWrite* w);
void RFP_I_BDT_PPWrt(T_dbD* d, T_udpWrite* w, T_BDTPart* parts, uint32_t count, bool rewrite);
void RFP_I_ProcBDTPacket(T_udpRead* r);
uint32_t RFP_I_BDT_ParsePP(uint8_t* data, uint32_t length, T_BDTPart* parts, uint32_t size);
void RFP_I_BDT_PPFwd(T_dbD* d, T_udpRead* r, T_BDTPart* parts, uint32_t count);
void RFP_I_BDT_PPLocal(T_dbD* d, T_udpRead* r, T_BDTPart* parts, uint32_t count);
T_BDTBlock* RFP_I_BDT_GroupProc(T_dbD* d, uint8_t* part, uint32_t length, T_udpRead* r);
void RFP_I_BDT_LocalFwd(T_udpRead* r, uint8_t* part, uint32_t length, T_BDTBlock* k,
                        uint32_t group_bytes);
void RFP_I_BDT_LocalFwdAbort(T_BDTBlock* k);
