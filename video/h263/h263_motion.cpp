// Motion estimation and the vector prediction and interpolation that the
// decoder shares.
//
// Per macroblock the search costs at most five candidates, four points per
// descent round and one to three interpolated half-pixel positions; the
// half-pixel costs are first estimated from the whole-pixel ring around the
// best vector. Vectors never leave the picture (no unrestricted vectors).
#include "video/h263/h263_motion.h"

#include <cstdint>
#include <cstring>

#include "video/h263/h263_kernels.h"

void ehc_setSpeedParameters(int preset, int macroblocks, SpeedParameters& sp)
{
    const bool big = macroblocks > 256;
    if (preset == 1) {
        sp = big ? SpeedParameters{1, 8, 8, 1, 1024, 512, 64, 512, false}
                 : SpeedParameters{1, 8, 8, 3, 0, -1024, 0, 0, false};
    } else if (preset == 0) {
        sp = big ? SpeedParameters{5, 6, 7, 1, 3584, 2560, 100, 2560, false}
                 : SpeedParameters{5, 5, 2, 1, 256, 128, 80, 256, false};
    } else {
        sp = big ? SpeedParameters{5, 1, 2, 1, 5120, 4096, 200, 5120, true}
                 : SpeedParameters{5, 2, 1, 1, 256, 128, 128, 512, true};
    }
}

void findPMV(const MbGrid& g, int col, int row, int* px, int* py, bool group_start)
{
    const MotionVector& m1 = g.at(row, col - 1).mv;
    const MotionVector& m2 = g.at(row - 1, col).mv;
    const MotionVector& m3 = g.at(row - 1, col + 1).mv;
    int x1 = m1.half_x(), y1 = m1.half_y();
    int x2, y2, x3, y3;
    if (m2.x == kNoVector || group_start)
        x2 = x1, y2 = y1;
    else
        x2 = m2.half_x(), y2 = m2.half_y();
    if (m3.x == kNoVector || group_start)
        x3 = x1, y3 = y1;
    else
        x3 = m3.half_x(), y3 = m3.half_y();
    auto median = [](int a, int b, int c) {
        const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
        const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
        return a + b + c - mx - mn;
    };
    *px = median(x1, x2, x3);
    *py = median(y1, y2, y3);
}

void getInterpolatedBlock(uint8_t* dst, int ds, const uint8_t* src, int stride, int x, int y, int hx, int hy,
                          int size, int rounding)
{
    g_kernels.interpolate(dst, ds, src + static_cast<ptrdiff_t>(y) * stride + x, stride, hx, hy, size, rounding);
}

void predict_area(uint8_t* y, uint8_t* cb, uint8_t* cr, int stride, int cstride, const FrameBuffer& ref, int mbx,
                  int mby, int vx, int vy, int rounding)
{
    if (vx == 0 && vy == 0) {
        // The co-located area (the common case of a still background).
        const uint8_t* ry = ref.y + static_cast<ptrdiff_t>(mby * 16) * ref.width + mbx * 16;
        for (int r = 0; r < 16; ++r) std::memcpy(y + r * stride, ry + r * ref.width, 16);
        const ptrdiff_t at = static_cast<ptrdiff_t>(mby * 8) * ref.cwidth + mbx * 8;
        for (int r = 0; r < 8; ++r) {
            std::memcpy(cb + r * cstride, ref.cb + at + r * ref.cwidth, 8);
            std::memcpy(cr + r * cstride, ref.cr + at + r * ref.cwidth, 8);
        }
        return;
    }
    getInterpolatedBlock(y, stride, ref.y, ref.width, mbx * 16 + (vx >> 1), mby * 16 + (vy >> 1), vx & 1, vy & 1, 16,
                         rounding);
    predict_chroma(cb, cr, cstride, ref, mbx, mby, vx, vy, rounding);
}

void predict_chroma(uint8_t* cb, uint8_t* cr, int cstride, const FrameBuffer& ref, int mbx, int mby, int vx, int vy,
                    int rounding)
{
    const int cx = chroma_vector(vx), cy = chroma_vector(vy);
    const int px = mbx * 8 + (cx >> 1), py = mby * 8 + (cy >> 1);
    const ptrdiff_t at = static_cast<ptrdiff_t>(py) * ref.cwidth + px;
    g_kernels.interpolate_pair(cb, cr, cstride, ref.cb + at, ref.cr + at, ref.cwidth, cx & 1, cy & 1, rounding);
}

