// UMAC-32 / UHASH-32. Keying derives the NH key, polynomial key, inner-product
// keys, translation word and pad key from a chained AES stream; hashing runs
// NH over 1024-byte chunks (nh.cpp), a polynomial modulo 2^64 - 59 over the
// chunk values of long messages, and an inner product modulo 2^36 - 5; the
// tag XORs the hash with one word of an AES pad cached per nonce group.
// The one-shot forms read only the message: the last partial NH block is
// zero-padded in a local buffer, never in the caller's memory.
#include "crypto/umac.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/nh.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"

namespace {

constexpr uint64_t P64 = 0xFFFFFFFFFFFFFFC5ull;  // 2^64 - 59
constexpr uint64_t P36 = 0x0000000FFFFFFFFBull;  // 2^36 - 5
constexpr uint64_t M36 = 0x0000000FFFFFFFFFull;
constexpr uint32_t CHUNK = 1024;                 // NH chunk, bytes
constexpr uint32_t STEP = 128;                   // streaming NH step, bytes

// The program's own derivation: X = 15 zero bytes and the index; repeatedly
// X = AES_K(X), appending each X (the last one cut).
void kdf_chained(const uint8_t rk[AES_UMAC_ROUND_KEY_BYTES], uint8_t index, uint8_t* out, uint32_t n)
{
    uint8_t x[16] = {};
    x[15] = index;
    while (n > 0) {
        aes(x, x, rk);
        const uint32_t k = n < 16 ? n : 16;
        memcpy(out, x, k);
        out += k;
        n -= k;
    }
    sec_wipe(x, sizeof x);
}

const T_UmacKdf k_native_kdf = {kdf_chained, 0, 1, 2, 3, 128};
const T_UmacKdf* g_kdf = &k_native_kdf;

// (acc * key + data) mod p64, kept below 2^64 but not necessarily below p64.
// key < 2^57, so acc * key < 2^121 and one fold of 2^64 = 59 leaves < 2^66.
inline uint64_t poly_mul_add(uint64_t acc, uint64_t key, uint64_t data)
{
    const unsigned __int128 t = static_cast<unsigned __int128>(acc) * key;
    const unsigned __int128 s = static_cast<unsigned __int128>(static_cast<uint64_t>(t >> 64)) * 59u +
                                static_cast<uint64_t>(t) + data;
    const uint64_t hi = static_cast<uint64_t>(s >> 64);  // at most 2
    const uint64_t lo = static_cast<uint64_t>(s);
    uint64_t r = lo + hi * 59;
    if (r < lo) r += 59;  // wrapped past 2^64 once more; r is tiny now
    return r;
}

// One chunk value into the polynomial. A value whose top 32 bits are all
// ones is not a valid coefficient; it goes in as the marker p64 - 1 followed
// by the value less 59.
inline uint64_t poly_add(uint64_t acc, uint64_t key, uint64_t y)
{
    if ((y >> 32) == 0xFFFFFFFFu) {
        acc = poly_mul_add(acc, key, P64 - 1);
        return poly_mul_add(acc, key, y - 59);
    }
    return poly_mul_add(acc, key, y);
}

inline uint32_t inner_product(const T_UhashCtx* h, uint64_t y)
{
    const uint64_t t = h->ip_key[0] * (y >> 48) + h->ip_key[1] * ((y >> 32) & 0xFFFF) +
                       h->ip_key[2] * ((y >> 16) & 0xFFFF) + h->ip_key[3] * (y & 0xFFFF);
    uint64_t r = (t & M36) + 5 * (t >> 36);
    if (r >= P36) r -= P36;
    return static_cast<uint32_t>(r) ^ h->ip_trans;
}

// NH of bytes that end a chunk (fewer than 32 past the last full block),
// the partial block zero-padded locally.
inline uint64_t nh_tail(const uint32_t* key, const uint8_t* p, uint32_t len)
{
    const uint32_t full = len & ~31u;
    uint64_t y = full ? nh_blocks(key, p, full) : 0;
    if (len > full) {
        uint8_t last[32] = {};
        memcpy(last, p + full, len - full);
        y += nh_blocks(key + full / 4, last, 32);
        sec_wipe(last, sizeof last);   // the message may be a password
    }
    return y;
}

uint32_t uhash_value(const T_UhashCtx* h, const uint8_t* msg, uint32_t len)
{
    if (len <= CHUNK) return inner_product(h, nh_tail(h->nh_key, msg, len) + 8ull * len);
    uint64_t acc = 1;
    for (uint32_t off = 0; off < len; off += CHUNK) {
        const uint32_t l = len - off < CHUNK ? len - off : CHUNK;
        acc = poly_add(acc, h->poly_key, nh_tail(h->nh_key, msg + off, l) + 8ull * l);
    }
    if (acc >= P64) acc -= P64;
    return inner_product(h, acc);
}

void key_uhash(T_UhashCtx* h, const uint8_t rk[AES_UMAC_ROUND_KEY_BYTES], const T_UmacKdf& kdf)
{
    memset(static_cast<void*>(h), 0, sizeof *h);
    uint8_t t[CHUNK];
    kdf.derive(rk, kdf.nh_index, t, CHUNK);
    for (int i = 0; i < 256; ++i) h->nh_key[i] = be_get32(t + 4 * i);
    kdf.derive(rk, kdf.poly_index, t, 96);
    h->poly_key = be_get64(t) & 0x01FFFFFF01FFFFFFull;
    kdf.derive(rk, kdf.ip_index, t, 96);
    for (int i = 0; i < 4; ++i) h->ip_key[i] = be_get64(t + 32 + 8 * i) % P36;
    kdf.derive(rk, kdf.trans_index, t, 4);
    h->ip_trans = be_get32(t);
    sec_wipe(t, sizeof t);
    uhash_reset(h);
}

template <class T>
T* aligned_new()
{
    auto* block = static_cast<uint8_t*>(malloc(sizeof(T) + 32));
    if (!block) return nullptr;
    const size_t d = 32 - (reinterpret_cast<uintptr_t>(block) & 31);  // 1..32
    uint8_t* p = block + d;
    p[-1] = static_cast<uint8_t>(d);
    return new (p) T{};
}

template <class T>
void aligned_delete(T* ctx)
{
    if (!ctx) return;
    auto* p = reinterpret_cast<uint8_t*>(ctx);
    const uint8_t d = p[-1];
    sec_wipe(p, sizeof(T));
    free(p - d);
}

// Streaming: closes the full first-or-later chunk into the polynomial.
void close_chunk(T_UhashCtx* h)
{
    h->poly_acc = poly_add(h->poly_acc, h->poly_key, h->nh_sum + 8ull * CHUNK);
    h->nh_sum = 0;
    h->chunk_bytes = 0;
}

// Streaming: n bytes (a multiple of 32, inside the current chunk) through NH.
void nh_feed(T_UhashCtx* h, const uint8_t* p, uint32_t n)
{
    if (h->chunk_bytes == CHUNK) close_chunk(h);
    h->nh_sum += nh_blocks(h->nh_key + h->chunk_bytes / 4, p, n);
    h->chunk_bytes += n;
}

}  // namespace

