// Shared records of the codec's encoder and decoder halves: the picture
// parameters, the option flags, the macroblock grid and its records, and the
// per-macroblock steps both halves run, so that the encoder's reconstruction
// and the decoder's picture come from the same code.
#pragma once
#include <cstdint>
#include <vector>

#include "video/h263/h263.h"
#include "video/h263/h263_bits.h"

constexpr int kMaxMbCols = 44;  // 704 pixels
constexpr int kMaxMbRows = 36;  // 576 pixels
constexpr int kGridCols = 46;   // guard column on each side
constexpr int kNoVector = 999;  // marker of the guard row above the picture
constexpr int kInfCost = 1073741823;

enum MbMode : uint8_t { MODE_INTER = 0, MODE_INTER_Q = 1, MODE_INTER4V = 2, MODE_INTRA = 3, MODE_INTRA_Q = 4, MODE_INTER4V_Q = 5 };

inline bool is_intra(int mode) { return mode == MODE_INTRA || mode == MODE_INTRA_Q; }

// Whole-pixel vector with half-pixel flags (-1, 0, +1 in the encoder; 0/1 in
// the decoder) and the cost of the search.
struct MotionVector {
    int x = 0, y = 0;
    int hx = 0, hy = 0;
    int sad = 0;
    int half_x() const { return 2 * x + hx; }  // half-pixel units
    int half_y() const { return 2 * y + hy; }
};

// The parameters of one macroblock, kept per grid position.
struct MacroblockRecord {
    int position = 0;
    uint8_t mode = MODE_INTRA;
    uint8_t cod = 0;       // 1: not coded
    uint8_t cbp = 0;       // bit 5 - i for block i (Y0 Y1 Y2 Y3 Cb Cr)
    uint8_t done = 0;      // decoder: its data were read completely in this picture
    int quant = 0;
    int dquant = 0;
    int inter_updates = 0;
    MotionVector mv;
};

// The blocks of a macroblock, kept apart from the grid so that the records
// stay small and close together.
using BlockSet = int16_t[6][64];
struct alignas(16) MacroblockBlocks {
    BlockSet levels;  // encoder: raster order
    BlockSet coef;    // dequantised coefficients
    BlockSet rec;     // reconstruction before clipping
};

// Option flags of the picture header.
struct CodecOptions {
    int umv = 0, sac = 0, adv_pred = 0, pb = 0, plustype = 0, aic = 0, deblocking = 0, slice = 0;
    int ipb = 0, rps = 0, rpr = 0, isd = 0, aiv = 0, mq = 0, rru = 0;
    int enh_layer = 1, ref_layer = 1, par = 2, pcf = 0;
};

struct PictureParams {
    int coding_type = 0;  // 0 intra, 1 inter
    int format = 0;       // standard-format row 0..4, or 5 custom
    int width = 0, height = 0;  // as announced
    int tr = 0;
    uint32_t time_stamp = 0;
    int ufep = 1;
    int quant = 7;
    int rounding = 0;
    int frame_id = 0;
    int importance = 0;
    int final_flag = 0;
};

// The macroblock grid: (rows + 1) x 46 records; macroblock (r, c) is grid
// position (r + 1, c + 1).
struct MbGrid {
    std::vector<MacroblockRecord> slots;
    int cols = 0, rows = 0;
    bool init(int mb_cols, int mb_rows);
    MacroblockRecord& at(int r, int c) { return slots[static_cast<size_t>((r + 1) * kGridCols + c + 1)]; }
    const MacroblockRecord& at(int r, int c) const { return slots[static_cast<size_t>((r + 1) * kGridCols + c + 1)]; }
    // Guard row above: intra, no-vector marker; guard columns: intra, zero.
    void prepare_guards();
};

// Picture header writer and reader.
// deblocking_bit, when given, receives the position of the header's
// deblocking flag in the writer (extended form only; unchanged otherwise).
int CountBitsPicture(BitWriter& w, const PictureParams& p, const CodecOptions& o, size_t* deblocking_bit = nullptr);
// ehc_getHeader: 0 no picture; 1 a picture header (read into p/o); n + 1
// for a group start code of group n, whose header is left unread.
int ehc_getHeader(BitReader& r, PictureParams& p, CodecOptions& o);

// Row of the standard formats for a size, or -1.
int standard_format_row(int width, int height);

// Vector prediction in half-pixel units.
void findPMV(const MbGrid& g, int col, int row, int* px, int* py, bool group_start);

// Chroma vector component from a luma one, half-pixel units.
inline int chroma_vector(int v)
{
    const int a = v < 0 ? -v : v;
    const int c = 2 * (a >> 2) + ((a & 3) ? 1 : 0);
    return v < 0 ? -c : c;
}

// size x size block at whole (x, y) plus half flags (0/1), with rounding type.
void getInterpolatedBlock(uint8_t* dst, int dst_stride, const uint8_t* src, int stride, int x, int y,
                          int half_x, int half_y, int size, int rounding);
// The prediction of one macroblock at its vector (half units) into the
// given luma and chroma areas (rows stride / cstride apart).
void predict_area(uint8_t* y, uint8_t* cb, uint8_t* cr, int stride, int cstride, const FrameBuffer& ref, int mbx,
                  int mby, int vx, int vy, int rounding);
// Its chroma part alone (the luma vector given).
void predict_chroma(uint8_t* cb, uint8_t* cr, int cstride, const FrameBuffer& ref, int mbx, int mby, int vx, int vy,
                    int rounding);

// Per-macroblock reconstruction shared by encoder and decoder.
// pred: Y 16x16, Cb 8x8, Cr 8x8 (unused for intra macroblocks).
void IDCT_MB(const MacroblockRecord& mb, const BlockSet& coef, BlockSet& rec);
void reconstruct_macroblock(const MacroblockRecord& mb, const uint8_t* pred, const BlockSet& rec, FrameBuffer& buf,
                            int col, int row);
// The decoder's form of prediction, IDCT_MB and reconstruct_macroblock,
// with the same result: an inter macroblock is predicted straight into the
// picture and its coded blocks add their residual there.
void decode_macroblock(const MacroblockRecord& mb, const BlockSet& coef, const FrameBuffer* ref, FrameBuffer& buf,
                       int col, int row, int rounding);

// In-loop deblocking over the whole buffer.
void ehc_DeblockingFilter(FrameBuffer& buf, const MbGrid& g);

// Over n samples, the squared error of a against s less that of b (the
// encoder's test of whether filtering brought a picture closer).
int64_t squared_error_difference(const uint8_t* a, const uint8_t* b, const uint8_t* s, size_t n);
// The same filter for macroblock rows first..last-1 only (bands of 16 luma
// rows). Band r reads and writes macroblock rows r and r + 1 and reads
// their records; working bands 0..k-1 and then k..rows-1 gives the result
// of the whole-buffer filter, provided rows up to k and their records did
// not change in between.
void ehc_DeblockRows(FrameBuffer& buf, const MbGrid& g, int first, int last);

inline int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
