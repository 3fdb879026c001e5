// The lapped transform of both transform codecs: for every block of N = 4Q
// samples, four passes of Householder reflections coupling the block with
// the one before it, each followed by a trigonometric kernel of size Q.
// MDFT-64 (Q = 16) and MDFT-512 (Q = 128) share the code; the encoders
// analyse in single precision, the MDFT-64 decoder synthesises in single
// precision and the MDFT-512 decoder in integers.
//
// The tables are built once, on first use, and read-only afterwards, so
// every thread may share them.
#pragma once
#include <cstdint>

struct T_MdftTables {
    int32_t N, Q;
    const float* T;          // 5Q: reflection factors, then the four tap segments
    const int16_t* KO;       // line l sits at block position KO[l]
    const float* kern[4];    // pass p kernel, y_k = sum_n kern[p][n * Q + k] x_n
    const int32_t* ikern[4]; // the same in fixed point, transposed: [k * Q + n]
    const int32_t* iT;       // 5Q: floor(1024 / T) for factors, floor(1024 T) for taps
    const uint64_t* iR;      // Q: ceil(2^42 / floor(1024 / T)), to divide by multiplying
    const float* C;          // 16Q: pass p's signed tap factor m (1-4) of reflection i at [(4p + m - 1) Q + i]
};

const T_MdftTables& mdft64_tables();
const T_MdftTables& mdft512_tables();

// Fixed-point precision of the integer kernels.
constexpr int32_t kMdftKernelShift = 14;

// Forward transform of `blocks` blocks in place (blocks 1..blocks-1; block 0
// is altered by block 1's reflections but not transformed). vector: the
// processor's vector copies of the loops when it has them (the same sums to
// the bit), else the plain loops.
void mdft_forward(const T_MdftTables& t, float* s, int32_t blocks, bool vector = true);
// Inverse on a 7-block work area: block 0 the carried state, blocks 1-6 the
// frame's block-position values; afterwards blocks 0-5 hold 6N samples and
// the caller moves block 6 to block 0.
void mdft_inverse(const T_MdftTables& t, float* w);
void mdft_inverse_int(const T_MdftTables& t, int32_t* w);

// Kernel of one pass and its transpose (exposed for checks).
void mdft_kernel(const T_MdftTables& t, int32_t pass, const float* x, float* y);
// The kernel of one pass on nv inputs (nv rows of Q in x), output v to y[v];
// the same sums as mdft_kernel. wide: as mdft_forward's vector.
void mdft_kernel_rows(const T_MdftTables& t, int32_t pass, const float* x, int32_t nv, float* const* y,
                      bool wide);
void mdft_kernel_inv(const T_MdftTables& t, int32_t pass, const float* y, float* x);
void mdft_kernel_inv_int(const T_MdftTables& t, int32_t pass, const int32_t* y, int32_t* x);

// Orthonormal DCT-2 of length 6 over the 6 block values of a line, and its
// inverse (reversed: outputs in reverse block order).
void mdft_dct6(const float* x, float* c);
void mdft_idct6(const float* c, float* x, bool reversed);
// Fixed-point inverse of the MDFT-512 decoder; y saturates to 32 bits.
void dk_idctII_6(const int32_t* u, int32_t* y, bool reversed);

inline int32_t mdft_sat32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
