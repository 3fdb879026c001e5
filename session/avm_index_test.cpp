// The audio/video-message index: the old form's conversion, the clean-up
// of dead records and its failure, the window's reload on a full add,
// stepping with and without a current message, files that went missing,
// and records a stale window must not overwrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/file_fault.h"
#include "tests/support/session/avm_world.h"

namespace {

// Index files for bob are built from rec() records, brought into the window bob->avm_idx, changed
// through the session calls, and then compared in two views: window_ids() for memory and
// read_index() for the file. The two can differ on purpose, as with an empty name, which is dead
// in memory while the file keeps its id. Where a message is to be shown, touch() first creates its
// file. Status numbers are sums of the kAvm_* bits: 6 is complete and played, 9 is outgoing and
// awaiting.
class AvmIndex : public AvmWorld {};

TEST_F(AvmIndex, RecordsPackFieldByFieldAndNamesStayTerminated)
{
    T_AvmRec r = rec(0x01020304, 9, "2004-3-7_14.5.9V.dkm", 'V', 0xA0B0C0D0);
    uint8_t b[kAvmRecord];
    avm_pack(b, &r);
    // The id 0x01020304 plus 1000 (0x3E8) is 0x010206EC, the second group of four; high bytes come
    // first, and byte 10 begins the name.
    const uint8_t head[] = {1, 2, 3, 4, 0x01, 0x02, 0x06, 0xEC, 'V', 9, '2', '0'};   // time = 1000 + id
    EXPECT_EQ(std::vector<uint8_t>(b, b + 12), std::vector<uint8_t>(head, head + 12));
    EXPECT_EQ(std::vector<uint8_t>(b + 40, b + 44), (std::vector<uint8_t>{0xA0, 0xB0, 0xC0, 0xD0}));
    // A stored name without its NUL is cut at 29 characters.
    memset(b + 10, 'x', kAvmName);
    T_AvmRec back{};
    // All 30 name bytes are now 'x', so unpacking has to put the NUL in the last of them, which
    // leaves 29.
    avm_unpack(b, &back);
    EXPECT_EQ(strlen(back.name), 29u);
    EXPECT_EQ(back.archive_id, 0xA0B0C0D0u);
}

// The archive ids 77 and 78 have no place in a 40-byte record, so the converted ones must read 0
// rather than pick up bytes of the next record.
TEST_F(AvmIndex, OnlyTheOldIndexConvertsWithArchiveIdZeroAndStays)
{
    const std::vector<T_AvmRec> old = {rec(11, 3, "a1A.dkm", 'A', 77), rec(12, 2, "b2V.dkm", 'V', 78)};
    const std::string p1 = index_path(bob, ".av_idx.1"), p2 = index_path(bob);
    ASSERT_TRUE(write_index(p1, old, kAvmOldRecord));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    std::vector<T_AvmRec> now = read_index(p2);
    ASSERT_EQ(ids(now), (std::vector<uint32_t>{11, 12}));
    for (const T_AvmRec& r : now) EXPECT_EQ(r.archive_id, 0u) << r.name;
    EXPECT_STREQ(now[1].name, "b2V.dkm");
    EXPECT_EQ(now[1].kind, 'V');
    EXPECT_EQ(db_os_file_size(p1.c_str()), 80u) << "the old file stays";

    // With both files present the new one is the index.
    com_user_avm_idx_dispose(bob);
    ASSERT_TRUE(write_index(p2, {rec(20, 3, "c.dkm")}));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    EXPECT_EQ(window_ids(bob), (std::vector<uint32_t>{20}));
}

TEST_F(AvmIndex, NineDeadRecordsCleanUpAndEightDoNot)
{
    // The limit is strict: 8 dead records are tolerated and the ninth starts the clean-up, leaving
    // ids 109, 110 and 111 of the twelve.
    for (int dead : {8, 9}) {
        SCOPED_TRACE(dead);
        com_user_avm_idx_dispose(bob);
        std::vector<T_AvmRec> recs;
        for (int i = 0; i < 12; i++) recs.push_back(rec(i < dead ? 0 : 100 + i, 3, "m.dkm"));
        ASSERT_TRUE(write_index(index_path(bob), recs));
        ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
        const size_t live = static_cast<size_t>(12 - dead);
        if (dead > kAvmDeadLimit) {
            EXPECT_EQ(read_index(index_path(bob)).size(), live);
            EXPECT_EQ(window_ids(bob).size(), live);
            for (uint32_t id : window_ids(bob)) EXPECT_NE(id, 0u);
        } else {
            EXPECT_EQ(read_index(index_path(bob)).size(), 12u) << "no clean-up";
            EXPECT_EQ(window_ids(bob).size(), 12u);
        }
        EXPECT_FALSE(db_os_file_exists((index_path(bob) + ".tmp").c_str()));
    }
}

TEST_F(AvmIndex, AnEmptyNameIsDeadInMemoryAndDroppedAtTheNextCleanUp)
{
    std::vector<T_AvmRec> recs = {rec(5, 3, ""), rec(6, 3, "kept.dkm")};
    ASSERT_TRUE(write_index(index_path(bob), recs));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    EXPECT_EQ(window_ids(bob), (std::vector<uint32_t>{0, 6}));
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{5, 6})) << "the file is left alone";
    // One dead record is far below the limit, so a load would not compact this file and the
    // clean-up is called directly. It has to judge by the empty name too, as the stored id is
    // still 5.
    ASSERT_TRUE(com_user_avm_idx_cleanup(index_path(bob).c_str()));
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{6}));
}

