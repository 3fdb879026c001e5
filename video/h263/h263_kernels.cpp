// The plain builds of the inner loops and the choice of build at start-up.
#include "video/h263/h263_kernels.h"

#include <cstring>

#include "video/h263/h263_tables.h"

namespace {

// Zero levels bypass dequant_level and stay 0; the others are clamped to -127..128 first, so
// dequant_level is given nothing outside that range.
void dequant(const int16_t* levels, int16_t* c, int quant)
{
    for (int i = 0; i < 64; ++i) {
        const int l = levels[i];
        c[i] = l == 0 ? 0 : static_cast<int16_t>(dequant_level(l < -127 ? -127 : l > 128 ? 128 : l, quant));
    }
}

// Estimates how much a 16x16 block varies from 32 samples, taken from every second row and every
// fourth column, as the sum of their absolute distances from the mean.
int activity(const uint8_t* p, int stride)
{
    int sum = 0;
    for (int r = 0; r < 16; r += 2)
        for (int c = 0; c < 16; c += 4) sum += p[r * stride + c];
    // Times 8 over 256 is a division by the 32 samples: a flat block of 100 sums to 3200, giving a
    // mean of 100 and an activity of 0.
    const int m = (sum * 8) >> 8;
    int a = 0;
    for (int r = 0; r < 16; r += 2)
        for (int c = 0; c < 16; c += 4) {
            const int d = p[r * stride + c] - m;
            a += d < 0 ? -d : d;
        }
    return a;
}

// Only ref has a stride; block is packed at 16 bytes a row.
int sad16(const uint8_t* ref, int stride, const uint8_t* block)
{
    int sad = 0;
    for (int r = 0; r < 16; ++r) {
        const uint8_t* a = ref + r * stride;
        const uint8_t* b = block + r * 16;
        for (int c = 0; c < 16; ++c) {
            const int d = a[c] - b[c];
            sad += d < 0 ? -d : d;
        }
    }
    return sad;
}

// A nonzero hx also reads the column right of the block, and a nonzero hy the row below it, so
// those samples must exist. The flags are only tested for nonzero: -1 acts like 1. With rounding
// 1, ties go down: 10 and 11 average to 11 normally, but to 10 then.
void interpolate(uint8_t* dst, int ds, const uint8_t* s, int stride, int hx, int hy, int size, int rounding)
{
    if (!hx && !hy) {
        for (int r = 0; r < size; ++r) std::memcpy(dst + r * ds, s + r * stride, static_cast<size_t>(size));
    } else if (hx && !hy) {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                dst[r * ds + c] = static_cast<uint8_t>((s[r * stride + c] + s[r * stride + c + 1] + 1 - rounding) >> 1);
    } else if (!hx && hy) {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                dst[r * ds + c] =
                    static_cast<uint8_t>((s[r * stride + c] + s[(r + 1) * stride + c] + 1 - rounding) >> 1);
    } else {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                dst[r * ds + c] = static_cast<uint8_t>((s[r * stride + c] + s[r * stride + c + 1] +
                                                        s[(r + 1) * stride + c] + s[(r + 1) * stride + c + 1] + 2 -
                                                        rounding) >> 2);
    }
}

void interpolate_pair(uint8_t* da, uint8_t* db, int ds, const uint8_t* sa, const uint8_t* sb, int stride, int hx, int hy,
                      int rounding)
{
    interpolate(da, ds, sa, stride, hx, hy, 8, rounding);
    interpolate(db, ds, sb, stride, hx, hy, 8, rounding);
}

inline int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Division by 8 and by 4 truncating toward zero, without a branch.
inline int div8(int a) { return (a + ((a >> 31) & 7)) >> 3; }
// The bias of 3 applies to negative values only: -5 becomes -2 and shifts to -1, where a plain
// shift would give -2.
inline int div4(int a) { return (a + ((a >> 31) & 3)) >> 2; }

// The filter across an edge for n positions. Strength 0 leaves a position
// unchanged (d1 and lim are 0). Every result comes from the unfiltered
// samples.
void filter_run(uint8_t* s0, uint8_t* s1, uint8_t* s2, uint8_t* s3, int S, int n)
{
    for (int i = 0; i < n; ++i) {
        const int a0 = s0[i], a1 = s1[i], a2 = s2[i], a3 = s3[i];
        const int d = div8(a0 - 4 * a1 + 4 * a2 - a3);
        const int ad = d < 0 ? -d : d;
        // The correction grows with the step up to S, then falls back to zero at 2 * S, so that
        // large steps, likely real picture edges, survive. With S = 6, a step of 3 corrects by 3,
        // 8 by 4 and 12 by 0.
        const int over = 2 * (ad - S);
        int mag = ad - (over > 0 ? over : 0);
        mag = mag > 0 ? mag : 0;
        const int d1 = d < 0 ? -mag : mag;
        const int half = d1 >> 1;  // arithmetic: an odd negative d1 rounds away from zero
        const int lim = half < 0 ? -half : half;
        // The outer samples move by at most half the inner correction. With S = 6, the samples
        // 100, 100, 110, 110 give d1 = 3, lim = 1 and d2 = -2 limited to -1, hence 101, 103, 107,
        // 109.
        int d2 = div4(a0 - a3);
        d2 = d2 > lim ? lim : d2 < -lim ? -lim : d2;
        s1[i] = static_cast<uint8_t>(clip255(a1 + d1));
        s2[i] = static_cast<uint8_t>(clip255(a2 - d1));
        s0[i] = static_cast<uint8_t>(clip255(a0 - d2));
        s3[i] = static_cast<uint8_t>(clip255(a3 + d2));
    }
}

// p is the first row below the edge; two rows on each side are read and written. Each strength
// covers 8 columns, and runs are always 8 wide, so n must be a multiple of 8.
void deblock_h(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n)
{
    for (int i = 0; i < n; i += 8)
        filter_run(p - 2 * stride + i, p - stride + i, p + i, p + stride + i, strength[i / 8], 8);
}

// Filters vertical edges 8 columns apart, the first just left of p. Each edge has two strengths,
// one per 8 rows, so n may not exceed 16. An edge touches only two columns on either side, so
// neighbouring edges don't affect each other.
void deblock_v(uint8_t* p, ptrdiff_t stride, const uint8_t (*strength)[2], int edges, int n)
{
    for (int k = 0; k < edges; ++k) {
        uint8_t* q = p + 8 * k;
        for (int i = 0; i < n; ++i, q += stride) filter_run(q - 2, q - 1, q, q + 1, strength[k][i / 8], 1);
    }
}

void store_intra(uint8_t* dst, int stride, const int16_t* rec)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) dst[r * stride + c] = static_cast<uint8_t>(clip255(rec[r * 8 + c]));
}

