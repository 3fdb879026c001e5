// The message archive on real files: pieces, conversations, date folders,
// the trash sequence number across closed archives, old and damaged files,
// deleting with recount, and reading messages into the chat window.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "core/cim/cim_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "tests/support/addressbook/ab_book.h"
#include "tests/support/common/log_capture.h"

namespace {

// Runs the archive's public calls against real files for one contact. Tests store messages with
// receive(), and many then close the archive, so that the next root() loads the file again and
// shows what was saved, grouped or dropped on the way. Results are checked in the raw node
// records, through the byte offsets of the header, so a change of record layout reaches these
// tests too. Where a test needs a damaged or old file, it closes the archive, rewrites the bytes
// on disk and opens it again.
class MaArchive : public AbBook {
protected:
    void SetUp() override
    {
        AbBook::SetUp();
        logon();
        ann = contact("ann.1234", 40);
    }
    // Stores an incoming text, unread unless told otherwise, and hands back the message id. That
    // id is also the key tree_select() finds the head by; 0 means nothing was stored.
    uint32_t receive(const std::string& text, uint32_t when, bool read = false)
    {
        T_Cmh cmh{};
        cmh.kind = kCmh_Text;
        cmh.server_time = when;
        return com_ma_insert_cmh(ann, false, read, &cmh, text.c_str());
    }
    // Opens the archive when it is closed, so some tests call this just for the load and ignore
    // the result.
    T_TreeNd* root() { return tree_root(com_ma_trdb_from_uc(ann, true)); }
    // Closes the archive and no more; the reopening happens at the next root(). Nodes taken before
    // this call belong to the closed tree and have to be fetched again.
    void reopen_archive() { com_ma_trdb_delete(com_ma_trdb_from_uc(ann, false)); }
    // Direct children in tree order. Several tests index into this list, so they depend on newest
    // first and Trash last.
    static std::vector<T_TreeNd*> kids(T_TreeNd* nd)
    {
        std::vector<T_TreeNd*> out;
        for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next) out.push_back(c);
        return out;
    }
    // 0x05 is kMaf_Folder with kMaf_Trash. Both bits are required, so a trashed message, marked
    // with 0x08, does not pass for the Trash itself.
    static bool trash(T_TreeNd* nd) { return (tree_nd_data(nd)[0] & 0x05) == 0x05; }
    // The bits are masked but not shifted, so the result compares directly with kMam_Day,
    // kMam_Month and kMam_Year.
    static uint8_t level(T_TreeNd* nd) { return tree_nd_data(nd)[kMaFlags] & kMam_Level; }
    // The 40 is the number given to contact() in SetUp; the two have to change together.
    std::string archive_path() const { return path("messages/3-40-0"); }

    T_Uc* ann = nullptr;
};

TEST_F(MaArchive, LongMessagesAreStoredInPiecesOf91)
{
    std::string text;
    // 91 is not a multiple of 26, so the second piece starts at 'n' while the first and third
    // start at 'a'. Pieces joined in the wrong order would therefore not give the same text.
    for (int i = 0; i < 200; i++) text += static_cast<char>('a' + i % 26);
    uint32_t id = receive(text, com_local_time());
    ASSERT_NE(id, 0u);
    T_TreeNd* head = tree_select(com_ma_trdb_from_uc(ann, false), id);
    ASSERT_NE(head, nullptr);
    // The head holds the first piece itself and its children the rest: 200 = 91 + 91 + 18.
    std::vector<int> lengths{be_get16(tree_nd_data(head) + kMaLength)};
    for (T_TreeNd* c : kids(head)) lengths.push_back(be_get16(tree_nd_data(c) + kMaLength));
    EXPECT_EQ(lengths, (std::vector<int>{91, 91, 18}));
    char back[1100];
    bool incoming = false;
    EXPECT_EQ(com_ma_load_message(head, &incoming, back, sizeof back, nullptr), 200);
    EXPECT_EQ(std::string(back), text);
    EXPECT_TRUE(incoming);
    EXPECT_EQ(com_ma_load_message(head, &incoming, back, 50, nullptr), 49) << "cut within the buffer";
}

