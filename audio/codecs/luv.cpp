// LUV encoder and decoder. The analysis tree keeps 7 samples of state per
// node so subbands run on across frames; the synthesis keeps 16 samples of
// history at its first level and emits its frame 60 samples in, so the
// decoder's undo of each lifting step always has its neighbours.
#include "audio/codecs/luv.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/codecs/mdft_bits.h"
#include "audio/codecs/pcm_be.h"

namespace {

constexpr float k1 = 0.041844066f;
constexpr float k2 = 0.48476592f;
constexpr float k3 = 0.27134898f;
constexpr int32_t kSub = 25;       // samples per subband
constexpr int32_t kBands = 16;
constexpr int32_t kState = 7;      // analysis node state
constexpr int32_t kLag = 16;       // synthesis history at the first level
constexpr int32_t kCodeRoom = 512;
constexpr int32_t kMaxIndex = 35;

}  // namespace

struct T_LuvEnc {
    int32_t min_index;
    int32_t max_index;
    float scale;
    float nodes[15][kState];
};

struct T_LuvDec {
    float history[8][kLag];
    float sub[kLuvFrameSamples];  // last frame's subband samples
};

const float* wv_lua_cos_table()
{
    static const float* table = [] {
        static float t[kSub * kSub];
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < kSub; i++)
            for (int j = 0; j < kSub; j++)
                t[i * kSub + j] = static_cast<float>(std::cos(pi * i * (j + 0.5) / kSub) / (i == 0 ? 5.0 : std::sqrt(12.0)));
        return t;
    }();
    return table;
}

namespace {

// What the analysis adds at position n of y (even or odd rule); the odd
// rule's -outer - inner is exactly -(outer + inner).
inline float lift(const float* y, int32_t n, bool even)
{
    float outer = k1 * (y[n - 3] + y[n + 3]);
    float inner = k2 * (y[n - 1] + y[n + 1]);
    float slope = k3 * (y[n + 2] - y[n - 2]);
    float both = outer + inner;
    return even ? both + slope : slope - both;
}

}  // namespace

void wv_lua_ax(const float* table, const float* in, float* out)
{
    for (int32_t i = 0; i < kSub; i++) {
        float s = 0.0f;
        for (int32_t j = 0; j < kSub; j++) s += table[i * kSub + j] * in[j];
        out[i] = s;
    }
}

void wv_qlux3h(const float* in, int32_t n, float* state, int32_t sign, float* out)
{
    float buf[kState + kLuvFrameSamples];
    float* y = buf + kState;  // y[0] is the first input sample
    std::memcpy(buf, state, sizeof(float) * kState);
    std::memcpy(y, in, sizeof(float) * static_cast<size_t>(n));
    // The even outputs, then the odd ones, in the order sign asks for.
    float* const half[2] = {sign > 0 ? out : out + n / 2, sign > 0 ? out + n / 2 : out};
    // Output k is lifted at p = k - 4: the first four reach back into the
    // kept state, and the last four samples wait for the next frame.
    for (int32_t k = 0; k < n; k++) {
        const int32_t p = k - 4;
        y[p] += lift(y, p, (k & 1) == 0);
        half[k & 1][k / 2] = y[p];
    }
    std::memcpy(state, y + n - kState, sizeof(float) * kState);
}

void wv_qluz3lag(const float* in, float* history, float* out, int32_t n, int32_t sign, int32_t lag)
{
    // out has 3 floats of room past lag + n: the undo reads them as zeros.
    // out: lag samples of history, then the two halves interleaved.
    const float* even = sign > 0 ? in : in + n / 2;
    const float* odd = sign > 0 ? in + n / 2 : in;
    if (lag > 0) std::memcpy(out, history, sizeof(float) * static_cast<size_t>(lag));
    float* b = out + lag;
    for (int32_t i = 0; i < n / 2; i++) {
        b[2 * i] = even[i];
        b[2 * i + 1] = odd[i];
    }
    if (lag > 0) std::memcpy(history, b + n - lag, sizeof(float) * static_cast<size_t>(lag));
    // Undo the lifting from the end; neighbours past the end count as 0.
    int32_t total = lag + n;
    out[total] = out[total + 1] = out[total + 2] = 0.0f;
    int32_t p = total - 1;
    if ((p & 1) == 0) {
        out[p] -= lift(out, p, true);
        p--;
    }
    for (; p >= 5; p -= 2) {  // p odd, then p - 1 even
        out[p] -= lift(out, p, false);
        out[p - 1] -= lift(out, p - 1, true);
    }
}