// A clean-up that cannot replace the file leaves it whole; the load reads
// once more and keeps that window, dead records and all.
TEST_F(AvmIndex, ACleanUpThatCannotRewriteReloadsOnceThenUsesTheWindowAsRead)
{
    std::vector<T_AvmRec> recs;
    for (int i = 0; i < 12; i++) recs.push_back(rec(i < 10 ? 0 : 100 + i, 3, "m.dkm"));
    ASSERT_TRUE(write_index(index_path(bob), recs));
    host_file_fault_clear();
    host_file_fault_fail(kFopRename, 1);
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    // The second read meets the same ten dead records. Were it to try again, the load would repeat
    // for as long as the rename keeps failing.
    EXPECT_EQ(host_file_fault_calls(kFopRename), 1u) << "one clean-up attempt";
    EXPECT_EQ(window_ids(bob).size(), 12u);
    EXPECT_EQ(ids(read_index(index_path(bob))), ids(recs));
    EXPECT_FALSE(db_os_file_exists((index_path(bob) + ".tmp").c_str()));
    host_file_fault_clear();
}

TEST_F(AvmIndex, TheThirtyThirdAddReloadsAndKeepsTheCurrentMessage)
{
    std::vector<T_AvmRec> recs;
    for (uint32_t i = 1; i <= 5; i++) recs.push_back(rec(i, 3, "old.dkm"));
    ASSERT_TRUE(write_index(index_path(bob), recs));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    ASSERT_TRUE(com_user_avm_idx_goto_idx(bob, 2));
    const T_AvmIdx* before = bob->avm_idx;
    // The window holds 5 records and 32 free slots, so these additions return positions 5 to 36
    // with no reload.
    for (uint32_t i = 0; i < kAvmSpare; i++) ASSERT_EQ(com_user_avm_idx_add(bob, 100 + i, 0, 'A', 9, "n.dkm", 0), 5 + static_cast<int32_t>(i));
    EXPECT_EQ(bob->avm_idx, before) << "32 additions fit the window";
    // The 33rd addition finds no free slot and forces a reload. It still returns 37, as the
    // reloaded window also starts at the first record of the file.
    EXPECT_EQ(com_user_avm_idx_add(bob, 500, 0, 'A', 9, "last.dkm", 0), 5 + kAvmSpare);
    ASSERT_NE(bob->avm_idx, nullptr);
    EXPECT_EQ(bob->avm_idx->recs[bob->avm_idx->current].ft_id, 3u) << "the same message stays current";
    EXPECT_EQ(window_ids(bob), ids(read_index(index_path(bob)))) << "window and file agree, nothing twice";
    EXPECT_EQ(bob->avm_idx->count, 38);
    EXPECT_GT(bob->avm_idx->capacity, bob->avm_idx->count);
}

TEST_F(AvmIndex, AnAddAfterATornLastRecordStaysOnTheRecordBoundary)
{
    ASSERT_TRUE(write_index(index_path(bob), {rec(1, 3, "a.dkm"), rec(2, 3, "b.dkm")}));
    int32_t ref = db_os_file_open(index_path(bob).c_str());
    ASSERT_GT(ref, 0);
    ASSERT_EQ(db_os_file_write_at(ref, "\x01\x02\x03", 3, 2 * kAvmRecord), 1);
    db_os_file_close(ref);
    // No load comes first, so the add brings in the window itself. The file has 91 bytes, and the
    // record must go to offset 88, over the three stray ones; written at 91 it would be misread,
    // since records are read in steps of 44, and the file would end at 135 instead of 132.
    ASSERT_EQ(com_user_avm_idx_add(bob, 9, 0, 'A', 9, "c.dkm", 0), 2);
    EXPECT_EQ(db_os_file_size(index_path(bob).c_str()), 3u * kAvmRecord);
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{1, 2, 9}));
    EXPECT_EQ(window_ids(bob), (std::vector<uint32_t>{1, 2, 9}));
}

