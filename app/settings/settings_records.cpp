// Packing and loading of the settings records. Each record is packed into
// its full stored size first and read back from there, so a short record is
// laid over the defaults simply by copying its bytes over the packed
// defaults; the length byte of a text can then never point past its field.
#include "app/settings/settings_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/bytes.h"

namespace {

// Converts the stored settings records between structs and big-endian bytes, supplies their
// defaults and brings loaded values into range. Pack and unpack share one set of offsets per
// record, so a field is moved in a single place. The general and recording loads pack the current
// values, lay the stored bytes over them and unpack the result, while the codec load takes a
// record whole or not at all. The network record is only repaired here, and a small number reader
// and text setter serve the dialogs' fields.
constexpr size_t kStrField = 256;

// Copies all 256 bytes whatever the length byte says, so bytes behind the text survive a load and
// save. The size is spelled out because a SettingsStr parameter is really a pointer, and sizeof
// would give the pointer's size.
void put_str(uint8_t* p, const SettingsStr s) { memcpy(p, s, kStrField); }
void get_str(const uint8_t* p, SettingsStr s) { memcpy(s, p, kStrField); }

// Offsets of 'pfdg'.
enum : size_t { kPfName = 4, kPfRes1 = 260, kPfComment = 516, kPfRes2 = 772, kPfRelay = 1028, kPfSwitches = 1284 };
// Offsets of 'cdec'.
enum : size_t {
    // Each offset is the one before plus that field's size: 264 + 256 = 520, then 4 bytes to 524,
    // two single bytes, the text at 526, and 526 + 256 = 782. The last field's two bytes end the
    // record at 784.
    kCdSource = 4, kCdDevice = 8, kCdInput = 264, kCdValue = 520, kCdFlag = 524, kCdColor = 525, kCdQText = 526,
    kCdQuality = 782,
};
// Offsets of 'rcrd'.
enum : size_t { kRcRateText = 4, kRcRate = 260, kRcSizeText = 264, kRcSize = 520, kRcHide = 524, kRcPad = 525 };

// The twelve switch bytes in stored order.
uint8_t T_PrefsDialogPrefs::*const kSwitches[12] = {
    &T_PrefsDialogPrefs::reserved_1284, &T_PrefsDialogPrefs::reserved_1285, &T_PrefsDialogPrefs::reserved_1286,
    &T_PrefsDialogPrefs::auto_close,    &T_PrefsDialogPrefs::reserved_1288, &T_PrefsDialogPrefs::pause_video,
    &T_PrefsDialogPrefs::no_hover_tips, &T_PrefsDialogPrefs::hide_buttons,  &T_PrefsDialogPrefs::reserved_1292,
    &T_PrefsDialogPrefs::mute_sounds,   &T_PrefsDialogPrefs::reserved_1294, &T_PrefsDialogPrefs::block_private,
};

// Reads up to byte 1295, so b must hold a full record; pfdg_load guarantees that by passing its
// packed buffer.
void pfdg_unpack(const uint8_t* b, T_PrefsDialogPrefs* r)
{
    r->version = be_get32(b);
    get_str(b + kPfName, r->name);
    get_str(b + kPfRes1, r->reserved_text1);
    get_str(b + kPfComment, r->comment);
    get_str(b + kPfRes2, r->reserved_text2);
    get_str(b + kPfRelay, r->relay_node);
    // The table position gives the byte: index 9 is byte 1293, mute_sounds. Values are copied
    // unchanged, not reduced to 0 or 1.
    for (size_t i = 0; i < std::size(kSwitches); ++i) r->*kSwitches[i] = b[kPfSwitches + i];
}

void cdec_unpack(const uint8_t* b, T_CodecSettingsPrefs* r)
{
    r->version = be_get32(b);
    r->source = static_cast<int32_t>(be_get32(b + kCdSource));
    get_str(b + kCdDevice, r->device);
    get_str(b + kCdInput, r->input);
    r->value_520 = static_cast<int32_t>(be_get32(b + kCdValue));
    r->flag_524 = b[kCdFlag];
    r->color_mode = b[kCdColor];
    get_str(b + kCdQText, r->quality_text);
    // The cast brings back the sign: stored 0xFFFD becomes -3, which cdec_load then raises to 0.
    // Without it the value would read as 65533.
    r->video_quality = static_cast<int16_t>(be_get16(b + kCdQuality));
}

void rcrd_unpack(const uint8_t* b, T_RecordSettingsPrefs* r)
{
    r->version = be_get32(b);
    get_str(b + kRcRateText, r->rate_text);
    r->rate = be_get32(b + kRcRate);
    get_str(b + kRcSizeText, r->size_text);
    r->size = be_get32(b + kRcSize);
    r->hide_address = b[kRcHide];
    memcpy(r->padding, b + kRcPad, sizeof r->padding);
}

void number_str(SettingsStr s, uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%u", v);
    settings_str_set(s, t);
}

}  // namespace

void settings_str_set(SettingsStr s, const char* text)
{
    // Stops at 255 bytes so the length fits its byte. Bytes after the text are left alone, which
    // is why the defaults functions zero the record first.
    const size_t n = strnlen(text, 255);
    s[0] = static_cast<unsigned char>(n);
    memcpy(s + 1, text, n);
}

