// The party window's logic against fake parties: button and indicator
// states by their tables, a scripted call through ring, answer, connect,
// privacy, mute and recording, the clicks' effects down the layers, the
// status texts, meters on the fake clock, rate texts and the commands.
#include <gtest/gtest.h>

#include <functional>

#include "host/clock.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "platform/calendar.h"
#include "session/cc_records.h"
#include "video/vp_records.h"
#include "media/media_upper_calls.h"
#include "windows/chat_window.h"
#include "windows/party_test_env.h"

namespace {

// The fixture comes from party_test_env.h. The helpers used throughout, such as open_party, script
// and calls_of, work on a fake world that records calls as text.
class PartyState : public PartyTest {};

using PartyFix = std::function<void(T_cP*)>;

// One table row: setup changes a fresh party or the world around it, then the state for id must
// equal want. The button table and the indicator table share it, and what names the row in a
// failure message.
struct StateCase {
    const char* what;
    PartyFix setup;
    int32_t id;
    int32_t want;
};

TEST_F(PartyState, ButtonStatesFollowTheTable)
{
    // Rows with an empty setup lean on the default party: connected, accepting private talk, its
    // switches on, display mode 2 and no 320 offer. Changing those defaults changes what these
    // rows mean.
    const StateCase cases[] = {
        {"video on", [](T_cP*) {}, 0, 1},
        {"video off", [](T_cP* p) { p->sw_video = false; }, 0, 2},
        {"urls off", [](T_cP* p) { p->sw_urls = false; }, 5, 2},
        {"private, other party", [](T_cP*) {}, 4, 2},
        {"private, this party", [](T_cP* p) { gPrivate_cP = p; }, 4, 1},
        {"private not allowed by party", [](T_cP* p) { p->accepts_private = false; }, 4, 0},
        {"private, not media-connected", [](T_cP* p) { p->connected = false; }, 4, 0},
        {"private unavailable", [](T_cP*) { call_world().private_available = false; }, 4, 0},
        {"message up", [](T_cP*) {}, 6, 1},
        {"message odd core state", [](T_cP* p) { script(p).message_state = 5; }, 6, 0},
        {"connect down", [](T_cP* p) { script(p).connect_state = 2; }, 7, 2},
        {"busy always 1", [](T_cP*) {}, 9, 1},
        {"size 2, no hi-res", [](T_cP*) {}, 11, 1},
        {"size 2, hi-res", [](T_cP* p) { p->offers_320 = true; }, 11, 3},
        {"size 3, no hi-res", [](T_cP* p) { p->display_mode = 3; }, 11, 2},
        {"size 4, hi-res", [](T_cP* p) { p->display_mode = 4, p->offers_320 = true; }, 11, 4},
        {"back, pending connect", [](T_cP* p) { script(p).connect_pending = true, script(p).bstop_state = 1; }, 12, 0},
        {"back, a previous message", [](T_cP* p) { script(p).bstop_state = 7; }, 12, 1},
        {"play 4 needs attention", [](T_cP* p) { script(p).play_state = 4; }, 13, 3},
        {"play 2", [](T_cP* p) { script(p).play_state = 2; }, 13, 2},
        {"play 9", [](T_cP* p) { script(p).play_state = 9; }, 13, 1},
        {"play 0", [](T_cP*) {}, 13, 0},
        {"record video 2", [](T_cP* p) { script(p).av_state_video = 2; }, 15, 2},
        {"record audio 0", [](T_cP* p) { script(p).av_state_audio = 0; }, 16, 0},
        {"send file", [](T_cP*) {}, 17, 0},
        {"delete", [](T_cP* p) { script(p).delete_state = 1; }, 20, 1},
        {"no connection record", [](T_cP* p) { p->cc = nullptr; }, 0, 0},
        {"no user connection", [](T_cP* p) { p->cc->uc = nullptr; }, 6, 0},
        {"unknown id", [](T_cP*) {}, 19, 0},
    };
    for (const StateCase& c : cases) {
        // Rows change globals such as gPrivate_cP and the availability of privacy, so each one
        // starts from a new world. The setup runs after the party exists, because it may point
        // globals at it.
        call_world_reset();
        T_cP* p = call_world_party("Ann");
        c.setup(p);
        EXPECT_EQ(av_UI_CP_GetButtonState(p, c.id), c.want) << c.what;
    }
    // A null party must answer 0 even for a switch id, where a field would otherwise be read.
    EXPECT_EQ(av_UI_CP_GetButtonState(nullptr, 0), 0);
}

TEST_F(PartyState, IndicatorStatesFollowTheTable)
{
    // The three rows with another private party belong together: audio and chat turn to 3, but
    // video stays 1, since privacy does not stop it. The rows for a missing connection show that 0
    // comes before every other answer.
    const StateCase cases[] = {
        {"video outgoing", [](T_cP*) {}, 0, 1},
        {"video stopped for it", [](T_cP* p) { p->requests_video = false; }, 0, 2},
        {"video not sent at all", [](T_cP*) { gLocal_RFP->video_offered = false; }, 0, 3},
        {"not media-connected", [](T_cP* p) { p->connected = false; }, 0, 0},
        {"audio muted", [](T_cP*) { gLocal_RFP->audio_offered = false; }, 1, 3},
        {"audio, another party private", [](T_cP*) { gPrivate_cP = call_world_party("Bob"); }, 1, 3},
        {"chat, another party private", [](T_cP*) { gPrivate_cP = call_world_party("Bob"); }, 2, 3},
        {"chat, this party private", [](T_cP* p) { gPrivate_cP = p; }, 2, 1},
        {"video, another party private", [](T_cP*) { gPrivate_cP = call_world_party("Bob"); }, 0, 1},
        {"level is the meter's", [](T_cP*) {}, 3, 0},
        {"records us", [](T_cP* p) { p->records_local = true; }, 4, 1},
        {"does not record us", [](T_cP*) {}, 4, 0},
        {"urls stopped", [](T_cP* p) { p->requests_urls = false; }, 5, 2},
        {"urls, not connected", [](T_cP* p) { p->connected = false; }, 5, 0},
        {"unknown id", [](T_cP*) {}, 6, 0},
    };
    for (const StateCase& c : cases) {
        // Some rows switch off what we offer in gLocal_RFP, which would leak into the following
        // rows without a new world.
        call_world_reset();
        T_cP* p = call_world_party("Ann");
        c.setup(p);
        EXPECT_EQ(av_UI_CP_GetIndicatorState(p, c.id), c.want) << c.what;
    }
}

// One long story whose phases build on each other: the privacy part needs the connected call, and
// the recording check runs while audio is still muted. Moving a phase changes what the later ones
// start from.
TEST_F(PartyState, ScriptedCallRingAnswerConnectPrivacyMuteRecording)
{
    // Ring: the answer bar.
    T_cP* ann = open_party("Ann", kCPModeAnswer);
    // Bob takes no action himself. He is there so that privacy with Ann has a second party whose
    // states can change.
    T_cP* bob = open_party("Bob");
    EXPECT_TRUE(av_UI_CP_ButtonsShowing(ann));
    EXPECT_EQ(av_UI_CP_GetButtonState(ann, 8), 1);
    // The script sets the core's accept state to down by hand. The check after the click reads it
    // back as 2, so it tests the mapping and not a reaction of the core.
    script(ann).accept_state = 2;
    EXPECT_EQ(av_UI_CP_DoButtonClick(ann, 8), 1);
    EXPECT_EQ(calls_of("com_uc_response_button_hit"), std::vector<std::string>{"com_uc_response_button_hit Ann 1"});
    EXPECT_EQ(av_UI_CP_GetButtonState(ann, 8), 2);
    // Answered and connected: the call bar, the connect time, status 7.
    script(ann).button_mode = kCPModeCall;
    av_OS_CP_ButtonMode(ann);
    EXPECT_EQ(height(ann), 187);
    // Moves the fake clock on before the connection. It then stands still until the time check, so
    // the stored date and the freshly read one can be compared for equality.
    host_clock_fake_advance(5000);
    av_UI_CPWindow_NotifyConnection(ann);
    EXPECT_EQ(ann->connect_time, os_native_date());
    EXPECT_EQ(ann->disconnect_time, 0u);
    ann->status_mode = kCPStatusConnected;
    av_UI_CPWindow_AdjustStatusText(ann);
    EXPECT_STREQ(ann->status_text, "Connected");
    // Privacy to Ann: Bob's audio and chat show "not sending" (3).
    // The chat window's status line (public chat ready) is drawn again.
    av_UI_ChatWindow_Initialize();
    // Done before calls_clear, so that any calls made while preparing the chat window do not enter
    // the count below.
    av_UI_ChatWindow_SetStatus(0, "", false);
    calls_clear();
    EXPECT_EQ(av_UI_CP_DoButtonClick(ann, 4), 1);
    EXPECT_EQ(gPrivate_cP, ann);
    EXPECT_EQ(av_UI_CP_GetButtonState(ann, 4), 1);
    // Bob's button stays usable and shows 2, meaning that the privacy could be moved to him, while
    // his audio and chat indicators already say that nothing is sent to him.
    EXPECT_EQ(av_UI_CP_GetButtonState(bob, 4), 2);
    EXPECT_EQ(av_UI_CP_GetIndicatorState(bob, 1), 3);
    EXPECT_EQ(av_UI_CP_GetIndicatorState(bob, 2), 3);
    EXPECT_EQ(av_UI_CP_GetIndicatorState(ann, 1), 1);
    // Exactly one call shows that the privacy click reaches the chat window's status line once.
    EXPECT_EQ(count_of("VT_Chat_GetPublicStatus"), 1);
    // The chat window is closed before the click back to public, so that click also runs its
    // status update with the window already shut down.
    av_UI_ChatWindow_Shutdown();
    // Back to public.
    EXPECT_EQ(av_UI_CP_DoButtonClick(ann, 4), 1);
    EXPECT_EQ(gPrivate_cP, nullptr);
    EXPECT_EQ(av_UI_CP_GetIndicatorState(bob, 1), 1);
    // Mute: audio is not sent to anyone.
    gLocal_RFP->audio_offered = false;
    // The mute sits in the local record and not in a party, so both parties must show 3 at once.
    EXPECT_EQ(av_UI_CP_GetIndicatorState(ann, 1), 3);
    EXPECT_EQ(av_UI_CP_GetIndicatorState(bob, 1), 3);
    // Ann records us.
    ann->records_local = true;
    EXPECT_EQ(av_UI_CP_GetIndicatorState(ann, 4), 1);
    // Hang up: the disconnect time, the status text.
    host_clock_fake_advance(3000);
    av_UI_CPWindow_NotifyDisconnection(ann);
    // The clock was moved by 3 seconds since the connection, so a disconnect_time that merely
    // copied connect_time would fail here if the calendar follows the fake clock.
    EXPECT_EQ(ann->disconnect_time, os_native_date());
    ann->status_mode = kCPStatusDisconnected;
    av_UI_CPWindow_AdjustStatusText(ann);
    EXPECT_STREQ(ann->status_text, "Disconnected");
}

TEST_F(PartyState, PrivateClickAllowsIncomingPrivateOrIsRefused)
{
    T_cP* p = open_party("Ann");
    // With the switch off beforehand, the click has to turn it on as a side effect of going
    // private.
    p->sw_private = false;
    calls_clear();
    EXPECT_EQ(av_UI_CP_DoButtonClick(p, 4), 1);
    EXPECT_TRUE(p->sw_private);
    // The privacy call must come first, before the switch change sends its own requests down. The
    // single sync call below shows that the switch was flipped once and not back again.
    EXPECT_EQ(call_world().calls.front(), "VT_RFP_PrivateToCP Ann");
    EXPECT_EQ(count_of("VT_RFP_SyncREQ_UI Ann"), 1);

    // Either missing condition alone is enough for a refusal, so each is tried on a party that is
    // otherwise ready.
    const PartyFix refused[] = {[](T_cP* x) { x->connected = false; }, [](T_cP* x) { x->accepts_private = false; }};
    for (const PartyFix& s : refused) {
        call_world_reset();
        T_cP* q = open_party("Bob");
        s(q);
        calls_clear();
        EXPECT_EQ(av_UI_CP_DoButtonClick(q, 4), 0);
        EXPECT_EQ(gPrivate_cP, nullptr);
        // A refusal must leave no trace at all: no privacy call, no request and no call from the
        // refreshes.
        EXPECT_TRUE(call_world().calls.empty());
    }
}

TEST_F(PartyState, ReceiveVideoOpensAClosedWindowWithItsPicture)
{
    // call_world_party is used here in place of open_party because the window must still be hidden
    // when the click comes.
    T_cP* p = call_world_party("Ann");
    p->sw_video = false;
    ASSERT_EQ(p->video_panel_open, kCPHidden);
    EXPECT_EQ(av_UI_CP_DoButtonClick(p, 0), 1);
    EXPECT_TRUE(p->sw_video);
    EXPECT_EQ(p->video_panel_open, kCPShownNormal);
    EXPECT_TRUE(p->video_shown);
    // The same height as the open call window in the scripted call, so the window came up with its
    // picture part and bar.
    EXPECT_EQ(height(p), 187);
    // The exact list pins the order as well as the number of the calls: sync, then the reset of
    // video reception, then the request reset.
    EXPECT_EQ(calls_of("VT_RFP_"), (std::vector<std::string>{"VT_RFP_SyncREQ_UI Ann", "VT_RFP_ResetVideoReception Ann 0",
                                                               "VT_RFP_ResetREQ_DT Ann"}));
    // Clearing it stops the stream but leaves the window.
    calls_clear();
    av_UI_CP_DoButtonClick(p, 0);
    EXPECT_FALSE(p->sw_video);
    EXPECT_EQ(p->video_panel_open, kCPShownNormal);
}

TEST_F(PartyState, TogglesTellTheLayersBelow)
{
    T_cP* p = open_party("Ann");
    av_UI_CP_DoButtonClick(p, 1);
    EXPECT_FALSE(p->sw_audio);
    EXPECT_EQ(count_of("AU_Receive_Stop"), 0);   // the world's party has no audio record
    // The switch starts on, so the first click sends 0 and the second sends 1. The value is that
    // of the switch after the flip.
    av_UI_CP_DoButtonClick(p, 5);
    av_UI_CP_DoButtonClick(p, 5);
    EXPECT_EQ(calls_of("com_uc_request_URL"),
              (std::vector<std::string>{"com_uc_request_URL Ann 0", "com_uc_request_URL Ann 1"}));
}

TEST_F(PartyState, SizeButtonAlternatesBetweenThreeAndTwo)
{
    T_cP* p = open_party("Ann");
    // The party starts in mode 2, so the first click goes to 3 and each further click goes back
    // and forth.
    const int16_t want[] = {3, 2, 3, 2};
    for (int16_t w : want) {
        av_UI_CP_DoButtonClick(p, 11);
        EXPECT_EQ(p->display_mode, w);
    }
    // Mode 4 is out of the button's reach and must come from the menu. The next click then has to
    // lead to 2 and not to 3.
    av_UI_CP_Menu_DisplaySize(p, 4);
    EXPECT_EQ(p->display_mode, 4);
    // Four times the width of mode 2, which is checked as 160 below.
    EXPECT_EQ(width(p), 640);
    av_UI_CP_DoButtonClick(p, 11);
    EXPECT_EQ(p->display_mode, 2);
    EXPECT_EQ(width(p), 160);
    // The mode recorded with the call is 2, so the new display mode was already stored when the
    // video side was told.
    EXPECT_EQ(calls_of("VP_SetRemoteDisplaySize").back(), "VP_SetRemoteDisplaySize Ann 2");
    av_UI_CP_Menu_DisplaySize(p, 1);   // stamp mode does nothing
    EXPECT_EQ(p->display_mode, 2);
}

TEST_F(PartyState, MeterShowsHeardForTenSecondsThenSilent)
{
    T_cP* p = open_party("Ann");
    // Also sets the next pass to now, so the first idle step below makes a pass without any clock
    // advance.
    av_UI_CP_Do_Audio_Meters(true);
    auto now_cs = [] { return host_clock_ms() / 10; };
    script(p).playing = true;
    av_UI_CP_Idle();
    EXPECT_EQ(p->meter_state, 2);
    script(p).playing = false;
    // Playing has stopped at this very moment, so the ages in the steps below count from zero
    // here.
    script(p).last_played_cs = now_cs();
    struct Step {
        uint32_t advance_ms;
        int16_t want;
    };
    // Passes come at most every 50 cs.
    const Step steps[] = {{500, 1}, {9000, 1}, {490, 1}, {20, 0}, {600, 0}};
    for (const Step& s : steps) {
        host_clock_fake_advance(s.advance_ms);
        av_UI_CP_Idle();
        EXPECT_EQ(p->meter_state, s.want) << "after " << s.advance_ms;
    }
    // A party with connect buttons has no meter.
    script(p).button_mode = kCPModeConnect;
    script(p).playing = true;
    // Long enough for a pass to be due. Without it the check would hold merely because no pass had
    // run, and not because the party was skipped.
    host_clock_fake_advance(600);
    av_UI_CP_Idle();
    EXPECT_EQ(p->meter_state, 0);
}

// code goes into status_mode and own_kind into the connection record's status_kind. The record
// always holds "own text", so want tells which of the two sources was taken.
struct StatusCase {
    int16_t code;
    uint8_t own_kind;
    const char* want;
};

TEST_F(PartyState, StatusTextsByCode)
{
    // The rows for code 6 show the rule for own texts: kind 1 is taken, kind 2 belongs to another
    // code and leaves the fixed text. A want of "before" means that the text must not be touched.
    const StatusCase cases[] = {
        {0, 0, ""},
        {2, 0, "Looking for host..."},
        {3, 0, "Waiting for response..."},
        {3, 3, "own text"},
        {4, 0, "Not found"},
        {5, 0, "No answer"},
        {6, 0, "Busy now"},
        {6, 1, "own text"},
        {6, 2, "Busy now"},
        {7, 4, "own text"},
        {8, 0, "Connection timed out"},
        {9, 2, "own text"},
        {10, 0, "Remote error"},
        {10, 5, "own text"},
        {12, 0, "before"},
        {11, 0, "before"},
        {99, 0, "before"},
        {1, 0, "before"},   // no video record yet
    };
    T_cP* p = open_party("Ann");
    for (const StatusCase& c : cases) {
        // Written again for every row, since otherwise a code that keeps the old text could not be
        // told from one that writes the text of the row before.
        snprintf(p->status_text, sizeof p->status_text, "before");
        snprintf(p->cc->status_text, sizeof p->cc->status_text, "own text");
        p->cc->status_kind = c.own_kind;
        p->status_mode = c.code;
        av_UI_CPWindow_AdjustStatusText(p);
        EXPECT_STREQ(p->status_text, c.want) << "code " << c.code << " kind " << int(c.own_kind);
    }
    // A full-length own text keeps at most 62 characters.
    memset(p->cc->status_text, 'x', sizeof p->cc->status_text - 1);
    p->cc->status_text[sizeof p->cc->status_text - 1] = 0;
    // Kind 1 goes with code 6 below. Any other pairing would choose the fixed text and never reach
    // the length limit.
    p->cc->status_kind = 1;
    p->status_mode = 6;
    av_UI_CPWindow_AdjustStatusText(p);
    // The copy is given a limit of one less than the field's size and keeps one byte of that for
    // the NUL, which leaves 62 characters.
    EXPECT_EQ(strlen(p->status_text), 62u);
}

TEST_F(PartyState, RateTextsEveryTwoSecondsWhenTheNumbersChange)
{
    T_cP* p = open_party("Ann");
    // Gives the party its video record. The rate texts are stored there, and a party without one
    // is passed over.
    call_world_give_picture(p, 160, 120, 1);
    p->status_mode = kCPStatusRates;
    p->recv_kbps = 250;
    p->recv_fps = 15;
    av_UI_CP_Do_Data_Rates(true);
    gLocal_RFP->sample.kbps = 300;
    gLocal_RFP->sample.fps = 30;
    // This value serves as the mark of a new sample. The numbers beside it are not compared, so
    // changing them alone does not cause an update.
    gLocal_RFP->sample.sample_cs = 1;
    av_UI_CP_Idle();
    EXPECT_STREQ(p->vr->rate_text, "  250 kbps      15 fps");
    // The status line shows the same text because the status mode is the rates one; the idle step
    // copies it there.
    EXPECT_STREQ(p->status_text, "  250 kbps      15 fps");
    EXPECT_STREQ(gLocal_VP->rate_text, "  300 kbps      30 fps");
    // New numbers within 200 cs wait; so do old numbers after it.
    p->recv_kbps = 99;
    gLocal_RFP->sample.sample_cs = 2;
    // 100 cs after the last showing: the sample is new, but the 200 cs are not over, so the old
    // text must stay.
    host_clock_fake_advance(1000);
    av_UI_CP_Idle();
    EXPECT_STREQ(p->vr->rate_text, "  250 kbps      15 fps");
    // Now 210 cs have passed and the sample is still unseen, so both conditions hold and 99
    // appears.
    host_clock_fake_advance(1100);
    av_UI_CP_Idle();
    EXPECT_STREQ(p->vr->rate_text, "   99 kbps      15 fps");
    p->recv_kbps = 7;
    // The time is long over again, but the sample mark is still 2. The 7 is therefore not shown,
    // which tests the other half of the condition.
    host_clock_fake_advance(2100);
    av_UI_CP_Idle();
    EXPECT_STREQ(p->vr->rate_text, "   99 kbps      15 fps");
    // Switching the rates empties every rate text.
    av_UI_CP_Do_Data_Rates(false);
    EXPECT_STREQ(p->vr->rate_text, "");
    EXPECT_STREQ(gLocal_VP->rate_text, "");
}

TEST_F(PartyState, HoldButtonsPassPressAndRelease)
{
    // The connect bar is used here, and the hold buttons must report both press and release to the
    // core.
    T_cP* p = open_party("Ann", kCPModeConnect);
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 15, true), 1);
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 16, false), 1);
    EXPECT_EQ(calls_of("com_user_avm_av_button_hit"),
              (std::vector<std::string>{"com_user_avm_av_button_hit Ann video down",
                                        "com_user_avm_av_button_hit Ann audio up"}));
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 17, true), 1);
    // The core takes the release, yet the answer is 0: a 1 for button 17 stands for an accepted
    // press alone.
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 17, false), 0);
    script(p).file_button_result = false;
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 17, true), 0);
    // Button 3 is an ordinary switch. It acts on clicks, so a press must be declined here.
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 3, true), 0);
    p->cc->uc = nullptr;
    EXPECT_EQ(av_UI_CP_DoButtonUpDown(p, 15, true), 0);
}

