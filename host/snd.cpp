// Picks the sound backend once per process: the clocked device when
// DORNAK_SOUND_DIR is set, else SDL2.
#include "host/snd.h"

#include <cstdlib>

#include "host/snd_backend.h"

static const SndBackend& backend()
{
    static const SndBackend& b = std::getenv("DORNAK_SOUND_DIR") ? kSndClocked : kSndSdl;
    return b;
}

int32_t snd_input_default(int32_t* device) { return backend().input_default(device); }
int32_t snd_input_format(int32_t device, SndFormat* fmt) { return backend().input_format(device, fmt); }
int32_t snd_input_open(int32_t device, SndInputFn io, SndFormatFn changed, void* ref)
{
    return backend().input_open(device, io, changed, ref);
}
void snd_input_close(int32_t device) { backend().input_close(device); }
int32_t snd_input_start(int32_t device) { return backend().input_start(device); }
void snd_input_stop(int32_t device) { backend().input_stop(device); }
SndOut* snd_out_open(int32_t rate, int32_t channels, SndRenderFn render, void* ref)
{
    return backend().out_open(rate, channels, render, ref);
}
int32_t snd_out_start(SndOut* out) { return out ? backend().out_start(out) : 0; }
void snd_out_stop(SndOut* out)
{
    if (out) backend().out_stop(out);
}
void snd_out_close(SndOut* out)
{
    if (out) backend().out_close(out);
}
