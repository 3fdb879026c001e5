// The message archive: one tree database per contact ("%d-%d-%d" from its
// domain id, account id and name index) in the user's messages folder. A
// message is a head node holding its first 91 characters with the rest in
// child pieces; messages less than ten minutes apart gather in one
// conversation folder, and each open groups older entries into day, month
// and year folders. Emptying the trash bumps a global sequence number
// ("etseqnum"): an archive that was closed at the time drops its trashed
// nodes when it is next loaded. At most six archives are open at once, the
// least recently used one closing first. Main thread only.
#include "addressbook/ma_archive.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/chat_calls.h"
#include "addressbook/session_calls.h"
#include "core/cim/cim_bodies.h"
#include "core/com_identity.h"
#include "core/session_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"

namespace {

// The ids and name index are the key; the two names let com_ma_active_get_uc look the contact up
// again without keeping a pointer to it. An entry outlives its tree: after com_ma_trdb_delete the
// key stays with tree null, and the next open of that contact takes the same slot.
struct CacheEntry {
    uint32_t domain_id, account_id;
    uint8_t name_index;
    uint32_t used;        // local seconds of last use; 0 never used
    char domain[32];
    char user[21];
    T_TrDb* tree;
};

CacheEntry g_ma_cache[kMaCacheSize];
bool g_ma_open;
// Put in front of file names as it stands, so it must bring its own trailing separator.
char g_ma_path[256];
// The current emptying number. An opened archive's root gets a copy in its kMaId field, which
// visit compares with this one at the next load.
uint32_t g_ma_trash_seqnum;
// The address-book node "up" leads back to from an archive's root.
T_TrDb* g_ma_up_tree;
// Held as an id and looked up with tree_select when needed, not as a node pointer.
uint32_t g_ma_up_id;

// Load-filter state of the archive being opened.
bool g_visit_first;
// The number the root carried from its previous open, read before com_ma_trdb_new overwrites it.
uint32_t g_visit_seqnum;
int32_t g_visit_unread;

constexpr int32_t kSizeHint = 63, kPerBlock = 32;
constexpr int32_t kRepairLimit = 1000;
// Seconds: kMonth is 31 days, kMonthAge 3 days and kYearAge 60 days.
constexpr uint32_t kDay = 86400, kMonth = 2678400, kMonthAge = 259200, kYearAge = 5184000, kWeek = 604800,
                   kYear = 31536000;
constexpr int32_t kChatMax = 65536;
constexpr char kSeqFile[] = "etseqnum";
constexpr char kBackup[] = ".bak10";

uint8_t* md(T_TreeNd* nd) { return tree_nd_data(nd); }
// Levels are compared as numbers, 0 being a message or a conversation folder, so a coarser date
// folder must have the larger value.
uint8_t level_of(T_TreeNd* nd) { return md(nd)[kMaFlags] & kMam_Level; }
bool is_folder(T_TreeNd* nd) { return md(nd)[kMaByte] & kMaf_Folder; }
bool is_trash(T_TreeNd* nd) { return (md(nd)[kMaByte] & (kMaf_Folder | kMaf_Trash)) == (kMaf_Folder | kMaf_Trash); }
bool is_head(T_TreeNd* nd) { return !is_folder(nd) && (md(nd)[kMaFlags] & kMam_Head); }
uint32_t time_of(T_TreeNd* nd) { return be_get32(md(nd) + kMaTime); }
uint32_t count_of(T_TreeNd* nd) { return be_get32(md(nd) + kMaCount); }
uint16_t unread_of(T_TreeNd* nd) { return be_get16(md(nd) + kMaUnread); }
// Clamps the stored length, so a copy made with it stays inside the record's text field.
int32_t piece_length(T_TreeNd* nd)
{
    int32_t n = be_get16(md(nd) + kMaLength);
    return n > kMaPieceMax ? kMaPieceMax : n;
}

// The ids are printed as signed ints, at most 27 characters in all, which fits the callers' 40
// bytes. com_ma_erase_from_uc finds its file through the same function, so a changed format would
// orphan existing archives.
void file_name(const CacheEntry& e, char* out, int32_t size)
{
    snprintfn(out, size, "%d-%d-%d", static_cast<int>(e.domain_id), static_cast<int>(e.account_id),
              static_cast<int>(e.name_index));
}

int32_t entry_of(const T_TrDb* tree)
{
    for (int32_t i = 0; i < kMaCacheSize; i++)
        if (g_ma_cache[i].tree != nullptr && g_ma_cache[i].tree == tree) return i;
    return -1;
}

// Load filter handed to the tree module: false refuses the node. The first node seen is taken for
// the root, so open_file has to reset the state before every load.
bool visit(uint32_t version, uint32_t data_length, T_TreeNd* nd)
{
    // Comes before any field is read, as a shorter record would not contain them.
    if (version < kMaOldestVersion || data_length < kMaSize) return false;
    uint8_t* d = tree_nd_data(nd);
    if (g_visit_first) {
        g_visit_first = false;
        g_visit_seqnum = be_get32(d + kMaId);
    }
    // Example: the root was stamped 4 and the trash was emptied twice since, making the global
    // number 6; 4 < 6, so nodes marked trashed are refused. With equal numbers they stay.
    if ((d[kMaByte] & kMaf_Trashed) && g_visit_seqnum < g_ma_trash_seqnum) return false;
    // A node below the root that is not the archive's is damage: folders and
    // Trashes made from it would take another tree's record size. (The root's
    // byte is written afresh at every open.)
    if (nd->id != kTreeRootId && (d[kMaByte] & kAbOwnerMask) != kAbOwnerArchive) return false;
    // A damaged file's piece still ends within its field.
    if (be_get16(d + kMaLength) > kMaPieceMax) be_put16(d + kMaLength, kMaPieceMax);
    // Code further down reads the text as a C string, so it needs an end even when the piece fills
    // its field.
    d[kMaText + kMaPieceMax] = 0;
    if (!(d[kMaByte] & kMaf_Folder) && (d[kMaFlags] & kMam_Head) && (d[kMaFlags] & kMam_Unread)) g_visit_unread++;
    return true;
}

// The state is reset here and not by the caller because a repair runs visit too, and the open that
// follows must again begin with the root.
T_TrDb* open_file(const char* folder, const char* name, int32_t* count)
{
    g_visit_first = true;
    g_visit_seqnum = 0;
    g_visit_unread = 0;
    return tree_trbd_new(folder, name, kMaVersion, com_ma_compare, visit, kSizeHint, kPerBlock, kMaSize, count);
}

// Adds a merged node's counts into a folder: message and unread counts,
// the unread and offer bits, the newest time.
void take_counts(T_TreeNd* into, T_TreeNd* from)
{
    uint8_t* d = md(into);
    be_put32(d + kMaCount, count_of(into) + count_of(from));
    be_put16(d + kMaUnread, ma_unread_add(unread_of(into), unread_of(from)));
    d[kMaFlags] |= md(from)[kMaFlags] & (kMam_Unread | kMam_Offer);
    // The signed difference keeps the comparison right across a wrap of the 32-bit time, as long
    // as the two times lie less than 2^31 seconds apart.
    if (static_cast<int32_t>(time_of(from) - time_of(into)) > 0) be_put32(d + kMaTime, time_of(from));
    tree_update_data(into);
}

// Joining two folders of one level leaves the group with a Trash from each. The second one's
// children go to the first and it is deleted; the walk must end there, since c no longer exists.
void merge_trashes(T_TreeNd* group)
{
    T_TreeNd* first = nullptr;
    for (T_TreeNd* c = tree_next_child(group, nullptr); c != nullptr; c = c->next) {
        if (!is_trash(c)) continue;
        if (first == nullptr) {
            first = c;
            continue;
        }
        tree_move_children(first, c);
        tree_delete_nd(c);
        return;
    }
}

struct DatePass {
    uint8_t level;               // the folder level this pass makes
    int32_t (*field)(uint32_t);  // day of month, month or year
    uint32_t join_limit;         // 0: no limit
    uint32_t start_age;          // a new group needs an older child (0: day rule)
};

int32_t day_of(uint32_t t)
{
    int32_t d = 0;
    com_date_hdmy(t, nullptr, &d, nullptr, nullptr);
    return d;
}
int32_t month_of(uint32_t t)
{
    int32_t m = 0;
    com_date_hdmy(t, nullptr, nullptr, &m, nullptr);
    return m;
}
int32_t year_of(uint32_t t)
{
    int32_t y = 0;
    com_date_hdmy(t, nullptr, nullptr, nullptr, &y);
    return y;
}

// Walks the root's children from newest to oldest, as com_ma_compare sorts them, with one group
// open at a time. A child whose date field matches is merged into the group; another one that is
// old enough starts the next group.
void date_pass(T_TreeNd* root, const DatePass& p, uint32_t now)
{
    T_TreeNd* group = nullptr;
    int32_t group_field = 0;
    uint32_t ref = 0;
    T_TreeNd* next = nullptr;
    for (T_TreeNd* c = tree_next_child(root, nullptr); c != nullptr; c = next) {
        // Fetched first, because c may be moved into a group or deleted below.
        next = c->next;
        // Titled entries and the Trash sort behind the dated ones, so nothing is left to group
        // from here on.
        if (is_trash(c) || (md(c)[kMaFlags] & kMam_Titled)) break;
        uint32_t t = time_of(c);
        int32_t field = p.field(t);
        // The field alone repeats: the 14th of May and the 14th of April both give day 14.
        // Requiring less than join_limit seconds back from ref, the time the group started with,
        // keeps them apart. The year needs no limit.
        if (group != nullptr && field == group_field &&
            (p.join_limit == 0 || static_cast<uint32_t>(ref - t) < p.join_limit)) {
            // The survivor may be c instead of the group, when c is the coarser folder; the walk
            // then goes on with c as its group.
            T_TreeNd* merged = com_ma_aggregate(group, c);
            if (merged == c) {
                group = c;
                ref = t;
            }
            continue;
        }
        uint32_t age = now - t;
        // Day rule: today's entries stay loose. At 09:00 on the 10th, a message from 23:00 on the
        // 9th starts a group because the day differs; one from the 10th of last month has the same
        // day number and is caught by its age.
        bool starts = p.start_age == 0 ? (field != p.field(now) || age > kDay) : age > p.start_age;
        if (!starts) continue;
        uint8_t level = level_of(c);
        // This entry is already in a coarser folder, and those behind it are older still, so the
        // pass is done.
        if (level > p.level) break;
        // A folder already at this level is reused as the group, so repeated opens extend it
        // instead of nesting another one.
        group = level < p.level ? com_ma_nd_to_folder(c, p.level) : c;
        if (group == nullptr) break;
        group_field = field;
        ref = t;
    }
}

// Gathers up to count message heads depth first, newest first, skipping the Trash and text pieces.
// Folders lose their unread bit on the way down; a head keeps its own until display_nodes has
// shown it.
void collect(T_TreeNd* nd, std::vector<T_TreeNd*>* heads, int32_t count, bool unread_only)
{
    if ((int32_t)heads->size() >= count) return;
    // A folder without the bit is skipped whole, which relies on com_ma_insert_cmh setting it on
    // every ancestor of an unread message.
    if (unread_only && !(md(nd)[kMaFlags] & kMam_Unread)) return;
    if (is_head(nd)) {
        heads->push_back(nd);
        return;
    }
    if (!is_folder(nd) || is_trash(nd)) return;
    if (md(nd)[kMaFlags] & kMam_Unread) {
        md(nd)[kMaFlags] &= static_cast<uint8_t>(~kMam_Unread);
        tree_update_data(nd);
    }
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next) collect(c, heads, count, unread_only);
}