int SAD_MB_NORMAL(const uint8_t* ref, const uint8_t* block, int stride)
{
    return g_kernels.sad16(ref, stride, block);
}

static int SAD_MB_DOWNSAMPLED(const uint8_t* ref, const uint8_t* block, int stride)
{
    int sad = 0;
    for (int r = 0; r < 16; r += 2)
        for (int c = 0; c < 16; ++c) {
            const int d = ref[r * stride + c] - block[r * 16 + c];
            sad += d < 0 ? -d : d;
        }
    return 2 * sad;
}

int chooseMode(const uint8_t* cur, int x, int y, int cost, int width)
{
    const int a = g_kernels.activity(cur + static_cast<ptrdiff_t>(y) * width + x, width);
    return a * 8 < cost - 500 ? MODE_INTRA : MODE_INTER;
}

namespace {

// The search of one macroblock; window in vector terms.
struct Search {
    const MotionContext& m;
    const uint8_t* block;  // contiguous 16 x 16 current samples
    int x, y;              // macroblock position in pixels
    int xmin, xmax, ymin, ymax;
    // sad_record: best cost, ring costs left, below, right, above.
    int64_t s0 = 0;
    int cost0 = 0;  // of the zero vector, unbiased
    int64_t ring[4] = {kInfCost, kInfCost, kInfCost, kInfCost};
    bool ring_valid = false;

