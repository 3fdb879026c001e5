// Encoder: instance, per-picture driver, reference pictures by importance,
// and the coding of intra and inter pictures into the bitstream.
//
// References: R1 is a copy of the latest importance-0 reconstruction, R2 of
// the latest importance-0 or -1 one; importance-3 pictures predict from the
// latest picture directly. Every search and prediction of a macroblock row
// is made before the reference rows it reads are rebuilt (see CodeOneP), so
// the reconstruction may overwrite the previous picture in place. Main
// thread only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/h263/h263_internal.h"
#include "video/h263/h263_motion.h"
#include "video/h263/h263_transform.h"

// A macroblock made ready for coding: its prediction (Y 16x16, Cb 8x8,
// Cr 8x8) and its residual (or input samples, intra) as blocks.
struct PreparedMb {
    alignas(16) uint8_t pred[384];
    alignas(16) int16_t residual[6][64];
};

// How often, in pictures, the encoder checks whether the deblocking filter
// brings the reconstruction closer to the input.
constexpr int kDeblockTrialEvery = 8;

struct H263Encoder {
    uint8_t kind = 0;
    uint16_t coding_type = 0;       // of the next picture
    uint16_t last_coding_type = 0;  // of the last picture
    BitWriter bits;
    PictureParams pic;
    CodecOptions opt;
    SpeedParameters sp;
    int width = 0, height = 0;  // as given
    int w = 0, h = 0;           // rounded to 16
    int intra_quant = 7, inter_quant = 7;
    int first_p = 1;
    int frame_counter = 0;
    int intra_refresh = 0;
    int skip_all = 0;
    int last_mb_quant = 0, mean_quant = 0;
    int frame_skip = 1;  // rate control, fixed-quantiser mode
    FrameBuffer* input = nullptr;   // the picture, padded to whole macroblocks
    FrameBuffer view{};             // the caller's planes, when no padding is needed
    const FrameBuffer* src = nullptr;  // the picture being coded: input or view
    FrameBuffer* recon = nullptr;
    FrameBuffer* r1 = nullptr;
    FrameBuffer* r2 = nullptr;
    MbGrid grid;
    MbGrid prev_grid;
    // The in-loop deblocking filter as the caller asked for it; each
    // picture's header carries opt.deblocking, whether this picture is
    // filtered. On content where filtering moves the reconstruction away
    // from the input (sharp synthetic edges, fine detail at a coarse
    // quantiser), a trial every kDeblockTrialEvery pictures turns it off
    // until a later trial finds that it helps again.
    int deblock_asked = 0;
    int deblock_helps = 1;
    int deblock_trial_in = 0;      // pictures until the next trial
    FrameBuffer* trial = nullptr;  // the filtered reconstruction of a trial picture
    size_t deblock_bit = 0;        // where this picture's header holds the flag
    // Working storage that stays in cache: two macroblock rows of prepared
    // macroblocks, and the levels, coefficients and reconstruction of the
    // macroblock being coded (the grid records keep only its parameters).
    PreparedMb ready[2][kMaxMbCols];
    uint8_t luma_formed[kMaxMbCols];  // by the search, for the row it prepares
    MacroblockBlocks work;
};

int64_t squared_error_difference(const uint8_t* a, const uint8_t* b, const uint8_t* s, size_t n)
{
    int64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // da^2 - db^2 = (a - b)(a + b - 2s): one multiply-add per pair of
    // samples. A step of 16 samples adds at most 4 x 255 x 510 to a lane,
    // so a lane stays within 32 bits over 1024 steps.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const size_t end = i + 16 * 1024 < n ? i + 16 * 1024 : n;
        __m128i acc = zero;
        for (; i + 16 <= end; i += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            for (int half = 0; half < 2; ++half) {
                const __m128i a16 = half ? _mm_unpackhi_epi8(va, zero) : _mm_unpacklo_epi8(va, zero);
                const __m128i b16 = half ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero);
                const __m128i s16 = half ? _mm_unpackhi_epi8(vs, zero) : _mm_unpacklo_epi8(vs, zero);
                const __m128i diff = _mm_sub_epi16(a16, b16);
                const __m128i both = _mm_sub_epi16(_mm_add_epi16(a16, b16), _mm_add_epi16(s16, s16));
                acc = _mm_add_epi32(acc, _mm_madd_epi16(diff, both));
            }
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        sum += int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; i < n; ++i) {
        const int da = a[i] - s[i], db = b[i] - s[i];
        sum += da * da - db * db;
    }
    return sum;
}

