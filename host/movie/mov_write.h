// The movie writer: our own QuickTime container. Samples go to the file's
// media data as they come, one chunk per run of samples of one track; the
// sample tables, the edit lists and the movie resource are kept in memory
// and written at close. Tracks may be added at any time before close (a
// sound track begun at a format switch), and a range of a track's media is
// inserted into the track at a movie time, leaving an empty edit where
// nothing plays. The file gets the sidecar type 'MooV' with our creator.
//
// Times: the movie's own time scale (1000 by default) for movie times and
// edit lengths; each media its own (pictures 1000, sound its sample rate).
// Main thread only; a writer belongs to its creator.
#pragma once
#include <cstdint>
#include <string>

struct MovWriter;

constexpr uint32_t mov_fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kMovH263 = mov_fourcc("h263");
constexpr uint32_t kMovJpeg = mov_fourcc("jpeg");
constexpr uint32_t kMovIma4 = mov_fourcc("ima4");
constexpr uint32_t kMovTwos = mov_fourcc("twos");
constexpr uint32_t kMovFileType = mov_fourcc("MooV");
constexpr uint32_t kMovCreator = mov_fourcc("avDK");

// Bounds that keep every stored field in range. The movie holds a call's
// pictures and its parties' sound, which is mono or stereo; a movie that is
// read has wider ones (mov.h).
constexpr int kMovMaxTracks = 32;
constexpr int kMovWriteMaxSide = 4096;
constexpr int kMovMaxRate = 65535;       // the sound description's 16.16 rate
constexpr int kMovWriteMaxChannels = 2;

enum MovResult : int32_t {
    kMovOk = 0,
    kMovErrParam = -50,     // a bad argument: refused, nothing changed
    kMovErrIo = -36,        // the file could not be written
    kMovErrState = -2009,   // the writer is already broken by an I/O error
};

struct MovVideoTrack {
    int width, height;      // the picture, 1..kMovWriteMaxSide
    int left, top;          // where the track's matrix places it in the movie
    uint32_t codec;         // kMovH263 or kMovJpeg
    uint16_t temporal_quality, spatial_quality;   // 0..1024, kept in the description
};

struct MovAudioTrack {
    int rate;               // samples per second, the media's time scale
    int channels;           // 1 or 2
    uint32_t codec;         // kMovTwos (16-bit big-endian) or kMovIma4
};

// Creates (truncating) the file at a POSIX path; null with a reason.
MovWriter* mov_write_create(const char* path, uint32_t time_scale, std::string* reason);

// A new track; its 1-based number, or kMovErrParam. Video tracks have
// volume 0, sound tracks 256 (full).
int32_t mov_write_new_video_track(MovWriter* w, const MovVideoTrack& t);
int32_t mov_write_new_audio_track(MovWriter* w, const MovAudioTrack& t);

// Appends one picture to a video track's media: duration in media units
// (at least 1), sync for a key picture.
int32_t mov_write_add_picture(MovWriter* w, int32_t track, const uint8_t* data, uint32_t bytes,
                              uint32_t duration, bool sync);
// Appends sound to a sound track's media: frames sample frames whose
// coded bytes are given ('twos': frames x channels x 2; 'ima4': whole
// packets of 64 frames, 34 bytes per channel).
int32_t mov_write_add_sound(MovWriter* w, int32_t track, const uint8_t* data, uint32_t bytes, uint32_t frames);

// The media's length in media units.
int64_t mov_write_media_duration(const MovWriter* w, int32_t track);
// The track's length in movie units (its edits, gaps included).
int64_t mov_write_track_duration(const MovWriter* w, int32_t track);

// Inserts media [media_start, media_start + media_length) (media units) into
// the track at movie time at: later edits move back by its length; a time
// past the track's end leaves an empty edit before it.
int32_t mov_write_insert_media(MovWriter* w, int32_t track, int64_t at, int64_t media_start, int64_t media_length);

// Writes the movie resource and the sidecar and closes the file; the
// writer is freed either way. kMovOk, or the first error met.
int32_t mov_write_close(MovWriter* w);
// Frees the writer without finishing the file (it is left unplayable).
void mov_write_abandon(MovWriter* w);
