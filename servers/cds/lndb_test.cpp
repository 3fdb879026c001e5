/*
 * Exercises a store of nodes and named links kept in table files, mostly by building a small
 * graph, closing and opening the store again, and checking what came back. The fixture opens a
 * store before each test and closes it after; its helpers create nodes, link them, list children
 * and count references. Ids outlast a reopen and pointers do not, so tests save ids first and
 * select the nodes again afterwards. Tests of damaged files close the store, overwrite four bytes
 * of a table and open it again.
 */
#include "servers/cds/lndb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/file_test_root.h"
#include "platform/bytes.h"

namespace {

// The sizes each test starts with; a test that needs more changes the fixture's copy before it
// opens the store again.
constexpr T_LndbSizes kSmall = {{12, 10, 8, 8}, 12};

class Lndb : public ::testing::Test {
protected:
    HostFileTestRoot root;
    T_Lndb* db = nullptr;
    T_LndbSizes sizes = kSmall;
    // file() spells this default out, so patch32 reaches the tables only of a store opened with
    // this value.
    const char* prefix = "lndb_";

    void SetUp() override { open(); }
    void TearDown() override { lndb_close(db); }
    // An ASSERT here returns from open() alone, not from the test that called it, so a failed open
    // leaves the caller running with db null.
    void open()
    {
        db = lndb_open("Dornak:", prefix, &sizes);
        ASSERT_NE(db, nullptr);
    }
    // Node, link and table pointers from before the call are stale after it; carry ids across
    // instead.
    void reopen()
    {
        lndb_close(db);
        open();
    }
    T_LndbTable* places() { return &db->node[kLndbPlace]; }
    T_LndbNode* rootp() { return lndb_node_select(places(), kLndbRootId, true); }
    // The last argument lets select read a record that is not cached. With false it answers from
    // memory alone, which is how the unload test tells the two apart.
    T_LndbNode* place(uint32_t id) { return lndb_node_select(places(), id, true); }

