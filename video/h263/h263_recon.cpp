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
    reconstruct_macroblock(mb, mb.pred, buf, col, row);
}

void reconstruct_macroblock(const MacroblockRecord& mb, const uint8_t* prediction, FrameBuffer& buf, int col, int row)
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
            pred = prediction + (b >> 1) * 128 + (b & 1) * 8;
            pstride = 16;
        } else {
            stride = buf.cwidth;
            dst = (b == 4 ? buf.cb : buf.cr) + static_cast<ptrdiff_t>(row * 8) * stride + col * 8;
            pred = prediction + (b == 4 ? 256 : 320);
            pstride = 8;
        }
        const int16_t* rec = mb.rec[b];
        if (intra) {
            g_kernels.store_intra(dst, stride, rec);
        } else if (mb.cbp & (32 >> b)) {
            g_kernels.store_inter(dst, stride, pred, pstride, rec);
        } else {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pred + r * pstride, 8);
        }
    }
}

void decode_macroblock(MacroblockRecord& mb, const FrameBuffer* ref, FrameBuffer& buf, int col, int row, int rounding)
{
    if (is_intra(mb.mode)) {
        IDCT_MB(mb);
        reconstruct_macroblock(mb, buf, col, row);
        return;
    }
    const int w = buf.width, cw = buf.cwidth;
    uint8_t* y = buf.y + static_cast<ptrdiff_t>(row * 16) * w + col * 16;
    uint8_t* cb = buf.cb + static_cast<ptrdiff_t>(row * 8) * cw + col * 8;
    uint8_t* cr = buf.cr + static_cast<ptrdiff_t>(row * 8) * cw + col * 8;
    predict_area(y, cb, cr, w, cw, *ref, col, row, mb.mv.half_x(), mb.mv.half_y(), rounding);
    for (int b = 0; b < 6; ++b) {
        if (!(mb.cbp & (32 >> b))) continue;
        idct(mb.coef[b], mb.rec[b]);
        uint8_t* dst = b < 4 ? y + static_cast<ptrdiff_t>((b >> 1) * 8) * w + (b & 1) * 8 : b == 4 ? cb : cr;
        const int stride = b < 4 ? w : cw;
        g_kernels.store_inter(dst, stride, dst, stride, mb.rec[b]);  // the prediction is read before it is replaced
    }
}

namespace {

// Per macroblock of the picture: not coded, and the deblocking strength of
// its quantiser; read once from the grid so the edges need no records.
struct EdgeMap {
    uint8_t cod[kMaxMbRows][kMaxMbCols];
    uint8_t strength[kMaxMbRows][kMaxMbCols];

    // Strength for the edge between two macroblocks; 0 leaves it alone.
    int edge(int r1, int c1, int r2, int c2) const
    {
        if (cod[r1][c1] && cod[r2][c2]) return 0;
        return cod[r2][c2] ? strength[r1][c1] : strength[r2][c2];
    }
};

// Horizontal edges over the whole plane, then vertical ones; each call
// covers one macroblock's stretch of an edge (16 or 8 samples) with its one
// strength. Stretches of strength 0 stay as they are and are passed over.
void deblock_plane(uint8_t* plane, int w, int h, const EdgeMap& e, int mb_size)
{
    const int cols = w / mb_size;
    for (int y = 8; y < h; y += 8) {
        const int r1 = (y - 1) / mb_size, r2 = y / mb_size;
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * w;
        for (int c = 0; c < cols; ++c) {
            const int s = e.edge(r1, c, r2, c);
            if (s) g_kernels.deblock_h(row + c * mb_size, w, mb_size, s);
        }
    }
    for (int y = 0; y < h; y += mb_size) {
        const int r = y / mb_size;
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * w;
        for (int c = 1; c < cols; ++c) {
            // The edge inside a 16-sample macroblock, then the one before it.
            if (mb_size == 16) {
                const int s = e.edge(r, c - 1, r, c - 1);
                if (s) g_kernels.deblock_v(row + c * 16 - 8, w, 16, s);
            }
            const int s = e.edge(r, c - 1, r, c);
            if (s) g_kernels.deblock_v(row + c * mb_size, w, mb_size, s);
        }
        if (mb_size == 16) {
            const int s = e.edge(r, cols - 1, r, cols - 1);
            if (s) g_kernels.deblock_v(row + cols * 16 - 8, w, 16, s);
        }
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
