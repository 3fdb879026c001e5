// The preferences dialog driven by clicks and keys on the offscreen
// desktop: the working copy replaced only on OK, what OK hands down and in
// which order, the mute switch reaching the UI sounds at once, and the
// relay node handed to the media layer at start-up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/settings/settings_test_env.h"
#include "app/ui_sounds.h"

namespace {

using settings_fake::calls;

// The shared step of these tests: a failed opening is only noted in open(), and the null pointer
// goes back to the caller, because an ASSERT macro needs a void function.
struct PrefsDialog : SettingsTest {
    static std::string str(const SettingsStr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
    static UiDialog* open()
    {
        av_UI_PrefsDialog_Open();
        UiDialog* d = av_UI_PrefsDialog();
        EXPECT_NE(d, nullptr);
        return d;
    }
};

TEST_F(PrefsDialog, MuteWithOkSilencesTheNextSoundAtOnceAndCancelLeavesIt)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/dk_settings_sounds_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("DORNAK_SOUND_DIR", dir, 1);
    av_UI_PrefsDialog_Initialize();
    av_UI_Sound_Initialize();
    // Tells whether one sound got through by comparing the start counter around the call. The
    // clock moves on before each try, or a silent result could come from the burst guard instead
    // of the mute switch.
    auto sound_plays = [] {
        host_clock_fake_advance(1000);   // past the 9-tick burst guard
        const uint32_t before = ui_sound_starts();
        av_UI_Sound_Play(0);
        return ui_sound_starts() != before;
    };
    EXPECT_TRUE(sound_plays());

    UiDialog* d = open();
    click(d, 10);
    EXPECT_EQ(value(d, 10), 1);
    click(d, 2);   // Cancel
    EXPECT_EQ(av_UI_PrefsDialog(), nullptr);
    EXPECT_TRUE(sound_plays());

    // A cleared box after the cancelled click shows that a new opening starts from the record
    // again and does not reuse the dropped working copy.
    d = open();
    EXPECT_EQ(value(d, 10), 0);
    click(d, 10);
    click(d, 1);   // OK
    EXPECT_EQ(av_UI_PrefsDialog(), nullptr);
    EXPECT_TRUE(av_UI_PrefsDialog_MuteSounds());
    EXPECT_FALSE(sound_plays());

