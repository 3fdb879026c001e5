// UMAC-32 / UHASH-32. The hash stages are held against Nettle and the RFC
// 4418 vectors with the standard key derivation swapped in through the test
// seam; the program's own derivation is checked block by block against
// OpenSSL AES, and golden tags of it are frozen.
#include "crypto/umac.h"

#include <gtest/gtest.h>
#include <nettle/umac.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/nh.h"
#include "platform/bytes.h"
#include "tests/support/common/assert_death.h"
#include "tests/support/crypto/crypto_test_util.h"

namespace {

// RFC 4418 KDF: block i (from 1) = AES_K(index as 8 bytes || i as 8 bytes).
void kdf_counter(const uint8_t rk[AES_UMAC_ROUND_KEY_BYTES], uint8_t index, uint8_t* out, uint32_t n)
{
    for (uint64_t i = 1; n > 0; ++i) {
        uint8_t x[16] = {};
        x[7] = index;
        be_put64(x + 8, i);
        aes(x, x, rk);
        const uint32_t k = n < 16 ? n : 16;
        memcpy(out, x, k);
        out += k;
        n -= k;
    }
}

const T_UmacKdf k_standard_kdf = {kdf_counter, 1, 2, 3, 4, 0};

struct StandardKdf {
    StandardKdf() { umac_kdf_for_tests(&k_standard_kdf); }
    ~StandardKdf() { umac_kdf_for_tests(nullptr); }
};

// The key and nonce of the RFC 4418 test vectors.
const uint8_t* const k_rfc_key = reinterpret_cast<const uint8_t*>("abcdefghijklmnop");
const uint8_t* const k_rfc_nonce = reinterpret_cast<const uint8_t*>("bcdefghi");

struct TagCase {
    std::string msg;
    const char* tag;
};

struct UmacDeleter {
    void operator()(T_UmacCtx* c) const { umac_delete(c); }
};
using UmacPtr = std::unique_ptr<T_UmacCtx, UmacDeleter>;

std::string tag_hex(T_UmacCtx* ctx, const uint8_t* msg, size_t len, const uint8_t nonce[8])
{
    uint8_t tag[4];
    EXPECT_EQ(umac(ctx, msg, static_cast<int32_t>(len), tag, nonce), 1);
    return to_hex(tag, 4);
}

// The streaming hash XOR the pad word (the tag of the empty message) gives
// the tag of a non-empty message as the standard defines it.
std::string streamed_tag_hex(T_UmacCtx* ctx, const uint8_t* msg, size_t len, size_t piece,
                             const uint8_t nonce[8])
{
    uhash_reset(&ctx->hash);
    for (size_t off = 0; off < len; off += piece)
        uhash_update(&ctx->hash, msg + off, static_cast<uint32_t>(len - off < piece ? len - off : piece));
    uint8_t h[4], pad[4];
    uhash_final(&ctx->hash, h);
    umac(ctx, msg, 0, pad, nonce);
    be_put32(h, be_get32(h) ^ be_get32(pad));
    return to_hex(h, 4);
}

std::string nettle_tag_hex(const uint8_t key[16], const uint8_t* msg, size_t len, const uint8_t nonce[8])
{
    umac32_ctx n;
    umac32_set_key(&n, key);
    umac32_set_nonce(&n, 8, nonce);
    umac32_update(&n, len, msg);
    uint8_t tag[4];
    umac32_digest(&n, 4, tag);
    return to_hex(tag, 4);
}

TEST(UmacStandardKdf, MatchesNettleOnRandomMessages)
{
    StandardKdf seam;
    std::mt19937 rng(4418);
    std::vector<size_t> lengths = {1, 2, 31, 32, 33, 127, 128, 129, 1000, 1023, 1024, 1025,
                                   1400, 2047, 2048, 2049, 3000, 4096, 19999, 20000};
    for (int i = 0; i < 200; ++i) lengths.push_back(1 + rng() % 20000);
    const size_t pieces[] = {1, 127, 128, 1000, 1024};
    uint8_t key[16], nonce[8];
    UmacPtr ctx;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (i % 10 == 0) {  // a new key every ten messages
            fill_random(rng, key, 16);
            ctx.reset(umac_new(key));
            ASSERT_TRUE(ctx);
        }
        fill_random(rng, nonce, 8);
        std::vector<uint8_t> msg(lengths[i]);
        fill_random(rng, msg.data(), msg.size());
        const std::string want = nettle_tag_hex(key, msg.data(), msg.size(), nonce);
        ASSERT_EQ(tag_hex(ctx.get(), msg.data(), msg.size(), nonce), want) << "length " << msg.size();
        const size_t piece = pieces[i % 5];
        ASSERT_EQ(streamed_tag_hex(ctx.get(), msg.data(), msg.size(), piece, nonce), want)
            << "streamed, length " << msg.size() << " in pieces of " << piece;
    }
}

