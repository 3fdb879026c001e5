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
    // Zeroed here, page by page, so that no picture's decoding or coding
    // stalls on the first touch of its buffer (a fresh calloc'd mapping
    // would fault each page in during the first pictures).
    const size_t bytes = (n * 3 / 2 + 63) & ~static_cast<size_t>(63);
    f->base = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
    if (f->base) std::memset(f->base, 0, bytes);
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
    // Two luma blocks side by side: an uncoded pair copies 16-sample rows.
    for (int half = 0; half < 2; ++half) {
        const int stride = buf.width;
        uint8_t* dst = buf.y + static_cast<ptrdiff_t>(row * 16 + half * 8) * stride + col * 16;
        const int b = 2 * half;
        if (intra) {
            g_kernels.store_intra(dst, stride, recs[b]);
            g_kernels.store_intra(dst + 8, stride, recs[b + 1]);
            continue;
        }
        const uint8_t* pred = prediction + half * 128;
        const bool left = mb.cbp & (32 >> b), right = mb.cbp & (16 >> b);
        if (!left && !right) {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pred + r * 16, 16);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            if (side ? right : left)
                g_kernels.store_inter(dst + 8 * side, stride, pred + 8 * side, 16, recs[b + side]);
            else
                for (int r = 0; r < 8; ++r) std::memcpy(dst + 8 * side + r * stride, pred + 8 * side + r * 16, 8);
        }
    }
    for (int b = 4; b < 6; ++b) {
        const int stride = buf.cwidth;
        uint8_t* dst = (b == 4 ? buf.cb : buf.cr) + static_cast<ptrdiff_t>(row * 8) * stride + col * 8;
        if (intra) {
            g_kernels.store_intra(dst, stride, recs[b]);
            continue;
        }
        const uint8_t* pred = prediction + (b == 4 ? 256 : 320);
        if (mb.cbp & (32 >> b))
            g_kernels.store_inter(dst, stride, pred, 8, recs[b]);
        else
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pred + r * 8, 8);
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
    for (unsigned left = mb.cbp & 63; left;) {  // coded blocks only: block b is bit 5 - b
        const int b = __builtin_clz(left) - 26;
        left &= ~(32u >> b);
        idct(coef[b], rec[b]);
        uint8_t* dst = b < 4 ? y + static_cast<ptrdiff_t>((b >> 1) * 8) * w + (b & 1) * 8 : b == 4 ? cb : cr;
        const int stride = b < 4 ? w : cw;
        g_kernels.store_inter(dst, stride, dst, stride, rec[b]);  // the prediction is read before it is replaced
    }
}

namespace {

// One macroblock row's deblocking parameters: per macroblock, the strength
// of its quantiser, or 0 when it is not coded ("own"), and 0xFF when it is
// not coded ("skip").
struct EdgeRow {
    uint8_t own[kMaxMbCols];
    uint8_t skip[kMaxMbCols];

    void read(const MbGrid& g, int r, int cols)
    {
        for (int c = 0; c < cols; ++c) {
            const MacroblockRecord& m = g.at(r, c);
            const int q = m.quant < 1 ? 1 : m.quant > 31 ? 31 : m.quant;
            skip[c] = static_cast<uint8_t>(m.cod ? 0xFF : 0);
            own[c] = static_cast<uint8_t>(STRENGTH[q - 1] & ~skip[c]);
        }
    }
};

// Strength of the edge between macroblock a (above or left, holding s1) and
// b (below or right, holding s2): b's quantiser's, or a's when b is not
// coded; 0 when neither is coded, which leaves the samples alone.
inline uint8_t edge_strength(uint8_t own_a, uint8_t own_b, uint8_t skip_b)
{
    return static_cast<uint8_t>(own_b | (own_a & skip_b));
}

// All horizontal edges, then all vertical ones, per plane, worked one
// macroblock row (a band of 16 luma or 8 chroma rows) at a time with the
// same result: a band's vertical edges follow the horizontal edges inside
// it and on its lower boundary, which are the only ones that read or write
// its rows, so every filter still sees what the plane-wide order shows it.
// Band r reads and writes macroblock rows r and r + 1 only (the lower
// boundary's edge takes two rows of r + 1) and reads their parameters.
void deblock_band(FrameBuffer& buf, const EdgeRow& above, const EdgeRow* below, int r)
{
    const int cols = buf.width / 16;
    uint8_t inner[kMaxMbCols * 2], lower[kMaxMbCols * 2], vertical[kMaxMbCols * 2][2];
    // Luma: edges every 8 samples, two per macroblock.
    for (int c = 0; c < cols; ++c) inner[2 * c] = inner[2 * c + 1] = above.own[c];
    if (below)
        for (int c = 0; c < cols; ++c)
            lower[2 * c] = lower[2 * c + 1] = edge_strength(above.own[c], below->own[c], below->skip[c]);
    for (int c = 0; c < cols; ++c) {
        vertical[2 * c][0] = vertical[2 * c][1] = above.own[c];
        if (c + 1 < cols)
            vertical[2 * c + 1][0] = vertical[2 * c + 1][1] =
                edge_strength(above.own[c], above.own[c + 1], above.skip[c + 1]);
    }
    const ptrdiff_t w = buf.width, y = 16 * r;
    g_kernels.deblock_h(buf.y + (y + 8) * w, w, inner, buf.width);
    if (below) g_kernels.deblock_h(buf.y + (y + 16) * w, w, lower, buf.width);
    g_kernels.deblock_v(buf.y + y * w + 8, w, vertical, 2 * cols - 1, 16);
    // Chroma: one 8 x 8 block per macroblock.
    if (below)
        for (int c = 0; c < cols; ++c) lower[c] = edge_strength(above.own[c], below->own[c], below->skip[c]);
    for (int c = 0; c + 1 < cols; ++c)
        vertical[c][0] = vertical[c][1] = edge_strength(above.own[c], above.own[c + 1], above.skip[c + 1]);
    const ptrdiff_t cw = buf.cwidth, cy = 8 * r;
    for (uint8_t* plane : {buf.cb, buf.cr}) {
        if (below) g_kernels.deblock_h(plane + (cy + 8) * cw, cw, lower, buf.cwidth);
        g_kernels.deblock_v(plane + cy * cw + 8, cw, vertical, cols - 1, 8);
    }
}

}  // namespace

void ehc_DeblockRows(FrameBuffer& buf, const MbGrid& g, int first, int last)
{
    const int rows = buf.height / 16, cols = buf.width / 16;
    if (last > rows) last = rows;
    if (first >= last) return;
    EdgeRow row[2];
    row[first & 1].read(g, first, cols);
    for (int r = first; r < last; ++r) {
        EdgeRow* below = nullptr;
        if (r + 1 < rows) {
            below = &row[(r + 1) & 1];
            below->read(g, r + 1, cols);
        }
        deblock_band(buf, row[r & 1], below, r);
    }
}

void ehc_DeblockingFilter(FrameBuffer& buf, const MbGrid& g) { ehc_DeblockRows(buf, g, 0, buf.height / 16); }
