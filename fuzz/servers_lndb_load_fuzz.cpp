// Fuzzes the place store's open and lazy loading: any bytes as the records
// of its five table files (behind valid headers, with small indexes so that
// ids collide) must open or fail cleanly, and every select, walk, link,
// unload and delete over what opened must stop at its guards.
#include <cstddef>
#include <cstdint>

#include "fuzz/db_fuzz_root.h"
#include "platform/bytes.h"
#include "platform/file_path.h"
#include "servers/cds/cds_ban.h"
#include "servers/cds/lndb.h"

namespace {

constexpr uint32_t kBits = 6;
const char* const kNames[5] = {"Dornak:f_place", "Dornak:f_member", "Dornak:f_ban", "Dornak:f_text", "Dornak:f_link"};
constexpr uint32_t kSizes[5] = {96, 100, 96, 1048, 84};

// Input: for each table in turn, a 16-bit length and that many record bytes.
void write_tables(const uint8_t* p, size_t n)
{
    for (int i = 0; i < 5; i++) {
        size_t len = 0;
        if (n >= 2) {
            len = be_get16(p);
            p += 2;
            n -= 2;
        }
        if (len > n) len = n;
        int32_t ref = db_os_file_create(kNames[i]);
        if (ref <= 0) return;
        uint8_t h[16] = {};
        be_put32(h, kLndbVersion);
        be_put32(h + 4, kSizes[i]);
        be_put32(h + 8, kBits);
        db_os_file_write(ref, h, 16);
        if (len) db_os_file_write(ref, p, static_cast<int32_t>(len));
        db_os_file_close(ref);
        p += len;
        n -= len;
    }
}

void exercise(T_Lndb* db, T_LndbNode* n)
{
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "fuzz", n);
    for (T_LndbLink* l = n->c_first; l && lndb_guard_step(&g); l = l->c_next) lndb_lnk_c_node(db, l);
    lndb_node_find_lnk_name(n, "a");
    lndb_lnk_find_child(n, 3);
    for (T_LndbLink* l = lndb_lnk_p_next(n, nullptr); l; l = lndb_lnk_p_next(n, l)) lndb_lnk_p_node(db, l);
    if ((n->flags & kNfListKind) == kNfBanList) {
        T_CdsDu du{};
        cds_ban_is_banned(db, n, &du);
        uint8_t m[76] = {};
        m[3] = 9;
        cds_ban_add_ban(db, n, 5, m, 1000, nullptr);
        cds_ban_remove_ban(db, n, 5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    db_fuzz_fresh_root();
    write_tables(bytes, size);
    T_LndbSizes sizes = {{kBits, kBits, kBits, kBits}, kBits};
    T_Lndb* db = lndb_open("Dornak:", "f_", &sizes);
    if (db == nullptr) return 0;
    T_LndbNode* root = lndb_node_select(&db->node[kLndbPlace], kLndbRootId, true);
    for (uint32_t type = 0; type < kLndbTypes; type++) {
        T_LndbTable* t = &db->node[type];
        for (uint32_t s = 0; s <= t->mask; s++) {
            T_LndbIdx* e = &t->idx[s];
            if (e->id & kLndbFreeBit) continue;
            T_LndbNode* n = lndb_node_select(t, e->id, true);
            if (n == nullptr) continue;
            exercise(db, n);
            // Selected again: the node may have gone with an earlier one.
            if (root && (s & 3) == 1 && lndb_node_select(t, e->id, false) == n) {
                T_LndbNode* c = lndb_node_create(db, kLndbPlace, nullptr);
                T_LndbLink tmpl{};
                tmpl.name[0] = 'a';
                if (c && !lndb_node_lnk_create(db, n, c, &tmpl)) lndb_node_delete(db, c, true);
            }
            if ((s & 3) == 2 && lndb_node_select(t, e->id, false) == n) lndb_node_delete(db, n, false);
            if ((s & 3) == 3 && lndb_node_select(t, e->id, false) == n) lndb_node_delete(db, n, true);
        }
    }
    lndb_close(db);
    return 0;
}
