// The recording file: an 8-byte file header, a header section of records,
// then packet entries, some of which escape into further record sections.
// This header holds the layouts both the writer (avf_write.h) and the
// reader (avf_read.h) follow; every field is big-endian and goes through
// platform/bytes.h. No state; any thread.
#pragma once
#include <cstdint>

// File header (T_AVF_fH), 8 bytes:
//   0  1  kind: 0x83 self, 0x84 session (3 and 4 read as those); bit 0x40
//         marks a file for the shared content window, not a recording
//   1  1  1
//   2  2  session: media clock at the start, cs, low 16 bits; self: 0
//   4  4  the recorder's logical media address
constexpr uint32_t kAVF_HeaderBytes = 8;
constexpr uint8_t kAVF_KindSelf = 0x83;
constexpr uint8_t kAVF_KindSession = 0x84;
constexpr uint8_t kAVF_KindSelfOld = 3;
constexpr uint8_t kAVF_KindSessionOld = 4;
constexpr uint8_t kAVF_KindContent = 0x40;

struct T_AVF_fH {
    uint8_t kind;
    uint8_t one;
    uint16_t start_cs;
    uint32_t laddr;
};

// Record (nwX): a 4-byte head, type << 24 | length (24 bits), then data.
constexpr uint32_t kNwX_HeadBytes = 4;
constexpr uint32_t kNwX_MaxLength = 0xFFFFFF;

enum : uint8_t {
    kNwX_User = 1,       // 52: T_NwXUser, its 20-byte user name first
    kNwX_Vers = 4,       // 32: T_NwXVers
    kNwX_End = 6,        // 0: ends a section
    kNwX_Addr = 7,       // 4: a logical media address
    kNwX_Session = 8,    // 0: the local user's section follows
    kNwX_PicFmt = 9,     // 8: height u16, width u16, bits u8, 3 zero
    kNwX_Picture = 10,   // height x width x bits / 8: pixel rows
    kNwX_AddrPort = 11,  // 8: address u32, port u16, 2 bytes (read only)
    kNwX_Route = 12,     // 12: remote addr, local addr, remote port, local port
    kNwX_KeyStore = 13,  // n: the decoder's key-frame store in file form
    kNwX_Statement = 14, // <= 65535: statements, each with its 4-byte head
    kNwX_Info = 15,      // 12: start (local s since 1970), duration cs, 0
};

constexpr uint32_t kNwX_UserBytes = 52;
constexpr uint32_t kNwX_VersBytes = 32;
constexpr uint32_t kNwX_AddrBytes = 4;
constexpr uint32_t kNwX_PicFmtBytes = 8;
constexpr uint32_t kNwX_AddrPortBytes = 8;
constexpr uint32_t kNwX_RouteBytes = 12;
constexpr uint32_t kNwX_InfoBytes = 12;
constexpr uint32_t kNwX_StatementMax = 65535;
// The duration field's place inside the information record's data.
constexpr uint32_t kNwX_InfoDurationOffset = 4;

// Packet entry: time u16 (cs of recording time, modulo 65536), length u16,
// then that many bytes of one media-flow packet. 0xFFFF escapes into one or
// more record sections instead.
constexpr uint32_t kAVF_EntryHeadBytes = 4;
constexpr uint16_t kAVF_Escape = 0xFFFF;
constexpr uint32_t kAVF_MaxPacket = 1400;

// Ports of session parties are keyed with their high byte flipped, so a
// playback party never meets a live one of the same address.
constexpr uint16_t kAVF_SessionPortFlip = 0xFF00;

inline uint32_t avf_nwx_head(uint8_t type, uint32_t length)
{
    return static_cast<uint32_t>(type) << 24 | (length & kNwX_MaxLength);
}

// The kind as readers take it: 3 and 4 are the old forms of 0x83 and 0x84.
inline uint8_t avf_kind_normal(uint8_t kind)
{
    if (kind == kAVF_KindSelfOld) return kAVF_KindSelf;
    if (kind == kAVF_KindSessionOld) return kAVF_KindSession;
    return kind;
}

void avf_pack_header(const T_AVF_fH* h, uint8_t out[kAVF_HeaderBytes]);
void avf_unpack_header(const uint8_t in[kAVF_HeaderBytes], T_AVF_fH* h);
