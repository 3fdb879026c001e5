#include "db/tree_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/db/db_fixture.h"

namespace {

constexpr uint32_t kLen = 16;  // data: a NUL-terminated name

int32_t by_name(const void* a, const void* b)
{
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

struct Name {
    char s[kLen] = {};
    explicit Name(const char* t) { strncpy(s, t, kLen - 1); }
};

class TreeDb : public ::testing::Test {
protected:
    HostFileTestRoot root;
    int32_t count = -1;

    T_TrDb* open(T_TreeCompare cmp = by_name, uint32_t version = 7, uint32_t len = kLen,
                 T_TreeVisit visit = nullptr, int32_t hint = 16)
    {
        return tree_trbd_new("Dornak:", "places", version, cmp, visit, hint, 4, len, &count);
    }
    // Opens the way the address book does: repair when the open fails,
    // move the file aside when the repair fails, open again.
    T_TrDb* open_or_repair(bool* repaired, T_TreeVisit visit = nullptr)
    {
        T_TrDb* t = open(by_name, 7, kLen, visit);
        *repaired = t == nullptr;
        if (t != nullptr)
            return t;
        if (tree_trbd_repair("Dornak:", "places", 7, by_name, visit, 16, 4, kLen) == 0)
            tree_trdb_save_corrupt("Dornak:", "places");
        return open(by_name, 7, kLen, visit);
    }
    // Name -> parent's name of every node reached from the root ("" for
    // the root's children).
    static std::map<std::string, std::string> shape(T_TrDb* t)
    {
        std::map<std::string, std::string> out;
        std::function<void(T_TreeNd*, const std::string&)> walk = [&](T_TreeNd* n,
                                                                      const std::string& name) {
            for (T_TreeNd* c = tree_next_child(n, nullptr); c != nullptr;
                 c = tree_next_child(n, c)) {
                std::string child(reinterpret_cast<char*>(tree_data(c)));
                out[child] = name;
                walk(c, child);
            }
        };
        if (t != nullptr)
            walk(tree_root(t), "");
        return out;
    }
    // Removes the node file and every file made beside it.
    static void remove_files()
    {
        for (const char* s : {"", ".tmp", ".new", ".corrupt", ".corrupt.temp"})
            db_os_file_remove((std::string("Dornak:places") + s).c_str());
        for (int n = 0; n < 16; ++n) {
            db_os_file_remove(("Dornak:places.lost." + std::to_string(n)).c_str());
            db_os_file_remove(("Dornak:places.corrupt." + std::to_string(n)).c_str());
        }
    }
    // Position of the record of id in a node file's bytes (0: none).
    static uint32_t record_of(const std::string& f, uint32_t id)
    {
        const uint32_t rec = kTreeRecordHead + kLen;
        for (uint32_t at = kTreeHeaderSize; at + rec <= f.size(); at += rec)
            if (be_get32(reinterpret_cast<const uint8_t*>(f.data()) + at) == id)
                return at;
        return 0;
    }
    static std::vector<std::string> names(T_TreeNd* parent)
    {
        std::vector<std::string> out;
        for (T_TreeNd* c = tree_next_child(parent, nullptr); c != nullptr;
             c = tree_next_child(parent, c))
            out.emplace_back(reinterpret_cast<char*>(tree_data(c)));
        return out;
    }
    // Walks the whole tree from the root checking both kinds of links;
    // returns the nodes reached (root not counted), -1 when inconsistent.
    static int consistent(T_TrDb* t)
    {
        std::set<uint32_t> seen;
        std::function<bool(T_TreeNd*)> visit = [&](T_TreeNd* n) {
            T_TreeNd* prev = nullptr;
            for (T_TreeNd* c = tree_next_child(n, nullptr); c != nullptr;
                 c = tree_next_child(n, c)) {
                if (!seen.insert(c->id).second || c->parent != n || c->parent_id != n->id ||
                    c->prev != prev || c->prev_id != tree_id(prev) || tree_select(t, c->id) != c)
                    return false;
                if (prev != nullptr && prev->next_id != c->id)
                    return false;
                prev = c;
                if (!visit(c))
                    return false;
            }
            return true;
        };
        return visit(tree_root(t)) && tree_validate_tree(t) ? static_cast<int>(seen.size()) : -1;
    }
};

TEST_F(TreeDb, ChildrenFollowCompareOrderAndReloadOnDemand)
{
    T_TrDb* t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count, 0);
    T_TreeNd* r = tree_root(t);
    ASSERT_EQ(tree_id(r), 1u);
    for (const char* n : {"b", "a", "c"})
        ASSERT_NE(tree_new_child(r, Name(n).s), nullptr);
    T_TreeNd* b2 = tree_new_child(r, Name("b").s);
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_EQ(tree_next_child(r, tree_next_child(r, nullptr)), b2) << "equal goes before";
    EXPECT_EQ(tree_data(tree_find_ge(r, Name("bb").s))[0], 'c');
    EXPECT_EQ(tree_find_ge(r, Name("z").s), nullptr);
    EXPECT_EQ(tree_find_equal(r, Name("c").s, by_name), tree_next_child(r, tree_prev_child(tree_find_ge(r, Name("c").s))));
    T_TreeNd* a = tree_next_child(r, nullptr);
    ASSERT_NE(tree_new_child(a, Name("a1").s), nullptr);
    uint32_t a_id = tree_id(a);
    tree_trdb_delete(t);

    t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count, 6);  // the root and five nodes
    r = tree_root(t);
    EXPECT_EQ(tree_children_loaded(r), 0);
    EXPECT_EQ(tree_child_count(r), 4);
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_EQ(names(tree_select(t, a_id)), (std::vector<std::string>{"a1"}));
    tree_unload_children(r);
    EXPECT_EQ(tree_children_loaded(r), 0);
    EXPECT_EQ(consistent(t), 5);
    tree_trdb_delete(t);

