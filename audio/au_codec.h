// Audio codec ids, the send codec's choice and format, the per-input-mode
// preferences, the speech codec's bandwidth adaptation, and the dispatch of
// encode, decode, reset and loss extension to the four codecs. Selection
// and preferences run on the main thread; the transmit media task encodes
// (UDP receive thread) and reads the send format, as does the capture I/O
// thread; each party's render thread decodes with that party's decoders.
#pragma once
#include <atomic>
#include <cstdint>

struct T_AU_cpD;

constexpr uint16_t kAuAdpcmOld = 0x2010;
constexpr uint16_t kAuAdpcm = 0x2030;
constexpr uint16_t kAuReserved = 0x2034;
constexpr uint16_t kAuLuv = 0x2038;
constexpr uint16_t kAuSilence = 0x203C;
constexpr uint16_t kAuMdft64 = 0x2040;
constexpr uint16_t kAuMdft512 = 0x2044;
constexpr uint16_t kAuMdft512s = 0x2048;
constexpr int32_t kAuMaxFrameBytes = 12288;  // PCM of a stereo 70-ms frame

// The send format; single writer (main thread), read by the media task and
// the capture I/O thread.
extern std::atomic<int32_t> gAU_Codec_Compressor, gAU_Codec_Choice;
extern std::atomic<int32_t> gAU_Codec_sampleRate, gAU_Codec_channels, gAU_Codec_frame_ms, gAU_Codec_frame_csec,
    gAU_Codec_frame_samples, gAU_Codec_frame_bytes, gAU_Codec_bytes_per_csec;
extern std::atomic<int32_t> gAU_Codec_mode, gAU_Codec_input_sampleRate, gAU_Codec_input_channels;
extern std::atomic<uint8_t> gAU_Codec_MDFT_compatible, gAU_Codec_MDFT_update;

void av_AU_Codec_Initialize();
void av_AU_Codec_Shutdown();
int32_t av_AU_Codec_GetCompressor();
int32_t av_AU_Codec_GetCompressorChoice();
void av_AU_Codec_SetCompressor(int32_t id);
void av_AU_Codec_SelectChoice(int32_t stop_first);
void av_AU_Codec_ConfigCompressor(int32_t stop_first, int32_t choice);
void av_AU_Codec_SetPreferences(int32_t mode, int32_t rate, int32_t channels, int32_t quality);
int32_t av_AU_Codec_GetQuality(int32_t mode);
int32_t av_AU_Codec_GetRate(int32_t mode);
int32_t av_AU_Codec_GetChannels(int32_t mode);
void av_AU_Codec_SetInputCapability(int32_t mode, int32_t rate, int32_t channels);
void av_AU_Codec_MDFT_compatible(int32_t all);
void av_AU_Codec_MDFT_update();
int32_t av_AU_Codec_Get_kbps(int32_t rate, int32_t quality, int32_t channels);
void av_AU_Codec_BWtoQuality(int32_t kbps);
// The speech encoder's quantiser scale as the adaptation left it (tests).
float av_AU_Codec_LuvQuant();

// Encodes one frame of PCM (bytes in) with the send codec; bytes out.
void av_AU_Codec_Compress_Buffer(const uint8_t* pcm, uint8_t* out, int32_t* bytes);
void av_AU_Codec_Encode_Reset();

int32_t av_AU_Codec_Decode_New(T_AU_cpD* cpD, int32_t id);
void av_AU_Codec_Decode_Delete(T_AU_cpD* cpD);
void av_AU_Codec_Decode_Reset(T_AU_cpD* cpD);
// bytes: the payload length in, the PCM bytes produced out.
void av_AU_Codec_Decode_Buffer(T_AU_cpD* cpD, int32_t id, const uint8_t* in, uint8_t* out, int32_t* bytes);
int32_t av_AU_Codec_Decode_Extend(T_AU_cpD* cpD, uint8_t* out);

int32_t av_AU_Codec_GetEncodingFrameBytes(int32_t id);
int32_t av_AU_Codec_GetEncodingFrameCSec(int32_t id);
// The longest frame the codec's encoder writes.
int32_t av_AU_Codec_MaxCodedBytes(int32_t id);
int32_t av_AU_Codec_GetEncodingSampleRate(int32_t id);
int32_t av_AU_Codec_GetEncodingChannels(int32_t id);
int32_t av_AU_Codec_Compressor_Available(int32_t id);
int32_t av_AU_Codec_Decompressor_Available(int32_t id);
