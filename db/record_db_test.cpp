#include "db/record_db.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/db_index.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "tests/support/common/assert_death.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/db/db_fixture.h"

namespace {

class RecordDb : public ::testing::Test {
protected:
    HostFileTestRoot root;

    uint32_t add(T_Dbh* dbh, uint32_t key, uint32_t value)
    {
        uint8_t rec[kTestRecordSize];
        test_record(rec, key, value);
        uint32_t off = db_insert_record(dbh, rec);
        if (off != 0) {
            EXPECT_NE(db_insert_key(dbh, &key, off), nullptr);
        }
        return off;
    }
    std::map<uint32_t, uint32_t> reopen_collect(const char* name)
    {
        T_Dbh* dbh = test_open(name);
        EXPECT_NE(dbh, nullptr);
        if (dbh == nullptr)
            return {};
        bool damaged = false;
        auto m = test_collect(dbh, &damaged);
        EXPECT_FALSE(damaged);
        db_delete_dbh(dbh);
        return m;
    }
};

TEST_F(RecordDb, NewFileHoldsHeaderAndFirstRecordLandsAtSixtyEight)
{
    T_Dbh* dbh = test_open("people");
    ASSERT_NE(dbh, nullptr);
    std::string f = test_read_file("Dornak:people.dat");
    ASSERT_EQ(f.size(), 64u);
    const uint8_t* h = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(be_get32(h), 1u);
    EXPECT_EQ(be_get32(h + 4), kTestRecordSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 8), "people");

    EXPECT_EQ(add(dbh, 7, 70), 68u);
    // While the handle is open, appends may have zero-filled room behind
    // them (deleted slots); closing cuts it off.
    f = test_read_file("Dornak:people.dat");
    ASSERT_GE(f.size(), 64u + 4 + kTestRecordSize);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 64), 1u);  // sequence 1
    EXPECT_EQ(f.find_first_not_of('\0', 64 + 4 + kTestRecordSize), std::string::npos);
    db_delete_dbh(dbh);
    f = test_read_file("Dornak:people.dat");
    ASSERT_EQ(f.size(), 64u + 4 + kTestRecordSize);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 64), 1u);
    EXPECT_EQ(reopen_collect("people"), (std::map<uint32_t, uint32_t>{{7, 70}}));
}

// Version and record size changes: the visit function sees the old version,
// records grow with zeros or are cut, refused and deleted slots vanish, the
// sequence numbers carry on and the previous file stays as ".bak".
TEST_F(RecordDb, OpenRewritesThroughTmpAndKeepsBackup)
{
    T_Dbh* dbh = test_open("r");
    ASSERT_NE(dbh, nullptr);
    for (uint32_t k = 1; k <= 5; ++k)
        add(dbh, k, k * 10);
    uint32_t gone = 2;
    ASSERT_EQ(db_delete_key_record(dbh, &gone), 1);
    db_delete_dbh(dbh);
    std::string before = test_read_file("Dornak:r.dat");

    static std::vector<uint32_t> versions;
    versions.clear();
    auto visit = [](uint32_t version, uint8_t* data) {
        versions.push_back(version);
        return be_get32(data) != 5;  // refuse key 5
    };
    dbh = test_open("r", kTestRecordSize + 8, 2, visit);
    ASSERT_NE(dbh, nullptr);
    EXPECT_EQ(versions, (std::vector<uint32_t>{1, 1, 1, 1}));  // the deleted slot is not offered
    EXPECT_EQ(test_read_file("Dornak:r.bak"), before);
    EXPECT_FALSE(test_exists("Dornak:r.tmp"));
    EXPECT_EQ(test_read_file("Dornak:r.dat").size(), 64u + 3 * (4 + kTestRecordSize + 8));
    for (uint32_t k : {1u, 3u, 4u}) {
        T_Dbl* dbl;
        uint8_t* rec = db_search(dbh, &k, &dbl);
        ASSERT_NE(rec, nullptr) << k;
        EXPECT_TRUE(test_record_sound(rec));
        for (uint32_t i = kTestRecordSize; i < kTestRecordSize + 8; ++i)
            EXPECT_EQ(rec[i], 0) << "grown bytes are zero";
        db_return_data(dbh, dbl, false);
    }
    uint8_t big[kTestRecordSize + 8] = {};
    test_record(big, 9, 90);
    EXPECT_NE(db_insert_record(dbh, big), 0u);
    db_delete_dbh(dbh);
    // The new record continues the numbers: highest kept was 4.
    std::string f = test_read_file("Dornak:r.dat");
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 64 + 3 * 28), 5u);

    dbh = test_open("r", kTestRecordSize - 8, 2);  // shrink: records are cut
    ASSERT_NE(dbh, nullptr);
    uint32_t k = 9;
    T_Dbl* dbl;
    uint8_t* rec = db_search(dbh, &k, &dbl);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(be_get32(rec + 4), 90u);
    db_return_data(dbh, dbl, false);
    db_delete_dbh(dbh);
}