namespace {

// TCOEF codes by LAST, RUN (0..63) and |LEVEL| (1..12); length 0 = escape.
struct TcoefWriter {
    Vlc code[2][64][13]{};
    TcoefWriter()
    {
        for (const TcoefCode& c : coeff_tab) code[c.last][c.run][c.level] = Vlc{c.code, c.len};
    }
};
const TcoefWriter& coeff_writer()
{
    static const TcoefWriter t;
    return t;
}

inline uint32_t u(int v) { return static_cast<uint32_t>(v); }

void put_coeff(BitWriter& w, int last, int run, int level)
{
    const int mag = level < 0 ? -level : level;
    if (mag <= 12) {
        const Vlc v = coeff_writer().code[last][run][mag];
        if (v.len) {
            w.put(v);
            w.putbits(1, level < 0 ? 1 : 0);
            return;
        }
    }
    w.put(tcoef_escape);
    w.putbits(1, u(last));
    w.putbits(6, u(run));
    w.putbits(8, u(level) & 0xFF);
}

// Bit k set when the level at scan position k is not 0.
uint64_t nonzero_in_scan_order(const int16_t* levels)
{
    struct Inverse {
        uint8_t at[64];
        Inverse()
        {
            for (int k = 0; k < 64; ++k) at[zig_zag_scan[k]] = static_cast<uint8_t>(k);
        }
    };
    static const Inverse scan_position;
    uint64_t raster = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i + 8));
        // Packing saturates, so every non-0 level stays non-0.
        const __m128i is_zero = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
        raster |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(is_zero))} << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) raster |= uint64_t{levels[i] != 0} << i;
#endif
    uint64_t scan = 0;
    for (; raster; raster &= raster - 1) scan |= uint64_t{1} << scan_position.at[__builtin_ctzll(raster)];
    return scan;
}

// One block, levels in raster order; returns its bit count.
int CodeCoeff(BitWriter& w, const int16_t* levels, bool intra)
{
    const size_t start = w.bitcount();
    uint64_t scan = nonzero_in_scan_order(levels);
    int next = 0;  // the scan position after the last level sent
    if (intra) {
        const int dc = levels[0];
        w.putbits(8, dc == 128 ? 255 : u(dc));
        scan &= ~uint64_t{1};
        next = 1;
    }
    while (scan) {
        const int k = __builtin_ctzll(scan);
        scan &= scan - 1;
        put_coeff(w, scan == 0 ? 1 : 0, k - next, levels[zig_zag_scan[k]]);
        next = k + 1;
    }
    return static_cast<int>(w.bitcount() - start);
}

void put_mv(BitWriter& w, int value)  // value in -32..31
{
    const int m = value & 63;
    if (m == 0) {
        w.put(mvtab[0]);
        return;
    }
    w.put(mvtab[m < 32 ? m : 64 - m]);
    w.putbits(1, m >= 32 ? 1 : 0);
}

inline int wrap_mvd(int d)
{
    if (d < -32) d += 64;
    if (d > 31) d -= 64;
    return d;
}

// Levels from the prepared residual into w; sets mb.cbp.
void QDCT_MB(const PreparedMb& in, MacroblockRecord& mb, MacroblockBlocks& w, int quant)
{
    mb.cbp = 0;
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b) {
        const int any = intra ? qdctIntra(in.residual[b], 8, w.levels[b], quant)
                              : qdctInter(in.residual[b], 8, w.levels[b], quant);
        if (any) mb.cbp |= static_cast<uint8_t>(32 >> b);
    }
}