// Clears the unread bit of the ancestors left without an unread child.
void update_unread_parents(T_TreeNd* nd)
{
    for (T_TreeNd* p = tree_parent_load(nd); p != nullptr; p = tree_parent_load(p)) {
        bool any = false;
        for (T_TreeNd* c = tree_next_child(p, nullptr); c != nullptr && !any; c = c->next)
            any = (md(c)[kMaFlags] & kMam_Unread) != 0;
        // An ancestor that still has an unread child keeps its bit, and so do those above it, so
        // the climb can end.
        if (any || !(md(p)[kMaFlags] & kMam_Unread)) return;
        md(p)[kMaFlags] &= static_cast<uint8_t>(~kMam_Unread);
        tree_update_data(p);
    }
}

// Shows collected heads in the chat, marks them read and lowers the contact's unread count by the
// number that were unread. Messages that com_user_ft_message_recv recognises as file transfers are
// not appended as text.
void display_nodes(T_Uc* uc, const std::vector<T_TreeNd*>& heads, int32_t open)
{
    int32_t read_now = 0, texts = 0;
    uint32_t offer_ft = 0, offer_tree = 0;
    bool tab_made = false;
    // The list is newest first, so it is walked backwards to append the oldest message first; k ==
    // 0 is the newest.
    for (size_t k = heads.size(); k-- > 0;) {
        T_TreeNd* h = heads[k];
        uint8_t* d = md(h);
        int32_t style = 0x02;
        if (d[kMaFlags] & kMam_Unread) {
            d[kMaFlags] &= static_cast<uint8_t>(~kMam_Unread);
            tree_update_data(h);
            read_now++;
            style = 0x40;
        }
        bool incoming = !(d[kMaFlags] & kMam_Outgoing);
        if (incoming) style |= 0x04;
        char text[kMaMessageMax + 1];
        bool in = false;
        uint32_t t = 0;
        com_ma_load_message(h, &in, text, sizeof text, &t);
        uint32_t ft = 0;
        int32_t gone = 0;
        uint32_t id = tree_id(h);
        if (com_user_ft_message_recv(uc, text, id, t, &ft, &gone)) {
            if (gone) {
                ttp_os_log("com_ma_display_nodes delete message ft_id %u\n", ft);
                // Deleting also removes folders left without messages, but a head still waiting in
                // the list counts in its own folders and so keeps them.
                com_ma_delete_message(h);
            } else if (k == 0) {
                offer_ft = ft;
                offer_tree = id;
            }
            continue;
        }
        // Made at the first text, so a run of nothing but file transfers makes no tab here.
        if (open && !tab_made) {
            com_message_button_create(uc, 0, 1, 1);
            tab_made = true;
        }
        char sender[32];
        // For our own messages, a name index beyond the table falls back to the first name.
        if (incoming) com_string_from_uname(sender, &uc->uid.name);
        else com_string_from_uname(sender, &g_myID.names[g_myID.name_index < kIdNames ? g_myID.name_index : 0]);
        av_UI_ChatWindow_AppendMessage(uc->chat_tab, sender, text, t, style);
        texts++;
    }
    // The count is 16 bits wide and unsigned: 5 messages read against a stored 3 would wrap to
    // 65534, so it is set to 0 instead.
    if (read_now > uc->unread) {
        ttp_os_log("com_ma_display_nodes unread = %d > uc_unread = %d\n", read_now, uc->unread);
        uc->unread = 0;
    } else {
        uc->unread = static_cast<uint16_t>(uc->unread - read_now);
    }
    uc_db_update_uc(uc);
    com_ab_update_unread_display(uc);
    if (offer_ft != 0) {
        com_user_avm_load_id(uc, offer_ft, offer_tree);
    } else if (open && texts > 0) {
        com_open_user(uc, 1, 0);
        av_UI_ChatWindow_Open();
    }
}