    T_LndbNode* make(uint32_t flags, const char* name = "")
    {
        uint8_t data[1024] = {};
        // At most 27 bytes go into the zeroed block, so a longer name is cut and still ends in a
        // zero byte.
        strncpy(reinterpret_cast<char*>(data + kPlcName), name, 27);
        return lndb_node_create(db, flags, data);
    }
    T_LndbNode* make_member(const char* name)
    {
        uint8_t data[1024] = {};
        strncpy(reinterpret_cast<char*>(data + kMbrName), name, 15);
        return lndb_node_create(db, kLndbMember, data);
    }
    T_LndbLink* link(T_LndbNode* parent, T_LndbNode* child, const char* name, uint32_t flags = 0)
    {
        // A template holding just the name and flags; the store's own link is the one returned, or
        // null when the store refuses the pair.
        T_LndbLink t{};
        strncpy(t.name, name, 27);
        t.flags = flags;
        return lndb_node_lnk_create(db, parent, child, &t);
    }
    std::vector<std::string> child_names(T_LndbNode* n)
    {
        std::vector<std::string> out;
        // Follows c_next with no limit, unlike the store's lookups, so a list longer than their
        // bound is still listed whole.
        for (T_LndbLink* l = n->c_first; l; l = l->c_next) out.push_back(l->name);
        return out;
    }
    // Links in memory that name the node at slot id of its table as their
    // child, counted the slow way.
    uint32_t links_naming(uint32_t type, uint32_t id)
    {
        uint32_t n = 0;
        for (uint32_t s = 0; s <= db->lnk.mask; s++) {
            // Slots with no cached record are passed over, so a link that lies in the file alone
            // counts for nothing, as in child_refs.
            const auto* l = static_cast<const T_LndbLink*>(db->lnk.idx[s].cache);
            // Compares the whole id, generation included, so a link to an earlier holder of the
            // same slot is not counted.
            if (l && (l->flags & kNfTypeMask) == type && l->child_id == id) n++;
        }
        return n;
    }
    // The store's count for that slot, checked against the slow one.
    uint32_t refs(uint32_t type, uint32_t id)
    {
        T_LndbTable* t = &db->node[type];
        // child_refs is indexed by slot: the mask strips the generation from the id.
        uint32_t n = t->child_refs[id & t->mask];
        EXPECT_EQ(n, links_naming(type, id)) << "id " << id;
        return n;
    }
    std::string file(const char* table) { return root.data() + "/lndb_" + table; }
    // Overwrites 4 bytes of a table file (the store closed).
    void patch32(const char* table, uint32_t offset, uint32_t v)
    {
        // The leading colons pick the system call; plain open would find the fixture's own method.
        int fd = ::open(file(table).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint8_t b[4];
        // Table words are stored high byte first.
        be_put32(b, v);
        ASSERT_EQ(pwrite(fd, b, 4, offset), 4);
        ::close(fd);
    }
};

TEST_F(Lndb, FirstStartMakesRootWithItsBanList)
{
    T_LndbNode* r = rootp();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, kLndbRootId);
    // A new store gives the root one child, so a count of 1 both here and after the reopen shows
    // that opening an existing store adds nothing.
    ASSERT_EQ(r->c_count, 1u);
    EXPECT_STREQ(r->c_first->name, "Banned users");
    T_LndbNode* ban = lndb_lnk_c_node(db, r->c_first);
    ASSERT_NE(ban, nullptr);
    EXPECT_EQ(ban->flags & kNfClassMask, kClassBanList);
    uint32_t ban_id = ban->id;
    reopen();
    ASSERT_NE(rootp(), nullptr);
    EXPECT_EQ(rootp()->c_first->child_id, ban_id);   // not made a second time
    EXPECT_EQ(rootp()->c_count, 1u);
    lndb_node_delete(db, rootp(), true);            // the root is never deleted
    EXPECT_NE(rootp(), nullptr);
}

TEST_F(Lndb, StoredGraphSurvivesReopenAndTemporaryLinksVanish)
{
    T_LndbNode* home = make(kLndbPlace | 0x200000, "home");
    T_LndbNode* room = make(kLndbPlace | 0x1010);            // chat room: members temporary
    T_LndbNode* keep = make(kLndbPlace | 0x1020 | kNfKeepsMembers);
    T_LndbNode* m = make_member("alice");
    ASSERT_TRUE(home && room && keep && m);
    ASSERT_NE(link(rootp(), home, "Home"), nullptr);
    ASSERT_NE(link(home, room, "Chat", 0x1010), nullptr);
    ASSERT_NE(link(home, keep, "List", 0x1020), nullptr);
    int32_t created = 0;
    // node_mbr_new returns the member node itself and reports through created that a membership
    // was added; the new link is then the first child of the room.
    ASSERT_EQ(node_mbr_new(db, room, 0, m->id, "hi", nullptr, &created), m);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(node_mbr_new(db, keep, 0, m->id, nullptr, nullptr, &created), m);
    // Both rooms get the same member, but without kNfKeepsMembers the link id carries
    // kLndbTempBit. That bit decides which of the two memberships outlives the reopen below.
    EXPECT_NE(room->c_first->id & kLndbTempBit, 0u);
    EXPECT_EQ(keep->c_first->id & kLndbTempBit, 0u);
    EXPECT_EQ(m->p_count, 2u);
    uint8_t td[1024] = {};
    be_put16(td + kTxtLength, 3);
    // Copies three bytes, the text and its closing zero, to match the length of 3 written above.
    memcpy(td + kTxtText, "hi", 3);
    T_LndbLink tt{};
    strcpy(tt.name, "Note");
    T_LndbLink* tl = nullptr;
    T_LndbNode* txt = node_txt_new(db, home, &tt, 0x100000, td, &tl);
    ASSERT_NE(txt, nullptr);
    uint32_t ids[] = {home->id, room->id, keep->id, m->id, txt->id};

    reopen();
    T_LndbNode* h = place(ids[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(lndb_data(h) + kPlcName), "home");
    EXPECT_EQ(child_names(h), (std::vector<std::string>{"Note", "Chat", "List"}));  // by class, then name
    T_LndbNode* r = place(ids[1]);
    T_LndbNode* k = place(ids[2]);
    ASSERT_TRUE(r && k);
    EXPECT_EQ(r->c_count, 0u);   // the temporary membership is gone
    ASSERT_EQ(k->c_count, 1u);
    EXPECT_STREQ(k->c_first->name, "alice");
    T_LndbNode* mm = lndb_node_select(&db->node[kLndbMember], ids[3], true);
    ASSERT_NE(mm, nullptr);
    // Was 2 before the reopen; the room's link is gone from the member's side as well.
    EXPECT_EQ(mm->p_count, 1u);
    T_LndbNode* t = lndb_node_select(&db->node[kLndbText], ids[4], true);
    ASSERT_NE(t, nullptr);
    // 0x100000 is what the test passed and 0x100B is added at creation, giving 0x10100B.
    EXPECT_EQ(t->flags, 0x100000u | 0x100Bu);
    EXPECT_STREQ(reinterpret_cast<const char*>(lndb_data(t) + kTxtText), "hi");
}

TEST_F(Lndb, ReusedSlotGetsNewGenerationAndOldIdSelectsNothing)
{
    T_LndbNode* a = make(kLndbPlace);
    uint32_t old = a->id;
    uint32_t old_off = lndb_node_get_offset(places(), a);
    lndb_node_delete(db, a, true);
    EXPECT_EQ(place(old), nullptr);
    T_LndbNode* b = make(kLndbPlace);
    ASSERT_NE(b, nullptr);
    // An id is a slot in its low bits with a generation above them. The new node takes the same
    // slot with the generation one higher, so the old id no longer matches the entry and selects
    // nothing.
    EXPECT_EQ(b->id & places()->mask, old & places()->mask);
    EXPECT_EQ(b->id & kLndbGenMask, (old & kLndbGenMask) + kLndbGenOne);
    EXPECT_EQ(lndb_node_get_offset(places(), b), old_off);   // fills the deleted record's place
    EXPECT_EQ(place(old), nullptr);
    uint32_t id = b->id;
    // Asked again with an index built from the file, in which the old id must not come back to
    // life.
    reopen();
    EXPECT_NE(place(id), nullptr);
    EXPECT_EQ(place(old), nullptr);
}

TEST_F(Lndb, FreedSlotKeepsItsGenerationAcrossReopen)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace);
    ASSERT_TRUE(p && c);
    T_LndbLink* l = link(p, c, "c");
    ASSERT_NE(l, nullptr);
    // c and l are freed by the delete below, so their ids and offsets are read first.
    uint32_t pid = p->id, old_node = c->id, old_link = l->id;
    uint32_t node_off = lndb_node_get_offset(places(), c), link_off = lndb_lnk_get_offset(&db->lnk, l);
    lndb_node_delete(db, c, true);   // its link goes with it
    reopen();
    T_LndbNode* n = make(kLndbPlace);
    ASSERT_NE(n, nullptr);
    T_LndbLink* nl = link(place(pid), n, "n");
    ASSERT_NE(nl, nullptr);
    // Both new records take the freed slots and the deleted records' places.
    EXPECT_EQ(n->id & places()->mask, old_node & places()->mask);
    EXPECT_EQ(nl->id & db->lnk.mask, old_link & db->lnk.mask);
    EXPECT_EQ(lndb_node_get_offset(places(), n), node_off);
    EXPECT_EQ(lndb_lnk_get_offset(&db->lnk, nl), link_off);
    // Equality of the whole id means same slot and next generation: the generation was read back
    // from the file and did not start over.
    EXPECT_EQ(n->id, old_node + kLndbGenOne);
    EXPECT_EQ(nl->id, old_link + kLndbGenOne);
    EXPECT_EQ(place(old_node), nullptr);
    EXPECT_EQ(lndb_lnk_select(&db->lnk, old_link, true), nullptr);
    // Deleted again and reopened: the generation moves on once more.
    uint32_t second = n->id;
    lndb_node_delete(db, n, true);
    reopen();
    T_LndbNode* m = make(kLndbPlace);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, second + kLndbGenOne);
    for (uint32_t old : {old_node, second}) EXPECT_EQ(place(old), nullptr);
}

