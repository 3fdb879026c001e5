// Macroblock reconstruction shared by the encoder and the decoder, the
// macroblock grid, picture buffers and the deblocking filter. Whatever the
// encoder predicts from must be what a decoder rebuilds, so both halves go
// through these functions only.
#include <cstdlib>
#include <cstring>
#include <new>

#include "video/h263/h263_internal.h"
#include "video/h263/h263_transform.h"

void error(const char*, const char*, int) {}

bool MbGrid::init(int mb_cols, int mb_rows)
{
    if (mb_cols < 1 || mb_rows < 1 || mb_cols > kMaxMbCols || mb_rows > kMaxMbRows) return false;
    cols = mb_cols;
    rows = mb_rows;
    slots.assign(static_cast<size_t>((rows + 1) * kGridCols), MacroblockRecord{});
    for (size_t i = 0; i < slots.size(); ++i) slots[i].position = static_cast<int>(i);
    return true;
}

void MbGrid::prepare_guards()
{
    for (int c = -1; c <= cols; ++c) {
        MacroblockRecord& g = at(-1, c);
        g.mode = MODE_INTRA;
        g.mv = MotionVector{kNoVector, kNoVector, 0, 0, 0};
    }
    for (int r = 0; r < rows; ++r) {
        for (int c : {-1, cols}) {
            MacroblockRecord& g = at(r, c);
            g.mode = MODE_INTRA;
            g.mv = MotionVector{};
        }
    }
}

FrameBuffer* allocateFrame(int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    FrameBuffer* f = new (std::nothrow) FrameBuffer{};
    if (!f) return nullptr;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    f->base = static_cast<uint8_t*>(std::calloc(n * 3 / 2, 1));
    if (!f->base) {
        delete f;
        return nullptr;
    }
    f->width = width;
    f->height = height;
    f->cwidth = width / 2;
    f->cheight = height / 2;
    f->y = f->base;
    f->cb = f->base + n;
    f->cr = f->cb + n / 4;
    return f;
}

void FreeFrame(FrameBuffer* f)
{
    if (!f) return;
    std::free(f->base);
    delete f;
}

void copyFrame(FrameBuffer* a, FrameBuffer* b)
{
    std::swap(a->y, b->y);
    std::swap(a->cb, b->cb);
    std::swap(a->cr, b->cr);
    std::swap(a->base, b->base);
    b->word = a->word;
}

void IDCT_MB(MacroblockRecord& mb)
{
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b) {
        if (mb.cbp & (32 >> b)) {
            idct(mb.coef[b], mb.rec[b]);
        } else if (intra) {
            const int16_t v = static_cast<int16_t>((mb.coef[b][0] + 4) >> 3);
            for (int i = 0; i < 64; ++i) mb.rec[b][i] = v;
        }
    }
}

// addCopyMB, clipMB and reconstructImage in one pass: coded inter blocks add
// the prediction to their residual, uncoded ones copy it, intra blocks take
// their reconstruction; every sample is clipped to 0..255 and stored.
void reconstruct_macroblock(MacroblockRecord& mb, FrameBuffer& buf, int col, int row)
{
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b) {
        uint8_t* dst;
        int stride;
        const uint8_t* pred;
        int pstride;
        if (b < 4) {
            stride = buf.width;
            dst = buf.y + static_cast<ptrdiff_t>(row * 16 + (b >> 1) * 8) * stride + col * 16 + (b & 1) * 8;
            pred = mb.pred + (b >> 1) * 128 + (b & 1) * 8;
            pstride = 16;
        } else {
            stride = buf.cwidth;
            dst = (b == 4 ? buf.cb : buf.cr) + static_cast<ptrdiff_t>(row * 8) * stride + col * 8;
            pred = mb.pred + (b == 4 ? 256 : 320);
            pstride = 8;
        }
        const int16_t* rec = mb.rec[b];
        if (intra) {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) dst[r * stride + c] = static_cast<uint8_t>(clip255(rec[r * 8 + c]));
        } else if (mb.cbp & (32 >> b)) {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    dst[r * stride + c] = static_cast<uint8_t>(clip255(pred[r * pstride + c] + rec[r * 8 + c]));
        } else {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pred + r * pstride, 8);
        }
    }
}