// The trie: equal keys find the latest until a split reverses them; a full
// bucket splits one level per insertion; the last nibble never splits.
TEST_F(RecordDb, IndexSplitsOneLevelAndKeepsEqualKeys)
{
    T_Dbh* dbh = db_init_dbh(nullptr, nullptr, 1, test_key_fn, nullptr, 2, 16, 0, 4, 8, 8);
    ASSERT_NE(dbh, nullptr);
    dbh->root = db_new_table(dbh);
    uint32_t k[2] = {0x10, 0};
    db_insert_key(dbh, k, 100);
    db_insert_key(dbh, k, 200);
    EXPECT_EQ(db_find_key_dbt(dbh, dbh->root, k)->offset, 200u);
    // Three more keys in root bucket 0 (nibble 0 of word 0 is 0).
    for (uint32_t w : {0x20u, 0x30u}) {
        uint32_t kw[2] = {w, 0};
        db_insert_key(dbh, kw, w);
    }
    EXPECT_EQ(dbh->tables_made, 0u);
    uint32_t k40[2] = {0x40, 0};
    db_insert_key(dbh, k40, 0x40);
    EXPECT_EQ(dbh->tables_made, 1u);
    EXPECT_EQ(dbh->max_split, 4u);
    // After the split the two equal keys came out reversed.
    EXPECT_EQ(db_find_key_dbt(dbh, dbh->root, k)->offset, 100u);

    // Sixteen equal keys: splits go down to the last nibble of the last
    // word (15 levels below the first split) and stop there.
    uint32_t same[2] = {0x5, 0x7};
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(db_insert_key(dbh, same, static_cast<uint32_t>(i + 1)), nullptr);
    EXPECT_EQ(dbh->max_split, 32u + 28u);
    uint32_t tables = dbh->tables_made;
    db_insert_key(dbh, same, 99);
    EXPECT_EQ(dbh->tables_made, tables);
    int n = 0;
    T_Dbt* t;
    int32_t s, w, i;
    db_search_t(dbh, dbh->root, same, &t, &s, &w, &i);
    EXPECT_EQ(w * 8 + i, 15);
    for (T_Dbl* e = static_cast<T_Dbl*>(t->slot[s]); e != nullptr; e = e->next)
        ++n;
    EXPECT_EQ(n, 41);
    db_delete_dbh(dbh);
}

