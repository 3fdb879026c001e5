// Beep and the UI sound channel (see ui_sound.h). SDL2's queue is the
// device path: a new start clears what is queued and queues the new sound.
// SDL2 is loaded when the channel opens, not at launch: its libraries
// (sound servers, display backends, codecs) would otherwise all load before
// the first window shows. Without it the channel writes WAV files.
// The WAV path writes one numbered file per start: RIFF header, 16-bit
// little-endian mono PCM.
#include "host/ui/ui_sound.h"

#include "host/sdl_loader.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The SDL2 calls, from the library loaded on first need (host/sdl_loader.h).
const T_Sdl* g_sdl_calls = nullptr;

uint32_t g_beeps = 0;
uint32_t g_starts = 0;
bool g_open = false;
SDL_AudioDeviceID g_dev = 0;
uint32_t g_dev_rate = 0;
std::string g_dir;          // WAV folder when headless
bool g_own_dir = false;     // g_dir is our private folder, removed on close
std::string g_last_file;

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

bool write_wav(const std::string& path, const int16_t* s, size_t n, uint32_t rate)
{
    std::vector<uint8_t> b;
    uint32_t data = static_cast<uint32_t>(n * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);          // PCM
    put16(b, 1);          // mono
    put32(b, rate);
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (size_t i = 0; i < n; ++i) put16(b, static_cast<uint16_t>(s[i]));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

bool open_device(uint32_t rate)
{
    if (g_dev && g_dev_rate == rate) return true;
    if (g_dev) g_sdl_calls->CloseAudioDevice(g_dev);
    g_dev = 0;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    g_dev = g_sdl_calls->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_dev) return false;
    g_dev_rate = rate;
    g_sdl_calls->PauseAudioDevice(g_dev, 0);
    return true;
}

}  // namespace

void ui_sys_beep()
{
    ++g_beeps;
    if (QApplication::instance()) QApplication::beep();
}

uint32_t ui_beep_count() { return g_beeps; }

int ui_sound_channel_open()
{
    if (g_open) return 1;
    const char* dir = std::getenv("DORNAK_SOUND_DIR");
    if (!dir) g_sdl_calls = host_sdl();
    const bool sdl = !dir && g_sdl_calls;
    if (sdl && g_sdl_calls->InitSubSystem(SDL_INIT_AUDIO) == 0 && g_sdl_calls->GetNumAudioDevices(0) > 0) {
        g_dir.clear();
    } else {
        if (sdl) g_sdl_calls->QuitSubSystem(SDL_INIT_AUDIO);
        g_own_dir = !dir;
        if (dir) {
            g_dir = dir;
        } else {
            // A private folder of our own, removed again when the channel closes.
            const char* tmp = std::getenv("TMPDIR");
            std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/dornak-sounds-XXXXXX";
            g_dir = mkdtemp(name.data()) ? name : std::string();
            if (g_dir.empty()) return 0;
        }
    }
    g_open = true;
    return 1;
}

void ui_sound_channel_close()
{
    if (!g_open) return;
    if (g_dev) {
        g_sdl_calls->ClearQueuedAudio(g_dev);   // stops at once
        g_sdl_calls->CloseAudioDevice(g_dev);
        g_dev = 0;
    }
    if (g_dir.empty()) g_sdl_calls->QuitSubSystem(SDL_INIT_AUDIO);
    if (g_own_dir) {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
        g_own_dir = false;
    }
    g_dir.clear();
    g_open = false;
}

bool ui_sound_channel_is_open() { return g_open; }

int ui_sound_play(const int16_t* samples, size_t count, uint32_t rate)
{
    if (!g_open || !samples || rate == 0) return 0;
    ++g_starts;
    if (!g_dir.empty()) {
        g_last_file = g_dir + "/sound-" + std::to_string(g_starts) + ".wav";
        write_wav(g_last_file, samples, count, rate);
        return 1;
    }
    g_last_file.clear();
    if (!open_device(rate)) return 0;
    g_sdl_calls->ClearQueuedAudio(g_dev);
    g_sdl_calls->QueueAudio(g_dev, samples, static_cast<Uint32>(count * 2));
    return 1;
}

uint32_t ui_sound_starts() { return g_starts; }
std::string ui_sound_last_file() { return g_last_file; }
