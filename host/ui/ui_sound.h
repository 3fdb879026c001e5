// Sounds of the desktop: the system beep and one channel for the program's
// user-interface sounds (16-bit mono samples). On a desktop the channel
// plays through SDL2; headless (no audio device, or DORNAK_SOUND_DIR set)
// every start writes the sound as a WAV file into that folder instead, so
// tests can see what would have been heard. A new start replaces the sound
// playing. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void ui_sys_beep();
// Beeps so far (tests).
uint32_t ui_beep_count();

// Opens the channel; 1 done (a device or the WAV folder), 0 none.
int ui_sound_channel_open();
void ui_sound_channel_close();
bool ui_sound_channel_is_open();
// Starts the samples at the rate; 1 started, 0 no channel.
int ui_sound_play(const int16_t* samples, size_t count, uint32_t rate);
// Starts so far, and the last file written headless (empty when playing).
uint32_t ui_sound_starts();
std::string ui_sound_last_file();