TEST_F(MaArchive, MessagesWithinTenMinutesShareAConversation)
{
    uint32_t t = com_local_time();
    receive("first", t);
    // 540 seconds after the first message is inside the 600 second window. The third comes 660
    // seconds after the second, so it stays on its own.
    receive("second", t + 9 * 60);
    receive("third", t + 20 * 60);
    std::vector<T_TreeNd*> top = kids(root());
    ASSERT_EQ(top.size(), 3u);   // third, the conversation, Trash
    EXPECT_STREQ(reinterpret_cast<char*>(tree_nd_data(top[0]) + kMaText), "third");
    EXPECT_TRUE(tree_nd_data(top[1])[0] & kMaf_Folder);
    EXPECT_EQ(be_get32(tree_nd_data(top[1]) + kMaCount), 2u);
    EXPECT_EQ(be_get16(tree_nd_data(top[1]) + kMaUnread), 2);
    EXPECT_TRUE(trash(top[2]));
    // The root counts messages and not folders: one alone plus two in the conversation.
    EXPECT_EQ(be_get32(tree_nd_data(root()) + kMaCount), 3u);
    EXPECT_EQ(ann->unread, 0) << "the archive's count is the contact's after a reopen";
    reopen_archive();
    root();
    EXPECT_EQ(ann->unread, 3);
}

TEST_F(MaArchive, OlderEntriesGroupIntoDayMonthAndYearFolders)
{
    uint32_t now = com_local_time();
    // 71 hours back, enough for a day folder; 31 days back gives a month folder and 730 days a
    // year folder.
    uint32_t days3 = now - 3 * 86400 + 3600;
    uint32_t month = now - 31 * 86400;
    uint32_t years2 = now - 2 * 365 * 86400;
    receive("two years", years2, true);
    receive("last month", month, true);
    receive("three days", days3, true);
    reopen_archive();
    std::vector<T_TreeNd*> top = kids(root());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(level(top[0]), kMam_Day);
    EXPECT_EQ(level(top[1]), kMam_Month);
    EXPECT_EQ(level(top[2]), kMam_Year);
    EXPECT_TRUE(trash(top[3]));
    // Titles as the calendar names them.
    auto strf = [](uint32_t t, const char* f) {
        time_t tt = static_cast<time_t>(t);
        struct tm tm;
        gmtime_r(&tt, &tm);   // local seconds break down without a zone shift
        char out[64];
        strftime(out, sizeof out, f, &tm);
        return std::string(out);
    };
    EXPECT_EQ(com_ma_date_format(days3, top[0]), 0x02);
    EXPECT_NE(std::string(com_ab_nd_title(top[0])).find(strf(days3, "%a")), std::string::npos);
    EXPECT_EQ(com_ma_date_format(month, top[1]), 0x18);
    std::string m = com_ab_nd_title(top[1]);
    EXPECT_NE(m.find(strf(month, "%b")), std::string::npos) << m;
    EXPECT_NE(m.find(strf(month, "%Y")), std::string::npos) << m;
    EXPECT_EQ(com_ma_date_format(years2, top[2]), 0x10);
    // The year title has to begin with the year, while the day and month titles need only contain
    // the calendar's words.
    EXPECT_EQ(std::string(com_ab_nd_title(top[2])).find(strf(years2, "%Y")), 0u);
    // The year folder holds a month folder holding a day folder holding the message.
    std::vector<T_TreeNd*> in_year = kids(top[2]);
    ASSERT_FALSE(in_year.empty());
    EXPECT_EQ(level(in_year[0]), kMam_Month);
    // One message, although it lies two folders deeper: nested folders are not counted.
    EXPECT_EQ(be_get32(tree_nd_data(top[2]) + kMaCount), 1u);
}

