// The capture converter: whatever the sound device delivers (its rate, float
// or integer samples, any channel count, interleaved or one buffer per
// channel) into 16-bit signed big-endian interleaved PCM at the send codec's
// rate and channel count. Resampling is a polyphase windowed-sinc filter
// (Kaiser window, stopband at least 60 dB below the passband, passband to
// 88% of the lower Nyquist frequency); channels are mapped or averaged
// before filtering, so a downmix filters only what it keeps.
//
// Input is pulled through an input procedure as the output asks for it;
// everything is allocated when the converter is made, so the fill runs on a
// device's I/O thread without allocating. One thread uses a converter at a
// time.
#pragma once
#include <cstdint>

enum AuSampleType : uint8_t { kAuFloat32 = 1, kAuInt16 = 2, kAuInt32 = 3 };

// A device format: host-endian samples.
struct AuFormat {
    double rate;
    int32_t channels;     // 1..8
    AuSampleType type;
    bool planar;          // one buffer per channel
};

inline int32_t au_sample_bytes(AuSampleType t) { return t == kAuInt16 ? 2 : 4; }
// Bytes of one sample frame in one buffer (a planar buffer holds one channel).
inline int32_t au_frame_bytes(const AuFormat& f)
{
    return au_sample_bytes(f.type) * (f.planar ? 1 : f.channels);
}

// One input buffer: for planar input one per channel (all with the same
// byte count), else one holding every channel.
struct AuBuffer {
    int32_t channels;
    int32_t bytes;
    const uint8_t* data;
};

// The input procedure: asked for up to `frames` sample frames, it points
// bufs[0..] at what it gives (as many buffers as the format has) and
// returns the frames given; 0 when it has no more for now.
typedef int32_t (*AuInputProc)(void* ref, int32_t frames, AuBuffer* bufs);

struct AuConverter;

// Null when the formats cannot be converted (rates outside 1..384000 Hz,
// a rate ratio that needs more than 4096 filter phases, 0 or more than 8
// input channels, output channels other than 1 or 2).
AuConverter* au_conv_new(const AuFormat& in, int32_t out_rate, int32_t out_channels);
void au_conv_delete(AuConverter* conv);

// Output channel c takes input channel map[c]; the default maps 1 to 2
// channels as {0, 0}, n to 2 as {0, 1} and n to 1 as the mean of all.
void au_conv_set_channel_map(AuConverter* conv, const int32_t* map, int32_t count);

// Sample frames of output that `input_frames` more frames of input yield,
// with what the converter already holds.
int32_t au_conv_output_frames(const AuConverter* conv, int32_t input_frames);

// Fills up to `frames` output frames at out, pulling input as needed;
// returns the frames written (fewer when the input procedure runs dry).
int32_t au_conv_fill(AuConverter* conv, AuInputProc proc, void* ref, uint8_t* out, int32_t frames);

// Back to the state of a new converter (history cleared).
void au_conv_reset(AuConverter* conv);

// Filter taps per phase and phase count (benchmarks and tests).
int32_t au_conv_taps(const AuConverter* conv);
int32_t au_conv_phases(const AuConverter* conv);
// Kaiser window shape and attenuation used for the filter design.
constexpr double kAuConvStopbandDb = 66.0;
constexpr double kAuConvPassband = 0.88;