// Writes *value only on success, so a caller's earlier value survives a refused text.
bool settings_parse_number(const SettingsStr text, int64_t* value)
{
    const unsigned char* p = text + 1;
    const unsigned char* end = p + text[0];
    bool negative = false;
    // Takes at most one sign; in "--1" the second one reaches the digit loop and is refused.
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    // Catches both an empty text and a sign with nothing after it.
    if (p == end) return false;
    int64_t v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Capping after each digit keeps the next multiplication far inside 64 bits. The loop
        // still runs on, so a wrong character late in a long number is refused too.
        if (v > kNumberSaturated) v = kNumberSaturated;
    }
    *value = negative ? -v : v;
    return true;
}

void pfdg_defaults(T_PrefsDialogPrefs* r)
{
    memset(r, 0, sizeof *r);
    r->version = kPfdgVersion;
    settings_str_set(r->name, "Unknown");
    r->reserved_1284 = 1;
    r->reserved_1286 = 1;
    r->reserved_1288 = 1;
}

void pfdg_pack(const T_PrefsDialogPrefs& r, uint8_t out[kPfdgSize])
{
    be_put32(out, r.version);
    put_str(out + kPfName, r.name);
    put_str(out + kPfRes1, r.reserved_text1);
    put_str(out + kPfComment, r.comment);
    put_str(out + kPfRes2, r.reserved_text2);
    put_str(out + kPfRelay, r.relay_node);
    for (size_t i = 0; i < std::size(kSwitches); ++i) out[kPfSwitches + i] = r.*kSwitches[i];
}

void pfdg_load(const uint8_t* bytes, size_t length, T_PrefsDialogPrefs* r)
{
    pfdg_defaults(r);
    if (bytes == nullptr || length < 4 || be_get32(bytes) != kPfdgVersion) return;
    uint8_t b[kPfdgSize];
    pfdg_pack(*r, b);
    // The length was checked before the version word was read. Here 1028 stored bytes replace
    // everything before the relay node, which keeps its default along with the switches; bytes
    // past 1296 are ignored.
    memcpy(b, bytes, std::min(length, kPfdgSize));
    pfdg_unpack(b, r);
}

void cdec_defaults(T_CodecSettingsPrefs* r, uint8_t color_mode)
{
    memset(r, 0, sizeof *r);
    r->version = kCdecVersion;
    r->source = 2;
    settings_str_set(r->device, "Built-In");
    settings_str_set(r->input, "0");
    r->color_mode = color_mode;
    settings_str_set(r->quality_text, "7");
    r->video_quality = 7;
}

void cdec_pack(const T_CodecSettingsPrefs& r, uint8_t out[kCdecSize])
{
    be_put32(out, r.version);
    be_put32(out + kCdSource, static_cast<uint32_t>(r.source));
    put_str(out + kCdDevice, r.device);
    put_str(out + kCdInput, r.input);
    be_put32(out + kCdValue, static_cast<uint32_t>(r.value_520));
    out[kCdFlag] = r.flag_524;
    out[kCdColor] = r.color_mode;
    put_str(out + kCdQText, r.quality_text);
    be_put16(out + kCdQuality, static_cast<uint16_t>(r.video_quality));
}

void cdec_load(const uint8_t* bytes, size_t length, bool present, uint8_t color_mode, T_CodecSettingsPrefs* r)
{
    cdec_defaults(r, color_mode);
    if (present) {
        // Returns ahead of the clamps, leaving the defaults set above.
        if (bytes == nullptr || length != kCdecSize || be_get32(bytes) != kCdecVersion) return;
        cdec_unpack(bytes, r);
    }
    r->value_520 = std::clamp(r->value_520, 0, 30);
    r->video_quality = std::clamp<int16_t>(r->video_quality, 0, kVideoQualityMax);
    // An unknown source becomes the default 2, not the nearest bound: 0 gives 2, not 1.
    if (r->source < 1 || r->source > 2) r->source = 2;
}

void rcrd_defaults(T_RecordSettingsPrefs* r, uint32_t rate, uint32_t size, uint8_t hide_address)
{
    memset(r, 0, sizeof *r);
    r->version = kRcrdVersion;
    r->rate = rate;
    number_str(r->rate_text, rate);
    r->size = size;
    number_str(r->size_text, size);
    r->hide_address = hide_address;
}

void rcrd_pack(const T_RecordSettingsPrefs& r, uint8_t out[kRcrdSize])
{
    be_put32(out, r.version);
    put_str(out + kRcRateText, r.rate_text);
    be_put32(out + kRcRate, r.rate);
    put_str(out + kRcSizeText, r.size_text);
    be_put32(out + kRcSize, r.size);
    out[kRcHide] = r.hide_address;
    memcpy(out + kRcPad, r.padding, sizeof r.padding);
}

// *r must already hold valid values, normally from rcrd_defaults, because they are packed first
// and show through wherever the stored record is short.
void rcrd_load(const uint8_t* bytes, size_t length, T_RecordSettingsPrefs* r)
{
    if (bytes == nullptr || length < 4 || be_get32(bytes) != kRcrdVersion) return;
    uint8_t b[kRcrdSize];
    rcrd_pack(*r, b);
    memcpy(b, bytes, std::min(length, kRcrdSize));
    rcrd_unpack(b, r);
}

void netcaps_repair(T_NetworkCapsPrefs* r)
{
    for (uint32_t* cap : {&r->send_kbps, &r->recv_kbps})
        if (*cap < kCapMin || *cap > kCapMax) *cap = kCapDefault;
    // A low port falls back to the default while a high one is cut to the limit: 80 gives 9940,
    // 70000 gives 65535, and 1 stays as the random choice.
    if (r->port < kPortMin && r->port != kPortRandom) r->port = kPortDefault;
    else if (r->port > kPortMax) r->port = kPortMax;
}
