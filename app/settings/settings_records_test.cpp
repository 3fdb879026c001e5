// The settings records as the preferences file keeps them: their bytes read
// back by an outside reader (Python's struct), the load rules for short,
// long and foreign records, the clamps, and the strict number reader.
#include "app/settings/settings_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/prefs_file.h"
#include "app/settings/codec_dialog.h"
#include "app/settings/prefs_dialog.h"
#include "app/settings/record_dialog.h"
#include "app/settings/settings_kit.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "tests/support/settings/settings_fakes.h"

namespace {

// Tests the stored settings records by their bytes, the rules for loading them, the number reader
// and the network repair. The Records fixture gives each test its own file root and fresh fakes;
// its tests store raw bytes in the preferences file, run a dialog's own load or save, and compare
// the dialog's global record or the stored bytes with what is expected. One test has Python unpack
// the saved records, so the layout is checked by code that shares nothing with the packing. The
// last two tests need no file and feed tables of cases straight to the functions.
struct Records : ::testing::Test {
    HostFileTestRoot root;
    void SetUp() override
    {
        // The path is a global that outlives a test, so one left by an earlier test must not be
        // carried into this one. The root member is already built when SetUp runs.
        gPrefs_fsSpec.clear();
        settings_fake::reset();
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. If the read fails, the test goes on with whatever b holds.
    static std::vector<uint8_t> stored(uint32_t type)
    {
        std::vector<uint8_t> b;
        EXPECT_TRUE(av_Preferences_CopyResource(&b, type, kPrefsResId));
        return b;
    }
    static void store(uint32_t type, const std::vector<uint8_t>& b)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and its later comparisons run against whatever was stored before.
        ASSERT_EQ(av_Preferences_SaveResource(b.data(), b.size(), type, kPrefsResId, ""), 0);
    }
    // Python's struct unpacks each record with its format, one line per
    // record: the length, then each field, a 256-byte text as its
    // length-prefixed string, "|" between. One interpreter for all of them.
    std::vector<std::string> python_reads(const std::vector<std::pair<std::vector<uint8_t>, std::string>>& records)
    {
        const std::string script = root.data() + "/read.py";
        std::string args;
        for (size_t i = 0; i < records.size(); ++i) {
            const std::string data = root.data() + "/record" + std::to_string(i);
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before Python opens it. The script below is written in the same way.
            std::ofstream(data, std::ios::binary)
                .write(reinterpret_cast<const char*>(records[i].first.data()),
                       static_cast<std::streamsize>(records[i].first.size()));
            // The quotes matter: each format starts with ">", which the shell would otherwise take
            // as a redirection. They also require that the root's path holds no single quote.
            args += " '" + data + "' '" + records[i].second + "'";
        }
        // struct.unpack demands that the data be exactly as long as the format says, so a record
        // of the wrong size stops the script and its line is missing from the result. Bytes of any
        // length other than 256 are printed as hex, which is how the three padding bytes come out
        // as 000000.
        std::ofstream(script) << "import struct, sys\n"
                                 "for path, form in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                 "    d = open(path, 'rb').read()\n"
                                 "    out = [str(len(d))]\n"
                                 "    for x in struct.unpack(form, d):\n"
                                 "        if isinstance(x, bytes):\n"
                                 "            x = x[1:1 + x[0]].decode('latin-1') if len(x) == 256 else x.hex()\n"
                                 "        out.append(str(x))\n"
                                 "    print('|'.join(out))\n";
        std::vector<std::string> lines;
        FILE* f = popen(("python3 '" + script + "'" + args).c_str(), "r");
        // An empty result cannot match the expected lines, so a failed start shows up as a failed
        // comparison in the test.
        if (f == nullptr) return lines;
        char line[2048];
        // fgets would split a line longer than the buffer into two entries; the lines expected
        // here are far shorter. The newline it keeps is removed before comparing.
        while (fgets(line, sizeof line, f) != nullptr) {
            std::string l = line;
            if (!l.empty() && l.back() == '\n') l.pop_back();
            lines.push_back(l);
        }
        pclose(f);
        return lines;
    }
    static std::string str(const SettingsStr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
};

TEST_F(Records, AnOutsideReaderFindsEveryFieldWhereTheLayoutPutsIt)
{
    // Nothing is stored yet, so this load yields the defaults. That is where the name "Unknown"
    // and the reserved switches set to 1 in the expected line come from.
    av_UI_PrefsDialog_LoadPrefs();
    settings_str_set(gPrefsDialog_Prefs.comment, "hello");
    settings_str_set(gPrefsDialog_Prefs.relay_node, "10.0.0.1:9000");
    gPrefsDialog_Prefs.mute_sounds = 1;
    gPrefsDialog_Prefs.block_private = 1;
    gPrefsDialog_Prefs.pause_video = 1;
    av_UI_PrefsDialog_SavePrefs();

    settings_fake::color_mode = 2;
    av_UI_Dialog_CodecSettings_LoadPrefs();
    gDialog_CodecSettings_Prefs.video_quality = 9;
    gDialog_CodecSettings_Prefs.value_520 = 12;
    av_UI_Dialog_CodecSettings_SavePrefs();

    settings_fake::record_rate = 300;
    settings_fake::record_size = 70000;
    av_UI_Dialog_RecordSettings_LoadPrefs();
    gDialog_RecordSettings_Prefs.hide_address = 1;
    av_UI_Dialog_RecordSettings_SavePrefs();

    // The versions appear in decimal: 0x00010001 is 65537 and 0x00010002 is 65538. In the first
    // line the twelve switches start after the relay node; the ones at 1284, 1286 and 1288 are
    // defaults, and those at 1289, 1293 and 1295 were set above.
    const std::vector<std::string> want = {
        "1296|65537|Unknown||hello||10.0.0.1:9000|1|0|1|0|1|1|0|0|0|1|0|1",
        "784|65537|2|Built-In|0|12|0|2|7|9",
        "528|65538|300|300|70000|70000|1|000000",
    };
    // With ">" struct adds no alignment bytes, so the formats add up to the record sizes: 4 + 5 *
    // 256 + 12 = 1296 for the first, and likewise 784 and 528.
    EXPECT_EQ(python_reads({{stored(kPfdgType), ">I256s256s256s256s256s12B"},
                            {stored(kCdecType), ">Ii256s256siBB256sh"},
                            {stored(kRcrdType), ">I256sI256sIB3s"}}),
              want);
}

TEST_F(Records, AShortGeneralRecordKeepsItsBytesAndTheDefaultsOfTheTail)
{
    T_PrefsDialogPrefs r;
    pfdg_defaults(&r);
    settings_str_set(r.name, "Ann");
    settings_str_set(r.comment, "at home");
    settings_str_set(r.relay_node, "10.1.1.1");
    r.mute_sounds = r.auto_close = 1;
    // The default is 1, so a 0 here shows whether the switch came from the record or from the
    // defaults. The other values set above differ from the defaults for the same reason.
    r.reserved_1284 = 0;
    std::vector<uint8_t> b(kPfdgSize);
    pfdg_pack(r, b.data());

    // 1028 is the offset of the relay node, so the cut falls exactly between two fields: both
    // texts survive, and the relay node and the switches are gone.
    store(kPfdgType, std::vector<uint8_t>(b.begin(), b.begin() + 1028));
    av_UI_PrefsDialog_LoadPrefs();
    T_PrefsDialogPrefs defaults;
    pfdg_defaults(&defaults);
    EXPECT_EQ(str(gPrefsDialog_Prefs.name), "Ann");
    EXPECT_EQ(str(gPrefsDialog_Prefs.comment), "at home");
    EXPECT_EQ(str(gPrefsDialog_Prefs.relay_node), "");
    uint8_t got[kPfdgSize], want[kPfdgSize];
    pfdg_pack(gPrefsDialog_Prefs, got);
    pfdg_pack(defaults, want);
    EXPECT_EQ(memcmp(got + 1028, want + 1028, kPfdgSize - 1028), 0);   // relay node and all switches
    EXPECT_EQ(memcmp(got, b.data(), 1028), 0);

    // A longer record counts for its first 1296 bytes.
    b.resize(1400, 0xEE);
    // The 104 extra bytes are 0xEE, and the comparison covers the first 1296 bytes, which must now
    // include the relay node and switches that the short record lacked.
    store(kPfdgType, b);
    av_UI_PrefsDialog_LoadPrefs();
    pfdg_pack(gPrefsDialog_Prefs, got);
    EXPECT_EQ(memcmp(got, b.data(), kPfdgSize), 0);

    // Another version, or a record too short for a version word, gives the defaults.
    for (const std::vector<uint8_t>& foreign : {std::vector<uint8_t>{0, 1, 0, 2, 3, 'A', 'n', 'n'},
                                                std::vector<uint8_t>{0, 1, 0}}) {
        // The first record carries version 0x00010002, which is not the general record's, and the
        // second has three bytes, too few for a version word. They take different branches of the
        // check in pfdg_load but must end in the same defaults.
        std::vector<uint8_t> f = foreign;
        store(kPfdgType, f);
        av_UI_PrefsDialog_LoadPrefs();
        pfdg_pack(gPrefsDialog_Prefs, got);
        EXPECT_EQ(memcmp(got, want, kPfdgSize), 0) << foreign.size();
    }
}

TEST_F(Records, ACodecRecordIsReadOnlyAtItsExactSizeAndThenClamped)
{
    T_CodecSettingsPrefs r;
    cdec_defaults(&r, 1);
    r.video_quality = 3;
    std::vector<uint8_t> b(kCdecSize);
    cdec_pack(r, b.data());
    struct Case {
        const char* what;
        size_t length;
        uint32_t version;
        int16_t quality;
        int32_t value_520, source;
        int16_t want_quality;
        int32_t want_520, want_source;
    } cases[] = {
        {"exact", kCdecSize, kCdecVersion, 3, 12, 1, 3, 12, 1},
        {"780 bytes", 780, kCdecVersion, 3, 12, 1, 7, 0, 2},
        {"785 bytes", 785, kCdecVersion, 3, 12, 1, 7, 0, 2},
        {"other version", kCdecSize, 0x00010002, 3, 12, 1, 7, 0, 2},
        {"quality 14", kCdecSize, kCdecVersion, 14, 12, 1, 10, 12, 1},
        {"quality -3", kCdecSize, kCdecVersion, -3, 12, 1, 0, 12, 1},
        {"value and source out of range", kCdecSize, kCdecVersion, 5, 99, 3, 5, 30, 2},
        {"negative value, source 0", kCdecSize, kCdecVersion, 5, -4, 0, 5, 0, 2},
    };
    // The fields are patched at literal offsets instead of through cdec_pack, so the test does not
    // lean on the code it checks. Each case rewrites all four fields, so nothing carries over from
    // the case before.
    for (const Case& c : cases) {
        be_put32(b.data(), c.version);
        be_put32(b.data() + 4, static_cast<uint32_t>(c.source));
        be_put32(b.data() + 520, static_cast<uint32_t>(c.value_520));
        be_put16(b.data() + 782, static_cast<uint16_t>(c.quality));
        std::vector<uint8_t> rec(b);
        // Resizing comes after the patching: 780 bytes cuts off the quality field, while 785 adds
        // one zero byte. Both must give 7, 0 and 2, the defaults, which differ from the 3, 12 and
        // 1 in the record, so a dropped record can be told from one that was read.
        rec.resize(c.length);
        store(kCdecType, rec);
        av_UI_Dialog_CodecSettings_LoadPrefs();
        EXPECT_EQ(gDialog_CodecSettings_Prefs.video_quality, c.want_quality) << c.what;
        EXPECT_EQ(gDialog_CodecSettings_Prefs.value_520, c.want_520) << c.what;
        EXPECT_EQ(gDialog_CodecSettings_Prefs.source, c.want_source) << c.what;
    }
    // No record at all: the defaults, with the local colour mode.
    av_Preferences_DeleteResource(kCdecType, kPrefsResId);
    // The records above were packed with colour mode 1, so a 4 in the result can only come from
    // this value and not from a leftover record.
    settings_fake::color_mode = 4;
    av_UI_Dialog_CodecSettings_LoadPrefs();
    EXPECT_EQ(gDialog_CodecSettings_Prefs.video_quality, 7);
    EXPECT_EQ(gDialog_CodecSettings_Prefs.color_mode, 4);
    EXPECT_EQ(str(gDialog_CodecSettings_Prefs.device), "Built-In");
}

TEST_F(Records, ARecordingRecordIsLaidOverTheRecordersValues)
{
    // The recorder's values all differ from those packed into the record below (111 against 64,
    // 2222 against 900, 1 against 0), so each check shows which side a field came from.
    settings_fake::record_rate = 111;
    settings_fake::record_size = 2222;
    settings_fake::hide_address = 1;
    T_RecordSettingsPrefs r;
    rcrd_defaults(&r, 64, 900, 0);
    // A nonzero padding byte lets the whole-record comparison further down notice padding that was
    // lost or cleared.
    r.padding[1] = 0x5A;
    std::vector<uint8_t> b(kRcrdSize);
    rcrd_pack(r, b.data());

    // Up to the size text: rate and its text from the record, the rest the recorder's.
    store(kRcrdType, std::vector<uint8_t>(b.begin(), b.begin() + 264));
    av_UI_Dialog_RecordSettings_LoadPrefs();
    EXPECT_EQ(gDialog_RecordSettings_Prefs.rate, 64u);
    EXPECT_EQ(str(gDialog_RecordSettings_Prefs.rate_text), "64");
    // The 264 stored bytes end after the rate, so the size, its text and the hide flag still come
    // from the recorder.
    EXPECT_EQ(gDialog_RecordSettings_Prefs.size, 2222u);
    EXPECT_EQ(str(gDialog_RecordSettings_Prefs.size_text), "2222");
    EXPECT_EQ(gDialog_RecordSettings_Prefs.hide_address, 1);

    // A whole record replaces them; its padding is written back as read.
    store(kRcrdType, b);
    av_UI_Dialog_RecordSettings_LoadPrefs();
    av_UI_Dialog_RecordSettings_SavePrefs();
    EXPECT_EQ(stored(kRcrdType), b);

    // Another version leaves the recorder's values.
    be_put32(b.data(), kPfdgVersion);
    // The general record's version, 0x00010001, serves as the foreign one, since recording records
    // carry 0x00010002. The load must go back to the recorder's 111 and not keep the 64 left in
    // the global by the previous load.
    store(kRcrdType, b);
    av_UI_Dialog_RecordSettings_LoadPrefs();
    EXPECT_EQ(gDialog_RecordSettings_Prefs.rate, 111u);
    EXPECT_EQ(gDialog_RecordSettings_Prefs.hide_address, 1);
}

// The good cases include 4294967296, one more than 32 bits can hold, which must come back exact,
// and 23-digit numbers of both signs, which must come back as the saturation value.
TEST(SettingsNumbers, OnlyASignAndDigitsReadAsANumber)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"65535", true, 65535},
        {"-1", true, -1},
        {"+12", true, 12},
        {"007", true, 7},
        {"4294967296", true, 4294967296},
        {"99999999999999999999999", true, kNumberSaturated},
        {"-99999999999999999999999", true, -kNumberSaturated},
        {"", false, 0},
        {"-", false, 0},
        {"abc", false, 0},
        {" 12", false, 0},
        {"12 ", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        SettingsStr s;
        settings_str_set(s, c.text);
        // A value that no case expects, so the second check below proves that a refused text
        // leaves the caller's number untouched.
        int64_t v = 123456;
        EXPECT_EQ(settings_parse_number(s, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 123456) << '"' << c.text << '"';
    }
}

TEST(SettingsNetwork, StoredValuesOutOfRangeAreRepaired)
{
    struct Case {
        uint32_t send, recv, port;
        uint32_t want_send, want_recv, want_port;
    } cases[] = {
        {1, 10000, 1024, 1, 10000, 1024},
        {0, 10001, 80, 1500, 1500, 9940},
        {500, 0, 1, 500, 1500, 1},
        {700, 700, 0, 700, 700, 9940},
        {700, 700, 1023, 700, 700, 9940},
        {700, 700, 65535, 700, 700, 65535},
        {700, 700, 70000, 700, 700, 65535},
    };
    // The cases sit on both sides of each limit, such as ports 1023 and 1024. Send and receive
    // caps are repaired separately: in the third case the 500 stays while the 0 beside it becomes
    // 1500, and port 1 is kept although it lies below the minimum.
    for (const Case& c : cases) {
        T_NetworkCapsPrefs r{};
        r.send_kbps = c.send;
        r.recv_kbps = c.recv;
        r.port = c.port;
        netcaps_repair(&r);
        EXPECT_EQ(r.send_kbps, c.want_send) << c.send;
        EXPECT_EQ(r.recv_kbps, c.want_recv) << c.recv;
        EXPECT_EQ(r.port, c.want_port) << c.port;
    }
}

}  // namespace