// Filter for tree_walk in com_ma_empty_trash, with the same meaning as visit: false for a node
// that is to go.
bool trash_walk(T_TreeNd* nd) { return !(tree_nd_data(nd)[kMaByte] & kMaf_Trashed); }

}  // namespace

// ---- Opening and closing ----

void com_ma_new(const char* folder)
{
    // Closes trees of an earlier session first; clearing the cache below would lose their
    // pointers.
    com_ma_delete();
    strncpyn(g_ma_path, folder ? folder : "", sizeof g_ma_path);
    memset(g_ma_cache, 0, sizeof g_ma_cache);
    g_ma_open = true;
    // Needs g_ma_path, which must therefore be set by now. Without a sequence file the number
    // starts at 0.
    g_ma_trash_seqnum = com_ma_rw_trash_seqnum(0);
}

// Closes the cached archives and forgets the folder. Until the next com_ma_new,
// com_ma_trdb_from_uc returns null.
void com_ma_delete()
{
    g_ma_path[0] = '\0';
    for (CacheEntry& e : g_ma_cache)
        if (e.tree != nullptr) tree_trdb_delete(e.tree);
    memset(g_ma_cache, 0, sizeof g_ma_cache);
    g_ma_open = false;
    g_ma_up_tree = nullptr;
}

bool com_ma_tree_is_open(const T_TrDb* tree) { return tree != nullptr && entry_of(tree) >= 0; }