TEST_F(RecordDb, CacheEvictsLeastRecentAndClearsExtraBytes)
{
    T_Dbh* dbh = test_open("c");  // cache limit 8, 8 extra bytes
    ASSERT_NE(dbh, nullptr);
    for (uint32_t k = 1; k <= 9; ++k)
        add(dbh, k, k);
    std::vector<T_Dbl*> dbl(10);
    for (uint32_t k = 1; k <= 9; ++k) {
        uint8_t* rec = db_search(dbh, &k, &dbl[k]);
        ASSERT_NE(rec, nullptr);
        memset(rec + kTestRecordSize, 0xEE, 8);  // run-time state
    }
    T_Dbl* again;
    uint32_t k3 = 3;
    uint8_t* shared = db_search(dbh, &k3, &again);
    EXPECT_EQ(shared, dbl[3]->dbd->data);  // one buffer for all holders
    EXPECT_EQ(db_refcount(again), 2);
    EXPECT_EQ(db_return_data(dbh, again, true), 1);
    for (uint32_t k = 1; k <= 9; ++k)
        EXPECT_EQ(db_return_data(dbh, dbl[k], true), 0);
    EXPECT_EQ(dbh->cache_count, 8);
    EXPECT_EQ(db_refcount(dbl[1]), -1) << "least recently released is evicted";
    EXPECT_EQ(db_refcount(dbl[2]), 0);
    {
        LogCapture log;
        EXPECT_EQ(db_return_data(dbh, dbl[1], true), -1);
        EXPECT_TRUE(log.has("db_error: db_return_data dbl_dbd NULL!"));
    }
    for (uint32_t k : {1u, 2u}) {  // from the file, and back from the cache
        T_Dbl* e;
        uint8_t* rec = db_search(dbh, &k, &e);
        ASSERT_NE(rec, nullptr);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rec[kTestRecordSize + i], 0);
        EXPECT_EQ(db_return_data(dbh, e, false), 0);
        EXPECT_EQ(db_refcount(e), -1);
    }
    // Records given back without keep left the others cached. A lookup whose
    // read fails returns none and leaves the entry unloaded; the next lookup
    // of it reads the record whole.
    EXPECT_EQ(dbh->cache_count, 7);
    for (uint32_t k = 3; k <= 9; ++k) {
        T_Dbl* e;
        ASSERT_NE(db_search(dbh, &k, &e), nullptr);
        EXPECT_EQ(db_return_data(dbh, e, true), 0);
    }
    uint32_t k1 = 1;
    T_Dbl* e1 = nullptr;
    host_file_fault_fail(kFopRead, 1);
    EXPECT_EQ(db_search(dbh, &k1, &e1), nullptr);
    host_file_fault_clear();
    EXPECT_EQ(e1, nullptr);
    EXPECT_EQ(db_refcount(dbl[1]), -1);
    uint8_t* rec = db_search(dbh, &k1, &e1);
    ASSERT_NE(rec, nullptr);
    uint8_t want[kTestRecordSize];
    test_record(want, 1, 1);
    EXPECT_EQ(memcmp(rec, want, kTestRecordSize), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rec[kTestRecordSize + i], 0);
    EXPECT_EQ(db_return_data(dbh, e1, true), 0);
    EXPECT_EQ(dbh->cache_count, 8);
    db_delete_dbh(dbh);
}

// A record on the cache list may be evicted at any time, so a record that
// someone holds must never go there.
using RecordDbDeathTest = RecordDb;

TEST_F(RecordDbDeathTest, HeldRecordOnTheCacheListStops)
{
    T_Dbh* dbh = test_open("h");
    ASSERT_NE(dbh, nullptr);
    add(dbh, 1, 1);
    uint32_t k = 1;
    T_Dbl* held = nullptr;
    ASSERT_NE(db_search(dbh, &k, &held), nullptr);
    DK_EXPECT_ASSERT("dbd->refcount == 0", db_cache_insert(dbh, held->dbd));
    EXPECT_EQ(db_return_data(dbh, held, true), 0);
    DK_EXPECT_ASSERT("dbh->cache_head != dbd", db_cache_insert(dbh, held->dbd));
    db_delete_dbh(dbh);
}