// Clipping follows the addition: 250 plus a residual of 20 is stored as 255 instead of wrapping to
// 14.
void store_inter(uint8_t* dst, int stride, const uint8_t* pred, int ps, const int16_t* rec)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            dst[r * stride + c] = static_cast<uint8_t>(clip255(pred[r * ps + c] + rec[r * 8 + c]));
}

int detect()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // AVX2 is required here too, because table_for installs the AVX2 entries before the AVX-512
    // ones.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return kKernelAvx512;
    if (__builtin_cpu_supports("avx2")) return kKernelAvx2;
    return kKernelSse2;
#else
    return kKernelScalar;
#endif
}

// Each level is laid over the one below, so an entry that a faster fill leaves alone keeps its
// slower build. The fills must therefore run in ascending order.
CodecKernels table_for(int level)
{
    CodecKernels k{};
    fill_scalar_kernels(k);
#if defined(__x86_64__) || defined(__i386__)
    if (level >= kKernelSse2) fill_sse2_kernels(k);
    if (level >= kKernelAvx2) fill_avx2_kernels(k);
    if (level >= kKernelAvx512) fill_avx512_kernels(k);
#endif
    return k;
}

}  // namespace

// Sets the same twelve functions as the initialiser of g_kernels, so a change to one list belongs
// in the other.
void fill_scalar_kernels(CodecKernels& k)
{
    k.idct = idct_scalar;
    k.fdct_intra = fdct_intra_scalar;
    k.fdct_inter = fdct_inter_scalar;
    k.dequant = dequant;
    k.activity = activity;
    k.sad16 = sad16;
    k.interpolate = interpolate;
    k.deblock_h = deblock_h;
    k.deblock_v = deblock_v;
    k.store_intra = store_intra;
    k.store_inter = store_inter;
    k.interpolate_pair = interpolate_pair;
}

// The static local makes detection run once, on the first call.
int best_kernel_level()
{
    static const int level = detect();
    return level;
}

// Plain until the codec is set up (initCodec installs the best build).
CodecKernels g_kernels = {idct_scalar, fdct_intra_scalar, fdct_inter_scalar, dequant,     activity,
                          sad16,       interpolate,       deblock_h,         deblock_v,   store_intra,
                          store_inter, interpolate_pair};

int select_kernels(int level)
{
    // Clamps the request to 0..best, so a build the processor lacks is never installed; the caller
    // learns the level really used from the return value.
    const int chosen = level < best_kernel_level() ? (level < 0 ? 0 : level) : best_kernel_level();
    g_kernels = table_for(chosen);
    return chosen;
}
