// Keystream of the party chat cipher. From the packet's random bytes R0..R3:
// a 32-bit fold A of them, a byte k starting at R3 and a shift register f.
// Each byte is XORed with k and the top byte of f; f then shifts by 1 to 8
// bits (from k) and takes in the plaintext byte; every 4 bytes a byte c is
// picked from R (by two bits e of f, refreshed every 16 bytes, and the byte
// position), inverted by the top bit of b (A or NOT A, reloaded every 128
// bytes and shifted each time), and stirred into k two bits at a time.
// Header bytes come from ttp_random: they need variety, not secrecy; the
// keys come from the key generator.
#include "crypto/party_cipher.h"

#include <cstring>

#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/timebase.h"

namespace {

// Multiplier that folds the four random bytes into A; every party that
// exchanges these packets uses the same value.
constexpr uint32_t QDH_FOLD = 0x9E37;

struct Keystream {
    uint8_t r[4];
    uint32_t a;  // fold of r
    uint32_t f;  // shift register
    uint32_t b;  // inversion bits
    uint8_t k;   // key byte
    uint8_t c;   // stirring byte
    uint8_t e;   // 2 bits
};

Keystream keystream_start(const uint8_t r[4])
{
    Keystream s{};
    memcpy(s.r, r, 4);
    for (int i = 0; i < 4; ++i) s.a = (s.a * QDH_FOLD) ^ r[i];
    s.k = r[3];
    return s;
}

inline uint8_t keystream_mask(const Keystream& s) { return static_cast<uint8_t>(s.k ^ (s.f >> 24)); }

// Advances past byte j whose plaintext was p.
inline void keystream_advance(Keystream& s, uint32_t j, uint8_t p)
{
    s.f <<= (s.k & 7) + 1;
    if (j % 4 == 0) {
        if (j % 16 == 0) {
            s.e = static_cast<uint8_t>((s.f >> 27) & 3);
            if (j % 128 == 0) s.b = (j & 128) ? ~s.a : s.a;
        }
        s.c = s.r[s.e ^ ((j >> 2) & 3)];
        if (s.b & 0x80000000u) s.c ^= 0xFF;
        s.b <<= 1;
    }
    s.f ^= p;
    s.k = static_cast<uint8_t>((s.k << 2) ^ s.c);
    s.c >>= 2;
}

}  // namespace

void ENC_QDH_GetNewKey(uint8_t* buf, uint16_t count)
{
    uint8_t block[16];
    for (uint16_t off = 0; off < count; off += 16) {
        sec_random_16(block);
        const uint16_t n = count - off < 16 ? static_cast<uint16_t>(count - off) : 16;
        memcpy(buf + off, block, n);
    }
    sec_wipe(block, sizeof block);
}

void ENC_QDH_Set_Encrypt(T_QdhKeys* party, uint8_t flag, const uint8_t* key)
{
    if (!party) return;
    party->send_flag = flag;
    if (key) memcpy(party->send_key, key, 4);
}

void ENC_QDH_Set_Decrypt(T_QdhKeys* party, uint8_t flag, const uint8_t* key)
{
    if (!party) return;
    party->recv_flag = flag;
    if (key) memcpy(party->recv_key, key, 4);
}

int ENC_QDH_Encrypt(const uint8_t* plain, uint16_t* len, const uint8_t key[4], uint8_t* out,
                    uint16_t capacity)
{
    if (capacity < QDH_HEADER_BYTES || !out) {
        *len = 0;
        return 0;
    }
    const uint16_t n = *len < capacity - QDH_HEADER_BYTES ? *len : capacity - QDH_HEADER_BYTES;
    uint8_t r[4];
    for (uint8_t& x : r) x = static_cast<uint8_t>(ttp_random());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(r[i] ^ key[i]);
    Keystream s = keystream_start(r);
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t p = plain[j];
        out[QDH_HEADER_BYTES + j] = static_cast<uint8_t>(p ^ keystream_mask(s));
        keystream_advance(s, j, p);
    }
    *len = static_cast<uint16_t>(n + QDH_HEADER_BYTES);
    return 1;
}

int ENC_QDH_Decrypt(uint8_t* buf, uint16_t* len, const uint8_t key[4])
{
    if (!buf) return 0;
    if (*len < QDH_HEADER_BYTES) {
        *len = 0;
        return 0;
    }
    uint8_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(buf[i] ^ key[i]);
    Keystream s = keystream_start(r);
    const uint32_t n = *len - QDH_HEADER_BYTES;
    // Moving each byte 4 places down never overwrites a byte not yet read.
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t p = static_cast<uint8_t>(buf[QDH_HEADER_BYTES + j] ^ keystream_mask(s));
        buf[j] = p;
        keystream_advance(s, j, p);
    }
    *len = static_cast<uint16_t>(n);
    return 1;
}