    // Without a compare callback every new child goes first.
    tree_trbd_delete_file("Dornak:", "places");
    t = open(nullptr);
    ASSERT_NE(t, nullptr);
    for (const char* n : {"x", "y", "z"})
        tree_new_child(tree_root(t), Name(n).s);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"z", "y", "x"}));
    EXPECT_EQ(tree_find_ge(tree_root(t), Name("q").s), tree_next_child(tree_root(t), nullptr));
    tree_trdb_delete(t);
}

TEST_F(TreeDb, SlotsReuseWithNewGenerationsAndIndexDoubles)
{
    T_TrDb* t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mask, 31);
    T_TreeNd* n = tree_new_child(tree_root(t), Name("n").s);
    uint32_t old_id = tree_id(n);
    tree_delete_nd(n);
    EXPECT_EQ(tree_select(t, old_id), nullptr);
    // New nodes take the other free slots first, then the freed one again.
    T_TreeNd* m = nullptr;
    for (int i = 0; i < 31 && m == nullptr; ++i) {
        T_TreeNd* c = tree_new_child(tree_root(t), Name("m").s);
        ASSERT_NE(c, nullptr);
        if ((tree_id(c) & 0xFFFFF) == (old_id & 0xFFFFF))
            m = c;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(tree_select(t, old_id), nullptr);
    EXPECT_EQ(tree_id(m), (((old_id & kTreeGenMask) + kTreeGenOne) & kTreeGenMask) | (old_id & 0xFFFFF));

    std::vector<uint32_t> ids;
    for (T_TreeNd* c = tree_next_child(tree_root(t), nullptr); c != nullptr; c = c->next)
        ids.push_back(tree_id(c));
    while (t->mask == 31) {
        T_TreeNd* c = tree_new_child(tree_root(t), Name("k").s);
        ASSERT_NE(c, nullptr);
        ids.push_back(tree_id(c));
    }
    EXPECT_EQ(t->mask, 63);
    for (uint32_t id : ids)
        EXPECT_EQ(tree_id(tree_select(t, id)), id);
    tree_trdb_delete(t);
    t = open();
    ASSERT_NE(t, nullptr);
    for (uint32_t id : ids)
        EXPECT_NE(tree_select(t, id), nullptr);
    EXPECT_EQ(consistent(t), static_cast<int>(ids.size()));
    tree_trdb_delete(t);
}

TEST_F(TreeDb, TemporaryNodesNeverReachTheFile)
{
    T_TrDb* t = open();
    T_TreeNd* r = tree_root(t);
    T_TreeNd* a = tree_new_child(r, Name("a").s);
    tree_new_child(r, Name("c").s);
    uint32_t size = db_os_file_size("Dornak:places");
    T_TreeNd* tmp = tree_insert_temp(r, a, Name("tmp").s);
    ASSERT_NE(tmp, nullptr);
    EXPECT_NE(tree_id(tmp) & kTreeIdTemp, 0u);
    T_TreeNd* under = tree_new_child(tmp, Name("u").s);
    EXPECT_NE(tree_id(under) & kTreeIdTemp, 0u) << "children of temporary nodes are temporary";
    EXPECT_EQ(db_os_file_size("Dornak:places"), size);
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "tmp", "c"}));
    tree_trdb_delete(t);
    t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(consistent(t), 2);
    tree_trdb_delete(t);
}

