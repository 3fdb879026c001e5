// Typed chat lines on their way out ("*open", broadcast, place, message
// target, declined), the chat input's status line, file offers by chat
// message, contact pictures and icons, and the client's start-up and
// delayed logon.
#include "session/send_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/reg_config.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/file_transfer_messages.h"
#include "session/user_statements.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/session/cfg_fakes.h"
#include "tests/support/session/ft_world.h"
#include "tests/support/session/session_world.h"
#include "video/vp_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the typed-line tests. send passes a line to com_send_message and brings back what it
// returned and wrote, while connect and target put a contact into the state that decides the
// line's route.
class ChatSending : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        ft_fake::reset();
        bob = contact("bob");
    }
    void TearDown() override
    {
        // Broadcast mode is a global that outlives the fixture, so it is cleared here; left on, it
        // would turn the next test's lines into broadcasts.
        com_set_broadcast_chat_mode(0);
        SessionWorld::TearDown();
    }
    // Both connection pointers get the same object, so code that goes through tc and code that
    // goes through tc_client reach the same peer.
    void connect(T_Uc* uc, uint32_t cid)
    {
        uc->st = kUcst_Connected;
        uc->tc = uc->tc_client = tc(cid);
    }
    // ASSERT_TRUE in a void helper leaves just the helper: after a failure here the calling test
    // goes on without a target.
    void target(T_Uc* uc) { ASSERT_TRUE(com_message_button_create(uc, 1, 1, 0)); }

    struct Sent {
        int32_t result;
        std::string text, sender;
        uint32_t id;
    };
    // The line is copied into a writable buffer because com_send_message may replace it in place.
    // sender starts as "unset" and the id as 99, so a value the call failed to write shows up in
    // the comparison.
    Sent send(const char* line, uint32_t place = 0)
    {
        Sent s{};
        char text[64], sender[32] = "unset";
        strncpyn(text, line, sizeof text);
        s.id = 99;
        s.result = com_send_message(place, text, sizeof text, sender, sizeof sender, &s.id);
        s.text = text;
        s.sender = sender;
        return s;
    }
    // kind sits at index 4, the byte LinesGoWhereTheyBelong reads back to build its "remote 1"
    // entry.
    static Bytes remote_ctrl(uint8_t kind) { return {kUserSt_RemoteCtrl, 0, 0, 4, kind, 0, 0, 0}; }

    T_Uc* bob = nullptr;
};

