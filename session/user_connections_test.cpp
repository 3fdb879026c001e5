// The transport's events on a contact's connections: which connection
// survives an end or a refusal, when the call itself ends and how it says
// so, what a dropped duplicate's events still do, and releasing a contact
// with unread messages.
#include "session/user_connections.h"

#include <gtest/gtest.h>

#include "addressbook/uc_db.h"
#include "session/cc_ops.h"
#include "session/session_actions.h"
#include "tests/support/session/session_world.h"

namespace {

class UserConnections : public SessionWorld {};

TEST_F(UserConnections, EndsAndRefusalsKeepTheCallOnASurvivorOrEndIt)
{
    enum Which { kNone, kClient, kServer };
    struct Case {
        const char* what;
        int32_t event;
        Which on;               // the connection the event is for
        bool client, server;    // the connections the contact holds
        uint8_t st, fst;
        Which tc_after;
        uint8_t st_after, fst_after;
        int status_after;       // -1: unchanged
        int16_t sound;          // -1: none
        bool released;
    };
    const Case cases[] = {
        {"a time-out on the accepted connection while ours stands", kMsg_Timeout, kServer, true, true,
         kUcst_Connected, kUcst_Idle, kClient, kUcst_Connected, kUcst_Idle, -1, -1, false},
        {"a time-out on the only connection", kMsg_Timeout, kClient, true, false, kUcst_Connected, kUcst_Idle, kNone,
         kUcst_Idle, kUcst_Idle, kStst_Dropped, kSound_ConnectTimeout, false},
        {"a disconnect of the only connection", kMsg_Disconnected, kServer, false, true, kUcst_Connected,
         kUcst_Idle, kNone, kUcst_Idle, kUcst_Idle, kStst_Disconnected, kSound_ConnectEnd, false},
        {"a disconnect under a running file connection only", kMsg_Disconnected, kClient, true, false, kUcst_Idle,
         kUcst_ConnectAccepted, kNone, kUcst_Idle, kUcst_Idle, -1, -1, true},
        {"a refusal with the accepted connection alive", kMsg_Refused, kClient, true, true,
         kUcst_RemoteResponsePending, kUcst_Idle, kServer, kUcst_RemoteResponsePending, kUcst_Idle, -1, -1, false},
        {"a refusal with nothing else", kMsg_Refused, kClient, true, false, kUcst_RemoteResponsePending, kUcst_Idle,
         kNone, kUcst_Idle, kUcst_Idle, kStst_Disconnected, kSound_ResponseRefuse, false},
        {"an aborted connect", kMsg_ConnectAborted, kClient, true, true, kUcst_ConnectAccepted, kUcst_Idle, kServer,
         kUcst_ConnectAccepted, kUcst_Idle, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_fake::reset();
        T_Uc* uc = contact("bob");
        ASSERT_NE(uc, nullptr);
        T_ComTtpTc* client = c.client ? tc(11) : nullptr;
        T_ComTtpTc* server = c.server ? tc(12) : nullptr;
        for (T_ComTtpTc* t : {client, server})
            if (t) t->owner = uc;
        uc->tc_client = client;
        uc->tc_server = server;
        uc->tc = c.on == kClient ? client : server;
        uc->st = c.st;
        uc->fst = c.fst;
        uc->status = kStst_Connected;
        T_TtpMsg msg{};
        const size_t returned = core_fake::returned.size();
        T_ComTtpTc* target = c.on == kClient ? client : server;

        com_user_connect_handler(target, &msg, uc, c.event, nullptr, 0, nullptr, 0);

        if (c.released) {
            EXPECT_EQ(uc->st, kUcst_Deleted);
            uc_db_active_cleanup();
            continue;
        }
        EXPECT_EQ(uc->tc, c.tc_after == kClient ? client : c.tc_after == kServer ? server : nullptr);
        EXPECT_EQ(uc->st, c.st_after);
        EXPECT_EQ(uc->fst, c.fst_after);
        EXPECT_EQ(uc->status, c.status_after < 0 ? kStst_Connected : c.status_after);
        if (c.sound < 0) {
            EXPECT_TRUE(session_fake::state().sounds.empty());
        } else {
            EXPECT_EQ(session_fake::state().sounds, std::vector<int16_t>{c.sound});
        }
        // Refusals and aborts give their reply handle back.
        const bool gives_back = c.event == kMsg_Refused || c.event == kMsg_ConnectAborted;
        EXPECT_EQ(core_fake::returned.size() - returned, gives_back ? 1u : 0u);
        uc->tc = uc->tc_client = uc->tc_server = nullptr;
        forget(uc);
    }
}

TEST_F(UserConnections, ADroppedDuplicatesEventsTouchNoContactButGiveTheReplyBack)
{
    T_Uc* uc = contact("bob");
    ASSERT_NE(uc, nullptr);
    T_ComTtpTc* kept = tc(21);
    T_ComTtpTc* dropped = tc(22);   // its user cleared when it was dropped
    kept->owner = uc;
    uc->tc = uc->tc_client = kept;
    uc->st = kUcst_Connected;
    for (int32_t event : {kMsg_Reply, kMsg_Accepted, kMsg_Refused, kMsg_Aborted}) {
        SCOPED_TRACE(event);
        T_TtpMsg msg{};
        core_fake::returned.clear();
        // The context is the contact the duplicate was made for.
        com_user_connect_handler(dropped, &msg, uc, event, nullptr, 0, nullptr, 0);
        EXPECT_EQ(core_fake::returned, std::vector<T_TtpMsg*>{&msg});
        EXPECT_EQ(uc->tc, kept);
        EXPECT_EQ(uc->tc_client, kept);
        EXPECT_EQ(uc->st, kUcst_Connected);
    }
}

// Quitting closes the session while the disconnect statements it sent are
// still unanswered; their answers, and the events of a connection a contact
// had let go of, arrive after the contacts' records are gone.
TEST_F(UserConnections, EventsAfterTheSessionClosedNameNoContact)
{
    T_Uc* uc = contact("bob");
    ASSERT_NE(uc, nullptr);
    T_ComTtpTc* client = tc(31);
    client->owner = uc;
    uc->tc = uc->tc_client = client;
    uc->st = kUcst_Connected;

    com_user_close_all();
    EXPECT_EQ(client->owner, nullptr);
    EXPECT_EQ(core_fake::forgotten_users, std::vector<const void*>{uc});
    ASSERT_FALSE(core_fake::sent.empty());   // the disconnect statement, answered later
    EXPECT_EQ(core_fake::sent.back().context, uc);
    uc_db_delete();

    for (int32_t event : {kMsg_Reply, kMsg_Accepted, kMsg_Refused, kMsg_Aborted, kMsg_ConnectAborted}) {
        SCOPED_TRACE(event);
        T_TtpMsg msg{};
        core_fake::returned.clear();
        com_user_connect_handler(client, &msg, uc, event, nullptr, 0, nullptr, 0);
        EXPECT_EQ(core_fake::returned, std::vector<T_TtpMsg*>{&msg});
    }
}

TEST_F(UserConnections, AContactWithUnreadMessagesIsListedAsMissedOnceHoweverOftenReleased)
{
    for (int round = 0; round < 3; round++) {
        T_Uc* uc = contact("bob");
        ASSERT_NE(uc, nullptr);
        uc->unread = 3;
        com_user_delete_uc(uc);
        com_user_delete_uc(uc);   // already released: nothing more
        uc_db_active_cleanup();
    }
    int listed = 0;
    for (T_UcMissed* m = uc_db_missed_next(nullptr, false); m != nullptr; m = uc_db_missed_next(m, false)) listed++;
    EXPECT_EQ(listed, 1);
}

}  // namespace