// ---------------------------------------------------------------------------

size_t umac_ctx_size() { return sizeof(T_UmacCtx); }

void umac_new_key(T_UmacCtx* ctx, const uint8_t key[16])
{
    const T_UmacKdf& kdf = *g_kdf;
    uint8_t rk[AES_UMAC_ROUND_KEY_BYTES];
    aes_setup(key, rk);
    key_uhash(&ctx->hash, rk, kdf);
    uint8_t pad_key[16];
    kdf.derive(rk, kdf.pad_index, pad_key, 16);
    aes_setup(pad_key, ctx->pad_key);
    memset(ctx->cached_nonce, 0, sizeof ctx->cached_nonce);
    aes(ctx->cached_nonce, ctx->pad_cache, ctx->pad_key);
    sec_wipe(rk, sizeof rk);
    sec_wipe(pad_key, sizeof pad_key);
}

T_UmacCtx* umac_new(const uint8_t key[16])
{
    T_UmacCtx* ctx = aligned_new<T_UmacCtx>();
    if (ctx) umac_new_key(ctx, key);
    return ctx;
}

int umac_delete(T_UmacCtx* ctx)
{
    aligned_delete(ctx);
    return 1;
}

int umac(T_UmacCtx* ctx, const uint8_t* msg, int32_t len, uint8_t tag[4], const uint8_t nonce[8])
{
    uint8_t wide[16] = {};
    memcpy(wide, nonce, 8);
    return umac_nonce16(ctx, msg, len, tag, wide);
}

