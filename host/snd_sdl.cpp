// The desktop's sound through SDL2 (which reaches PipeWire or PulseAudio):
// the default capture device opened in its own rate and channel count with
// float samples (SDL delivers interleaved buffers and converts other sample
// types), and one playback device per output stream asking for 16-bit
// big-endian samples. SDL runs each device's callback on a thread of its
// own; a stop pauses the device and then takes its lock, so no callback
// runs once it returns. SDL gives no notice of a format change.
#include <cstring>

#include "host/sdl_loader.h"
#include "host/snd_backend.h"

namespace {

constexpr int32_t kInputDevice = 1;

bool g_audio_up = false;
SDL_AudioDeviceID g_in_dev = 0;
SndFormat g_in_fmt{};
SndInputFn g_in_io = nullptr;
void* g_in_ref = nullptr;

const T_Sdl* sdl_audio()
{
    const T_Sdl* s = host_sdl();
    if (!s) return nullptr;
    if (!g_audio_up) g_audio_up = s->InitSubSystem(SDL_INIT_AUDIO) == 0;
    return g_audio_up ? s : nullptr;
}

void in_callback(void*, Uint8* stream, int len)
{
    SndBuf b{g_in_fmt.channels, len, stream};
    if (g_in_io) g_in_io(g_in_ref, &b, 1);
}

int32_t in_default(int32_t* device)
{
    const T_Sdl* s = sdl_audio();
    if (!s) return -1;
    if (s->GetNumAudioDevices(1) <= 0) return -2;
    *device = kInputDevice;
    return 0;
}

int32_t in_open_device()
{
    const T_Sdl* s = sdl_audio();
    if (!s) return 0;
    if (g_in_dev) return 1;
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 480;
    want.callback = in_callback;
    g_in_dev = s->OpenAudioDevice(nullptr, 1, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!g_in_dev) return 0;
    g_in_fmt = {double(have.freq), have.channels, kSndFloat32, false};
    return 1;
}

int32_t in_format(int32_t device, SndFormat* fmt)
{
    if (device != kInputDevice || !in_open_device()) return 0;
    *fmt = g_in_fmt;
    return 1;
}

int32_t in_open(int32_t device, SndInputFn io, SndFormatFn, void* ref)
{
    if (device != kInputDevice || !in_open_device()) return 0;
    const T_Sdl* s = host_sdl();
    s->LockAudioDevice(g_in_dev);
    g_in_io = io;
    g_in_ref = ref;
    s->UnlockAudioDevice(g_in_dev);
    return 1;
}

void in_stop(int32_t device)
{
    if (device != kInputDevice || !g_in_dev) return;
    const T_Sdl* s = host_sdl();
    s->PauseAudioDevice(g_in_dev, 1);
    s->LockAudioDevice(g_in_dev);  // waits for a running callback
    s->UnlockAudioDevice(g_in_dev);
}

void in_close(int32_t device)
{
    if (device != kInputDevice || !g_in_dev) return;
    in_stop(device);
    host_sdl()->CloseAudioDevice(g_in_dev);
    g_in_dev = 0;
    g_in_io = nullptr;
}

int32_t in_start(int32_t device)
{
    if (device != kInputDevice || !g_in_dev) return 0;
    host_sdl()->PauseAudioDevice(g_in_dev, 0);
    return 1;
}

void out_callback(void* ud, Uint8* stream, int len)
{
    auto* so = static_cast<SndOut*>(ud);
    so->render(so->ref, stream, len);
}

SDL_AudioDeviceID dev_of(const SndOut* so) { return SDL_AudioDeviceID(reinterpret_cast<uintptr_t>(so->impl)); }

SndOut* out_open(int32_t rate, int32_t channels, SndRenderFn render, void* ref)
{
    const T_Sdl* s = sdl_audio();
    if (!s || rate < 100 || channels < 1 || channels > 2 || !render) return nullptr;
    auto* so = new SndOut{rate, channels, render, ref, nullptr, {}};
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16MSB;
    want.channels = uint8_t(channels);
    want.samples = 512;
    want.callback = out_callback;
    want.userdata = so;
    const SDL_AudioDeviceID dev = s->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!dev) {
        delete so;
        return nullptr;
    }
    so->impl = reinterpret_cast<void*>(uintptr_t(dev));
    return so;
}

int32_t out_start(SndOut* so)
{
    host_sdl()->PauseAudioDevice(dev_of(so), 0);
    return 1;
}

void out_stop(SndOut* so)
{
    const T_Sdl* s = host_sdl();
    s->PauseAudioDevice(dev_of(so), 1);
    s->LockAudioDevice(dev_of(so));
    s->UnlockAudioDevice(dev_of(so));
}

void out_close(SndOut* so)
{
    host_sdl()->CloseAudioDevice(dev_of(so));  // waits for its thread
    delete so;
}

}  // namespace

const SndBackend kSndSdl = {in_default, in_format, in_open, in_close, in_start, in_stop,
                            out_open,   out_start, out_stop, out_close};