void dequant_and_idct(const MacroblockRecord& mb, MacroblockBlocks& w, int quant)
{
    const bool intra = is_intra(mb.mode);
    for (int b = 0; b < 6; ++b)
        if (intra || (mb.cbp & (32 >> b))) Dequant(w.levels[b], w.coef[b], quant, intra);
    IDCT_MB(mb, w.coef, w.rec);
}

// fillMB: the input samples of a macroblock, as blocks.
void fillMB(const FrameBuffer& in, int col, int row, PreparedMb& mb)
{
    for (int b = 0; b < 4; ++b) {
        const uint8_t* p = in.y + static_cast<ptrdiff_t>(row * 16 + (b >> 1) * 8) * in.width + col * 16 + (b & 1) * 8;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) mb.residual[b][r * 8 + c] = p[r * in.width + c];
    }
    for (int b = 4; b < 6; ++b) {
        const uint8_t* p = (b == 4 ? in.cb : in.cr) + static_cast<ptrdiff_t>(row * 8) * in.cwidth + col * 8;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) mb.residual[b][r * 8 + c] = p[r * in.cwidth + c];
    }
}

// Residual = input - prediction, as blocks.
void subtract_prediction(const FrameBuffer& in, int col, int row, PreparedMb& mb)
{
    // Ask for the next macroblock's input lines while this one is coded
    // (they were read a row of work ago, or asked for then).
    if (col + 1 < in.width / 16) {
        const uint8_t* y = in.y + static_cast<ptrdiff_t>(row * 16) * in.width + col * 16 + 16;
        for (int r = 0; r < 16; ++r) __builtin_prefetch(y + r * in.width);
        const ptrdiff_t at = static_cast<ptrdiff_t>(row * 8) * in.cwidth + col * 8 + 8;
        for (int r = 0; r < 8; ++r) {
            __builtin_prefetch(in.cb + at + r * in.cwidth);
            __builtin_prefetch(in.cr + at + r * in.cwidth);
        }
    }
#if defined(__SSE2__)
    // A luma row of 16 samples gives a row of two blocks side by side.
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* p = in.y + static_cast<ptrdiff_t>(row * 16) * in.width + col * 16;
    for (int r = 0; r < 16; ++r, p += in.width) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(mb.pred + r * 16));
        int16_t* left = mb.residual[(r >> 3) * 2] + (r & 7) * 8;
        _mm_store_si128(reinterpret_cast<__m128i*>(left),
                        _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
        _mm_store_si128(reinterpret_cast<__m128i*>(left + 64),
                        _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
    }
    for (int b = 4; b < 6; ++b) {
        const uint8_t* c = (b == 4 ? in.cb : in.cr) + static_cast<ptrdiff_t>(row * 8) * in.cwidth + col * 8;
        const uint8_t* q = mb.pred + (b == 4 ? 256 : 320);
        for (int r = 0; r < 8; ++r) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + r * in.cwidth));
            const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + r * 8));
            _mm_store_si128(reinterpret_cast<__m128i*>(mb.residual[b] + r * 8),
                            _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(d, zero)));
        }
    }
#else
    for (int b = 0; b < 4; ++b) {
        const uint8_t* p = in.y + static_cast<ptrdiff_t>(row * 16 + (b >> 1) * 8) * in.width + col * 16 + (b & 1) * 8;
        const uint8_t* q = mb.pred + (b >> 1) * 128 + (b & 1) * 8;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                mb.residual[b][r * 8 + c] = static_cast<int16_t>(p[r * in.width + c] - q[r * 16 + c]);
    }
    for (int b = 4; b < 6; ++b) {
        const uint8_t* p = (b == 4 ? in.cb : in.cr) + static_cast<ptrdiff_t>(row * 8) * in.cwidth + col * 8;
        const uint8_t* q = mb.pred + (b == 4 ? 256 : 320);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                mb.residual[b][r * 8 + c] = static_cast<int16_t>(p[r * in.cwidth + c] - q[r * 8 + c]);
    }
#endif
}

void copy_planes(const FrameBuffer& from, FrameBuffer& to)
{
    std::memcpy(to.base, from.base, static_cast<size_t>(from.width) * static_cast<size_t>(from.height) * 3 / 2);
    to.format = from.format;
    to.word = from.word;
}