// The empty message is left out: the standard hashes it as one zero-padded
// block, this form as the hash value 0.
TEST(UmacStandardKdf, ReproducesRfc4418Vectors)
{
    StandardKdf seam;
    const uint8_t* key = k_rfc_key;
    const uint8_t* nonce = k_rfc_nonce;
    UmacPtr ctx(umac_new(key));
    ASSERT_TRUE(ctx);
    const TagCase cases[] = {
        {std::string(3, 'a'), "3b91d102"},
        {std::string(1 << 10, 'a'), "599b350b"},
        {std::string(1 << 15, 'a'), "58dcf532"},
        {std::string(1 << 20, 'a'), "db6364d1"},
        {"abc", "abf3a3a0"},
    };
    std::string abc500;
    for (int i = 0; i < 500; ++i) abc500 += "abc";
    for (const TagCase& c : cases) {
        const auto* m = reinterpret_cast<const uint8_t*>(c.msg.data());
        EXPECT_EQ(tag_hex(ctx.get(), m, c.msg.size(), nonce), c.tag) << c.msg.size();
        EXPECT_EQ(streamed_tag_hex(ctx.get(), m, c.msg.size(), 333, nonce), c.tag) << c.msg.size();
    }
    // One more, long enough for the polynomial stage, against Nettle.
    const auto* m = reinterpret_cast<const uint8_t*>(abc500.data());
    EXPECT_EQ(tag_hex(ctx.get(), m, abc500.size(), nonce), nettle_tag_hex(key, m, abc500.size(), nonce));
}

// The program's own derivation, checked piece by piece against OpenSSL: the
// chained stream AES_K(X), AES_K(AES_K(X)), ... from X = 15 zeros and the index.
std::vector<uint8_t> openssl_chain(const uint8_t key[16], uint8_t index, int blocks)
{
    EVP_CIPHER_CTX* o = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(o, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(o, 0);
    std::vector<uint8_t> out;
    uint8_t x[16] = {};
    x[15] = index;
    for (int i = 0; i < blocks; ++i) {
        int n = 0;
        EVP_EncryptUpdate(o, x, &n, x, 16);
        out.insert(out.end(), x, x + 16);
    }
    EVP_CIPHER_CTX_free(o);
    return out;
}

TEST(Umac, OwnKeyDerivationIsTheChainedAesStream)
{
    const auto key = from_hex("8f1e2d3c4b5a69788796a5b4c3d2e1f0");
    UmacPtr ctx(umac_new(key.data()));
    ASSERT_TRUE(ctx);
    const T_UhashCtx& h = ctx->hash;

    const auto nh = openssl_chain(key.data(), 0, 64);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.nh_key[i], be_get32(&nh[4 * i])) << "NH key word " << i;
    const auto poly = openssl_chain(key.data(), 1, 1);
    EXPECT_EQ(h.poly_key, be_get64(poly.data()) & 0x01FFFFFF01FFFFFFull);
    EXPECT_EQ(h.poly_acc, 1u);
    const auto ip = openssl_chain(key.data(), 2, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.ip_key[i], be_get64(&ip[32 + 8 * i]) % 0xFFFFFFFFBull) << "IP key " << i;
    EXPECT_EQ(h.ip_trans, be_get32(openssl_chain(key.data(), 3, 1).data()));

    // Pad: K' = first block of index 128; pad block = AES_K'(nonce with the
    // two low bits of byte 7 cleared, then 8 zeros); nonce byte 7 AND 3
    // picks the word. The empty message's tag is that word alone.
    const auto kp = openssl_chain(key.data(), 128, 1);
    const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 0x4A};
    uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 0x48};
    EVP_CIPHER_CTX* o = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(o, EVP_aes_128_ecb(), nullptr, kp.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(o, 0);
    int n = 0;
    EVP_EncryptUpdate(o, block, &n, block, 16);
    EVP_CIPHER_CTX_free(o);
    for (uint8_t low = 0; low < 4; ++low) {
        uint8_t nn[8];
        memcpy(nn, nonce, 8);
        nn[7] = static_cast<uint8_t>(0x48 | low);
        EXPECT_EQ(tag_hex(ctx.get(), nullptr, 0, nn), to_hex(block + 4 * low, 4)) << int(low);
    }
}

