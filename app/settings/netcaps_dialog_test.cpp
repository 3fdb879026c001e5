// The network capacity dialog on the offscreen desktop: the caps it
// accepts, the ports it turns into the nearest allowed one with a message,
// the second OK a new port needs, the random switch, and "net_settings"
// written at every closing.
#include <QLineEdit>
#include <string>
#include <vector>

#include "app/settings/settings_test_env.h"

namespace {

using settings_fake::calls;

// Runs the dialog against a faked settings file and checks the fields, the beeps, the record and
// the calls made on closing. start_and_open() first reads the fake into the record, then opens,
// which copies the record into the working copy; fake values must therefore be set before it. A
// pass of a case table starts with a reset and needs the previous dialog closed, because opening
// while one is up only brings that one forward. After a refused OK the tests go on with the same
// dialog pointer; after an accepted one it is no longer valid.
struct NetworkDialog : SettingsTest {
    UiDialog* start_and_open()
    {
        av_UI_Dialog_NetworkCaps_Initialize();
        av_UI_Dialog_NetworkCaps_Open();
        UiDialog* d = av_UI_Dialog_NetworkCaps();
        EXPECT_NE(d, nullptr);
        return d;
    }
    static std::string selected(UiDialog* d, int16_t item)
    {
        return static_cast<QLineEdit*>(control(d, item))->selectedText().toStdString();
    }
};

TEST_F(NetworkDialog, CapsOutsideOneToTenThousandBeepAndShowTheKeptValue)
{
    // Both limits are tried from either side in each field. "abc" and " 12" stand for text the
    // number parser refuses; the second shows that a leading space is not skipped.
    struct Case {
        int16_t field;   // 5 send, 7 receive
        const char* text;
        bool accepted;
    } cases[] = {
        {5, "0", false},     {5, "1", true},     {5, "10000", true}, {5, "10001", false},
        {5, "abc", false},   {7, "0", false},    {7, "1", true},     {7, "10000", true},
        {7, "10001", false}, {7, " 12", false},
    };
    for (const Case& c : cases) {
        settings_fake::reset();
        settings_fake::ns_send = 700;
        settings_fake::ns_recv = 800;
        UiDialog* d = start_and_open();
        EXPECT_EQ(text(d, 5), "700");
        EXPECT_EQ(text(d, 7), "800");
        retype(d, c.field, c.text);
        // The counter is compared as a difference, so its starting value does not matter.
        const uint32_t beeps = ui_beep_count();
        calls.clear();
        click(d, 1);
        const std::string what = std::to_string(c.field) + " \"" + c.text + "\"";
        const std::string send = c.field == 5 ? c.text : "700", recv = c.field == 7 ? c.text : "800";
        if (c.accepted) {
            // The port is unchanged, so one OK commits: the caps go to the bandwidth module first
            // and the file is written by the closing that follows. The typed text can stand in the
            // expected calls because the accepted ones, 1 and 10000, are already in plain decimal
            // form.
            const std::vector<std::string> want = {"VT_RFP_BW_SetSendKbps " + send, "VT_RFP_BW_SetRecvKbps " + recv,
                                                   "com_ns_write " + send + " " + recv + " 9940"};
            EXPECT_EQ(calls, want) << what;
            EXPECT_EQ(av_UI_Dialog_NetworkCaps(), nullptr) << what;
            continue;
        }
        // Exactly one beep: the OK handler returns at the first bad cap and never gets to the
        // port.
        EXPECT_EQ(ui_beep_count(), beeps + 1) << what;
        EXPECT_TRUE(calls.empty()) << what;
        EXPECT_EQ(av_UI_Dialog_NetworkCaps(), d) << what;
        // The checks below use d, which would be stale if the dialog had closed after all.
        if (av_UI_Dialog_NetworkCaps() != d) continue;
        const std::string kept = c.field == 5 ? "700" : "800";
        EXPECT_EQ(text(d, c.field), kept) << what;
        // The kept value is selected as well as shown, so typing replaces it.
        EXPECT_EQ(selected(d, c.field), kept) << what;
        EXPECT_EQ(gDialog_NetworkCaps_Prefs.send_kbps, 700u) << what;
        EXPECT_EQ(gDialog_NetworkCaps_Prefs.recv_kbps, 800u) << what;
        // Needed so that the next pass opens a dialog of its own.
        av_UI_Dialog_NetworkCaps_Close();
    }
}

TEST_F(NetworkDialog, PortsOutsideTheRangeBecomeTheNearestWithAMessageAndANewPortTakesTwoOks)
{
    // 99999999999 does not fit in 32 bits, yet must end at 65535 and not wrap. "port" is no
    // number, counts as 0 and so becomes 1024. 65535 itself is accepted and gets only the restart
    // note.
    struct Case {
        const char* typed;
        const char* shown;     // item 11 after the first OK
        const char* message;   // item 13 after the first OK
    } cases[] = {
        {"1023", "1024", "Port must be greater than 1023"},
        {"70000", "65535", "Port must be less than 65535"},
        {"99999999999", "65535", "Port must be less than 65535"},
        {"port", "1024", "Port must be greater than 1023"},
        {"65535", "65535", "You must restart Dornak to reset the port"},
        {"5000", "5000", "You must restart Dornak to reset the port"},
    };
    for (const Case& c : cases) {
        settings_fake::reset();
        UiDialog* d = start_and_open();
        EXPECT_EQ(text(d, 11), "9940");
        retype(d, 11, c.typed);
        uint32_t beeps = ui_beep_count();
        calls.clear();
        click(d, 1);
        EXPECT_EQ(ui_beep_count(), beeps + 1) << c.typed;
        EXPECT_EQ(av_UI_Dialog_NetworkCaps(), d) << c.typed;
        if (av_UI_Dialog_NetworkCaps() != d) continue;
        EXPECT_EQ(text(d, 11), c.shown) << c.typed;
        EXPECT_EQ(text(d, 13), c.message) << c.typed;
        // Valid caps are held back too: nothing is handed down until the port is settled.
        EXPECT_TRUE(calls.empty()) << c.typed;
        // The next OK: a corrected port is a change, so the restart note comes
        // first; the OK after it commits.
        if (std::string(c.message).rfind("Port", 0) == 0) {
            // For 1023, the first OK shows 1024, this one finds it differs from 9940 and notes it
            // in the working copy, and the third finds both equal and commits.
            click(d, 1);
            EXPECT_EQ(text(d, 13), "You must restart Dornak to reset the port") << c.typed;
        }
        // Counted afresh, since the OK that shows the restart note beeps as well.
        beeps = ui_beep_count();
        click(d, 1);
        EXPECT_EQ(ui_beep_count(), beeps) << c.typed;
        EXPECT_EQ(av_UI_Dialog_NetworkCaps(), nullptr) << c.typed;
        EXPECT_EQ(settings_fake::last("com_ns_write"), std::string("com_ns_write 1500 1500 ") + c.shown) << c.typed;
        EXPECT_EQ(gDialog_NetworkCaps_Prefs.port, std::stoul(c.shown)) << c.typed;
    }
}

TEST_F(NetworkDialog, TheRandomSwitchAndAStoredLowPort)
{
    // Port 1 means random. 80 and 0 are repaired to 9940 on reading, so toggling twice returns to
    // the kept port and one OK is enough. A stored 1024 comes back as 9940, which is a change and
    // takes two.
    struct Case {
        uint16_t stored;
        const char* shown;
        int16_t box;
        const char* after_toggle;
        const char* after_two;   // toggled back: leaving random always shows 9940
        int oks;                 // to close: two when that is not the stored port
    } cases[] = {
        {1, "random", 1, "9940", "random", 1},
        {80, "9940", 0, "random", "9940", 1},
        {0, "9940", 0, "random", "9940", 1},
        {1024, "1024", 0, "random", "9940", 2},
    };
    for (const Case& c : cases) {
        settings_fake::reset();
        settings_fake::ns_port = c.stored;
        UiDialog* d = start_and_open();
        EXPECT_EQ(text(d, 11), c.shown) << c.stored;
        EXPECT_EQ(value(d, 12), c.box) << c.stored;
        click(d, 12);
        EXPECT_EQ(text(d, 11), c.after_toggle) << c.stored;
        EXPECT_EQ(value(d, 12), 1 - c.box) << c.stored;
        click(d, 12);
        EXPECT_EQ(text(d, 11), c.after_two) << c.stored;
        for (int i = 0; i < c.oks; ++i) {
            // Checked before each click, so a dialog that closes one OK too early is noticed.
            EXPECT_EQ(av_UI_Dialog_NetworkCaps(), d) << c.stored;
            click(d, 1);
        }
        EXPECT_EQ(av_UI_Dialog_NetworkCaps(), nullptr) << c.stored;
        EXPECT_EQ(settings_fake::last("com_ns_write"),
                  std::string("com_ns_write 1500 1500 ") + (c.box ? "1" : "9940")) << c.stored;
    }
}

TEST_F(NetworkDialog, NetSettingsAreWrittenAtEveryClosingAndAtShutdown)
{
    settings_fake::ns_send = 0;   // repaired to 1500
    settings_fake::ns_recv = 300;
    UiDialog* d = start_and_open();
    EXPECT_EQ(text(d, 5), "1500");
    EXPECT_EQ(selected(d, 5), "1500");
    retype(d, 7, "400");
    calls.clear();
    click(d, 2);   // Cancel: the record as it stands
    // The typed 400 is dropped, as a field reaches the record only through OK, but the file is
    // still written.
    EXPECT_EQ(calls, std::vector<std::string>{"com_ns_write 1500 300 9940"});
    EXPECT_EQ(av_UI_Dialog_NetworkCaps(), nullptr);

    // Opened without a new Initialize, so the values come from the record in memory.
    av_UI_Dialog_NetworkCaps_Open();
    d = av_UI_Dialog_NetworkCaps();
    ASSERT_NE(d, nullptr);
    // Return acts as OK here; with nothing changed it closes at once.
    press_return();
    EXPECT_EQ(av_UI_Dialog_NetworkCaps(), nullptr);
    calls.clear();
    av_UI_Dialog_NetworkCaps_Shutdown();
    EXPECT_EQ(calls, std::vector<std::string>{"com_ns_write 1500 300 9940"});
    EXPECT_EQ(g_shell.windows_opened, 2);
    EXPECT_EQ(g_shell.windows_closed, 2);
}

}  // namespace