int umac_nonce16(T_UmacCtx* ctx, const uint8_t* msg, int32_t len, uint8_t tag[4], const uint8_t nonce[16])
{
    const uint32_t h = len > 0 ? uhash_value(&ctx->hash, msg, static_cast<uint32_t>(len)) : 0;
    // Nonces that differ only in the two low bits of byte 7 share one pad
    // block and use different words of it.
    uint8_t block[16];
    memcpy(block, nonce, 16);
    block[7] &= 0xFC;
    if (memcmp(block, ctx->cached_nonce, 16) != 0) {
        aes(block, ctx->pad_cache, ctx->pad_key);
        memcpy(ctx->cached_nonce, block, 16);
    }
    const uint32_t i = nonce[7] & 3;
    be_put32(tag, h ^ be_get32(ctx->pad_cache + 4 * i));
    return 1;
}

T_UhashCtx* uhash_alloc(const uint8_t key[16])
{
    T_UhashCtx* h = aligned_new<T_UhashCtx>();
    if (!h) return nullptr;
    uint8_t rk[AES_UMAC_ROUND_KEY_BYTES];
    aes_setup(key, rk);
    key_uhash(h, rk, *g_kdf);
    sec_wipe(rk, sizeof rk);
    return h;
}

int uhash_free(T_UhashCtx* ctx)
{
    aligned_delete(ctx);
    return 1;
}

void uhash_reset(T_UhashCtx* h)
{
    h->buf_fill = 0;
    h->chunk_bytes = 0;
    h->nh_sum = 0;
    h->poly_acc = 1;
    h->msg_len = 0;
}

void uhash_update(T_UhashCtx* h, const uint8_t* data, uint32_t len)
{
    if (len == 0) return;
    h->msg_len += len;
    if (h->buf_fill > 0) {
        const uint32_t k = len < STEP - h->buf_fill ? len : STEP - h->buf_fill;
        memcpy(h->nh_buf + h->buf_fill, data, k);
        h->buf_fill += k;
        data += k;
        len -= k;
        if (h->buf_fill < STEP) return;
        nh_feed(h, h->nh_buf, STEP);
        h->buf_fill = 0;
    }
    // Whole 128-byte steps straight from the caller's data. A chunk that has
    // just filled stays open until more data arrives: a message of exactly
    // 1024 bytes takes the short path.
    while (len >= STEP) {
        if (h->chunk_bytes == CHUNK) close_chunk(h);
        uint32_t n = len & ~(STEP - 1);
        if (n > CHUNK - h->chunk_bytes) n = CHUNK - h->chunk_bytes;
        nh_feed(h, data, n);
        data += n;
        len -= n;
    }
    if (len > 0) memcpy(h->nh_buf, data, len);
    h->buf_fill = len;
}

void uhash_final(T_UhashCtx* h, uint8_t out[4])
{
    const uint32_t rem = h->buf_fill;
    uint64_t y;
    if (h->msg_len <= CHUNK) {
        y = h->nh_sum + nh_tail(h->nh_key + h->chunk_bytes / 4, h->nh_buf, rem) + 8ull * h->msg_len;
    } else {
        if (h->chunk_bytes == CHUNK) close_chunk(h);
        if (h->chunk_bytes + rem > 0) {
            const uint64_t last = h->nh_sum + nh_tail(h->nh_key + h->chunk_bytes / 4, h->nh_buf, rem) +
                                  8ull * (h->chunk_bytes + rem);
            h->poly_acc = poly_add(h->poly_acc, h->poly_key, last);
        }
        y = h->poly_acc;
        if (y >= P64) y -= P64;
    }
    be_put32(out, inner_product(h, y));
    sec_wipe(h->nh_buf, sizeof h->nh_buf);   // held message bytes, passwords among them
    uhash_reset(h);
}

int uhash(T_UhashCtx* h, const uint8_t* msg, uint32_t len, uint8_t out[4])
{
    if (len == 0) return 0;
    be_put32(out, uhash_value(h, msg, len));
    uhash_reset(h);
    return 1;
}

void umac_kdf_for_tests(const T_UmacKdf* kdf) { g_kdf = kdf ? kdf : &k_native_kdf; }
