// Codec ids and their formats, the choice of send codec, the per-input-mode
// preferences and the dispatch to the codecs (see au_codec.h). The first
// choice is only recorded; later ones configure. A peer-capability change
// during a talk spurt waits for the spurt's end, so no spurt changes codec
// in its middle.
#include "audio/au_codec.h"

#include "audio/au_records.h"
#include "audio/au_transmit.h"
#include "audio/codecs/adpcm.h"
#include "audio/codecs/luv.h"
#include "audio/codecs/mdft512.h"
#include "audio/codecs/mdft64.h"
#include "audio/codecs/mdft_transform.h"
#include "platform/log.h"
#include "video/vd_capture.h"

// Choice holds the codec asked for, Compressor the one in use after the fallbacks in
// ConfigCompressor. A Choice of 0 means that none has been recorded yet.
std::atomic<int32_t> gAU_Codec_Compressor{0}, gAU_Codec_Choice{0};
// The starting values describe 50 ms of 8000 Hz mono: 400 samples of 2 bytes make 800 bytes, and a
// hundredth of a second takes 160.
std::atomic<int32_t> gAU_Codec_sampleRate{8000}, gAU_Codec_channels{1}, gAU_Codec_frame_ms{50}, gAU_Codec_frame_csec{5},
    gAU_Codec_frame_samples{400}, gAU_Codec_frame_bytes{800}, gAU_Codec_bytes_per_csec{160};
// The mode selects the preference slot. An input rate or channel count of 0 sets no limit on the
// codec.
std::atomic<int32_t> gAU_Codec_mode{0}, gAU_Codec_input_sampleRate{0}, gAU_Codec_input_channels{0};
// While compatible is 0 the transform codecs are replaced by kAuLuv. The update flag marks a
// change put off until the end of sending.
std::atomic<uint8_t> gAU_Codec_MDFT_compatible{1}, gAU_Codec_MDFT_update{0};

static const int32_t gAU_Codec_Q_Default[2] = {6, 6};
static const int32_t gAU_Codec_Rate_Default[2] = {8000, 44100};
static const int32_t gAU_Codec_Channels_Default[2] = {1, 2};
// Slot 0 holds the preferences for device input, slot 1 those for file input.
static int32_t gAU_Codec_Q[2] = {6, 6};
static int32_t gAU_Codec_Rate[2] = {8000, 44100};
static int32_t gAU_Codec_Channels[2] = {1, 2};

static T_LuvEnc* g_luve = nullptr;
static T_Mdft64Enc* g_mdft64 = nullptr;
static T_Mdft512Enc* g_mdft512 = nullptr;
static float g_luv_quant = 0.5f;  // last scale handed to the speech encoder

namespace {
// samples counts one channel and bytes the whole 16-bit frame: kAuMdft512s has 3072 * 2 channels *
// 2 bytes = 12288. csec is the nominal length in hundredths of a second, so the 48 ms frame counts
// as 5.
struct CodecFormat {
    int32_t id, rate, channels, ms, samples, bytes, csec;
};
constexpr CodecFormat kFormats[] = {
    {kAuAdpcm, 8000, 1, 50, 400, 800, 5},      {kAuReserved, 8000, 1, 50, 400, 800, 5},
    {kAuLuv, 8000, 1, 50, 400, 800, 5},        {kAuMdft64, 8000, 1, 48, 384, 768, 5},
    {kAuMdft512, 44100, 1, 70, 3072, 6144, 7}, {kAuMdft512s, 44100, 2, 70, 3072, 12288, 7},
};
// Null for an id without a row; callers must handle that.
const CodecFormat* format_of(int32_t id)
{
    for (const CodecFormat& f : kFormats)
        if (f.id == id) return &f;
    return nullptr;
}
// Every mode other than 1 maps to slot 0, so the index stays inside the two-entry arrays.
int32_t mode_index(int32_t mode) { return mode == 1 ? 1 : 0; }
}  // namespace

