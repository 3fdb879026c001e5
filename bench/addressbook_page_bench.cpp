// The address book's two walks over People: the presence list (the first
// 200 contacts in tree order, Trash and Blocked left out) and a page of one
// folder of 1,000 contacts, each row with its contact's record and icon.
// People holds 10,000 contacts in 100 folders (one of 1,000, the others of
// 90 or 91), each contact with its ids known and a 20 x 15 icon.
//
// Ours: com_ab_presence_build, and com_ab_load_page with the recorded
// window taking each row's name column (and marking the rows with an
// icon), on the People tree database, the contacts database and the icon
// database, reopened fresh for each run. SQLite: the same rows (copied
// from our tree after it is built) in three tables: the nodes (id, parent,
// sort key, the 76-byte record, the contact's and the icon's keys) with an
// index on parent and sort key, the contacts (52-byte name key, 228-byte
// record) and the icons (12-byte key, 3,012-byte record), both WITHOUT
// ROWID, in WAL mode with locking_mode=EXCLUSIVE and mmap_size (its fastest
// read setting), checkpointed before the reads, read by prepared
// statements: the presence list by one SELECT of a parent's children in
// sort order per folder entered, the page by one SELECT of the folder's
// children joined to their contacts and icons, each contact record
// unpacked as ours is. std::map: the same walk over ordered maps in
// memory, printed beside as the ceiling. The three produce the same rows
// and the same presence list, or the benchmark fails.
//
// Interleaving: each run does 20 passes, the three sides taking turns in
// each; a run's rate is its median pass. Three runs; min and max of the
// ratios are printed with each side's settings.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/uc_db.h"
#include "addressbook/uc_record.h"
#include "addressbook/uicon_db.h"
#include "bench/sqlite_pragma.h"
#include "core/cim/cim_requests.h"
#include "core/com_life.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/core_fakes.h"

