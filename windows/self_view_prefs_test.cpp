// The stored self-view record: its byte layout read back by an independent
// reader (Python's struct), and what loading makes of short, long,
// wrong-version and out-of-range records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "windows/self_view_prefs.h"

namespace {

// Starts from the defaults and then sets every field except panel_open[1], which keeps its
// default. The numbers all lie inside the ranges that loading accepts, so packing and unpacking
// this record must give it back unchanged; a value that repair would alter breaks both tests that
// use it.
T_LcavRecord distinct()
{
    T_LcavRecord r;
    lcav_defaults(&r);
    r.visible = 0;
    r.top = 300;
    // Negative here and in reserved_b[1], so that a reader which drops the sign of a 16-bit field
    // is caught.
    r.left = -20;
    r.panel_open[0] = 0;
    r.panel_open[2] = 1;
    r.size_code = 3;
    r.banner[0] = 24;
    memcpy(r.banner + 1, "hello from the self-view", 24);
    r.user_pause = 1;
    r.zoom = 1;
    r.reserved_a[0] = 7;
    r.reserved_a[1] = 9;
    r.banner_shown = 0;
    r.mike_mute = 1;
    r.speaker_mute = 1;
    r.reserved_b[0] = 1234;
    r.reserved_b[1] = -2;
    r.squelch_mode = 1;
    r.squelch_level = 200;
    r.play_through = 1;
    r.voice_gate_off = 1;
    r.switch_mike = 1;
    r.codec_choice = 0x2030;
    r.others_may_record = 1;
    r.record_session = 1;
    r.not_pure_video = 1;
    // Rate and channels are those the file preferences have by default, and the file fields below
    // take the device's defaults, so neither group can pass by having been left at its defaults.
    r.device_rate = 44100;
    r.device_channels = 2;
    r.device_quality = 9;
    r.file_rate = 8000;
    r.file_channels = 1;
    r.file_quality = 3;
    return r;
}

TEST(LcavRecord, PythonStructReadsWhatWePack)
{
    const T_LcavRecord r = distinct();
    uint8_t bytes[kLcavSize];
    lcav_pack(r, bytes);
    char path[] = "/tmp/lcav-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    ASSERT_EQ(fwrite(bytes, 1, sizeof bytes, f), sizeof bytes);
    // Closing flushes the stdio buffer; the script started below could otherwise find an empty or
    // partial file.
    fclose(f);
    const std::string cmd = std::string("python3 " DK_TESTDATA_DIR "/lcav_read.py ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> got;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t eq = s.find('=');
        // Splits at the first '=', so a value may itself contain one. Lines without '=' are
        // dropped.
        if (eq != std::string::npos) got[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // pclose waits for the script to end, so the file can be removed straight after. A non-zero
    // exit status fails the test even if the printed lines were right.
    EXPECT_EQ(pclose(p), 0);
    unlink(path);
    const std::map<std::string, std::string> want = {
        {"version", "65537"},       {"visible", "0"},           {"top", "300"},
        {"left", "-20"},           {"video_open", "0"},        {"audio_open", "1"},
        {"record_open", "1"},      {"size_code", "3"},         {"user_pause", "1"},
        {"zoom", "1"},             {"reserved_a0", "7"},       {"reserved_a1", "9"},
        {"banner_shown", "0"},     {"mike_mute", "1"},         {"speaker_mute", "1"},
        {"reserved_b0", "1234"},   {"reserved_b1", "-2"},      {"squelch_mode", "1"},
        {"squelch_level", "200"},  {"play_through", "1"},      {"voice_gate_off", "1"},
        {"switch_mike", "1"},      {"codec_choice", "8240"},   {"others_may_record", "1"},
        {"record_session", "1"},   {"not_pure_video", "1"},    {"device_rate", "44100"},
        {"device_channels", "2"},  {"device_quality", "9"},    {"file_rate", "8000"},
        {"file_channels", "1"},    {"file_quality", "3"},      {"banner", "hello from the self-view"},
    };
    // Whole maps are compared, so a field the script leaves out fails just as a wrong value does,
    // and so does an extra one.
    EXPECT_EQ(got, want);
    // And our own reader takes back every field.
    T_LcavRecord back;
    ASSERT_TRUE(lcav_unpack(bytes, sizeof bytes, &back));
    // Compares the whole struct, which takes in the banner bytes beyond the 24 counted ones and
    // any padding between fields.
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
}

// Checks fixed offsets in the packed bytes instead of unpacking them, so a field that moved in
// both pack and unpack would still be noticed.
TEST(LcavRecord, DefaultsAsStored)
{
    T_LcavRecord d;
    lcav_defaults(&d);
    uint8_t bytes[kLcavSize];
    lcav_pack(d, bytes);
    EXPECT_EQ(be_get32(bytes), kLcavVersion);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(be_get16(bytes + 6), 46);
    EXPECT_EQ(be_get16(bytes + 8), 2);
    EXPECT_EQ(be_get16(bytes + 14), 2);
    EXPECT_EQ(bytes[16], 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 17), 24), std::string(24, ' '));
    EXPECT_EQ(be_get16(bytes + 282), 255);
    EXPECT_EQ(be_get16(bytes + 288), 12);
    EXPECT_EQ(be_get32(bytes + 296), 0xFFFFu);
    EXPECT_EQ(be_get32(bytes + 316), 44100u);
}

// One row of the loading table: how the bytes are prepared, then what the record must hold
// afterwards. The expected fields are checked for refused records too, where they are the
// defaults.
struct LoadCase {
    const char* name;
    size_t len;                       // bytes handed over (the packed record first, then 0xEE)
    uint32_t version;
    void (*edit)(uint8_t* bytes);     // changes before loading, or null
    bool used;
    int16_t size_code;
    int16_t squelch_level;
    uint32_t device_rate, device_channels, device_quality, file_rate, file_channels, file_quality;
    const char* banner;               // 24 characters
};

// Offsets 304 to 315 are the device's rate, channels and quality, 316 to 327 the file's. Each
// group must fall back to its own defaults: 11025/3/0 becomes 8000/1/6, and 22050/0/11 becomes
// 44100/2/6.
void set_rates_out_of_range(uint8_t* b)
{
    be_put32(b + 304, 11025);
    be_put32(b + 308, 3);
    be_put32(b + 312, 0);
    be_put32(b + 316, 22050);
    be_put32(b + 320, 0);
    be_put32(b + 324, 11);
}
// Too large on purpose: size code 9 returns to the default 2, while squelch level 0x7FFF is
// clamped to 255. Banner length 255 becomes 24 with the text kept.
void set_wild_window_values(uint8_t* b)
{
    be_put16(b + 14, 9);        // size code
    be_put16(b + 274, 7);       // zoom
    be_put16(b + 288, 0x7FFF);  // squelch level
    b[16] = 255;                // banner length
}
// As signed 16-bit values these are -1 and -32768: the size code returns to 2 and the squelch
// level is clamped to 0. The banner bytes after "abc" still hold the tail of the longer text, so
// the expected blanks show that repair overwrites what lies past the length.
void set_negative_values(uint8_t* b)
{
    be_put16(b + 14, 0xFFFF);
    be_put16(b + 288, 0x8000);
    b[16] = 3;
    memcpy(b + 17, "abc", 3);
}

const char kBlanks[] = "                        ";
const char kHello[] = "hello from the self-view";

TEST(LcavRecord, LoadingTable)
{
    // The short row's 290 bytes end just after the squelch level at offset 288, so 200 is loaded
    // but nothing behind it. Four bytes are a valid version word and count as used; three are not.
    const LoadCase cases[] = {
        {"whole", kLcavSize, kLcavVersion, nullptr, true, 3, 200, 44100, 2, 9, 8000, 1, 3, kHello},
        // Laid over the defaults for its length: the banner and size code
        // are in, the codec preferences are the defaults.
        {"short", 290, kLcavVersion, nullptr, true, 3, 200, 8000, 1, 6, 44100, 2, 6, kHello},
        {"header only", 4, kLcavVersion, nullptr, true, 2, 12, 8000, 1, 6, 44100, 2, 6, kBlanks},
        {"shorter than the version", 3, kLcavVersion, nullptr, false, 2, 12, 8000, 1, 6, 44100, 2, 6, kBlanks},
        {"long", kLcavSize + 100, kLcavVersion, nullptr, true, 3, 200, 44100, 2, 9, 8000, 1, 3, kHello},
        {"wrong version", kLcavSize, 0x00010002, nullptr, false, 2, 12, 8000, 1, 6, 44100, 2, 6, kBlanks},
        {"rates out of range", kLcavSize, kLcavVersion, set_rates_out_of_range, true, 3, 200, 8000, 1, 6, 44100, 2,
         6, kHello},
        {"window values out of range", kLcavSize, kLcavVersion, set_wild_window_values, true, 2, 255, 44100, 2, 9,
         8000, 1, 3, kHello},
        {"negative values", kLcavSize, kLcavVersion, set_negative_values, true, 2, 0, 44100, 2, 9, 8000, 1, 3,
         "abc                     "},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra kLcavSize bytes give lcav_pack room for its full 328 even when c.len is 3.
        // Only c.len is passed to lcav_unpack, and in the long row the 0xEE bytes past the record
        // must have no effect.
        std::vector<uint8_t> bytes(c.len + kLcavSize, 0xEE);
        lcav_pack(distinct(), bytes.data());
        be_put32(bytes.data(), c.version);
        if (c.edit) c.edit(bytes.data());
        T_LcavRecord r;
        EXPECT_EQ(lcav_unpack(bytes.data(), c.len, &r), c.used);
        EXPECT_EQ(r.size_code, c.size_code);
        EXPECT_EQ(r.squelch_level, c.squelch_level);
        EXPECT_EQ(r.device_rate, c.device_rate);
        EXPECT_EQ(r.device_channels, c.device_channels);
        EXPECT_EQ(r.device_quality, c.device_quality);
        EXPECT_EQ(r.file_rate, c.file_rate);
        EXPECT_EQ(r.file_channels, c.file_channels);
        EXPECT_EQ(r.file_quality, c.file_quality);
        // Holds in every row, whether the stored length was 24, 255 or 3, or the record was
        // refused.
        EXPECT_EQ(r.banner[0], 24);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.banner + 1), 24), c.banner);
        // The table has no zoom column; this only requires that a stored 7 does not survive.
        EXPECT_TRUE(r.zoom == 0 || r.zoom == 1);
    }
    T_LcavRecord none;
    // A null pointer with length 0 is refused, yet the record is still filled with defaults.
    EXPECT_FALSE(lcav_unpack(nullptr, 0, &none));
    EXPECT_EQ(none.size_code, 2);
}

}  // namespace