TEST_F(RecordDb, DeleteByOneKeyWalkAndHash)
{
    // Two keys per record: its key word and key + 1000.
    auto two_keys = [](const uint8_t* data, uint32_t* key, int32_t n) -> int32_t {
        key[0] = be_get32(data) + (n == 0 ? 0 : 1000);
        return n == 0 ? 1 : 0;
    };
    T_Dbh* dbh = db_init_dbh("Dornak:", "w", 1, two_keys, nullptr, 1, 16, 0, 4, 16, 8);
    ASSERT_NE(dbh, nullptr);
    for (uint32_t k = 0; k < 6; ++k)
        add(dbh, k, k);
    db_delete_dbh(dbh);
    dbh = db_init_dbh("Dornak:", "w", 1, two_keys, nullptr, 1, 16, 0, 4, 16, 8);
    ASSERT_NE(dbh, nullptr);
    uint32_t k1 = 1;
    EXPECT_EQ(db_delete_key_record(dbh, &k1), 1);
    EXPECT_EQ(db_delete_key_record(dbh, &k1), 0);
    uint32_t other = 1001;
    T_Dbl* e;
    EXPECT_NE(db_find_key_dbt(dbh, dbh->root, &other), nullptr) << "other key stays";

    static std::vector<std::pair<int32_t, uint32_t>> seen;
    seen.clear();
    uint32_t k4 = 4;
    ASSERT_NE(db_search(dbh, &k4, &e), nullptr);
    db_return_data(dbh, e, false);
    ASSERT_EQ(db_delete_key_record(dbh, &k4), 1);
    EXPECT_EQ(db_walk_datafile(dbh, 3, [](int32_t n, uint8_t* d) {
                  seen.emplace_back(n, be_get32(d));
                  return true;
              }),
              1);
    // Slots 3..5 numbered from 3; slot 4 is deleted.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, uint32_t>>{{3, 3}, {5, 5}}));
    EXPECT_EQ(db_walk_datafile(dbh, 0, [](int32_t, uint8_t*) { return false; }), 0);
    db_delete_dbh(dbh);

    EXPECT_EQ(db_uhash_string("abc"), 0xC16DA180u);
    EXPECT_EQ(db_uhash_string(""), 0u);
}

// The loader tells the end of the file from a read error, and distrusts
// sizes in the header.
TEST_F(RecordDb, DamagedOrUnreadableFilesFailTheOpenAndStayUntouched)
{
    T_Dbh* dbh = test_open("d");
    for (uint32_t k = 1; k <= 4; ++k)
        add(dbh, k, k);
    db_delete_dbh(dbh);
    std::string good = test_read_file("Dornak:d.dat");

    // A short last slot is the end: the complete records survive.
    test_write_file("Dornak:d.dat", good + std::string(7, '\x01'));
    EXPECT_EQ(reopen_collect("d").size(), 4u);
    good = test_read_file("Dornak:d.dat");

    // A read error in the middle fails the open; data and backup stay.
    std::string bak = test_read_file("Dornak:d.bak");
    host_file_fault_fail(kFopRead, 3);
    LogCapture log;
    EXPECT_EQ(test_open("d"), nullptr);
    host_file_fault_clear();
    EXPECT_TRUE(log.has("db_error:  read failed"));
    EXPECT_EQ(test_read_file("Dornak:d.dat"), good);
    EXPECT_EQ(test_read_file("Dornak:d.bak"), bak);
    EXPECT_FALSE(test_exists("Dornak:d.tmp"));

    // A record size no database has, and a header cut short.
    std::string huge = good;
    huge[4] = '\x7F';
    test_write_file("Dornak:d.dat", huge);
    EXPECT_EQ(test_open("d"), nullptr);
    EXPECT_TRUE(log.has("DATABASE d read header failed"));
    EXPECT_EQ(test_read_file("Dornak:d.dat"), huge);
    test_write_file("Dornak:d.dat", good.substr(0, 40));
    EXPECT_EQ(test_open("d"), nullptr);
}

