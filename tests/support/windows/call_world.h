// The party windows' world for their tests: parties made the way call
// control makes them (connection-control record, user connection, party
// record with its window part), with no peer behind them; every call the
// windows make down (call control, the core's buttons and titles, the media
// glue, video, audio, the participant list) and up (the shell) recorded as
// a line, and the answers those calls give scripted per party: button
// states, button mode, audio levels and playing times, titles, the privacy
// switch. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"
#include "video/party.h"

struct T_CC;
struct T_Uc;
struct T_VR;
struct UiWindow;
struct UiDialog;

// What the core and audio answer for one party.
struct PartyScript {
    int32_t button_mode = 0;
    int32_t message_state = 1, connect_state = 1, accept_state = 1;
    bool connect_pending = false;
    int32_t play_state = 0, bstop_state = 0, fstop_state = 0, delete_state = 0;
    int32_t av_state_video = 1, av_state_audio = 1;
    bool file_button_result = true;
    bool av_button_result = true;
    bool playing = false;
    uint32_t last_played_cs = 0x80000000u;   // long ago
    int32_t level = 0;
    bool level_private = false;
    bool send_enabled = true;                // the send title's answer
    std::string send_title = "Send Message";
    bool file_offer_result = true;
    bool member = true;                      // of the room we joined, while in_my_conf
};

struct CallWorld {
    std::vector<std::string> calls;
    bool private_available = true;
    bool profile_active = false;
    UiWindow* self_view = nullptr;
    UiWindow* address_book = nullptr;
    UiDialog* splash = nullptr;
    uint8_t in_background = 0;
    bool in_my_conf = false;
    bool connected = true;
    bool playback = false;
};
CallWorld& call_world();

// Starts a fresh world: forgets every party and line, turns the fake clock
// on, makes the local media and video records.
void call_world_reset();
// Frees every party (closing and disposing their windows) and the records.
void call_world_clear();

// A party named name, made as call control makes one: all receive switches
// on, size code 2, frame rate 3, banner shown, media-connected, allowing
// private, every stream of ours going to it.
T_cP* call_world_party(const char* name);
PartyScript& script(T_cP* party);
T_Uc* call_world_uc(T_cP* party);
// Gives the party a video record with a width x height picture painted
// from seed (32-bit, a pattern that differs per pixel).
T_VR* call_world_give_picture(T_cP* party, int width, int height, int seed);

// Gives the party an audio receive state of its own, so that the audio
// fakes answer its script's level and playing time (a party without one
// shares the answers of the first such party).
void call_world_give_audio(T_cP* party);
// Gives the party a 40 x 30 participant-list picture painted from seed.
void call_world_give_icon(T_cP* party, int seed);

// Lines recorded so far that start with prefix, and their count.
std::vector<std::string> calls_of(const std::string& prefix);
int count_of(const std::string& prefix);
void calls_clear();

// Content pixel (h, v) of a party window's surface.
uint32_t window_pixel(UiWindow* w, int h, int v);

// Drops the files (by their paths) or, with no files, the text on the
// window as the desktop would; true when the window took the drop.
bool drop_on_window(UiWindow* w, const std::vector<std::string>& files, const char* text = nullptr);

// Mouse records at a window-local point.
T_UiEvent mouse_at(UiWindow* w, uint16_t what, int16_t h, int16_t v);