TEST_F(Lndb, DeletedRecordNamingALiveSlotLeavesItAlone)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace);
    ASSERT_TRUE(p && c);
    uint32_t pid = p->id, c_off = lndb_node_get_offset(places(), c);
    lndb_node_delete(db, c, true);
    lndb_close(db);
    db = nullptr;
    // The deleted record claims the live place's slot (a later generation).
    patch32("place", c_off, kLndbFreeBit | (pid + kLndbGenOne));
    // The slot of pid is now claimed by two records, a live one and a deleted one with a higher
    // generation. The live one must win and keep its own generation.
    open();
    ASSERT_NE(place(pid), nullptr);
    EXPECT_EQ(place(pid + kLndbGenOne), nullptr);
    // Its place in the file still goes to a free slot: the file does not grow.
    T_LndbNode* n = make(kLndbPlace);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(lndb_node_get_offset(places(), n), c_off);
}

TEST_F(Lndb, IdThatWouldBeZeroIsIssuedWithGenerationOne)
{
    // The member table is empty: every new member takes slot 0.
    T_LndbTable* t = &db->node[kLndbMember];
    std::vector<uint32_t> seen;
    for (int i = 0; i < 70; i++) {
        T_LndbNode* n = lndb_node_new(t);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->id & t->mask, 0u);
        ASSERT_NE(n->id, 0u);
        seen.push_back(n->id);
        // Undoes lndb_node_new by hand: the index entry, the buffer and the count. With the entry
        // freed, the next turn gets slot 0 again, one generation later.
        lndb_node_free_idx(t, 0);
        ttp_delete_buf(&t->pool, n);
        t->in_memory--;
    }
    // Generations run up to 63 and then wrap. Turn 0 gives 1 and turn 62 gives 63; turn 63 would
    // give 0, which with slot 0 makes the id 0, so 1 is issued instead and turn 64 gives 2.
    EXPECT_EQ(seen[0], kLndbGenOne);
    EXPECT_EQ(seen[62], 63u * kLndbGenOne);
    EXPECT_EQ(seen[63], kLndbGenOne);   // generation 0 would give id 0
    EXPECT_EQ(seen[64], 2u * kLndbGenOne);
}