// Works on raw records. Negative puts a first: ordinary entries, then titled ones, then the Trash,
// and within these the newest first. date_pass, collect and the choice of conversation in
// com_ma_insert_cmh depend on this order.
int32_t com_ma_compare(const void* a, const void* b)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    bool tx = (x[kMaByte] & (kMaf_Folder | kMaf_Trash)) == (kMaf_Folder | kMaf_Trash);
    bool ty = (y[kMaByte] & (kMaf_Folder | kMaf_Trash)) == (kMaf_Folder | kMaf_Trash);
    if (tx != ty) return tx ? 1 : -1;
    bool nx = x[kMaFlags] & kMam_Titled, ny = y[kMaFlags] & kMam_Titled;
    if (nx != ny) return nx ? 1 : -1;
    // Times 1000 for a and 1600 for b give 600, so b, the newer, comes first.
    int32_t dt = static_cast<int32_t>(be_get32(y + kMaTime) - be_get32(x + kMaTime));
    if (dt != 0) return dt;
    // The pieces of one message share its time, so the chunk number alone keeps them in reading
    // order.
    return static_cast<int32_t>(x[kMaChunk]) - static_cast<int32_t>(y[kMaChunk]);
}

// Opens or creates one archive file and prepares its root. A failed open is followed by a repair
// or by saving the file as corrupt, then by one more try; null means that failed too.
T_TrDb* com_ma_trdb_new(const char* folder, const char* name, const char* user)
{
    char path[300], bak[310];
    snprintfn(path, sizeof path, "%s%s", folder, name);
    snprintfn(bak, sizeof bak, "%s%s", path, kBackup);
    // Copied before the file is opened, and just once: an existing backup is not overwritten.
    if (db_os_file_exists(path) && !db_os_file_exists(bak)) db_os_file_copy(path, bak);
    int32_t count = 0;
    T_TrDb* tree = open_file(folder, name, &count);
    if (tree == nullptr) {
        ttp_os_log("trdb_error com_ma_trdb_new trdb = NULL count = %d\n", count);
        // With a count of 1000 or more no repair is tried, and the file goes straight to
        // tree_trdb_save_corrupt.
        bool repaired = count < kRepairLimit &&
                        tree_trbd_repair(folder, name, kMaVersion, com_ma_compare, visit, kSizeHint, kPerBlock,
                                         kMaSize) != 0;
        if (!repaired) tree_trdb_save_corrupt(folder, name);
        tree = open_file(folder, name, &count);
        if (tree == nullptr) return nullptr;
    }
    ttp_os_log("com_ma_trdb_new count = %d\n", count);
    T_TreeNd* root = tree_root(tree);
    uint8_t* d = md(root);
    d[kMaByte] = kMaf_Archive | kMaf_Folder;
    // A zero time means a new root; an existing archive keeps its own.
    if (be_get32(d + kMaTime) == 0) be_put32(d + kMaTime, com_local_time());
    strncpyn(reinterpret_cast<char*>(d + kMaText), user, kMaPieceMax + 1);
    // The load has used the old number by now. Left unstamped, the root would make the next load
    // refuse nodes trashed after the last emptying.
    be_put32(d + kMaId, g_ma_trash_seqnum);
    tree_update_data(root);
    com_ma_gather_dates(root);
    return tree;
}

// Accepts null, which com_ma_erase_from_uc relies on. The slot is looked up while the tree still
// exists, and its key is kept for reopening.
void com_ma_trdb_delete(T_TrDb* tree)
{
    int32_t i = entry_of(tree);
    if (tree != nullptr) tree_trdb_delete(tree);
    if (i >= 0) g_ma_cache[i].tree = nullptr;
    if (g_ma_up_tree == tree) g_ma_up_tree = nullptr;
}

// Returns the contact's archive, opening it if create is set. Opening may close another archive to
// get a slot, so nodes of other archives must not be held across this call.
T_TrDb* com_ma_trdb_from_uc(T_Uc* uc, bool create)
{
    if (!g_ma_open || uc == nullptr) return nullptr;
    uint32_t now = com_local_time();
    int32_t slot = -1;
    for (int32_t i = 0; i < kMaCacheSize; i++) {
        CacheEntry& e = g_ma_cache[i];
        // A zeroed slot could match a contact whose ids are 0, so it is ruled out by its use time.
        if (e.domain_id != uc->did.domain_id || e.account_id != uc->uid.account_id ||
            e.name_index != uc->uid.name_index || e.used == 0)
            continue;
        if (e.tree != nullptr) {
            e.used = now;
            return e.tree;
        }
        // Known but closed: its old slot is reused, so a contact does not end up with two entries.
        slot = i;
    }
    if (!create) return nullptr;
    if (slot < 0) {
        slot = 0;
        // Unused slots have use time 0 and win over real ones: with times 900, 0 and 850, slot 1
        // is taken.
        for (int32_t i = 1; i < kMaCacheSize; i++)
            if (g_ma_cache[i].used < g_ma_cache[slot].used) slot = i;
        if (g_ma_cache[slot].tree != nullptr) com_ma_trdb_delete(g_ma_cache[slot].tree);
    }
    CacheEntry& e = g_ma_cache[slot];
    memset(&e, 0, sizeof e);
    e.domain_id = uc->did.domain_id;
    e.account_id = uc->uid.account_id;
    e.name_index = uc->uid.name_index;
    // 0 is reserved for an unused slot, so a clock reading of 0 is stored as 1.
    e.used = now != 0 ? now : 1;
    strncpyn(e.domain, uc->did.name, sizeof e.domain);
    com_string_from_uname(e.user, &uc->uid.name);
    char name[40];
    file_name(e, name, sizeof name);
    e.tree = com_ma_trdb_new(g_ma_path, name, e.user);
    // The key stays in the slot, so the next attempt for this contact comes back to it.
    if (e.tree == nullptr) return nullptr;
    tree_set_user(e.tree, static_cast<uint32_t>(slot));
    // visit counted the unread heads during the load. The archive's count wins over the contact's
    // record, cut to 65535 to fit its field.
    if (g_visit_unread != uc->unread) {
        ttp_os_log("com_ma_trdb_new unread count %d does not match uc_unread %d\n", g_visit_unread, uc->unread);
        uc->unread = static_cast<uint16_t>(g_visit_unread > 0xFFFF ? 0xFFFF : g_visit_unread);
        uc_db_update_uc(uc);
    }
    com_ab_update_unread_display(uc);
    return e.tree;
}