TEST_F(TreeDb, MovesDeletesAndWalk)
{
    T_TrDb* t = open();
    T_TreeNd* r = tree_root(t);
    T_TreeNd* a = tree_new_child(r, Name("a").s);
    T_TreeNd* b = tree_new_child(a, Name("b").s);
    T_TreeNd* c = tree_new_child(b, Name("c").s);
    {
        LogCapture log;
        EXPECT_EQ(tree_move_child(c, a), 0);  // under its own descendant
        EXPECT_TRUE(log.has("tree_move_child failed!"));
        EXPECT_EQ(tree_move_child(a, a), 0);  // under itself
    }
    EXPECT_EQ(tree_parent(a), r) << "a refused move leaves the node in place";
    EXPECT_EQ(a->parent_id, tree_id(r));
    EXPECT_EQ(names(r), std::vector<std::string>{"a"});
    EXPECT_EQ(names(a), std::vector<std::string>{"b"});
    EXPECT_EQ(tree_move_child(r, c), 1);
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(tree_move_child(b, c), 1);
    EXPECT_EQ(names(r), std::vector<std::string>{"a"});

    tree_delete_nd(r);  // the root stays
    EXPECT_EQ(tree_root(t), r);
    uint32_t b_id = tree_id(b), c_id = tree_id(c);
    tree_delete_nd(b);
    T_TreeNd* c2 = tree_select(t, c_id);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->parent_id, 0u) << "children of a deleted node are detached";
    EXPECT_EQ(tree_select(t, b_id), nullptr);
    EXPECT_EQ(names(a), std::vector<std::string>{});

    T_TreeNd* p = tree_nd_to_parent(a, Name("p").s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(names(r), std::vector<std::string>{"p"});
    EXPECT_EQ(names(p), std::vector<std::string>{"a"});
    tree_new_child(a, Name("gone").s);
    tree_new_child(a, Name("kept").s);
    tree_walk(t, [](T_TreeNd* n) { return strcmp(reinterpret_cast<char*>(tree_data(n)), "gone") != 0 &&
                                          strcmp(reinterpret_cast<char*>(tree_data(n)), "c") != 0; });
    EXPECT_EQ(names(a), std::vector<std::string>{"kept"});
    EXPECT_EQ(tree_select(t, c_id), nullptr);
    tree_trdb_delete(t);
    t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(consistent(t), 3);
    tree_trdb_delete(t);
}

// Version or length changes and too many dead records rewrite the file
// through ".tmp" (a stale one left by a crash is removed first); records the
// filter refuses are dropped or, in place, marked dead.
TEST_F(TreeDb, LoadRewritesOrWorksInPlace)
{
    T_TrDb* t = open();
    std::vector<T_TreeNd*> nodes;
    for (int i = 0; i < 40; ++i) {
        char n[16];
        snprintf(n, sizeof n, "n%02d", i);
        nodes.push_back(tree_new_child(tree_root(t), Name(n).s));
    }
    for (int i = 0; i < 33; ++i)
        tree_delete_nd(nodes[static_cast<size_t>(i)]);
    tree_trdb_delete(t);
    auto deleted_count = [] {
        std::string f = test_read_file("Dornak:places");
        return be_get32(reinterpret_cast<const uint8_t*>(f.data()) + 8);
    };
    auto refuse_n35 = [](uint32_t, uint32_t, T_TreeNd* n) {
        return strcmp(reinterpret_cast<char*>(tree_data(n)), "n35") != 0;
    };
    t = open(by_name, 7, kLen, refuse_n35);  // in place
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count, 7);
    tree_trdb_delete(t);
    EXPECT_EQ(deleted_count(), 34u);
    uint32_t size = db_os_file_size("Dornak:places");

    test_write_file("Dornak:places.tmp", "stale");
    t = open(by_name, 7, 8);  // shorter data: rewritten, names cut
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count, 7);
    EXPECT_FALSE(test_exists("Dornak:places.tmp"));
    EXPECT_LT(db_os_file_size("Dornak:places"), size);
    EXPECT_EQ(deleted_count(), 0u);
    tree_trdb_delete(t);
    t = open(by_name, 8, kLen);  // longer again: zero bytes appended
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"n33", "n34", "n36", "n37", "n38", "n39"}));
    T_TreeNd* first = tree_next_child(tree_root(t), nullptr);
    for (uint32_t i = 8; i < kLen; ++i)
        EXPECT_EQ(tree_data(first)[i], 0);
    tree_trdb_delete(t);
}

// What a load filter mends in a record it keeps is what the tree reads
// afterwards, in this run and the next (nodes are read from the file when
// used), whether the file is rewritten or worked in place.
TEST_F(TreeDb, WhatTheLoadFilterMendsIsKept)
{
    T_TrDb* t = open();
    for (const char* n : {"ann", "bob"})
        tree_new_child(tree_root(t), Name(n).s);
    tree_trdb_delete(t);
    auto capitalise = [](uint32_t, uint32_t, T_TreeNd* n) {
        char* s = reinterpret_cast<char*>(tree_data(n));
        if (s[0] >= 'a' && s[0] <= 'z')
            s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return true;
    };
    t = open(by_name, 7, kLen, capitalise);  // in place
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"Ann", "Bob"}));
    tree_trdb_delete(t);
    t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(consistent(t), 2);
    tree_trdb_delete(t);
}

