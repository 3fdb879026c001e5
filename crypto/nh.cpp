// NH kernels. The AVX2 kernel adds key to message for two 32-byte blocks at
// once, gathers the low halves (words 0-3) and high halves (words 4-7) of both
// blocks into two registers and multiplies them lane by lane: four 32x32->64
// products per instruction. SSE2 does the same for one block with two
// products per instruction. NH dominates the cost of every transport tag.
#include "crypto/nh.h"

#include <cstring>

#include "platform/dk_assert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DK_NH_X86 1
#endif

static inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t nh_blocks_portable(const uint32_t* key, const uint8_t* msg, size_t bytes)
{
    uint64_t sum = 0;
    for (size_t off = 0; off < bytes; off += 32, key += 8, msg += 32) {
        uint32_t t[8];
        for (int i = 0; i < 8; ++i) t[i] = load_le32(msg + 4 * i) + key[i];
        sum += uint64_t(t[0]) * t[4] + uint64_t(t[1]) * t[5] + uint64_t(t[2]) * t[6] +
               uint64_t(t[3]) * t[7];
    }
    return sum;
}

#ifdef DK_NH_X86

int nh_has_sse2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? 1 : 0;
}

int nh_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
}

__attribute__((target("sse2"))) static inline __m128i nh_step_sse2(__m128i acc, const uint32_t* key,
                                                                   const uint8_t* msg)
{
    const __m128i a = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(msg)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
    const __m128i b = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(msg + 16)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4)));
    acc = _mm_add_epi64(acc, _mm_mul_epu32(a, b));  // t0*t4, t2*t6
    return _mm_add_epi64(acc, _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));  // t1*t5, t3*t7
}

__attribute__((target("sse2"))) uint64_t nh_blocks_sse2(const uint32_t* key, const uint8_t* msg,
                                                        size_t bytes)
{
    __m128i acc = _mm_setzero_si128();
    for (size_t off = 0; off < bytes; off += 32)
        acc = nh_step_sse2(acc, key + off / 4, msg + off);
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return lanes[0] + lanes[1];
}

__attribute__((target("avx2"))) uint64_t nh_blocks_avx2(const uint32_t* key, const uint8_t* msg,
                                                        size_t bytes)
{
    __m256i acc = _mm256_setzero_si256();
    size_t off = 0;
    for (; off + 64 <= bytes; off += 64) {
        const __m256i t0 =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(msg + off)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + off / 4)));
        const __m256i t1 =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(msg + off + 32)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + off / 4 + 8)));
        const __m256i lo = _mm256_permute2x128_si256(t0, t1, 0x20);  // words 0-3 of both blocks
        const __m256i hi = _mm256_permute2x128_si256(t0, t1, 0x31);  // words 4-7 of both blocks
        acc = _mm256_add_epi64(acc, _mm256_mul_epu32(lo, hi));
        acc = _mm256_add_epi64(acc, _mm256_mul_epu32(_mm256_srli_epi64(lo, 32), _mm256_srli_epi64(hi, 32)));
    }
    __m128i acc2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (off < bytes) acc2 = nh_step_sse2(acc2, key + off / 4, msg + off);  // one block left
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc2);
    return lanes[0] + lanes[1];
}

using NhKernel = uint64_t (*)(const uint32_t*, const uint8_t*, size_t);

static NhKernel pick_kernel()
{
    if (nh_has_avx2()) return nh_blocks_avx2;
    if (nh_has_sse2()) return nh_blocks_sse2;
    return nh_blocks_portable;
}

uint64_t nh_blocks(const uint32_t* key, const uint8_t* msg, size_t bytes)
{
    DK_ASSERT(bytes % 32 == 0);
    static const NhKernel kernel = pick_kernel();
    return kernel(key, msg, bytes);
}

#else  // other architectures: the portable kernel only

int nh_has_sse2() { return 0; }
int nh_has_avx2() { return 0; }
uint64_t nh_blocks_sse2(const uint32_t* key, const uint8_t* msg, size_t bytes)
{
    return nh_blocks_portable(key, msg, bytes);
}
uint64_t nh_blocks_avx2(const uint32_t* key, const uint8_t* msg, size_t bytes)
{
    return nh_blocks_portable(key, msg, bytes);
}
uint64_t nh_blocks(const uint32_t* key, const uint8_t* msg, size_t bytes)
{
    DK_ASSERT(bytes % 32 == 0);
    return nh_blocks_portable(key, msg, bytes);
}

#endif