// ---- Messages ----

uint32_t com_ma_insert_cmh(T_Uc* uc, bool outgoing, bool read, const T_Cmh* cmh, const char* text)
{
    ttp_os_log("com_ma_insert_cmh\n");
    T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
    if (tree == nullptr) return 0;
    bool unread = !outgoing && !read;
    uint8_t kind = cmh != nullptr ? cmh->kind : 0;
    uint32_t when = outgoing || cmh == nullptr ? com_local_time() : cmh->server_time;
    uint8_t rec[kMaSize] = {};
    rec[kMaByte] = kMaf_Archive;
    rec[kMaFlags] = static_cast<uint8_t>((kind == kCmh_FileText ? kMam_Offer : 0) |
                                         (outgoing ? kMam_Outgoing | kMam_Head : kMam_Head) |
                                         (unread ? kMam_Unread : 0));
    be_put16(rec + 2, 0xFFFF);
    rec[kMaKind] = kind;
    if (cmh != nullptr) {
        rec[kMaIndex] = cmh->sender.name_index;
        be_put32(rec + kMaId, cmh->seq);
        be_put32(rec + kMaSenderTime, cmh->sender_time);
        be_put32(rec + kMaPlace, cmh->place_id);
        be_put32(rec + kMaPlaceNode, cmh->room_id);
    }
    be_put32(rec + kMaTime, when);
    be_put16(rec + kMaUnread, unread ? 1 : 0);
    be_put32(rec + kMaCount, 1);
    int32_t len = text != nullptr ? static_cast<int32_t>(strnlen(text, kMaMessageMax)) : 0;

    T_TreeNd* root = tree_root(tree);
    T_TreeNd* target = root;
    T_TreeNd* newest = tree_next_child(root, nullptr);
    // With the newest entry at 12:00, a message at 12:08 joins it and one at 12:15 goes directly
    // under the root. A folder's time moves on with its latest message, so a conversation can last
    // much longer than the limit. The absolute value also admits a message dated slightly earlier.
    if (newest != nullptr && !is_trash(newest) && std::abs(static_cast<int32_t>(time_of(newest) - when)) <= static_cast<int32_t>(kMaConversation)) {
        // A lone message is first wrapped in a folder; if that fails, the new one goes under the
        // root.
        T_TreeNd* f = is_folder(newest) ? newest : com_ma_nd_to_folder(newest, 0);
        if (f != nullptr) target = f;
    }
    // From the target up to the root, each folder takes in the new message's count, time and
    // marks.
    for (T_TreeNd* n = target; n != nullptr; n = tree_parent_load(n)) {
        uint8_t* d = md(n);
        if (unread) d[kMaFlags] |= kMam_Unread;
        if (kind == kCmh_FileText) d[kMaFlags] |= kMam_Offer;
        if (unread) be_put16(d + kMaUnread, ma_unread_add(unread_of(n), 1));
        be_put32(d + kMaCount, count_of(n) + 1);
        be_put32(d + kMaTime, when);
        tree_update_data(n);
    }
    // True for a fresh archive's root; conversation folders got their Trash in
    // com_ma_nd_to_folder.
    if (tree_child_count(target) == 0) com_ab_insert_trash(target);

    int32_t first = len < kMaPieceMax ? len : kMaPieceMax;
    be_put16(rec + kMaLength, static_cast<uint16_t>(first));
    if (first > 0) memcpy(rec + kMaText, text, static_cast<size_t>(first));
    T_TreeNd* head = tree_new_child(target, rec);
    if (head == nullptr) return 0;
    uint32_t id = tree_id(head);
    // The same record now serves for the pieces. Without the head mark and with zero counts they
    // add nothing when a folder's children are summed.
    rec[kMaFlags] &= static_cast<uint8_t>(~(kMam_Head | kMam_Unread));
    be_put16(rec + kMaUnread, 0);
    be_put32(rec + kMaCount, 0);
    uint8_t chunk = 1;
    // A text of 200 characters becomes a head with 91 and pieces 1 and 2 with 91 and 18. The chunk
    // number is one byte, so a message has to stay within 256 pieces, head included.
    for (int32_t at = first; at < len; at += kMaPieceMax, chunk++) {
        int32_t n = len - at < kMaPieceMax ? len - at : kMaPieceMax;
        rec[kMaChunk] = chunk;
        be_put16(rec + kMaLength, static_cast<uint16_t>(n));
        // Clears the previous piece's text, which would otherwise remain behind a shorter last
        // piece.
        memset(rec + kMaText, 0, kMaSize - kMaText);
        memcpy(rec + kMaText, text + at, static_cast<size_t>(n));
        // The message stays stored up to this point, and its id is still returned.
        if (tree_new_child(head, rec) == nullptr) break;
    }
    T_TreeNd* current = com_ab_current();
    // Redraws just when the page on show is one that gained an entry.
    if (current == root || current == target) com_ab_parent_update(current);
    return id;
}

