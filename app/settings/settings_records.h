// The settings dialogs' records as the preferences file keeps them: the
// general preferences ('pfdg'), the codec settings ('cdec') and the
// recording limits ('rcrd'), each packed field by field, big-endian, and the
// network capacity record that lives in the core's "net_settings" file;
// and the strict reader of the numbers typed into their fields. Loading
// applies each record's own rule for a short, long or foreign record;
// nothing here calls out, so the rules can be fed any bytes. Any thread
// (the records themselves belong to the main thread).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_path.h"

using SettingsStr = unsigned char[256];   // length byte, then up to 255 bytes

constexpr uint32_t kPfdgType = dk_fourcc("pfdg");
constexpr uint32_t kCdecType = dk_fourcc("cdec");
constexpr uint32_t kRcrdType = dk_fourcc("rcrd");

// General preferences, 1296 bytes:
//   0 version | 4 name | 260 reserved text | 516 comment | 772 reserved text
//   | 1028 relay node ("a.b.c.d" or "a.b.c.d:port") | 1284..1295 one byte each
constexpr size_t kPfdgSize = 1296;
constexpr uint32_t kPfdgVersion = 0x00010001;
struct T_PrefsDialogPrefs {
    uint32_t version;
    SettingsStr name, reserved_text1, comment, reserved_text2, relay_node;
    uint8_t reserved_1284, reserved_1285, reserved_1286;
    uint8_t auto_close;        // 1287: close call windows by themselves
    uint8_t reserved_1288;
    uint8_t pause_video;       // 1289: stop the self-view's video in the background
    uint8_t no_hover_tips;     // 1290
    uint8_t hide_buttons;      // 1291: hide the buttons in a conference
    uint8_t reserved_1292;
    uint8_t mute_sounds;       // 1293: the user-interface sounds stay silent
    uint8_t reserved_1294;
    uint8_t block_private;     // 1295: refuse private conversations
};
void pfdg_defaults(T_PrefsDialogPrefs* r);
void pfdg_pack(const T_PrefsDialogPrefs& r, uint8_t out[kPfdgSize]);
// A stored record of our version is laid over the defaults for its length
// (a longer one counts for its first 1296 bytes); no record or another
// version gives the defaults.
void pfdg_load(const uint8_t* bytes, size_t length, T_PrefsDialogPrefs* r);

// Codec settings, exactly 784 bytes:
//   0 version | 4 source (1..2) | 8 device text | 264 input text
//   | 520 value (0..30) | 524 flag | 525 colour mode | 526 quality text
//   | 782 video quality (signed 16 bits, 0..10)
constexpr size_t kCdecSize = 784;
constexpr uint32_t kCdecVersion = 0x00010001;
constexpr int16_t kVideoQualityMax = 10;
struct T_CodecSettingsPrefs {
    uint32_t version;
    int32_t source;
    SettingsStr device, input;
    int32_t value_520;
    uint8_t flag_524, color_mode;
    SettingsStr quality_text;
    int16_t video_quality;
};
void cdec_defaults(T_CodecSettingsPrefs* r, uint8_t color_mode);
void cdec_pack(const T_CodecSettingsPrefs& r, uint8_t out[kCdecSize]);
// Only a record of exactly 784 bytes and our version is read, and it (or
// the defaults when there is none) is then clamped; a record of any other
// size or version is dropped for the defaults as they are. present: whether
// the file had a record at all.
void cdec_load(const uint8_t* bytes, size_t length, bool present, uint8_t color_mode, T_CodecSettingsPrefs* r);

// Recording limits, 528 bytes:
//   0 version | 4 rate text | 260 rate, kbps | 264 size text | 520 size, KB
//   | 524 hide addresses | 525 three bytes kept as read
constexpr size_t kRcrdSize = 528;
constexpr uint32_t kRcrdVersion = 0x00010002;
struct T_RecordSettingsPrefs {
    uint32_t version;
    SettingsStr rate_text;
    uint32_t rate;
    SettingsStr size_text;
    uint32_t size;
    uint8_t hide_address;
    uint8_t padding[3];
};
// The recorder's current values, also written as text.
void rcrd_defaults(T_RecordSettingsPrefs* r, uint32_t rate, uint32_t size, uint8_t hide_address);
void rcrd_pack(const T_RecordSettingsPrefs& r, uint8_t out[kRcrdSize]);
// A record of our version is laid over *r for its length; another leaves *r.
void rcrd_load(const uint8_t* bytes, size_t length, T_RecordSettingsPrefs* r);

// Network capacity, 788 bytes in memory only (the file holds the caps and
// the port): 0 reserved | 4 send text | 260 receive text | 516 port text
// | 772 send kbps | 776 receive kbps | 780 port (1: random) | 784 reserved.
constexpr uint32_t kCapDefault = 1500, kCapMin = 1, kCapMax = 10000;
constexpr uint32_t kPortDefault = 9940, kPortMin = 1024, kPortMax = 65535, kPortRandom = 1;
struct T_NetworkCapsPrefs {
    uint32_t reserved0;
    SettingsStr send_text, recv_text, port_text;
    uint32_t send_kbps, recv_kbps, port;
    uint32_t reserved784;
};
// A cap outside 1..10000 becomes 1500; a port below 1024 other than random
// becomes 9940, one above 65535 becomes 65535.
void netcaps_repair(T_NetworkCapsPrefs* r);

// Reads an optional sign and decimal digits and nothing else: no blank, no
// other character, at least one digit. False for any other text. The value
// saturates at +-kNumberSaturated, well outside 32 bits, so a caller can
// tell an overflowing number from a small one.
constexpr int64_t kNumberSaturated = int64_t(1) << 40;
bool settings_parse_number(const SettingsStr text, int64_t* value);

// Length-prefixed text from a NUL-terminated one, cut at 255 bytes.
void settings_str_set(SettingsStr s, const char* text);