// Displayable: awaiting confirmation (9) or complete incoming (2, 6); sent
// and done (3), incomplete incoming (0) and dead records are passed over.
TEST_F(AvmIndex, StepsOverDisplayableRecordsOnly)
{
    ASSERT_TRUE(touch(message_file(bob, false, "r1.dkm")));
    ASSERT_TRUE(touch(message_file(bob, true, "s9.dkm")));
    ASSERT_TRUE(touch(message_file(bob, false, "r6.dkm")));
    // By position: 0 and 5 are played incoming messages, 2 awaits confirmation, and 1, 3 and 4
    // must be stepped over. Those three need no file because they are not shown.
    ASSERT_TRUE(write_index(index_path(bob), {rec(1, 6, "r1.dkm"), rec(2, 3, "s3.dkm"), rec(3, 9, "s9.dkm"),
                                              rec(4, 0, "r0.dkm"), rec(0, 2, "dead.dkm"), rec(5, 6, "r6.dkm")}));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    T_AvmIdx* w = bob->avm_idx;
    EXPECT_EQ(w->current, -1) << "nothing unplayed";
    EXPECT_EQ(bob->avm_play, kAvmPlay_None);
    char path[kAvmPath];
    T_AvmRec r{};
    EXPECT_FALSE(com_user_avm_idx_rnext_p(bob, 1, path, &r)) << "next with no current message selects nothing";
    EXPECT_EQ(w->current, -1);
    // With no current message a step back starts from the end: position 5 first, then 2 past the
    // dead and incomplete records, then 0 past the sent one.
    const uint32_t backwards[] = {5, 3, 1};
    for (uint32_t id : backwards) {
        ASSERT_TRUE(com_user_avm_idx_rnext_p(bob, -1, path, &r)) << id;
        EXPECT_EQ(r.ft_id, id);
    }
    EXPECT_EQ(message_file(bob, false, "r1.dkm"), path);
    EXPECT_FALSE(com_user_avm_idx_rnext_p(bob, -1, path, &r)) << "nothing before the first";
    EXPECT_EQ(w->recs[w->current].ft_id, 1u) << "current unchanged";
    EXPECT_EQ(w->next, 2);
    ASSERT_TRUE(com_user_avm_idx_rnext_p(bob, 1, path, &r));
    EXPECT_EQ(r.ft_id, 3u);
    EXPECT_EQ(message_file(bob, true, "s9.dkm"), path);
    ASSERT_TRUE(com_user_avm_idx_rnext_p(bob, 1, path, &r));
    // The two ends differ: stepping back from the first message keeps it current, while stepping
    // on from the last clears the current message.
    EXPECT_FALSE(com_user_avm_idx_rnext_p(bob, 1, path, &r));
    EXPECT_EQ(w->current, -1) << "past the last: no current message";
}

TEST_F(AvmIndex, AMessageWhoseFileWasRemovedVanishesWhenItWouldBeShown)
{
    ASSERT_TRUE(touch(message_file(bob, false, "here.dkm")));
    ASSERT_TRUE(write_index(index_path(bob), {rec(1, 2, "here.dkm"), rec(2, 2, "gone.dkm"), rec(3, 2, "gone2.dkm")}));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    EXPECT_EQ(bob->avm_unplayed, 1);
    EXPECT_EQ(bob->avm_idx->current, 0) << "the first unplayed message";
    char path[kAvmPath];
    T_AvmRec r{};
    // Stepping forward meets two missing files: both go, nothing is left.
    EXPECT_FALSE(com_user_avm_idx_rnext_p(bob, 1, path, &r));
    // Removed records are zeroed where they stand, so the positions of the others do not shift.
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{1, 0, 0}));
    // The remaining one, as current, is shown; removed, it goes too and the mark with it.
    ASSERT_TRUE(com_user_avm_idx_goto_idx(bob, 0));
    EXPECT_TRUE(com_user_avm_idx_current(bob, path, &r, false));
    EXPECT_EQ(r.status, 2) << "shown without marking";
    db_os_file_remove(message_file(bob, false, "here.dkm").c_str());
    EXPECT_FALSE(com_user_avm_idx_current(bob, path, &r, false));
    EXPECT_EQ(ids(read_index(index_path(bob))), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(bob->avm_unplayed, 0);
    EXPECT_EQ(calls("com_ma_delete_ft"), 3);
}