// Joins head and pieces into text, ended with a zero, and returns the length. Null, a node that is
// not a head or a size below 1 gives 0.
int32_t com_ma_load_message(T_TreeNd* head, bool* incoming, char* text, int32_t size, uint32_t* time)
{
    if (size > 0) text[0] = '\0';
    if (head == nullptr || !is_head(head) || size < 1) return 0;
    if (incoming) *incoming = !(md(head)[kMaFlags] & kMam_Outgoing);
    if (time) *time = time_of(head);
    int32_t n = 0;
    auto append = [&](T_TreeNd* piece) {
        int32_t k = piece_length(piece);
        // Keeps a byte for the terminator: with size 100 the head gives 91 characters, the next
        // piece 8 and later ones none.
        if (k > size - 1 - n) k = size - 1 - n;
        if (k > 0) memcpy(text + n, md(piece) + kMaText, static_cast<size_t>(k));
        n += k;
    };
    append(head);
    bool loaded = tree_children_loaded(head) != 0;
    for (T_TreeNd* c = tree_next_child(head, nullptr); c != nullptr; c = c->next) append(c);
    // Pieces loaded just for this read are released again, so going through a long archive does
    // not keep its texts in memory.
    if (!loaded) tree_unload_children(head);
    text[n] = '\0';
    return n;
}

// Wraps a node in a new folder of the given level. The folder starts from a copy of the node's
// record, so it shows the same text, time and counts; of the flags, unread and offer alone carry
// over. Null if the folder could not be made.
T_TreeNd* com_ma_nd_to_folder(T_TreeNd* nd, uint8_t level)
{
    if (nd == nullptr) return nullptr;
    uint8_t rec[kMaSize];
    memcpy(rec, md(nd), kMaSize);
    rec[kMaByte] |= kMaf_Folder;
    rec[kMaFlags] = static_cast<uint8_t>((rec[kMaFlags] & (kMam_Unread | kMam_Offer)) | level);
    T_TreeNd* f = tree_nd_to_parent(nd, rec);
    if (f != nullptr) com_ab_insert_trash(f);
    return f;
}

// Joins two entries so that the finer one ends up inside the coarser. Either argument may be the
// survivor, and nd may be deleted, so callers must go on with the returned node.
T_TreeNd* com_ma_aggregate(T_TreeNd* group, T_TreeNd* nd)
{
    if (group == nullptr || nd == nullptr || group == nd) return group;
    uint8_t lg = level_of(group), ln = level_of(nd);
    if (ln < lg) {
        take_counts(group, nd);
        tree_move_child(group, nd);
        return group;
    }
    // Both are at level 0 here; two conversations or messages are not joined.
    if (ln == 0) return group;
    if (ln == lg) {
        // Counts are taken first, since nd is gone after its children have moved.
        take_counts(group, nd);
        tree_move_children(group, nd);
        tree_delete_nd(nd);
        merge_trashes(group);
        return group;
    }
    take_counts(nd, group);
    tree_move_child(nd, group);
    return nd;
}

// Runs from fine to coarse, so each pass can fold the folders of the one before. A message five
// days old gets a day folder, which the month pass wraps because 432000 seconds exceed 259200; the
// year pass leaves it, being under 60 days.
void com_ma_gather_dates(T_TreeNd* root)
{
    if (root == nullptr) return;
    uint32_t now = com_local_time();
    date_pass(root, {kMam_Day, day_of, kDay, 0}, now);
    date_pass(root, {kMam_Month, month_of, kMonth, kMonthAge}, now);
    date_pass(root, {kMam_Year, year_of, 0, kYearAge}, now);
}

// Picks the date format bits by where the entry stands, then by its age. A folder needs just the
// parts its parent does not already show.
int32_t com_ma_date_format(uint32_t time, T_TreeNd* nd)
{
    if (nd == nullptr) return 0x1C;
    uint8_t level = level_of(nd);
    T_TreeNd* parent = tree_parent_load(nd);
    if (is_folder(nd) && level == kMam_Month) return 0x18;
    if (is_folder(nd) && level == kMam_Year) return 0x10;
    if (is_folder(nd) && level == kMam_Day) {
        if (parent == nullptr || ab_is_root(parent)) return 0x02;
        return level_of(parent) == kMam_Month ? 0x0C : 0x1C;
    }
    if (parent != nullptr && !ab_is_root(parent) && level_of(parent) == kMam_Day) return 0x01;
    uint32_t now = com_local_time();
    uint32_t age = now - time;
    // Less than a day old can still be yesterday: 23:00 seen at 09:00 is ten hours old, but the
    // day differs.
    if (age < kDay) return day_of(time) == day_of(now) ? 0x01 : 0x03;
    if (age < kWeek) return 0x03;
    if (age < kYear) return 0x0D;
    return 0x1C;
}