    bool inside(int vx, int vy) const { return vx >= xmin && vx <= xmax && vy >= ymin && vy <= ymax; }
    int cost(int vx, int vy) const
    {
        const uint8_t* r = m.ref + static_cast<ptrdiff_t>(y + vy) * m.w + x + vx;
        return m.sp.downsampled ? SAD_MB_DOWNSAMPLED(r, block, m.w) : SAD_MB_NORMAL(r, block, m.w);
    }
    // The zero vector's cost is known once cost0 is set (it is first).
    int cost_or_inf(int vx, int vy) const
    {
        if (vx == 0 && vy == 0) return cost0;
        return inside(vx, vy) ? cost(vx, vy) : kInfCost;
    }
};

constexpr int kRingX[4] = {-1, 0, 1, 0};
constexpr int kRingY[4] = {0, 1, 0, -1};

void MotionEstimation(Search& s, MotionVector& out, int pmv_x, int pmv_y, int col, int row, int cols)
{
    const MotionContext& m = s.m;
    const int cost0 = s.cost0 = s.cost(0, 0);
    const int zero_cost = cost0 - 100;
    struct Cand {
        int x, y, c;
    };
    // Neighbours often share a vector: each distinct one is costed once.
    Cand seen[4];
    int nseen = 0;
    auto cand = [&](const MotionVector& v, bool avail) {
        if (!avail) return Cand{0, 0, kInfCost};
        if (v.x == 0 && v.y == 0) return Cand{0, 0, cost0};
        for (int i = 0; i < nseen; ++i)
            if (seen[i].x == v.x && seen[i].y == v.y) return seen[i];
        return seen[nseen++] = Cand{v.x, v.y, s.cost_or_inf(v.x, v.y)};
    };
    const MbGrid& g = *m.grid;
    const Cand co = cand(m.prev_grid->at(row, col).mv, true);
    const Cand le = cand(g.at(row, col - 1).mv, col > 0);
    const Cand ab = cand(g.at(row - 1, col).mv, row > 0);
    const Cand ar = cand(g.at(row - 1, col + 1).mv, row > 0 && col < cols - 1);
    Cand best;
    if (le.c < ab.c)
        best = ar.c <= le.c ? ar : le;
    else
        best = ar.c < ab.c ? ar : ab;
    if (co.c < best.c) best = co;

    int sx = pmv_x, sy = pmv_y;
    int start_cost = kInfCost;
    if (best.c < kInfCost && s.inside(best.x, best.y)) {
        sx = best.x, sy = best.y, start_cost = best.c;
    } else if (s.inside(sx, sy)) {
        start_cost = (sx == 0 && sy == 0) ? cost0 : s.cost(sx, sy);
    }
    int bx = 0, by = 0, bc = zero_cost;
    if (!(sx == 0 && sy == 0) && start_cost < kInfCost) bx = sx, by = sy, bc = start_cost;
    // The half-pixel step's best cost starts 100 above the best so far,
    // which for the zero vector undoes its bias.
    s.s0 = static_cast<int64_t>(bc) + 100;
    s.ring_valid = false;

    if (best.c >= m.sp.search_threshold) {
        int cx = sx, cy = sy;
        // From the second round on, the ring point back towards the
        // previous centre is that centre, whose cost is known.
        int back = -1, centre_cost = start_cost, back_cost = kInfCost;
        int64_t prev_min = bc;
        bool record = true;
        for (int round = 0; round < 30; ++round) {
            int rc[4];
            int min_i = -1;
            bool improved = false;
            for (int i = 0; i < 4; ++i) {
                const int vx = cx + kRingX[i], vy = cy + kRingY[i];
                rc[i] = i == back ? back_cost : s.cost_or_inf(vx, vy);
                if (rc[i] == kInfCost) continue;
                if (rc[i] < bc) {
                    bx = vx, by = vy, bc = rc[i];
                    s.s0 = bc;
                    improved = true;
                }
                if (min_i < 0 || rc[i] < rc[min_i]) min_i = i;
            }
            if (record) {
                for (int i = 0; i < 4; ++i) s.ring[i] = rc[i];
                s.ring_valid = true;
            }
            record = improved;
            if (min_i < 0) break;
            if (rc[min_i] > prev_min - m.sp.ring_threshold) break;
            prev_min = rc[min_i];
            back_cost = centre_cost;
            centre_cost = rc[min_i];
            cx += kRingX[min_i], cy += kRingY[min_i];
            back = (min_i + 2) & 3;
        }
    }
    out.x = bx, out.y = by, out.hx = 0, out.hy = 0, out.sad = bc;
}

// Half-pixel refinement; leaves the half-pixel flags and the cost in mb.mv.
// Returns whether it left the prediction at the vector it chose in out
// (16 x 16, rows 16 apart; out may be null): when that is a half-pixel
// one, whose prediction it has formed.
bool FindHalfPel(Search& s, MacroblockRecord& mb, uint8_t* out)
{
    const MotionContext& m = s.m;
    MotionVector& v = mb.mv;
    const int x0 = s.x + v.x, y0 = s.y + v.y;
    const bool left = x0 >= 1, up = y0 >= 1, right = x0 < m.w - 16, down = y0 < m.h - 16;
    if ((left && v.x == -15) || (right && v.x == 15) || (up && v.y == -15) || (down && v.y == 15)) {
        v.sad = static_cast<int>(s.s0);
        return false;
    }
    if (!s.ring_valid) {
        // The descent did not run for this macroblock: cost the four
        // neighbours of its vector rather than reuse another one's ring.
        for (int i = 0; i < 4; ++i) s.ring[i] = s.cost_or_inf(v.x + kRingX[i], v.y + kRingY[i]);
    }
    const int64_t S0 = s.s0, L = s.ring[0], D = s.ring[1], R = s.ring[2], U = s.ring[3];
    const int64_t inf = kInfCost;
    int64_t est[9] = {
        up && left ? ((S0 + U + L + 1) / 3) * 28 >> 5 : inf,
        up ? ((S0 + U + 1) / 2) * 29 >> 5 : inf,
        up && right ? ((S0 + U + R + 1) / 3) * 28 >> 5 : inf,
        left ? ((S0 + L + 1) / 2) * 29 >> 5 : inf,
        S0,
        right ? ((S0 + R + 1) / 2) * 29 >> 5 : inf,
        down && left ? ((S0 + L + D + 1) / 3) * 28 >> 5 : inf,
        down ? ((S0 + D + 1) / 2) * 29 >> 5 : inf,
        down && right ? ((S0 + R + D + 1) / 3) * 28 >> 5 : inf,
    };
    // Each candidate is formed where the best so far is not.
    alignas(16) uint8_t spare[2][256];
    uint8_t* const first = out ? out : spare[0];
    uint8_t* cand = first;
    const uint8_t* best_block = nullptr;
    int best_i = 4;
    int64_t best_c = S0;
    auto try_pos = [&](int i) {
        const int hx = i % 3 - 1, hy = i / 3 - 1;
        const int px = 2 * x0 + hx, py = 2 * y0 + hy;
        getInterpolatedBlock(cand, 16, m.ref, m.w, px >> 1, py >> 1, px & 1, py & 1, 16, m.rounding);
        const int c = SAD_MB_NORMAL(cand, s.block, 16);
        if (c < best_c) {
            best_c = c, best_i = i, best_block = cand;
            cand = cand == first ? spare[1] : first;
        }
    };
    auto cheapest = [&] {
        int k = -1;
        for (int i = 0; i < 9; ++i)
            if (est[i] < inf && (k < 0 || est[i] < est[k])) k = i;
        return k;
    };
    const int tries = m.sp.halfpel_tries;
    for (int t = 0; t < tries; ++t) {
        const int k = cheapest();
        if (k < 0) break;
        if (k != 4) try_pos(k);
        est[k] = inf;
        if (tries == 1) break;
    }
    v.hx = best_i % 3 - 1;
    v.hy = best_i / 3 - 1;
    v.sad = static_cast<int>(best_c);
    if (!out || !best_block) return false;
    if (best_block != out) std::memcpy(out, best_block, 256);
    return true;
}

}  // namespace

