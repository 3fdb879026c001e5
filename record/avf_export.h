// Movie export of a recording: while the recording plays, every decoded
// picture and every decoded sound frame of each recorded party also goes
// into a movie with one video and one sound track per party, the pictures
// tiled into one 640 x 480 frame. Before playback starts the file is
// scanned once for its parties, their picture sizes and whether they send
// sound or pictures. This module decides the export users, their tiles and
// the timing: it turns each party's 16-bit centisecond stamps into movie
// time, keeps a party's sound and pictures in step and repairs sound gaps.
// The movie itself is the writer's (qtmm_writer.h).
//
// Threads: sound frames arrive on the parties' render threads and cross to
// the main thread through a lock-free pool and queue; everything else,
// every movie call included, runs on the main thread.
#pragma once
#include <cstdint>

#include "record/avf_read.h"

struct T_AvFile;
struct T_cP;
struct T_VP_Image;
struct T_QTMM_Movie;

constexpr int32_t kQTU_Max = 16;           // export users
constexpr int32_t kQT_AudioRecords = 20;   // sound frames waiting for the main thread
constexpr int32_t kQT_FrameBytes = 12288;  // largest sound frame taken
constexpr uint16_t kQT_SelfPort = 2;       // the port a self recording's party is keyed with

// One recorded party as the export sees it. Times are movie centiseconds.
struct T_QTUser {
    uint32_t address;          // the party's key, as playback makes it
    uint16_t port;
    uint16_t width, height;    // 160 x 120 when the file gives none
    uint16_t top, left;        // its tile in the movie
    uint16_t bits;             // 32 when the file gives none
    uint8_t placed;            // it has a tile
    uint8_t has_video, has_audio;   // seen in the scan
    int32_t video_time;        // where the latest picture starts
    uint16_t last_video_stamp, last_audio_stamp;
    uint8_t shown, played;     // a picture / a sound frame went in (stamps may be 0)
    int32_t audio_time;
    int32_t audio_bytes;       // bytes since the last synchronisation
    int32_t sync_time;         // audio time at that synchronisation
};

extern T_QTUser g_qtu[kQTU_Max];
extern int32_t g_qtu_n;
extern int32_t gAVF_QT_time;     // the latest movie time any track reached, cs
extern T_QTMM_Movie* g_mmv;      // the movie while an export runs

// Cuts a trailing ".dkm" or ".dkf" (any case) from a C string in place.
void strip_dkm_extension(char* name);

// Asks for the movie file (named after the recording), scans the open
// recording from its start, places the tiles, makes the movie and leaves
// the recording rewound for playback; 1 when the export runs, 0 when the
// user cancelled, the file is no recording, no user got a tile or the
// movie could not be made.
int32_t AVF_QTOpen(T_AvFile* recording);
// Ends the movie: sound still waiting goes in, each track's last picture
// gets its duration, the movie is written and freed; a movie that cannot be
// finished is deleted rather than left unplayable. Playback calls it when
// it ends or stops; harmless without an export.
void AVF_QTClose();
// Drops a running export without a movie: its file is deleted. Playback
// calls it when the recording it opened the export for does not start.
void AVF_QTAbandon();
// Opens the video (non-zero) or sound compression settings dialog
// (record/settings/).
void AVF_QTSettings(int32_t video);

// Any thread: true while an export runs.
bool AVF_QTExportRunning();
// Render thread: copies one decoded frame (16-bit big-endian PCM,
// interleaved) of a party for the main thread; continuing is 0 for the
// first frame of a talk spurt. Without a free record the frame is lost.
void AVF_QTRecordAFrame(T_cP* party, int32_t continuing, uint16_t stamp, int32_t rate, int32_t channels,
                        const uint8_t* pcm, int32_t bytes);
// Main thread (media maintenance): moves waiting sound frames into the movie.
void AVF_QTRecordAClear();
// Main thread: a decoded picture of a party, with its stamp.
void AVF_QTRecordVFrame(T_cP* party, T_VP_Image* picture, uint16_t stamp);
// The 1-based export track of the party with this key while an export
// runs, else 0.
int32_t AVF_QTGetTrack(uint32_t address, uint16_t port);

// The scan and the tiles on their own (the export's steps; the fuzz target
// and tests call them). The scan fills g_qtu from a reader at the file's
// start: 1, or 0 for a file that is no recording.
int32_t AVF_QTGetUsers(T_AvfReader* r);
// Places the users' tiles on the 640 x 480 movie picture, in users' order.
void AVF_QTTileRects();