// A 16-byte nonce fills the whole pad block (byte 7's low bits cleared,
// still picking the word); with its last 8 bytes zero it is umac's nonce.
TEST(Umac, SixteenByteNonceFillsThePadBlock)
{
    const auto key = from_hex("8f1e2d3c4b5a69788796a5b4c3d2e1f0");
    UmacPtr ctx(umac_new(key.data()));
    ASSERT_TRUE(ctx);
    const auto kp = openssl_chain(key.data(), 128, 1);
    EVP_CIPHER_CTX* o = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(o, EVP_aes_128_ecb(), nullptr, kp.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(o, 0);
    const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 0x4B, 0, 0, 0, 0, 0, 0, 1, 0x80};
    uint8_t block[16];
    memcpy(block, nonce, 16);
    block[7] = 0x48;
    int n = 0;
    EVP_EncryptUpdate(o, block, &n, block, 16);
    EVP_CIPHER_CTX_free(o);
    uint8_t tag[4];
    ASSERT_EQ(umac_nonce16(ctx.get(), nullptr, 0, tag, nonce), 1);
    EXPECT_EQ(to_hex(tag, 4), to_hex(block + 4 * 3, 4)) << "the empty message's tag is the picked pad word";

    std::mt19937 rng(7);
    std::vector<uint8_t> msg(300);
    fill_random(rng, msg.data(), msg.size());
    uint8_t wide[16] = {};
    memcpy(wide, nonce, 8);
    uint8_t a[4], b[4];
    umac(ctx.get(), msg.data(), 300, a, nonce);
    umac_nonce16(ctx.get(), msg.data(), 300, b, wide);
    EXPECT_EQ(to_hex(a, 4), to_hex(b, 4));
    wide[15] = 1;
    umac_nonce16(ctx.get(), msg.data(), 300, b, wide);
    EXPECT_NE(to_hex(a, 4), to_hex(b, 4)) << "the second half counts";
}