namespace {

constexpr int kContacts = 10000;
constexpr int kFolders = 100;
constexpr int kBigFolder = 1000;   // the contacts of the folder whose page is read
constexpr int kPasses = 20;
constexpr int kRuns = 3;
// Contact accounts start at 100 in build, so the own account 7 does not meet any of them. The
// domain id is shared by the identity, the contacts and their icons.
constexpr uint32_t kDomainId = 3, kOwnAccount = 7;
constexpr char kDomain[] = "example.org";
constexpr char kUser[] = "Dornak:u:", kImages[] = "Dornak:u:images:", kMessages[] = "Dornak:u:messages:";
constexpr int kIconBytes = kUiconSmallW * kUiconSmallH * 2;

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

T_Identity identity()
{
    T_Identity id{};
    snprintf(id.domain, sizeof id.domain, "%s", kDomain);
    id.name_count = 1;
    snprintf(id.names[0].name, sizeof id.names[0].name, "me");
    id.domain_id = kDomainId;
    id.account_id = kOwnAccount;
    id.cmm[0] = 0x42;
    return id;
}

// The order of siblings: the kind class, then the name up to '.' in small letters.
std::string sort_key(const uint8_t* d)
{
    // The class byte comes first, so siblings group by kind before their names are compared. A
    // name "Bob.home" gives the class byte followed by "bob". SQLite compares these bytes as a
    // blob and std::map as a string, and both give the same order.
    std::string k(1, static_cast<char>(d[kAbeFlags] & kAbf_Class));
    for (const uint8_t* c = d + kAbeName; *c != 0 && *c != '.' && c < d + kAbeName + kAbeNameMax; c++)
        k += static_cast<char>(tolower(*c));
    return k;
}

// The lookup key of a contact, worked out from the node record's own domain and name. The words
// are written big-endian, so comparing the bytes orders keys as comparing the words would. SQLite
// stores the result as a column, while Maps::page works it out again for each contact row.
std::string contact_key(const uint8_t* d)
{
    uint32_t key[kUcKeyWords];
    uc_db_key(reinterpret_cast<const char*>(d + kAbeDomain), com_ab_uname(d), key);
    std::string k(kUcKeyWords * 4, '\0');
    for (int i = 0; i < kUcKeyWords; i++) be_put32(reinterpret_cast<uint8_t*>(&k[4 * i]), key[i]);
    return k;
}

// The icon's key comes from the domain id, account and name index in the node record. build
// therefore has to create the icons under those same three values, or the lookups find nothing.
std::string icon_key(const uint8_t* d)
{
    uint32_t key[3];
    uicon_dbkey(be_get32(d + kAbeDomainId), be_get32(d + kAbeAccount), d[kAbeIndex], key);
    std::string k(12, '\0');
    for (int i = 0; i < 3; i++) be_put32(reinterpret_cast<uint8_t*>(&k[4 * i]), key[i]);
    return k;
}

// A node of our tree copied out: what SQLite and the maps store.
struct Row {
    // parent holds the id of the enclosing node, which for top-level rows is the tree root's id.
    // Both walks start from kTreeRootId and rely on that.
    uint32_t id, parent;
    // data is the whole fixed-size record, zero bytes included. ckey and ikey stay empty for
    // folders, and the loaders take an empty ckey to mean that there is no contact or icon to
    // store.
    std::string sort, data, ckey, ikey;
};

// A stand-in node for a record read elsewhere, so that the row's text is
// made by the same column function as ours.
struct StandIn {
    // Room for a node header with the record directly behind it. name() fills in the record part
    // alone, so column 0 has to come from the record and not from the header.
    alignas(T_TreeNd) uint8_t bytes[sizeof(T_TreeNd) + kAbeSize];
    const char* name(const void* data)
    {
        memcpy(bytes + sizeof(T_TreeNd), data, kAbeSize);
        return com_ab_column_text(0, reinterpret_cast<T_TreeNd*>(bytes), nullptr);
    }
};

// The suffix has to match what the recorded window adds to a row with an icon, because run
// compares these strings with ours for equality.
std::string row_text(StandIn* s, const void* data, bool icon)
{
    std::string row = s->name(data);
    if (icon) row += " [icon]";
    return row;
}

// A presence entry from a node record, as the address book fills it.
T_CimPresenceItem presence_item(const uint8_t* d)
{
    // Starts zeroed, so fields not set below hold zero. Of the fields set here, same() compares
    // the account, the domain id and the user.
    T_CimPresenceItem e{};
    e.account_id = be_get32(d + kAbeAccount);
    e.domain_id = be_get32(d + kAbeDomainId);
    e.name_index = d[kAbeIndex];
    strncpyn(e.user, reinterpret_cast<const char*>(d + kAbeName), sizeof e.user);
    strncpyn(e.domain, reinterpret_cast<const char*>(d + kAbeDomain), sizeof e.domain);
    return e;
}

// Sorts a child into one of three cases: true means it is a presence entry, false with *enter set
// means a folder to walk into, and false with *enter clear means skip it. The SQLite and map walks
// share this test, so a change here moves both of them away from ours together.
bool presence_child(const uint8_t* d, bool* enter)
{
    *enter = false;
    // Tested before the folder bit, so a folder of another owner or one marked as control is not
    // entered either.
    if ((d[0] & kAbOwnerMask) != kAbOwnerBook || (d[kAbeMarks] & kAbm_Control)) return false;
    if (d[0] & kAbf_Folder) {
        *enter = !(d[0] & (kAbf_Trash | kAbf_BlockedFolder));
        // A folder is not an entry itself. Trash and the blocked folder are not entered, which
        // leaves out everything below them.
        return false;
    }
    // A contact whose account id is still 0 is left out of the list.
    return be_get32(d + kAbeAccount) != 0;
}

// ---- Ours ----

struct Ours {
    // Found again by name at each open, since the tree is loaded anew. It is still null after the
    // first open in build, because the folders do not exist yet.
    T_TreeNd* big = nullptr;
    void open()
    {
        // The contacts database is opened before the address book, and close takes them down in
        // the reverse order.
        T_Identity id = identity();
        uc_db_new(kUser, kImages, kOwnAccount);
        com_ab_new(kUser, &id, kMessages);
        // Looks at the root's direct children only, which is where build puts the folders.
        for (T_TreeNd* c = tree_next_child(g_ab.root[kAtPeople], nullptr); c != nullptr; c = c->next)
            if (strcmp(reinterpret_cast<const char*>(abe(c) + kAbeName), "Big") == 0) big = c;
    }
    void close()
    {
        com_ab_delete();
        uc_db_delete();
    }
    const std::vector<std::string>& page()
    {
        com_ab_load_page(big);
        // Drops the calls the fakes recorded during the load, so they do not pile up from pass to
        // pass. This falls inside the timed part.
        core_fake::calls.clear();
        // A reference to the fake's own list, to be used before the next page load. run expects
        // exactly kBigFolder rows in it after each pass.
        return ab_fake::rows;
    }
    std::vector<T_CimPresenceItem> presence()
    {
        // In each pass page() has just loaded the big folder. The shown folder is put back to the
        // root because the other two sides start their walks there.
        g_ab.shown[kAtPeople] = g_ab.root[kAtPeople];
        int32_t n = com_ab_presence_build();
        const T_CimPresenceItem* list = com_ab_presence_list(&n);
        // The count takes in one closing entry that the other walks do not produce, so it is
        // dropped: a count of 201 gives 200 items. A count of 0 gives an empty list instead of a
        // negative length.
        return std::vector<T_CimPresenceItem>(list, list + (n > 0 ? n - 1 : 0));
    }
};

// Builds People: the own contact, Trash, 100 folders, 10,000 contacts with icons.
bool build(Ours* ours)
{
    ours->open();
    T_TreeNd* root = g_ab.root[kAtPeople];
    std::vector<T_TreeNd*> folders;
    for (int f = 0; f < kFolders; f++) {
        char name[16];
        if (f == 0) snprintf(name, sizeof name, "Big");
        else snprintf(name, sizeof name, "Folder%03d", f);
        folders.push_back(com_ab_insert_folder(root, name, kAbf_Folder, 0));
        if (folders.back() == nullptr) return false;
    }
    uint8_t icon_bits[kIconBytes];
    for (int i = 0; i < kContacts; i++) {
        T_UName u{};
        snprintf(u.name, sizeof u.name, "member%05d", i);
        T_Uc* uc = uc_db_name_get(kDomain, &u);
        if (uc == nullptr) return false;
        // The ids are set and stored before com_ab_insert_uc makes the node. presence_child leaves
        // out a node whose account is 0, and icon_key reads both ids from the node record.
        uc->did.domain_id = kDomainId;
        uc->uid.account_id = 100u + static_cast<uint32_t>(i);
        uc_db_update_uc(uc);
        // The first 1,000 contacts go to folder 0 and the rest are dealt in turn to folders 1 to
        // 99: contact 1000 goes to 1, 1098 to 99 and 1099 to 1 again. As 9,000 is 99 * 90 + 90,
        // folders 1 to 90 get 91 contacts and folders 91 to 99 get 90.
        int f = i < kBigFolder ? 0 : 1 + (i - kBigFolder) % (kFolders - 1);
        T_TreeNd* nd = com_ab_insert_uc(kAtPeople, folders[f], uc);
        // Given back before the results are tested, so a failed insert does not keep the contact
        // held.
        uc_db_return_uc(uc);
        T_Uicon* icon = uicon_db_create(kDomainId, 100u + static_cast<uint32_t>(i), 0);
        if (nd == nullptr || icon == nullptr) return false;
        // A running pattern whose start depends on the contact: contact 1 begins 7, 8, 9. It is
        // cut to eight bits, so contacts 256 apart get the same picture.
        for (int b = 0; b < kIconBytes; b++) icon_bits[b] = static_cast<uint8_t>(i * 7 + b);
        memcpy(uicon_get_bits(icon), icon_bits, sizeof icon_bits);
        // The bits were changed, hence true. Lite::create passes false after merely reading an
        // icon.
        uicon_return_bits(icon, true);
    }
    // Closing here makes the later opens load the stores again instead of going on with what the
    // build left in memory.
    ours->close();
    return true;
}

// Every node below root, parents first, with the contacts' and icons' keys.
void copy_rows(T_TreeNd* folder, std::vector<Row>* out)
{
    // Follows the sibling chain and goes down into a folder right after adding it, so a parent
    // stands before its children in the list.
    for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) {
        const uint8_t* d = abe(c);
        Row r{c->id, folder->id, sort_key(d), std::string(reinterpret_cast<const char*>(d), kAbeSize), "", ""};
        if (!(d[0] & kAbf_Folder)) r.ckey = contact_key(d), r.ikey = icon_key(d);
        out->push_back(r);
        if (d[0] & kAbf_Folder) copy_rows(c, out);
    }
}

