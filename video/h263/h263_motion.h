// Encoder motion estimation: a few candidate vectors, a small-diamond
// descent and a half-pixel refinement estimated from the whole-pixel costs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/h263/h263_internal.h"

struct SpeedParameters {
    int split = 1, trans_rows = 8, trans_cols = 8;
    int halfpel_tries = 3;
    int search_threshold = 0;
    int halfpel_threshold = -1024;
    int skip_factor = 0;
    int ring_threshold = 0;
    bool downsampled = false;  // cost kernel
};

void ehc_setSpeedParameters(int preset, int macroblocks, SpeedParameters& sp);

struct MotionContext {
    const uint8_t* cur = nullptr;  // input luma, stride w
    const uint8_t* ref = nullptr;  // reference luma, stride w
    int w = 0, h = 0;              // rounded to 16
    int rounding = 0;
    int intra_refresh = 0;
    SpeedParameters sp;
    MbGrid* grid = nullptr;             // this picture: mv, mode
    const MbGrid* prev_grid = nullptr;  // the previous picture's vectors
    // Optional, per column of the row searched: where the search leaves a
    // luma prediction it formed (16 x 16, rows 16 apart, at pred + col x
    // pred_step), and pred_formed[col], 1 when that is the prediction at
    // the vector the macroblock ends with (a half-pixel one), else 0.
    uint8_t* pred = nullptr;
    ptrdiff_t pred_step = 0;
    uint8_t* pred_formed = nullptr;
};

// One row of macroblocks in order, the rows above it done first: vector,
// cost and first mode (inter or intra). The prediction is the reference at
// the vector. The search of macroblock row k reads reference rows
// k - 1 .. k + 1 only.
void MotionEstimateRow(MotionContext& m, int row);

int SAD_MB_NORMAL(const uint8_t* ref, const uint8_t* block, int stride);
int chooseMode(const uint8_t* cur, int x, int y, int cost, int width);
