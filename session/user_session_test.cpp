// Opening and closing the local user session: one open per identity, the
// earlier user's data closed first, the closing order, the encryption
// preference off for the run but kept in the user's settings, and the
// playback identity standing in for the own one until it is put back.
#include "session/user_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addressbook/uc_db.h"
#include "core/com_identity.h"
#include "session/cc_ops.h"
#include "session/data_key.h"
#include "session/user_connections.h"
#include "session/user_settings.h"
#include "tests/support/session/session_world.h"

namespace {

class UserSession : public SessionWorld {
protected:
    void SetUp() override
    {
        SessionWorld::SetUp();
        strcpy(g_myID.folder, "alice-7");
        com_client_make_null_id(&g_null_id);
    }
    void TearDown() override
    {
        com_user_delete();
        com_user_encrypt_set(false);
        SessionWorld::TearDown();
    }
    // The recorded calls that start with one of these names, in order.
    static std::vector<std::string> seen(const std::vector<std::string>& names)
    {
        std::vector<std::string> out;
        for (const std::string& c : session_fake::state().calls)
            for (const std::string& n : names)
                if (c.rfind(n, 0) == 0) out.push_back(c);
        return out;
    }
    static T_Identity identity(const char* name, const char* folder, uint32_t account)
    {
        T_Identity id = g_myID;
        strcpy(id.names[0].name, name);
        strcpy(id.folder, folder);
        id.account_id = account;
        return id;
    }
};

TEST_F(UserSession, OpensTheIdentitysDataOnceAndClosesAnEarlierUsersFirst)
{
    ASSERT_TRUE(com_user_new(&g_myID));
    EXPECT_STREQ(com_user_current_name()->name, "alice");
    EXPECT_STREQ(com_user_current_domain(), "example.org");
    EXPECT_NE(com_user_ak_lu_get(), nullptr);
    // Whatever was open before is closed first.
    const std::vector<std::string> open_again = {"com_ab_delete - 0 0", "com_user_ft_shutdown 0",
                                                 "com_ab_new example.org", "com_ab_open - 0 0", "com_user_ft_init 0"};
    EXPECT_EQ(seen({"com_ab_", "com_user_ft_"}), open_again);
    T_Uc* bob = contact("bob");
    ASSERT_NE(bob, nullptr);
    bob->st = kUcst_Connected;

    // The same identity again changes nothing.
    session_fake::reset();
    EXPECT_TRUE(com_user_new(&g_myID));
    EXPECT_TRUE(session_fake::state().calls.empty());
    EXPECT_EQ(bob->st, kUcst_Connected);

    // Another user: alice's call ends and her data closes before carol's opens.
    const T_Identity carol = identity("carol", "carol-8", 8);
    ASSERT_TRUE(com_user_new(&carol));
    EXPECT_EQ(sounds(kSound_ConnectEnd), 1);
    EXPECT_EQ(seen({"com_ab_", "com_user_ft_"}), open_again);
    EXPECT_STREQ(com_user_current_name()->name, "carol");
    EXPECT_NE(com_user_ak_lu_get(), nullptr);
    EXPECT_NE(contact("dave"), nullptr);
}

TEST_F(UserSession, ClosingTakesEverythingDownInOrder)
{
    ASSERT_TRUE(com_user_new(&g_myID));
    T_Uc* bob = contact("bob");
    ASSERT_NE(bob, nullptr);
    bob->st = kUcst_Connected;
    bob->chat_tab = 3;
    session_fake::reset();

    com_user_delete();
    // The chat output is detached, the call ended, the contacts closed
    // (releasing bob's tab), then the address book, the dialogs, the
    // invitation and file transfer.
    EXPECT_EQ(seen({"av_UI_ChatOutputSet", "av_UI_ChatOutputDelete", "com_pl_set_call_busy_connect", "com_ab_",
                    "ui_com_", "com_set_", "com_user_ft_shutdown"}),
              (std::vector<std::string>{"av_UI_ChatOutputSet 0", "com_pl_set_call_busy_connect 0",
                                        "av_UI_ChatOutputDelete 3", "com_ab_delete - 0 0",
                                        "ui_com_invite_close_dialog 0", "ui_com_fto_close_dialog 0",
                                        "com_set_invite_pass 0",
                                        "com_set_home_room 0", "com_user_ft_shutdown 0"}));
    EXPECT_EQ(sounds(kSound_ConnectEnd), 1);
    EXPECT_EQ(com_user_ak_lu_get(), nullptr);
    EXPECT_STREQ(com_user_current_name()->name, "");
    EXPECT_STREQ(com_user_current_domain(), "");
    EXPECT_EQ(contact("bob"), nullptr);   // no contacts database open

    // Closing again finds nothing left to close.
    session_fake::reset();
    com_user_delete();
    EXPECT_EQ(sounds(kSound_ConnectEnd), 0);
}

TEST_F(UserSession, EncryptionIsOffForTheRunAfterClosingButStaysStored)
{
    ASSERT_TRUE(com_user_new(&g_myID));
    EXPECT_FALSE(com_user_encrypt_get());   // a new user's settings: off
    com_user_settings_encrypt_set(true);
    com_user_encrypt_set(true);

    com_user_delete();
    EXPECT_FALSE(com_user_encrypt_get());
    EXPECT_TRUE(com_user_settings_encrypt_get());

    ASSERT_TRUE(com_user_new(&g_myID));   // read back from the user's folder
    EXPECT_TRUE(com_user_encrypt_get());
    EXPECT_TRUE(com_user_settings_encrypt_get());

    // Another user's folder has its own settings.
    const T_Identity carol = identity("carol", "carol-8", 8);
    ASSERT_TRUE(com_user_new(&carol));
    EXPECT_FALSE(com_user_encrypt_get());
}

TEST_F(UserSession, ThePlaybackIdentityStandsInUntilTheOwnIsRestored)
{
    ASSERT_TRUE(com_user_new(&g_myID));
    session_fake::reset();

    ASSERT_TRUE(com_user_new(&g_null_id));
    EXPECT_STREQ(g_myID.domain, "Unknown");
    EXPECT_STREQ(com_user_current_name()->name, "Unknown");
    // No authority keys and no address book for a recording.
    EXPECT_EQ(com_user_ak_lu_get(), nullptr);
    EXPECT_EQ(seen({"com_ab_new", "com_ab_open"}), std::vector<std::string>{});
    EXPECT_NE(contact("bob"), nullptr);

    com_user_restore_id();
    EXPECT_STREQ(g_myID.domain, "example.org");
    EXPECT_STREQ(g_myID.names[0].name, "alice");
    EXPECT_STREQ(g_myID.folder, "alice-7");
    // Restoring twice keeps the own identity.
    strcpy(g_myID.email, "alice@example.org");
    com_user_restore_id();
    EXPECT_STREQ(g_myID.email, "alice@example.org");

    // Closing a playback session puts the own identity back too, and the
    // own identity opens again.
    ASSERT_TRUE(com_user_new(&g_null_id));
    com_user_delete();
    EXPECT_STREQ(g_myID.domain, "example.org");
    ASSERT_TRUE(com_user_new(&g_myID));
    EXPECT_STREQ(com_user_current_name()->name, "alice");
}

TEST_F(UserSession, AnIdentityWithoutAUsableFolderOpensNothingAndMayTryAgain)
{
    strcpy(g_myID.folder, "../alice");
    EXPECT_FALSE(com_user_new(&g_myID));
    EXPECT_EQ(seen({"com_ab_new", "com_user_ft_init"}), std::vector<std::string>{});
    EXPECT_EQ(contact("bob"), nullptr);

    strcpy(g_myID.folder, "alice-7");
    EXPECT_TRUE(com_user_new(&g_myID));
    EXPECT_EQ(seen({"com_ab_new", "com_user_ft_init"}),
              (std::vector<std::string>{"com_ab_new example.org", "com_user_ft_init 0"}));
    EXPECT_NE(contact("bob"), nullptr);
}

TEST_F(UserSession, TheAddressBookWindowShowsUnlessAGuestHasNoHome)
{
    struct Case {
        uint32_t flags;
        int shown;
    };
    for (const Case& c : {Case{0, 1}, Case{0x80, 0}, Case{0x180, 1}, Case{0x100, 1}}) {
        SCOPED_TRACE(c.flags);
        com_user_delete();
        session_fake::reset();
        g_myID.flags = c.flags;
        ASSERT_TRUE(com_user_new(&g_myID));
        EXPECT_EQ(calls("com_ab_new"), 1);
        EXPECT_EQ(calls("com_ab_open"), c.shown);
    }
}

}  // namespace
