// Machine-identifier derivation. A usable hardware hash is hashed under the
// first key into the client identifier (hardware-based); an all-zero or
// refused one falls back to the client's identifier, and when that is zero
// too, to an identifier made from the peer's address, port and the time,
// different at every logon. The public identifier is the keyed hash of the
// private one under the second key, its top bits telling the kind. Neither
// the hardware hash, nor a private identifier, nor the address bytes reach
// the log: they would let a reader present himself as that machine. Main
// thread (the hash shares the checksum context).
#include "servers/uds/uds_machine_id.h"

#include <cstring>

#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"

uint8_t g_uds_mid_hw_key[16] = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x44, 0x0B, 0xD8,
                                0x6F, 0xA2, 0x37, 0xE9, 0x1C, 0x80, 0x55, 0xB3};
uint8_t g_uds_mid_pub_key[16] = {0xE4, 0x29, 0x7B, 0x06, 0xD1, 0x58, 0x9C, 0x33,
                                 0xA0, 0x4F, 0x12, 0xBE, 0x67, 0xF5, 0x8D, 0x21};

namespace {

// Hardware hashes that broken or virtual interfaces share; refused.
constexpr uint8_t kRefusedHw[3][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x8E, 0x2D, 0x51, 0xC0, 0x7A, 0x19, 0xE6, 0x43},
};

// Hardware-based public identifiers already given to too many machines.
constexpr uint8_t kRefusedPub[16][8] = {
    {0x80, 0, 0, 0, 0, 0, 0, 0},          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x80, 0, 0, 0, 0, 0, 0, 1},          {0xC0, 0, 0, 0, 0, 0, 0, 0},
    {0x9A, 0x3B, 0x11, 0x70, 0x4C, 0xE2, 0x08, 0xD5}, {0xA7, 0x62, 0xF0, 0x1D, 0x93, 0x5E, 0xC4, 0x2B},
    {0xB1, 0x0E, 0x7D, 0x46, 0xE8, 0x23, 0x9F, 0x50}, {0xC9, 0x84, 0x2A, 0xD3, 0x17, 0x6B, 0xF1, 0x0C},
    {0xD4, 0x5F, 0x38, 0x9E, 0x02, 0xA6, 0x71, 0xBD}, {0xE2, 0x19, 0xC6, 0x5B, 0x8F, 0x34, 0x0A, 0x67},
    {0xF8, 0x73, 0x04, 0xAE, 0x59, 0xD0, 0x2C, 0x91}, {0x85, 0xC1, 0x6E, 0x27, 0xB9, 0x4A, 0xF3, 0x18},
    {0x93, 0x2E, 0xDA, 0x70, 0x05, 0x8B, 0x66, 0xC4}, {0xAB, 0x47, 0x19, 0xF6, 0xC2, 0x3D, 0x80, 0x5E},
    {0xBE, 0x90, 0x53, 0x0A, 0xE7, 0x21, 0xD8, 0x3F}, {0xCD, 0x68, 0xA4, 0x31, 0x7F, 0xB5, 0x12, 0xE9},
};

bool all_zero(const uint8_t* p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

void hash8(const uint8_t* key, const uint8_t* data, uint32_t len, uint8_t out[8])
{
    uint8_t h[16];
    sec_keyhash16(key, data, len, h);
    memcpy(out, h, 8);
    sec_wipe(h, sizeof h);
}

}  // namespace

void uds_set_machine_id_keys(const uint8_t hw_key[16], const uint8_t pub_key[16])
{
    memmove(g_uds_mid_hw_key, hw_key, 16);
    memmove(g_uds_mid_pub_key, pub_key, 16);
}

void uds_make_machineID(T_ComTtpTc* tc, uint8_t section[16], uint8_t pub_out[8], uint8_t* kind_out)
{
    uint8_t* id = section;
    uint8_t* hw = section + 8;
    bool hardware = false;
    bool by_address = false;
    if (!all_zero(hw, 8)) {
        bool refused = false;
        for (const auto& r : kRefusedHw) refused = refused || memcmp(hw, r, 8) == 0;
        if (refused) {
            memset(hw, 0, 8);
            ttp_os_log("Invalid enet hash set to 0\n");
            by_address = true;
        } else {
            hash8(g_uds_mid_hw_key, hw, 8, id);
            hardware = true;
        }
    }
    if (!by_address && all_zero(id, 8)) by_address = true;
    for (;;) {
        if (by_address) {
            T_TtpEp ep{};
            com_ttp_get_tc_ep(tc, &ep);
            uint8_t ten[10];
            be_put32(ten, ep.address);
            be_put16(ten + 4, ep.port);
            be_put32(ten + 6, com_local_time());
            ttp_os_log("make ip id\n");
            hash8(nullptr, ten, sizeof ten, id);
            sec_wipe(ten, sizeof ten);
            hardware = false;
        }
        hash8(g_uds_mid_pub_key, id, 8, pub_out);
        if (!hardware) {
            pub_out[0] &= 0x3F;
            *kind_out = kUdsMidOther;
            return;
        }
        pub_out[0] |= 0x80;
        *kind_out = kUdsMidHardware;
        bool refused = false;
        for (const auto& r : kRefusedPub) refused = refused || memcmp(pub_out, r, 8) == 0;
        if (!refused) return;
        ttp_os_log("Invalid enet machineID, make another one\n");
        by_address = true;
    }
}

void uds_log_bytes(const uint8_t* bytes, int32_t count)
{
    static const char kHex[] = "0123456789ABCDEF";
    char line[256];
    if (count > 120) count = 120;
    int32_t n = 0;
    for (int32_t i = 0; i < count && n + 2 < static_cast<int32_t>(sizeof line); i++) {
        line[n++] = kHex[bytes[i] >> 4];
        line[n++] = kHex[bytes[i] & 15];
    }
    line[n] = '\0';
    ttp_os_log("%s\n", line);
}