// Deletes a message with its pieces, then climbs to the root, recounting each ancestor and
// removing folders left without messages. Returns false for null or a node that is not a head.
// Pointers to the head or its folders may be dead afterwards.
bool com_ma_delete_message(T_TreeNd* head)
{
    if (head == nullptr) return false;
    char first[kMaPieceMax + 1];
    strncpyn(first, reinterpret_cast<const char*>(md(head) + kMaText), sizeof first);
    ttp_os_log("com_ma_delete_message %s\n", fs8(first));
    if (!is_head(head)) return false;
    T_TrDb* tree = head->tree;
    T_TreeNd* current = com_ab_current();
    // The node on show may itself be deleted below, so its id is kept to test for it afterwards.
    uint32_t current_id = current != nullptr && current->tree == tree ? tree_id(current) : 0;
    T_TreeNd* parent = tree_parent_load(head);
    // Must be known before the deletion: a dated folder takes a new title just when its first
    // entry changed.
    bool was_first = parent != nullptr && tree_next_child(parent, nullptr) == head;
    for (T_TreeNd* c = tree_next_child(head, nullptr); c != nullptr;) {
        T_TreeNd* next = c->next;
        tree_delete_nd(c);
        c = next;
    }
    tree_delete_nd(head);
    T_TreeNd* survivor = nullptr;
    for (T_TreeNd* f = parent; f != nullptr;) {
        ttp_os_log("com_ma_delete_message check parent %s\n", fs8(reinterpret_cast<const char*>(md(f) + kMaText)));
        uint32_t count = 0, unread = 0;
        uint8_t offer = 0;
        T_TreeNd* last = nullptr;
        for (T_TreeNd* c = tree_next_child(f, nullptr); c != nullptr; c = c->next) {
            count += count_of(c);
            unread += unread_of(c);
            offer |= md(c)[kMaFlags] & kMam_Offer;
            // Children run newest first, so this ends at the oldest one holding messages; an empty
            // Trash has count 0 and is passed over.
            if (count_of(c) != 0) last = c;
        }
        T_TreeNd* up = tree_parent_load(f);
        // The root and a Trash stay even when empty, and keep their own text.
        bool keeps_record = ab_is_root(f) || is_trash(f);
        if (count > 0 || keeps_record) {
            uint8_t* d = md(f);
            // A conversation is titled by its oldest message, as when com_ma_nd_to_folder made it;
            // a dated folder by its first child.
            T_TreeNd* title = level_of(f) == 0 ? last : (was_first ? tree_next_child(f, nullptr) : nullptr);
            if (!keeps_record && title != nullptr) {
                // The folder shows a member's text and date; its own kind stays.
                uint8_t byte = d[kMaByte], level = level_of(f);
                memcpy(d, md(title), kMaSize);
                d[kMaByte] = byte;
                // The copied record may be a message's, so the head mark goes and the folder's own
                // level returns. Unread and offer are set again from the recount.
                d[kMaFlags] = static_cast<uint8_t>((d[kMaFlags] & ~(kMam_Level | kMam_Unread | kMam_Head)) | level);
                ttp_os_log("com_ma_delete_message update folder title\n");
            }
            if (unread > 0) d[kMaFlags] |= kMam_Unread;
            else d[kMaFlags] &= static_cast<uint8_t>(~kMam_Unread);
            d[kMaFlags] = static_cast<uint8_t>((d[kMaFlags] & ~kMam_Offer) | offer);
            be_put32(d + kMaCount, count);
            be_put16(d + kMaUnread, ma_unread_add(unread, 0));
            tree_update_data(f);
            ttp_os_log("com_ma_delete_message update folder count %d\n", static_cast<int>(count));
            if (survivor == nullptr) survivor = f;
            was_first = up != nullptr && tree_next_child(up, nullptr) == f;
        } else {
            // What remains has no messages, such as an empty Trash, and must go before its parent.
            for (T_TreeNd* c = tree_next_child(f, nullptr); c != nullptr;) {
                T_TreeNd* next = c->next;
                ttp_os_log("delete child %s\n", fs8(reinterpret_cast<const char*>(md(c) + kMaText)));
                tree_delete_nd(c);
                c = next;
            }
            // Asked while f still exists; the next round needs it to decide about the parent's
            // title.
            was_first = up != nullptr && tree_next_child(up, nullptr) == f;
            ttp_os_log("com_ma_delete_message delete parent %s\n", fs8(reinterpret_cast<const char*>(md(f) + kMaText)));
            tree_delete_nd(f);
        }
        f = up;
    }
    if (current_id != 0) {
        T_TreeNd* still = tree_select(tree, current_id);
        // If the page's node went too, the nearest ancestor that remained is shown.
        com_ab_load_page(still != nullptr ? still : survivor);
    }
    return true;
}

// Deletes the message of one file transfer. The parameter tree_id hides the function of that name
// in here.
void com_ma_delete_ft(T_Uc* uc, uint32_t tree_id, uint32_t ft_id)
{
    ttp_os_log("com_ma_delete ft_id %u tree_id %u\n", ft_id, tree_id);
    if (uc == nullptr || tree_id == 0 || ft_id == 0) return;
    T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
    T_TreeNd* nd = tree != nullptr ? tree_select(tree, tree_id) : nullptr;
    if (nd == nullptr) {
        ttp_os_log("com_ma_delete ft_id %u tree_id %u not found\n", ft_id, tree_id);
        return;
    }
    char text[kMaMessageMax + 1];
    com_ma_load_message(nd, nullptr, text, sizeof text, nullptr);
    // The node must still carry this transfer's id in its text; otherwise the tree id leads to
    // some other message, which is kept.
    if (com_user_ft_ft_id(text) == ft_id) {
        ttp_os_log("com_ma_delete ft_id %u\n", ft_id);
        com_ma_delete_message(nd);
    } else {
        ttp_os_log("com_ma_delete text mismatch %u %s\n", ft_id, fs8(text));
    }
}

// ---- The address book's view ----

T_TreeNd* com_ma_open_uc_nd(const char* domain, const T_UName* user)
{
    T_Uc* uc = uc_db_active_get(domain, user);
    T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
    if (tree == nullptr) return nullptr;
    T_TreeNd* current = com_ab_current();
    // A first byte below kMaf_Archive means the current node is outside the archives. Going from
    // one archive to another keeps the earlier place, so "up" still leads back to the address
    // book.
    if (current != nullptr && tree_nd_data(current)[0] < kMaf_Archive) {
        g_ma_up_tree = current->tree;
        g_ma_up_id = tree_id(current);
    }
    return tree_root(tree);
}