// A sibling link to a node freed without relinking skips to the siblings
// behind it (its dead record keeps its next link); with nothing behind it,
// the chain ends there. The mend is written back and logged.
TEST_F(TreeDb, LinkToDeletedSiblingIsMendedOnOpen)
{
    T_TrDb* t = open();
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    T_TreeNd* b = tree_new_child(tree_root(t), Name("b").s);
    uint32_t b_id = tree_id(b);
    // Free b's slot without touching a's stored next link (as a walk does).
    tree_free_idx(t, b_id);
    b->id |= kTreeIdFree;
    tree_db_nd_write(b);
    (void)a;
    tree_trdb_delete(t);
    LogCapture log;
    t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), std::vector<std::string>{"a"});
    EXPECT_TRUE(log.has("tree_nd_validate_children repair parent 1 prev"));
    tree_trdb_delete(t);
    t = open();
    EXPECT_EQ(consistent(t), 1);
    EXPECT_EQ(tree_next_child(tree_root(t), nullptr)->next_id, 0u) << "the cut was written";
    tree_trdb_delete(t);
}

// Damaged node files open through validation and repair to a consistent
// tree, keeping the damaged file as ".lost.0".
TEST_F(TreeDb, DamagedFilesOpenThroughRepair)
{
    struct Case {
        const char* what;
        std::function<void(std::string&, const std::vector<uint32_t>&)> damage;
        bool repair;    // the open fails and the repair runs
        int at_least;   // nodes that must survive (of 6)
    };
    const uint32_t rec = kTreeRecordHead + kLen;
    auto field = [](std::string& f, uint32_t pos) {
        return reinterpret_cast<uint8_t*>(f.data()) + pos;
    };
    // Records: 0 root, 1 a, 2 b, 3 c (children of the root), 4 a1, 5 a2
    // (children of a), 6 b1 (child of b).
    const std::vector<Case> cases = {
        {"prev id of a child flipped",
         [&](std::string& f, auto&) { field(f, 64 + 5 * rec + 16)[3] ^= 0x40; }, true, 6},
        // The last record (b1) is a short tail: the open drops it and mends
        // b's first child link without a repair.
        {"cut inside the last record",
         [&](std::string& f, auto&) { f.resize(64 + 6 * rec + 10); }, false, 5},
        {"cycle through the root",
         [&](std::string& f, auto& ids) {
             be_put32(field(f, 64 + 6 * rec + 8), 1);    // b1's first child: the root
             be_put32(field(f, 64 + 0 * rec + 4), ids[6]);  // root's parent: b1
         },
         true, 6},
        {"a and b name each other as parent",
         [&](std::string& f, auto& ids) {
             be_put32(field(f, 64 + 1 * rec + 4), ids[2]);
             be_put32(field(f, 64 + 2 * rec + 4), ids[1]);
         },
         true, 1},
        {"sibling chain loops",
         [&](std::string& f, auto& ids) { be_put32(field(f, 64 + 3 * rec + 12), ids[1]); }, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_files();
        T_TrDb* t = open();
        ASSERT_NE(t, nullptr);
        T_TreeNd* r = tree_root(t);
        T_TreeNd* a = tree_new_child(r, Name("a").s);
        T_TreeNd* b = tree_new_child(r, Name("b").s);
        T_TreeNd* cc = tree_new_child(r, Name("c").s);
        T_TreeNd* a1 = tree_new_child(a, Name("a1").s);
        T_TreeNd* a2 = tree_new_child(a, Name("a2").s);
        T_TreeNd* b1 = tree_new_child(b, Name("b1").s);
        std::vector<uint32_t> ids{1, tree_id(a), tree_id(b), tree_id(cc), tree_id(a1), tree_id(a2), tree_id(b1)};
        tree_trdb_delete(t);
        std::string f = test_read_file("Dornak:places");
        ASSERT_EQ(f.size(), 64 + 7 * rec);
        c.damage(f, ids);
        test_write_file("Dornak:places", f);

        bool repaired = false;
        t = open_or_repair(&repaired);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(repaired, c.repair);
        EXPECT_EQ(test_read_file("Dornak:places.lost.0") == f, c.repair);
        int n = consistent(t);
        EXPECT_GE(n, c.at_least);
        tree_trdb_delete(t);
        // And it stays open-able without another repair.
        t = open();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(consistent(t), n);
        tree_trdb_delete(t);
    }
}

TEST_F(TreeDb, RepairCountsOrphansAndStopsWhenNothingIsPlaced)
{
    T_TrDb* t = open();
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    T_TreeNd* x = tree_new_child(a, Name("x").s);
    tree_new_child(x, Name("y").s);
    tree_trdb_delete(t);
    std::string f = test_read_file("Dornak:places");
    const uint32_t rec = kTreeRecordHead + kLen;
    // x names a parent that never existed: x and y stay orphans.
    be_put32(reinterpret_cast<uint8_t*>(f.data()) + 64 + 2 * rec + 4, 0x3000005);
    test_write_file("Dornak:places", f);
    LogCapture log;
    ASSERT_EQ(tree_trbd_repair("Dornak:", "places", 7, by_name, nullptr, 16, 4, kLen),
              kTreeRepairPartial);
    EXPECT_TRUE(log.has("2 of 3 records could not be placed"));
    EXPECT_TRUE(log.has("repair node file iteration 0 orphan 2 new 1"));
    EXPECT_TRUE(log.has("repair node file iteration 1 orphan 2 new 0"));
    EXPECT_FALSE(log.has("repair node file iteration 2"));
    t = open();
    EXPECT_EQ(consistent(t), 1);
    tree_trdb_delete(t);

    // A ".corrupt" that exists but cannot be read fails the repair.
    test_write_file("Dornak:places.corrupt", std::string(64 + rec, '\0'));
    t = open();
    ASSERT_NE(t, nullptr);
    host_file_fault_fail(kFopOpen, 1);
    EXPECT_EQ(tree_db_nd_file_rebuild(t, "Dornak:places.corrupt"), 0);
    host_file_fault_clear();
    tree_trdb_delete(t);
}

TEST_F(TreeDb, SixteenCorruptCopiesReplaceTheLast)
{
    for (int i = 0; i < 17; ++i) {
        test_write_file("Dornak:places", "copy " + std::to_string(i));
        ASSERT_EQ(tree_trdb_save_corrupt("Dornak:", "places"), 1);
    }
    EXPECT_EQ(test_read_file("Dornak:places.corrupt.0"), "copy 0");
    EXPECT_EQ(test_read_file("Dornak:places.corrupt.15"), "copy 16");
    EXPECT_FALSE(test_exists("Dornak:places"));
}

TEST_F(TreeDb, FailedWritesAndRenamesAreReported)
{
    T_TrDb* t = open();
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    tree_new_child(tree_root(t), Name("b").s);
    memcpy(tree_data(a), Name("A").s, kLen);
    for (HostFileOp op : {kFopWrite, kFopFsync}) {
        host_file_fault_fail(op, 1);
        EXPECT_EQ(tree_update_data(a), 0) << op;
        host_file_fault_clear();
    }
    tree_trdb_delete(t);
    std::string before = test_read_file("Dornak:places");
    // A rewrite (new version) fails at each of its calls in turn: the open
    // fails, the node file is as it was and no ".tmp" stays.
    for (HostFileOp op : {kFopRead, kFopWrite, kFopFsync, kFopRename}) {
        for (uint32_t nth = 1; nth <= 3; ++nth) {
            SCOPED_TRACE(testing::Message() << "op " << op << " nth " << nth);
            host_file_fault_fail(op, nth);
            T_TrDb* r = open(by_name, 9);
            bool fired = host_file_fault_calls(op) >= nth;
            host_file_fault_clear();
            if (!fired) {
                tree_trdb_delete(r);
                continue;
            }
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(test_read_file("Dornak:places"), before);
            EXPECT_FALSE(test_exists("Dornak:places.tmp"));
        }
    }
}

// The node file's ".tmp" and ".corrupt" names are made for paths of full
// length: a name cut short could be a sibling's, and the load deletes its
// stale ".tmp". A database whose names cannot all be made is refused before
// any file is touched.
TEST_F(TreeDb, NamesAreNeverCutIntoASiblingsName)
{
    // "Dornak:" + 117 = 124 characters: "<path>.tmp" is 128.
    const std::string name(117, 'p');
    const std::string path = "Dornak:" + name;
    const std::string sibling = (path + ".tmp").substr(0, 127);
    test_write_file(sibling.c_str(), "sibling");
    T_TrDb* t = tree_trbd_new("Dornak:", name.c_str(), 7, by_name, nullptr, 16, 4, kLen, &count);
    ASSERT_NE(t, nullptr);
    tree_new_child(tree_root(t), Name("a").s);
    tree_trdb_delete(t);
    t = tree_trbd_new("Dornak:", name.c_str(), 8, by_name, nullptr, 16, 4, kLen, &count);  // rewrite
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names(tree_root(t)), std::vector<std::string>{"a"});
    tree_trdb_delete(t);
    EXPECT_EQ(tree_trbd_repair("Dornak:", name.c_str(), 8, by_name, nullptr, 16, 4, kLen), 1);
    EXPECT_EQ(test_read_file(sibling.c_str()), "sibling");
    EXPECT_FALSE(test_exists((path + ".tmp").c_str()));

    const std::string longer(236, 'q');   // 243: no room for ".corrupt.temp"
    const std::string lpath = "Dornak:" + longer;
    test_write_file((lpath + ".tmp").substr(0, 127).c_str(), "sibling");
    test_write_file(lpath.c_str(), "not a node file, but someone's");
    EXPECT_EQ(tree_trbd_new("Dornak:", longer.c_str(), 7, by_name, nullptr, 16, 4, kLen, &count), nullptr);
    EXPECT_EQ(tree_trbd_repair("Dornak:", longer.c_str(), 7, by_name, nullptr, 16, 4, kLen), 0);
    EXPECT_EQ(tree_trdb_save_corrupt("Dornak:", longer.c_str()), 0);
    EXPECT_EQ(tree_trbd_delete_file("Dornak:", longer.c_str()), 0);
    EXPECT_EQ(test_read_file(lpath.c_str()), "not a node file, but someone's");
    EXPECT_EQ(test_read_file((lpath + ".tmp").substr(0, 127).c_str()), "sibling");
}