TEST_F(Lndb, NamesDifferingInCaseStandNewestFirst)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* a = make(kLndbPlace);
    T_LndbNode* b = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace);
    ASSERT_NE(link(p, a, "room"), nullptr);
    ASSERT_NE(link(p, b, "Room"), nullptr);
    ASSERT_NE(link(p, c, "alpha"), nullptr);
    // Order ignores case, so alpha comes first although it was linked last; room and Room compare
    // equal, and the later one stands in front.
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"alpha", "Room", "room"}));
    // The first lookup ignores case and takes the first match in the list, Room. The second
    // compares exactly and passes Room by to reach room.
    EXPECT_EQ(lndb_node_find_lnk_name(p, "ROOM")->child_id, b->id);
    EXPECT_EQ(lndb_lnk_find_child_name(p, "room")->child_id, a->id);
    uint32_t pid = p->id;
    reopen();
    EXPECT_EQ(child_names(place(pid)), (std::vector<std::string>{"alpha", "Room", "room"}));
    // Renaming re-sorts.
    T_LndbNode* pp = place(pid);
    ASSERT_EQ(lndb_lnk_rename(db, lndb_lnk_find_child_name(pp, "alpha"), "zeta"), 1);
    EXPECT_EQ(child_names(pp), (std::vector<std::string>{"Room", "room", "zeta"}));
}

TEST_F(Lndb, SecondLinkBetweenSameNodesFailsAndChangesNothing)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace);
    ASSERT_NE(link(p, c, "one"), nullptr);
    // Compared below to show that the refused link leaves no record allocated behind it.
    uint32_t links = db->lnk.allocated;
    EXPECT_EQ(link(p, c, "two"), nullptr);
    EXPECT_EQ(p->c_count, 1u);
    EXPECT_EQ(c->p_count, 1u);
    EXPECT_EQ(db->lnk.allocated, links);
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"one"}));
}

