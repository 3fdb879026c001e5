// Forward transform with the quantiser folded in, dequantisation and the
// fixed-point inverse transform shared by encoder and decoder.
//
// The inverse transform is the bit-exact contract between the two sides:
// both reconstruct every coded block through `idct`, so a decoder shows
// exactly the picture its sender predicted from. The forward transform is
// the encoder's own business and only has to land on the levels the
// quantisation rules name.
#pragma once
#include <cstdint>

// Builds the per-quantiser factor tables (split factor 1: the three tables
// of the format coincide, so one is kept).
void ehc_initQDCT();

// 8 x 8 residual (stride in samples) -> 64 levels in raster order.
// qdctIntra: returns 1 when any AC level is not 0 (the DC level is always
// sent). qdctInter: returns 1 when any level is not 0.
int qdctIntra(const int16_t* residual, int stride, int16_t* levels, int quant);
int qdctInter(const int16_t* residual, int stride, int16_t* levels, int quant);

// Levels (raster) -> coefficients. Quantiser 0 copies the levels.
void Dequant(const int16_t* levels, int16_t* coefficients, int quant, bool intra);

// One block of coefficients -> 64 residual samples (saturated to 16 bits).
void idct(const int16_t* coefficients, int16_t* output);
