// Receiving a message, offer or call record: what is archived and how,
// what file transfer sees, what reaches the chat tab, the alert sound and
// the party window, for each kind of message and each way of showing it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/cim/cim_bodies.h"
#include "core/com_life.h"
#include "platform/calendar.h"
#include "session/call_decisions.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/session_actions.h"
#include "tests/support/session/session_world.h"

namespace {

// Drives com_user_recv_cmh with a hand-built T_Cmh against the recording fakes, then compares the
// calls they saw, the archived texts, the alert sounds and the contact's own fields. The main test
// is a table with one row per path through the receiver; two smaller tests cover an out-of-date
// time stamp and the case where no party window can be had. The fakes keep their state between
// rows, so each row resets them before it builds its contact.
class ReceivedMessages : public SessionWorld {
protected:
    // The archive, file-transfer and chat-tab calls, in order.
    static std::vector<std::string> trail()
    {
        std::vector<std::string> out;
        // Searching with rfind from position 0 can match only at the start, so this is a prefix
        // test. Other recorded calls are dropped, so the trail says nothing about their order
        // relative to these.
        for (const std::string& c : session_fake::state().calls)
            if (c.rfind("com_ab_log_", 0) == 0 || c.rfind("com_user_ft_", 0) == 0 ||
                c.rfind("av_UI_ChatWindow_AppendMessage", 0) == 0)
                out.push_back(c);
        return out;
    }
};

using Trail = std::vector<std::string>;

TEST_F(ReceivedMessages, EachKindIsArchivedShownOrAlertedAsItsDecisionSays)
{
    struct Case {
        const char* what;
        const char* text;   // null: a call record
        uint8_t kind;
        uint32_t count;
        // 0 shows the message, 1 stores it with an alert and 2 only stores it. An open chat tab
        // overrides a refusal, as the second row shows.
        int32_t message_mode;
        // Quiet forces the stored-with-alert decision but skips the sound. Silent keeps the sound
        // but leaves the contact's connect_result alone and skips the closing file-transfer call.
        int32_t silent, quiet;
        bool tab_open, background, chat_ready;
        int32_t free_tabs;
        // With 2, an offer that neither the extension channel nor audio/video takes is stored
        // only, whatever message_mode says.
        uint8_t file_offer;
        bool channel_takes, av_takes;
        // A nonzero id means file transfer shows the offer itself, so no line is appended to the
        // chat tab.
        uint32_t ft_id;
        Trail expect;
        const char* archived;   // the text archived, or null when none
        int alerts;
        bool window;            // a party window opened
    };
    // "show" is the call made with 1 for a message going to the chat tab, "books" the one made
    // with 0 after a message was stored for later.
    const std::string show = "com_user_ft_message_recv show bob hello 0";
    const std::string books = "com_user_ft_message_recv books bob hello 0";
    const std::string channel = "com_user_ft_xchannel_message_recv bob hello 0";
    const std::string av = "com_user_ft_message_recv_av bob hello 0";
    // In the call records, kCmh_Logged | 17 yields decision 17 once the flag is masked off, which
    // ends in com_ab_log_connect with no text archived. Decision 2 goes on as a message. A count
    // of 0xFFFFFFFF is clamped to 2147483647 in the text, while the archive call still gets
    // 4294967295; a count of 1 gives the wording without a number.
    const Case cases[] = {
        {"a message shown in the chat tab", "hello", kCmh_Text, 1, 0, 0, 0, false, false, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 0 1", show, "av_UI_ChatWindow_AppendMessage bob 132"}, "hello", 1, true},
        {"a message while its tab is open, though messages are refused", "hello", kCmh_Text, 1, 2, 0, 0, true, false,
         true, 7, 1, false, false, 0, {"com_ab_log_message bob 0 1", show, "av_UI_ChatWindow_AppendMessage bob 132"},
         "hello", 1, true},
        {"a message stored with an alert", "hello", kCmh_Text, 1, 1, 0, 0, false, false, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 1 1", books}, "hello", 1, false},
        {"a quiet message stored without an alert", "hello", kCmh_Text, 1, 0, 0, 1, false, false, true, 7, 1, false,
         false, 0, {"com_ab_log_message bob 1 1", books}, "hello", 0, false},
        {"a silent message stored with an alert", "hello", kCmh_Text, 1, 1, 1, 0, false, false, true, 7, 1, false,
         false, 0, {"com_ab_log_message bob 1 1"}, "hello", 1, false},
        {"a message stored only", "hello", kCmh_Text, 1, 2, 0, 0, false, false, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 2 1"}, "hello", 0, false},
        {"no chat output free", "hello", kCmh_Text, 1, 0, 0, 0, false, false, true, 0, 1, false, false, 0,
         {"com_ab_log_message bob 1 1", books}, "hello", 1, false},
        {"in the background", "hello", kCmh_Text, 1, 0, 0, 0, false, true, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 1 1", books}, "hello", 1, true},
        {"the chat not ready", "hello", kCmh_Text, 1, 0, 0, 0, false, false, false, 7, 1, false, false, 0,
         {"com_ab_log_message bob 1 1", books}, "hello", 1, true},
        {"an offer the extension channel takes", "hello", kCmh_FileText, 1, 0, 0, 0, false, false, true, 7, 1, true,
         false, 0, {channel}, nullptr, 0, false},
        {"an audio/video offer", "hello", kCmh_FileText, 1, 0, 0, 0, false, false, true, 7, 1, false, true, 0,
         {channel, av}, nullptr, 0, false},
        {"an offer only logged", "hello", kCmh_FileText, 1, 0, 0, 0, false, false, true, 7, 2, false, false, 0,
         {channel, av, "com_ab_log_message bob 2 1"}, "hello", 0, false},
        {"a file offer file transfer shows", "hello", kCmh_FileText, 1, 0, 0, 0, false, false, true, 7, 1, false,
         false, 9, {channel, av, "com_ab_log_message bob 0 1", show}, "hello", 1, true},
        {"a call record tried three times", nullptr, kCmh_Call, 3, 0, 0, 0, false, false, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 0 3", "av_UI_ChatWindow_AppendMessage bob 133"}, "Tried to call 3 times", 1, true},
        {"a call record with a count past any int", nullptr, kCmh_Call, 0xFFFFFFFF, 2, 0, 0, false, false, true, 7, 1,
         false, false, 0, {"com_ab_log_message bob 2 4294967295"}, "Tried to call 2147483647 times", 0, false},
        {"a call record rung once", nullptr, kCmh_Logged | 2, 1, 1, 0, 0, false, false, true, 7, 1, false, false, 0,
         {"com_ab_log_message bob 1 1", "com_user_ft_message_recv books bob Tried to call 0"}, "Tried to call", 1,
         false},
        {"a call record of a blocked call", nullptr, kCmh_Logged | 4, 1, 0, 0, 0, false, false, true, 7, 1, false,
         false, 0, {"com_ab_log_connect bob 4 0"}, nullptr, 0, false},
        {"a call record with a wrong calling code", nullptr, kCmh_Logged | 17, 1, 0, 0, 0, false, false, true, 7, 1,
         false, false, 0, {"com_ab_log_connect bob 17 0"}, nullptr, 0, false},
    };
    uint32_t time = com_local_time();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_fake::reset();
        action_fake::reset();
        action_fake::State& a = action_fake::state();
        a.message_mode = c.message_mode;
        a.chat_ready = c.chat_ready;
        a.chat_tabs = c.free_tabs;
        a.ft_channel_takes = c.channel_takes;
        a.ft_av_takes = c.av_takes;
        a.ft_message_id = c.ft_id;
        com_set_in_background(c.background ? 1 : 0);
        T_Uc* uc = contact("bob");
        ASSERT_NE(uc, nullptr);
        uc->file_offer = c.file_offer;
        uc->alert_time = 0;   // no alert for long: the next one sounds
        uc->connect_result = kCall_Blocked;   // what the peer said at the last disconnect
        uc->message_result = 2;
        // A chat_tab above 0 makes the receiver skip its check for available chat output.
        if (c.tab_open) {
            uc->chat_tab = 1;
            a.chat_tabs = 7;
            a.tabs_open = {1};
        }
        T_Cmh cmh{};
        cmh.kind = c.kind;
        cmh.count = c.count;
        // The stamp moves on by 100 per row, starting past the current time, so the last_contact
        // check below expects a new value each time.
        cmh.server_time = time += 100;
        char text[1024] = "";
        if (c.text) strcpy(text, c.text);

        // A null text is what marks a call record; the receiver then builds its own. For a message
        // the whole buffer size is passed and the receiver measures the text, so "hello" counts as
        // 5.
        com_user_recv_cmh(uc, &cmh, c.text ? text : nullptr, c.text ? sizeof text : 0, c.silent, c.quiet);

        EXPECT_EQ(trail(), c.expect);
        if (c.archived) {
            // Comparing the whole list also catches a text archived twice.
            EXPECT_EQ(a.archived, std::vector<std::string>{c.archived});
        } else {
            EXPECT_TRUE(a.archived.empty());
        }
        EXPECT_EQ(sounds(kSound_Message), c.alerts);
        // In the background or with the chat not ready, the window opens even though the message
        // is archived for later.
        EXPECT_EQ(uc->cc != nullptr, c.window);
        if (c.window) {
            // The contact had no status before, so the receiver falls back to text message.
            EXPECT_EQ(uc->status, 16);   // "Text message"
        }
        EXPECT_EQ(uc->last_contact, time);
        // Anything but a call record only logged tells that the peer no
        // longer blocks us, unless it came silently.
        const bool only_logged = c.expect.size() == 1 && c.expect[0].rfind("com_ab_log_connect", 0) == 0;
        // Offers taken by the channel or by audio/video count as cleared too, because
        // connect_result is set before the decision is made.
        const bool cleared = !c.silent && !only_logged;
        EXPECT_EQ(uc->connect_result, cleared ? kCall_Accept : kCall_Blocked);
        // Done while the contact still exists, since a shown message creates a button for it that
        // would otherwise carry over into the next row.
        com_message_button_up(com_message_target(), 0);
        forget(uc);
    }
    // Puts the flag back for later tests, whichever row comes last.
    com_set_in_background(0);
}

TEST_F(ReceivedMessages, AnOlderMessageLeavesTheLastActivityTime)
{
    T_Uc* uc = contact("bob");
    ASSERT_NE(uc, nullptr);
    uc->last_contact = com_local_time();
    const uint32_t last = uc->last_contact;
    T_Cmh cmh{};
    cmh.kind = kCmh_Text;
    // An earlier stamp fails the receiver's "newer than" test, so the contact is not updated, yet
    // the message itself must still be archived.
    cmh.server_time = last - 3600;
    char text[16] = "late";
    action_fake::state().message_mode = 2;
    com_user_recv_cmh(uc, &cmh, text, sizeof text, 0, 0);
    EXPECT_EQ(uc->last_contact, last);
    EXPECT_EQ(action_fake::state().archived, std::vector<std::string>{"late"});
}

TEST_F(ReceivedMessages, AMessageWithNoPartyWindowToShowItInIsKeptForLater)
{
    // Uses up the party windows until none can be created, so opening one for bob leaves uc->cc
    // null.
    while (CC_CreateCC(0, 0) != nullptr) {
    }
    T_Uc* uc = contact("bob");
    ASSERT_NE(uc, nullptr);
    T_Cmh cmh{};
    cmh.kind = kCmh_Text;
    cmh.count = 1;
    char text[16] = "hello";
    com_user_recv_cmh(uc, &cmh, text, sizeof text, 0, 0);
    EXPECT_EQ(uc->cc, nullptr);
    // The decision was to show the message, but without a window it is archived with 1 instead of
    // 0, handed to file transfer as stored, and never appended to a chat tab.
    EXPECT_EQ(trail(), (Trail{"com_ab_log_message bob 1 1", "com_user_ft_message_recv books bob hello 0"}));
    // The alert sounds before the window is tried, so it is heard once even though opening fails.
    EXPECT_EQ(sounds(kSound_Message), 1);
}

}  // namespace
