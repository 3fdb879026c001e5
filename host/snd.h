// The sound service: the default capture device in its own format with an
// I/O callback and a format-change notice, and one output stream per
// playing party (rate, channels, 16-bit big-endian interleaved) with a
// render callback on a thread of its own. Two backends: a clocked device,
// chosen when DORNAK_SOUND_DIR is set (as the UI sounds are), which reads a
// WAV file (the folder's in.wav, or one a test sets) or silence and
// writes each output stream to its own WAV file in that folder, on a
// real-time or test-pumped clock; otherwise the desktop's
// sound through SDL2, loaded at run time. Control calls on one thread (the
// main thread); callbacks on the service's threads.
#pragma once
#include <cstdint>
#include <string>

enum SndSample : uint8_t { kSndFloat32 = 1, kSndInt16 = 2, kSndInt32 = 3 };

// Host-endian samples, interleaved or one buffer per channel.
struct SndFormat {
    double rate;
    int32_t channels;
    SndSample sample;
    bool planar;
};

struct SndBuf {
    int32_t channels;
    int32_t bytes;
    const uint8_t* data;
};

typedef void (*SndInputFn)(void* ref, const SndBuf* bufs, int32_t count);
typedef void (*SndFormatFn)(void* ref);
typedef void (*SndRenderFn)(void* ref, uint8_t* out, int32_t bytes);

// The default input device (a non-zero id) into *device; 0, or an error code
// when there is none.
int32_t snd_input_default(int32_t* device);
// Its current format; 1 done, 0 no such device.
int32_t snd_input_format(int32_t device, SndFormat* fmt);
// Installs the I/O callback and the format-change notice (called on a
// thread other than the I/O thread, never during an I/O call); 1 done.
int32_t snd_input_open(int32_t device, SndInputFn io, SndFormatFn changed, void* ref);
void snd_input_close(int32_t device);
int32_t snd_input_start(int32_t device);
// Returns once no I/O call runs and none will until the next start.
void snd_input_stop(int32_t device);

struct SndOut;
// Null when no stream can be opened.
SndOut* snd_out_open(int32_t rate, int32_t channels, SndRenderFn render, void* ref);
int32_t snd_out_start(SndOut* out);
// Returns once no render call runs and none will until the next start.
void snd_out_stop(SndOut* out);
void snd_out_close(SndOut* out);

// Clocked device. Manual: the clock moves only by snd_clocked_pump, which
// runs that many milliseconds (in 10-ms blocks) on every running stream
// and returns when they are done; otherwise it follows the real clock.
void snd_clocked_manual(bool on);
void snd_clocked_pump(uint32_t ms);
// Input from a WAV file (16- or 32-bit integer or 32-bit float PCM, looped)
// in its own rate and channels, delivered interleaved or planar; null path:
// silence at 48 kHz stereo float. 1 done, 0 unreadable file.
int32_t snd_clocked_set_input(const char* wav_path, bool planar);
// Changes the input's format between two I/O calls, then gives the notice.
void snd_clocked_change_format(const SndFormat& fmt);
// The WAV file an output stream writes (empty for another backend).
std::string snd_out_file(const SndOut* out);