// ---- SQLite ----

struct Lite {
    sqlite3* db = nullptr;
    // The walk goes into a subfolder while the parent's statement is still partway through its
    // rows. One shared statement would have to be reset and bound anew, losing the parent's place,
    // so each depth has its own.
    std::vector<sqlite3_stmt*> children;   // one per depth the presence walk reaches
    sqlite3_stmt* page_st = nullptr;
    T_Uc* uc = new T_Uc{};
    StandIn stand_in;
    std::vector<std::string> rows;
    uint32_t root_id = kTreeRootId;

    // Our stores must be open during this call, since the contact and icon records are read from
    // them. On success the connection stays open, and Maps::fill reads through it.
    bool create(const std::string& path, const std::vector<Row>& nodes)
    {
        // The batch ends in BEGIN, so all the inserts form one transaction that the COMMIT at the
        // end closes. Without it each insert would be a transaction of its own.
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db,
                         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
                         "CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, sort BLOB NOT NULL,"
                         " data BLOB NOT NULL, ckey BLOB, ikey BLOB);"
                         "CREATE INDEX nodes_parent_sort ON nodes (parent, sort);"
                         "CREATE TABLE contacts (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;"
                         "CREATE TABLE icons (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID; BEGIN",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        sqlite3_stmt* n = nullptr;
        sqlite3_stmt* c = nullptr;
        sqlite3_stmt* i = nullptr;
        bool ok = sqlite3_prepare_v2(db, "INSERT INTO nodes VALUES (?, ?, ?, ?, ?, ?)", -1, &n, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES (?, ?)", -1, &c, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "INSERT INTO icons VALUES (?, ?)", -1, &i, nullptr) == SQLITE_OK;
        for (const Row& r : nodes) {
            if (!ok) break;
            sqlite3_bind_int64(n, 1, r.id);
            sqlite3_bind_int64(n, 2, r.parent);
            // SQLITE_STATIC makes SQLite use the memory in place without a copy. The strings
            // belong to nodes, which outlives the statements.
            sqlite3_bind_blob(n, 3, r.sort.data(), static_cast<int>(r.sort.size()), SQLITE_STATIC);
            sqlite3_bind_blob(n, 4, r.data.data(), kAbeSize, SQLITE_STATIC);
            // Folders get null keys. A null matches nothing in the page's LEFT JOINs, so the
            // folder's row still comes out, with empty contact and icon columns.
            if (r.ckey.empty()) {
                sqlite3_bind_null(n, 5);
                sqlite3_bind_null(n, 6);
            } else {
                sqlite3_bind_blob(n, 5, r.ckey.data(), static_cast<int>(r.ckey.size()), SQLITE_STATIC);
                sqlite3_bind_blob(n, 6, r.ikey.data(), static_cast<int>(r.ikey.size()), SQLITE_STATIC);
            }
            // A reset keeps the old bindings, so all six parameters are bound again for each node,
            // the null ones included.
            ok = sqlite3_step(n) == SQLITE_DONE && sqlite3_reset(n) == SQLITE_OK;
            if (!ok || r.ckey.empty()) continue;
            // The contact's and the icon's records as ours stores them.
            const uint8_t* d = reinterpret_cast<const uint8_t*>(r.data.data());
            T_Uc* found = uc_db_name_select(reinterpret_cast<const char*>(d + kAbeDomain), com_ab_uname(d));
            T_Uicon* icon = uicon_db_select(be_get32(d + kAbeDomainId), be_get32(d + kAbeAccount), d[kAbeIndex]);
            if (found == nullptr) return false;
            uint8_t rec[kUcStored];
            uc_pack(found, rec);
            uc_db_return_uc(found);
            sqlite3_bind_blob(c, 1, r.ckey.data(), static_cast<int>(r.ckey.size()), SQLITE_STATIC);
            sqlite3_bind_blob(c, 2, rec, sizeof rec, SQLITE_STATIC);
            ok = sqlite3_step(c) == SQLITE_DONE && sqlite3_reset(c) == SQLITE_OK;
            if (!ok || icon == nullptr) continue;   // the own contact has no icon
            sqlite3_bind_blob(i, 1, r.ikey.data(), static_cast<int>(r.ikey.size()), SQLITE_STATIC);
            sqlite3_bind_blob(i, 2, icon, kUiconSize, SQLITE_STATIC);
            ok = sqlite3_step(i) == SQLITE_DONE && sqlite3_reset(i) == SQLITE_OK;
            // Given back only after the step, because the insert reads the icon's memory in place.
            uicon_return_bits(icon, false);
        }
        sqlite3_finalize(n);
        sqlite3_finalize(c);
        sqlite3_finalize(i);
        // The checkpoint moves the log's content into the database file and empties the log, so
        // the reads that follow are served from the main file. If an insert failed, the
        // transaction is left uncommitted.
        return ok && sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The locking mode and mmap_size belong to the connection and not to the file, so they are set
    // again at each open. The statements for walking children are prepared later, by children_at.
    bool open(const std::string& path)
    {
        return sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA mmap_size=268435456",
                            nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db,
                                  "SELECT n.data, c.v, i.v FROM nodes n LEFT JOIN contacts c ON c.k = n.ckey"
                                  " LEFT JOIN icons i ON i.k = n.ikey WHERE n.parent = ? ORDER BY n.sort",
                                  -1, &page_st, nullptr) == SQLITE_OK;
    }
    // Also used after create, when no page statement has been prepared; finalizing a null
    // statement does nothing. The statements go before the connection, which would otherwise
    // refuse to close.
    void close()
    {
        for (sqlite3_stmt* st : children) sqlite3_finalize(st);
        children.clear();
        sqlite3_finalize(page_st);
        sqlite3_close(db);
        page_st = nullptr;
        db = nullptr;
    }
    // Prepares statements up to the wanted depth on first use and keeps them until close, so the
    // first presence pass of a run pays for the deeper ones. Callers hold the statement pointer
    // itself, so the vector may grow during the recursion.
    sqlite3_stmt* children_at(size_t depth)
    {
        while (children.size() <= depth) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, data FROM nodes WHERE parent = ? ORDER BY sort", -1, &st, nullptr);
            children.push_back(st);
        }
        return children[depth];
    }
    // Finds the folder's id by name among the root's children, outside the timed part. 0 means not
    // found, and a page of folder 0 would then fail run's row count. The loop can stop before the
    // last row, so the reset is needed before the presence walk binds this statement again.
    uint32_t big_id()
    {
        sqlite3_stmt* st = children_at(0);
        sqlite3_bind_int64(st, 1, root_id);
        uint32_t id = 0;
        while (id == 0 && sqlite3_step(st) == SQLITE_ROW)
            if (strcmp(static_cast<const char*>(sqlite3_column_blob(st, 1)) + kAbeName, "Big") == 0)
                id = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
        sqlite3_reset(st);
        return id;
    }
    const std::vector<std::string>& page(uint32_t folder)
    {
        rows.clear();
        sqlite3_bind_int64(page_st, 1, folder);
        while (sqlite3_step(page_st) == SQLITE_ROW) {
            const uint8_t* d = static_cast<const uint8_t*>(sqlite3_column_blob(page_st, 0));
            bool icon = false;
            // A row without a contact has a null column, whose length is 0, so the length test
            // also tells whether the join found a record.
            if (sqlite3_column_bytes(page_st, 1) == static_cast<int>(kUcStored)) {
                uc_unpack(static_cast<const uint8_t*>(sqlite3_column_blob(page_st, 1)), uc);
                icon = sqlite3_column_bytes(page_st, 2) == static_cast<int>(kUiconSize) &&
                       sqlite3_column_blob(page_st, 2) != nullptr;
            }
            // The text is made before the next step, because the column pointers are good only
            // until then.
            rows.push_back(row_text(&stand_in, d, icon));
        }
        sqlite3_reset(page_st);
        // The caller gets a reference to rows, which the next call clears and fills again.
        return rows;
    }
    void presence_walk(uint32_t folder, size_t depth, std::vector<T_CimPresenceItem>* out)
    {
        sqlite3_stmt* st = children_at(depth);
        sqlite3_bind_int64(st, 1, folder);
        // The size is tested before the step, so no further row is read once the list is full.
        // Each outer level then stops at the same test as the recursion unwinds.
        while (out->size() < static_cast<size_t>(kAbPresenceMax) && sqlite3_step(st) == SQLITE_ROW) {
            const uint8_t* d = static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
            bool enter;
            if (presence_child(d, &enter)) out->push_back(presence_item(d));
            else if (enter) presence_walk(static_cast<uint32_t>(sqlite3_column_int64(st, 0)), depth + 1, out);
        }
        // A walk cut short by the limit leaves its statement in the middle of its rows, and SQLite
        // refuses new bindings on it until it is reset.
        sqlite3_reset(st);
    }
    std::vector<T_CimPresenceItem> presence()
    {
        std::vector<T_CimPresenceItem> out;
        presence_walk(root_id, 0, &out);
        return out;
    }
};

