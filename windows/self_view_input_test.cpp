// What the user does in the self-view: collapsors and the squelch thumb
// tracked across records, the audio and recording buttons, the popup
// choices, the banner ticker, Copy and Paste, and drops.
#include <QTimer>
#include <vector>

#include "host/ui/ui_menu.h"
#include "host/ui/ui_text.h"
#include "host/ui/ui_picture.h"
#include "windows/self_view_res.h"
#include "windows/self_view_test_env.h"

namespace {

TEST_F(SelfViewTest, BannerScrollsInFromTheRightAndIsSentAfterEveryKey)
{
    start_with(all_open());
    // The rows build on one another, since the banner keeps its text from key to key. 'H' lands in
    // the last of 24 cells, 'i' pushes it one cell left, and code 8 shifts the text back right
    // with a space entering at the left. Reordering the rows changes what each one must expect.
    struct Step {
        uint8_t key;
        const char* banner;
    } steps[] = {
        {'H', "                       H"},
        {'i', "                      Hi"},
        {8, "                       H"},      // Delete
        {13, "                       H"},     // Return resends as it is
        {'!', "                      H!"},
        {27, "                        "},     // Escape clears at once
        {'a', "                       a"},
        {3, "                        "},      // Enter as Escape
    };
    for (const Step& s : steps) {
        // Cleared before each key, so the comparison below demands exactly one packet per key,
        // even for Return, which leaves the text as it was.
        lav_world.calls.clear();
        key(s.key);
        EXPECT_EQ(banner(), s.banner) << int(s.key);
        EXPECT_EQ(lav_world.calls, std::vector<std::string>{std::string("VT_WriteBannerPacket ") + s.banner});
    }
    // Only with the banner shown in an open video panel.
    gLAVData.banner_shown = 0;
    lav_world.calls.clear();
    key('x');
    // The flag is set again so that the closed video panel alone has to stop the second key. The
    // log is not cleared in between, so the empty check below covers both keys.
    gLAVData.banner_shown = 1;
    gLAVData.panel_open[kLavVideo] = 0;
    key('x');
    EXPECT_TRUE(lav_world.calls.empty());
    // The last table row left 24 spaces. Finding them here shows that the two ignored keys were
    // not stored either, as well as not being sent.
    EXPECT_EQ(banner(), std::string(24, ' '));
}

// Every byte a user can type stays inside the banner's rectangle.
TEST_F(SelfViewTest, HostileBannerTextStaysInItsRect)
{
    start_with(all_open());
    const GfxRect br = gLAVData.banner_rect;
    // The reference row lies just under the banner's bottom edge and is read across the whole
    // window width before any key arrives, so a glyph that spills downwards anywhere shows up as a
    // changed pixel.
    const int below = br.bottom + 1;
    std::vector<uint32_t> row;
    for (int h = 0; h < gLAVData.width; ++h) row.push_back(pixel(h, below));
    const uint8_t hostile[] = {0xFF, 0x00, 0x07, 'W', 0xC9, 0x7F, 0x1B, 'M', 0xA5, 0x0A, 0x0D};
    // The eleven bytes are cycled for 48 keys, twice the banner's 24 cells, so early characters
    // are pushed out as well. 0x1B is 27, the Escape code that empties the banner, so it is
    // replaced by a wide 'W' to keep the text full.
    for (int i = 0; i < 48; ++i) key(hostile[i % sizeof hostile] == 27 ? 'W' : hostile[i % sizeof hostile]);
    av_UI_LocalAV_Draw();
    for (int h = 0; h < gLAVData.width; ++h) EXPECT_EQ(pixel(h, below), row[size_t(h)]) << h;
    // The first byte is the length prefix. It must still be 24 after twice that many keys, because
    // the banner is a fixed-width field that scrolls and does not grow.
    EXPECT_EQ(gLAVData.banner[0], 24);
}

// The thumb follows mouse records; each handler returns between moves and
// idle passes run in between.
TEST_F(SelfViewTest, SquelchDragPinsAtBothEndsAndReturnsBetweenMoves)
{
    T_LcavRecord r = all_open();
    // The thumb can be taken only with squelch on, as the end of this test shows. The starting
    // level of 128 makes the first move to 0 a real change, which counts as one sent level.
    r.squelch_mode = 1;
    r.squelch_level = 128;
    start_with(r);
    const GfxRect m = gLAVData.input_meter;
    down(centre(gLAVData.squelch_hit));
    EXPECT_TRUE(av_UI_LocalAV_Tracking());
    // Cleared after the press, so whatever the press itself sends stays out of the count of levels
    // sent by the moves.
    lav_world.calls.clear();
    // The expected level is (h - left) * 255 / (right - left) in integer arithmetic, pinned to
    // 0..255. On a meter 100 wide, for example, a point 50 in gives 50 * 255 / 100 = 127.
    struct Move {
        int16_t h;
        int16_t level;
    } moves[] = {
        {int16_t(m.left - 40), 0},
        {int16_t(m.left - 1), 0},            // still pinned: no new level sent
        {int16_t(m.right + 300), 255},
        {int16_t((m.left + m.right) / 2), int16_t(((m.left + m.right) / 2 - m.left) * 255 / (m.right - m.left))},
    };
    int sent = 0;
    for (const Move& mv : moves) {
        // UiPoint takes the vertical coordinate first, so the meter's top comes before the move's
        // horizontal position.
        move(UiPoint{int16_t(m.top), mv.h});
        EXPECT_EQ(gLAVData.squelch_level, mv.level);
        av_UI_LocalAV_Idle();   // the event loop goes on while the button is held
        EXPECT_TRUE(av_UI_LocalAV_Tracking());
        // This is a running total since the log was cleared, not a count per move, so the value
        // kept after the loop covers the whole drag.
        sent = lav_count("av_AU_Transmit_SetSquelchLevel");
    }
    // Four moves give three sends: 128 to 0, then 0 again with nothing sent, then 255, then the
    // middle. A handler that sent on every mouse record would give four.
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(lav_last("av_AU_Transmit_SetSquelchLevel"),
              "av_AU_Transmit_SetSquelchLevel " + std::to_string(moves[3].level));
    // The release point counts as a final position: 5 past the right end pins the level to 255,
    // although the last move had left it in the middle.
    up(UiPoint{int16_t(m.top), int16_t(m.right + 5)});
    EXPECT_FALSE(av_UI_LocalAV_Tracking());
    EXPECT_EQ(gLAVData.squelch_level, 255);
    // The thumb sits where the level says.
    EXPECT_EQ(gLAVData.squelch_thumb.left, m.right - 4);
    // Without squelch the thumb is not there to take.
    gLAVData.squelch_mode = 0;
    // Redrawn with squelch off before the press. The press is then aimed just below the meter,
    // within the horizontal span the thumb had at level 255, so a thumb that could still be taken
    // would be hit.
    av_UI_LocalAV_DrawAudioMode();
    down(UiPoint{int16_t(m.bottom + 5), int16_t(m.right - 1)});
    EXPECT_FALSE(av_UI_LocalAV_Tracking());
}

TEST_F(SelfViewTest, CollapsorFlipsOnlyWhenReleasedInside)
{
    start_with(all_open());
    // A copy of the rectangle, good for both presses on this collapsor because the layout does not
    // change until the second release.
    const GfxRect c = gLAVData.collapsor[kLavRecord];
    // Pressed, dragged out and released outside: nothing changes.
    down(centre(c));
    // 40 down and 60 right of the collapsor's corner serves as the point outside. The idle pass
    // that follows must not end or complete the tracking.
    move(UiPoint{int16_t(c.top + 40), int16_t(c.left + 60)});
    av_UI_LocalAV_Idle();
    up(UiPoint{int16_t(c.top + 40), int16_t(c.left + 60)});
    EXPECT_EQ(gLAVData.panel_open[kLavRecord], 1);
    // 318 is the window height with all three panels open, and the later heights are worked out
    // from it.
    EXPECT_EQ(gLAVData.height, 318);
    // Out and back in: the recording panel closes and its statistics reset.
    down(centre(c));
    move(UiPoint{int16_t(c.top + 40), int16_t(c.left + 60)});
    move(centre(c));
    up(centre(c));
    EXPECT_EQ(gLAVData.panel_open[kLavRecord], 0);
    // Closing the recording panel takes 87 off the height, leaving 231.
    EXPECT_EQ(gLAVData.height, 318 - 87);
    EXPECT_EQ(lav_count("AVF_ResetStats"), 1);
    // The video collapsor closes the picture and banner.
    down(centre(gLAVData.collapsor[kLavVideo]));
    // The rectangle is read again from gLAVData instead of from a saved copy, so the press and
    // release follow the current layout. Closing the video panel takes off another 136, which
    // leaves 95.
    up(centre(gLAVData.collapsor[kLavVideo]));
    EXPECT_EQ(gLAVData.height, 318 - 87 - 136);
}

TEST_F(SelfViewTest, MutesTellTheLayersAndEveryParty)
{
    start_with(all_open());
    lav_world_add_party(true);
    lav_world_add_party(false);
    // Both logs are emptied after the parties are added, so the exact comparisons below see
    // nothing from the setup. lav_world.calls holds the layer calls, and calls_of picks entries
    // from the other log by prefix.
    lav_world.calls.clear();
    calls_clear();
    click(gLAVData.speaker_button);
    EXPECT_EQ(lav_world.calls, (std::vector<std::string>{"av_AU_Receive_SetMute 1"}));
    // Each party gets its own pair, the UI sync and then the data reset, and one party's pair is
    // complete before the next begins.
    EXPECT_EQ(calls_of("VT_RFP_"), (std::vector<std::string>{"VT_RFP_SyncREQ_UI p1", "VT_RFP_ResetREQ_DT p1",
                                                            "VT_RFP_SyncREQ_UI p0", "VT_RFP_ResetREQ_DT p0"}));
    EXPECT_EQ(gLAVData.speaker_mute, 1);
    lav_world.calls.clear();
    click(gLAVData.mike_button);
    // The order is part of the check: the offer to the parties drops audio first, then the
    // transmitter is muted. The banner stays offered, so muting the microphone must not withdraw
    // it.
    EXPECT_EQ(lav_world.calls,
              (std::vector<std::string>{"VT_RFP_ResetSAA_DT 0 audio 0 banner 1", "av_AU_Transmit_SetMuteMode 1"}));
    EXPECT_FALSE(gLocal_RFP->audio_offered);
    click(gLAVData.mike_button);
    EXPECT_TRUE(gLocal_RFP->audio_offered);
    EXPECT_EQ(lav_last("av_AU_Transmit_SetMuteMode"), "av_AU_Transmit_SetMuteMode 0");
    // The buttons show their state.
    const UiPoint s = centre(gLAVData.speaker_button);
    // The speaker is still muted here, since only the microphone was clicked twice. The sample is
    // taken 5 left of and 5 above the button's centre, and the next click unmutes it for the
    // comparison.
    const uint32_t muted = pixel(s.h - 5, s.v - 5);
    click(gLAVData.speaker_button);
    EXPECT_NE(pixel(s.h - 5, s.v - 5), muted);
}

TEST_F(SelfViewTest, TalkButtonHeldUntilTheNextMouseUpAnywhere)
{
    start_with(all_open());
    const UiPoint t = centre(gLAVData.talk_button);
    // The idle colour is kept as the reference for the end of the test. The later samples use the
    // same point, 10 above the centre, so they compare like with like.
    const uint32_t idle = pixel(t.h, t.v - 10);
    down(t);
    EXPECT_EQ(gAU_PTT_button_down.load(), 1);
    const uint32_t held = pixel(t.h, t.v - 10);
    EXPECT_NE(held, idle);
    lav_world.transmitting = true;
    av_UI_LocalAV_Draw_PTTButton();
    EXPECT_NE(pixel(t.h, t.v - 10), held);   // sending shows over held
    // Cleared before the release, so the final comparison is made with the button neither held nor
    // sending.
    lav_world.transmitting = false;
    // The vertical coordinate comes first, so this is 50 above the window's origin. The release
    // must work there because it ends the talk state without a hit test on the button.
    up(UiPoint{-50, 400});                   // released far outside
    EXPECT_EQ(gAU_PTT_button_down.load(), 0);
    EXPECT_EQ(pixel(t.h, t.v - 10), idle);
}

TEST_F(SelfViewTest, RecordingButtonsTable)
{
    start_with(all_open());
    // Session 0 stands for recording oneself and 1 for the connections. Both buttons reach the
    // recorder as the same click 3, so a click on the mode already in force must send nothing.
    // Start and stop likewise share click 0.
    struct Case {
        const char* name;
        int16_t button;
        bool recording;
        int32_t session;
        const char* call;   // the recorder's click, or "" for none
    } cases[] = {
        {"record starts", kLavRecButton, false, 0, "AVF_Record_ButtonClick 0"},
        {"record stops", kLavRecButton, true, 0, "AVF_Record_ButtonClick 0"},
        {"pause while recording", kLavRecPause, true, 0, "AVF_Record_ButtonClick 1"},
        {"pause while not recording", kLavRecPause, false, 0, ""},
        {"self while connections", kLavRecSelf, false, 1, "AVF_Record_ButtonClick 3"},
        {"self while self", kLavRecSelf, false, 0, ""},
        {"connections while self", kLavRecSession, false, 0, "AVF_Record_ButtonClick 3"},
        {"connections while connections", kLavRecSession, false, 1, ""},
        {"others may record me", kLavRecAllow, false, 0, "AVF_Record_ButtonClick 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder's state is set afresh for each row, so a row does not depend on what the
        // previous click did.
        lav_world.recording = c.recording;
        lav_world.session = c.session;
        lav_world.calls.clear();
        click(gLAVData.record_button[c.button]);
        if (*c.call) EXPECT_EQ(lav_world.calls, std::vector<std::string>{c.call});
        else EXPECT_TRUE(lav_world.calls.empty());
    }
    // Button 4 shows the consent the recorder now holds.
    const UiPoint a = centre(gLAVData.record_button[kLavRecAllow]);
    // The table's last row already clicked this button, so the consent is put back to 0 and the
    // buttons are redrawn before the reference pixel is taken.
    gLocal_RFP->record_allowed = 0;
    av_UI_LocalAV_AdjustRecordButtons();
    const uint32_t off = pixel(a.h, a.v);
    click(gLAVData.record_button[kLavRecAllow]);
    EXPECT_EQ(gLocal_RFP->record_allowed, 1);
    EXPECT_NE(pixel(a.h, a.v), off);
}

// One popup choice: before prepares the state, calls is the complete expected log in order, and
// layout is the expected return value. before is a plain function pointer, so its lambdas cannot
// capture and reach only globals such as lav_world.
struct ChoiceCase {
    const char* name;
    int16_t menu, item;
    void (*before)();
    std::vector<std::string> calls;
    bool layout;
};

TEST_F(SelfViewTest, PopupChoicesTable)
{
    // The window is set up once for the whole table and each choice acts on what the earlier ones
    // left. The state checks after the loop therefore describe the sum of the rows, and moving a
    // row can change them.
    start_with(all_open());
    const ChoiceCase cases[] = {
        {"pause", kLavMenuVideo, 1, [] {}, {"av_VD_DrawPause"}, false},
        {"stop the movie instead of pausing", kLavMenuVideo, 1, [] { lav_world.movie_playing = true; },
         {"av_VD_Movie_Stop"}, false},
        {"zoom", kLavMenuVideo, 3, [] {}, {"av_VD_ConfigureVDIG zoom 1"}, false},
        {"high resolution", kLavMenuVideo, 4, [] {}, {"VP_HighRes_Set 1"}, false},
        {"banner off", kLavMenuVideo, 9, [] {}, {"VT_RFP_ResetSAA_DT 0 audio 1 banner 0", "VP_SetLocalDisplaySize 120 160"},
         true},
        {"size 320", kLavMenuVideoSize, 3, [] {}, {"VP_SetLocalDisplaySize 240 320"}, true},
        {"size out of range", kLavMenuVideoSize, 5, [] {}, {}, false},
        {"squelch on", kLavMenuAudio, 4, [] {}, {"av_AU_Transmit_SetSquelchMode 1"}, false},
        {"squelch off", kLavMenuAudio, 5, [] {}, {"av_AU_Transmit_SetSquelchMode 0"}, false},
        {"voice gate off", kLavMenuAudio, 7, [] {}, {"av_AU_VG_Active_Set 0"}, false},
        {"codec settings", kLavMenuAudio, 8, [] {}, {"av_UI_Dialog_CodecSettings_Open"}, false},
        {"ADPCM", kLavMenuAudioCodec, 2, [] {}, {"av_AU_Codec_SetCompressor 0x2030"}, false},
        {"replay", kLavMenuRecord, 1, [] {}, {"AVF_ReplayLocalRecord 0"}, false},
        {"stop playback", kLavMenuRecord, 2, [] {}, {"AVF_Stop_Playout"}, false},
        {"replay and export", kLavMenuRecord, 3, [] {}, {"AVF_ReplayLocalRecord 1"}, false},
        {"recording settings", kLavMenuRecord, 5, [] {}, {"av_UI_Dialog_RecordSettings_Open"}, false},
        {"movie video", kLavMenuRecord, 6, [] {}, {"AVF_QTSettings 1"}, false},
        {"movie audio", kLavMenuRecord, 7, [] {}, {"AVF_QTSettings 0"}, false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        lav_world.calls.clear();
        EXPECT_EQ(av_UI_LocalAV_DoMenuChoice(c.menu, c.item), c.layout);
        EXPECT_EQ(lav_world.calls, c.calls);
    }
    EXPECT_EQ(gLAVData.pause, kLavUserPause);   // only the first pause choice flipped it
    // Item 3 of the size menu set code 3 and a width of 320. Item 5 came after it and is past the
    // last size code, 4, so it had to leave both alone.
    EXPECT_EQ(gLAVData.size_code, 3);
    EXPECT_EQ(gLAVData.width, 320);
    EXPECT_EQ(gLAVData.banner_shown, 0);
    EXPECT_FALSE(gLocal_RFP->banner_offered);
}

TEST_F(SelfViewTest, MenusAreAdjustedToTheState)
{
    start_with(all_open());
    gLAVData.pause = kLavUserPause;
    av_UI_LocalAV_AdjustMenu(kLavVideo);
    EXPECT_EQ(ui_get_menu_item_text(kLavMenuVideo, 1), "Pause");
    EXPECT_TRUE(ui_menu_item_checked(kLavMenuVideo, 1));
    EXPECT_TRUE(ui_menu_item_checked(kLavMenuVideoSize, 2));
    EXPECT_FALSE(ui_menu_item_checked(kLavMenuVideoSize, 3));
    EXPECT_EQ(ui_item_submenu(kLavMenuVideo, kLavVideoSizeItem), kLavMenuVideoSize);
    // The user pause is still set here, yet the first item must lose its check mark: while a movie
    // plays the item means stopping it, and the pause state is not shown on it.
    lav_world.movie_playing = true;
    av_UI_LocalAV_AdjustMenu(kLavVideo);
    EXPECT_EQ(ui_get_menu_item_text(kLavMenuVideo, 1), "Stop Playing");
    EXPECT_FALSE(ui_menu_item_checked(kLavMenuVideo, 1));

    gLAVData.squelch_mode = 1;
    av_UI_LocalAV_AdjustMenu(kLavAudio);
    // Items 4 and 5 are the on and off choices of squelch, so the mark sits on the one in force
    // and the other has none.
    EXPECT_EQ(ui_item_mark(kLavMenuAudio, 4), 215);
    EXPECT_EQ(ui_item_mark(kLavMenuAudio, 5), 0);
    EXPECT_TRUE(ui_menu_item_checked(kLavMenuAudioCodec, 1));

    // The first three fields are the recorder's state and the last three say whether items 1 to 3
    // are enabled. A recording in progress disables replay, stop and export. During playback
    // replay and stop are available but export is not, and with playback idle it is the reverse
    // for those last two.
    struct Rec {
        bool replay, recording, playing;
        bool one, two, three;
    } recs[] = {
        {false, false, false, false, false, false},
        {true, true, false, false, false, false},
        {true, false, true, true, true, false},
        {true, false, false, true, false, true},
    };
    for (const Rec& r : recs) {
        lav_world.replay = r.replay;
        lav_world.recording = r.recording;
        lav_world.playing = r.playing;
        av_UI_LocalAV_AdjustMenu(kLavRecord);
        EXPECT_EQ(ui_menu_item_enabled(kLavMenuRecord, 1), r.one);
        EXPECT_EQ(ui_menu_item_enabled(kLavMenuRecord, 2), r.two);
        EXPECT_EQ(ui_menu_item_enabled(kLavMenuRecord, 3), r.three);
    }
}

// A click on the popup icon pops the menu at the icon and acts on the
// choice; the test chooses as the user would once the menu shows.
TEST_F(SelfViewTest, PopupIconChoosesThroughTheMenu)
{
    start_with(all_open());
    // The choice has to be queued before the press, because down() does not return until the menu
    // is finished. The zero timer fires from the event processing that runs while the menu is up.
    // Queued afterwards, it would come too late and the press would wait for a choice.
    QTimer::singleShot(0, [] { ui_menu_trigger(kLavMenuVideoSize, 4); });
    down(centre(gLAVData.popup[kLavVideo]));
    EXPECT_EQ(gLAVData.size_code, 4);
    EXPECT_EQ(gLAVData.width, 640);
    // The second popup is dismissed without a choice, which must reach none of the layers.
    QTimer::singleShot(0, [] { ui_popup_menu_cancel(); });
    lav_world.calls.clear();
    down(centre(gLAVData.popup[kLavAudio]));
    EXPECT_TRUE(lav_world.calls.empty());
}

TEST_F(SelfViewTest, CopyPutsThePicturePixelEqualAndPasteTakesIt)
{
    start_with(all_open());
    // An Edit menu of eight items, all enabled.
    const UiMenuItemDesc items[8] = {{"Undo"}, {"-"}, {"Cut"}, {"Copy"}, {"Paste"}, {"Clear"}, {"-"}, {"Select All"}};
    // The positions must agree with the kLavEdit numbers: separators count as items, so Cut is 3,
    // Copy 4, Paste 5, Clear 6 and Select All 8.
    ui_new_menu(UiMenuDesc{900, "Edit", items, 8});
    // Gives one digit per command in the order Cut, Copy, Paste, Clear, Select All, so "01100"
    // means Copy and Paste are enabled.
    auto enabled = [] {
        std::string e;
        for (int16_t i : {kLavEditCut, kLavEditCopy, kLavEditPaste, kLavEditClear, kLavEditSelectAll})
            e += ui_menu_item_enabled(900, i) ? '1' : '0';
        return e;
    };
    // The clipboard outlives a single test, so it is emptied first. A picture left there would
    // enable Paste and break the first check.
    ui_scrap_clear();
    av_UI_LocalAV_AdjustEditMenu(900);
    EXPECT_EQ(enabled(), "01000");   // Copy only: the clipboard holds no picture
    av_UI_LocalAV_HandleEditMenu(kLavEditCopy);
    UiPicture* pic = ui_scrap_get_picture();
    ASSERT_NE(pic, nullptr);
    const GfxSurface* px = ui_picture_pixels(pic);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(px->width, 160);
    ASSERT_EQ(px->height, 120);
    int off = 0;
    // Differences are counted over the 19200 pixels and checked once, so a wrong picture gives one
    // failure with a number instead of thousands. The mask leaves the top byte out and compares
    // the 24 colour bits.
    for (int v = 0; v < 120; ++v)
        for (int h = 0; h < 160; ++h)
            off += (gfx_get_pixel(px, h, v) & 0xFFFFFF) != (gfx_get_pixel(&lav_world.picture, h, v) & 0xFFFFFF);
    EXPECT_EQ(off, 0);
    // The picture taken from the clipboard is the test's to release. The clipboard still has its
    // own afterwards, as the size check and the later paste rely on.
    ui_kill_picture(pic);
    EXPECT_GT(ui_scrap_picture_size(), 0);
    av_UI_LocalAV_AdjustEditMenu(900);
    EXPECT_EQ(enabled(), "01100");
    ui_dispose_menu(900);
    lav_world.calls.clear();
    av_UI_LocalAV_HandleEditMenu(kLavEditPaste);
    EXPECT_EQ(lav_world.calls, std::vector<std::string>{"av_VD_Digitizer_SoftVDIG_Paste 160x120"});
}

// The banner's frame is blue while the window is active, grey otherwise.
TEST_F(SelfViewTest, ActivationColoursTheBannerFrame)
{
    start_with(all_open());
    const GfxRect b = gLAVData.banner_rect;
    // The frame runs along the rectangle's own top row, so the sample is taken at b.top, halfway
    // between left and right and clear of the corners.
    const int h = (b.left + b.right) / 2;
    av_UI_LocalAV_HandleActivateEvent(true);
    EXPECT_EQ(pixel(h, b.top), 0x0000FFu);
    av_UI_LocalAV_HandleActivateEvent(false);
    EXPECT_EQ(pixel(h, b.top), 0xDDDDDDu);
    EXPECT_EQ(gLocalAV_active, 0);
}

TEST_F(SelfViewTest, DropsTable)
{
    start_with(all_open());
    // 255 and 256 characters stand on either side of the limit: the first must be accepted and the
    // second refused as a whole, not cut short.
    const std::string longest(kLavDropPathMax, 'a');
    const std::string too_long(kLavDropPathMax + 1, 'a');
    // The byte count is 4, so the zero lies inside the path. Passed on as a C string it would name
    // "/a", a different file from the one dropped, and so it is refused.
    const uint8_t with_nul[] = {'/', 'a', 0, 'b'};
    // The item points into the string's own buffer and copies nothing, so the strings are named
    // locals that outlive the table. A temporary passed here would leave a dangling pointer.
    auto item = [](uint32_t flavor, const std::string& s) {
        return T_LavDragItem{flavor, reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    };
    const std::string movie = "/home/ann/clip.mov", rec = "/home/ann/Recording.DKM", text = "hello";
    struct Case {
        const char* name;
        std::vector<T_LavDragItem> items;
        int32_t result;
        int handed;
    } cases[] = {
        {"one file", {item(kLavFlavorFile, movie)}, 0, 1},
        {"two files", {item(kLavFlavorFile, movie), item(kLavFlavorFile, rec)}, 0, 2},
        {"text only", {item(0x54455854, text)}, kLavDragNotAccepted, 0},
        {"nothing", {}, kLavDragNotAccepted, 0},
        {"empty file item", {T_LavDragItem{kLavFlavorFile, nullptr, 0}}, kLavDragNotAccepted, 0},
        {"longest path", {item(kLavFlavorFile, longest)}, 0, 1},
        {"path too long", {item(kLavFlavorFile, too_long)}, kLavDragNotAccepted, 0},
        {"NUL inside", {T_LavDragItem{kLavFlavorFile, with_nul, sizeof with_nul}}, kLavDragNotAccepted, 0},
        {"text and a file", {item(0x54455854, text), item(kLavFlavorFile, movie)}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lav_world.calls.clear();
        // The result and the number of files handed over are checked separately, because one
        // accepted file is enough for 0: text together with a file succeeds with a single
        // hand-over.
        EXPECT_EQ(av_UI_Local_DragReceive(gLAVData.window, 0, c.items.data(), c.items.size()), c.result);
        EXPECT_EQ(lav_count("av_VD_Play_File"), c.handed);
    }
    lav_world.calls.clear();
    // The temporary vector lives until the end of the full expression, so the pointer from data()
    // stays valid for the whole call.
    av_UI_Local_DragReceive(gLAVData.window, 0, std::vector<T_LavDragItem>{item(kLavFlavorFile, movie)}.data(), 1);
    EXPECT_EQ(lav_last("av_VD_Play_File"), "av_VD_Play_File /home/ann/clip.mov");
}

// The same through the desktop: the window's drop handler is installed
// with the window, a file arrives by its path, and text is refused.
TEST_F(SelfViewTest, DesktopDropsReachTheWindow)
{
    start_with(all_open());
    const std::string movie = root.base() + "/clip.mov";
    // Creates an empty file, so that the dropped path names something that exists on disk. Its
    // content does not matter, since the test looks only at the path handed over.
    FILE* f = fopen(movie.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    lav_world.calls.clear();
    EXPECT_TRUE(drop_on_window(gLAVData.window, {movie}));
    // The path arrives in canonical form, which can differ from the one dropped, for instance when
    // the test directory is reached through a symbolic link. The expected value is therefore put
    // through the same function.
    EXPECT_EQ(lav_last("av_VD_Play_File"), "av_VD_Play_File " + ui_canonical_path(movie));
    lav_world.calls.clear();
    EXPECT_FALSE(drop_on_window(gLAVData.window, {}, "hello"));
    EXPECT_EQ(lav_count("av_VD_Play_File"), 0);
}

}  // namespace
