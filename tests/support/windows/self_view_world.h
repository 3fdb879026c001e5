// The self-view's test world: every call the self-view makes down into the
// audio, video, media, session and recording layers (and the settings
// dialogs and shell above or beside it) is recorded as one line, its name
// and arguments, in `calls`; the answers are the fields of `lav_world`
// (levels, mutes, the recorder's state, the local picture). The recorder's
// button clicks act on that state as the recorder would. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/gfx_surface.h"

struct T_cP;
struct UiWindow;

struct LavWorld {
    std::vector<std::string> calls;
    // Audio.
    int32_t output_level = 0, input_level = 0;
    bool transmitting = false;
    bool voice_gate = true;
    int32_t codec_choice = 0x2040;
    int32_t rate[2] = {8000, 44100}, channels[2] = {1, 2}, quality[2] = {6, 6};
    // Video.
    bool movie_playing = false;
    bool high_res = false, high_res_pref = false;
    // Recording.
    bool recording = false, paused = false, replay = false, playing = false;
    int32_t session = 0;
    uint32_t record_sec = 0, bytes_out = 0;
    // Shell.
    uint8_t background = 0;
    UiWindow* splash = nullptr;
    std::string my_name = "ann";
    // The local picture (32-bit) the picture fakes draw and copy.
    GfxSurface picture{};
    // Parties on the call list, with whether their buttons show.
    std::vector<T_cP*> parties;
    std::vector<bool> buttons_showing;
};

extern LavWorld lav_world;

// Clears the calls and answers, makes a 160 x 120 local picture of a fixed
// pattern and the local media record with every sending byte set.
void lav_world_reset();
// Lines that begin with the name followed by a blank or the end.
int lav_count(const std::string& name);
std::string lav_last(const std::string& name);
// Adds a party to the call list (buttons showing or not).
T_cP* lav_world_add_party(bool buttons_showing);
void lav_world_clear_parties();
