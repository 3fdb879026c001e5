// sec_random_16: at its first draw the generator keys AES-128 with
//   generator constant XOR sec_hash_16(seed 1) XOR 16 kernel bytes
// and starts from AES(sec_hash_16(seed 2) XOR 16 more kernel bytes). Every
// draw XORs a big-endian counter into the first word of the last output and
// enciphers it. The seeds alone (clock values) would make keys guessable,
// hence the kernel bytes; the counter never wraps: after 2^32 - 1 draws the
// generator keys itself afresh.
#include "crypto/sec_random.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_settings.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "host/random.h"
#include "platform/bytes.h"
#include "platform/log.h"

static uint32_t g_sec_random_s1;  // local time in seconds at start-up
static uint32_t g_sec_random_s2;  // milliseconds since start-up
static uint8_t g_last[16];        // last output block
static uint32_t g_count;          // draws under the current key; 0: not keyed
static T_AesCtx g_gen;

void sec_random_init(uint32_t seed1, uint32_t seed2)
{
    g_sec_random_s1 = seed1;
    g_sec_random_s2 = seed2;
    g_count = 0;
}

static void sec_random_key()
{
    uint8_t fresh[32], seed[4], hashed[16], key[16];
    if (!host_random_bytes(fresh, sizeof fresh)) {
        ttp_os_log("!sec_random: kernel randomness unavailable, keys follow the clock seeds\n");
        memset(fresh, 0, sizeof fresh);
    }
    sec_wipe(&g_gen, sizeof g_gen);   // the old key's schedule
    be_put32(seed, g_sec_random_s1);
    sec_hash_16(seed, 4, hashed);
    const uint8_t* c = crypto_generator_constant();
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(c[i] ^ hashed[i] ^ fresh[i]);
    aes_enc_key(key, 16, &g_gen);
    be_put32(seed, g_sec_random_s2);
    sec_hash_16(seed, 4, g_last);
    for (int i = 0; i < 16; ++i) g_last[i] ^= fresh[16 + i];
    aes_enc_blk(g_last, g_last, &g_gen);
    sec_wipe(fresh, sizeof fresh);
    sec_wipe(hashed, sizeof hashed);
    sec_wipe(key, sizeof key);
    g_count = 0;
}

void sec_random_16(uint8_t out[16])
{
    if (g_count == 0 || g_count == UINT32_MAX) sec_random_key();
    ++g_count;
    be_put32(g_last, be_get32(g_last) ^ g_count);
    aes_enc_blk(g_last, g_last, &g_gen);
    memcpy(out, g_last, 16);
}
