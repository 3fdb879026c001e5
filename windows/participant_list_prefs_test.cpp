// The participant list's stored record: its byte layout read back by an
// independent reader (Python's struct), what loading makes of short, long,
// wrong-version and out-of-range records, and the record carried across a
// start-up and a shutdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/prefs_file.h"
#include "app/ui_draw3d.h"
#include "app/window_pos.h"
#include "host/ui/ui_window.h"
#include "windows/participant_list_prefs.h"
#include "windows/participant_list_test_env.h"

namespace {

// Writes the bytes to a temporary file, runs the Python reader on it and collects the "key=value"
// lines it prints. *status gets the reader's exit status, or -1 when it can't be started. If no
// temporary file can be made, *status is left alone, so callers set it to a failing value first.
std::map<std::string, std::string> python_reads(const uint8_t* bytes, size_t n, int* status)
{
    char path[] = "/tmp/plis-XXXXXX";
    const int fd = mkstemp(path);
    std::map<std::string, std::string> got;
    if (fd < 0) return got;
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes, 1, n, f);
    // Closing flushes the bytes to disk, which must happen before the reader opens the file.
    fclose(f);
    const std::string cmd = std::string("python3 " DK_TESTDATA_DIR "/plis_read.py ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    char line[128];
    while (p != nullptr && fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // Splits at the first '=', so a value may contain more of them; lines without one are
        // skipped.
        const size_t eq = s.find('=');
        if (eq != std::string::npos) got[s.substr(0, eq)] = s.substr(eq + 1);
    }
    *status = p != nullptr ? pclose(p) : -1;
    unlink(path);
    return got;
}

TEST(PlisRecord, PythonStructReadsWhatWePack)
{
    T_PlisRecord r;
    plis_defaults(&r);
    // A negative top checks that the sign survives: -300 is stored as the bytes FE D4 and must
    // come back signed in both readers.
    r.top = -300;
    r.left = 1234;
    r.showing = 1;
    uint8_t bytes[kPlisSize];
    plis_pack(r, bytes);
    int status = -1;
    const auto got = python_reads(bytes, sizeof bytes, &status);
    EXPECT_EQ(status, 0);
    const std::map<std::string, std::string> want = {
        {"top", "-300"}, {"left", "1234"}, {"showing", "1"}, {"zero", "0"}};
    EXPECT_EQ(got, want);
    T_PlisRecord back;
    ASSERT_TRUE(plis_unpack(bytes, sizeof bytes, &back));
    EXPECT_EQ(back.top, -300);
    EXPECT_EQ(back.left, 1234);
    EXPECT_EQ(back.showing, 1);
}

TEST(PlisRecord, LoadingTable)
{
    const std::vector<uint8_t> full = {0, 1, 0, 1, 0x00, 0x28, 0x02, 0x2C, 1, 0, 0, 0};   // top 40, left 556
    // The first n bytes of the whole record, to test each place where a short one can end.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + long(n)); };
    std::vector<uint8_t> longer = full;
    longer.insert(longer.end(), {9, 9, 9, 9});
    std::vector<uint8_t> wrong = full;
    // Turns the version word into 0x00010002, so the record must be refused although its length is
    // right.
    wrong[3] = 2;
    // The extreme values for top and left, and a showing byte that is neither 0 nor 1: unpacking
    // passes them on unchanged and leaves judging the position to the window code.
    std::vector<uint8_t> far = {0, 1, 0, 1, 0x80, 0x00, 0x7F, 0xFF, 0xFF, 7, 7, 7};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool used;
        int16_t top, left;
        uint8_t showing;
    };
    // For half the left, the default 480 is 0x01E0; the one stored byte replaces its high byte,
    // giving 0x02E0 = 736. Refused records must show the defaults 100, 480 and 0.
    const Case cases[] = {
        {"none", {}, false, 100, 480, 0},
        {"version only", cut(4), true, 100, 480, 0},
        {"top only", cut(6), true, 40, 480, 0},
        {"half the left", cut(7), true, 40, 0x02E0, 0},   // 0x02 over the default's 0x01E0
        {"no showing byte", cut(8), true, 40, 556, 0},
        {"whole", full, true, 40, 556, 1},
        {"longer", longer, true, 40, 556, 1},
        {"wrong version", wrong, false, 100, 480, 0},
        {"three bytes", cut(3), false, 100, 480, 0},
        {"far off the screen", far, true, -32768, 32767, 0xFF},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the check: plis_unpack has to fill in the defaults even
        // when it returns false.
        T_PlisRecord r;
        EXPECT_EQ(plis_unpack(c.bytes.data(), c.bytes.size(), &r), c.used) << c.what;
        EXPECT_EQ(r.top, c.top) << c.what;
        EXPECT_EQ(r.left, c.left) << c.what;
        EXPECT_EQ(r.showing, c.showing) << c.what;
    }
}

