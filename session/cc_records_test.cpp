// Connection-control records, parties and call control against the
// recording fakes of the windows, the engine and the modules not built
// yet: pool limits, double deletes, when a new SAC is drawn, deferred party
// disposal, the close modes, open modes on live records, call sounds, URL
// switches and the last picture of a playback.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/uc_calls.h"
#include "net/rfp_engine.h"
#include "platform/timebase.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/session_fakes.h"
#include "video/vp_records.h"

namespace {

using session_fake::state;

// Every test starts with cleared fakes, a fixed random seed and freshly initialised party and
// record modules. The contacts belong to the fixture and are destroyed after TearDown, so a
// record's contact pointer still points at a living object while both modules shut down.
class CallControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fakes are cleared first, so whatever the initialisation below calls is already on
        // record when a test body starts. A test that counts calls therefore takes a starting
        // value or clears the list itself.
        session_fake::reset();
        // The fixed seed gives the same random sequence on each run, so a failure can be repeated.
        ttp_random_init(7);
        av_CM_cP_Initialize();
        CC_Init(nullptr);
    }
    void TearDown() override
    {
        // Shutdown runs in the reverse order of SetUp: records point at parties, so they go while
        // the party module is still up.
        CC_Shutdown();
        av_CM_cP_Shutdown();
    }
    T_Uc* contact()
    {
        // Each contact is allocated on its own, so growth of the vector moves only the owning
        // pointers and the raw pointers held by records and tests stay valid.
        contacts.push_back(std::make_unique<T_Uc>());
        return contacts.back().get();
    }
    // An accepted call, connected.
    T_CC* live_call(T_Uc* uc)
    {
        // A new record opened in accepted mode is in state 14 (connecting). CC_com_connect then
        // takes it to connected. Null comes back when no record or no party is left, so callers
        // assert on the result.
        T_CC* cc = CC_com_remote_open(uc, nullptr, "bob", kCCOpen_Accepted, "Connecting");
        if (cc == nullptr) return nullptr;
        // The link from contact back to record is set before connecting, so that both directions
        // exist by the time the call is up.
        uc->cc = cc;
        CC_com_connect(cc);
        return cc;
    }
    std::vector<std::unique_ptr<T_Uc>> contacts;
};

TEST_F(CallControl, PoolsRefuseTheFortyFirstRecordAndTheThirtyThirdParty)
{
    std::vector<T_CC*> ccs;
    for (int i = 0; i < kCCPoolSize; i++) {
        // The addresses run from 0x0A000010 to 0x0A000037, so 0x0A0000FF below is new to the list
        // and its refusal can only come from the full pool.
        T_CC* cc = CC_CreateCC(0x0A000010 + static_cast<uint32_t>(i), 9940);
        ASSERT_NE(cc, nullptr) << i;
        ccs.push_back(cc);
    }
    EXPECT_EQ(CC_CreateCC(0x0A0000FF, 9940), nullptr);
    // Opening a call with no record left fails cleanly.
    EXPECT_EQ(CC_com_remote_open(contact(), nullptr, "x", kCCOpen_Request, ""), nullptr);
    // Returning one record makes room for exactly the address that was just refused, which leaves
    // the pool full again.
    CC_DeleteCC(ccs.back());
    EXPECT_NE(CC_CreateCC(0x0A0000FF, 9940), nullptr);

    // Forty records exist here and all 32 parties must still be free: CC_CreateCC takes no party,
    // and the failed open above must not have kept one.
    std::vector<T_cP*> parties;
    for (int i = 0; i < kCPPoolSize; i++) {
        T_cP* p = av_CM_cP_OpenCP();
        ASSERT_NE(p, nullptr) << i;
        parties.push_back(p);
    }
    EXPECT_EQ(av_CM_cP_OpenCP(), nullptr);
    // Closing a party only queues it. The delete queue has to run before its place in the pool is
    // free again.
    for (T_cP* p : parties) av_CM_cP_CloseCP(p);
    av_CM_cP_DoDeleteQueue();
}