TEST_F(MaArchive, TrashEmptiedWhileAnArchiveIsClosedIsGoneAtItsNextOpen)
{
    uint32_t id = receive("bin me", com_local_time(), true);
    // An hour apart is beyond the conversation window, so the two messages stay separate entries
    // and one can be trashed alone.
    receive("keep me", com_local_time() + 3600, true);
    T_TrDb* tree = com_ma_trdb_from_uc(ann, false);
    T_TreeNd* head = tree_select(tree, id);
    T_TreeNd* bin = nullptr;
    for (T_TreeNd* c : kids(root()))
        if (trash(c)) bin = c;
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(com_ab_move_nd(head, bin), 1);
    // The archive has to be closed before the trash is emptied. The load then has nothing but the
    // sequence number to tell it that its trashed message is out of date.
    reopen_archive();
    com_ma_empty_trash();
    EXPECT_EQ(com_ma_rw_trash_seqnum(0), 1u);
    T_TreeNd* r = root();
    std::vector<T_TreeNd*> top = kids(r);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_STREQ(reinterpret_cast<char*>(tree_nd_data(top[0]) + kMaText), "keep me");
    EXPECT_TRUE(kids(top[1]).empty()) << "the trashed message was dropped at load";
    EXPECT_EQ(be_get32(tree_nd_data(r) + kMaId), 1u) << "the root records the sequence number it saw";
}

TEST_F(MaArchive, OldAndDamagedFilesAreReadSafely)
{
    // 150 characters make two pieces of 91 and 59, so there is exactly one record with chunk
    // number 1 to damage below.
    receive(std::string(150, 'x'), com_local_time(), true);
    reopen_archive();
    std::string bytes = ab_read_file(archive_path());
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(ab_read_file(archive_path() + ".bak10"), "") << "the first open had no file to copy";

    // A piece whose stored length runs past its field is read as 91.
    std::string damaged = bytes;
    // Records start after 64 bytes, and each is 24 bytes followed by the 128-byte node record, a
    // step of 152. The bound stops the loop before a record that would run past the end.
    for (size_t at = 64; at + 24 + kMaSize <= damaged.size(); at += 24 + kMaSize) {
        uint8_t* d = reinterpret_cast<uint8_t*>(&damaged[at + 24]);
        if (d[kMaChunk] == 1) be_put16(d + kMaLength, 5000);
    }
    ab_write_file(archive_path(), damaged);
    T_TreeNd* r = root();
    EXPECT_NE(ab_read_file(archive_path() + ".bak10"), "") << "the copy is made at the first open of a file";
    T_TreeNd* head = nullptr;
    for (T_TreeNd* c : kids(r))
        if (!(tree_nd_data(c)[0] & kMaf_Folder)) head = c;
    ASSERT_NE(head, nullptr);
    char text[2000];
    // The second piece held 59 characters, but a stored length of 5000 is cut to the field's 91
    // and not to the true length, hence 182.
    EXPECT_EQ(com_ma_load_message(head, nullptr, text, sizeof text, nullptr), 2 * kMaPieceMax)
        << "each piece is read within its field";
    // Just the first piece is compared, because the second now includes bytes after its 59 real
    // characters.
    EXPECT_EQ(std::string(text, 91), std::string(91, 'x'));

    // A file written below version 4 opens empty.
    reopen_archive();
    // The first four bytes are the version, high byte first. 3 is below kMaOldestVersion, which is
    // 4.
    std::string old = bytes;
    old[0] = old[1] = old[2] = 0;
    old[3] = 3;
    ab_write_file(archive_path(), old);
    r = root();
    for (T_TreeNd* c : kids(r)) EXPECT_TRUE(trash(c)) << "only the new Trash of an empty archive";
}

TEST_F(MaArchive, NodesClaimingAnotherOwnerAreLeftOut)
{
    // A damaged message three days old whose owner bits say address book:
    // grouping would turn it into a day folder and give it a Trash built as
    // an address-book record, shorter than the archive's.
    uint32_t days3 = com_local_time() - 3 * 86400 + 3600;
    receive("three days", days3, true);
    receive("today", com_local_time(), true);
    reopen_archive();
    std::string damaged = ab_read_file(archive_path());
    int cleared = 0;
    for (size_t at = 64; at + 24 + kMaSize <= damaged.size(); at += 24 + kMaSize) {
        uint8_t* d = reinterpret_cast<uint8_t*>(&damaged[at + 24]);
        // The folder bit rules out the root and folders, and the time rules out today's message,
        // leaving one record.
        if (!(d[kMaByte] & kMaf_Folder) && be_get32(d + kMaTime) == days3) {
            d[kMaByte] &= static_cast<uint8_t>(~kAbOwnerMask);
            cleared++;
        }
    }
    ASSERT_EQ(cleared, 1);
    ab_write_file(archive_path(), damaged);
    // Walks the whole tree with a stack, so a wrongly owned node is found at any depth.
    std::vector<T_TreeNd*> pending{root()};
    int seen = 0;
    while (!pending.empty()) {
        T_TreeNd* nd = pending.back();
        pending.pop_back();
        seen++;
        EXPECT_EQ(ab_owner(nd), kAbOwnerArchive) << com_ab_nd_title(nd);
        for (T_TreeNd* c : kids(nd)) pending.push_back(c);
    }
    EXPECT_EQ(seen, 3) << "the root, its Trash and today's message";
}