// ---- std::map ----

struct Maps {
    // With the parent first in the key, a folder's children lie next to one another in sort order.
    // The id at the end keeps apart siblings with equal sort keys, which would otherwise overwrite
    // each other.
    std::map<std::tuple<uint32_t, std::string, uint32_t>, std::string> nodes;   // (parent, sort, id) -> record
    std::map<std::string, std::array<uint8_t, kUcStored>> contacts;
    std::map<std::string, std::vector<uint8_t>> icons;
    T_Uc* uc = new T_Uc{};
    StandIn stand_in;
    std::vector<std::string> rows;

    // Takes the contact and icon records from the SQLite tables, so both sides hold the same
    // bytes. It needs lite still open after create; our own stores are already closed by then.
    void fill(const std::vector<Row>& all, Lite* lite)
    {
        sqlite3_stmt* c = nullptr;
        sqlite3_stmt* i = nullptr;
        sqlite3_prepare_v2(lite->db, "SELECT v FROM contacts WHERE k = ?", -1, &c, nullptr);
        sqlite3_prepare_v2(lite->db, "SELECT v FROM icons WHERE k = ?", -1, &i, nullptr);
        for (const Row& r : all) {
            nodes[{r.parent, r.sort, r.id}] = r.data;
            if (r.ckey.empty()) continue;
            sqlite3_bind_blob(c, 1, r.ckey.data(), static_cast<int>(r.ckey.size()), SQLITE_STATIC);
            sqlite3_bind_blob(i, 1, r.ikey.data(), static_cast<int>(r.ikey.size()), SQLITE_STATIC);
            if (sqlite3_step(c) == SQLITE_ROW) {
                std::array<uint8_t, kUcStored>& rec = contacts[r.ckey];
                memcpy(rec.data(), sqlite3_column_blob(c, 0), kUcStored);
            }
            // A contact without an icon gets no entry, and page takes the missing entry to mean
            // that there is no icon.
            if (sqlite3_step(i) == SQLITE_ROW) {
                const uint8_t* v = static_cast<const uint8_t*>(sqlite3_column_blob(i, 0));
                icons[r.ikey].assign(v, v + sqlite3_column_bytes(i, 0));
            }
            // The blobs have been copied by now. The reset ends their use and frees both
            // statements for the next row's bindings.
            sqlite3_reset(c);
            sqlite3_reset(i);
        }
        sqlite3_finalize(c);
        sqlite3_finalize(i);
    }
    const std::vector<std::string>& page(uint32_t folder)
    {
        rows.clear();
        // An empty sort key and id 0 come before any child's key, so the search lands on the
        // folder's first child. The loop ends at the first key with another parent, or at once if
        // the folder is empty.
        for (auto it = nodes.lower_bound({folder, "", 0}); it != nodes.end() && std::get<0>(it->first) == folder;
             ++it) {
            const uint8_t* d = reinterpret_cast<const uint8_t*>(it->second.data());
            bool icon = false;
            // The icon is looked up only when the contact was found, as in Lite::page, so the two
            // sides mark the same rows.
            if (!(d[0] & kAbf_Folder)) {
                auto c = contacts.find(contact_key(d));
                if (c != contacts.end()) {
                    uc_unpack(c->second.data(), uc);
                    icon = icons.count(icon_key(d)) != 0;
                }
            }
            rows.push_back(row_text(&stand_in, d, icon));
        }
        return rows;
    }
    // The same walk and limit as Lite::presence_walk. Each level has its own iterator, so the
    // parent's place survives the recursion without any cursor per depth.
    void presence_walk(uint32_t folder, std::vector<T_CimPresenceItem>* out)
    {
        for (auto it = nodes.lower_bound({folder, "", 0});
             it != nodes.end() && std::get<0>(it->first) == folder && out->size() < static_cast<size_t>(kAbPresenceMax);
             ++it) {
            const uint8_t* d = reinterpret_cast<const uint8_t*>(it->second.data());
            bool enter;
            if (presence_child(d, &enter)) out->push_back(presence_item(d));
            else if (enter) presence_walk(std::get<2>(it->first), out);
        }
    }
    std::vector<T_CimPresenceItem> presence()
    {
        std::vector<T_CimPresenceItem> out;
        presence_walk(kTreeRootId, &out);
        return out;
    }
};

