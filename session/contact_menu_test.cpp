// The contact menu and access settings against the real contacts database,
// call control and the core's request queue: blocking and unblocking, the
// settings dialog's choices both ways, the menu items' titles and whether
// they are enabled, bans, and the buttons that follow the peer's access
// results.
#include "session/contact_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "session/avm_index.h"
#include "session/cc_ops.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/session_world.h"

namespace {

using action_fake::state;

// Each test starts from the SessionWorld setup and drives a menu function directly. It then checks
// three places: the contact's own fields, the text log of faked calls that calls() counts by their
// opening words, and what the fake user interface recorded in state().
class ContactMenu : public SessionWorld {
protected:
    // Builds a contact in a live call. The CC is opened as accepted and then connected, and st is
    // set by hand at the end, so the tests need no exchange with a peer. The contact and its CC
    // are linked through uc->cc, which the block command needs to find the call.
    T_Uc* connected(const char* name)
    {
        T_Uc* uc = contact(name);
        uc->cc = CC_com_remote_open(uc, nullptr, name, kCCOpen_Accepted, "Connecting");
        CC_com_connect(uc->cc);
        uc->st = kUcst_Connected;
        return uc;
    }
};

TEST_F(ContactMenu, BlockingAConnectedContactEndsTheCallAndUnblockingClearsTheWord)
{
    T_Uc* uc = connected("bob");
    // The contact gets an id before it is blocked, because the uc_db_mid_is_blocked checks below
    // ask about this very record.
    memcpy(uc->uid.id, "MACHINE1", 8);
    // A starting word that is neither 0 nor kAccessBlocked shows that unblocking ends at 0 and
    // does not put the earlier 0x249 back.
    uc->access = 0x249;
    uc->tc = tc(5);
    // Five seconds in the past gives open_time a nonzero value, so finding 0 after the block
    // proves that the call's time was closed.
    uc->open_time = com_local_time() - 5;
    char title[64];
    EXPECT_EQ(com_uc_get_block_title(uc, title, sizeof title), 1);
    EXPECT_STREQ(title, "Block");

    com_uc_block_menu_hit(uc);
    EXPECT_EQ(uc->access, kAccessBlocked);
    EXPECT_EQ(uc->status, kStst_Blocked);
    EXPECT_EQ(sounds(kSound_ConnectEnd), 1);
    EXPECT_EQ(uc->open_time, 0u);   // the call's time is closed
    ASSERT_EQ(core_fake::sent.size(), 1u);   // the peer is told why
    EXPECT_NE(std::string(core_fake::sent[0].data.begin(), core_fake::sent[0].data.end()).find("Blocked"),
              std::string::npos);
    EXPECT_EQ(uc->tc, nullptr);
    EXPECT_TRUE(uc_db_mid_is_blocked(false, uc));
    EXPECT_EQ(calls("cim_acl_set_user_begin bob"), 1);   // the presence service learns the new word
    EXPECT_EQ(calls("com_ab_insert_blocked bob"), 1);
    EXPECT_EQ(com_uc_get_block_title(uc, title, sizeof title), 1);
    EXPECT_STREQ(title, "Unblock");

    // The same menu action works as a toggle: the word now equals kAccessBlocked, so this second
    // hit unblocks.
    com_uc_block_menu_hit(uc);
    EXPECT_EQ(uc->access, 0u);
    EXPECT_FALSE(uc_db_mid_is_blocked(false, uc));
    EXPECT_EQ(calls("cim_acl_set_user_begin bob"), 2);
    EXPECT_EQ(calls("com_ab_insert_people bob"), 1);
    // The count stays at the one message sent by the block, so unblocking tells the peer nothing.
    EXPECT_EQ(core_fake::sent.size(), 1u);

    // Unblocking a contact that is not blocked changes and sends nothing.
    com_block_user(uc, 0, 1);
    // Without a contact name the count covers every contact. It is still the two calls made above,
    // one for the block and one for the unblock.
    EXPECT_EQ(calls("cim_acl_set_user_begin"), 2);
    EXPECT_EQ(calls("com_ab_insert_people"), 1);
}

TEST_F(ContactMenu, ABlockedMemberOfTheJoinedRoomKeepsItsConnection)
{
    // The contact counts as a member of the joined room because its room2_id below holds the same
    // number, 300. That match is what separates this case from the one where blocking ends the
    // call.
    state().joined_room = 300;
    T_Uc* uc = connected("bob");
    uc->room2_id = 300;
    uc->status = kStst_Connected;
    com_block_user(uc, 1, 1);
    EXPECT_EQ(uc->access, kAccessBlocked);
    // Only the connection is spared: the word, the address book entry and the presence service's
    // copy change just as for any other blocked contact.
    EXPECT_EQ(uc->status, kStst_Connected);
    EXPECT_EQ(calls("com_user_disconnect_uc"), 0);
    EXPECT_EQ(calls("com_ab_insert_blocked bob"), 1);
    EXPECT_EQ(calls("cim_acl_set_user_begin bob"), 1);
}

TEST_F(ContactMenu, SettingsDialogOpensWithTheChoicesOfTheWord)
{
    struct Case {
        uint32_t word;
        int32_t call, message;
    };
    // Each word splits by the two masks. 0x888 | 0x150000 has call part 0x888, read as choice 0,
    // and message part 0x150000, read as choice 2. An empty message part depends on the call part:
    // the word 0 gives 0/0, but 0x249 gives 1/1. The last row matches no known choice in either
    // part and falls back to 0/0.
    const Case cases[] = {
        {0, 0, 0},
        {0x888 | 0x240000, 0, 0},
        {0x249, 1, 1},
        {0x492 | 0x150000, 2, 2},
        {0x6DB | 0x2A0000, 3, 3},
        {0x888 | 0x150000, 0, 2},
        {0x123 | 0x010000, 0, 0},
    };
    // One contact serves all rows and only its word changes, so the choices shown can come from
    // nowhere but the word.
    T_Uc* uc = contact("bob");
    for (const Case& c : cases) {
        uc->access = c.word;
        com_ui_user_settings_open(uc);
        ASSERT_FALSE(state().settings.empty());
        const auto& s = state().settings.back();
        EXPECT_EQ(s.call, c.call) << std::hex << c.word;
        EXPECT_EQ(s.message, c.message) << std::hex << c.word;
        EXPECT_EQ(s.title, "Settings for bob");
        EXPECT_EQ(s.domain, "example.org");
    }
}

TEST_F(ContactMenu, SettingsDialogOfABlockedContactRefusesEverything)
{
    T_Uc* uc = contact("bob");
    uc->access = kAccessBlocked;
    // Permissive values are stored on purpose. The dialog must show 2 for transfer and file offer
    // while the word blocks, whatever the contact's own fields say.
    uc->transfer_permission = 1;
    uc->file_offer = 1;
    uc->avm_setting = 1;
    // Of the stored 3 the dialog receives 1, so only the lowest bit reaches its option field.
    uc->options = 3;
    com_ui_user_settings_open(uc);
    const auto& s = state().settings.back();
    EXPECT_EQ(s.call, 4);
    EXPECT_EQ(s.message, 3);
    EXPECT_EQ(s.transfer, 2);
    EXPECT_EQ(s.file_offer, 2);
    // The AV message setting is not overridden by the block and keeps its stored 1.
    EXPECT_EQ(s.avm, 1);
    EXPECT_EQ(s.option, 1);
}

TEST_F(ContactMenu, EveryChoicePairSurvivesTheDialogBothWays)
{
    // The close call finds this same record by domain and user name, so its result can be read
    // back through uc. The loops cover 5 call choices times 4 message choices, 20 pairs.
    T_Uc* uc = contact("bob");
    for (int32_t call = 0; call <= 4; call++) {
        for (int32_t message = 0; message <= 3; message++) {
            SCOPED_TRACE(std::to_string(call) + "/" + std::to_string(message));
            com_ui_user_settings_close("example.org", "bob", call, message, 0, 0, 0, 0);
            com_ui_user_settings_open(uc);
            const auto& s = state().settings.back();
            EXPECT_EQ(s.call, call);
            // Call choice 4 stores the blocked word whatever the message choice is, so 4/0 comes
            // back as 4/3. Every other pair comes back unchanged.
            EXPECT_EQ(s.message, call == 4 ? 3 : message);
            EXPECT_EQ(uc->access, com_access_word(call, message));
        }
    }
    // The pair 0/0 has a word of its own, 0, although message choice 0 otherwise contributes
    // 0x240000, as the next line shows.
    EXPECT_EQ(com_access_word(0, 0), 0u);
    // A choice out of range adds no bits to its part: call choice 9 leaves only the message bits,
    // and message choice 9 below leaves only the call bits.
    EXPECT_EQ(com_access_word(9, 0), 0x240000u);
    EXPECT_EQ(com_access_word(1, 9), 0x249u);
}

TEST_F(ContactMenu, ClosingTheSettingsStoresTheWordOnceAndFollowsTheChoices)
{
    T_Uc* uc = contact("bob");
    // Both starting values differ from what the dialog returns, so the first close has a real
    // change to store and to send.
    uc->access = 0x492;
    uc->transfer_permission = 2;
    com_ui_user_settings_close("example.org", "bob", 0, 0, 1, 2, 7, 1);
    EXPECT_EQ(uc->access, 0u);
    EXPECT_EQ(calls("cim_acl_set_user_begin bob 0"), 1);
    EXPECT_EQ(uc->transfer_permission, 1);
    EXPECT_EQ(uc->file_offer, 2);
    // The dialog's 7 is not a value this setting accepts, so it is stored as 0.
    EXPECT_EQ(uc->avm_setting, 0);
    EXPECT_EQ(uc->options & 1, 1);
    // The same result a second time yields the same word, and the presence service is only called
    // when the word changes.
    com_ui_user_settings_close("example.org", "bob", 0, 0, 1, 2, 7, 1);
    EXPECT_EQ(calls("cim_acl_set_user_begin"), 1) << "unchanged: nothing sent";

    // A blocked contact given another call choice is unblocked.
    memcpy(uc->uid.id, "MACHINE2", 8);
    com_ui_user_settings_close("example.org", "bob", 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(uc->access, kAccessBlocked);
    EXPECT_TRUE(uc_db_mid_is_blocked(false, uc));
    com_ui_user_settings_close("example.org", "bob", 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(uc->access, 0u);
    EXPECT_FALSE(uc_db_mid_is_blocked(false, uc));
    // One call from the first close, then one for the block and one for the unblock make three.
    EXPECT_EQ(calls("cim_acl_set_user_begin"), 3);
    EXPECT_EQ(calls("com_ab_insert_blocked bob"), 1);
    EXPECT_EQ(calls("com_ab_insert_people bob"), 1);

    // A contact no longer in the database: dropped.
    com_ui_user_settings_close("example.org", "nobody", 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(calls("cim_acl_set_user_begin"), 3);
}

TEST_F(ContactMenu, PlaceItemsNeedAModeratorAndBansSpareGuests)
{
    state().moderated_place = "Lobby";
    // The menu items compare this node with the contact's place_node_id: 500 below is the
    // moderated place and 501 is not.
    state().moderated_node = 500;
    T_Uc* member = contact("bob");
    T_UName guest_name{};
    // The quotation marks are part of the name and are what makes this contact a guest.
    strcpy(guest_name.name, "\"kim\"");
    T_Uc* guest = uc_db_active_get("example.org", &guest_name);
    ASSERT_NE(guest, nullptr);
    struct Item {
        int32_t (*title)(T_Uc*, char*, int32_t);
        const char* text;
        bool guests;
    };
    // The last column says whether the item is offered for guests: both bans are refused for them,
    // while removal is allowed.
    const Item items[] = {
        {com_uc_get_ban_title, "5 day ban from", false},
        {com_uc_get_ban_long_title, "60 day ban from", false},
        {com_uc_get_remove_title, "Remove from", true},
    };
    for (const Item& it : items) {
        SCOPED_TRACE(it.text);
        char title[64];
        for (T_Uc* uc : {member, guest}) {
            uc->place_node_id = 500;
            bool on = uc == member || it.guests;
            EXPECT_EQ(it.title(uc, title, sizeof title), on ? 1 : 0);
            // The title is written even when the item is disabled. An enabled item names the
            // place, as in "5 day ban from Lobby", and a disabled one ends in dots, "5 day ban
            // from...".
            EXPECT_EQ(std::string(title), std::string(it.text) + (on ? " Lobby" : "..."));
        }
        member->place_node_id = 501;   // met elsewhere
        EXPECT_EQ(it.title(member, title, sizeof title), 0);
        EXPECT_EQ(std::string(title), std::string(it.text) + "...");
    }
}

// A member met in a room of a moderated place (a home's chat room for its
// owner): the items name the place, and the ban takes the member out of
// the room it is in.
TEST_F(ContactMenu, AMemberMetInARoomOfAModeratedPlaceCanBeTakenOut)
{
    state().moderated_place = "home.alice";
    state().moderated_node = 500;
    T_Uc* member = contact("bob");
    // The room's node, 501, does not match the moderated 500, so the items can only be enabled
    // through place_id on the next line.
    member->place_node_id = 501;
    member->place_id = 500;
    char title[64];
    EXPECT_EQ(com_uc_get_ban_title(member, title, sizeof title), 1);
    EXPECT_STREQ(title, "5 day ban from home.alice");
    EXPECT_EQ(com_uc_get_remove_title(member, title, sizeof title), 1);
    EXPECT_STREQ(title, "Remove from home.alice");
    session_fake::state().calls.clear();
    com_uc_ban_menu_hit(member);
    // The ban goes to the room's node 501, not to the place's 500. No member id is set, hence the
    // 0 followed by domain and name, and five days are 5 * 86400 = 432000 seconds.
    EXPECT_EQ(session_fake::state().calls, (std::vector<std::string>{"cds_ban_user_begin 501 0 432000 example.org bob"}));
    member->place_id = 502;   // a place the user does not moderate
    EXPECT_EQ(com_uc_get_ban_title(member, title, sizeof title), 0);
}

TEST_F(ContactMenu, BansQueueTheirLengthsAndActionsNeedALogon)
{
    T_Uc* uc = contact("bob");
    uc->place_node_id = 500;
    uc->mbr_id = 12;
    // The log is emptied so that the comparison below can demand the exact list of bans in their
    // order.
    session_fake::state().calls.clear();
    com_uc_ban_menu_hit(uc);
    com_uc_ban_long_menu_hit(uc);
    com_uc_remove_menu_hit(uc);
    // A member id names the member; without one, the domain and user name do.
    uc->mbr_id = 0;
    com_cds_ban_uc(uc, 7);   // other kinds ban for five days
    // The fields are node, member id, seconds, domain and name. Sixty days are 60 * 86400 =
    // 5184000 seconds. With member id 12 the two names are left out and logged as dashes; the
    // fourth ban has id 0 and carries them instead.
    EXPECT_EQ(session_fake::state().calls,
              (std::vector<std::string>{"cds_ban_user_begin 500 12 432000 - -", "cds_ban_user_begin 500 12 5184000 - -",
                                        "cds_ban_user_begin 500 12 900 - -",
                                        "cds_ban_user_begin 500 0 432000 example.org bob"}));

    // Without a logon each action in the list below must return before it calls, opens or changes
    // anything.
    g_cim_state.logged_on_once = 0;
    session_fake::state().calls.clear();
    for (void (*hit)(T_Uc*) : {com_uc_block_menu_hit, com_uc_archive_menu_hit, com_uc_save_menu_hit,
                               com_uc_profile_menu_hit, com_uc_settings_menu_hit, com_uc_files_menu_hit,
                               com_uc_avm_menu_hit, com_uc_send_menu_hit})
        hit(uc);
    EXPECT_TRUE(session_fake::state().calls.empty());
    EXPECT_TRUE(state().settings.empty());
    EXPECT_EQ(uc->access, 0u);
    char title[64];
    EXPECT_EQ(com_uc_get_files_title(uc, title, sizeof title), 0);
    EXPECT_STREQ(title, "View received files");
}

TEST_F(ContactMenu, PlainItemsFollowTheLogonKind)
{
    T_Uc* member = contact("bob");
    T_UName guest_name{};
    strcpy(guest_name.name, "\"kim\"");
    T_Uc* guest = uc_db_active_get("example.org", &guest_name);
    // The guest needs an account id of its own, so that the row for the own account can set g_myID
    // to the same number.
    guest->uid.account_id = 55;
    struct Case {
        const char* what;
        bool guest_logon;
        T_Uc* uc;
        bool own_account;   // the contact's account id is the own one
        uint8_t version;
        int block, settings, send;
    };
    // Sending needs server version 42, a member logon, and a contact that is either a member or of
    // the own account. Settings stay open to a guest logon only when the contact has the own
    // account id, the host's row.
    const Case cases[] = {
        {"member, member logon", false, member, false, 42, 1, 1, 1},
        {"member, old server", false, member, false, 41, 1, 1, 0},
        {"guest contact", false, guest, false, 42, 0, 0, 0},
        {"guest contact of the own account", false, guest, true, 42, 0, 0, 1},
        {"member, guest logon", true, member, false, 42, 0, 0, 0},
        {"the host, guest logon", true, member, true, 42, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_myID.flags = c.guest_logon ? uint32_t{kIdFlagGuest} : 0u;
        // The own id is moved to match the contact rather than the other way round, which leaves
        // the contacts the same for every row.
        g_myID.account_id = c.own_account ? c.uc->uid.account_id : kOwnAccount;
        g_cim_state.server_version = c.version;
        char title[64];
        EXPECT_EQ(com_uc_get_block_title(c.uc, title, sizeof title), c.block);
        EXPECT_EQ(com_uc_get_send_title(c.uc, title, sizeof title), c.send);
        EXPECT_STREQ(title, "Send file...");
        int settings = com_uc_get_settings_title(c.uc, title, sizeof title);
        EXPECT_EQ(settings, c.settings);
        EXPECT_EQ(com_uc_get_archive_title(c.uc, title, sizeof title), 1);
        EXPECT_STREQ(title, "View message archive");
        session_fake::state().calls.clear();
        com_uc_send_menu_hit(c.uc);
        // The action checks less than its title does: it looks at the server version and the logon
        // but not at the contact. In the "guest contact" row the title is disabled, yet a direct
        // hit still opens the file selection.
        EXPECT_EQ(calls("com_select_file_message"), c.version >= 42 && !c.guest_logon ? 1 : 0);
    }
    char title[64];
    // The AV message item depends on the contact's folder: it is disabled here and enabled once
    // avm_user_folder has succeeded. The guest logon of the last row is still in force for both
    // checks.
    EXPECT_EQ(com_uc_get_avm_title(member, title, sizeof title), 0);
    strcpy(g_myID.folder, "alice");
    char folder[kAvmPath];
    ASSERT_TRUE(avm_user_folder(true, folder, member->uid.name.name, nullptr));
    EXPECT_EQ(com_uc_get_avm_title(member, title, sizeof title), 1);
    EXPECT_STREQ(title, "View AV message folder");
}

TEST_F(ContactMenu, AccessResultsTurnIntoButtons)
{
    struct Case {
        uint8_t call, message;
        uint8_t connect_before, message_before;
        int status;   // -1 unchanged
        int connect, message_button;
    };
    // The call result decides the status first: 4 with message result 2 gives kStst_Blocked, and
    // only a call result of 1 lets kStst_MessagesBlocked show. Results 15 and 17 set their button
    // to 0. A result of 1 leaves a button at 2 alone but raises one at 0 to 1, as the last row's
    // connect button shows.
    const Case cases[] = {
        {4, 1, 2, 1, kStst_Blocked, 1, 1},
        {15, 1, 1, 1, kStst_Unknown, 0, 1},
        {17, 1, 1, 1, kStst_WrongPin, 0, 1},
        {1, 1, 2, 2, -1, 2, 2},
        {1, 2, 1, 2, kStst_MessagesBlocked, 1, 1},
        {4, 2, 1, 1, kStst_Blocked, 1, 1},
        {1, 15, 1, 1, -1, 1, 0},
        {1, 17, 0, 0, -1, 1, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each row gets a new contact, a0, a1 and so on, so no status or button value carries
        // over.
        T_Uc* uc = contact(("a" + std::to_string(n++)).c_str());
        // No row expects kStst_Request as a new status, so finding it again proves that the status
        // was left alone.
        uc->status = kStst_Request;
        uc->connect_result = c.call;
        uc->message_result = c.message;
        uc->buttons[kButtonConnect] = c.connect_before;
        uc->buttons[kButtonMessage] = c.message_before;
        com_uc_acl_update(uc);
        EXPECT_EQ(uc->status, c.status < 0 ? int{kStst_Request} : c.status);
        EXPECT_EQ(uc->buttons[kButtonConnect], c.connect);
        EXPECT_EQ(uc->buttons[kButtonMessage], c.message_button);
    }
    // In the background a down message button comes up.
    T_Uc* uc = contact("bg");
    // The button is made while the program is in the foreground, so the contact first becomes the
    // message target. Going to the background afterwards is what lets the update release it.
    ASSERT_TRUE(com_message_button_create(uc, 0, 1, 1));
    ASSERT_EQ(com_message_target(), uc);
    uc->message_result = 1;
    com_set_in_background(1);
    com_uc_acl_update(uc);
    EXPECT_EQ(uc->buttons[kButtonMessage], kButton_Up);
    EXPECT_EQ(com_message_target(), nullptr);
    // A contact the presence service does not know.
    T_Uc* unknown = contact("nobody", 0);
    unknown->buttons[kButtonConnect] = kButton_Up;
    com_uc_acl_update(unknown);
    EXPECT_EQ(unknown->status, kStst_Unknown);
    EXPECT_EQ(unknown->buttons[kButtonConnect], kButton_Disabled);
}

TEST_F(ContactMenu, AccessResultsAreUsedForThirtySecondsThenAskedFor)
{
    struct Case {
        uint32_t age_s;
        uint8_t call, message;
        bool asks;
    };
    // Exactly 30 seconds still counts as fresh, and 31 does not. Fresh results are also asked for
    // again when either one is a value the buttons cannot use, such as call 8 or message 4.
    const Case cases[] = {
        {20, 4, 1, false},
        {30, 4, 1, false},
        {31, 4, 1, true},
        {20, 8, 1, true},    // a result it cannot use
        {20, 1, 4, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        T_Uc* uc = contact(("r" + std::to_string(n++)).c_str());
        uc->connect_result = c.call;
        uc->message_result = c.message;
        uc->result_time = com_local_time() - c.age_s;
        com_uc_get_acl(uc);
        EXPECT_EQ(calls("cim_get_acl_begin " + std::string(uc->uid.name.name) + " 1"), c.asks ? 1 : 0);
        // Usable results are applied at once, so call result 4 shows as kStst_Blocked. When the
        // service is asked, the contact keeps its starting status until an answer comes.
        EXPECT_EQ(uc->status, c.asks ? int{kStst_Disconnected} : int{kStst_Blocked});
    }
    T_Uc* none = contact("none");
    com_uc_get_acl(none);   // no results yet
    // The three calls are those of the rows that ask, so a contact without results adds none.
    EXPECT_EQ(calls("cim_get_acl_begin"), 3);
}

TEST_F(ContactMenu, PlainQueries)
{
    T_Uc* uc = contact("bob");
    uc->peer_platform = 2;
    EXPECT_TRUE(com_uc_is_mobile(uc));
    uc->peer_platform = 1;
    EXPECT_FALSE(com_uc_is_mobile(uc));
    // The -1 is a value com_connected never reports, so a 1 afterwards must have been written by
    // it.
    int32_t guest = -1;
    g_myID.flags = kIdFlagGuest;
    com_connected(&guest);
    EXPECT_EQ(guest, 1);
    EXPECT_EQ(com_logged_in(), 1);
    // These marker values show whether com_get_public_addr wrote to its outputs. It leaves both
    // alone until the endpoint has an address and a port.
    uint32_t address = 5;
    uint16_t port = 6;
    com_get_public_addr(&address, &port);
    EXPECT_EQ(address, 5u);   // nothing reported yet
    EXPECT_EQ(port, 6);
    state().public_ep = T_TtpEp{0x0A000009, 0, 0};
    com_get_public_addr(&address, &port);
    EXPECT_EQ(address, 5u);   // half an endpoint is not taken
    state().public_ep = T_TtpEp{0x0A000009, 9941, 0};
    com_get_public_addr(&address, &port);
    EXPECT_EQ(address, 0x0A000009u);
    EXPECT_EQ(port, 9941);
    com_set_comment("away");
    com_room_leave();
    EXPECT_EQ(calls("com_pl_set_comment away"), 1);
    EXPECT_EQ(calls("com_pl_room_leave"), 1);
}

}  // namespace
