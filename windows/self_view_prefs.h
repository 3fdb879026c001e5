// The self-view's stored record 'lcav' (ID 1000 in the preferences file):
// 328 bytes, big-endian, a version word first. Unpacking lays a record
// over the defaults for as many bytes as it has (at most 328); a record
// with another version word leaves the defaults. The codec preferences
// are then repaired one by one, and so are the size code, zoom, squelch
// level and banner length, which the window would otherwise index or send
// out of range. Pure functions: no window, no file, no
// other layer, so any bytes may be handed to them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kLcavType = 0x6C636176;   // 'lcav'
constexpr int16_t kLcavId = 1000;
constexpr uint32_t kLcavVersion = 0x00010001;
constexpr size_t kLcavSize = 328;

struct T_LcavRecord {
    uint8_t visible;
    int16_t top, left;                 // global
    uint8_t panel_open[3];             // video, audio, recording
    int16_t size_code;
    uint8_t banner[256];               // length-prefixed
    uint8_t user_pause;                // bit 0 only
    int16_t zoom;
    uint8_t reserved_a[2];
    uint8_t banner_shown, mike_mute, speaker_mute;
    int16_t reserved_b[2];
    uint8_t squelch_mode;
    int16_t squelch_level;
    uint8_t play_through, voice_gate_off, switch_mike;
    uint32_t codec_choice;
    uint8_t others_may_record, record_session, not_pure_video;
    uint32_t device_rate, device_channels, device_quality;
    uint32_t file_rate, file_channels, file_quality;
};

void lcav_defaults(T_LcavRecord* r);
// Defaults, then the bytes laid over them (see above), then repaired.
// false when the bytes were ignored (none, or another version word).
bool lcav_unpack(const uint8_t* data, size_t len, T_LcavRecord* r);
// All 328 bytes, version word first; unused bytes are 0.
void lcav_pack(const T_LcavRecord& r, uint8_t out[kLcavSize]);
void lcav_repair(T_LcavRecord* r);