// Compares the length, the order, and each entry's account, domain id and user. The domain text
// and the name index are not compared.
bool same(const std::vector<T_CimPresenceItem>& a, const std::vector<T_CimPresenceItem>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].account_id != b[i].account_id || a[i].domain_id != b[i].domain_id ||
            strcmp(a[i].user, b[i].user) != 0)
            return false;
    return true;
}

// Takes its own copy to sort. With an even count it returns the upper of the two middle values:
// for 20 passes, the one at index 10. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RunResult {
    double page[3], presence[3];   // walks per second, median pass: ours, SQLite, std::map
};

bool run(Ours* ours, Lite* lite, Maps* maps, const std::string& lite_path, RunResult* r)
{
    // Opens our stores and SQLite for this run and closes them at its end, while the maps stay in
    // memory across the runs. main must therefore leave both closed before calling.
    ours->open();
    if (ours->big == nullptr || !lite->open(lite_path)) return false;
    const uint32_t big = lite->big_id();
    std::vector<double> page[3], presence[3];
    for (int p = 0; p < kPasses; p++) {
        auto t0 = Clock::now();
        // The pages are taken by reference, so the timed span covers the walk and not a copy of
        // its rows. The comparison comes after the last clock reading.
        const std::vector<std::string>& a = ours->page();
        auto t1 = Clock::now();
        const std::vector<std::string>& b = lite->page(big);
        auto t2 = Clock::now();
        const std::vector<std::string>& c = maps->page(big);
        auto t3 = Clock::now();
        // The fixed row count keeps three equally empty or short pages from passing as agreement.
        if (a.size() != kBigFolder || a != b || b != c) {
            fprintf(stderr, "pages differ: ours %zu rows, SQLite %zu, std::map %zu; first %s / %s / %s\n", a.size(),
                    b.size(), c.size(), a.empty() ? "-" : a[0].c_str(), b.empty() ? "-" : b[0].c_str(),
                    c.empty() ? "-" : c[0].c_str());
            return false;
        }
        page[0].push_back(1 / secs(t0, t1));
        page[1].push_back(1 / secs(t1, t2));
        page[2].push_back(1 / secs(t2, t3));

        t0 = Clock::now();
        // All three sides return a new vector, so each one's time includes building its list.
        std::vector<T_CimPresenceItem> pa = ours->presence();
        t1 = Clock::now();
        std::vector<T_CimPresenceItem> pb = lite->presence();
        t2 = Clock::now();
        std::vector<T_CimPresenceItem> pc = maps->presence();
        t3 = Clock::now();
        // People holds far more contacts than the limit, so a shorter list means that a walk went
        // wrong.
        if (pa.size() != kAbPresenceMax || !same(pa, pb) || !same(pb, pc)) {
            fprintf(stderr, "presence lists differ: ours %zu, SQLite %zu, std::map %zu\n", pa.size(), pb.size(),
                    pc.size());
            return false;
        }
        presence[0].push_back(1 / secs(t0, t1));
        presence[1].push_back(1 / secs(t1, t2));
        presence[2].push_back(1 / secs(t2, t3));
    }
    ours->close();
    lite->close();
    for (int s = 0; s < 3; s++) r->page[s] = median(page[s]), r->presence[s] = median(presence[s]);
    return true;
}

}  // namespace