namespace {

// Division by 8 and by 4 truncating toward zero, without a branch.
inline int div8(int a) { return (a + ((a >> 31) & 7)) >> 3; }
inline int div4(int a) { return (a + ((a >> 31) & 3)) >> 2; }

// The filter across an edge for n positions at once: s1|s2 is the edge, s0
// and s3 the samples beyond. Strength 0 leaves a position unchanged (d1 and
// lim are 0), which is how positions between two not-coded macroblocks are
// skipped without a branch. Every result comes from the unfiltered samples.
// Written as plain loops over arrays so the compiler can run them in vector
// registers.
void filter_run(uint8_t* s0, uint8_t* s1, uint8_t* s2, uint8_t* s3, const uint8_t* strength, int n)
{
    for (int i = 0; i < n; ++i) {
        const int a0 = s0[i], a1 = s1[i], a2 = s2[i], a3 = s3[i];
        const int S = strength[i];
        const int d = div8(a0 - 4 * a1 + 4 * a2 - a3);
        const int ad = d < 0 ? -d : d;
        const int over = 2 * (ad - S);
        int mag = ad - (over > 0 ? over : 0);
        mag = mag > 0 ? mag : 0;
        const int d1 = d < 0 ? -mag : mag;
        const int half = d1 >> 1;  // arithmetic: an odd negative d1 rounds away from zero
        const int lim = half < 0 ? -half : half;
        int d2 = div4(a0 - a3);
        d2 = d2 > lim ? lim : d2 < -lim ? -lim : d2;
        s1[i] = static_cast<uint8_t>(clip255(a1 + d1));
        s2[i] = static_cast<uint8_t>(clip255(a2 - d1));
        s0[i] = static_cast<uint8_t>(clip255(a0 - d2));
        s3[i] = static_cast<uint8_t>(clip255(a3 + d2));
    }
}

// Strength for the edge between two macroblocks; 0 leaves it alone.
inline uint8_t edge_strength(const MacroblockRecord& m1, const MacroblockRecord& m2)
{
    if (m1.cod && m2.cod) return 0;
    int q = m2.cod ? m1.quant : m2.quant;
    q = q < 1 ? 1 : q > 31 ? 31 : q;
    return STRENGTH[q - 1];
}

constexpr int kMaxPlaneWidth = kMaxMbCols * 16;

void ehc_DeblockingFilterH(uint8_t* plane, int w, int h, const MbGrid& g, int mb_size)
{
    uint8_t strength[kMaxPlaneWidth];
    for (int y = 8; y < h; y += 8) {
        const int r1 = (y - 1) / mb_size, r2 = y / mb_size;
        bool any = false;
        for (int x = 0; x < w; x += 8) {
            const uint8_t s = edge_strength(g.at(r1, x / mb_size), g.at(r2, x / mb_size));
            std::memset(strength + x, s, 8);
            any |= s != 0;
        }
        if (!any) continue;
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * w;
        filter_run(row - 2 * w, row - w, row, row + w, strength, w);
    }
}

void ehc_DeblockingFilterV(uint8_t* plane, int w, int h, const MbGrid& g, int mb_size)
{
    // Per row, the samples around every vertical edge are gathered into
    // short arrays, filtered together and put back.
    const int edges = w / 8 - 1;
    uint8_t strength[kMaxPlaneWidth / 8];
    uint8_t a0[kMaxPlaneWidth / 8], a1[kMaxPlaneWidth / 8], a2[kMaxPlaneWidth / 8], a3[kMaxPlaneWidth / 8];
    for (int y = 0; y < h; y += 8) {
        const int r = y / mb_size;
        bool any = false;
        for (int k = 0; k < edges; ++k) {
            const int x = 8 * (k + 1);
            strength[k] = edge_strength(g.at(r, (x - 1) / mb_size), g.at(r, x / mb_size));
            any |= strength[k] != 0;
        }
        if (!any) continue;
        for (int i = 0; i < 8; ++i) {
            uint8_t* row = plane + static_cast<ptrdiff_t>(y + i) * w;
            for (int k = 0; k < edges; ++k) {
                const uint8_t* p = row + 8 * (k + 1);
                a0[k] = p[-2], a1[k] = p[-1], a2[k] = p[0], a3[k] = p[1];
            }
            filter_run(a0, a1, a2, a3, strength, edges);
            for (int k = 0; k < edges; ++k) {
                uint8_t* p = row + 8 * (k + 1);
                p[-2] = a0[k], p[-1] = a1[k], p[0] = a2[k], p[1] = a3[k];
            }
        }
    }
}

}  // namespace

void ehc_DeblockingFilter(FrameBuffer& buf, const MbGrid& g)
{
    ehc_DeblockingFilterH(buf.y, buf.width, buf.height, g, 16);
    ehc_DeblockingFilterV(buf.y, buf.width, buf.height, g, 16);
    ehc_DeblockingFilterH(buf.cb, buf.cwidth, buf.cheight, g, 8);
    ehc_DeblockingFilterV(buf.cb, buf.cwidth, buf.cheight, g, 8);
    ehc_DeblockingFilterH(buf.cr, buf.cwidth, buf.cheight, g, 8);
    ehc_DeblockingFilterV(buf.cr, buf.cwidth, buf.cheight, g, 8);
}

// Exposed for the filter's own test.
void deblock_position_for_test(uint8_t* p, ptrdiff_t step, int strength)
{
    const uint8_t s = static_cast<uint8_t>(strength);
    filter_run(p - 2 * step, p - step, p, p + step, &s, 1);
}
