// The checksum context g_sec_uhash_ctx (UHASH under the checksum key of
// crypto_settings) and the hashes built on it. sec_hash_4 hashes in one shot;
// sec_checksum_b streams the data through a local 128-byte buffer. The
// chained 16-byte hashes use the streaming form so that their prefixes never
// need a joined copy of the data.
#include "crypto/sec_hash.h"

#include <cstring>

#include "crypto/crypto_settings.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "crypto/umac.h"

static T_UhashCtx* g_sec_uhash_ctx;  // main thread only

void sec_hash_4_init()
{
    if (!g_sec_uhash_ctx) g_sec_uhash_ctx = uhash_alloc(crypto_checksum_key());
}

void sec_hash_4_shutdown()
{
    uhash_free(g_sec_uhash_ctx);
    g_sec_uhash_ctx = nullptr;
}

void sec_init(uint32_t seed1, uint32_t seed2)
{
    sec_hash_4_init();
    sec_random_init(seed1, seed2);
}

void sec_shutdown() { sec_hash_4_shutdown(); }

int sec_hash_4(const uint8_t* data, int32_t len, uint8_t out[4])
{
    memset(out, 0, 4);
    if (!g_sec_uhash_ctx) return 0;
    if (len > 0) uhash(g_sec_uhash_ctx, data, static_cast<uint32_t>(len), out);
    return 1;
}

int sec_checksum_b(const uint8_t* data, int32_t len, uint8_t out[4])
{
    memset(out, 0, 4);
    if (!g_sec_uhash_ctx) return 0;
    if (len <= 0) return 1;  // the streaming form would give the translation word
    uint8_t piece[128];
    uhash_reset(g_sec_uhash_ctx);
    for (int32_t off = 0; off < len; off += 128) {
        const int32_t n = len - off < 128 ? len - off : 128;
        memcpy(piece, data + off, static_cast<size_t>(n));
        uhash_update(g_sec_uhash_ctx, piece, static_cast<uint32_t>(n));
    }
    sec_wipe(piece, sizeof piece);
    uhash_final(g_sec_uhash_ctx, out);
    return 1;
}

int sec_checksum(const uint8_t* data, int32_t len, uint8_t out[4], int32_t room)
{
    const int64_t rounded = (static_cast<int64_t>(len) + 31) & ~int64_t(31);
    if (rounded < room) return sec_hash_4(data, len, out);
    return sec_checksum_b(data, len, out);
}

// Writes the four chained rounds; prefix (or null) is hashed after the
// earlier outputs and before the data.
static int chained16(const uint8_t* prefix, const uint8_t* data, uint32_t len, uint8_t out[16])
{
    memset(out, 0, 16);
    if (!g_sec_uhash_ctx) return 0;
    for (uint32_t k = 0; k < 4; ++k) {
        uhash_reset(g_sec_uhash_ctx);
        uhash_update(g_sec_uhash_ctx, out, 4 * k);
        if (prefix) uhash_update(g_sec_uhash_ctx, prefix, 16);
        uhash_update(g_sec_uhash_ctx, data, len);
        uhash_final(g_sec_uhash_ctx, out + 4 * k);
    }
    return 1;
}

int sec_hash_16(const uint8_t* data, uint32_t len, uint8_t out[16])
{
    return chained16(nullptr, data, len, out);
}

int sec_keyhash16(const uint8_t* key, const uint8_t* data, uint32_t len, uint8_t out[16])
{
    return chained16(key, data, len, out);
}

int sec_str2key16(const char* text, uint8_t out[16])
{
    return sec_hash_16(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)), out);
}

int sec_str2pkey16(const char* text, uint8_t out[16])
{
    uint8_t masked[5];
    uint32_t n = 0;
    for (; n < 5 && text[n] != '\0'; ++n) {
        const uint8_t m = static_cast<uint8_t>(text[n]) & 0x18;
        if (m == 0) break;
        masked[n] = m;
    }
    return sec_hash_16(masked, n, out);
}