// A load that rewrites the file (new version) puts the rewritten file in
// place only once the rewritten tree validated: a tree that fails keeps its
// original file, byte for byte, for the repair to work from.
TEST_F(TreeDb, RewriteKeepsTheOriginalUntilTheNewTreeValidates)
{
    T_TrDb* t = open();
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    tree_new_child(tree_root(t), Name("b").s);
    tree_new_child(a, Name("a1").s);
    tree_trdb_delete(t);
    std::string f = test_read_file("Dornak:places");
    const uint32_t rec = kTreeRecordHead + kLen;
    be_put32(reinterpret_cast<uint8_t*>(f.data()) + 64 + 2 * rec + 16, 0x00300007);  // b's prev id
    test_write_file("Dornak:places", f);

    EXPECT_EQ(open(by_name, 8), nullptr);
    EXPECT_EQ(test_read_file("Dornak:places"), f);
    EXPECT_FALSE(test_exists("Dornak:places.tmp"));
    // The repair works from the whole original.
    ASSERT_EQ(tree_trbd_repair("Dornak:", "places", 8, by_name, nullptr, 16, 4, kLen), 1);
    t = open(by_name, 8);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(consistent(t), 3);
    tree_trdb_delete(t);
}

// Temporary nodes are never written, but their stored neighbours name them;
// after a crash (no close to unlink them) the links through them lead on
// to the stored siblings behind them, and the child count is mended.
TEST_F(TreeDb, CrashLeftLinksThroughTemporaryNodesAreFollowed)
{
    T_TrDb* t = open();
    T_TreeNd* r = tree_root(t);
    T_TreeNd* a = tree_new_child(r, Name("a").s);
    T_TreeNd* c = tree_new_child(r, Name("c").s);
    T_TreeNd* e = tree_new_child(r, Name("e").s);
    T_TreeNd* x = tree_new_child(a, Name("x").s);
    ASSERT_NE(tree_insert_temp(r, nullptr, Name("0").s), nullptr);   // before a
    ASSERT_NE(tree_insert_temp(r, a, Name("b").s), nullptr);         // a, b, c
    T_TreeNd* d1 = tree_insert_temp(r, c, Name("d1").s);             // c, d1, d2, e
    ASSERT_NE(tree_insert_temp(r, d1, Name("d2").s), nullptr);
    ASSERT_NE(tree_insert_temp(a, nullptr, Name("w").s), nullptr);   // before x
    (void)e;
    (void)x;
    std::string crashed = test_read_file("Dornak:places");   // every write was committed
    tree_trdb_delete(t);
    test_write_file("Dornak:places", crashed);

    bool repaired = true;
    t = open_or_repair(&repaired);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(repaired);
    EXPECT_EQ(names(tree_root(t)), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(tree_child_count(tree_root(t)), 3);
    T_TreeNd* a2 = tree_next_child(tree_root(t), nullptr);
    EXPECT_EQ(names(a2), std::vector<std::string>{"x"});
    EXPECT_EQ(tree_child_count(a2), 1);
    EXPECT_EQ(consistent(t), 4);
    (void)c;
    tree_trdb_delete(t);
}

// Repair gives a record whose slot another record already took a new id,
// and the children of that record follow it there.
TEST_F(TreeDb, RepairKeepsTheChildrenOfARenumberedNode)
{
    T_TrDb* t = open();
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    T_TreeNd* b = tree_new_child(tree_root(t), Name("b").s);
    tree_new_child(b, Name("b1").s);
    tree_new_child(b, Name("b2").s);
    uint32_t a_id = tree_id(a), b_id = tree_id(b);
    tree_trdb_delete(t);
    // Damage: b claims a's slot under another generation, so both cannot
    // keep their ids; b's children still name b's (new) id as parent.
    uint32_t b_new = (a_id & ~kTreeGenMask) | ((a_id + kTreeGenOne) & kTreeGenMask);
    std::string f = test_read_file("Dornak:places");
    const uint32_t rec = kTreeRecordHead + kLen;
    uint8_t* p = reinterpret_cast<uint8_t*>(f.data());
    for (uint32_t at = 64; at + rec <= f.size(); at += rec) {
        for (uint32_t field = 0; field < 20; field += 4)
            if (be_get32(p + at + field) == b_id)
                be_put32(p + at + field, b_new);
    }
    test_write_file("Dornak:places", f);

    bool repaired = false;
    t = open_or_repair(&repaired);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(consistent(t), 4);
    std::vector<std::string> top = names(tree_root(t));
    EXPECT_EQ(top, (std::vector<std::string>{"a", "b"}));
    T_TreeNd* nb = tree_next_child(tree_root(t), tree_next_child(tree_root(t), nullptr));
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(names(nb), (std::vector<std::string>{"b1", "b2"}));
    tree_trdb_delete(t);
}

// One flipped bit in any word of the node file's header, with a load filter
// that keeps files of its own version and later (as the callers' do): the
// tree opens, through repair where the open refuses it, with every node, or
// opens without some and keeps the file as it was under ".lost.N", which
// the log names. The open after it leaves the kept file alone.
TEST_F(TreeDb, HeaderBitFlipsNeverLoseTheTree)
{
    auto from_seven = [](uint32_t version, uint32_t, T_TreeNd*) { return version >= 7; };
    T_TrDb* t = open();
    ASSERT_NE(t, nullptr);
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    T_TreeNd* b = tree_new_child(tree_root(t), Name("b").s);
    tree_new_child(tree_root(t), Name("c").s);
    tree_new_child(a, Name("a1").s);
    tree_new_child(a, Name("a2").s);
    tree_new_child(b, Name("b1").s);
    const std::map<std::string, std::string> want = shape(t);
    tree_trdb_delete(t);
    const std::string good = test_read_file("Dornak:places");
    // Bits of every kind in the words the load reads (version, data length,
    // deleted count), one bit of each word of the name, which nothing reads.
    for (uint32_t word = 0; word < kTreeHeaderSize / 4; ++word) {
        for (uint32_t bit : kTestFlipBits) {
            if (word >= 3 && bit != kTestFlipBits[word % std::size(kTestFlipBits)])
                continue;
            SCOPED_TRACE(testing::Message() << "word " << word << " bit " << bit);
            remove_files();
            std::string damaged = good;
            uint8_t* w = reinterpret_cast<uint8_t*>(damaged.data()) + 4 * word;
            be_put32(w, be_get32(w) ^ (1u << bit));
            test_write_file("Dornak:places", damaged);

            LogCapture log;
            std::map<std::string, std::string> got;
            for (int open = 0; open < 2; ++open) {
                bool repaired = false;
                t = open_or_repair(&repaired, from_seven);
                ASSERT_NE(t, nullptr);
                got = shape(t);
                ASSERT_GE(consistent(t), 0);
                tree_trdb_delete(t);
            }
            if (got == want)
                continue;
            EXPECT_EQ(test_read_file("Dornak:places.lost.0"), damaged) << got.size() << " nodes left";
            EXPECT_TRUE(log.has("Dornak:places.lost.0"));
        }
    }
}

// A flipped bit in the root record's id (to 0, another slot, another
// generation, temporary, dead): the open refuses the file (it holds nodes
// but no root) and the repair puts every node back under a new root.
TEST_F(TreeDb, DamagedRootIdGoesToRepair)
{
    T_TrDb* t = open();
    ASSERT_NE(t, nullptr);
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    tree_new_child(tree_root(t), Name("b").s);
    tree_new_child(a, Name("a1").s);
    const std::map<std::string, std::string> want = shape(t);
    tree_trdb_delete(t);
    const std::string good = test_read_file("Dornak:places");
    const uint32_t root_at = record_of(good, kTreeRootId);
    ASSERT_NE(root_at, 0u);
    for (uint32_t bit : kTestFlipBits) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        remove_files();
        std::string damaged = good;
        be_put32(reinterpret_cast<uint8_t*>(damaged.data()) + root_at, kTreeRootId ^ (1u << bit));
        test_write_file("Dornak:places", damaged);
        bool repaired = false;
        t = open_or_repair(&repaired);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(repaired);
        EXPECT_EQ(shape(t), want);
        EXPECT_EQ(consistent(t), 3);
        tree_trdb_delete(t);
        EXPECT_EQ(test_read_file("Dornak:places.lost.0"), damaged);
    }
}