TEST_F(Lndb, ChildLinkCountStaysExactAcrossLinkUnlinkUnloadDeleteAndReopen)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* q = make(kLndbPlace);
    // kNfKept lets c outlive its last link, which the end of this test needs.
    T_LndbNode* c = make(kLndbPlace | kNfKept);
    T_LndbNode* room = make(kLndbPlace | 0x1010);
    T_LndbNode* m = make_member("carol");
    ASSERT_TRUE(p && q && c && room && m);
    uint32_t pid = p->id, qid = q->id, cid = c->id, mid = m->id;
    EXPECT_EQ(refs(kLndbPlace, cid), 0u);
    ASSERT_NE(link(p, c, "c"), nullptr);
    ASSERT_NE(link(q, c, "c"), nullptr);
    ASSERT_NE(node_mbr_new(db, room, 0, mid, nullptr, nullptr, nullptr), nullptr);   // temporary link
    // One link comes from p and one from q. The temporary membership counts just as a stored link
    // does.
    EXPECT_EQ(refs(kLndbPlace, cid), 2u);
    EXPECT_EQ(refs(kLndbMember, mid), 1u);
    EXPECT_EQ(link(q, c, "again"), nullptr);
    EXPECT_EQ(refs(kLndbPlace, cid), 2u);

    // From here q is c's single parent, until q too is deleted and p is linked again.
    lndb_node_lnk_delete(db, p, cid);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);
    // Unloading the child keeps the link its cached parent holds; unloading
    // that parent then frees it; loading the child reads it back once.
    lndb_node_delete(db, c, false);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);
    ASSERT_NE(place(cid), nullptr);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);
    lndb_node_delete(db, place(cid), false);
    lndb_node_delete(db, place(qid), false);
    EXPECT_EQ(refs(kLndbPlace, cid), 0u);
    // c brings the link into memory first; q then has to find that cached copy, or the count would
    // read 2.
    ASSERT_NE(place(cid), nullptr);
    ASSERT_NE(place(qid), nullptr);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);

    reopen();
    EXPECT_EQ(refs(kLndbMember, mid), 0u);   // temporary links vanish
    ASSERT_NE(place(cid), nullptr);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);
    EXPECT_EQ(link(place(qid), place(cid), "again"), nullptr);
    lndb_node_delete(db, place(qid), true);
    EXPECT_EQ(refs(kLndbPlace, cid), 0u);
    ASSERT_NE(place(cid), nullptr);   // kept without a parent
    // p's first link to c was deleted earlier, so this one is new and not a duplicate; the next
    // one is.
    ASSERT_NE(link(place(pid), place(cid), "back"), nullptr);
    EXPECT_EQ(link(place(pid), place(cid), "twice"), nullptr);
    EXPECT_EQ(refs(kLndbPlace, cid), 1u);
}

TEST_F(Lndb, LinkLeftOffItsChildsListStillBlocksASecondOne)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace | kNfKept);
    ASSERT_NE(link(p, c, "c"), nullptr);
    uint32_t pid = p->id, cid = c->id, c_off = lndb_node_get_offset(places(), c);
    lndb_close(db);
    db = nullptr;
    patch32("place", c_off + 12, 0);   // the child's parent list lost its first id
    open();
    T_LndbNode* child = place(cid);
    T_LndbNode* parent = place(pid);
    ASSERT_TRUE(parent && child);
    // The two ends now disagree: the child lists no parent while the parent still lists the child.
    // A duplicate check that walked just the child's parents would let a second link through.
    ASSERT_EQ(child->p_count, 0u);
    ASSERT_EQ(parent->c_count, 1u);
    EXPECT_EQ(link(parent, child, "again"), nullptr);
    EXPECT_EQ(parent->c_count, 1u);
}

TEST_F(Lndb, DeletingAParentDeletesOnlyTrueOrphans)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* q = make(kLndbPlace);
    T_LndbNode* shared = make(kLndbPlace);
    T_LndbNode* kept = make(kLndbPlace | kNfKept);
    T_LndbNode* orphan = make(kLndbPlace);
    T_LndbNode* grand = make(kLndbPlace);
    ASSERT_NE(link(p, shared, "s"), nullptr);
    ASSERT_NE(link(q, shared, "s"), nullptr);
    ASSERT_NE(link(p, kept, "k"), nullptr);
    ASSERT_NE(link(p, orphan, "o"), nullptr);
    ASSERT_NE(link(orphan, grand, "g"), nullptr);
    // Deleting p leaves shared, which q still holds, and kept, which has kNfKept. orphan loses its
    // one parent and goes, and grand goes after it for the same reason.
    uint32_t ids[] = {p->id, shared->id, kept->id, orphan->id, grand->id, q->id};
    lndb_node_delete(db, p, true);
    EXPECT_EQ(place(ids[0]), nullptr);
    EXPECT_NE(place(ids[1]), nullptr);
    EXPECT_EQ(place(ids[1])->p_count, 1u);
    EXPECT_NE(place(ids[2]), nullptr);
    EXPECT_EQ(place(ids[2])->p_count, 0u);
    EXPECT_EQ(place(ids[3]), nullptr);
    EXPECT_EQ(place(ids[4]), nullptr);
    // Removing the last parent link deletes the child.
    lndb_node_lnk_delete(db, place(ids[5]), ids[1]);
    EXPECT_EQ(place(ids[1]), nullptr);
    reopen();
    EXPECT_EQ(place(ids[0]), nullptr);
    EXPECT_EQ(place(ids[1]), nullptr);
    EXPECT_NE(place(ids[2]), nullptr);
    EXPECT_EQ(place(ids[4]), nullptr);
}