TEST_F(CallControl, OpeningWithoutAPartyDeletesTheHalfMadeRecord)
{
    // With the parties used up and the records all free, the opens below get a record and then
    // fail on the party. The empty list afterwards shows that the record was taken off again.
    for (int i = 0; i < kCPPoolSize; i++) ASSERT_NE(av_CM_cP_OpenCP(), nullptr);
    LogCapture log;
    EXPECT_EQ(CC_com_remote_open(contact(), nullptr, "x", kCCOpen_Accepted, ""), nullptr);
    EXPECT_TRUE(log.has("could not get cP to begin connection"));
    EXPECT_EQ(gCCListHead, nullptr);
    // The user-window open has its own path to a record and a party, and must clean up in the same
    // way.
    EXPECT_EQ(CC_com_open_user(contact(), "x", "", 2), nullptr);
    EXPECT_EQ(gCCListHead, nullptr);
}

TEST_F(CallControl, SecondDeleteLogsFreeingFreeCCAndChangesNothing)
{
    // New records go to the head, so b leads with a behind it. Deleting a must clear b's next
    // pointer, and the second delete must not touch b's links again.
    T_CC* a = CC_CreateCC(0x0A000011, 9940);
    T_CC* b = CC_CreateCC(0x0A000012, 9940);
    CC_DeleteCC(a);
    LogCapture log;
    // Reading a deleted record is valid here because the pool's storage is fixed; its free state
    // is what identifies the repeated delete.
    CC_DeleteCC(a);
    EXPECT_EQ(log.count("Freeing Free CC"), 1);
    EXPECT_EQ(gCCListHead, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, nullptr);
    // The record went back to the pool once: exactly 39 more fit beside b.
    int made = 0;
    while (CC_CreateCC(0x0B000000 + static_cast<uint32_t>(made), 1) != nullptr) made++;
    EXPECT_EQ(made, kCCPoolSize - 1);
}