// A repair places what it can, answers that it could not place everything
// and logs how much, and keeps every damaged file it met under its own
// number: damage met again later does not take the first one with it.
TEST_F(TreeDb, RepairReportsWhatItCouldNotPlaceAndKeepsEveryDamagedFile)
{
    T_TrDb* t = open(by_name, 7, kLen, nullptr, 255);
    ASSERT_NE(t, nullptr);
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    tree_new_child(tree_root(t), Name("b").s);
    for (int i = 0; i < 118; ++i) {
        char n[kLen];
        snprintf(n, sizeof n, "a%03d", i);
        ASSERT_NE(tree_new_child(a, n), nullptr);
    }
    uint32_t a_id = tree_id(a);
    tree_trdb_delete(t);
    // a names a parent that never existed: a and its 118 children are
    // left out, b alone is placed.
    std::string first = test_read_file("Dornak:places");
    uint32_t at = record_of(first, a_id);
    ASSERT_NE(at, 0u);
    be_put32(reinterpret_cast<uint8_t*>(first.data()) + at + 4, kTreeRootId | 0x200000);
    test_write_file("Dornak:places", first);
    {
        LogCapture log;
        EXPECT_EQ(tree_trbd_repair("Dornak:", "places", 7, by_name, nullptr, 255, 4, kLen),
                  kTreeRepairPartial);
        EXPECT_TRUE(log.has("119 of 120 records could not be placed"));
        EXPECT_TRUE(log.has("Dornak:places.lost.0"));
    }
    EXPECT_EQ(test_read_file("Dornak:places.lost.0"), first);
    t = open(by_name, 7, kLen, nullptr, 255);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(shape(t), (std::map<std::string, std::string>{{"b", ""}}));
    uint32_t b_id = tree_id(tree_next_child(tree_root(t), nullptr));
    tree_trdb_delete(t);

    // Damage again: b's previous link. Everything left is placed.
    std::string second = test_read_file("Dornak:places");
    at = record_of(second, b_id);
    ASSERT_NE(at, 0u);
    be_put32(reinterpret_cast<uint8_t*>(second.data()) + at + 16, 0x00300007);
    test_write_file("Dornak:places", second);
    EXPECT_EQ(open(by_name, 7, kLen, nullptr, 255), nullptr);
    EXPECT_EQ(tree_trbd_repair("Dornak:", "places", 7, by_name, nullptr, 255, 4, kLen), 1);
    EXPECT_EQ(test_read_file("Dornak:places.lost.0"), first);
    EXPECT_EQ(test_read_file("Dornak:places.lost.1"), second);
    t = open(by_name, 7, kLen, nullptr, 255);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(shape(t), (std::map<std::string, std::string>{{"b", ""}}));
    tree_trdb_delete(t);
}

