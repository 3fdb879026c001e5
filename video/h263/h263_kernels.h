// The codec's inner loops behind one table of entry points, in four
// builds: plain C++ (the reference every other build must equal bit for
// bit), SSE2 (always present on x86-64), AVX2 and AVX-512 (each chosen at
// run time when the processor has it). Entries a build has no own version
// of fall back to the next lower build.
#pragma once
#include <cstddef>
#include <cstdint>

enum KernelLevel { kKernelScalar = 0, kKernelSse2 = 1, kKernelAvx2 = 2, kKernelAvx512 = 3 };

// A quantiser's forward factors: the 64 factors m[u * 8 + y], the two
// zero-block limits, then the factors laid out for 16-bit multiply-add
// lanes: for the first pass, per u and pair p of rows, (m[u][2p],
// m[u][2p+1]) four times; for the second, per pair p, (m[v][2p],
// m[v][2p+1]) for v 0..3, then for v 4..7; and for a second pass over
// folded rows, (m[v][0], m[v][1]) and then (m[v][2], m[v][3]) for the even
// v 0, 2, 4, 6, then both for the odd v 1, 3, 5, 7.
//
// Each row of factors is mirrored, m[u][7 - y] = (-1)^u m[u][y], so a pass
// may fold its inputs first (s[y] = a[y] + a[7 - y] for the even u,
// d[y] = a[y] - a[7 - y] for the odd) and multiply four of them instead of
// eight. The folded values stay within 16 bits for residuals of at most
// 255 in magnitude (samples, or samples less a prediction).
constexpr int kFdctLimitSample = 64, kFdctLimitColumn = 65;
constexpr int kFdctFirstPairs = 72, kFdctSecondPairs = 72 + 256, kFdctSecondFolded = 72 + 256 + 64;
constexpr int kFdctFactors = 72 + 256 + 64 + 32;

struct CodecKernels {
    // Inverse transform of one block (see h263_transform.h).
    void (*idct)(const int16_t* coef, int16_t* out);
    // Forward transform and quantisation of one 8 x 8 block with the
    // quantiser's factors (64, then the two zero-block limits: an inter
    // block whose largest |sample| is at most factors[kFdctLimitSample], or
    // whose largest column sum of |sample| is at most
    // factors[kFdctLimitColumn], has no significant first-pass value and so
    // only zero levels); levels in raster order. Intra: returns 1 when
    // an AC level is not 0 and leaves levels[0] to the caller; inter:
    // returns 1 when any level is not 0.
    int (*fdct_intra)(const int16_t* residual, int stride, const int16_t* factors, int16_t* levels);
    int (*fdct_inter)(const int16_t* residual, int stride, const int16_t* factors, int16_t* levels);
    // Levels -> coefficients for the 64 positions with quantiser 1..31:
    // 0 stays 0, else sign x (q (2 |l| + 1) - (1 if q is even)), the level
    // first limited to -127..128.
    void (*dequant)(const int16_t* levels, int16_t* coef, int quant);
    // The intra decision's activity of a 16 x 16 area: over every second
    // row and every fourth column, the sum of |sample - mean|, the mean
    // being (sum x 8) >> 8.
    int (*activity)(const uint8_t* p, int stride);
    // Sum of absolute differences of a 16 x 16 area (rows `stride` apart)
    // and a contiguous 16 x 16 block.
    int (*sad16)(const uint8_t* ref, int stride, const uint8_t* block);
    // size x size (8 or 16) prediction at src with half-pixel flags 0/1.
    void (*interpolate)(uint8_t* dst, int dst_stride, const uint8_t* src, int stride, int half_x, int half_y,
                        int size, int rounding);
    // Deblocking across a horizontal edge for n samples (a multiple of 8),
    // the edge lying between the row above p and p's row, one strength per
    // 8 samples; and across `edges` vertical edges 8 samples apart for n
    // rows (8 or 16), edge k between p[8k - 1] and p[8k], with strength[k][0]
    // for rows 0..7 and strength[k][1] for rows 8..15. Strengths are 0..31;
    // 0 leaves the samples as they are. The vertical pass may read and
    // write back unchanged the samples up to p[8 * edges - 3] of each row.
    void (*deblock_h)(uint8_t* p, ptrdiff_t stride, const uint8_t* strength, int n);
    void (*deblock_v)(uint8_t* p, ptrdiff_t stride, const uint8_t (*strength)[2], int edges, int n);
    // One 8 x 8 block into the picture, clipped to 0..255: intra stores the
    // reconstruction, inter adds it to the prediction (which may be dst
    // itself: each sample is read before it is written).
    void (*store_intra)(uint8_t* dst, int stride, const int16_t* rec);
    void (*store_inter)(uint8_t* dst, int stride, const uint8_t* pred, int pred_stride, const int16_t* rec);
    // Two 8 x 8 predictions at the same place and half-pixel flags in two
    // planes of the same layout (a macroblock's Cb and Cr): interpolate's
    // result for each.
    void (*interpolate_pair)(uint8_t* dst_a, uint8_t* dst_b, int dst_stride, const uint8_t* src_a,
                             const uint8_t* src_b, int stride, int half_x, int half_y, int rounding);
};

extern CodecKernels g_kernels;

// Installs the highest build not above `level` that this processor runs and
// returns its level. The plain build is installed until initCodec installs
// the highest available one.
int select_kernels(int level);
int best_kernel_level();

// The builds' tables (for select_kernels).
void fill_scalar_kernels(CodecKernels& k);
void fill_sse2_kernels(CodecKernels& k);
void fill_avx2_kernels(CodecKernels& k);
void fill_avx512_kernels(CodecKernels& k);  // the deblocking filter only

// Data the vector inverse transforms share with the plain one: the
// per-coefficient prescale (Q17) and, per coefficient, a bound on how much
// one unit of it can move any intermediate value of the 32-bit flowgraph
// (prescale included). A block whose weighted sum of magnitudes stays below
// kIdct32Limit runs in 32-bit lanes without overflow.
const int32_t* idct_prescale();
const float* idct_bound_weights();
constexpr float kIdct32Limit = 2.0e9f;

// The plain builds of the transforms (h263_transform.cpp).
void idct_scalar(const int16_t* coef, int16_t* out);
int fdct_intra_scalar(const int16_t* residual, int stride, const int16_t* factors, int16_t* levels);
int fdct_inter_scalar(const int16_t* residual, int stride, const int16_t* factors, int16_t* levels);