// Every failed write, fsync or rename is reported, and what was stored
// before is still there afterwards.
TEST_F(RecordDb, InjectedFaultsAreReportedAndStoredDataSurvives)
{
    T_Dbh* dbh = test_open("f");
    ASSERT_NE(dbh, nullptr);
    for (uint32_t k = 1; k <= 3; ++k)
        add(dbh, k, k);
    std::map<uint32_t, uint32_t> want{{1, 1}, {2, 2}, {3, 3}};

    uint8_t rec[kTestRecordSize];
    test_record(rec, 4, 4);
    for (HostFileOp op : {kFopWrite, kFopFsync}) {
        host_file_fault_fail(op, 1);
        EXPECT_EQ(db_insert_record(dbh, rec), 0u) << op;
        host_file_fault_clear();
    }
    uint32_t k2 = 2;
    T_Dbl* e;
    ASSERT_NE(db_search(dbh, &k2, &e), nullptr);
    test_record(rec, 2, 222);
    host_file_fault_fail(kFopWrite, 1);
    EXPECT_EQ(db_update_record(dbh, e, rec), 0);
    EXPECT_EQ(be_get32(e->dbd->data + 4), 2u) << "loaded copy still matches the file";
    host_file_fault_fail(kFopFsync, 1);
    EXPECT_EQ(db_update_record(dbh, e, rec), 0);
    host_file_fault_clear();
    db_return_data(dbh, e, false);
    uint32_t k3 = 3;
    for (HostFileOp op : {kFopWrite, kFopFsync}) {
        host_file_fault_fail(op, 1);
        EXPECT_EQ(db_delete_key_record(dbh, &k3), 0) << op;
        host_file_fault_clear();
        EXPECT_NE(db_find_key_dbt(dbh, dbh->root, &k3), nullptr) << "entry stays with its record";
    }
    db_delete_dbh(dbh);
    auto got = reopen_collect("f");
    // The update whose fsync failed may or may not have reached the disk.
    EXPECT_TRUE(got[2] == 2 || got[2] == 222);
    got[2] = 2;
    EXPECT_EQ(got, want);

    // Each call of the open's rewrite fails in turn: the open reports it
    // (or did not need the call), and the records are all there after.
    for (HostFileOp op : {kFopOpen, kFopRead, kFopWrite, kFopFsync, kFopRename}) {
        for (uint32_t nth = 1; nth <= 8; ++nth) {
            SCOPED_TRACE(testing::Message() << "op " << op << " nth " << nth);
            host_file_fault_clear();
            host_file_fault_fail(op, nth);
            T_Dbh* h = test_open("f");
            bool fired = host_file_fault_calls(op) >= nth;
            host_file_fault_clear();
            if (!fired) {
                EXPECT_NE(h, nullptr);
            }
            // A failed first rename (data to ".bak") is harmless: the second
            // still replaces the data file in one step. The second open and
            // read are the check of the backup, whose failure only leaves
            // the backup out of the open.
            bool backup_check = (op == kFopOpen || op == kFopRead) && nth == 2;
            if (fired && !(op == kFopRename && nth == 1) && !backup_check) {
                EXPECT_EQ(h, nullptr);
            }
            db_delete_dbh(h);
            EXPECT_FALSE(test_exists("Dornak:f.tmp"));
            got = reopen_collect("f");
            got[2] = 2;
            EXPECT_EQ(got, want);
        }
    }
}

// Appends go into zero-filled room made ahead of them. A slot that crosses a
// 512-byte sector there is stored data first, sequence word last, so a crash
// between the two leaves a deleted slot, never a record with missing data.
// Room that cannot be made (disk full) does not fail the append.
TEST_F(RecordDb, AppendsIntoRoomStayWholeOrDeleted)
{
    T_Dbh* dbh = test_open("room");
    ASSERT_NE(dbh, nullptr);
    host_file_fault_fail(kFopWrite, 1, ENOSPC);   // the room for the first append
    EXPECT_EQ(add(dbh, 1, 1), 68u);
    host_file_fault_clear();
    std::map<uint32_t, uint32_t> want{{1, 1}};
    for (uint32_t k = 2; k <= 22; ++k) {           // slots up to offset 504
        ASSERT_NE(add(dbh, k, k), 0u);
        want[k] = k;
    }
    // Slot 23 lies at 504..524: its sequence word write fails after its
    // data was committed, or its first commit fails.
    uint8_t rec[kTestRecordSize];
    test_record(rec, 23, 23);
    host_file_fault_fail(kFopWrite, 2);
    EXPECT_EQ(db_insert_record(dbh, rec), 0u);
    host_file_fault_clear();
    std::string f = test_read_file("Dornak:room.dat");
    ASSERT_GE(f.size(), 524u);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 504), 0u);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 508), 23u) << "data went first";
    host_file_fault_fail(kFopFsync, 1);
    EXPECT_EQ(db_insert_record(dbh, rec), 0u);
    host_file_fault_clear();
    EXPECT_EQ(add(dbh, 24, 24), 508u) << "a failed append leaves no gap";
    want[24] = 24;
    db_delete_dbh(dbh);
    EXPECT_EQ(test_read_file("Dornak:room.dat").size(), 524u);
    EXPECT_EQ(reopen_collect("room"), want);
}