// Adds nothing to ListTest but a suite name of its own.
class PlisWindow : public ListTest {};

// A stored record opens the window where it says; one far off the screens
// is brought back; shutdown stores where the window is and whether it shows.
TEST_F(PlisWindow, StartUpAppliesAndShutdownStoresTheRecord)
{
    struct Case {
        const char* what;
        int16_t top, left;
        uint8_t showing;
        bool on_screen_as_stored;
    };
    const Case cases[] = {
        {"showing", 200, 320, 1, true},
        {"hidden", 120, 400, 0, true},
        {"off every screen", -32768, 32767, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shutdown writes the record itself, so the running list must be shut down before the
        // case's bytes are saved, or it would overwrite them. The next av_UI_PL_Init then reads
        // them.
        av_OS_PL_Shutdown();
        T_PlisRecord r;
        plis_defaults(&r);
        r.top = c.top;
        r.left = c.left;
        r.showing = c.showing;
        uint8_t bytes[kPlisSize];
        plis_pack(r, bytes);
        ASSERT_EQ(av_Preferences_SaveResource(bytes, sizeof bytes, kPlisType, kPlisId, "Participant list"), 0);
        av_UI_PL_Init();
        ASSERT_NE(window(), nullptr);
        // Any value other than 0 counts as showing, which the last case tests with 2.
        EXPECT_EQ(ui_window_visible(window()), c.showing != 0);
        EXPECT_EQ(av_UI_PL_GetShowing(), c.showing != 0);
        int16_t h = 0, v = 0;
        av_UI_GetGlobalWindowPos(window(), &h, &v);
        if (c.on_screen_as_stored) {
            EXPECT_EQ(h, c.left);
            EXPECT_EQ(v, c.top);
        } else {
            // The check takes pointers, so it gets copies of the position.
            int16_t vh = h, vv = v;
            EXPECT_EQ(av_UI_ValidWindowPosition(&vh, &vv), 1);
        }
        // Closing and moving make the state differ from what was loaded, so the stored record
        // can't pass by being the old one. The position is read back before shutdown, and the
        // record is compared with that.
        av_OS_PL_CloseWindow();
        ui_move_window(window(), 244, 150);
        av_UI_GetGlobalWindowPos(window(), &h, &v);
        av_OS_PL_Shutdown();
        std::vector<uint8_t> stored;
        ASSERT_TRUE(av_Preferences_CopyResource(&stored, kPlisType, kPlisId));
        ASSERT_EQ(stored.size(), kPlisSize);
        T_PlisRecord back;
        ASSERT_TRUE(plis_unpack(stored.data(), stored.size(), &back));
        EXPECT_EQ(back.left, h);
        EXPECT_EQ(back.top, v);
        EXPECT_EQ(back.showing, 0);
        // Starts the list again, because the next case begins by shutting it down.
        av_UI_PL_Init();
    }
}

}  // namespace
