// The session actions against the real contacts database, call control and
// the core's request queue, with the windows, chat window and the peer
// sessions recorded: the connect button's guard after the peer hangs up,
// a call that cannot be queued, opening contacts, the answer row, hang-ups
// from call control, chat-tab eviction, alert spacing, the button rows,
// missed calls and the chat window's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com_trans.h"
#include "platform/calendar.h"
#include "session/avm_index.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/contact_menu.h"
#include "session/pending_calls.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/session_world.h"

namespace {

using action_fake::state;

// Adds nothing to SessionWorld; the derived name gives these tests a suite of their own.
// GoogleTest builds a new fixture object for each test but not for each row of a case table, so
// the loops below use a new contact name per row or clear what they count.
class SessionActions : public SessionWorld {};

// Each row has its own contact name, such as bob1999, so the request counted by name belongs to
// that row alone. The limit is inclusive on the starting side: 1999 ms after the hang-up the press
// is ignored, at 2000 ms it starts a call.
TEST_F(SessionActions, ConnectPressSoonAfterThePeerHungUpIsIgnoredUntilTwoSecondsPass)
{
    struct Case {
        uint32_t since_ms;
        bool starts;
    };
    for (const Case& c : {Case{1999, false}, Case{2000, true}, Case{30000, true}}) {
        SCOPED_TRACE(c.since_ms);
        T_Uc* uc = contact(("bob" + std::to_string(c.since_ms)).c_str());
        ASSERT_NE(uc, nullptr);
        ASSERT_TRUE(com_open_user(uc, 0, 0));
        // 77 is a marker. A call that starts clears it to 0, while an ignored press must leave it,
        // which shows that the guard acts before any of the call's fields are touched.
        uc->rollover_node_id = 77;
        // The time of the peer's hang-up is in the millisecond clock of ttp_os_time, so it is
        // taken before the fake clock moves; the difference seen by the press is then exactly
        // since_ms.
        uc->peer_end_time = ttp_os_time();
        host_clock_fake_advance(c.since_ms);
        LogCapture log;
        com_connect_button_hit(uc);
        EXPECT_EQ(log.has("Connect attempt too soon after remote disconnect ignored"), !c.starts);
        EXPECT_EQ(calls("cim_connect_user_begin " + std::string(uc->uid.name.name) + " 0 1"), c.starts ? 1 : 0);
        EXPECT_EQ(uc->st, c.starts ? kUcst_RemoteResponsePending : kUcst_Idle);
        EXPECT_EQ(com_connect_button_state(uc), c.starts ? kButton_Down : kButton_Up);
        EXPECT_EQ(uc->rollover_node_id, c.starts ? 0u : 77u);
        // An ignored press leaves no call to inspect or hang up, so the rest applies only to the
        // rows that start one.
        if (!c.starts) continue;
        EXPECT_EQ(uc->st_time, ttp_os_time());
        EXPECT_EQ(uc->override, kOverride_Ring);   // the callee's answer may ring through
        EXPECT_STREQ(uc->cc->cp->status_text, "Looking for user...");
        EXPECT_EQ(sounds(kSound_RequestOutbound), 1);
        // The 2000 ms row has recorded one outbound sound by now. Without the clearing, the 30000
        // ms row would count 2 where it expects its own 1.
        session_fake::state().sounds.clear();
        // A second press hangs up: the button goes up and the call ends.
        uc->open_time = com_local_time() - 5;
        // The open time was just set to 5 seconds ago, so the zero checked below can only come
        // from this press.
        com_connect_button_hit(uc);
        EXPECT_EQ(com_connect_button_state(uc), kButton_Up);
        EXPECT_EQ(uc->st, kUcst_Idle);
        EXPECT_EQ(uc->open_time, 0u);   // the call's time is closed
    }
}

// Covers the low end of the clock. This contact has had no hang-up, and a peer_end_time of 0
// compared by plain subtraction gives 500 - 0 = 500 ms, under the 2000 ms limit. The guard
// therefore has to tell "never hung up" from "hung up at time 0".
TEST_F(SessionActions, ACallInTheFirstSecondsOfARunIsNotTakenForAReconnect)
{
    host_clock_fake_on(500);   // half a second after the start
    T_Uc* uc = contact("bob");
    ASSERT_TRUE(com_open_user(uc, 0, 0));
    com_connect_button_hit(uc);
    EXPECT_EQ(calls("cim_connect_user_begin bob"), 1);
    EXPECT_EQ(uc->st, kUcst_RemoteResponsePending);
}

TEST_F(SessionActions, ACallThatCannotBeQueuedLeavesTheButtonUpAndSaysUnreachable)
{
    T_Uc* uc = contact("bob");
    ASSERT_TRUE(com_open_user(uc, 0, 0));
    // Set after the window is open and before the press, so that the connect request is what
    // fails.
    state().requests_fail = true;
    com_connect_button_hit(uc);
    EXPECT_EQ(uc->st, kUcst_Idle);
    EXPECT_EQ(com_connect_button_state(uc), kButton_Up);
    EXPECT_EQ(uc->status, kStst_Unreachable);
    EXPECT_STREQ(uc->cc->cp->status_text, "User unreachable");
    EXPECT_EQ(sounds(kSound_ResponseError), 1);
    // The outbound sound must wait until the request is known to be queued; playing it first would
    // give the user both the calling sound and the error sound.
    EXPECT_EQ(sounds(kSound_RequestOutbound), 0);
}

TEST_F(SessionActions, ConnectButtonNeedsALogonAndIgnoresThePlaceholderUser)
{
    T_Uc* unknown = contact("Unknown");
    // The placeholder is recognised by domain and name together, so both are set. The differing
    // case of the two strings shows that the comparison does not depend on case.
    strcpy(unknown->did.name, "UNKNOWN");
    unknown->buttons[kButtonConnect] = kButton_Up;
    com_connect_button_hit(unknown);
    EXPECT_EQ(unknown->buttons[kButtonConnect], kButton_Up);
    // The stored state is still Up from the line above, yet the query answers Disabled. Code that
    // needs to know whether the button works has to ask com_connect_button_state and not read the
    // buttons array.
    EXPECT_EQ(com_connect_button_state(unknown), kButton_Disabled);

    T_Uc* uc = contact("bob");
    uc->buttons[kButtonConnect] = kButton_Up;
    // A null g_hcim stands for no logon. The press then opens the logon menu and must change
    // nothing on the contact, or the button would stay down with no call behind it.
    g_hcim = nullptr;
    com_connect_button_hit(uc);
    EXPECT_EQ(calls("com_ui_logon_menu_do"), 1);
    EXPECT_EQ(uc->buttons[kButtonConnect], kButton_Up);
    EXPECT_EQ(calls("cim_connect_user_begin"), 0);
}

TEST_F(SessionActions, OpeningAContactDependsOnWhatIsKnownOfIt)
{
    // Connected: only its video is shown, no new window, buttons untouched.
    T_Uc* live = contact("carol");
    live->st = kUcst_Connected;
    EXPECT_TRUE(com_open_user(live, 1, 1));
    EXPECT_EQ(live->cc, nullptr);
    EXPECT_EQ(live->buttons[kButtonConnect], kButton_Disabled);
    EXPECT_EQ(calls("cim_uls_begin"), 0);

    // Not located yet: a location query, buttons left disabled, no chat tab.
    T_Uc* far = contact("dave", 0);
    EXPECT_TRUE(com_open_user(far, 1, 0));
    ASSERT_NE(far->cc, nullptr);
    EXPECT_EQ(calls("cim_uls_begin dave"), 1);
    EXPECT_EQ(com_connect_button_state(far), kButton_Disabled);
    EXPECT_EQ(com_message_button_state(far), kButton_Disabled);
    EXPECT_EQ(far->chat_tab, 0);

    // Located: buttons enabled and its chat tab made and pressed.
    T_Uc* near = contact("erin");
    EXPECT_TRUE(com_open_user(near, 1, 0));
    // The string without a name matches a query for any contact, so the count of 1 is still dave's
    // and erin, already located, added none.
    EXPECT_EQ(calls("cim_uls_begin"), 1);
    EXPECT_EQ(com_connect_button_state(near), kButton_Up);
    EXPECT_EQ(com_message_button_state(near), kButton_Down);
    EXPECT_GT(near->chat_tab, 0);
    EXPECT_EQ(com_message_target(), near);
    EXPECT_EQ(state().current_tab, near->chat_tab);
}

// Seven contacts fill the free tabs, 10 seconds apart: p0 at 0 s, p1 at 10 s, up to p6 at 60 s.
// Pressing p0 again at 70 s moves it to the newest end, which leaves p1 as the oldest when the
// eighth contact asks at 80 s.
TEST_F(SessionActions, TheEighthChatTabEvictsTheLeastRecentlyUsed)
{
    std::vector<T_Uc*> people;
    for (int i = 0; i < 7; i++) {
        people.push_back(contact(("p" + std::to_string(i)).c_str()));
        ASSERT_TRUE(com_message_button_create(people.back(), 0, 0, 1));
        advance_s(10);
    }
    // p0 is used again, so p1 is now the least recently used.
    com_message_button_down(people[0]);
    advance_s(10);
    T_Uc* late = contact("late");
    // The last argument decides whether a tab may be taken from another contact. With 0 the call
    // fails and leaves the new contact without a tab; with 1, as below, it evicts.
    EXPECT_FALSE(com_message_button_create(late, 0, 0, 0)) << "no free tab and no eviction";
    EXPECT_EQ(late->chat_tab, 0);
    // Read before the eviction, which sets p1's chat_tab to 0; the number is needed to check that
    // the new contact gets the same tab and that its old output was deleted once.
    int8_t freed = people[1]->chat_tab;
    ASSERT_TRUE(com_message_button_create(late, 0, 0, 1));
    EXPECT_EQ(late->chat_tab, freed);
    EXPECT_EQ(people[1]->chat_tab, 0);
    EXPECT_EQ(calls("av_UI_ChatOutputDelete " + std::to_string(freed)), 1);
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_GT(people[i]->chat_tab, 0) << i;
}

TEST_F(SessionActions, MessageButtonMakesOneContactTheTargetAtATime)
{
    T_Uc* ann = contact("ann");
    T_Uc* bob = contact("bob");
    // The button has to be Up for a press to take it down; a contact that was not opened through
    // com_open_user would otherwise still have it disabled.
    ann->buttons[kButtonMessage] = bob->buttons[kButtonMessage] = kButton_Up;
    ann->status = kStst_TextMessage;
    com_message_button_hit(ann);
    EXPECT_EQ(ann->status, kStst_Disconnected);
    EXPECT_EQ(com_message_target(), ann);
    EXPECT_EQ(com_message_button_state(ann), kButton_Down);
    ASSERT_GT(ann->chat_tab, 0);
    EXPECT_EQ(state().current_tab, ann->chat_tab);
    EXPECT_EQ(calls("com_ma_load_uc_chat ann 16 0"), 1);

    com_message_button_hit(bob);
    EXPECT_EQ(com_message_target(), bob);
    EXPECT_EQ(com_message_button_state(ann), kButton_Up);
    EXPECT_EQ(com_message_button_state(bob), kButton_Down);

    // The peer blocks messages: its fresh results put the button back up.
    ann->connect_result = 1;
    ann->message_result = 2;
    ann->result_time = com_local_time();
    com_message_button_hit(ann);
    EXPECT_EQ(com_message_button_state(ann), kButton_Up);
    EXPECT_EQ(ann->status, kStst_MessagesBlocked);
    // A refused press must not disturb the current target: bob had it before ann's press and keeps
    // it, so ann's results have to be considered before bob is released.
    EXPECT_EQ(com_message_target(), bob);

    // Up again: the target is released and its tab unselected.
    com_message_button_hit(bob);
    EXPECT_EQ(com_message_target(), nullptr);
    EXPECT_EQ(com_message_button_state(bob), kButton_Up);
    EXPECT_EQ(calls("av_UI_ChatOutputUnset " + std::to_string(bob->chat_tab)), 1);

    g_hcim = nullptr;
    // Bob's button is Up after the release, so this press would select him again if it were not
    // for the missing logon.
    com_message_button_hit(bob);
    EXPECT_EQ(calls("com_ui_logon_menu_do"), 1);
    EXPECT_EQ(com_message_button_state(bob), kButton_Up);
}

TEST_F(SessionActions, ChatTabClicksGoToTheirOwner)
{
    T_Uc* ann = contact("ann");
    ann->buttons[kButtonMessage] = kButton_Up;
    ASSERT_TRUE(com_message_button_create(ann, 0, 0, 1));
    com_chat_click_button(ann->chat_tab);
    EXPECT_EQ(com_message_target(), ann);
    // A place's tab: the contact's button goes up and that tab is current.
    com_chat_click_button(6);
    EXPECT_EQ(com_message_target(), nullptr);
    EXPECT_EQ(com_message_button_state(ann), kButton_Up);
    EXPECT_EQ(state().current_tab, 6);
    // Ann is made the target again before each of the remaining ways to leave her tab, so that the
    // null target checked afterwards is the effect of that click or call. Her tab outlives the
    // release and can be clicked again.
    com_chat_click_button(ann->chat_tab);
    com_chat_click_button(0);
    EXPECT_EQ(com_message_target(), nullptr);
    EXPECT_EQ(state().current_tab, 0);
    com_chat_click_button(ann->chat_tab);
    com_message_node_button_down(5);
    EXPECT_EQ(com_message_target(), nullptr);
    EXPECT_EQ(state().current_tab, 5);
}

TEST_F(SessionActions, StatusTextsAndDefaults)
{
    T_Uc* uc = contact("bob");
    const std::pair<int32_t, const char*> texts[] = {
        {kStst_Disconnected, "Disconnected"}, {kStst_Unreachable, "User unreachable"}, {kStst_NoAnswer, "No answer"},
        {kStst_Blocked, "Blocked"}, {kStst_Accepted, "Accepted"}, {kStst_TextMessage, "Text message"},
        {kStst_Reason, ""},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_STREQ(com_stst(uc, code), text);
        EXPECT_EQ(uc->status, code);
        bool by_default = code == kStst_Disconnected || code == kStst_Connected || code == kStst_TextMessage;
        EXPECT_EQ(com_stst_is_default(uc), by_default) << code;
    }
    // Without a contact the call only translates the code into its text. The next check shows
    // this: bob still has the last code of the table, not Connected.
    EXPECT_STREQ(com_stst(nullptr, kStst_Connected), "Connected");
    EXPECT_EQ(uc->status, kStst_Reason);
    EXPECT_FALSE(com_stst_is_default(nullptr));
}

TEST_F(SessionActions, DeletingTheWindowReleasesAContactWithNothingElseOpen)
{
    T_Uc* idle = contact("ann");
    ASSERT_TRUE(com_open_user(idle, 0, 0));
    com_cc_delete_cc(idle);
    EXPECT_EQ(idle->cc, nullptr);
    // Deleting the window only marks the contact for release, so a caller still holding the
    // pointer can finish with it. The release itself happens in com_cc_release_deferred.
    EXPECT_NE(idle->st, kUcst_Deleted) << "released by the upkeep that follows";
    T_Uc* sending = contact("bob");
    // No call is open, but the contact's fst is Connected, which is enough to keep it when its
    // window goes.
    sending->fst = kUcst_Connected;
    com_cc_delete_cc(sending);
    int queue_item = 0;
    T_Uc* queued_file = contact("carol");
    // Only the pointer being non-null matters here, so the address of a local int serves as a
    // queue.
    queued_file->ft_queues[1] = &queue_item;
    com_cc_delete_cc(queued_file);
    // The stand-in queue goes before the upkeep: releasing a contact walks
    // every contact's real queues.
    queued_file->ft_queues[1] = nullptr;
    com_cc_release_deferred(true);
    EXPECT_EQ(idle->st, kUcst_Deleted);
    EXPECT_NE(sending->st, kUcst_Deleted);
    // The queue pointer is already null when the upkeep runs, so carol survives because of what
    // com_cc_delete_cc saw earlier. The choice is made when the window is deleted and not looked
    // at afresh by the upkeep.
    EXPECT_NE(queued_file->st, kUcst_Deleted);
}

// Blocking closes the party window between the requests it queues: the
// refusal of the call, the new access word. The contact stays until the
// presence client has composed them, then goes.
TEST_F(SessionActions, AContactWhoseWindowGoesMidActionStaysUntilItsRequestsAreSent)
{
    // Built first in the test body, so it is destroyed after the body's later locals and before
    // the fixture is torn down, also when an ASSERT returns early. Its destructor answers the
    // waiting requests before it deletes the pool.
    struct Pool {
        Pool() { tr_new_pool(16, 4); }
        ~Pool()
        {
            action_fake::answer_requests();
            tr_delete_pool();
        }
    } pool;
    struct Case {
        const char* name;
        void (*act)(T_Uc*);
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"ann",
         [](T_Uc* uc) {
             // The answer row acts on an incoming call, so the contact is put in the state that
             // waits for the local user's answer.
             uc->st = kUcst_LocalResponsePending;
             com_uc_response_button_hit(uc, kAnswer_Block);
         },
         {"cim_connect_refuse_begin ann 2 4", "cim_acl_set_user_begin ann"}},
        {"bob", [](T_Uc* uc) { com_uc_block_menu_hit(uc); }, {"cim_acl_set_user_begin bob"}},
        {"carol", [](T_Uc* uc) { CC_com_close_connect(uc->cc, "Disconnected", kCCClose_Close); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_fake::reset();
        T_Uc* uc = contact(c.name);
        ASSERT_TRUE(com_open_user(uc, 0, 0));
        c.act(uc);
        EXPECT_EQ(uc->cc, nullptr) << "the window went";
        for (const std::string& request : c.sent) EXPECT_EQ(calls(request), 1) << request;
        EXPECT_EQ(calls("dropped"), 0);
        // This first upkeep may release carol at once, as she has nothing queued. Ann and bob have
        // to survive it, because their requests still refer to the contact; only after the
        // requests are answered does a second upkeep let them go.
        com_cc_release_deferred(true);
        if (!c.sent.empty()) {
            EXPECT_NE(uc->st, kUcst_Deleted) << "released under its requests";
            EXPECT_EQ(action_fake::answer_requests(), 0);
            com_cc_release_deferred(true);
        }
        EXPECT_EQ(uc->st, kUcst_Deleted);
    }
}

// The rows bracket each quiet time: between 200 and 301 s for the message target, 50 and 61 s for
// other contacts, and 4 and 6 s in the background, where being the target makes no difference to a
// 6 s gap.
TEST_F(SessionActions, MessageAlertsAreSpacedByWhoSendsAndWhereTheUserIs)
{
    struct Case {
        const char* what;
        bool target, background;
        std::vector<uint32_t> gaps_s;   // before each further message
        int alerts;
    };
    const Case cases[] = {
        {"target 200 s apart", true, false, {200}, 1},
        {"target 301 s apart", true, false, {301}, 2},
        {"other 61 s apart", false, false, {61}, 2},
        {"other every 50 s keeps restarting the quiet time", false, false, {50, 50, 50}, 1},
        {"background 6 s apart", true, true, {6, 6}, 3},
        {"background 4 s apart", false, true, {4}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_fake::state().sounds.clear();
        T_Uc* uc = contact(("m" + std::to_string(n++)).c_str());
        // 1000 seconds is longer than any gap in the table, so the first message of each row gives
        // an alert and the expected counts start from 1.
        uc->alert_time = com_local_time() - 1000;
        if (c.target) {
            ASSERT_TRUE(com_message_button_create(uc, 0, 1, 1));
        }
        com_set_in_background(c.background);
        com_message_alert(uc, 0);
        for (uint32_t gap : c.gaps_s) {
            advance_s(gap);
            com_message_alert(uc, 0);
        }
        EXPECT_EQ(sounds(kSound_Message), c.alerts);
        // The time moves with every message, also a silent one. That is why messages 50 s apart
        // stay silent after the first even though 150 s pass in all: each gap is measured from the
        // message before, not from the last sound.
        EXPECT_EQ(uc->alert_time, com_local_time());
        com_message_alert(uc, 1);   // forced: always
        EXPECT_EQ(sounds(kSound_Message), c.alerts + 1);
        // Releases the target so that the next row's contact does not compete with this one. In
        // rows without a target this passes null.
        com_message_button_up(com_message_target(), 0);
    }
}

TEST_F(SessionActions, AnswerRowAcceptsRefusesBusyOrBlocks)
{
    T_Uc* uc = contact("bob");
    uc->st = kUcst_LocalResponsePending;
    ASSERT_TRUE(com_open_user(uc, 0, 0));
    com_uc_response_button_hit(uc, kAnswer_Accept);
    EXPECT_EQ(com_uc_response_button_state(uc, kAnswer_Accept), kButton_Down);
    EXPECT_EQ(com_uc_response_button_state(uc, kAnswer_Busy), kButton_Up);
    EXPECT_EQ(calls("cim_connect_accept_begin bob 1 1"), 1);
    EXPECT_EQ(uc->st, kUcst_ConnectAccepted);
    EXPECT_GT(uc->chat_tab, 0);

    T_Uc* busy = contact("carol");
    busy->st = kUcst_LocalResponsePending;
    ASSERT_TRUE(com_open_user(busy, 0, 0));
    com_uc_response_button_hit(busy, kAnswer_Busy);
    EXPECT_EQ(calls("cim_connect_refuse_begin carol 2 3"), 1);
    EXPECT_STREQ(busy->response, "Busy now");
    // Busy is a temporary answer: it sets the override and leaves access at 0, whereas Block below
    // changes access and also sends the access list and updates the address book.
    EXPECT_EQ(busy->override, kOverride_Busy);   // a call again within the minute is answered busy
    EXPECT_EQ(busy->access, 0u);

    T_Uc* blocked = contact("dave");
    blocked->st = kUcst_LocalResponsePending;
    ASSERT_TRUE(com_open_user(blocked, 0, 0));
    com_uc_response_button_hit(blocked, kAnswer_Block);
    EXPECT_EQ(calls("cim_connect_refuse_begin dave 2 4"), 1);
    EXPECT_STREQ(blocked->response, "Blocked");
    EXPECT_EQ(blocked->access, kAccessBlocked);
    EXPECT_EQ(blocked->status, kStst_Blocked);
    EXPECT_EQ(calls("cim_acl_set_user_begin dave"), 1);   // the access list follows
    EXPECT_EQ(calls("com_ab_insert_blocked dave"), 1);

    com_uc_response_button_hit(contact("erin"), 2);   // no such answer
    // The totals over all contacts are one accept for bob and two refusals for carol and dave, so
    // an answer number outside the enum has sent nothing.
    EXPECT_EQ(calls("cim_connect_accept_begin") + calls("cim_connect_refuse_begin"), 3);
}

// Room membership is tested first: a plain close of a member is ignored and returns false, and a
// time-out disconnects it without status text or sound. For other contacts the time-out decides
// between Dropped and Disconnected, and a sound is played only if the call was connected.
TEST_F(SessionActions, CallControlHangUpsByStateRoomAndTimeOut)
{
    struct Case {
        const char* what;
        uint8_t st;
        bool room, timeout;
        bool result;
        int status;       // -1: unchanged
        int16_t sound;    // -1: none
        bool refused;     // the outgoing request withdrawn
    };
    const Case cases[] = {
        {"room member, closed", kUcst_Connected, true, false, false, -1, -1, false},
        {"room member, timed out", kUcst_Connected, true, true, true, -1, -1, false},
        {"connected, timed out", kUcst_Connected, false, true, true, kStst_Dropped, kSound_ConnectTimeout, false},
        {"connected, closed", kUcst_Connected, false, false, true, kStst_Disconnected, kSound_ConnectEnd, false},
        {"calling, closed", kUcst_RemoteResponsePending, false, false, true, kStst_Disconnected, -1, true},
        {"idle, timed out", kUcst_Idle, false, true, true, kStst_Dropped, -1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_fake::state().sounds.clear();
        T_Uc* uc = contact(("h" + std::to_string(n++)).c_str());
        uc->st = c.st;
        // Starts from a status that no row expects as a result, so a row marked -1 can tell
        // "unchanged" from "set again".
        uc->status = kStst_Request;
        uc->room_member_connection = c.room;
        uc->rollover_node_id = 9;
        LogCapture log;
        EXPECT_EQ(com_cc_close_connect(uc, 1, c.timeout), c.result);
        EXPECT_EQ(uc->status, c.status < 0 ? int{kStst_Request} : c.status);
        // Compares the whole list, so an extra sound fails the row as well as a missing one.
        EXPECT_EQ(session_fake::state().sounds,
                  c.sound < 0 ? std::vector<int16_t>{} : std::vector<int16_t>{c.sound});
        EXPECT_EQ(calls("cim_connect_refuse_begin " + std::string(uc->uid.name.name) + " 2 3"), c.refused ? 1 : 0);
        EXPECT_STREQ(uc->response, c.refused ? "Caller ended" : "");
        EXPECT_EQ(uc->st, c.result ? uint8_t{kUcst_Idle} : c.st);   // a hang-up disconnects
        // The condition groups as (room or timeout). Only a plain close outside a room clears the
        // node id; after a time-out the 9 is kept although the contact is disconnected.
        EXPECT_EQ(uc->rollover_node_id, c.room || c.timeout ? 9u : 0u);
        if (c.room) {
            EXPECT_TRUE(log.has(c.timeout ? "room connect timeout" : "ignored, uc_joined"));
        }
    }
}

TEST_F(SessionActions, ButtonRowFollowsTheCallState)
{
    // Indexed by the numeric value of st, from 0 to 7. Renumbering the session states means
    // reordering this table too.
    const int expected[] = {1, 2, 1, 1, 0, 0, 1, 0};
    T_Uc* uc = contact("bob");
    for (uint8_t st = 0; st < 8; st++) {
        uc->st = st;
        EXPECT_EQ(com_uc_button_mode(uc), expected[st]) << int(st);
    }
    uc->st = kUcst_Playout;
    uc->avm_play = kAvmPlay_Playing;
    EXPECT_EQ(com_uc_button_mode(uc), 1);
    // A member of the joined room shows no row in any state.
    state().joined_room = 300;
    uc->room_id = 300;
    uc->st = kUcst_Idle;
    // True although the contact is idle: what counts is that its room, 300, is the joined one.
    // With 301 below it is no longer a member.
    EXPECT_TRUE(com_uc_join_connected(uc));
    EXPECT_EQ(com_uc_button_mode(uc), 0);
    uc->room_id = 301;
    EXPECT_FALSE(com_uc_join_connected(uc));
    EXPECT_EQ(com_uc_button_mode(nullptr), 0);
}

TEST_F(SessionActions, ButtonsEnableDisableAndComplete)
{
    T_Uc* uc = contact("bob");
    uc->buttons[kButtonConnect] = kButton_Down;
    com_enable_buttons(uc, 1);
    // The order is connect, message, answer. Enabling raises the disabled buttons to 1 but leaves
    // the pressed connect button at 2, so a call in progress does not lose its pressed look.
    EXPECT_EQ(std::vector<int>(uc->buttons, uc->buttons + 3), (std::vector<int>{2, 1, 1}));
    com_enable_buttons(uc, 0);
    // Disabling takes connect and message to 0, even the pressed one, and leaves the answer button
    // as it was.
    EXPECT_EQ(std::vector<int>(uc->buttons, uc->buttons + 3), (std::vector<int>{0, 0, 1}));
    uc->buttons[kButtonConnect] = kButton_Down;
    uc->buttons[kButtonAnswer] = kButton_Down;
    uc->buttons[kButtonMessage] = kButton_Down;
    com_connect_button_complete(uc);
    // Completing a call attempt releases the connect and answer buttons from 2 to 1. The message
    // button keeps its 2, since being the message target does not depend on the call.
    EXPECT_EQ(std::vector<int>(uc->buttons, uc->buttons + 3), (std::vector<int>{1, 2, 1}));
    EXPECT_TRUE(com_uc_connect_pending(uc) == false);
    uc->buttons[kButtonConnect] = kButton_Down;
    EXPECT_TRUE(com_uc_connect_pending(uc));
    uc->st = kUcst_Connected;
    // Pending needs both a pressed connect button and a call not yet connected; the button is
    // still down here, but the state has moved on.
    EXPECT_FALSE(com_uc_connect_pending(uc));
}

// The results are 1 for the logged-on user, 2 for another user and 0 for no contact, so the result
// cannot be used as a plain true or false.
TEST_F(SessionActions, OwnerIsMatchedByDomainAndNameWithoutCase)
{
    T_Uc* self = contact("ALICE");
    strcpy(self->did.name, "Example.ORG");
    // A differing pin is only logged; the contact still counts as the owner, because domain and
    // name decide.
    self->uid.name.pin[0] = '9';
    LogCapture log;
    EXPECT_EQ(com_uc_owner(self), 1);
    EXPECT_TRUE(log.has("com_uc_owner pin mismatch"));
    EXPECT_EQ(com_uc_owner(contact("bob")), 2);
    T_Uc* elsewhere = contact("alice2");
    // Created under a different name and then renamed, so that the domain is the only thing that
    // sets it apart from the owner.
    strcpy(elsewhere->uid.name.name, "alice");
    strcpy(elsewhere->did.name, "other.org");
    EXPECT_EQ(com_uc_owner(elsewhere), 2);
    EXPECT_EQ(com_uc_owner(nullptr), 0);
}

TEST_F(SessionActions, MissedCallsOpenTheirContactsAndKeepTheRefused)
{
    T_UName ann{}, bob{};
    strcpy(ann.name, "ann");
    strcpy(bob.name, "bob");
    uc_db_missed_insert("example.org", &ann);
    uc_db_missed_insert("example.org", &bob);
    // Messages from a blocked machine are refused: the entries stay and the
    // contacts are let go (both are on machine id 0 here).
    uc_db_mid_is_blocked(true, contact("ann"));
    com_open_missed();
    EXPECT_EQ(calls("av_UI_ChatOutputNew"), 0);
    for (const T_UName* u : {&ann, &bob}) EXPECT_EQ(uc_db_active_select("example.org", u), nullptr);
    ASSERT_NE(uc_db_missed_next(nullptr, false), nullptr);

    // The earlier pass let ann go, so she is fetched again here to lift the block. The second pass
    // then works on the same two entries that the refused one kept.
    uc_db_mid_remove_block(contact("ann"));
    uc_db_active_cleanup();
    com_open_missed();
    EXPECT_EQ(calls("av_UI_ChatOutputNew"), 2);
    for (const T_UName* u : {&ann, &bob}) {
        T_Uc* uc = uc_db_active_select("example.org", u);
        ASSERT_NE(uc, nullptr);
        EXPECT_NE(uc->cc, nullptr);
        EXPECT_GT(uc->chat_tab, 0);
    }
    // An entry leaves the list only once its contact has been opened, so a refused or postponed
    // one is tried again on the next call.
    EXPECT_EQ(uc_db_missed_next(nullptr, false), nullptr);

    // In the background nothing is opened.
    uc_db_missed_insert("example.org", &ann);
    com_set_in_background(1);
    com_open_missed();
    EXPECT_NE(uc_db_missed_next(nullptr, false), nullptr);
}

TEST_F(SessionActions, PublicChatStatusNamesTheRoomAndTheConnectedUsers)
{
    struct Case {
        const char* room;
        bool bob, carol;   // connected
        const char* status;
    };
    const Case cases[] = {
        {"Lobby", false, false, "Ready, chat to Lobby"},
        {"Lobby", true, true, "Ready, chat to Lobby, bob, carol"},
        {"", true, false, "Ready, chat to bob"},
        {"", false, false, "No one listening"},
    };
    T_Uc* bob = contact("bob");
    T_Uc* carol = contact("carol");
    for (const Case& c : cases) {
        state().room_title = c.room;
        // Both states are written for every row, so that a user connected in one row is not still
        // listed in the next.
        bob->st = c.bob ? kUcst_Connected : kUcst_Idle;
        carol->st = c.carol ? kUcst_Connected : kUcst_Idle;
        char status[300], title[32];
        com_chat_public_status(status, sizeof status, title, sizeof title);
        EXPECT_STREQ(status, c.status);
        EXPECT_STREQ(title, "Public");
    }
}

TEST_F(SessionActions, ChatDateShowsOnlyWhatDiffersFromToday)
{
    uint32_t now = com_local_time();
    // Midnight of the local day: dropping the remainder of 86400 turns 259300 into 259200, for
    // instance. One second later is then the earliest time tested for today.
    uint32_t today = now - now % 86400;
    int32_t year = 0;
    com_date_hdmy(now, nullptr, nullptr, nullptr, &year);
    // The year comes back counted from 1900, so 124 gives "2024" here and 1899 + 124 gives "2023"
    // for the year before.
    std::string this_year = std::to_string(1900 + year), last_year = std::to_string(1899 + year);
    struct Case {
        const char* what;
        uint32_t time;
        bool month, year;
        const std::string* year_text;
    };
    // No month has more than 31 days, so going back 31 days lands in an earlier month on whatever
    // day the test runs.
    const Case cases[] = {
        {"now", 0, false, false, &this_year},
        {"earlier today", today + 1, false, false, &this_year},
        {"a month ago", now - 31 * 86400, true, false, &this_year},
        {"last year", now - 400 * 86400, true, true, &last_year},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        com_chat_date(c.time, out, sizeof out);
        std::string text = out;
        EXPECT_TRUE(text.find("AM") != std::string::npos || text.find("PM") != std::string::npos) << text;
        // Finding any month's abbreviation counts, whichever month it is, so the test needs no
        // calendar of its own for the expected text.
        bool has_month = false;
        for (const char* m : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
            has_month |= text.find(m) != std::string::npos;
        EXPECT_EQ(has_month, c.month) << text;
        EXPECT_EQ(text.find(*c.year_text) != std::string::npos, c.year) << text;
    }
}

}  // namespace