TEST_F(ChatSending, LinesGoWhereTheyBelong)
{
    // One row is one routing decision: the flags set the scene, the rest is what the window shows
    // and the single send that may be recorded.
    struct Case {
        const char* what;
        const char* line;
        uint32_t place;
        bool target, connected, broadcast, fails;
        int32_t result;
        const char* text;     // what the window shows
        const char* sender;
        const char* routed;   // the one recorded send, or "" for none
    };
    // Rows overlap on purpose to pin the precedence: broadcast beats both place 77 and the target,
    // and place 77 beats a targeted bob. A failed place message is still recorded as a call, while
    // a failed message to the target leaves no record, hence its empty route. The last row has bob
    // connected but not targeted, and the line is declined with 0.
    const Case cases[] = {
        {"*OPEN to a target not connected", "*OPEN", 0, true, false, false, false, 1, "bob is not connected", "alice",
         ""},
        {"*open to a connected target", "*open", 0, true, true, false, false, 1, "Open chat request pending...",
         "alice", "remote 1"},
        {"broadcast wins over the target", "all hands", 0, true, true, true, false, 1, "all hands",
         "ADMIN BROADCAST", "com_pl_broadcast all hands 0"},
        {"broadcast wins over a place", "all hands", 77, false, false, true, false, 1, "all hands", "ADMIN BROADCAST",
         "com_pl_broadcast all hands 0"},
        {"a place's tab", "hi room", 77, true, false, false, false, 1, "hi room", "alice",
         "cds_node_msg_begin hi room 77"},
        {"a place's tab, not queued", "hi room", 77, false, false, false, true, 1, "hi room", "send failed",
         "cds_node_msg_begin hi room 77"},
        {"the message target", "hello bob", 0, true, true, false, false, 1, "hello bob", "alice", "message 3 hello bob"},
        {"the message target, not queued", "hello bob", 0, true, false, false, true, 1, "hello bob", "send failed",
         ""},
        {"public tab, nobody targeted", "hello all", 0, false, true, false, false, 0, "hello all", "alice", ""},
    };
    // Counts up for each connected row, so no two rows share a connection id (10, 11, 12, 13).
    int cid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fakes pile up their records, so they are emptied for each row; otherwise the exact
        // counts below would include earlier rows.
        session_fake::reset();
        ft_fake::reset();
        core_fake::sent.clear();
        // Target and connection state live outside the fakes: the previous row's target is
        // released and bob set idle before this row's flags are applied.
        com_message_button_up(com_message_target(), 0);
        bob->st = kUcst_Idle;
        if (c.connected) connect(bob, cid++);
        if (c.target) target(bob);
        com_set_broadcast_chat_mode(c.broadcast ? 1 : 0);
        // One flag fails both the place message and the presence message, so a row need not say
        // which route it expects to fail.
        cfg_fake::state().node_msg_ok = !c.fails;
        ft_fake::state().message_ok = !c.fails;

        Sent s = send(c.line, c.place);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.sender, c.sender);
        // Holds for the declined line too: the reset happens whichever way the line goes.
        EXPECT_EQ(calls("com_reset_services"), 1);

        // Records of every route are gathered in one list, so a size of one shows both that the
        // line went out and that it took no second route as well.
        std::vector<std::string> routed;
        for (const auto& m : core_fake::sent)
            if (m.data.size() >= 5 && m.data[0] == kUserSt_RemoteCtrl) routed.push_back("remote " + std::to_string(m.data[4]));
        for (const std::string& m : ft_fake::state().messages) routed.push_back("message " + m);
        // rfind with position 0 matches a prefix; the whole recorded line, arguments included, is
        // compared further down.
        for (const char* p : {"com_pl_broadcast", "cds_node_msg_begin"})
            for (const std::string& line : session_fake::state().calls)
                if (line.rfind(p, 0) == 0) routed.push_back(line);
        if (c.routed[0]) {
            ASSERT_EQ(routed.size(), 1u);
            EXPECT_EQ(routed[0], c.routed);
        } else {
            // The streamed routed[0] is evaluated only when the expectation fails, which means the
            // list has an entry; an empty list is not indexed.
            EXPECT_TRUE(routed.empty()) << routed[0];
        }
        if (!ft_fake::state().messages.empty()) {
            EXPECT_EQ(ft_fake::state().message_users[0], "bob");
            EXPECT_EQ(s.id, 1u);   // the archive id of the presence message
        } else {
            // Without a presence message the 99 that send put in must have become 0, also when the
            // line was declined or failed.
            EXPECT_EQ(s.id, 0u);
        }
    }
}

TEST_F(ChatSending, OpenRequestIsAnsweredByThePeersChatWindow)
{
    connect(bob, 7);
    T_Uc* carol = contact("carol", 101);
    connect(carol, 8);
    T_Uc* dave = contact("dave", 102);   // not connected: asked nothing
    ASSERT_NE(dave, nullptr);
    // Without a target every connected contact is asked.
    Sent s = send("*Open");
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.text, "Open chat request pending...");
    ASSERT_EQ(core_fake::sent.size(), 2u);
    for (const auto& m : core_fake::sent) EXPECT_EQ(m.data, remote_ctrl(1));
    // bob's window answers.
    Bytes reply = remote_ctrl(1);
    // The heap block is exactly as long as the reply, so a parser reading past the end leaves the
    // allocation, where a memory checker can notice it.
    auto held = std::make_unique<uint8_t[]>(reply.size());
    std::copy(reply.begin(), reply.end(), held.get());
    com_user_proc_reply(bob->tc, bob, held.get(), held.get() + reply.size());
    EXPECT_EQ(calls("VT_com_display_message bob has opened chat window"), 1);
}