void av_AU_Codec_Initialize()
{
    gAU_Codec_input_sampleRate = 0;
    gAU_Codec_input_channels = 0;
    gAU_Codec_sampleRate = 8000;
    gAU_Codec_channels = 1;
    gAU_Codec_frame_csec = 5;
    gAU_Codec_bytes_per_csec = 160;
    // Encoders that already exist are kept, so a repeated call does not leak them.
    if (!g_luve) g_luve = wv_luve_new();
    if (!g_mdft64) g_mdft64 = mdft64_encode_new();
    if (!g_mdft512) g_mdft512 = mdft512_encode_new();
    // The transform tables are built here, at start-up: built on first use
    // they would fall into the first talk spurt's playout start, and with it
    // into the delay of that whole spurt.
    mdft64_tables();
    mdft512_tables();
    // This must follow the creation of the encoders, because SelectChoice passes them the quality.
    // On the first call it only records the choice, and Compressor stays as it was.
    av_AU_Codec_SelectChoice(1);
}

void av_AU_Codec_Shutdown()
{
    wv_luve_delete(g_luve);
    mdft64_encode_delete(g_mdft64);
    mdft512_encode_delete(g_mdft512);
    // Cleared pointers let a later Initialize create the encoders again.
    g_luve = nullptr;
    g_mdft64 = nullptr;
    g_mdft512 = nullptr;
}

int32_t av_AU_Codec_GetCompressor() { return gAU_Codec_Compressor; }

int32_t av_AU_Codec_GetCompressorChoice()
{
    const int32_t c = gAU_Codec_Choice;
    // The answer names a family, not the exact codec: all three transforms report kAuMdft64, and
    // kAuLuv reports 0.
    if (c == kAuAdpcmOld || c == kAuAdpcm) return kAuAdpcm;
    if (c == kAuMdft64 || c == kAuMdft512 || c == kAuMdft512s) return kAuMdft64;
    return 0;
}

void av_AU_Codec_SetCompressor(int32_t id)
{
    // Here kAuMdft64 stands for the whole transform family, and the preferences decide which
    // member is used. Other ids are taken literally.
    if (id == kAuMdft64) av_AU_Codec_SelectChoice(1);
    else av_AU_Codec_ConfigCompressor(1, id);
}

void av_AU_Codec_SelectChoice(int32_t stop_first)
{
    const int32_t m = mode_index(gAU_Codec_mode);
    // A rate of 8000 gives kAuMdft64; 44100 gives kAuMdft512s for two channels and kAuMdft512 for
    // one.
    const int32_t wanted = gAU_Codec_Rate[m] <= 44099 ? kAuMdft64 : gAU_Codec_Channels[m] == 2 ? kAuMdft512s : kAuMdft512;
    av_AU_Codec_ConfigCompressor(stop_first, wanted);
    ttp_os_log(m == 0 ? "Set Device input quality %d\n" : "Set File input quality %d\n", gAU_Codec_Q[m]);
    // Both encoders get the quality even when another codec is in use, so a later switch finds it
    // already set.
    mdft64_encode_set_quality(g_mdft64, gAU_Codec_Q[m]);
    mdft512_encode_set_quality(g_mdft512, gAU_Codec_Q[m]);
}

// Sets the send format from the codec table.
static void av_AU_Codec_CompressorInitialize(int32_t id)
{
    const CodecFormat* f = format_of(id == kAuAdpcmOld ? kAuAdpcm : id);
    // An id without a row still gets a complete format, that of 8000 Hz mono in 50 ms frames.
    const CodecFormat fallback{id, 8000, 1, 50, 400, 800, 5};
    if (!f) f = &fallback;
    gAU_Codec_sampleRate = f->rate;
    gAU_Codec_channels = f->channels;
    gAU_Codec_frame_ms = f->ms;
    gAU_Codec_frame_csec = f->csec;
    gAU_Codec_frame_samples = f->samples;
    gAU_Codec_frame_bytes = f->bytes;
    // Two bytes per sample: 44100 Hz stereo gives 2 * 44100 * 2 / 100 = 1764.
    gAU_Codec_bytes_per_csec = f->channels * f->rate * 2 / 100;
    // The id is stored after the format, so a thread that reads the new id also finds the new
    // format values.
    gAU_Codec_Compressor = id;
    ttp_os_log("Codec_Initialize %d %d %x\n", f->rate, f->channels, id);
}