void generateFrameAndInterpolatedImages(H263Encoder& e)
{
    if (e.pic.importance == 0) {
        copy_planes(*e.recon, *e.r1);
        copy_planes(*e.recon, *e.r2);
    } else if (e.pic.importance == 1) {
        copy_planes(*e.recon, *e.r2);
    }
}

const FrameBuffer& getFrameAndInterpolatedImages(const H263Encoder& e)
{
    if (e.pic.importance == 1) return *e.r1;
    if (e.pic.importance == 2) return *e.r2;
    return *e.recon;
}

// Makes the last coded picture the previous one: its vectors become the
// co-located candidates of the next search.
void ehc_shiftGOP(H263Encoder& e)
{
    for (int r = 0; r < e.grid.rows; ++r)
        for (int c = 0; c < e.grid.cols; ++c) {
            const MacroblockRecord& cur = e.grid.at(r, c);
            MacroblockRecord& prev = e.prev_grid.at(r, c);
            prev.mode = cur.mode;
            prev.quant = cur.quant;
            prev.mv = cur.mv;
        }
}

// Over the three planes, the squared error of a against the input less
// that of b: negative when a is the closer reconstruction.
int64_t error_difference(const FrameBuffer& a, const FrameBuffer& b, const FrameBuffer& in)
{
    const size_t luma = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
    return squared_error_difference(a.y, b.y, in.y, luma) + squared_error_difference(a.cb, b.cb, in.cb, luma / 4) +
           squared_error_difference(a.cr, b.cr, in.cr, luma / 4);
}

// Filters the picture when its header says so. A trial picture is made
// both ways (the filtered one on a copy); the closer of the two to the
// input is kept, its header flag set to match, and it decides the headers
// of the pictures up to the next trial.
void deblock_picture(H263Encoder& e)
{
    if (!e.opt.plustype || !e.deblock_asked) return;
    const bool can_patch = e.deblock_bit / 8 < e.bits.bytes;
    if ((e.deblock_trial_in > 0 && e.pic.importance != 0) || !can_patch) {
        if (e.deblock_trial_in > 0) --e.deblock_trial_in;
        if (e.opt.deblocking) ehc_DeblockingFilter(*e.recon, e.grid);
        return;
    }
    e.deblock_trial_in = kDeblockTrialEvery - 1;
    if (!e.trial && !(e.trial = allocateFrame(e.w, e.h))) {
        // No room for a trial: the filter as asked from now on.
        e.deblock_helps = 1;
        if (e.opt.deblocking) ehc_DeblockingFilter(*e.recon, e.grid);
        return;
    }
    copy_planes(*e.recon, *e.trial);
    ehc_DeblockingFilter(*e.trial, e.grid);
    // Equal (nothing was filtered, say): the choice stays as it was.
    const int64_t difference = error_difference(*e.trial, *e.recon, *e.src);
    if (difference != 0) e.deblock_helps = difference < 0;
    if (e.deblock_helps) std::swap(e.recon, e.trial);
    if (e.deblock_helps != e.opt.deblocking) {
        e.bits.buf[e.deblock_bit / 8] ^= static_cast<uint8_t>(0x80u >> (e.deblock_bit % 8));
        e.opt.deblocking = e.deblock_helps;
    }
}

void finish_picture(H263Encoder& e, int quant_sum, int mbs)
{
    deblock_picture(e);
    e.mean_quant = mbs ? quant_sum / mbs : e.pic.quant;
    generateFrameAndInterpolatedImages(e);
}