// Frozen tags of the program's own derivation (every peer must compute
// these); the stages behind them are pinned by the tests above.
TEST(Umac, GoldenTagsOfOwnDerivation)
{
    const uint8_t* key = k_rfc_key;
    const uint8_t* nonce = k_rfc_nonce;
    UmacPtr ctx(umac_new(key));
    ASSERT_TRUE(ctx);
    const TagCase cases[] = {
        {"", "46f7f828"},
        {std::string(3, 'a'), "d7a83a9a"},
        {std::string(1024, 'a'), "d190f287"},
        {std::string(1025, 'a'), "6643f58c"},
        {std::string(1400, 'a'), "2ac421a0"},
        {std::string(1 << 15, 'a'), "5dec1f7c"},
        {"abc", "c8770665"},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(tag_hex(ctx.get(), reinterpret_cast<const uint8_t*>(c.msg.data()), c.msg.size(), nonce),
                  c.tag)
            << c.msg.size();
    T_UhashCtx* h = uhash_alloc(key);
    ASSERT_NE(h, nullptr);
    uint8_t out[4];
    ASSERT_EQ(uhash(h, reinterpret_cast<const uint8_t*>("abc"), 3, out), 1);
    EXPECT_EQ(to_hex(out, 4), "8e80fe4d");
    uhash_final(h, out);  // empty message: the translation word
    EXPECT_EQ(to_hex(out, 4), "09332d5c");
    uhash_free(h);
}

TEST(Umac, StreamingEqualsOneShotForAnySplit)
{
    std::mt19937 rng(7);
    const uint8_t key[16] = {7, 7, 7};
    T_UhashCtx* h = uhash_alloc(key);
    ASSERT_NE(h, nullptr);
    for (uint32_t len : {1u, 31u, 32u, 33u, 128u, 1024u, 1025u, 2048u, 3000u, 5000u}) {
        std::vector<uint8_t> msg(len);
        fill_random(rng, msg.data(), len);
        uint8_t one[4];
        ASSERT_EQ(uhash(h, msg.data(), len, one), 1);
        for (uint32_t piece : {1u, 127u, 128u, 1000u, 1024u}) {
            uhash_reset(h);
            for (uint32_t off = 0; off < len; off += piece)
                uhash_update(h, msg.data() + off, len - off < piece ? len - off : piece);
            uint8_t streamed[4];
            uhash_final(h, streamed);
            EXPECT_EQ(to_hex(streamed, 4), to_hex(one, 4)) << len << " in pieces of " << piece;
        }
    }
    uint8_t untouched[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(uhash(h, reinterpret_cast<const uint8_t*>("x"), 0, untouched), 0);
    EXPECT_EQ(to_hex(untouched, 4), "abababab");
    uhash_free(h);
}

// The checksum context turns passwords into keys: once a streamed hash is
// final, none of its message bytes wait in the context.
TEST(Umac, FinalKeepsNoMessageBytesInTheContext)
{
    const uint8_t key[16] = {3};
    T_UhashCtx* h = uhash_alloc(key);
    ASSERT_NE(h, nullptr);
    // A short password; a step fed to NH with a tail left over; pieces that
    // leave several steps' bytes behind in the buffer.
    for (uint32_t len : {7u, 200u, 1500u}) {
        for (uint32_t piece : {1u, 60u, 1500u}) {
            SCOPED_TRACE(::testing::Message() << len << " in pieces of " << piece);
            const std::vector<uint8_t> msg(len, 'p');
            for (uint32_t off = 0; off < len; off += piece)
                uhash_update(h, msg.data() + off, len - off < piece ? len - off : piece);
            uint8_t tag[4];
            uhash_final(h, tag);
            size_t left = 0;
            for (uint8_t b : h->nh_buf) left += b != 0;
            EXPECT_EQ(left, 0u);
        }
    }
    uhash_free(h);
}

// Nothing after the message is read as data or written: a guard region
// right behind it keeps its bytes, and the tag does not depend on them.
TEST(Umac, OneShotLeavesBytesAfterMessageAlone)
{
    const uint8_t key[16] = {1};
    const uint8_t nonce[8] = {};
    UmacPtr ctx(umac_new(key));
    for (size_t len = 1; len <= 100; ++len) {
        std::vector<uint8_t> a(len + 32, 0x5C), b(len + 32, 0xC5);
        for (size_t i = 0; i < len; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
        const std::string ta = tag_hex(ctx.get(), a.data(), len, nonce);
        ASSERT_EQ(ta, tag_hex(ctx.get(), b.data(), len, nonce)) << len;
        for (size_t i = len; i < len + 32; ++i) ASSERT_EQ(a[i], 0x5C) << len;
        uint8_t o1[4], o2[4];
        uhash(&ctx->hash, a.data(), static_cast<uint32_t>(len), o1);
        uhash(&ctx->hash, b.data(), static_cast<uint32_t>(len), o2);
        ASSERT_EQ(memcmp(o1, o2, 4), 0);
        for (size_t i = len; i < len + 32; ++i) ASSERT_EQ(a[i], 0x5C) << len;
    }
}

TEST(Umac, HeapAndEmbeddedContextsAreAlignedAndAgree)
{
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const uint8_t nonce[8] = {0, 0, 0, 0, 0, 0, 1, 2};
    const uint8_t msg[] = "a transport packet";
    UmacPtr heap(umac_new(key));
    ASSERT_TRUE(heap);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.get()) % 32, 0u);
    const uint8_t d = reinterpret_cast<uint8_t*>(heap.get())[-1];
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 32);

    std::vector<uint8_t> store(umac_ctx_size() + 31);
    auto* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(store.data()) + 31) & ~uintptr_t(31));
    auto* embedded = new (at) T_UmacCtx{};
    umac_new_key(embedded, key);
    EXPECT_EQ(tag_hex(embedded, msg, sizeof msg, nonce), tag_hex(heap.get(), msg, sizeof msg, nonce));
    // Re-keying in place starts afresh: keyed with another key and back.
    const uint8_t other[16] = {1};
    umac_new_key(embedded, other);
    EXPECT_NE(tag_hex(embedded, msg, sizeof msg, nonce), tag_hex(heap.get(), msg, sizeof msg, nonce));
    umac_new_key(embedded, key);
    EXPECT_EQ(tag_hex(embedded, msg, sizeof msg, nonce), tag_hex(heap.get(), msg, sizeof msg, nonce));
    EXPECT_EQ(umac_delete(nullptr), 1);
    EXPECT_EQ(uhash_free(nullptr), 1);
}