namespace {

// Analysis tree: 400 samples to 16 subbands of 25 in frequency order.
void qlux16(T_LuvEnc* enc, const float* in, float* out)
{
    float a[kLuvFrameSamples], b[kLuvFrameSamples];
    wv_qlux3h(in, 400, enc->nodes[0], 1, a);
    int32_t node = 1;
    float* src = a;
    float* dst = b;
    for (int32_t parts = 2, len = 200; parts <= 8; parts *= 2, len /= 2) {
        for (int32_t k = 0; k < parts; k++) wv_qlux3h(src + k * len, len, enc->nodes[node++], (k & 1) ? -1 : 1, dst + k * len);
        float* t = src;
        src = dst;
        dst = t;
    }
    std::memcpy(out, src, sizeof(float) * kLuvFrameSamples);
}

// Synthesis tree: 16 subbands to the frame's 400 samples (positions 60..459
// of the final 528).
void qluz16lag(T_LuvDec* dec, const float* sub, float* out)
{
    // Stages run in order and each one's 3 floats of zeros past its end land
    // on the next stage's area before that is written.
    float a[528 + 3], b[528 + 3];
    for (int32_t k = 0; k < 8; k++) wv_qluz3lag(sub + 50 * k, dec->history[k], a + 66 * k, 50, (k & 1) ? -1 : 1, kLag);
    float* src = a;
    float* dst = b;
    for (int32_t parts = 4, len = 132; parts >= 1; parts /= 2, len *= 2) {
        for (int32_t k = 0; k < parts; k++) wv_qluz3lag(src + len * k, nullptr, dst + len * k, len, (k & 1) ? -1 : 1, 0);
        float* t = src;
        src = dst;
        dst = t;
    }
    std::memcpy(out, src + 60, sizeof(float) * kLuvFrameSamples);
}

void pcm_out(const float* x, uint8_t* pcm)
{
    for (int32_t i = 0; i < kLuvFrameSamples; i++) pcm_put(pcm, i, pcm_float_to_int(x[i], -32768.0f, 32767.0f));
}

void synthesise(T_LuvDec* dec, uint8_t* pcm)
{
    float x[kLuvFrameSamples];
    qluz16lag(dec, dec->sub, x);
    pcm_out(x, pcm);
}

}  // namespace

T_LuvEnc* wv_luve_new()
{
    T_LuvEnc* enc = new (std::nothrow) T_LuvEnc;
    if (!enc) return nullptr;
    std::memset(enc, 0, sizeof *enc);
    enc->min_index = 10;
    enc->max_index = kMaxIndex;
    enc->scale = 0.5f;
    wv_lua_cos_table();
    return enc;
}

void wv_luve_delete(T_LuvEnc* enc) { delete enc; }

float wv_luve_set_quant(T_LuvEnc* enc, float q)
{
    if (!(q >= 0.1f)) q = 0.1f;  // NaN too
    if (q > 1.0f) q = 1.0f;
    if (!enc) return q;
    enc->scale = q;
    enc->min_index = static_cast<int32_t>(std::floor(50.0f * (q - 0.1f) / 4.0f)) + 5;
    return q;
}

int32_t wv_luve_min_index(const T_LuvEnc* enc) { return enc ? enc->min_index : 0; }

int32_t wv_luve_step_index(const T_LuvEnc* enc, float s)
{
    // Limit before converting: s / 50 is infinite when sigma is 0, NaN when
    // mu is 0 as well; NaN takes the minimum.
    int32_t index = pcm_float_to_int(s / 50.0f, 0.0f, static_cast<float>(enc->max_index));
    if (index < enc->min_index) index = enc->min_index;
    return index > enc->max_index ? enc->max_index : index;
}

