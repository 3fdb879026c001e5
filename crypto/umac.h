// UMAC-32 and its hash half UHASH-32, in the form that predates RFC 4418:
// the same NH / polynomial / inner-product stages, keyed through a chained
// AES stream (kdf) with its own index values, and an empty message hashing
// to 0 in umac. Every transport packet and endpoint ticket carries a UMAC
// tag; UHASH under the checksum key is the checksum and key-derivation hash.
// A context is used by one thread at a time (the transport's lock, or the
// main thread for the checksum context).
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

struct alignas(32) T_UhashCtx {
    uint32_t nh_key[256];   // NH key words (from big-endian bytes)
    uint8_t nh_buf[128];    // streaming: message bytes waiting for NH
    uint32_t buf_fill;      // bytes waiting in nh_buf
    uint32_t chunk_bytes;   // bytes of the current 1024-byte chunk through NH
    uint64_t nh_sum;        // running NH value of the current chunk
    uint64_t poly_key;      // masked polynomial key
    uint64_t poly_acc;      // polynomial hash so far, 1 after a reset
    uint64_t ip_key[4];     // inner-product keys, each below 2^36 - 5
    uint32_t ip_trans;      // XORed into the final hash
    uint32_t msg_len;       // bytes added since the last reset
};

struct alignas(32) T_UmacCtx {
    T_UhashCtx hash;
    uint8_t pad_cache[16];                         // AES of cached_nonce under the pad key
    uint8_t cached_nonce[16];                      // the nonce, low 2 bits of byte 7 clear
    uint8_t pad_key[AES_UMAC_ROUND_KEY_BYTES];     // round keys of the pad key
};

// Heap contexts: a block 32 bytes larger than the context, which starts at
// the first multiple of 32 after the block's start; the byte before it holds
// that distance. Null when memory is short.
T_UmacCtx* umac_new(const uint8_t key[16]);
int umac_delete(T_UmacCtx* ctx);  // accepts null; returns 1
// For callers that embed a context: place it in umac_ctx_size() + 31 bytes
// at the first 32-byte boundary, then key it with umac_new_key.
size_t umac_ctx_size();
void umac_new_key(T_UmacCtx* ctx, const uint8_t key[16]);

// Writes the 4-byte tag of len bytes (0 or less: the hash is 0) under the
// 8-byte nonce; returns 1. Nothing outside the message is read or written.
int umac(T_UmacCtx* ctx, const uint8_t* msg, int32_t len, uint8_t tag[4], const uint8_t nonce[8]);
// The same under a 16-byte nonce: bytes 8 to 15 fill the pad block where
// umac puts zeros, so umac's tag is this one's with those bytes zero; the
// low 2 bits of byte 7 still pick the word.
int umac_nonce16(T_UmacCtx* ctx, const uint8_t* msg, int32_t len, uint8_t tag[4], const uint8_t nonce[16]);

T_UhashCtx* uhash_alloc(const uint8_t key[16]);
int uhash_free(T_UhashCtx* ctx);  // accepts null; returns 1
void uhash_reset(T_UhashCtx* ctx);
void uhash_update(T_UhashCtx* ctx, const uint8_t* data, uint32_t len);
// Writes the hash of the bytes added since the last reset (an empty message
// gives the translation word) and resets.
void uhash_final(T_UhashCtx* ctx, uint8_t out[4]);
// One-shot hash of len >= 1 bytes; leaves the context reset. Length 0 is
// refused (returns 0, out untouched): callers treat the empty message.
int uhash(T_UhashCtx* ctx, const uint8_t* msg, uint32_t len, uint8_t out[4]);

// Test-only seam: keying derives its material through this function with
// these indices instead of the program's chained stream, so that the hash
// can be held against implementations of the standardised key derivation.
// derive(round_keys, index, out, n) writes n bytes. Null restores the
// program's own derivation. Never used by the program itself.
struct T_UmacKdf {
    void (*derive)(const uint8_t round_keys[AES_UMAC_ROUND_KEY_BYTES], uint8_t index, uint8_t* out,
                   uint32_t n);
    uint8_t nh_index, poly_index, ip_index, trans_index, pad_index;
};
void umac_kdf_for_tests(const T_UmacKdf* kdf);