void MotionEstimateRow(MotionContext& m, int row)
{
    MbGrid& g = *m.grid;
    const int cols = m.w / 16, rows = m.h / 16;
    alignas(16) uint8_t block[256];
    for (int col = 0; col < cols; ++col) {
        MacroblockRecord& mb = g.at(row, col);
        if (m.pred_formed) m.pred_formed[col] = 0;
        const int x = col * 16, y = row * 16;
        int px, py;
        findPMV(g, col, row, &px, &py, false);
        const uint8_t* src = m.cur + static_cast<ptrdiff_t>(y) * m.w + x;
        // The input is read here first: while this macroblock is searched,
        // ask for the lines of its column in the row searched next, once per
        // cache line (where its part of the first line ends in a new one),
        // and in the first row for the lines of the macroblocks four ahead.
        if (row == 0 && (col & 3) == 0 && x + 64 < m.w)
            for (int r = 0; r < 16; ++r) __builtin_prefetch(src + r * m.w + 64);
        const uint8_t* below = src + static_cast<ptrdiff_t>(16) * m.w;
        if (row + 1 < rows && (col == 0 || (reinterpret_cast<uintptr_t>(below + 15) & 63) < 16))
            for (int r = 0; r < 16; ++r) {
                __builtin_prefetch(below + r * m.w);
                __builtin_prefetch(below + r * m.w + 15);
            }
        for (int r = 0; r < 16; ++r) std::memcpy(block + r * 16, src + r * m.w, 16);
        Search s{m, block, x, y, 0, 0, 0, 0};
        s.xmin = (x - 15 < 0 ? 0 : x - 15) - x;
        s.xmax = (x + 15 > m.w - 16 ? m.w - 16 : x + 15) - x;
        s.ymin = (y - 15 < 0 ? 0 : y - 15) - y;
        s.ymax = (y + 15 > m.h - 16 ? m.h - 16 : y + 15) - y;
        MotionEstimation(s, mb.mv, px / 2, py / 2, col, row, cols);
        const int zero_cost = s.cost0 - 100;
        const int cost = mb.mv.sad > kInfCost ? kInfCost : mb.mv.sad;
        int mode = chooseMode(m.cur, x, y, cost, m.w);
        if (m.intra_refresh > 0 && mb.inter_updates >= m.intra_refresh) mode = MODE_INTRA;
        mb.mode = static_cast<uint8_t>(mode);
        if (mode == MODE_INTRA) {
            mb.mv = MotionVector{0, 0, 0, 0, mb.mv.sad};
            continue;
        }
        auto colocated = [&] { mb.mv.x = mb.mv.y = mb.mv.hx = mb.mv.hy = 0; };
        if (mb.mv.sad < m.sp.halfpel_threshold) {
            if (mb.mv.sad >= zero_cost) colocated();
        } else {
            const bool formed = FindHalfPel(s, mb, m.pred ? m.pred + col * m.pred_step : nullptr);
            if (m.pred_formed) m.pred_formed[col] = formed ? 1 : 0;
            if (zero_cost < mb.mv.sad) {
                if (m.pred_formed) m.pred_formed[col] = 0;
                const int sad = mb.mv.sad;
                colocated();
                mb.mv.sad = sad;
            }
        }
    }
}