// With every kept name taken, nothing that would need one replaces the node
// file: a rewrite for another version fails the open and a repair fails,
// both leaving the file as it was; the caller then moves it aside.
TEST_F(TreeDb, NodeFileThatCannotBeKeptIsNotReplaced)
{
    T_TrDb* t = open();
    ASSERT_NE(t, nullptr);
    T_TreeNd* a = tree_new_child(tree_root(t), Name("a").s);
    tree_new_child(tree_root(t), Name("b").s);
    uint32_t a_id = tree_id(a);
    tree_trdb_delete(t);
    for (int n = 0; n <= 99; ++n)
        test_write_file(("Dornak:places.lost." + std::to_string(n)).c_str(), "kept");
    const std::string good = test_read_file("Dornak:places");
    EXPECT_EQ(open(by_name, 8), nullptr);
    EXPECT_EQ(test_read_file("Dornak:places"), good);
    EXPECT_FALSE(test_exists("Dornak:places.tmp"));

    std::string damaged = good;
    be_put32(reinterpret_cast<uint8_t*>(damaged.data()) + record_of(good, a_id) + 16, 0x00300007);
    test_write_file("Dornak:places", damaged);
    bool repaired = false;
    t = open_or_repair(&repaired);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(consistent(t), 0);
    tree_trdb_delete(t);
    EXPECT_EQ(test_read_file("Dornak:places.corrupt.0"), damaged);
    EXPECT_EQ(test_read_file("Dornak:places.lost.99"), "kept");
    EXPECT_FALSE(test_exists("Dornak:places.new"));
}

}  // namespace