void av_AU_Codec_ConfigCompressor(int32_t stop_first, int32_t choice)
{
    if (choice == kAuAdpcmOld) choice = kAuAdpcm;
    if (choice == 0) choice = kAuMdft64;
    if (gAU_Codec_Choice == 0) {
        gAU_Codec_Choice = choice;
        return;
    }
    // The wish is kept apart from the substitutions below, so applying Choice again restores the
    // wanted codec once a limit is gone.
    gAU_Codec_Choice = choice;
    int32_t id = choice;
    const bool transform = id == kAuMdft64 || id == kAuMdft512 || id == kAuMdft512s;
    if (!gAU_Codec_MDFT_compatible && transform) id = kAuLuv;
    // The steps go downwards: 8000 Hz input rules out both 44100 Hz codecs, then mono input turns
    // the stereo one into kAuMdft512. A 44100 Hz mono device with kAuMdft512s wanted therefore
    // ends with kAuMdft512.
    if (gAU_Codec_input_sampleRate == 8000 && (id == kAuMdft512 || id == kAuMdft512s)) id = kAuMdft64;
    if (gAU_Codec_input_channels == 1 && id == kAuMdft512s) id = kAuMdft512;
    if (!av_AU_Codec_Compressor_Available(id)) id = kAuMdft64;
    // The comparison is with the codec in use, not with the last choice, so a choice that was only
    // recorded still takes effect on the next call. An unchanged codec returns before anything is
    // stopped.
    if (id == gAU_Codec_Compressor) return;
    // Rate and frame size are about to change, so whatever uses the old ones is stopped first when
    // the caller asks for it.
    if (stop_first) {
        av_AU_Transmit_StopTransmitting();
        av_AU_Transmit_StopRecording();
        av_VD_Movie_Stop();
    }
    av_AU_Codec_CompressorInitialize(id);
}

void av_AU_Codec_SetPreferences(int32_t mode, int32_t rate, int32_t channels, int32_t quality)
{
    ttp_os_log("Set audio prefs %d %d %d %d\n", mode, rate, channels, quality);
    const int32_t m = mode_index(mode);
    // Zero leaves a preference alone, while an unsupported value selects the default and not the
    // previous setting: 22050 for mode 1 gives 44100.
    if (rate != 0) gAU_Codec_Rate[m] = rate == 8000 || rate == 44100 ? rate : gAU_Codec_Rate_Default[m];
    if (quality != 0) gAU_Codec_Q[m] = quality >= 1 && quality <= 10 ? quality : gAU_Codec_Q_Default[m];
    if (channels != 0) gAU_Codec_Channels[m] = channels >= 1 && channels <= 2 ? channels : gAU_Codec_Channels_Default[m];
    // Preferences of the other mode are only stored; they apply once SetInputCapability selects
    // that mode.
    if (m == mode_index(gAU_Codec_mode)) av_AU_Codec_SelectChoice(1);
}

int32_t av_AU_Codec_GetQuality(int32_t mode) { return gAU_Codec_Q[mode_index(mode)]; }
int32_t av_AU_Codec_GetRate(int32_t mode) { return gAU_Codec_Rate[mode_index(mode)]; }
int32_t av_AU_Codec_GetChannels(int32_t mode) { return gAU_Codec_Channels[mode_index(mode)]; }

void av_AU_Codec_SetInputCapability(int32_t mode, int32_t rate, int32_t channels)
{
    // The mode and limits must be in place before SelectChoice, which reads them.
    gAU_Codec_mode = mode_index(mode);
    gAU_Codec_input_sampleRate = rate;
    gAU_Codec_input_channels = channels;
    ttp_os_log("Input capabilities %d %d %d\n", mode, rate, channels);
    // Capture calls this while it builds its converter and reads the resulting format straight
    // afterwards, so nothing is stopped here. A choice of kAuAdpcm is left as it is.
    if (gAU_Codec_Choice != kAuAdpcm) av_AU_Codec_SelectChoice(0);
}