int32_t wv_luve_encode_50ms(T_LuvEnc* enc, const uint8_t* pcm, uint8_t* out)
{
    if (!enc) return 0;
    float x[kLuvFrameSamples];
    float g = 0.0f;
    for (int32_t i = 0; i < kLuvFrameSamples; i++) {
        x[i] = static_cast<float>(pcm_get(pcm, i));
        float sq = x[i] * x[i];
        g += sq * sq;
    }
    int16_t v[kLuvFrameSamples] = {};
    int32_t index = 10;
    if (g > 0.0f) {
        float h = std::pow(g / 400.0f, 0.25f);
        if (h > 8000.0f) {  // loud input is compressed
            float f = std::sqrt(8000.0f / h);
            for (float& s : x) s *= f;
            h *= f;
        }
        float sub[kLuvFrameSamples], c[kLuvFrameSamples];
        qlux16(enc, x, sub);
        for (int32_t k = 0; k < kBands; k++) wv_lua_ax(wv_lua_cos_table(), sub + kSub * k, c + kSub * k);
        float r[kBands], mu = 0.0f, big = 0.0f;
        for (int32_t k = 0; k < kBands; k++) {
            float e = 0.0f;
            for (int32_t j = 0; j < kSub; j++) {
                float a = c[kSub * k + j];
                e += a * a;
                if (std::fabs(a) > big) big = std::fabs(a);
            }
            r[k] = std::sqrt(e / 25.0f);
            mu += r[k];
        }
        mu /= 16.0f;
        float var = 0.0f;
        for (float rk : r) var += (rk - mu) * (rk - mu);
        float sigma = std::sqrt(var / 16.0f);
        float flat = mu / sigma;  // infinite when every subband is equally loud
        float s = enc->scale * h * (flat * flat * flat);
        if (big / s > 128.0f) s = big / 128.0f;
        index = wv_luve_step_index(enc, s);
        float step = static_cast<float>(index * 50);
        for (int32_t i = 0; i < kLuvFrameSamples; i++) v[i] = static_cast<int16_t>(pcm_float_to_int(c[i] / step, -128.0f, 128.0f));
    }
    int32_t len = mdft64_bit_encode(v, kLuvFrameSamples, out + 3, kCodeRoom);
    out[0] = static_cast<uint8_t>((index - 5) & 0x3F);
    out[1] = static_cast<uint8_t>((len >> 8) & 1);
    out[2] = static_cast<uint8_t>(len);
    return len + 3;
}

T_LuvDec* wv_luvd_new()
{
    T_LuvDec* dec = new (std::nothrow) T_LuvDec;
    if (!dec) return nullptr;
    std::memset(dec, 0, sizeof *dec);
    wv_lua_cos_table();
    return dec;
}

void wv_luvd_delete(T_LuvDec* dec) { delete dec; }

int32_t wv_luvd_decode_50ms(T_LuvDec* dec, const uint8_t* frame, int32_t len, uint8_t* pcm)
{
    if (!dec || len < 3) return 0;
    int32_t index = (frame[0] & 0x3F) + 5;
    int32_t code = ((frame[1] & 1) << 8) | frame[2];
    if (code > len - 3) code = len - 3;  // what the payload holds
    int16_t v[kLuvFrameSamples];
    mdft64_bit_decode(code > 0 ? frame + 3 : frame, code, v, kLuvFrameSamples);
    float step = static_cast<float>(index * 50);
    for (int32_t k = 0; k < kBands; k++) {
        // The transposed transform, a column of the table at a time; a band
        // of zeros (most of them at low rates) costs nothing.
        float* out = dec->sub + kSub * k;
        for (int32_t i = 0; i < kSub; i++) out[i] = 0.0f;
        const float* table = wv_lua_cos_table();
        for (int32_t j = 0; j < kSub; j++) {
            if (v[kSub * k + j] == 0) continue;
            float c = static_cast<float>(v[kSub * k + j]) * step;
            for (int32_t i = 0; i < kSub; i++) out[i] += table[j * kSub + i] * c;
        }
    }
    synthesise(dec, pcm);
    return 2 * kLuvFrameSamples;
}

int32_t wv_luvd_decode_50ms_ext(T_LuvDec* dec, uint8_t* pcm)
{
    if (!dec) return 0;
    for (float& s : dec->sub) s *= 0.75f;
    synthesise(dec, pcm);
    return 2 * kLuvFrameSamples;
}

const float* wv_luvd_subbands(const T_LuvDec* dec) { return dec->sub; }
