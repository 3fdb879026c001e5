// Opening and closing the place-directory server's stores as one.
#include "servers/cds/cds_store.h"

#include "platform/log.h"
#include "servers/cds/cds_hn.h"

T_Lndb* g_cds_lndb = nullptr;
T_LndbTable* g_cds_ndb_plc = nullptr;
T_LndbTable* g_cds_ndb_mbr = nullptr;
T_LndbTable* g_cds_ndb_txt = nullptr;
T_LndbNode* g_cds_root = nullptr;
T_LndbNode* g_cds_root_ban = nullptr;

namespace {

// Buckets of the user table: the power of two at or above the user count.
uint32_t bucket_bits(int32_t users)
{
    // Returns the exponent, not the bucket count: 16 users give 4, 17 give 5, 1000 give 10. The
    // result stays within 4 to 20, so zero users still get 16 buckets.
    uint32_t bits = 4;
    while (bits < 20 && (1 << bits) < users) bits++;
    return bits;
}

}  // namespace

bool cds_store_open(const char* folder, const T_LndbSizes* sizes, int32_t max_users)
{
    // Lets a second open replace the first; from here on each failure can close everything and
    // leave all globals null.
    cds_store_close();
    g_cds_lndb = lndb_open(folder, "lndb_", sizes);
    if (g_cds_lndb == nullptr) {
        ttp_os_log("cds start: the place store cannot be opened\n");
        return false;
    }
    // These point into the store object itself and die with it.
    g_cds_ndb_plc = &g_cds_lndb->node[kLndbPlace];
    g_cds_ndb_mbr = &g_cds_lndb->node[kLndbMember];
    g_cds_ndb_txt = &g_cds_lndb->node[kLndbText];
    g_cds_root = lndb_node_select(g_cds_ndb_plc, kLndbRootId, true);
    // The root's ban list is its first child of that class.
    for (T_LndbLink* l = g_cds_root ? g_cds_root->c_first : nullptr; l; l = l->c_next) {
        if ((l->flags & kNfClassMask) == kClassBanList) {
            g_cds_root_ban = lndb_lnk_c_node(g_cds_lndb, l);
            break;
        }
    }
    // A missing root skips the search above, so both failures end here with the ban pointer still
    // null.
    if (g_cds_root == nullptr || g_cds_root_ban == nullptr) {
        ttp_os_log("cds start: the root place or its ban list is missing\n");
        cds_store_close();
        return false;
    }
    if (!cds_db_hn_open(folder)) {
        ttp_os_log("cds start: the home-name index cannot be opened\n");
        cds_store_close();
        return false;
    }
    g_cds_dui = cds_dui_new(bucket_bits(max_users), max_users);
    if (g_cds_dui == nullptr) {
        ttp_os_log("cds start: the logged-on user table cannot be made\n");
        cds_store_close();
        return false;
    }
    return true;
}

void cds_store_close()
{
    // Undoes the opening in reverse order. Clearing each global lets this run again, or after a
    // partial open, without releasing anything twice.
    cds_dui_delete(g_cds_dui);
    g_cds_dui = nullptr;
    cds_db_hn_close();
    lndb_close(g_cds_lndb);
    g_cds_lndb = nullptr;
    g_cds_ndb_plc = g_cds_ndb_mbr = g_cds_ndb_txt = nullptr;
    g_cds_root = g_cds_root_ban = nullptr;
}
