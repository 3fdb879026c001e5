// The file-transfer options dialog: its record and what OK does to a sent
// or a received item, its chat line and the contact's receive mode.
#include "session/file_transfer_options.h"

#include <gtest/gtest.h>

#include "platform/client_folders.h"
#include "session/file_transfer_state.h"
#include "tests/support/session/ft_world.h"

namespace {

// Plays the user's part in the dialog: each test opens it for an item, copies g_fto, edits the
// copy's choices and passes it to the OK handler. The results are then read from the sent state or
// the receive log, from the contact, and from the chat lines the fake collects. The same copy is
// used for a second OK, which shows that the stored status decides the outcome, not the record.
class FtOptions : public FtWorld {};

TEST_F(FtOptions, RecordOfASentItemAndPausingItOnce)
{
    ASSERT_TRUE(com_user_sent_state_add(bob, "a.txt", "Dornak:x:a.txt", 9, kSent_Available, 'F'));
    bob->file_offer = 1;
    com_user_fto_open(bob, true, kSent_Available, "a.txt", 9, 4, 'F');
    EXPECT_STREQ(g_fto.title, "File transfer options");
    // Checks that the item's name is put into the message by label().
    EXPECT_STREQ(g_fto.choice0, "Pause sending a.txt");
    EXPECT_STREQ(g_fto.mode1, "Auto-receive all files from bob");
    EXPECT_EQ(g_fto.allowed, 1);
    EXPECT_EQ(g_fto.sent_choice, 1);
    EXPECT_EQ(g_fto.receive_mode, 1);
    T_Fto f = g_fto;
    f.sent_choice = 0;
    f.receive_mode = 2;
    com_ui_fto_complete(&f);
    EXPECT_EQ(com_user_sent_state_get_status(bob, 9), kSent_Paused);
    EXPECT_EQ(bob->file_offer, 2);
    ASSERT_EQ(ft_fake::state().chat_lines.size(), 1u);
    // The id 9, type F and 4 KB come from the record filled at opening, not from a new lookup.
    EXPECT_EQ(ft_fake::state().chat_lines[0].second, "{ID=9,F} Send suspended: a.txt (4 KB)");
    // Pausing what is already paused changes nothing and leaves the line.
    com_ui_fto_complete(&f);
    EXPECT_EQ(ft_fake::state().chat_lines.size(), 1u);
}

TEST_F(FtOptions, DeletingAReceivedFolderRemovesItAllAndReceivingRequestsAgain)
{
    char out[256];
    ASSERT_EQ(com_make_user_path(out, "alice", "files", "carol", "pics:sub:"), 1);
    // The file lies one folder below pics, so removing it takes a delete that goes through
    // subfolders.
    ASSERT_TRUE(make_file(user("files:carol:pics:sub:p.jpg"), pattern(10)));
    T_RlEntry e = rl_entry(carol, 40, kRl_Complete, "pics", 1);
    e.type = 'D';
    ASSERT_TRUE(com_user_recv_log_add(&e));
    com_user_fto_open(carol, false, kRl_Complete, "pics", 40, 1, 'D');
    T_Fto f = g_fto;
    // The value 1 is the one at which the dialog lets a received item be deleted.
    EXPECT_EQ(f.allowed, 1);
    f.received_choice = 2;
    com_ui_fto_complete(&f);
    EXPECT_FALSE(db_os_file_exists(user("files:carol:pics:sub:p.jpg").c_str()));
    EXPECT_FALSE(db_os_file_exists(user("files:carol:pics:").c_str()));
    // The entry's id was set to 0, so the search for 40 fails.
    EXPECT_LT(com_user_recv_log_find('D', &carol->uid.name, carol->did.name, 40, nullptr), 0);
    EXPECT_EQ(ft_fake::state().chat_lines.back().second, "{ID=40,D} Get folder: pics (1 KB)");
    // Now nothing is logged: receive asks for it anew.
    f.received_choice = 1;
    // The copy still names item 40, and with no entry found choice 1 takes the request path: a new
    // log entry, a connect-queue record, then the move to carol's request queue.
    com_ui_fto_complete(&f);
    T_RlEntry now{};
    ASSERT_GE(com_user_recv_log_find('D', &carol->uid.name, carol->did.name, 40, &now), 0);
    EXPECT_EQ(now.status, kRl_Requested);
    EXPECT_EQ(ft_fake::state().chat_lines.back().second, "{ID=40,D} Requesting folder: pics (1 KB)");
    EXPECT_NE(com_user_ft_find(*ft_queue(carol, kFtQReq), 40), nullptr) << "carol is connected: asked at once";
}

}  // namespace
