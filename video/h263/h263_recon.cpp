// Macroblock reconstruction shared by the encoder and the decoder, the
// macroblock grid, picture buffers and the deblocking filter. Whatever the
// encoder predicts from must be what a decoder rebuilds, so both halves go
// through these functions only.
#include <cstdlib>
#include <cstring>
#include <new>

#include "video/h263/h263_internal.h"
#include "video/h263/h263_kernels.h"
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

void IDCT_MB(const MacroblockRecord& mb, const BlockSet& coef, BlockSet& rec)
{
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b) {
        if (mb.cbp & (32 >> b)) {
            idct(coef[b], rec[b]);
        } else if (intra) {
            const int16_t v = static_cast<int16_t>((coef[b][0] + 4) >> 3);
            for (int i = 0; i < 64; ++i) rec[b][i] = v;
        }
    }
}

// addCopyMB, clipMB and reconstructImage in one pass: coded inter blocks add
// the prediction to their residual, uncoded ones copy it, intra blocks take
// their reconstruction; every sample is clipped to 0..255 and stored.
void reconstruct_macroblock(const MacroblockRecord& mb, const uint8_t* prediction, const BlockSet& recs,
                            FrameBuffer& buf, int col, int row)
{
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b) {
        uint8_t* dst;
        int stride;
        int offset, pstride;
        if (b < 4) {
            stride = buf.width;
            dst = buf.y + static_cast<ptrdiff_t>(row * 16 + (b >> 1) * 8) * stride + col * 16 + (b & 1) * 8;
            offset = (b >> 1) * 128 + (b & 1) * 8;
            pstride = 16;
        } else {
            stride = buf.cwidth;
            dst = (b == 4 ? buf.cb : buf.cr) + static_cast<ptrdiff_t>(row * 8) * stride + col * 8;
            offset = b == 4 ? 256 : 320;
            pstride = 8;
        }
        const int16_t* rec = recs[b];
        if (intra) {
            g_kernels.store_intra(dst, stride, rec);
            continue;
        }
        const uint8_t* pred = prediction + offset;
        if (mb.cbp & (32 >> b)) {
            g_kernels.store_inter(dst, stride, pred, pstride, rec);
        } else {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pred + r * pstride, 8);
        }
    }
}

void decode_macroblock(const MacroblockRecord& mb, const BlockSet& coef, const FrameBuffer* ref, FrameBuffer& buf,
                       int col, int row, int rounding)
{
    alignas(16) BlockSet rec;
    if (is_intra(mb.mode)) {
        IDCT_MB(mb, coef, rec);
        reconstruct_macroblock(mb, nullptr, rec, buf, col, row);
        return;
    }
    const int w = buf.width, cw = buf.cwidth;
    uint8_t* y = buf.y + static_cast<ptrdiff_t>(row * 16) * w + col * 16;
    uint8_t* cb = buf.cb + static_cast<ptrdiff_t>(row * 8) * cw + col * 8;
    uint8_t* cr = buf.cr + static_cast<ptrdiff_t>(row * 8) * cw + col * 8;
    predict_area(y, cb, cr, w, cw, *ref, col, row, mb.mv.half_x(), mb.mv.half_y(), rounding);
    for (int b = 0; b < 6; ++b) {
        if (!(mb.cbp & (32 >> b))) continue;
        idct(coef[b], rec[b]);
        uint8_t* dst = b < 4 ? y + static_cast<ptrdiff_t>((b >> 1) * 8) * w + (b & 1) * 8 : b == 4 ? cb : cr;
        const int stride = b < 4 ? w : cw;
        g_kernels.store_inter(dst, stride, dst, stride, rec[b]);  // the prediction is read before it is replaced
    }
}

namespace {

// Per macroblock of the picture: not coded, and the deblocking strength of
// its quantiser; read once from the grid so the edges need no records.
struct EdgeMap {
    uint8_t cod[kMaxMbRows][kMaxMbCols];
    uint8_t strength[kMaxMbRows][kMaxMbCols];

    // Strength for the edge between two macroblocks; 0 leaves it alone.
    // (Without branches: the coding states vary from macroblock to
    // macroblock and would be mispredicted.)
    int edge(int r1, int c1, int r2, int c2) const
    {
        const int cod1 = cod[r1][c1], cod2 = cod[r2][c2], s1 = strength[r1][c1], s2 = strength[r2][c2];
        const int s = s2 ^ ((s1 ^ s2) & -cod2);  // cod2 ? s1 : s2
        return s & ((cod1 & cod2) - 1);           // 0 when both are not coded
    }
};

// All horizontal edges, then all vertical ones, with one strength per 8
// samples (0 between two not-coded macroblocks, which leaves the samples
// alone). Worked band by band (16 rows) with the same result: a band's
// vertical edges follow the horizontal edges inside it and on its lower
// boundary, which are the only ones that read or write its rows, so every
// filter still sees what the plane-wide order shows it. The band stays in
// cache for both.
void deblock_plane(uint8_t* plane, int w, int h, const EdgeMap& e, int mb_size)
{
    const int cols = w / mb_size, rows = h / mb_size, per_mb = mb_size / 8;
    // Vertical edges' strengths, per band (16 rows) and edge: rows 0..7, 8..15.
    uint8_t vertical[kMaxMbRows][kMaxMbCols * 2][2];
    const int edges = w / 8 - 1;
    for (int k = 0; k < edges; ++k) {
        const int x = 8 * (k + 1), c1 = (x - 1) / mb_size, c2 = x / mb_size;
        for (int r = 0; r < rows; ++r) {
            const uint8_t s = static_cast<uint8_t>(e.edge(r, c1, r, c2));
            for (int j = 0; j < per_mb; ++j) {
                const int row8 = r * per_mb + j;
                vertical[row8 / 2][k][row8 & 1] = s;
            }
        }
    }
    auto horizontal_edge = [&](int y) {
        uint8_t strength[kMaxMbCols * 2];
        const int r1 = (y - 1) / mb_size, r2 = y / mb_size;
        for (int c = 0; c < cols; ++c) {
            const uint8_t s = static_cast<uint8_t>(e.edge(r1, c, r2, c));
            for (int k = 0; k < per_mb; ++k) strength[c * per_mb + k] = s;
        }
        g_kernels.deblock_h(plane + static_cast<ptrdiff_t>(y) * w, w, strength, w);
    };
    for (int y = 0; y < h; y += 16) {
        if (y + 8 < h) horizontal_edge(y + 8);
        if (y + 16 < h) horizontal_edge(y + 16);
        const int n = h - y < 16 ? h - y : 16;
        g_kernels.deblock_v(plane + static_cast<ptrdiff_t>(y) * w + 8, w, vertical[y / 16], edges, n);
    }
}

}  // namespace

void ehc_DeblockingFilter(FrameBuffer& buf, const MbGrid& g)
{
    EdgeMap e;
    const int rows = buf.height / 16, cols = buf.width / 16;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const MacroblockRecord& m = g.at(r, c);
            const int q = m.quant < 1 ? 1 : m.quant > 31 ? 31 : m.quant;
            e.cod[r][c] = m.cod;
            e.strength[r][c] = STRENGTH[q - 1];
        }
    deblock_plane(buf.y, buf.width, buf.height, e, 16);
    deblock_plane(buf.cb, buf.cwidth, buf.cheight, e, 8);
    deblock_plane(buf.cr, buf.cwidth, buf.cheight, e, 8);
}