TEST_F(CallControl, FindingMatchesTheTransportOrTheLogicalEndpoint)
{
    T_CC* a = CC_CreateCC(0x0A000011, 9940);
    T_CC* b = CC_CreateCC(0x0A000012, 9941);
    // Record b gets a media endpoint that differs from its transport endpoint, so a lookup that
    // compared the wrong pair would show up in either direction.
    b->remote_laddr = 0x0A000013;
    b->remote_lport = 5000;
    EXPECT_EQ(CC_FindCC(0x0A000011, 9940), a);
    EXPECT_EQ(CC_FindCC(0x0A000012, 9941), b);
    // This is b's address with a's port: both halves have to match the same record.
    EXPECT_EQ(CC_FindCC(0x0A000012, 9940), nullptr);
    EXPECT_EQ(CC_FindLogicalD(0x0A000013, 5000), b);
    EXPECT_EQ(CC_FindLogicalD(0x0A000012, 9941), nullptr);
    // A record with a zero endpoint is really on the list, so the null result below comes from the
    // rule for address 0 and not from a missing entry.
    T_CC* zero = CC_CreateCC(0, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(CC_FindCC(0, 0), nullptr);   // address 0 finds nothing
}

TEST_F(CallControl, NewSacWhenTheFirstCallStartsAndTheLastEndsOnly)
{
    T_Uc* u1 = contact();
    T_Uc* u2 = contact();
    action_fake::state().public_ep = T_TtpEp{0x0A000002, 9940, 0};   // as the presence service reported it
    // A draw is counted by the announcement of the new code to the engine, not by comparing code
    // values.
    auto draws = [] { return state().sacs_announced.size(); };
    // The count is taken after SetUp, so an announcement made during initialisation does not enter
    // the sums below.
    size_t at_start = draws();

    T_CC* first = live_call(u1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(draws(), at_start + 1);
    uint32_t sac1 = gCC_RFP_SAC;
    EXPECT_NE(sac1, 0u);
    EXPECT_EQ(state().calls.back().find("RFP_Set_LAddr"), std::string::npos);   // later calls followed
    // Starting the first call also fetches the public media endpoint again, so these globals now
    // hold what the presence service was set to report.
    EXPECT_EQ(gCC_RFP_LAddr, 0x0A000002u);
    EXPECT_EQ(gCC_RFP_LPort, 9940);
    action_fake::reset();

    // A second call while the first is live draws nothing, nor does its end.
    T_CC* second = CC_com_remote_open(u2, nullptr, "carol", kCCOpen_Request, "Ringing");
    ASSERT_NE(second, nullptr);
    u2->cc = second;
    EXPECT_TRUE(CC_com_local_connect(second, "Calling"));
    // The first call is still connected at this point, so the idle condition fails and the code
    // stays. False means that the window was not kept.
    EXPECT_FALSE(CC_com_close_connect(second, "", kCCClose_Close));
    EXPECT_EQ(draws(), at_start + 1);
    EXPECT_EQ(gCC_RFP_SAC, sac1);

    // The last call's end draws a new one.
    EXPECT_FALSE(CC_com_close_connect(first, "", kCCClose_Close));
    EXPECT_EQ(draws(), at_start + 2);
    EXPECT_NE(gCC_RFP_SAC, sac1);

    // While a session recording runs, neither start nor end draws.
    state().recording = true;
    T_CC* third = live_call(contact());
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(CC_com_close_connect(third, "", kCCClose_Close));
    EXPECT_EQ(draws(), at_start + 2);
}

TEST_F(CallControl, ClosedPartyIsQueuedOnceAndKeepsItsFieldsUntilTheIdlePassEnds)
{
    // Opened first, this party becomes the tail once p is put in front of it. Closing p must then
    // leave it as both head and tail.
    T_cP* keep = av_CM_cP_OpenCP();
    T_cP* p = av_CM_cP_OpenCP();
    ASSERT_NE(p, nullptr);
    // The fields get values other than their defaults so that an early reset by the close would be
    // noticed.
    strcpy(p->name, "bob");
    p->display_mode = 5;
    EXPECT_EQ(gCPListHead, p);
    EXPECT_EQ(gCPListTail, keep);

    av_CM_cP_CloseCP(p);
    // The second close finds the party already queued. Queuing it twice would give two window
    // deletions below and return one party to the pool twice.
    av_CM_cP_CloseCP(p);
    EXPECT_FALSE(p->on_list);
    EXPECT_EQ(gCPListHead, keep);
    EXPECT_EQ(gCPListTail, keep);
    // Still whole for callbacks of this pass.
    EXPECT_STREQ(p->name, "bob");
    EXPECT_EQ(p->display_mode, 5);
    EXPECT_EQ(session_fake::count("av_OS_CP_Delete"), 0);

    av_CM_cP_DoDeleteQueue();
    EXPECT_EQ(session_fake::count("av_OS_CP_Delete"), 1);
    EXPECT_EQ(session_fake::count("av_UI_PL_CloseCP 1"), 1);
    // Returned once: exactly 31 more fit beside keep.
    int made = 0;
    while (av_CM_cP_OpenCP() != nullptr) made++;
    EXPECT_EQ(made, kCPPoolSize - 1);
}

TEST_F(CallControl, CloseModeOneKeepsTheWindowUnlessWindowsCloseAutomatically)
{
    struct Case {
        uint8_t auto_close;
        int32_t mode;
        bool kept;
    };
    // Keep and Close give the same result under both settings. Only Auto follows the setting: the
    // window stays with 0 and goes with 1.
    const Case cases[] = {{0, kCCClose_Keep, true}, {0, kCCClose_Auto, true}, {0, kCCClose_Close, false},
                          {1, kCCClose_Keep, true}, {1, kCCClose_Auto, false}, {1, kCCClose_Close, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "auto " << int(c.auto_close) << " mode " << c.mode);
        const uint8_t settings[3] = {0, c.auto_close, 0};
        CC_Set_Settings(settings);
        T_Uc* uc = contact();
        T_CC* cc = live_call(uc);
        ASSERT_NE(cc, nullptr);
        T_cP* p = cc->cp;
        // A recognisable peer code lets the removal of the route towards the peer be told from the
        // removal of the one under the local code.
        cc->remote_sac = 0x5AC;
        // The local code must be saved before the close: ending the only live call draws a new
        // one, so gCC_RFP_SAC no longer names the removed route afterwards.
        uint32_t local_sac = gCC_RFP_SAC;
        state().routes_removed.clear();
        EXPECT_EQ(CC_com_close_connect(cc, "Call ended", c.mode), c.kept);
        // The two media routes of the live call are gone either way.
        ASSERT_EQ(state().routes_removed.size(), 2u);
        EXPECT_EQ(state().routes_removed[0].ac, local_sac);
        EXPECT_EQ(state().routes_removed[1].ac, 0x5ACu);
        if (c.kept) {
            EXPECT_EQ(cc->state, kCC_Closed);
            EXPECT_TRUE(p->window_open);
            EXPECT_FALSE(p->connected) << "the kept window's indicators still read the call as up";
            EXPECT_STREQ(p->status_text, "Call ended");
            // Closing it again with mode 2 returns the record to the pool.
            EXPECT_FALSE(CC_com_close_connect(cc, "", kCCClose_Close));
        }
        EXPECT_EQ(cc->state, kCC_Free);
        EXPECT_EQ(gCCListHead, nullptr);
        EXPECT_EQ(gCC_Connected, 0);
        // Both outcomes end with the party queued, so the queue is run to return it before the
        // next case opens its own.
        av_CM_cP_DoDeleteQueue();
    }
}

TEST_F(CallControl, RemoteOpenSetsTheStateByModeAndKeepsALiveCallsStatus)
{
    struct Case {
        int16_t before;   // kCC_Created: a new record
        int32_t mode;
        int16_t after;
        bool status_set;
    };
    // A request on a connecting record does not move it back to requested, but its text is
    // replaced. Among the starting states listed, only connected keeps the old text.
    const Case cases[] = {
        {kCC_Created, kCCOpen_Request, kCC_Requested, true},
        {kCC_Connected, kCCOpen_Request, kCC_Connected, false},
        {kCC_Connecting, kCCOpen_Request, kCC_Connecting, true},
        {kCC_Created, kCCOpen_Accepted, kCC_Connecting, true},
        {kCC_Connected, kCCOpen_Accepted, kCC_Connected, false},
        {kCC_Created, kCCOpen_RoomMember, kCC_Connecting, true},
        {kCC_Created, kCCOpen_Messages, kCC_Opened, true},
        {kCC_Requested, kCCOpen_AvMessages, kCC_Requested, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.before << " mode " << c.mode);
        T_Uc* uc = contact();
        // Each case first gets a party with a known text through a message-mode open. The starting
        // state is then written directly into the record, without running the steps that normally
        // lead there.
        T_CC* cc = CC_com_remote_open(uc, nullptr, "bob", kCCOpen_Messages, "Before");
        ASSERT_NE(cc, nullptr);
        cc->state = c.before;
        // Passing an existing record makes the open reuse it, so the same pointer must come back.
        EXPECT_EQ(CC_com_remote_open(uc, cc, "bob", c.mode, "After"), cc);
        EXPECT_EQ(cc->state, c.after);
        EXPECT_STREQ(cc->cp->status_text, c.status_set ? "After" : "Before");
        CC_DeleteCC(cc);
    }
}

TEST_F(CallControl, AcceptedCallPlaysSoundSixOnce)
{
    struct Case {
        int32_t mode;
        size_t sixes;
    };
    for (Case c : {Case{kCCOpen_Accepted, 1}, Case{kCCOpen_Request, 0}, Case{kCCOpen_RoomMember, 0}}) {
        SCOPED_TRACE(c.mode);
        state().sounds.clear();
        T_CC* cc = CC_com_remote_open(contact(), nullptr, "bob", c.mode, "");
        ASSERT_NE(cc, nullptr);
        CC_com_connect(cc);
        // The status change after connecting gives the sound a second chance to play; an accepted
        // call must still have played it once.
        CC_com_set_status(cc, "Connected");
        size_t sixes = 0;
        for (int16_t s : state().sounds) sixes += s == kSound_Accepted ? 1 : 0;
        EXPECT_EQ(sixes, c.sixes);
        // The total must match as well, so no other sound plays in any of the three modes, and
        // request and room member stay silent.
        EXPECT_EQ(state().sounds.size(), c.sixes);
        CC_DeleteCC(cc);
    }
}

TEST_F(CallControl, SoundOperationsPlayTheirNumbers)
{
    struct Case {
        void (*play)();
        int16_t sound;
    };
    const Case cases[] = {
        {CC_com_sound_new_join, 0},
        {CC_com_sound_connect_log, 1},
        {CC_com_sound_connect_request, 5},
        {CC_com_sound_message, 7},
        {CC_com_sound_connect_request_outbound, 23},
        {CC_com_sound_connect_response_refuse, 24},
        {CC_com_sound_connect_response_none, 25},
        {CC_com_sound_connect_response_error, 26},
        {CC_com_sound_connect_begin, 27},
        {CC_com_sound_connect_end, 28},
        {CC_com_sound_connect_timeout, 29},
    };
    for (const Case& c : cases) {
        state().sounds.clear();
        c.play();
        // Comparing the whole list also catches an operation that plays a second sound.
        EXPECT_EQ(state().sounds, std::vector<int16_t>{c.sound});
    }
}

TEST_F(CallControl, StatusModeFollowsTheContactsDefaultStatus)
{
    T_Uc* uc = contact();
    T_CC* cc = CC_com_remote_open(uc, nullptr, "bob", kCCOpen_Request, "");
    ASSERT_NE(cc, nullptr);
    T_cP* p = cc->cp;
    uc->status = 7;   // "Connection request"
    CC_com_set_status(cc, "Busy");
    EXPECT_EQ(p->status_mode, kCPStatus_Text);
    // With a default status the mode goes back to default, yet the new text is still stored in the
    // party.
    uc->status = 5;   // "Connected", a default the window may replace
    CC_com_set_status(cc, "Ringing");
    EXPECT_EQ(p->status_mode, kCPStatus_Default);
    EXPECT_STREQ(p->status_text, "Ringing");
    // Modes 12 and 13 hold against a default status.
    p->status_mode = 12;
    CC_com_set_status(cc, "Other");
    EXPECT_EQ(p->status_mode, 12);
    EXPECT_STREQ(p->status_text, "Ringing");
    // Texts are kept to 63 characters.
    uc->status = 7;
    std::string longer(100, 'x');
    CC_com_set_status(cc, longer.c_str());
    EXPECT_EQ(strlen(p->status_text), 63u);
}

TEST_F(CallControl, RefreshingTheButtonsFirstLaysTheBarOutForTheCallsState)
{
    T_CC* cc = CC_com_remote_open(contact(), nullptr, "bob", kCCOpen_Request, "");
    ASSERT_NE(cc, nullptr);
    // The unary plus turns the lambda into a plain function pointer, which gives both list entries
    // the same type as the loop needs.
    for (void (*refresh)(T_CC*) : {+[](T_CC* c) { CC_com_set_status(c, "Connection request"); }, &CC_com_adjust_buttons}) {
        // Clearing here keeps the layout call of the open, or of the previous pass, from counting
        // as the one that must come first.
        state().calls.clear();
        refresh(cc);
        const auto& calls = state().calls;
        const auto bar = std::find(calls.begin(), calls.end(), "av_OS_CP_ButtonMode 0");
        const auto buttons = std::find(calls.begin(), calls.end(), "av_UI_CPWindow_AdjustAllButtons 0");
        // Both calls must be found before their positions are compared: a missing button refresh
        // would sit at the end and pass the order check.
        ASSERT_NE(bar, calls.end());
        ASSERT_NE(buttons, calls.end());
        EXPECT_LT(bar, buttons);
    }
}

TEST_F(CallControl, SettingUrlReceivingToItsValueResendsNothing)
{
    T_CC* cc = live_call(contact());
    ASSERT_NE(cc, nullptr);
    ASSERT_TRUE(cc->cp->sw_urls);
    // The list is cleared after the call is up, so the counts below come from the switch alone:
    // one change sends one sync and one reset and redraws two buttons.
    state().calls.clear();
    CC_com_url_recv_set(cc, true);
    EXPECT_TRUE(state().calls.empty());
    CC_com_url_recv_set(cc, false);
    EXPECT_FALSE(cc->cp->sw_urls);
    EXPECT_EQ(session_fake::count("VT_RFP_SyncREQ_UI"), 1);
    EXPECT_EQ(session_fake::count("VT_RFP_ResetREQ_DT"), 1);
    EXPECT_EQ(session_fake::count("av_OS_CP_DrawButton 5"), 1);
    EXPECT_EQ(session_fake::count("av_OS_PL_DrawButton 5"), 1);
    CC_com_url_recv_set(cc, false);
    EXPECT_EQ(session_fake::count("VT_RFP_SyncREQ_UI"), 1);
}

TEST_F(CallControl, ClosingAPlaybackSavesItsLastPictureAsTheContactsPicture)
{
    T_Uc* uc = contact();
    T_CC* cc = CC_CreateCC(0x0A000020, 7000);
    ASSERT_NE(cc, nullptr);
    cc->uc = uc;
    // The peer's code is set before opening because the route made by the open is filed under it,
    // and the close removes the route by the same code.
    cc->remote_sac = 0x1234;
    ASSERT_TRUE(CC_AVF_PB_Open(cc));
    EXPECT_EQ(cc->state, kCC_PlaybackOpen);
    // An open playback counts as connected although its state is 11 and not 8.
    EXPECT_TRUE(CC_IsConnected(cc));
    EXPECT_TRUE(CC_IsAVF_PB(cc));
    // The player's packets come from this node's own address through the
    // local-route port: that is the route towards the recorded source, so
    // the engine takes them (and sends its requests to the local client);
    // the destination is this node.
    ASSERT_EQ(state().routes_set.size(), 1u);
    EXPECT_EQ(state().routes_set[0].ac, 0x1234u);
    uint32_t own = 0;
    uint16_t media_port = 0;
    ASSERT_TRUE(RFP_GetEP(&own, &media_port));
    EXPECT_EQ(state().routes_set[0].rs_addr, own);
    EXPECT_EQ(state().routes_set[0].rs_port, 3);
    EXPECT_EQ(state().routes_set[0].rd_port, 0);
    EXPECT_EQ(session_fake::count("com_cc_avf_open"), 1);

    // A picture was decoded.
    T_VR record{};
    // Any non-null decoder marks the record as having decoded something. This one is no real
    // decoder, so nothing run here may look inside it.
    record.decoder = reinterpret_cast<T_HDec*>(&record);
    cc->cp->vr = &record;
    CC_AVF_PB_Close(cc);
    EXPECT_EQ(cc->state, kCC_PlaybackClosed);
    ASSERT_EQ(state().images_saved.size(), 1u);
    // The saved image is the record's own picture, compared by address, so the record has to
    // outlive the close.
    EXPECT_EQ(state().images_saved[0], &record.picture);
    EXPECT_EQ(session_fake::count("VP_YUV_to_RGB"), 1);
    EXPECT_EQ(session_fake::count("AVF_Stop_Playout"), 1);
    ASSERT_EQ(state().routes_removed.size(), 1u);
    EXPECT_EQ(state().routes_removed[0].ac, 0x1234u);
    EXPECT_EQ(cc->cp->status_mode, 9);
    // A second close does nothing more; the window's close returns it all.
    CC_AVF_PB_Close(cc);
    EXPECT_EQ(state().images_saved.size(), 1u);
    LogCapture log;
    CC_WindowClose(cc->cp);
    EXPECT_EQ(log.count("com_cc_close_connect close 1"), 1);
    cc->cp->vr = nullptr;   // the record lives on this stack
}

TEST_F(CallControl, PlaybackWithoutAPicturePassesNothingOn)
{
    // This record has neither a contact nor a video record. Closing still has to bring it to
    // playback-closed, reached here through the list instead of a direct call.
    T_CC* cc = CC_CreateCC(0x0A000020, 7000);
    ASSERT_TRUE(CC_AVF_PB_Open(cc));
    CC_AVF_PB_CloseAll();
    EXPECT_EQ(cc->state, kCC_PlaybackClosed);
    EXPECT_TRUE(state().images_saved.empty());
}

TEST_F(CallControl, ALiveCallsRecordIsNeverOpenedForPlayback)
{
    T_Uc* uc = contact();
    // Both conditions of CC_LiveCall hold for this record: its own state is connected and so is
    // its contact.
    uc->st = kUcst_Connected;
    T_CC* cc = live_call(uc);
    ASSERT_NE(cc, nullptr);
    const int16_t state_before = cc->state;
    // The live call may have set routes itself, so the refused open is measured against this count
    // and not against zero.
    const size_t routes = state().routes_set.size();
    ASSERT_TRUE(CC_LiveCall(cc));
    EXPECT_FALSE(CC_AVF_PB_Open(cc));
    EXPECT_EQ(cc->state, state_before);
    EXPECT_EQ(cc->playback, 0);
    EXPECT_EQ(session_fake::count("com_cc_avf_open"), 0);
    EXPECT_EQ(state().routes_set.size(), routes);
}

TEST_F(CallControl, UnlinkingARecordInCallSetUpReturnsItToCreated)
{
    for (int16_t s : {kCC_Connecting, kCC_Requested, kCC_Opened, kCC_Connected, kCC_Closed}) {
        T_Uc* uc = contact();
        T_CC* cc = CC_CreateCC(0x0A000030, 1);
        cc->uc = uc;
        cc->state = s;
        CC_com_unlink_cc(cc);
        EXPECT_EQ(cc->uc, nullptr);
        // States 14, 15 and 16 fall back to created when the contact goes. Connected and closed
        // records lose only the contact and keep their state.
        bool setup = s == kCC_Connecting || s == kCC_Requested || s == kCC_Opened;
        EXPECT_EQ(cc->state, setup ? static_cast<int16_t>(kCC_Created) : s) << s;
        CC_DeleteCC(cc);
    }
}

TEST_F(CallControl, ResetConnectionSetsTheChatCipherAndBlocksPrivateChatOfCallsMadeHere)
{
    // The third setting blocks private conversations; the first two stay off.
    const uint8_t block[3] = {0, 0, 1};
    CC_Set_Settings(block);
    for (uint8_t answered : {0, 1}) {
        SCOPED_TRACE(int(answered));
        T_CC* cc = CC_com_remote_open(contact(), nullptr, "bob", kCCOpen_Request, "");
        ASSERT_NE(cc, nullptr);
        // The flag is set by hand so that the two passes differ only in who answered the call.
        cc->answered = answered;
        cc->peer_chat_valid = 1;
        memcpy(cc->peer_chat_key, "PEER", 4);
        T_cP* p = cc->cp;
        CC_ResetConnection(cc);
        EXPECT_EQ(p->send_cipher_on, 1);
        // The peer's key enciphers what is sent and the own key deciphers what arrives; exchanging
        // them would make the chat unreadable at both ends.
        EXPECT_EQ(memcmp(p->send_key, "PEER", 4), 0);
        EXPECT_EQ(p->recv_cipher_on, 1);   // the own key is made at open
        EXPECT_EQ(memcmp(p->recv_key, cc->own_chat_key, 4), 0);
        // With blocking on, a call made here (answered 0) starts with private chat off, while an
        // answered one keeps it on.
        EXPECT_EQ(p->sw_private, answered != 0);
        CC_DeleteCC(cc);
    }
}

// The peer ended the call with a reason, shown in the window that stays;
// the media engine's error about the same call comes after it and leaves
// the call, its window and its status as they are. A live call is still
// ended through its contact.
TEST_F(CallControl, LocalCloseOfAnEndedCallChangesNothing)
{
    T_Uc* uc = contact();
    T_CC* cc = live_call(uc);
    ASSERT_NE(cc, nullptr);
    T_cP* p = cc->cp;
    p->window_open = true;
    EXPECT_TRUE(CC_com_close_connect(cc, "Blocked", kCCClose_Keep));
    ASSERT_EQ(cc->state, kCC_Closed);
    // The capture starts after the first close, so the log line of that close is not counted and
    // the expected count is zero.
    LogCapture log;
    for (int32_t reason : {9, 8}) {
        CC_LocalClose(cc, reason);
        EXPECT_EQ(log.count("com_cc_close_connect"), 0) << reason;
        EXPECT_EQ(cc->state, kCC_Closed);
        EXPECT_STREQ(p->status_text, "Blocked");
    }
    T_CC* live = live_call(contact());
    ASSERT_NE(live, nullptr);
    CC_LocalClose(live, 9);
    // The count was zero through both closes of the ended call, so this single line belongs to the
    // live one.
    EXPECT_EQ(log.count("com_cc_close_connect close 1"), 1);
}

TEST_F(CallControl, WindowOperationsGoThroughTheContactOrCloseLocally)
{
    // With a contact, the session actions end or redial the call.
    T_Uc* uc = contact();
    T_CC* cc = live_call(uc);
    ASSERT_NE(cc, nullptr);
    LogCapture log;
    CC_Disconnect(cc->cp);
    EXPECT_EQ(log.count("com_cc_close_connect close 0"), 1);
    // The party is still usable after the disconnect, so the redial starts from the same window.
    CC_Reconnect(cc->cp);
    EXPECT_EQ(session_fake::count("cim_connect_user_begin"), 1);
    // Without one (a room member), a call ended with its window kept...
    T_CC* old = CC_com_remote_open(nullptr, nullptr, "member", kCCOpen_RoomMember, "");
    ASSERT_NE(old, nullptr);
    old->cp->window_open = true;
    // The member's call is connected first, so the close below ends a live call and leaves a
    // closed record with its window.
    CC_com_connect(old);
    EXPECT_TRUE(CC_com_close_connect(old, "Left", kCCClose_Keep));
    EXPECT_EQ(old->state, kCC_Closed);
    // Closing the window of a closed record returns it to the pool.
    CC_WindowClose(old->cp);
    EXPECT_EQ(old->state, kCC_Free);
    // The member's record was newer and stood in front. With it gone the contact's record leads
    // again, which also shows that disconnecting and redialling left that record on the list.
    EXPECT_EQ(gCCListHead, cc);
}

}  // namespace