TEST_F(Lndb, FreeChainStaysAscendingAfterDeletesInAnyOrder)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 40; i++) ids.push_back(make(kLndbPlace)->id);
    // The order is scrambled because freeing in rising order would pass even if the store just
    // appended to the chain.
    for (int i : {17, 3, 39, 0, 25, 8, 31, 12, 5, 36}) lndb_node_delete(db, place(ids[i]), true);
    T_LndbTable* t = places();
    std::vector<uint32_t> chain;
    uint32_t s = t->free_head;
    // The count bounds the walk, so a chain that loops cannot hang the test.
    for (uint32_t n = 0; n <= t->mask && (t->idx[s].id & kLndbFreeBit); n++) {
        chain.push_back(s);
        // A free entry keeps the next free slot in the low bits of its id.
        s = t->idx[s].id & t->mask;
        if (s <= chain.back()) break;   // the last entry leads back to the start
    }
    uint32_t free_entries = 0;
    for (uint32_t i = 0; i <= t->mask; i++) free_entries += (t->idx[i].id & kLndbFreeBit) != 0;
    // A step down also ends the walk, so a chain out of order comes up short of the full count
    // here.
    EXPECT_EQ(chain.size(), free_entries);
    EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end()));
    // New records fill the lowest freed slots first.
    EXPECT_EQ(make(kLndbPlace)->id & t->mask, chain[0]);
}

TEST_F(Lndb, WalksStopAtTheirBound)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* first = nullptr;
    // Makes 2068 children, 20 more than a lookup will step over.
    for (uint32_t i = 0; i < kLndbWalkMax + 20; i++) {
        T_LndbNode* c = make(kLndbPlace);
        ASSERT_NE(c, nullptr);
        // Zero padding makes name order match creation order, so child i stands at position i in
        // the list.
        char name[16];
        snprintf(name, sizeof name, "c%05u", i);
        ASSERT_NE(link(p, c, name), nullptr) << i;
        // This is child 2058, whose name c02058 is looked up below.
        if (i == kLndbWalkMax + 10) first = c;
    }
    // Lookups give up after 2048 steps: names further down are not found.
    EXPECT_NE(lndb_node_find_lnk_name(p, "c00000"), nullptr);
    EXPECT_EQ(lndb_node_find_lnk_name(p, "c02058"), nullptr);
    EXPECT_EQ(lndb_lnk_find_child(p, first->id), nullptr);
    // A link past the bound still comes off the list when its child goes.
    lndb_node_delete(db, first, true);
    // 2068 less one. The count field and a walk without a bound must agree, or the link was only
    // half removed.
    EXPECT_EQ(p->c_count, kLndbWalkMax + 19);
    uint32_t n = 0;
    for (T_LndbLink* l = p->c_first; l; l = l->c_next) n++;
    EXPECT_EQ(n, kLndbWalkMax + 19);
}

TEST_F(Lndb, ListEndFollowsRemovalsAndReopens)
{
    T_LndbNode* p = make(kLndbPlace);
    std::vector<T_LndbNode*> c;
    for (const char* name : {"a", "b", "c"}) {
        c.push_back(make(kLndbPlace));
        ASSERT_NE(link(p, c.back(), name), nullptr);
    }
    lndb_node_lnk_delete(db, p, c[2]->id);   // the last one goes
    T_LndbNode* bb = make(kLndbPlace);
    // bb sorts last now. An end of list still pointing at the deleted link would misplace it.
    ASSERT_NE(link(p, bb, "bb"), nullptr);
    EXPECT_EQ(child_names(p), (std::vector<std::string>{"a", "b", "bb"}));
    uint32_t pid = p->id;
    reopen();
    // After a reopen the end of the list must be known again: d goes behind bb, while A goes
    // before a as the newer of two equal names.
    T_LndbNode* d = make(kLndbPlace);
    T_LndbNode* a0 = make(kLndbPlace);
    ASSERT_NE(link(place(pid), d, "d"), nullptr);
    ASSERT_NE(link(place(pid), a0, "A"), nullptr);
    EXPECT_EQ(child_names(place(pid)), (std::vector<std::string>{"A", "a", "b", "bb", "d"}));
}