T_TreeNd* com_ma_up_parent(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    if (!ab_is_root(nd)) return tree_parent_load(nd);
    // The remembered tree is used just when it is among the open address book trees; its pointer
    // is compared before anything is read through it.
    for (T_TrDb* t : g_ab.trdb)
        if (t != nullptr && t == g_ma_up_tree) return tree_select(t, g_ma_up_id);
    return nullptr;
}

// Leads from any node of an open archive to its contact, by the names in the cache slot. Null when
// the tree is not cached.
T_Uc* com_ma_active_get_uc(T_TreeNd* nd)
{
    if (nd == nullptr) return nullptr;
    int32_t i = entry_of(nd->tree);
    if (i < 0) return nullptr;
    T_UName u{};
    com_uname_from_string(&u, g_ma_cache[i].user);
    return uc_db_active_get(g_ma_cache[i].domain, &u);
}

void com_ma_erase_from_uc(T_Uc* uc)
{
    if (uc == nullptr || !g_ma_open) return;
    uc->unread = 0;
    uc_db_update_uc(uc);
    // Closed before its file is removed. With create false, an archive that is not open is not
    // loaded just to be thrown away.
    com_ma_trdb_delete(com_ma_trdb_from_uc(uc, false));
    CacheEntry e{};
    e.domain_id = uc->did.domain_id;
    e.account_id = uc->uid.account_id;
    e.name_index = uc->uid.name_index;
    char name[40], path[300];
    file_name(e, name, sizeof name);
    snprintfn(path, sizeof path, "%s%s", g_ma_path, name);
    if (db_os_file_exists(path)) db_os_file_remove(path);
}

// Shows up to count messages from start, or from the whole archive if start is null. If start is a
// message, the siblings behind it, which are older, follow.
void com_ma_load_uc_chat(T_Uc* uc, T_TreeNd* start, int32_t count, int32_t open)
{
    T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
    if (tree == nullptr) return;
    if (start == nullptr) start = tree_root(tree);
    if (count > kChatMax) count = kChatMax;
    std::vector<T_TreeNd*> heads;
    collect(start, &heads, count, false);
    if (is_head(start))
        for (T_TreeNd* n = start->next; n != nullptr; n = n->next) collect(n, &heads, count, false);
    int32_t unread = 0;
    for (T_TreeNd* h : heads) unread += (md(h)[kMaFlags] & kMam_Unread) ? 1 : 0;
    ttp_os_log("com_ma_load_chat unread = %d\n", unread);
    update_unread_parents(start);
    display_nodes(uc, heads, open);
}

void com_ma_load_uc_unread(T_Uc* uc)
{
    if (uc == nullptr || uc->unread == 0) return;
    T_TrDb* tree = com_ma_trdb_from_uc(uc, true);
    if (tree == nullptr) return;
    std::vector<T_TreeNd*> heads;
    // Read after the archive was opened, since opening may have corrected the contact's count.
    collect(tree_root(tree), &heads, uc->unread, true);
    ttp_os_log("com_ma_load_uc_unread = %d\n", static_cast<int>(heads.size()));
    if (static_cast<int32_t>(heads.size()) != uc->unread)
        ttp_os_log("com_ma_load_uc_unread count wrong read %d uc_unread %d\n", static_cast<int>(heads.size()), uc->unread);
    display_nodes(uc, heads, 0);
}

// ---- Trash ----

uint32_t com_ma_rw_trash_seqnum(uint32_t value)
{
    char path[300];
    snprintfn(path, sizeof path, "%s%s", g_ma_path, kSeqFile);
    uint8_t b[4];
    if (value != 0) {
        int32_t f = db_os_file_exists(path) ? db_os_file_open(path) : db_os_file_create(path);
        if (f < 0) return value;
        be_put32(b, value);
        db_os_file_write_at(f, b, 4, 0);
        db_os_file_close(f);
        return value;
    }
    int32_t f = db_os_file_open_read(path);
    if (f < 0) return 0;
    uint32_t v = db_os_file_read(f, b, 4) == 1 ? be_get32(b) : 0;
    db_os_file_close(f);
    return v;
}

// Recounts a subtree from its heads: a head is 1, a piece 0 and a folder the sum of its children,
// Trash included.
uint32_t com_ma_update_mcount(T_TreeNd* nd, uint32_t* unread)
{
    *unread = 0;
    if (nd == nullptr) return 0;
    if (is_head(nd)) {
        *unread = unread_of(nd);
        return 1;
    }
    if (!is_folder(nd)) return 0;
    uint32_t count = 0, sum = 0;
    for (T_TreeNd* c = tree_next_child(nd, nullptr); c != nullptr; c = c->next) {
        uint32_t u = 0;
        count += com_ma_update_mcount(c, &u);
        sum += u;
    }
    uint16_t u16 = ma_unread_add(sum, 0);
    // Unchanged folders are not written again.
    if (count != count_of(nd) || u16 != unread_of(nd)) {
        be_put32(md(nd) + kMaCount, count);
        be_put16(md(nd) + kMaUnread, u16);
        tree_update_data(nd);
    }
    *unread = u16;
    return count;
}

void com_ma_empty_trash()
{
    // Raised and stored first: closed archives are not touched here and learn of the emptying from
    // this number at their next load.
    g_ma_trash_seqnum = com_ma_rw_trash_seqnum(g_ma_trash_seqnum + 1);
    for (CacheEntry& e : g_ma_cache) {
        if (e.tree == nullptr) continue;
        tree_walk(e.tree, trash_walk);
        uint32_t unread = 0;
        // The folders' counts still include the removed messages until this recount.
        uint32_t count = com_ma_update_mcount(tree_root(e.tree), &unread);
        ttp_os_log("Trash emptied mcount = %d unread = %d\n", static_cast<int>(count), static_cast<int>(unread));
    }
}