TEST_F(PartyState, ButtonsShowWhileABarOtherThanTheCallBarShows)
{
    T_cP* p = open_party("Ann");
    // Hides the call bar's buttons alone. Once the mode changes to connect, they must show again
    // although the flag is still set.
    p->buttons_hidden = true;
    EXPECT_FALSE(av_UI_CP_ButtonsShowing(p));
    script(p).button_mode = kCPModeConnect;
    EXPECT_TRUE(av_UI_CP_ButtonsShowing(p));
    // Collapsing wins over everything else, including the connect bar that overruled the hidden
    // flag a moment ago.
    p->collapsed = true;
    EXPECT_FALSE(av_UI_CP_ButtonsShowing(p));
    EXPECT_FALSE(av_UI_CP_ButtonsShowing(nullptr));
}

// connected, playback and conf are the answers the fake session layer will give, and remote
// becomes the party's address. action is the one call that choosing the item must make.
struct DisconnectCase {
    const char* what;
    bool connected, playback, conf;
    uint32_t remote;
    const char* text;
    bool enabled;
    const char* action;
};

TEST_F(PartyState, FirstItemAndItsAction)
{
    // The title and the action do not map one to one: "Stop" and "Disconnect" both end in
    // CC_Disconnect, "Replay" and "Reconnect" both in CC_Reconnect. The last two rows have no
    // address, so they are disabled, but the command itself still makes its call when run
    // directly.
    const DisconnectCase cases[] = {
        {"connected", true, false, false, 1, "Disconnect", true, "CC_Disconnect Ann"},
        {"playback", true, true, false, 1, "Stop", true, "CC_Disconnect Ann"},
        {"room member", true, false, true, 1, "Close window", true, "CC_WindowClose Ann"},
        {"ended", false, false, false, 1, "Reconnect", true, "CC_Reconnect Ann"},
        {"ended, no address", false, false, false, 0, "Reconnect", false, "CC_Reconnect Ann"},
        {"played back", false, true, false, 0, "Replay", false, "CC_Reconnect Ann"},
    };
    for (const DisconnectCase& c : cases) {
        call_world_reset();
        T_cP* p = call_world_party("Ann");
        call_world().connected = c.connected;
        call_world().playback = c.playback;
        call_world().in_my_conf = c.conf;
        p->cc->remote_addr = c.remote;
        char text[64];
        EXPECT_EQ(av_UI_CP_Menu_EnableDisconnect(p, text, sizeof text), c.enabled) << c.what;
        EXPECT_STREQ(text, c.text) << c.what;
        av_UI_CP_Menu_Disconnect(p);
        // Comparing the whole list also proves that asking for the title made no recorded call of
        // its own.
        EXPECT_EQ(call_world().calls, std::vector<std::string>{c.action}) << c.what;
    }
}