void CodeOneIntra(H263Encoder& e)
{
    e.recon->format = e.src->format;
    e.pic.ufep = 1;
    e.deblock_bit = SIZE_MAX;
    CountBitsPicture(e.bits, e.pic, e.opt, &e.deblock_bit);
    const int q = e.pic.quant;
    int quant_sum = 0;
    for (int row = 0; row < e.grid.rows; ++row)
        for (int col = 0; col < e.grid.cols; ++col) {
            MacroblockRecord& mb = e.grid.at(row, col);
            mb.cod = 0;
            mb.quant = q;
            mb.mode = MODE_INTRA;
            mb.dquant = 0;
            mb.inter_updates = 0;
            mb.mv = MotionVector{};
            PreparedMb& in = e.ready[0][0];
            MacroblockBlocks& w = e.work;
            fillMB(*e.src, col, row, in);
            QDCT_MB(in, mb, w, q);
            e.bits.put(cbpcm_intra_tab[mb.cbp & 3]);
            e.bits.put(cbpy_tab[mb.cbp >> 2]);
            for (int b = 0; b < 6; ++b) CodeCoeff(e.bits, w.levels[b], true);
            dequant_and_idct(mb, w, q);
            reconstruct_macroblock(mb, nullptr, w.rec, *e.recon, col, row);
            quant_sum += q;
        }
    e.last_mb_quant = q;
    finish_picture(e, quant_sum, e.grid.rows * e.grid.cols);
    if (e.opt.plustype) e.pic.rounding ^= 1;  // from the next picture header on
}

void CodeOneP(H263Encoder& e)
{
    const int q = e.pic.quant;
    e.grid.prepare_guards();
    const FrameBuffer& ref = getFrameAndInterpolatedImages(e);
    MotionContext m;
    m.cur = e.src->y;
    m.ref = ref.y;
    m.w = e.w;
    m.h = e.h;
    m.rounding = e.pic.rounding;
    m.intra_refresh = e.intra_refresh;
    m.sp = e.sp;
    m.grid = &e.grid;
    m.prev_grid = &e.prev_grid;

    // PredictPMB. The reconstruction overwrites the reference in place (it
    // is the reference of importance 3), so every search and prediction is
    // made before the samples it reads are rebuilt: vectors stay within 16
    // pixels, so the search and the prediction of macroblock row k read
    // reference rows k - 1 .. k + 1, and row k + 1 is searched and prepared
    // before row k is rebuilt. Working a row apart keeps each macroblock's
    // input and reference in cache from search to coding.
    // The search leaves the luma predictions it forms at half-pixel
    // vectors in the row's prepared macroblocks.
    m.pred_step = sizeof(PreparedMb);
    m.pred_formed = e.luma_formed;
    auto prepare_row = [&](int row) {
        m.pred = reinterpret_cast<uint8_t*>(&e.ready[row & 1][0]) + offsetof(PreparedMb, pred);
        MotionEstimateRow(m, row);
        for (int col = 0; col < e.grid.cols; ++col) {
            const MacroblockRecord& mb = e.grid.at(row, col);
            PreparedMb& in = e.ready[row & 1][col];
            if (is_intra(mb.mode)) {
                fillMB(*e.src, col, row, in);
            } else if (e.luma_formed[col]) {
                predict_chroma(in.pred + 256, in.pred + 320, 8, ref, col, row, mb.mv.half_x(), mb.mv.half_y(),
                               e.pic.rounding);
            } else {
                predict_area(in.pred, in.pred + 256, in.pred + 320, 16, 8, ref, col, row, mb.mv.half_x(),
                             mb.mv.half_y(), e.pic.rounding);
            }
            // The input chroma is read first when the row is coded: ask
            // for its lines now, once per cache line.
            const ptrdiff_t at = static_cast<ptrdiff_t>(row * 8) * e.src->cwidth + col * 8;
            if (col == 0 || (reinterpret_cast<uintptr_t>(e.src->cb + at + 7) & 63) < 8)
                for (int r = 0; r < 8; ++r) {
                    __builtin_prefetch(e.src->cb + at + r * e.src->cwidth + 7);
                    __builtin_prefetch(e.src->cr + at + r * e.src->cwidth + 7);
                }
        }
    };

    int quant_sum = 0;
    auto code_row = [&](int row) {
        for (int col = 0; col < e.grid.cols; ++col) {
            MacroblockRecord& mb = e.grid.at(row, col);
            mb.quant = q;
            mb.dquant = 0;
            const bool intra = is_intra(mb.mode);
            PreparedMb& in = e.ready[row & 1][col];
            MacroblockBlocks& w = e.work;
            if (!intra && mb.mv.sad < q * e.sp.skip_factor) {
                mb.cbp = 0;
            } else {
                // The residual only where it is transformed (the input is
                // not overwritten, so it may be formed this late).
                if (!intra) subtract_prediction(*e.src, col, row, in);
                QDCT_MB(in, mb, w, q);
            }
            if (mb.cbp || intra) dequant_and_idct(mb, w, q);
            const bool zero = mb.mv.x == 0 && mb.mv.y == 0 && mb.mv.hx == 0 && mb.mv.hy == 0;
            const bool kept = !intra && mb.cbp == 0 && zero;
            // A macroblock kept as it is, predicted from the picture being
            // rebuilt in place, already holds its samples there.
            if (!kept || &ref != e.recon) reconstruct_macroblock(mb, in.pred, w.rec, *e.recon, col, row);
            if (kept) {
                mb.cod = 1;
                e.bits.putbits(1, 1);
            } else {
                mb.cod = 0;
                e.bits.putbits(1, 0);
                e.bits.put(cbpcm_inter_tab[mb.mode * 4 + (mb.cbp & 3)]);
                const int cbpy = mb.cbp >> 2;
                e.bits.put(cbpy_tab[intra ? cbpy : 15 - cbpy]);
                if (mb.cbp) ++mb.inter_updates;
                if (!intra) {
                    int px, py;
                    findPMV(e.grid, col, row, &px, &py, false);
                    put_mv(e.bits, wrap_mvd(mb.mv.half_x() - px));
                    put_mv(e.bits, wrap_mvd(mb.mv.half_y() - py));
                } else {
                    mb.inter_updates = 0;
                }
                for (int b = 0; b < 6; ++b) {
                    if (intra) {
                        CodeCoeff(e.bits, w.levels[b], true);  // a block without AC levels sends its DC only
                    } else if (mb.cbp & (32 >> b)) {
                        CodeCoeff(e.bits, w.levels[b], false);
                    }
                }
            }
            quant_sum += q;
        }
    };

    e.deblock_bit = SIZE_MAX;
    CountBitsPicture(e.bits, e.pic, e.opt, &e.deblock_bit);
    prepare_row(0);
    for (int row = 0; row < e.grid.rows; ++row) {
        if (row + 1 < e.grid.rows) prepare_row(row + 1);
        code_row(row);
    }
    e.last_mb_quant = q;
    finish_picture(e, quant_sum, e.grid.rows * e.grid.cols);
}