// An NH value whose top 32 bits are all ones enters the polynomial as the
// marker p64 - 1 and then the value less 59. Random keys never reach it, so
// the seam supplies an NH key that does, and the result is checked against
// the rule computed directly in 128-bit arithmetic.
void kdf_marker(const uint8_t[AES_UMAC_ROUND_KEY_BYTES], uint8_t index, uint8_t* out, uint32_t n)
{
    memset(out, 0, n);
    if (index == 10) {  // NH key: words 0, 4 = 2^32 - 1 and words 1, 5 = 2^16
        be_put32(out + 0, 0xFFFFFFFF);
        be_put32(out + 16, 0xFFFFFFFF);
        be_put32(out + 4, 0x10000);
        be_put32(out + 20, 0x10000);
    } else if (index == 11) {
        be_put64(out, 0x0123456701234567ull);
    } else if (index == 12) {
        for (int i = 0; i < 4; ++i) be_put64(out + 32 + 8 * i, 0x123456789ull * (i + 1));
    } else if (index == 13) {
        be_put32(out, 0x0BADF00D);
    }
}

TEST(Umac, MarkerRuleForNhValuesWithTopWordAllOnes)
{
    const T_UmacKdf marker = {kdf_marker, 10, 11, 12, 13, 14};
    umac_kdf_for_tests(&marker);
    const uint8_t key[16] = {};
    T_UhashCtx* h = uhash_alloc(key);
    umac_kdf_for_tests(nullptr);
    ASSERT_NE(h, nullptr);

    using u128 = unsigned __int128;
    const u128 p64 = (u128(1) << 64) - 59;
    const uint64_t k = 0x0123456701234567ull;
    // A zero chunk of 1024 bytes: (2^32 - 1)^2 + 2^16 * 2^16 + 8 * 1024.
    const uint64_t y = 0xFFFFFFFE00000001ull + 0x100000000ull + 8192;
    ASSERT_EQ(y >> 32, 0xFFFFFFFFull);
    u128 a = 1;
    for (int chunk = 0; chunk < 2; ++chunk) {
        a = (a * k + (p64 - 1)) % p64;
        a = (a * k + (y - 59)) % p64;
    }
    const uint64_t big = static_cast<uint64_t>(a);
    uint64_t t = 0;
    for (int i = 0; i < 4; ++i) t += 0x123456789ull * (i + 1) * ((big >> (48 - 16 * i)) & 0xFFFF);
    const uint32_t want = static_cast<uint32_t>(t % 0xFFFFFFFFBull) ^ 0x0BADF00Du;

    std::vector<uint8_t> zeros(2048, 0);
    uint8_t out[4];
    ASSERT_EQ(uhash(h, zeros.data(), 2048, out), 1);
    EXPECT_EQ(be_get32(out), want);
    uhash_reset(h);
    uhash_update(h, zeros.data(), 2048);
    uhash_final(h, out);
    EXPECT_EQ(be_get32(out), want);
    uhash_free(h);
}

TEST(Nh, KernelsAgree)
{
    std::mt19937 rng(32);
    uint32_t key[256];
    for (uint32_t& w : key) w = rng();
    std::vector<uint8_t> msg(1024);
    fill_random(rng, msg.data(), msg.size());
    for (size_t bytes = 32; bytes <= 1024; bytes += 32) {
        const uint64_t want = nh_blocks_portable(key, msg.data(), bytes);
        EXPECT_EQ(nh_blocks(key, msg.data(), bytes), want) << bytes;
        if (nh_has_sse2()) {
            EXPECT_EQ(nh_blocks_sse2(key, msg.data(), bytes), want) << bytes;
        }
        if (nh_has_avx2()) {
            EXPECT_EQ(nh_blocks_avx2(key, msg.data(), bytes), want) << bytes;
        }
    }
}

// NH works on whole 32-byte blocks; the caller pads the last one. A length
// that is not a multiple of 32 would read key words past the block.
TEST(NhDeathTest, PartialBlockStops)
{
    uint32_t key[16] = {};
    uint8_t msg[64] = {};
    DK_EXPECT_ASSERT("bytes % 32 == 0", nh_blocks(key, msg, 48));
}

}  // namespace