// An open that stopped between its two renames left only ".bak" (and a
// finished ".tmp"): the next open takes the backup back.
TEST_F(RecordDb, MissingDataFileWithBackupIsRestored)
{
    T_Dbh* dbh = test_open("b");
    for (uint32_t k = 1; k <= 3; ++k)
        add(dbh, k, k);
    db_delete_dbh(dbh);
    ASSERT_EQ(db_os_file_rename("Dornak:b.dat", "Dornak:b.bak"), 1);
    test_write_file("Dornak:b.tmp", "partial");
    EXPECT_EQ(reopen_collect("b").size(), 3u);
    EXPECT_FALSE(test_exists("Dornak:b.tmp"));
}

// One flipped bit in the header's record size would read the file in the
// wrong slots: 100 records become a handful, and the next open's ".bak"
// would hold only those. The damaged file is kept under a name no later
// open overwrites, and the loss is logged as an error.
TEST_F(RecordDb, HeaderThatDisagreesWithTheFileKeepsTheOriginal)
{
    auto flip = [](std::string* f, uint32_t mask) {
        uint8_t* size = reinterpret_cast<uint8_t*>(f->data()) + 4;
        be_put32(size, be_get32(size) ^ mask);
    };
    for (uint32_t bit : {0x100u, 0x10u}) {   // size 272: slots do not fill the file; size 0: they do
        SCOPED_TRACE(bit);
        for (const char* f : {"Dornak:r.dat", "Dornak:r.bak", "Dornak:r.lost.0", "Dornak:r.lost.1"})
            db_os_file_remove(f);
        T_Dbh* dbh = test_open("r");
        ASSERT_NE(dbh, nullptr);
        for (uint32_t k = 1; k <= 100; ++k)
            add(dbh, k, k);
        db_delete_dbh(dbh);
        std::string damaged = test_read_file("Dornak:r.dat");
        flip(&damaged, bit);
        test_write_file("Dornak:r.dat", damaged);

        LogCapture log;
        for (int open = 0; open < 3; ++open) {
            dbh = test_open("r");
            ASSERT_NE(dbh, nullptr);
            db_delete_dbh(dbh);
        }
        EXPECT_TRUE(log.has("!db_error:"));
        EXPECT_TRUE(log.has("r.lost.0"));
        EXPECT_EQ(test_read_file("Dornak:r.lost.0"), damaged);
        EXPECT_FALSE(test_exists("Dornak:r.lost.1"));
        // The kept file mends with the bit put back.
        std::string mended = damaged;
        flip(&mended, bit);
        test_write_file("Dornak:r.dat", mended);
        EXPECT_EQ(reopen_collect("r").size(), 100u);
    }
    // Every kept name taken: the open fails and touches nothing.
    std::string damaged = test_read_file("Dornak:r.dat");
    flip(&damaged, 0x100);
    test_write_file("Dornak:r.dat", damaged);
    for (int n = 0; n < 100; ++n)
        test_write_file(("Dornak:r.lost." + std::to_string(n)).c_str(), "kept");
    std::string bak = test_read_file("Dornak:r.bak");
    EXPECT_EQ(test_open("r"), nullptr);
    EXPECT_EQ(test_read_file("Dornak:r.dat"), damaged);
    EXPECT_EQ(test_read_file("Dornak:r.bak"), bak);
}