void av_AU_Codec_MDFT_compatible(int32_t all)
{
    const uint8_t v = all ? 1 : 0;
    if (v != gAU_Codec_MDFT_compatible) {
        ttp_os_log("MDFT decode compatibility change %d\n", int32_t{v});
        gAU_Codec_MDFT_compatible = v;
    }
    // While sending, only the flag is set, and MDFT_update applies the change later. Otherwise the
    // choice is applied at once, which does nothing if the resulting codec is the same.
    if (av_AU_Transmit_GetTransmittingStatus()) gAU_Codec_MDFT_update = 1;
    else av_AU_Codec_SetCompressor(gAU_Codec_Choice);
}

void av_AU_Codec_MDFT_update()
{
    if (!gAU_Codec_MDFT_update) return;
    // The flag is cleared first, so one change is applied once.
    gAU_Codec_MDFT_update = 0;
    av_AU_Codec_SetCompressor(gAU_Codec_Choice);
}

int32_t av_AU_Codec_Get_kbps(int32_t rate, int32_t quality, int32_t channels)
{
    // At 8000 Hz the channel count plays no part.
    return rate == 8000 ? mdft64_kbps(quality) : mdft512_kbps(quality, channels);
}

void av_AU_Codec_BWtoQuality(int32_t kbps)
{
    const int32_t k = kbps & 0xFFFF;
    // Both branches meet at 50, where 40 / 80 = 0.5. More bandwidth gives a smaller scale: 130
    // gives 40 / 160 = 0.25.
    const float q = k <= 50 ? 0.5f : 40.0f / float(k + 30);
    // The value the encoder returns is kept, not the one requested.
    g_luv_quant = wv_luve_set_quant(g_luve, q);
}

float av_AU_Codec_LuvQuant() { return g_luv_quant; }

void av_AU_Codec_Compress_Buffer(const uint8_t* pcm, uint8_t* out, int32_t* bytes)
{
    // bytes carries the PCM length in and the coded length out. Only the ADPCM coder reads the
    // incoming value; the others take one whole frame of their codec, so pcm must hold that much.
    switch (gAU_Codec_Compressor.load()) {
    case kAuAdpcmOld:
    case kAuAdpcm: *bytes = adpcm4_coder(pcm, out, *bytes); break;
    case kAuLuv: *bytes = wv_luve_encode_50ms(g_luve, pcm, out); break;
    case kAuMdft64: *bytes = mdft64_encode_48ms(g_mdft64, pcm, out); break;
    case kAuMdft512: *bytes = mdft512_encode_70ms(g_mdft512, pcm, out); break;
    case kAuMdft512s: *bytes = mdft512s_encode_70ms(g_mdft512, pcm, out); break;
    default: *bytes = 0; break;
    }
}

void av_AU_Codec_Encode_Reset()
{
    // Only the encoder in use is reset; ADPCM and kAuLuv have no reset step here.
    const int32_t c = gAU_Codec_Compressor;
    if (c == kAuMdft64) mdft64_encode_reset(g_mdft64);
    else if (c == kAuMdft512 || c == kAuMdft512s) mdft512_encode_reset(g_mdft512);
}

// Decoders are made on the main thread; the transforms' tables, built on
// first use, are built here too, so the render thread never allocates.
int32_t av_AU_Codec_Decode_New(T_AU_cpD* cpD, int32_t id)
{
    // The result is 1 on success and 0 when no decoder could be made. The new pointer overwrites
    // the old one, so an earlier decoder of the same kind must be deleted first.
    switch (id) {
    case kAuLuv: return (cpD->luv = wv_luvd_new()) != nullptr;
    case kAuMdft64: return (cpD->mdft64 = mdft64_decode_new()) != nullptr;
    case kAuMdft512:
    case kAuMdft512s: return (cpD->mdft512 = mdft512_decode_new()) != nullptr;
    // Ids without decoder state, such as ADPCM, succeed without making anything.
    default: return 1;
    }
}

void av_AU_Codec_Decode_Delete(T_AU_cpD* cpD)
{
    // All three slots are released, so the caller need not know which codec was used. Clearing
    // them afterwards prevents a second release of the same decoder.
    wv_luvd_delete(cpD->luv);
    mdft64_decode_delete(cpD->mdft64);
    mdft512_decode_delete(cpD->mdft512);
    cpD->luv = nullptr;
    cpD->mdft64 = nullptr;
    cpD->mdft512 = nullptr;
}