int main()
{
    log_set_sink([](int32_t, const unsigned char*) {});
    strcpy(g_com_domain_default, kDomain);
    host_clock_fake_on(0);
    // The calendar is set to a fixed time, so times taken from it do not differ between runs of
    // the program.
    host_clock_fake_calendar(1700000000);
    HostFileTestRoot root;
    // Parents come first: u has to exist before its two subdirectories can be made.
    for (const char* d : {"/u", "/u/images", "/u/messages"}) mkdir((root.data() + d).c_str(), 0700);
    Ours ours;
    if (!build(&ours)) {
        fprintf(stderr, "building People failed\n");
        return 1;
    }
    // The same rows into SQLite and the maps, copied from our tree.
    ours.open();
    std::vector<Row> rows;
    // Copying the nodes and making the tables both need our stores open, so they are closed only
    // after create.
    copy_rows(g_ab.root[kAtPeople], &rows);
    const std::string lite_path = root.base() + "/people.sqlite";
    Lite lite;
    bool made = lite.create(lite_path, rows);
    ours.close();
    Maps maps;
    if (!made) {
        fprintf(stderr, "SQLite tables failed: %s\n", sqlite3_errmsg(lite.db));
        return 1;
    }
    maps.fill(rows, &lite);
    lite.close();
    // Reopened through open, so the settings read below are those of a connection set up as in the
    // runs, mmap_size included.
    if (!lite.open(lite_path)) return 1;
    std::string lite_settings = "journal_mode=" + sqlite_pragma(lite.db, "journal_mode") +
                                " locking_mode=" + sqlite_pragma(lite.db, "locking_mode") +
                                " cache_size=" + sqlite_pragma(lite.db, "cache_size") +
                                " mmap_size=" + sqlite_pragma(lite.db, "mmap_size") +
                                " page_size=" + sqlite_pragma(lite.db, "page_size");
    // Must be closed before the runs: with exclusive locking this connection would keep its hold
    // on the file, and run opens the same one again.
    lite.close();

    RunResult runs[kRuns];
    for (RunResult& r : runs) {
        if (!run(&ours, &lite, &maps, lite_path, &r)) {
            fprintf(stderr, "address book page benchmark failed\n");
            return 1;
        }
    }
    printf("People: %d contacts with icons in %d folders (%zu nodes); the page of a folder of %d contacts and the "
           "presence list of %d; %d runs, each the median of %d interleaved passes, stores reopened per run\n",
           kContacts, kFolders, rows.size(), kBigFolder, kAbPresenceMax, kRuns, kPasses);
    printf("  ours    settings: tree database \"people\" (%u-byte records), contacts \"addresses\" (cache 16), "
           "icons \"icons\" (%u-byte records)\n", kAbeSize, kUiconSize);
    printf("  SQLite  settings: %s %s, index on (parent, sort key), WITHOUT ROWID contacts and icons, prepared "
           "statements, the page one joined SELECT\n", sqlite3_libversion(), lite_settings.c_str());
    printf("  std::map settings: ordered maps in memory, the same walks (ceiling)\n");
    // Starting values that the first run replaces: any real ratio lies below 1e30 and above 0.
    double lo[2] = {1e30, 1e30}, hi[2] = {0, 0};
    for (int i = 0; i < kRuns; i++) {
        const RunResult& r = runs[i];
        // Rates are divided, so a ratio above 1 means that ours did more walks per second than
        // SQLite. std::map is printed but takes no part in the ratios.
        double ratio[2] = {r.page[0] / r.page[1], r.presence[0] / r.presence[1]};
        printf("  run %d  page ours %8.0f/s SQLite %8.0f/s (%.2fx) std::map %8.0f/s   presence ours %8.0f/s "
               "SQLite %8.0f/s (%.2fx) std::map %8.0f/s\n",
               i + 1, r.page[0], r.page[1], ratio[0], r.page[2], r.presence[0], r.presence[1], ratio[1],
               r.presence[2]);
        for (int k = 0; k < 2; k++) lo[k] = std::min(lo[k], ratio[k]), hi[k] = std::max(hi[k], ratio[k]);
    }
    printf("page ours/SQLite: min %.2fx max %.2fx; presence list ours/SQLite: min %.2fx max %.2fx (target >= 1.0x "
           "each)\n", lo[0], hi[0], lo[1], hi[1]);
    return 0;
}