// One flipped bit in any word of the header, in a database whose visit
// function keeps records of its own version only (as every caller's does):
// the database opens with every record, or refuses to open and leaves the
// file alone, or opens without them and keeps the file as it was under
// ".lost.N", which the log names. The next open, which moves the data file
// to ".bak" again, does not take the original with it.
TEST_F(RecordDb, HeaderBitFlipsNeverLoseTheRecords)
{
    auto own_version = [](uint32_t version, uint8_t*) { return version == 1; };
    T_Dbh* dbh = test_open("h");
    ASSERT_NE(dbh, nullptr);
    std::map<uint32_t, uint32_t> want;
    for (uint32_t k = 1; k <= 20; ++k) {
        add(dbh, k, k * 3);
        want[k] = k * 3;
    }
    db_delete_dbh(dbh);
    const std::string good = test_read_file("Dornak:h.dat");
    // Bits of every kind in the words the load reads (version, record size),
    // one bit of each word of the name, which nothing reads.
    for (uint32_t word = 0; word < kDbHeaderSize / 4; ++word) {
        for (uint32_t bit : kTestFlipBits) {
            if (word >= 2 && bit != kTestFlipBits[word % std::size(kTestFlipBits)])
                continue;
            SCOPED_TRACE(testing::Message() << "word " << word << " bit " << bit);
            for (const char* f : {"Dornak:h.dat", "Dornak:h.bak", "Dornak:h.lost.0", "Dornak:h.lost.1"})
                db_os_file_remove(f);
            std::string damaged = good;
            uint8_t* w = reinterpret_cast<uint8_t*>(damaged.data()) + 4 * word;
            be_put32(w, be_get32(w) ^ (1u << bit));
            test_write_file("Dornak:h.dat", damaged);

            LogCapture log;
            bool opened = false, unsound = false;
            std::map<uint32_t, uint32_t> got;
            for (int open = 0; open < 2; ++open) {
                T_Dbh* h = test_open("h", kTestRecordSize, 1, own_version);
                if (h == nullptr)
                    continue;
                opened = true;
                got = test_collect(h, &unsound);
                db_delete_dbh(h);
            }
            if (!opened) {
                EXPECT_EQ(test_read_file("Dornak:h.dat"), damaged);
                continue;
            }
            if (got == want && !unsound)
                continue;
            EXPECT_EQ(test_read_file("Dornak:h.lost.0"), damaged) << got.size() << " records left";
            EXPECT_TRUE(log.has("Dornak:h.lost.0"));
        }
    }
}

// A record the visit function refuses is left out of the rewritten file,
// but the file it came from is kept as ".lost.N": the next open's ".bak"
// no longer holds it, the kept file still does.
TEST_F(RecordDb, RefusedRecordStaysInTheKeptFile)
{
    T_Dbh* dbh = test_open("v");
    ASSERT_NE(dbh, nullptr);
    std::map<uint32_t, uint32_t> want;
    for (uint32_t k = 1; k <= 5; ++k) {
        add(dbh, k, k);
        want[k] = k;
    }
    db_delete_dbh(dbh);
    // One flipped bit in the third record's data: it fails the check.
    std::string damaged = test_read_file("Dornak:v.dat");
    damaged[64 + 2 * (4 + kTestRecordSize) + 4 + 9] ^= 0x08;
    test_write_file("Dornak:v.dat", damaged);
    want.erase(3);
    auto sound = [](uint32_t, uint8_t* data) { return test_record_sound(data); };
    LogCapture log;
    for (int open = 0; open < 2; ++open) {
        dbh = test_open("v", kTestRecordSize, 1, sound);
        ASSERT_NE(dbh, nullptr);
        bool unsound = false;
        EXPECT_EQ(test_collect(dbh, &unsound), want);
        db_delete_dbh(dbh);
    }
    EXPECT_TRUE(log.has("the visit check refused 1 of its records; records may be lost, the file "
                        "is kept as Dornak:v.lost.0"));
    EXPECT_EQ(test_read_file("Dornak:v.lost.0"), damaged);
    EXPECT_FALSE(test_exists("Dornak:v.lost.1"));
}

}  // namespace