void av_AU_Codec_Decode_Reset(T_AU_cpD* cpD)
{
    // This goes by the incoming id, while Decode_Extend goes by the id of the decoder.
    const int32_t id = cpD->incoming_id;
    if (id == kAuMdft64) mdft64_decode_reset(cpD->mdft64);
    else if (id == kAuMdft512 || id == kAuMdft512s) mdft512_decode_reset(cpD->mdft512);
}

void av_AU_Codec_Decode_Buffer(T_AU_cpD* cpD, int32_t id, const uint8_t* in, uint8_t* out, int32_t* bytes)
{
    // bytes is both input and output, so the coded length is saved before the result replaces it.
    const int32_t len = *bytes;
    switch (id) {
    case kAuAdpcmOld:
    // ADPCM needs nothing from cpD; the other codecs need the decoder that Decode_New made for
    // this id.
    case kAuAdpcm: *bytes = adpcm4_decoder(in, out, len); break;
    case kAuLuv: *bytes = wv_luvd_decode_50ms(cpD->luv, in, len, out); break;
    case kAuMdft64: *bytes = mdft64_decode_48ms(cpD->mdft64, in, len, out); break;
    case kAuMdft512: *bytes = mdft512_decode_70ms(cpD->mdft512, in, len, out); break;
    case kAuMdft512s: *bytes = mdft512s_decode_70ms(cpD->mdft512, in, len, out); break;
    default: *bytes = 0; break;
    }
}

int32_t av_AU_Codec_Decode_Extend(T_AU_cpD* cpD, uint8_t* out)
{
    // No coded data comes in: the decoder produces a further frame from what it holds, and out
    // must have room for a whole one. A result of 0 means that out was not written.
    switch (cpD->decoder_id.load()) {
    case kAuLuv: wv_luvd_decode_50ms_ext(cpD->luv, out); return 1;
    case kAuMdft64: mdft64_decode_48ms_ext(cpD->mdft64, out); return 1;
    case kAuMdft512: mdft512_decode_70ms_ext(cpD->mdft512, out); return 1;
    case kAuMdft512s: mdft512s_decode_70ms_ext(cpD->mdft512, out); return 1;
    default: return 0;
    }
}

int32_t av_AU_Codec_GetEncodingFrameBytes(int32_t id)
{
    const CodecFormat* f = format_of(id);
    // This is the size of the PCM frame, not of the coded one, and 0 for an id without a row.
    return f ? f->bytes : 0;
}

int32_t av_AU_Codec_MaxCodedBytes(int32_t id)
{
    // An upper bound for one coded frame, for sizing buffers; an unknown id gives 0.
    switch (id) {
    case kAuAdpcmOld:
    case kAuAdpcm: return kAdpcmFrameBytes;
    case kAuLuv: return kLuvMaxFrame;
    case kAuMdft64: return kMdft64MaxFrame;
    case kAuMdft512: return kMdft512MonoMax;
    case kAuMdft512s: return kMdft512StereoMax;
    default: return 0;
    }
}

int32_t av_AU_Codec_GetEncodingFrameCSec(int32_t id)
{
    // The range test relies on the numeric order of the ids. The 48 ms frame of kAuMdft64 counts
    // as 5 here too.
    if (id >= kAuAdpcmOld && id <= kAuMdft64) return 5;
    if (id == kAuMdft512 || id == kAuMdft512s) return 7;
    return 0;
}

// An unknown id gets 8000 Hz here and one channel below, where the size queries give 0.
int32_t av_AU_Codec_GetEncodingSampleRate(int32_t id) { return id == kAuMdft512 || id == kAuMdft512s ? 44100 : 8000; }
int32_t av_AU_Codec_GetEncodingChannels(int32_t id) { return id == kAuMdft512s ? 2 : 1; }

int32_t av_AU_Codec_Compressor_Available(int32_t id)
{
    // kAuReserved has a row in the format table but is not offered here.
    return id == kAuAdpcm || id == kAuLuv || id == kAuMdft64 || id == kAuMdft512 || id == kAuMdft512s;
}
int32_t av_AU_Codec_Decompressor_Available(int32_t id) { return av_AU_Codec_Compressor_Available(id); }