TEST_F(AvmIndex, MarkingAndPhotosSetThePlayedBitOnce)
{
    ASSERT_TRUE(touch(message_file(bob, false, "a.dkm")));
    ASSERT_TRUE(touch(message_file(bob, false, "p.jpg")));
    ASSERT_TRUE(write_index(index_path(bob), {rec(1, 2, "a.dkm"), rec(2, 2, "p.jpg", 'P')}));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    char path[kAvmPath];
    T_AvmRec r{};
    // The load has already made the first unplayed message current, so no goto is needed. Marking
    // turns 2 into 6 by adding the played bit.
    ASSERT_TRUE(com_user_avm_idx_current(bob, path, &r, true));
    EXPECT_EQ(r.status, 6);
    ASSERT_TRUE(com_user_avm_idx_rnext_p(bob, 1, path, &r));
    EXPECT_EQ(r.status, 6) << "a photo counts as seen once shown";
    std::vector<T_AvmRec> stored = read_index(index_path(bob));
    EXPECT_EQ(stored[0].status, 6);
    EXPECT_EQ(stored[1].status, 6);
    EXPECT_EQ(bob->avm_unplayed, 0);
}

// A window that no longer matches the file (another writer replaced the
// index) never overwrites the record found there.
TEST_F(AvmIndex, AStaleWindowDoesNotOverwriteAnotherRecord)
{
    ASSERT_TRUE(write_index(index_path(bob), {rec(1, 0, "a.dkm"), rec(2, 0, "b.dkm")}));
    ASSERT_TRUE(com_user_avm_idx_load(bob, -1));
    // The file changes under the loaded window: position 0 now holds id 7 where the window has 1,
    // while position 1 still agrees.
    ASSERT_TRUE(write_index(index_path(bob), {rec(7, 0, "x.dkm"), rec(2, 0, "b.dkm")}));
    com_user_avm_idx_ft_id_complete(bob, 1, 1);
    com_user_avm_idx_update(bob, 0, true);
    // The check is per record: id 2 is still where the window has it, so its status goes from 0 to
    // 2 despite the mismatch at position 0.
    com_user_avm_idx_ft_id_complete(bob, 2, 1);
    std::vector<T_AvmRec> stored = read_index(index_path(bob));
    EXPECT_EQ(stored[0].ft_id, 7u);
    EXPECT_EQ(stored[0].status, 0);
    EXPECT_EQ(stored[1].status, 2) << "the matching record is written";
    EXPECT_EQ(calls("com_ma_delete_ft"), 0);
}

TEST_F(AvmIndex, FindsTheLastRecordByIdArchiveIdAndName)
{
    ASSERT_TRUE(write_index(index_path(bob), {rec(4, 0, "a.dkm", 'A', 10), rec(4, 0, "b.dkm", 'A', 0),
                                              rec(4, 0, "c.dkm", 'A', 12), rec(5, 0, "a.dkm", 'A', 0)}));
    // An archive id of 0, in the search or in the record, matches any. {4, 10} gives 1: going from
    // the end, archive 12 differs, and the record without an archive id is met before the exact
    // one at 0. Id 0 marks dead records and is not found.
    const struct {
        uint32_t id, archive;
        int32_t want;
    } cases[] = {{4, 0, 2}, {4, 10, 1}, {4, 12, 2}, {4, 99, 1}, {6, 0, -1}, {0, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(com_user_avm_idx_find(bob, c.id, c.archive), c.want) << c.id << " " << c.archive;
    EXPECT_EQ(com_user_avm_idx_find_fname(bob, "a.dkm"), 3);
    EXPECT_EQ(com_user_avm_idx_find_fname(bob, "A.dkm"), -1);
}

TEST_F(AvmIndex, FoldersAreNamedByTheUserNameAndHostileNamesAreRefused)
{
    char out[kAvmPath];
    EXPECT_FALSE(com_user_ft_avm_folder_exists(bob));
    EXPECT_FALSE(com_user_avm_idx_load(bob, -1)) << "reading creates nothing";
    EXPECT_FALSE(com_user_ft_avm_folder_exists(bob));
    ASSERT_TRUE(com_user_avm_send_path(bob, out));
    EXPECT_EQ(std::string(out), user("avmsg:bob:sent:"));
    EXPECT_TRUE(com_user_ft_avm_folder_exists(bob));
    ASSERT_TRUE(com_user_avm_idx_path(true, out, sizeof out, "\"guest\""));
    EXPECT_EQ(std::string(out), user("avmsg:\"guest\":.av_idx.2")) << "a guest keeps its quotes";
    // A colon separates folders in these paths, so a name holding one would lead to a different or
    // deeper folder, and an empty name would name none.
    for (const char* bad : {"", "a:b", ":", "..:x"}) EXPECT_FALSE(com_user_avm_idx_path(true, out, sizeof out, bad)) << bad;
    // "avmsg:bob:.av_idx.2" and its NUL fill 20 bytes by themselves, so the folder in front of
    // them no longer fits.
    EXPECT_FALSE(com_user_avm_idx_path(true, out, 20, "bob")) << "too small for the path";
}

}  // namespace