namespace {

bool own_version_only(uint32_t version, uint8_t*)
{
    return version == 1;
}

// A store whose ".bak" is a good copy of every record, its data file then
// damaged in each way a disk or a careless copy does: cut, one flipped bit
// in any header word, emptied. No open loses a record the good copy held,
// ".bak" is never replaced by the damaged file, which is kept whole, and
// every damaged open leaves a note naming the file. With damage refused the
// open fails and touches nothing, the note saying so.
TEST(RecordDbDamage, DamagedDataFileFallsBackToItsGoodBackup)
{
    struct Case {
        const char* what;
        std::function<void(std::string*)> damage;
        bool noticed;   // false: the file still reads whole
    };
    std::vector<Case> cases = {
        {"cut to half", [](std::string* f) { f->resize(f->size() / 2); }, true},
        {"emptied", [](std::string* f) { f->clear(); }, true},
        {"cut inside the header", [](std::string* f) { f->resize(40); }, true},
        {"cut between slots", [](std::string* f) { f->resize(kDbHeaderSize + 2 * (4 + kTestRecordSize)); }, true},
    };
    // Bits on both sides of the size bound in the words the load reads; one
    // bit in each word of the name, which nothing reads.
    for (uint32_t word = 0; word < kDbHeaderSize / 4; ++word)
        for (uint32_t bit : {0u, 4u, 20u, 31u})
            if (word < 2 || bit == 4)
                cases.push_back({"flip", [word, bit](std::string* f) {
                                 uint8_t* w = reinterpret_cast<uint8_t*>(f->data()) + 4 * word;
                                 be_put32(w, be_get32(w) ^ (1u << bit));
                             },
                             word < 2});
    for (bool refuse : {false, true}) {
        HostFileTestRoot root;
        for (size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE(testing::Message() << cases[c].what << " case " << c << " refuse " << refuse);
            for (const char* f : {"Dornak:s.dat", "Dornak:s.bak", "Dornak:s.lost.0"})
                db_os_file_remove(f);
            T_Dbh* dbh = test_open("s", kTestRecordSize, 1, own_version_only);
            ASSERT_NE(dbh, nullptr);
            std::map<uint32_t, uint32_t> want;
            for (uint32_t k = 1; k <= 4; ++k) {
                uint8_t rec[kTestRecordSize];
                test_record(rec, k, k * 7);
                uint32_t off = db_insert_record(dbh, rec);
                ASSERT_NE(db_insert_key(dbh, &k, off), nullptr);
                want[k] = k * 7;
            }
            db_delete_dbh(dbh);
            dbh = test_open("s", kTestRecordSize, 1, own_version_only);   // ".bak" now holds all four
            ASSERT_NE(dbh, nullptr);
            db_delete_dbh(dbh);
            const std::string bak = test_read_file("Dornak:s.bak");
            std::string damaged = test_read_file("Dornak:s.dat");
            cases[c].damage(&damaged);
            test_write_file("Dornak:s.dat", damaged);

            db_damage_clear();
            db_set_refuse_damage(refuse);
            dbh = test_open("s", kTestRecordSize, 1, own_version_only);
            db_set_refuse_damage(false);
            if (!cases[c].noticed) {   // nothing reads the name
                ASSERT_NE(dbh, nullptr);
                EXPECT_EQ(db_damage_count(), 0);
                bool unsound = false;
                EXPECT_EQ(test_collect(dbh, &unsound), want);
                db_delete_dbh(dbh);
                continue;
            }
            EXPECT_EQ(test_read_file("Dornak:s.bak"), bak);
            ASSERT_EQ(db_damage_count(), 1);
            std::string note = db_damage_note(0);
            EXPECT_NE(note.find("Dornak:s.dat"), std::string::npos) << note;
            if (refuse) {
                EXPECT_EQ(dbh, nullptr);
                EXPECT_NE(note.find("not opened"), std::string::npos) << note;
                EXPECT_EQ(test_read_file("Dornak:s.dat"), damaged);
                EXPECT_FALSE(test_exists("Dornak:s.lost.0"));
                EXPECT_FALSE(test_exists("Dornak:s.tmp"));
                continue;
            }
            ASSERT_NE(dbh, nullptr);
            bool unsound = false;
            EXPECT_EQ(test_collect(dbh, &unsound), want);
            EXPECT_FALSE(unsound);
            db_delete_dbh(dbh);
            EXPECT_NE(note.find("opened from its backup Dornak:s.bak"), std::string::npos) << note;
            EXPECT_EQ(test_read_file("Dornak:s.lost.0"), damaged);
            // The next open finds a sound file: no note, nothing lost.
            db_damage_clear();
            dbh = test_open("s", kTestRecordSize, 1, own_version_only);
            ASSERT_NE(dbh, nullptr);
            EXPECT_EQ(test_collect(dbh, &unsound), want);
            db_delete_dbh(dbh);
            EXPECT_EQ(db_damage_count(), 0);
        }
    }
}

}  // namespace