TEST_F(MaArchive, DeletingInATrashKeepsTheTrashAndTheRootsRecord)
{
    uint32_t a = receive("first", com_local_time(), true);
    uint32_t b = receive("second", com_local_time() + 3600, true);
    T_TrDb* tree = com_ma_trdb_from_uc(ann, false);
    T_TreeNd* bin = nullptr;
    for (T_TreeNd* c : kids(root()))
        if (trash(c)) bin = c;
    ASSERT_EQ(com_ab_move_nd(tree_select(tree, a), bin), 1);
    ASSERT_EQ(com_ab_move_nd(tree_select(tree, b), bin), 1);
    // Copied before the deletions. The root keeps the contact's address in the field where a
    // folder keeps its title, so a recount that retitled the root would overwrite it.
    std::string user(reinterpret_cast<char*>(tree_nd_data(root()) + kMaText));
    ASSERT_EQ(user, "ann.1234");
    EXPECT_TRUE(com_ma_delete_message(tree_select(tree, a)));
    ASSERT_EQ(kids(root()).size(), 1u);
    EXPECT_EQ(kids(root())[0], bin) << "the Trash stays";
    EXPECT_EQ(kids(bin).size(), 1u) << "with the other trashed message";
    EXPECT_EQ(be_get32(tree_nd_data(bin) + kMaCount), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tree_nd_data(root()) + kMaText)), user);
    EXPECT_TRUE(tree_nd_data(root())[0] & kMaf_Folder);
    // This empties the Trash, which must still not be removed as an empty folder.
    EXPECT_TRUE(com_ma_delete_message(tree_select(tree, b)));
    ASSERT_EQ(kids(root()).size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tree_nd_data(root()) + kMaText)), user);
}

TEST_F(MaArchive, DeletingAConversationMemberRetitlesItsFolder)
{
    uint32_t t = com_local_time();
    uint32_t a = receive("one", t, true);
    receive("two", t + 60, true);
    T_TrDb* tree = com_ma_trdb_from_uc(ann, false);
    T_TreeNd* conv = kids(root())[0];
    ASSERT_TRUE(tree_nd_data(conv)[0] & kMaf_Folder);
    EXPECT_TRUE(com_ma_delete_message(tree_select(tree, a)));
    EXPECT_EQ(be_get32(tree_nd_data(conv) + kMaCount), 1u);
    // The folder's title comes from a message inside it, so it has to change to one that is left.
    EXPECT_STREQ(reinterpret_cast<char*>(tree_nd_data(conv) + kMaText), "two");
    EXPECT_TRUE(tree_nd_data(conv)[0] & kMaf_Folder);
}

TEST_F(MaArchive, ReadingIntoTheChatClearsUnread)
{
    uint32_t t = com_local_time();
    receive("hello", t);
    reopen_archive();
    root();
    ASSERT_EQ(ann->unread, 1);
    // Forgets calls made while setting up, so the counts below belong to the chat load alone.
    core_fake::calls.clear();
    com_ma_load_uc_chat(ann, nullptr, 64, 1);
    EXPECT_EQ(calls("av_UI_ChatWindow_AppendMessage ann.1234 hello 68"), 1) << "read now, incoming";
    EXPECT_EQ(calls("av_UI_ChatWindow_Open"), 1);
    EXPECT_EQ(ann->unread, 0);
    // A second load takes the count from the file, so 0 here shows more than a change in memory.
    reopen_archive();
    root();
    EXPECT_EQ(ann->unread, 0) << "the read mark was stored";
}

}  // namespace