TEST_F(Lndb, LongOrphanChainIsDeletedWithoutRecursion)
{
    lndb_close(db);
    // The long chain needs a larger store. The new prefix keeps its files apart from those the
    // fixture has already made.
    sizes = {{17, 4, 4, 4}, 17};
    prefix = "big_";
    open();
    constexpr int kChain = 100000;
    // Holds what opening the store made by itself, so the delete must bring the count back to
    // exactly this.
    uint32_t before = places()->allocated;
    T_LndbNode* head = make(kLndbPlace);
    T_LndbNode* prev = head;
    for (int i = 1; i < kChain; i++) {
        T_LndbNode* n = make(kLndbPlace);
        ASSERT_NE(n, nullptr);
        ASSERT_NE(link(prev, n, "next"), nullptr);
        prev = n;
    }
    uint32_t tail = prev->id;
    // On a thread with a small stack: a deletion that recursed once per
    // level would overflow it long before the end of the chain.
    struct Job {
        T_Lndb* db;
        T_LndbNode* head;
    } job{db, head};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 KiB over 100000 levels is about 5 bytes for each, too little for a call frame.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t th;
    // The lambda captures nothing, as pthread_create takes a plain function; job carries the
    // arguments and must live until the join.
    ASSERT_EQ(pthread_create(&th, &attr, [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        lndb_node_delete(j->db, j->head, true);
        return nullptr;
    }, &job), 0);
    // Nothing here touches the store again until the thread has ended, so the two threads do not
    // use it at once.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(places()->allocated, before);
    EXPECT_EQ(place(tail), nullptr);
    EXPECT_EQ(db->lnk.allocated, 1u);   // the root's ban-list link
}

TEST_F(Lndb, UnloadKeepsRecordsAndRefusesWhileTemporaryLinksHold)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* c = make(kLndbPlace);
    ASSERT_NE(link(p, c, "c"), nullptr);
    uint32_t pid = p->id, cid = c->id;
    // False drops a node from memory and leaves its record in the file; true deletes the record.
    lndb_node_delete(db, c, false);
    lndb_node_delete(db, p, false);
    EXPECT_EQ(lndb_node_select(places(), pid, false), nullptr);
    T_LndbNode* again = place(pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->c_first->child_id, cid);

    T_LndbNode* room = make(kLndbPlace | 0x1010);
    T_LndbNode* m = make_member("bob");
    ASSERT_NE(node_mbr_new(db, room, 0, m->id, nullptr, nullptr, nullptr), nullptr);
    // The membership has no record in the file, so unloading the room would lose it. The unload is
    // refused, and room stays valid for the lines below.
    lndb_node_delete(db, room, false);
    EXPECT_NE(lndb_node_select(places(), room->id, false), nullptr);   // still cached
    EXPECT_EQ(node_mbr_delete(db, room, m->id), 1);
    EXPECT_EQ(room->c_count, 0u);
}

TEST_F(Lndb, DamagedRecordsAreRefusedAtLoad)
{
    T_LndbNode* p = make(kLndbPlace);
    T_LndbNode* a = make(kLndbPlace);
    T_LndbNode* b = make(kLndbPlace);
    T_LndbLink* la = link(p, a, "a");
    T_LndbLink* lb = link(p, b, "b");
    ASSERT_TRUE(la && lb);
    uint32_t pid = p->id, aid = a->id, la_id = la->id;
    // The patches below rely on the record layout: the id is at offset 0 and, in a link, the next
    // link of the parent's list is at offset 4.
    uint32_t lb_off = lndb_lnk_get_offset(&db->lnk, lb);
    uint32_t a_off = lndb_node_get_offset(places(), a);
    lndb_close(db);
    db = nullptr;
    // A cycle in the child list: b's next is a again.
    patch32("link", lb_off + 4, la_id);
    // A record whose stored id differs from the one its index entry holds
    // is skipped at open; select gives none.
    patch32("place", a_off, aid + kLndbGenOne);
    open();
    EXPECT_EQ(place(pid), nullptr);   // chain longer than 4096: refused, no hang
    EXPECT_EQ(place(aid), nullptr);
    // Opening takes the id from the file, so the altered record answers to its new id and the old
    // one finds nothing.
    EXPECT_NE(place(aid + kLndbGenOne), nullptr);
}

}  // namespace