    av_UI_Sound_Shutdown();
    unsetenv("DORNAK_SOUND_DIR");
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(PrefsDialog, OkHandsTheSwitchesTheCutCommentAndTheModuleSwitchesDownInOrder)
{
    av_UI_PrefsDialog_Initialize();
    settings_fake::accept_no_pin = 1;   // calls need no code: the box starts clear
    settings_fake::show_pin = 1;
    settings_fake::encrypt = false;
    UiDialog* d = open();
    // Box 13 is the inverse of the address book's value: 1 there shows as 0 here, and ticking the
    // box makes OK send 0.
    EXPECT_EQ(value(d, 13), 0);
    EXPECT_EQ(value(d, 14), 1);
    EXPECT_EQ(value(d, 15), 0);
    // 30 + 34 = 64, so the cut falls exactly between the last b and the c; one character too many
    // or too few would show in the sent text.
    const std::string comment70 = std::string(30, 'a') + std::string(34, 'b') + "cdefgh";
    ASSERT_EQ(comment70.size(), 70u);
    retype(d, 5, comment70);
    click(d, 9);    // hide buttons on
    click(d, 13);   // calls need the code
    click(d, 14);   // codes no longer shown
    click(d, 15);   // encrypt
    calls.clear();
    click(d, 1);
    // The lists are compared whole: an extra, missing or reordered call fails. The relay node's
    // call is not among them, so this OK must not repeat it.
    const std::vector<std::string> want = {
        // hide buttons (1291), auto close (1287), block private (1295)
        "CC_Set_Settings 1 0 0",
        "com_set_comment " + comment70.substr(0, 64),
        "com_user_encrypt_set 1",
        "com_user_settings_encrypt_set 1",
        "com_ab_accept_no_pin_set 0",
        "com_ab_show_pin_set 0",
    };
    EXPECT_EQ(calls, want);
    EXPECT_EQ(str(gPrefsDialog_Prefs.comment), comment70);
    EXPECT_EQ(g_shell.windows_opened, 1);
    EXPECT_EQ(g_shell.windows_closed, 1);
}

TEST_F(PrefsDialog, EachCheckBoxFlipsItsOwnByteOfTheRecordOnlyOnOk)
{
    struct Case {
        int16_t item;
        size_t offset;
    } cases[] = {{6, 1295}, {7, 1289}, {8, 1287}, {9, 1291}, {10, 1293}, {11, 1290}};
    av_UI_PrefsDialog_Initialize();
    for (const Case& c : cases) {
        // Taken anew in each pass, because the flips confirmed in earlier passes stay in the
        // record.
        uint8_t before[kPfdgSize], after[kPfdgSize];
        pfdg_pack(gPrefsDialog_Prefs, before);
        UiDialog* d = open();
        click(d, c.item);
        click(d, c.item);
        click(d, c.item);   // three flips: on
        pfdg_pack(gPrefsDialog_Prefs, after);
        EXPECT_EQ(memcmp(before, after, kPfdgSize), 0) << "item " << c.item << " before OK";
        click(d, 1);
        pfdg_pack(gPrefsDialog_Prefs, after);
        // Exactly one byte may differ, and only in its lowest bit, so a box wired to a neighbour's
        // field or a side effect of OK on the record is caught.
        for (size_t i = 0; i < kPfdgSize; ++i)
            EXPECT_EQ(after[i], i == c.offset ? uint8_t(before[i] ^ 1) : before[i]) << "item " << c.item << " byte " << i;
    }
    // Cancel drops the working copy and the module switches alike.
    settings_fake::show_pin = 0;
    uint8_t before[kPfdgSize], after[kPfdgSize];
    pfdg_pack(gPrefsDialog_Prefs, before);
    UiDialog* d = open();
    click(d, 7);
    click(d, 14);
    retype(d, 5, "gone");
    calls.clear();
    click(d, 2);
    pfdg_pack(gPrefsDialog_Prefs, after);
    EXPECT_EQ(memcmp(before, after, kPfdgSize), 0);
    EXPECT_TRUE(calls.empty());
    // Box 14 comes from its module and box 7 from the record; both must show the values from
    // before the cancelled clicks.
    d = open();
    EXPECT_EQ(value(d, 14), 0);
    EXPECT_EQ(value(d, 7), before[1289]);
}

TEST_F(PrefsDialog, TheRelayNodeReachesTheMediaLayerAtStart)
{
    struct Case {
        const char* relay;
        const char* want;
    } cases[] = {
        {"10.0.0.1:9000", "VT_RFP_UpdateDefaultRFP_Node 10.0.0.1 9000"},
        {"10.0.0.1", "VT_RFP_UpdateDefaultRFP_Node 10.0.0.1 0"},
        {"x", "VT_RFP_UpdateDefaultRFP_Node 0.0.0.0 0"},
        {"", "VT_RFP_UpdateDefaultRFP_Node 0.0.0.0 0"},
        {"10.0.0.1:70000", "VT_RFP_UpdateDefaultRFP_Node 0.0.0.0 0"},
    };
    // A missing port gives 0 and keeps the address, but port 70000, past the 16-bit limit of
    // 65535, voids the whole text, address included.
    for (const Case& c : cases) {
        T_PrefsDialogPrefs r;
        pfdg_defaults(&r);
        settings_str_set(r.relay_node, c.relay);
        uint8_t b[kPfdgSize];
        pfdg_pack(r, b);
        // The relay text goes in through the saved resource, because that is where the start reads
        // the record from.
        ASSERT_EQ(av_Preferences_SaveResource(b, sizeof b, kPfdgType, kPrefsResId, ""), 0);
        calls.clear();
        av_UI_PrefsDialog_Initialize();
        EXPECT_EQ(calls, std::vector<std::string>{c.want}) << c.relay;
    }
}

TEST_F(PrefsDialog, TheOpenDialogIsTheMovableModalAndASecondOpenBringsItForward)
{
    av_UI_PrefsDialog_Initialize();
    EXPECT_EQ(av_UI_PrefsDialog_GetWindowPtr(), nullptr);
    UiDialog* d = open();
    UiWindow* w = av_UI_PrefsDialog_GetWindowPtr();
    ASSERT_EQ(w, ui_dialog_window(d));
    EXPECT_TRUE(av_UI_Dialogs_TestMModal(w));
    EXPECT_TRUE(ui_window_visible(w));
    av_UI_Dialog_NetworkCaps_Initialize();
    av_UI_Dialog_NetworkCaps_Open();
    ui_select_window(ui_dialog_window(av_UI_Dialog_NetworkCaps()));
    ASSERT_NE(front_dialog(), d);
    av_UI_PrefsDialog_Open();
    EXPECT_EQ(av_UI_PrefsDialog(), d);
    EXPECT_EQ(front_dialog(), d);
    // Two windows for three Open calls: the repeated one reused the dialog.
    EXPECT_EQ(g_shell.windows_opened, 2);
    // Its whole comment is selected for typing over.
    EXPECT_EQ(ui_dialog_focus_item(d), 5);
    av_UI_PrefsDialog_Close();
    EXPECT_EQ(av_UI_PrefsDialog_GetWindowPtr(), nullptr);
    EXPECT_FALSE(av_UI_Dialogs_TestMModal(w));
}

TEST_F(PrefsDialog, ShutdownSavesTheRecordAndTheNextStartReadsItBack)
{
    av_UI_PrefsDialog_Initialize();
    UiDialog* d = open();
    retype(d, 5, "back soon");
    click(d, 11);
    // OK has to come first: shutdown saves the record, and without OK the edits are only in the
    // working copy.
    click(d, 1);
    av_UI_PrefsDialog_Shutdown();
    // Wiped so that the values checked below cannot simply be left over in memory. The untouched
    // name would be empty if the start did not fill it.
    memset(&gPrefsDialog_Prefs, 0, sizeof gPrefsDialog_Prefs);
    av_UI_PrefsDialog_Initialize();
    EXPECT_EQ(str(gPrefsDialog_Prefs.comment), "back soon");
    EXPECT_EQ(gPrefsDialog_Prefs.no_hover_tips, 1);
    EXPECT_EQ(str(gPrefsDialog_Prefs.name), "Unknown");
}

}  // namespace
