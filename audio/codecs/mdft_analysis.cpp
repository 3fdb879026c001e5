// Analysis and quantisation steps of the two transform encoders, in single
// precision as the encoders are specified.
#include "audio/codecs/mdft_analysis.h"

#include <cstring>

#include "audio/codecs/pcm_be.h"

// Turns a buffer of 11 blocks of N samples into spectra, band energies and quantised values for
// the encoders. mdft_analyse first copies the last five blocks to the other buffer as the next
// frame's history, because the transform then overwrites them in place. It regroups the spectra
// line by line, undoing the storage order through KO, and the other two functions rely on that
// layout.
void mdft_analyse(const T_MdftTables& t, float* now, float* next, float* cur, float* la)
{
    const int32_t N = t.N;
    std::memcpy(next, now + 6 * N, sizeof(float) * 5 * static_cast<size_t>(N));
    mdft_forward(t, now, 11);
    for (int32_t l = 0; l < N; l++) {
        int32_t r = t.KO[l];
        for (int32_t b = 0; b < 6; b++) cur[l * 6 + b] = now[N * (1 + b) + r];
        for (int32_t b = 0; b < 4; b++) la[l * 4 + b] = now[N * (7 + b) + r];
    }
}

// Band b covers lines first[b] to first[b + 1] - 1, so first needs bands + 1 entries. The results
// are plain sums of squares; the caller divides.
void mdft_band_ss(const float* cur, const float* la, const int16_t* first, int32_t bands, float* e_cur,
                  float* e_la, float* t_cur, float* t_la)
{
    float tc = 0.0f, tl = 0.0f;
    for (int32_t b = 0; b < bands; b++) {
        float ec = 0.0f, el = 0.0f;
        for (int32_t l = first[b]; l < first[b + 1]; l++) {
            for (int32_t k = 0; k < 6; k++) ec += cur[l * 6 + k] * cur[l * 6 + k];
            for (int32_t k = 0; k < 4; k++) el += la[l * 4 + k] * la[l * 4 + k];
        }
        e_cur[b] = ec;
        e_la[b] = el;
        tc += ec;
        tl += el;
    }
    *t_cur = tc;
    *t_la = tl;
}

// Transforms one line's six blocks in time and quantises them with one step, which must not be
// zero. The returned sum of squares is zero exactly when all six values are, which lets a caller
// drop an empty band.
int32_t mdft_quantize_line(const float* blocks, float step, int16_t* q)
{
    float c[6];
    mdft_dct6(blocks, c);
    int32_t s = 0;
    for (int32_t k = 0; k < 6; k++) {
        int32_t v = pcm_float_to_int(c[k] / step, -128.0f, 128.0f);
        q[k] = static_cast<int16_t>(v);
        s += v * v;
    }
    return s;
}