void ehc_codeOneFrame(H263Encoder& e, int frame_number)
{
    if (e.coding_type == 999) return;
    // Only the extended header can announce the filter, and a decoder
    // filters only what its header announces.
    e.opt.deblocking = e.deblock_asked && e.deblock_helps && e.opt.plustype ? 1 : 0;
    if (e.coding_type == 1) {
        ehc_shiftGOP(e);
        e.pic.tr = frame_number & 0xFF;
        e.pic.coding_type = 1;
        if (e.first_p) {
            e.pic.quant = e.inter_quant;
            e.first_p = 0;
        }
        if (!e.skip_all) CodeOneP(e);
    } else {
        if (frame_number != 0) ehc_shiftGOP(e);
        e.pic.coding_type = 0;
        e.pic.tr = frame_number & 0xFF;
        e.pic.quant = e.intra_quant;
        CodeOneIntra(e);
    }
    e.bits.alignbits();  // alignToByte
    e.frame_skip = 1;    // FrameLayerRC, fixed-quantiser mode
    e.last_coding_type = e.coding_type;
}

}  // namespace

H263Encoder* encoderInit(int width, int height)
{
    if (width <= 0 || height <= 0 || width % 4 || height % 4) return nullptr;
    const int w = (width + 15) & ~15, h = (height + 15) & ~15;
    if (w / 16 > kMaxMbCols || h / 16 > kMaxMbRows) return nullptr;
    if (!initCodec()) return nullptr;
    ehc_initQDCT();
    H263Encoder* e = new (std::nothrow) H263Encoder;
    if (!e) return nullptr;
    e->width = width;
    e->height = height;
    e->w = w;
    e->h = h;
    const int row = standard_format_row(width, height);
    e->pic.format = row >= 0 ? row : 5;
    e->opt.plustype = row >= 0 ? 0 : 1;
    e->pic.width = width;
    e->pic.height = height;
    e->pic.quant = 7;
    e->pic.ufep = 1;
    ehc_setSpeedParameters(1, (w / 16) * (h / 16), e->sp);
    e->input = allocateFrame(w, h);
    e->recon = allocateFrame(w, h);
    e->r1 = allocateFrame(w, h);
    e->r2 = allocateFrame(w, h);
    if (!e->input || !e->recon || !e->r1 || !e->r2 || !e->bits.initbits() || !e->grid.init(w / 16, h / 16) ||
        !e->prev_grid.init(w / 16, h / 16)) {
        encoderDispose(e);
        return nullptr;
    }
    for (FrameBuffer* f : {e->input, e->recon, e->r1, e->r2}) f->format = e->pic.format;
    return e;
}