TEST_F(PartyState, FrameRateChoiceSetsTheReductionFlags)
{
    struct Case {
        int16_t item;
        bool imp2, imp3;
    };
    // The flags add up: the middle choice sets the first one, and the last choice sets both.
    const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
    T_cP* p = call_world_party("Ann");
    for (const Case& c : cases) {
        calls_clear();
        av_UI_CP_Menu_FrameRate(p, c.item);
        EXPECT_EQ(p->frame_rate, c.item);
        EXPECT_EQ(p->imp2_wanted, c.imp2);
        EXPECT_EQ(p->imp3_wanted, c.imp3);
        EXPECT_EQ(call_world().calls, std::vector<std::string>{"VT_RFP_ResetREQ_DT Ann"});
    }
    // Item 9 lies outside 1 to 3 and must be ignored, so the 3 from the last row remains.
    av_UI_CP_Menu_FrameRate(p, 9);
    EXPECT_EQ(p->frame_rate, 3);
}

TEST_F(PartyState, BannerButtonsAndReflectChecks)
{
    T_cP* p = open_party("Ann");
    EXPECT_TRUE(av_UI_CP_Menu_CheckBanner(p));
    av_UI_CP_Menu_Banner(p);
    EXPECT_FALSE(av_UI_CP_Menu_CheckBanner(p));
    // The open window was 187 high in the other tests, so the banner accounts for 16 of it.
    EXPECT_EQ(height(p), 171);
    av_UI_CP_Menu_Buttons(p);
    EXPECT_FALSE(av_UI_CP_Menu_CheckButtons(p));
    // Another 36 less than before. The party is in a call, so hiding the buttons really removes
    // the bar from the layout.
    EXPECT_EQ(height(p), 135);
    av_UI_CP_Menu_Reflect(p);
    // The command passes its wish to VT_RFP_Reflect_cP and does not set the field itself, so this
    // check covers the way through that call.
    EXPECT_TRUE(av_UI_CP_Menu_CheckReflect(p));
    av_UI_CP_Menu_Blacklist(p);
    EXPECT_EQ(calls_of("com_uc_block_menu_hit").size(), 1u);
    // Being the last call recorded, the disconnect comes after the block was handed to the core.
    EXPECT_EQ(call_world().calls.back(), "CC_Disconnect Ann");
}

}  // namespace