TEST_F(ChatSending, NoTextIsTakenAndTheIdStillCleared)
{
    uint32_t id = 5;
    char sender[32] = "";
    // A null text counts as handled (1), which keeps the window from sending it on. The id is
    // cleared before that return, but com_reset_services is not reached.
    EXPECT_EQ(com_send_message(0, nullptr, 0, sender, sizeof sender, &id), 1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(calls("com_reset_services"), 0);
    // The not-connected notice is cut to the caller's buffer.
    target(bob);
    // Twelve bytes hold eleven characters and the terminator, which cuts "bob is not connected"
    // after the space. The call below also shows that a null sender and a null id are accepted.
    char text[12] = "*open";
    EXPECT_EQ(com_send_message(0, text, sizeof text, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(text, "bob is not ");
}

TEST_F(ChatSending, BroadcastModeMakesThePublicTabCurrent)
{
    target(bob);
    com_set_broadcast_chat_mode(1);
    EXPECT_EQ(g_chat_broadcast, 1);
    EXPECT_EQ(action_fake::state().current_tab, 0);
    com_set_broadcast_chat_mode(0);
    EXPECT_EQ(g_chat_broadcast, 0);
}

TEST_F(ChatSending, StatusLineNamesWhoListens)
{
    // Only place 77 gets a title; 78 has none and falls back to "channel".
    cfg_fake::state().join_titles[77] = "Plaza/Room";
    struct Case {
        const char* what;
        int32_t to_all;
        uint32_t place;
        bool target;
        int32_t size;
        const char* line;
    };
    // The first row sets to_all, a place and a target together and to_all wins; in the second the
    // place wins over the target. In the last, ten bytes leave room for nine characters, "Ready,
    // me".
    const Case cases[] = {
        {"to all", 1, 77, true, 64, "Ready, message to all connections"},
        {"a place with a title", 0, 77, true, 64, "Ready, message to Plaza/Room"},
        {"a place without one", 0, 78, true, 64, "Ready, message to channel"},
        {"the message target", 0, 0, true, 64, "Ready, message to bob"},
        {"nobody", 0, 0, false, 64, "No one listening"},
        {"a short buffer", 0, 77, false, 10, "Ready, me"},
    };
    for (const Case& c : cases) {
        com_message_button_up(com_message_target(), 0);
        if (c.target) target(bob);
        // The old content makes a call that writes nothing fail the comparison.
        char out[64] = "stale";
        com_get_chat_status(c.to_all, c.place, out, c.size);
        EXPECT_STREQ(out, c.line) << c.what;
    }
}

TEST_F(ChatSending, OwnNameIsTheGuestsNicknameOnAGuestLogon)
{
    EXPECT_STREQ(com_get_my_name(), "alice");
    // On a guest logon the name comes from logon_name instead of the own name, and its quotation
    // marks are part of the result.
    strcpy(g_myID.logon_name.name, "\"visitor\"");
    g_myID.flags = kIdFlagGuest;
    EXPECT_STREQ(com_get_my_name(), "\"visitor\"");
    char domain[8];
    com_get_default_domain(domain, sizeof domain);
    EXPECT_STREQ(domain, "example");   // cut to the buffer
}

// ---- File offers ----

class FileOffers : public FtWorld {
protected:
    void SetUp() override
    {
        FtWorld::SetUp();
        char out[256];
        ASSERT_EQ(com_make_client_path(out, "alice", "outbox"), 1);
        ASSERT_TRUE(make_file(user("outbox:report.pdf"), pattern(3000)));
    }
    // Names come in the order the messages were recorded, so comparing with a list checks the
    // order as well as the recipients.
    std::vector<std::string> offered_to() const { return ft_fake::state().message_users; }
};

TEST_F(FileOffers, GoToTheContactOrEveryConnectedOne)
{
    // dave stays idle, so the row without a contact has someone to pass over: it must reach bob
    // and carol alone.
    T_Uc* idle = contact("dave", 120);
    ASSERT_NE(idle, nullptr);
    struct Case {
        const char* what;
        uint8_t version;
        T_Uc* uc;
        bool offered;
        std::vector<std::string> to;
    };
    // 41 and 42 lie on either side of kServerFileOffers, so the first version that carries offers
    // is shown to be accepted.
    const Case cases[] = {
        {"a server before file offers", 41, bob, false, {}},
        {"one contact", 42, bob, true, {"bob"}},
        {"every connected contact", 42, nullptr, true, {"bob", "carol"}},
    };
    for (const Case& c : cases) {
        ft_fake::reset();
        g_cim_state.server_version = c.version;
        EXPECT_EQ(com_send_file_message(c.uc, user("outbox:report.pdf").c_str()), c.offered) << c.what;
        EXPECT_EQ(offered_to(), c.to) << c.what;
    }
    // Nobody connected: nothing offered.
    ft_fake::reset();
    // With both former recipients idle the call must return false, not report success for an offer
    // that reached nobody.
    bob->st = carol->st = kUcst_Idle;
    EXPECT_FALSE(com_send_file_message(nullptr, user("outbox:report.pdf").c_str()));
    EXPECT_TRUE(offered_to().empty());
}

TEST_F(FileOffers, PickedFileIsOfferedAndACanceledPickOffersNothing)
{
    // sm_select_file_message is called directly because the weak com_select_file_message in front
    // of it can be replaced by a recording fake.
    sm_select_file_message(bob);   // the dialog was canceled
    EXPECT_EQ(session_fake::count("ui_com_select_read_path * 301"), 1);
    EXPECT_TRUE(offered_to().empty());
    cfg_fake::state().selected_path = user("outbox:report.pdf");
    sm_select_file_message(bob);
    EXPECT_EQ(offered_to(), std::vector<std::string>{"bob"});
    // An old server is not even asked for a file.
    g_cim_state.server_version = 41;
    // Emptied so that the count below sees this call alone; zero means the server version is
    // checked before the dialog opens.
    session_fake::state().calls.clear();
    sm_select_file_message(bob);
    EXPECT_EQ(session_fake::count("ui_com_select_read_path"), 0);
}

TEST_F(FileOffers, ClickOnOwnLineOpensTheSentItem)
{
    ASSERT_TRUE(com_message_button_create(bob, 1, 1, 0));
    ASSERT_EQ(com_user_ft_message_uc(bob, 'F', user("outbox:report.pdf").c_str()), 1);
    uint32_t id = 0;
    uint8_t type = 0;
    char name[64];
    uint32_t kb = 0;
    const std::string& text = ft_fake::state().messages[0];
    // The fake records a message as a digit, a space and the text, as in "3 hello bob"; the offset
    // of 2 skips that prefix here and in the line below.
    ASSERT_TRUE(com_user_ft_message_parse_id(text.c_str() + 2, static_cast<int32_t>(text.size() - 2), &id, &type,
                                             name, &kb));
    std::string line = text.substr(2);
    LogCapture log;
    // The own line names this user by name, or by the user address our
    // offers' lines carry.
    char address[24];
    com_string_from_uname(address, &g_myID.names[0]);
    // If both were the same string, the second pass of the loop would repeat the first and prove
    // nothing about the address form.
    ASSERT_NE(std::string(address), std::string(com_get_my_name()));
    for (const char* sender : {com_get_my_name(), static_cast<const char*>(address)}) {
        SCOPED_TRACE(sender);
        // Cleared on each pass, so the single entry expected below belongs to this click.
        ft_fake::state().navigated.clear();
        com_chat_click_file(sender, id, type, 0, line.c_str(), static_cast<int32_t>(line.size() + 1));
        ASSERT_EQ(ft_fake::state().navigated.size(), 1u) << "the sent item opens";
        EXPECT_NE(ft_fake::state().navigated[0].find("report.pdf"), std::string::npos);
    }
    EXPECT_EQ(log.count("com_chat_click_file"), 2);
}

// ---- Pictures and icons ----

class Pictures : public ChatSending {
protected:
    // picture borrows the memory of the fixture's pixels vector, which must not be resized while
    // picture is in use. The sizes agree: 160 pixels of 4 bytes make 640 bytes a row, and 120 rows
    // make 76800.
    void SetUp() override
    {
        ChatSending::SetUp();
        picture.pixels = pixels.data();
        picture.width = 160;
        picture.height = 120;
        picture.depth = 32;
        picture.row_bytes = 640;
    }
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 120, 0x40);
    T_VP_Image picture{};
};

TEST_F(Pictures, FirstAndEvery128thPictureBecomeTheIcon)
{
    std::vector<int> icon_at;
    for (int n = 1; n <= 300; n++) {
        int before = calls("uc_db_save_icon");
        com_save_icon(bob, &picture);
        if (calls("uc_db_save_icon") > before) icon_at.push_back(n);
    }
    // com_save_icon tests the count before adding the new picture: 0, 128 and 256 are multiples of
    // 128, so pictures 1, 129 and 257 become icons.
    EXPECT_EQ(icon_at, (std::vector<int>{1, 129, 257}));
    // The conversion runs for the three icon pictures only, not for the other 297.
    EXPECT_EQ(calls("VP_YUV_to_RGB"), 3);
    EXPECT_EQ(calls("uc_db_save_icon bob 32 120"), 3);
    EXPECT_EQ(bob->pictures, 300u);
    // A picture without pixels, or no contact, counts nothing.
    T_VP_Image empty{};
    com_save_icon(bob, &empty);
    com_save_icon(bob, nullptr);
    com_save_icon(nullptr, &picture);
    EXPECT_EQ(bob->pictures, 300u);
}

TEST_F(Pictures, LastPictureIsKeptOnlyAfterOneWasCounted)
{
    struct Case {
        const char* what;
        uint32_t counted;
        bool pixels;
        uint16_t height, depth;
        const char* stored;   // the uc_db_save_image line, "" for none
    };
    // Any count above zero will do, as the 5 shows. The stored line carries format 2 for 32 bits
    // and 1 for 16; both sizes are 120 rows of 640 bytes, 76800, because the row length is not
    // changed with the depth.
    const Case cases[] = {
        {"nothing counted yet", 0, true, 120, 32, ""},
        {"no pixels", 1, false, 120, 32, ""},
        {"no rows", 1, true, 0, 32, ""},
        {"32-bit", 1, true, 120, 32, "uc_db_save_image bob 2 76800 120"},
        {"16-bit", 5, true, 120, 16, "uc_db_save_image bob 1 76800 120"},
        {"4-bit gray has no stored form", 1, true, 120, 4, ""},
    };
    for (const Case& c : cases) {
        session_fake::reset();
        bob->pictures = c.counted;
        // A copy is altered, so one row's missing pixels or odd depth does not reach the next.
        T_VP_Image p = picture;
        p.pixels = c.pixels ? pixels.data() : nullptr;
        p.height = c.height;
        p.depth = c.depth;
        sm_save_image(bob, &p);
        const bool stored = c.stored[0] != 0;
        EXPECT_EQ(calls("uc_db_save_image"), stored ? 1 : 0) << c.what;
        if (stored) {
            EXPECT_EQ(calls(c.stored), 1) << c.what;
        }
        // Picture and icon are stored together or not at all: each refusal in sm_save_image comes
        // before both writes.
        EXPECT_EQ(calls("uc_db_save_icon"), stored ? 1 : 0) << c.what;
    }
}

TEST_F(Pictures, OwnIconComesFromTheLocalPicture)
{
    T_Uc* own = contact("alice", kOwnAccount);
    // Refused before counting, so the later call with a real picture is still the contact's first
    // and yields an icon.
    com_save_local_icon(own);   // no camera picture yet
    EXPECT_EQ(calls("uc_db_save_icon"), 0);
    cfg_fake::state().local_picture = &picture;
    com_save_local_icon(own);
    EXPECT_EQ(calls("uc_db_save_icon alice 32 120"), 1);
}

TEST_F(Pictures, StoredPictureLoadsIntoThePixelsAlone)
{
    // Any non-null address serves here: the planes are not read, they just have to be seen cleared
    // after the load.
    uint8_t planes[3];
    picture.y = &planes[0];
    picture.u = &planes[1];
    picture.v = &planes[2];
    int16_t w = 0, h = 0;
    ASSERT_TRUE(com_load_image(bob, &picture, &w, &h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(picture.y, nullptr);
    EXPECT_EQ(picture.u, nullptr);
    EXPECT_EQ(picture.v, nullptr);
    EXPECT_EQ(calls("uc_db_load_image bob 32"), 1);
    cfg_fake::state().image_stored = false;
    EXPECT_FALSE(com_load_image(bob, &picture, &w, &h));
    EXPECT_FALSE(com_load_image(nullptr, &picture, &w, &h));
    picture.pixels = nullptr;
    EXPECT_FALSE(com_load_image(bob, &picture, &w, &h));
    // The successful load and the one with nothing stored reach the database; a null contact or
    // null pixels return before it.
    EXPECT_EQ(calls("uc_db_load_image"), 2);
}

// ---- Start-up and delayed logon ----

class StartUp : public SessionWorld {
protected:
    void TearDown() override
    {
        // The logon request and g_com_client_init are globals, so both are put back for the next
        // test.
        com_reg_config_free();
        g_com_client_init = 0;
        SessionWorld::TearDown();
    }
    // Stands in for a logon document. Freeing first keeps an earlier request's due time from
    // carrying over, and the set flag is needed because the start-up code ignores the other fields
    // without it.
    static void pending(uint8_t background, uint32_t wait)
    {
        com_reg_config_free();
        g_com_reg_config.background = background;
        g_com_reg_config.wait = wait;
        g_com_reg_config_set = true;
    }
};

TEST_F(StartUp, OpensTheAddressBookAndStartsTheLogon)
{
    struct Case {
        const char* what;
        bool document;
        uint8_t background;
        int32_t show;
        const char* logon;
    };
    // Without a document the caller's choice is passed through. A background document overrides
    // it: show is 1, yet the logon gets 0.
    const Case cases[] = {
        {"no document", false, 0, 1, "com_register_logon - 1"},
        {"no document, no dialog asked", false, 0, 0, "com_register_logon - 0"},
        {"a document", true, 0, 1, "com_register_logon - 1"},
        {"a background document", true, 1, 1, "com_register_logon - 0"},
    };
    for (const Case& c : cases) {
        session_fake::reset();
        com_reg_config_free();
        g_com_client_init = 0;
        if (c.document) pending(c.background, 0);
        EXPECT_EQ(com_ui_bg_launch(), c.background) << c.what;
        com_ui_client_init(c.show);
        // Exactly two calls, the address book first and the logon second. The assertion also
        // guards the indexing below.
        ASSERT_EQ(session_fake::state().calls.size(), 2u) << c.what;
        EXPECT_EQ(session_fake::state().calls[0].rfind("com_ab_open", 0), 0u) << c.what;
        EXPECT_EQ(session_fake::state().calls[1], c.logon) << c.what;
        EXPECT_EQ(g_com_client_init, 1) << c.what;
    }
}

TEST_F(StartUp, DelayedLogonFiresOnceWhenItsTimeHasCome)
{
    // wait is set but due is still 0, the state between reading the document and the logon start's
    // stamp.
    pending(0, 30);
    // Not stamped by the logon start yet: its time is unknown.
    EXPECT_EQ(com_delayed_logon(5), 5);
    EXPECT_EQ(calls("com_register_logon"), 0);
    g_com_reg_config.due = com_local_time() + 30;
    // After 29 of 30 seconds, now minus due is -1 and the request keeps waiting; one second later
    // it is 0, which no longer counts as negative, and the logon starts.
    advance_s(29);
    EXPECT_EQ(com_delayed_logon(-1), -1);
    EXPECT_EQ(calls("com_register_logon"), 0);
    advance_s(1);
    LogCapture log;
    EXPECT_EQ(com_delayed_logon(7), 7);
    EXPECT_EQ(calls("com_register_logon - 1"), 1);
    EXPECT_EQ(log.count("com_ui_delayed_logon"), 1);
    // The cleared wait is what makes the request fire once: a later pass returns at the first
    // check, as the call 60 seconds on shows.
    EXPECT_EQ(g_com_reg_config.wait, 0u);
    EXPECT_TRUE(g_com_reg_config_set);   // the logon start takes the rest
    advance_s(60);
    com_delayed_logon(0);
    EXPECT_EQ(calls("com_register_logon"), 1);

    pending(1, 10);
    g_com_reg_config.due = com_local_time() + 10;
    // One second past due: the upkeep need not hit the exact moment. The background request then
    // logs on with 0, without the dialog.
    advance_s(11);
    com_delayed_logon(0);
    EXPECT_EQ(calls("com_register_logon - 0"), 1);
    // Without a request nothing happens.
    com_reg_config_free();
    com_delayed_logon(0);
    // The total stays at two, one logon for each of the two requests.
    EXPECT_EQ(calls("com_register_logon"), 2);
}

}  // namespace
