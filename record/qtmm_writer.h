// The export movie: one movie file, a video track and a sound track per
// exported user (at most 8), pictures compressed with the kept video
// settings, sound converted to the kept sound settings and inserted into
// its track in segments at given movie times. A sound format switch ends
// the user's sound track and begins a new one at the switch. The two
// settings live for the program's run. Built on the movie writer
// (host/movie/) and the audio path's converter. Main thread only.
#pragma once
#include <cstdint>

#include "platform/file_path.h"

constexpr int kQTMM_MaxTracks = 8;
constexpr int32_t kQTMM_WorkBytes = 12288;   // largest sound frame handed in

// What the writer reads of an export user (the export keeps the rest).
struct T_QTMM_User {
    uint16_t width, height;   // the user's pictures; its track's size
    uint16_t top, left;       // its tile in the 640 x 480 movie
    uint8_t placed;           // it has a tile
    uint8_t has_video;
};

// Kept video settings: spatial (codec, depth, quality), temporal (quality,
// frame rate, key frame rate) and data rate.
struct T_QTMM_VideoSettings {
    uint32_t codec_type;        // 'h263' or 'jpeg'
    int16_t depth;
    uint16_t spatial_quality;   // 0..1024; 768 high
    uint16_t temporal_quality;
    int32_t frame_rate;         // 16.16, 0: as the pictures come
    int32_t key_frame_rate;
    int32_t data_rate, frame_duration;
    uint16_t min_spatial_quality, min_temporal_quality;
};

// Kept sound settings.
struct T_QTMM_AudioSettings {
    uint32_t compression;       // 'ima4', 'twos', or 'raw ' (none)
    int16_t channels;
    int16_t sample_size;        // bits
    int32_t input_rate, output_rate;   // Hz
    uint8_t variable_bit_rate;
    uint8_t rcok;
};

struct T_QTMM_Movie;

extern T_QTMM_VideoSettings* g_mmv_video_settings;   // null until made or chosen
extern T_QTMM_AudioSettings* g_mmv_audio_settings;

T_QTMM_VideoSettings QTMM_GetVideoDefaults();
// rate 0, channels 0, type 0: 44100 Hz, 2 channels, 'ima4'.
T_QTMM_AudioSettings QTMM_MakeAudioSettings(int32_t rate, int32_t channels, uint32_t type);

// Makes the movie file at the locator and a video track for each of the
// first 8 users that is placed and has video; null on failure.
T_QTMM_Movie* QTMM_CreateVideoMovie(const T_FileSpec* file, const T_QTMM_User* users, int32_t count);
// As above, at a POSIX path inside the file service's volumes.
T_QTMM_Movie* QTMM_CreateVideoMovieAt(const char* posix, const T_QTMM_User* users, int32_t count);

// track: 1-based user number. at and duration in ms. Completes the pending
// picture with duration and compresses the new one (null: only completes).
// pixels are 32-bit (bytes 0, R, G, B).
void QTMM_AddVideoFrame(T_QTMM_Movie* m, int32_t track, int32_t at, int32_t duration, const uint8_t* pixels,
                        int32_t row_bytes, int32_t width, int32_t height);
// pcm: 16-bit big-endian interleaved at rate and channels; at in ms.
void QTMM_AddAudioFrame(T_QTMM_Movie* m, int32_t track, int32_t rate, int32_t channels, int32_t at,
                        bool new_segment, const uint8_t* pcm, int32_t bytes);
// Ends all tracks and writes the movie resource; 0, or the writer's error.
int32_t QTMM_Close(T_QTMM_Movie* m);
void QTMM_Dispose(T_QTMM_Movie* m);

// The format the kept sound settings give an input of rate and channels:
// compression (0 for none), output rate and channels.
void QMM_GetSoundFormat(int32_t rate, int32_t channels, uint32_t* compression, int32_t* out_rate,
                        int32_t* out_channels);

// Tests: the number of video and sound tracks made so far.
int32_t QTMM_VideoTrackCount(const T_QTMM_Movie* m);
int32_t QTMM_AudioTrackCount(const T_QTMM_Movie* m);
