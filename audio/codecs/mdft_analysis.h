// Encoder steps shared by MDFT-64 and MDFT-512: analysis of one channel into
// line-by-line stores, band energies, and quantisation of one line's six
// temporal coefficients.
#pragma once
#include <cstdint>

#include "audio/codecs/mdft_transform.h"

// One channel's analysis. The frame's new samples are already in blocks
// 5-10 of `now`; their last five blocks become `next`'s history, the
// transform runs in place, and blocks 1-6 (current) and 7-10 (look-ahead)
// are sorted into cur (N x 6) and la (N x 4), line by line.
void mdft_analyse(const T_MdftTables& t, float* now, float* next, float* cur, float* la);

// Per band b (lines first[b] .. first[b+1]-1): e_cur[b] and e_la[b], sums of
// squares over the current and look-ahead blocks; totals in *t_cur, *t_la.
void mdft_band_ss(const float* cur, const float* la, const int16_t* first, int32_t bands, float* e_cur,
                  float* e_la, float* t_cur, float* t_la);

// The line's temporal DCT-2 divided by step, truncated toward zero (limited
// to +-128, the code's largest magnitude), into q[6]; returns the sum of
// their squares.
int32_t mdft_quantize_line(const float* blocks, float step, int16_t* q);
