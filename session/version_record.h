// The packed version record a client sends its peers (T_NwXVers, 32 bytes)
// and the per-party user record recordings carry (T_NwXUser, 52 bytes),
// with their unpacked forms. Peers choose codecs and private chat from the
// numbers and the build byte, so those stay as every peer expects; the text
// is this program's own. Any thread; no state.
#pragma once
#include <cstdint>

constexpr int32_t kNwXVersBytes = 32;
constexpr int32_t kNwXUserBytes = 52;

// Packed, as on the wire:
//   0   1  low 4 bits: major version
//   1   1  high 4 bits: minor; low 4 bits: sub-version
//   2   2  bits 15-12: release stage; bits 11-0: build number
//   4  16  version text, NUL-terminated
//  20   1  client build byte
//  21  11  second text, NUL-terminated
struct T_NwXVers {
    uint8_t bytes[kNwXVersBytes];
};

// Unpacked (kept in each T_CC for the peer); 35 bytes.
struct T_NwXVersU {
    uint8_t valid;
    uint8_t major, minor, sub;
    uint16_t build;
    uint8_t stage;
    char text[16];
    uint8_t client_build;
    char text2[11];
};

struct T_NwXUser {
    char name[20];
    uint32_t address;   // logical media address of the party
    uint32_t sac;
    uint16_t port;      // logical media port
};

// The local record: version 3.2.5, stage 1, build 0x093, client build 47,
// "NoExpire", with this program's version text.
void CC_Make_Local_nwX_vers(T_NwXVers* out);
void CC_Read_nwX_vers(const T_NwXVers* in, T_NwXVersU* out);
void CC_Write_nwX_vers(const T_NwXVersU* in, T_NwXVers* out);

//   0  20  user name, NUL-terminated
//  20   8  zero
//  28   4  logical media address
//  32   4  session access code
//  36  12  zero
//  48   2  logical media port
//  50   2  not written
void CC_Write_nwX_user(const T_NwXUser* in, uint8_t out[kNwXUserBytes]);
void CC_Read_nwX_user(const uint8_t in[kNwXUserBytes], T_NwXUser* out);