int encodeFrame(H263Encoder* e, const uint8_t* y, const uint8_t* u, const uint8_t* v, int importance,
                const uint8_t** data, int* length)
{
    if (!e) return 0;
    if (e->frame_counter != 0 && (importance < 0 || importance > 3)) return 0;
    if (e->width == e->w && e->height == e->h) {
        // Whole macroblocks: the caller's planes are read where they are.
        e->view = *e->input;
        e->view.y = const_cast<uint8_t*>(y);
        e->view.cb = const_cast<uint8_t*>(u);
        e->view.cr = const_cast<uint8_t*>(v);
        e->src = &e->view;
    } else {
        FrameBuffer& in = *e->input;
        for (int r = 0; r < e->height; ++r)
            std::memcpy(in.y + static_cast<ptrdiff_t>(r) * in.width, y + static_cast<ptrdiff_t>(r) * e->width,
                        static_cast<size_t>(e->width));
        const int cw = e->width / 2, ch = e->height / 2;
        for (int r = 0; r < ch; ++r) {
            std::memcpy(in.cb + static_cast<ptrdiff_t>(r) * in.cwidth, u + static_cast<ptrdiff_t>(r) * cw,
                        static_cast<size_t>(cw));
            std::memcpy(in.cr + static_cast<ptrdiff_t>(r) * in.cwidth, v + static_cast<ptrdiff_t>(r) * cw,
                        static_cast<size_t>(cw));
        }
        e->src = e->input;
    }
    if (e->frame_counter == 0) {
        e->coding_type = 0;
        e->pic.importance = 0;
    } else {
        e->pic.importance = importance;
        e->coding_type = importance == 0 ? 0 : 1;
    }
    ehc_codeOneFrame(*e, e->frame_counter);
    *data = e->bits.buf.data();
    *length = static_cast<int>(e->bits.bytes);
    e->bits.reset();
    e->frame_counter++;
    return 1;
}

void encoderDispose(H263Encoder* e)
{
    if (!e) return;
    FreeFrame(e->input);
    FreeFrame(e->recon);
    FreeFrame(e->r1);
    FreeFrame(e->r2);
    FreeFrame(e->trial);
    delete e;
}

int setFrameQuant(H263Encoder* e, int quant)
{
    if (!e || quant < 3 || quant > 30) return 0;
    e->intra_quant = e->inter_quant = e->pic.quant = quant;
    return 1;
}

void setDeblockingFilter(H263Encoder* e, int on)
{
    if (!e) return;
    const int asked = (on & 0xFF) ? 1 : 0;
    if (asked && !e->deblock_asked) {
        // Filtered from the next picture on, which is also a trial. The
        // trial's buffer is made here rather than while a picture is coded
        // (without it the filter runs as asked; a trial tries again).
        e->deblock_helps = 1;
        e->deblock_trial_in = 0;
        if (!e->trial) e->trial = allocateFrame(e->w, e->h);
    }
    e->deblock_asked = asked;
}

const uint8_t* getEncLum(const H263Encoder* e) { return e->recon->y; }
const uint8_t* getEncCb(const H263Encoder* e) { return e->recon->cb; }
const uint8_t* getEncCr(const H263Encoder* e) { return e->recon->cr; }
