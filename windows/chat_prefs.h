// The chat window's stored record 'chat' (ID 1000 in the preferences
// file): exactly 280 bytes, big-endian, version word 0x00010001 first. A
// record of another size or version leaves the defaults. Pure functions.
//
//   off size field                       default
//     0  4  version                      0x00010001
//     4  1  window open at quit          1
//     6  2  window top (global)          340
//     8  2  window left (global)         2
//    10  2  window height                240
//    12  2  window width                 484
//    14 256 font name (length-prefixed)  "geneva"
//   270  2  font size                    9
//   272  2  side panel width (kept)      128
//   274  2  input area height            64
//   276  4  reserved (kept)              0x8000
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kChatPrefsType = 0x63686174;   // 'chat'
constexpr int16_t kChatPrefsId = 1000;
constexpr uint32_t kChatPrefsVersion = 0x00010001;
constexpr size_t kChatPrefsSize = 280;

struct T_ChatPrefs {
    uint8_t open_at_quit;
    int16_t top, left, height, width;
    uint8_t font_name[256];   // length-prefixed
    int16_t font_size;
    int16_t side_width;
    int16_t input_height;
    uint32_t reserved;
};

void chat_prefs_defaults(T_ChatPrefs* p);
// Defaults unless the bytes are exactly one record of this version; a font
// size the text cannot be drawn in (below 1 or above 127) becomes 9.
// false when the bytes were ignored.
bool chat_prefs_unpack(const uint8_t* data, size_t len, T_ChatPrefs* p);
void chat_prefs_pack(const T_ChatPrefs& p, uint8_t out[kChatPrefsSize]);
