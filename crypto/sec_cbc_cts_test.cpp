// Sealing: every length from 16 to 1413 against OpenSSL 3's AES-128-CBC-CTS
// in its CS2 arrangement with a zero IV, on both AES paths; the stolen
// layout built by hand from single AES blocks; refusals of short input; and
// per-thread schedule caches that give the same bytes as a fresh key set-up.
#include "crypto/sec_cbc_cts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "crypto/aes.h"
#include "tests/support/crypto/crypto_test_util.h"
#include "tests/support/crypto/openssl_cts.h"

namespace {

class SealPaths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (GetParam() && !aes_hw_available()) GTEST_SKIP() << "CPU has no AES instructions";
        prev_ = aes_hw_select(GetParam());
    }
    void TearDown() override { aes_hw_select(prev_); }
    int prev_ = 0;
};

TEST_P(SealPaths, EqualsOpenSslCs2ForEveryLength16To1413)
{
    std::mt19937 rng(1413 + GetParam());
    for (int32_t len = 16; len <= 1413; ++len) {
        uint8_t key[16];
        fill_random(rng, key, 16);
        std::vector<uint8_t> plain(static_cast<size_t>(len));
        fill_random(rng, plain.data(), plain.size());

        std::vector<uint8_t> buf = plain;  // exact size: ASan sees any stray access
        ASSERT_EQ(sec_encrypt(buf.data(), len, key), 1);
        const std::vector<uint8_t> want = openssl_cts(key, plain, true);
        ASSERT_EQ(want.size(), plain.size()) << "OpenSSL refused length " << len;
        ASSERT_EQ(to_hex(buf), to_hex(want)) << "encrypt, length " << len;

        ASSERT_EQ(sec_decrypt(buf.data(), len, key), 1);
        ASSERT_EQ(to_hex(buf), to_hex(plain)) << "decrypt, length " << len;

        // Decryption also of what OpenSSL made, against OpenSSL's decryption.
        std::vector<uint8_t> other(static_cast<size_t>(len));
        fill_random(rng, other.data(), other.size());
        const std::vector<uint8_t> back = openssl_cts(key, other, false);
        ASSERT_EQ(sec_decrypt(other.data(), len, key), 1);
        ASSERT_EQ(to_hex(other), to_hex(back)) << "decrypt of random bytes, length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(TableAndInstructions, SealPaths, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Instructions" : "Tables"; });

// The arrangement by hand: 16 bytes are one block; 17 bytes end with the full
// block AES(B0 XOR (P1, 15 zeros)) followed by the first byte of B0 = AES(P0).
TEST(Seal, StolenBlockLayout)
{
    const auto key = from_hex("000102030405060708090a0b0c0d0e0f");
    T_AesCtx enc{};
    ASSERT_EQ(aes_enc_key(key.data(), 16, &enc), 1);
    uint8_t msg[17];
    for (int i = 0; i < 17; ++i) msg[i] = static_cast<uint8_t>(0xA0 + i);

    uint8_t b0[16];
    aes_enc_blk(msg, b0, &enc);
    uint8_t one[16];
    memcpy(one, msg, 16);
    ASSERT_EQ(sec_encrypt(one, 16, key.data()), 1);
    EXPECT_EQ(to_hex(one, 16), to_hex(b0, 16));

    uint8_t d[16];
    memcpy(d, b0, 16);
    d[0] ^= msg[16];
    uint8_t last[16];
    aes_enc_blk(d, last, &enc);
    uint8_t buf[17];
    memcpy(buf, msg, 17);
    ASSERT_EQ(sec_encrypt(buf, 17, key.data()), 1);
    EXPECT_EQ(to_hex(buf, 16), to_hex(last, 16));
    EXPECT_EQ(buf[16], b0[0]);
}

TEST(Seal, RefusesShortInputWithoutTouchingIt)
{
    const uint8_t key[16] = {1};
    for (int32_t len = 0; len < 16; ++len) {
        std::vector<uint8_t> buf(static_cast<size_t>(len) + 1, 0x77);  // +1: never empty storage
        EXPECT_EQ(sec_encrypt(buf.data(), len, key), 0) << len;
        EXPECT_EQ(sec_decrypt(buf.data(), len, key), 0) << len;
        for (uint8_t b : buf) ASSERT_EQ(b, 0x77) << len;
    }
    EXPECT_EQ(sec_encrypt(nullptr, 32, key), 0);
    EXPECT_EQ(sec_decrypt(nullptr, 32, key), 0);
    uint8_t b[16] = {};
    EXPECT_EQ(sec_encrypt(b, -5, key), 0);
}

// Alternating keys on one thread and different keys on two threads at once
// give exactly what a fresh key set-up gives.
TEST(Seal, ScheduleCachesFollowTheKey)
{
    std::mt19937 rng(99);
    uint8_t k1[16], k2[16];
    fill_random(rng, k1, 16);
    fill_random(rng, k2, 16);
    std::vector<uint8_t> plain(1400);
    fill_random(rng, plain.data(), plain.size());
    const std::vector<uint8_t> want1 = openssl_cts(k1, plain, true);
    const std::vector<uint8_t> want2 = openssl_cts(k2, plain, true);

    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> a = plain;
        sec_encrypt(a.data(), 1400, (i & 1) ? k2 : k1);
        ASSERT_EQ(a, (i & 1) ? want2 : want1) << i;
        sec_decrypt(a.data(), 1400, (i & 1) ? k2 : k1);
        ASSERT_EQ(a, plain) << i;
    }

    auto worker = [&](const uint8_t* key, const std::vector<uint8_t>* want, bool* ok) {
        *ok = true;
        for (int i = 0; i < 500 && *ok; ++i) {
            std::vector<uint8_t> a = plain;
            sec_encrypt(a.data(), 1400, key);
            *ok = (a == *want);
            sec_decrypt(a.data(), 1400, key);
            *ok = *ok && (a == plain);
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(worker, k1, &want1, &ok1), t2(worker, k2, &want2, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
