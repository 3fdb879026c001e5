// The places model: the client's local mirror of the place directory. Two
// tree databases in the user folder ("places" with the saved shortcuts and
// folders plus the temporary entries of the pages the directory sends, and
// "ctrls", whose temporary children are the controls page), the one global
// record of places state (g_pl) and the operations the address book, the
// place-directory client and the sessions call. Main thread only; no lock.
// Entries are kept by tree id wherever they can outlive the call that found
// them, so a page dropped since is never reached through a stale pointer.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "core/uc_calls.h"
#include "db/tree_db.h"

struct T_CdsPlc;
struct T_CdsMbr;

// Place entry (72 bytes, big-endian, the data of every node of both trees):
//    0  1  class (kPlc_*)                1  1  role (kPlr_*)
//    2  2  row shown (signed)            4 28  name, NUL-terminated
//   32 24  text (comment; a help entry's file name)
//   56  4  node id (members: the member's node id)
//   60  4  node flags (members: the account id)
//   64  8  node entry: u16 low half of the third value, u16 count, zeros
//          member entry: u32 domain id, u8 name index, u8 display value,
//                        u8 status (kPls_*), zero
//          control entry: u16 command, zeros
inline constexpr uint32_t kPleSize = 72;
enum : uint32_t {
    kPleClass = 0, kPleRole = 1, kPleRow = 2, kPleName = 4, kPleText = 32, kPleNodeId = 56, kPleFlags = 60,
    kPleThird = 64, kPleCount = 66, kPleDomainId = 64, kPleIndex = 68, kPleDisplay = 69, kPleStatus = 70,
    kPleCommand = 64,
};
inline constexpr int32_t kPleNameSize = 28, kPleTextSize = 24;
inline constexpr uint32_t kPlTreeVersion = 7;

enum : uint8_t { kPlc_Places = 0x80, kPlc_Trashed = 0x08, kPlc_Trash = 0x04, kPlc_Container = 0x01 };
enum : uint8_t {
    kPlr_Shortcut = 0x80, kPlr_Control = 0x40, kPlr_Member = 0x20, kPlr_Refresh = 0x10, kPlr_Local = 0x02,
    kPlr_Counted = 0x01,
};
enum : uint8_t { kPls_Online = 0x01, kPls_Listed = 0x02, kPls_Present = 0x04, kPls_Icon = 0x08 };

// Directory node flags as the model reads them.
enum : uint32_t {
    kPnf_Type = 0x7, kPnf_MemberNode = 1, kPnf_TextNode = 3,
    kPnf_Room = 0x10, kPnf_List = 0x20, kPnf_Home = 0x40, kPnf_Place = 0x80,
    kPnf_Part = 0x1000, kPnf_HasLinksToMe = 0x2000,
    kPnf_PartKind = 0x3FF8,       // with kPnf_Part: what part it is
    kPnf_KindBits = 0xFF8,        // order of the sorted insert
    kPnf_AddHomes = 0x40000, kPnf_HomeLinks = 0x80000, kPnf_Persistent = 0x100000, kPnf_NoJoin = 0x200000,
    kPnf_ZeroHomes = 0x400000, kPnf_CallFree = 0x800000, kPnf_Url = 0x1000000, kPnf_CallQueue = 0x2000000,
    kPnf_Locked = 0x10000000, kPnf_Hidden = 0x20000000, kPnf_LinkMode = 0x80000000,
    kPnf_LinkFlags = 0x30000000, kPnf_LinkTop = 0xF0000000,
};
// Parts of a place (node flags & kPnf_PartKind).
enum : uint32_t {
    kPart_Room = 0x1010, kPart_List = 0x1020, kPart_Banned = 0x1100, kPart_Moderators = 0x1200,
    kPart_Guests = 0x1300, kPart_BanLinks = 0x1400, kPart_Text = 0x1008, kPart_LinksToMe = 0x3000,
};

inline constexpr int32_t kPlJoinTitles = 8;
struct T_PlJoinTitle {
    uint32_t node_id;   // 0: free
    uint32_t time;      // program clock seconds
    char title[kPleNameSize];
    char subtitle[kPleNameSize];
    uint8_t room;
};

// Place-edit record: what the place dialogs fill.
struct T_Pled {
    uint32_t tree_id;    // the existing entry edited, 0 for a new one
    char prompt[256];
    char name[20];
    char comment[24];
    char user[16];
    int32_t number;
    uint8_t op, editing, open;
    uint8_t place, room, list, home, plist;
    uint8_t add_homes, home_links, zero_homes, call_free, no_join, hidden, call_queue;
};

struct T_Pl {
    uint8_t role;                // 0 ordinary, 2 operator, 3 owns every place
    uint8_t connected;
    uint8_t join_in_progress;
    uint8_t link_to_here, link_from;
    uint8_t join_fetch, mod_fetch;   // 0 idle, 1 pending, 2 requested
    uint8_t call_list;
    uint8_t busy_connect, busy_status, busy;
    uint32_t root_refresh_time;  // s
    uint32_t flagged_time;       // s
    uint32_t push_reload_time;   // ms
    uint32_t home_key, home_id, guest_home_id, mbr_id;
    uint32_t create_target_id;
    uint32_t joined_room_id, joined_place_id;
    uint32_t text_parent_id, text_id;
    uint32_t load_start;         // ms, 0 once the waiting text was shown
    uint32_t load_tree_id, join_tree_id;
    uint32_t broadcast_id;       // 1: the directory root
    int16_t text_flags, text_value;
    char text[1020];
    char link_source[256];
    uint8_t room_key[4];
    char comment[24];
    uint32_t comment_change, comment_ack;
    uint32_t server_root_id;
    char server_name[32];
    char user_room_path[64];
    uint8_t user_room_join;
    T_Pled pled;
    // Trees and the tree ids of the fixed and remembered entries.
    T_TrDb* trdb;
    T_TrDb* ctrls;
    uint32_t server, home, moderated, joined, join_sync, help, ctrls_root;
    uint32_t controlled, controlled_via_shortcut, create_target;
    T_PlJoinTitle titles[kPlJoinTitles];
};
extern T_Pl g_pl;

// A test-only observer of the core's answers to the places model: each of
// them (the contents replies, the pushes, the logon callbacks and the
// completions of joins and keys) reports its name and key arguments here
// before it acts, so that a test client can show them as they pass. Null in
// the program.
using T_PlObserver = void (*)(const char* call, std::initializer_list<int64_t> args);
extern T_PlObserver g_pl_observer;
inline void pl_observe(const char* call, std::initializer_list<int64_t> args)
{
    if (g_pl_observer != nullptr) g_pl_observer(call, args);
}
extern char g_pl_comment[24];
// The logon dialog's placeholder domain (a setting); never a server folder.
extern char g_pl_placeholder_domain[32];

// ---- Entry accessors ----
inline uint8_t* ple(T_TreeNd* nd) { return tree_nd_data(nd); }
inline uint8_t pl_class(T_TreeNd* nd) { return tree_nd_data(nd)[kPleClass]; }
inline uint8_t pl_role(T_TreeNd* nd) { return tree_nd_data(nd)[kPleRole]; }
inline const char* pl_name(T_TreeNd* nd) { return reinterpret_cast<const char*>(tree_nd_data(nd) + kPleName); }
inline const char* pl_text(T_TreeNd* nd) { return reinterpret_cast<const char*>(tree_nd_data(nd) + kPleText); }
uint32_t pl_node_id(T_TreeNd* nd);
uint32_t pl_flags(T_TreeNd* nd);
uint16_t pl_count(T_TreeNd* nd);
void pl_set_node_id(T_TreeNd* nd, uint32_t id);
void pl_set_flags(T_TreeNd* nd, uint32_t flags);
void pl_set_count(T_TreeNd* nd, uint16_t count);
uint16_t pl_command(T_TreeNd* nd);
void pl_set_name(uint8_t* d, const char* name);
inline bool pl_is_member(T_TreeNd* nd) { return (pl_role(nd) & kPlr_Member) != 0; }
inline bool pl_is_control(T_TreeNd* nd) { return (pl_role(nd) & kPlr_Control) != 0; }
inline bool pl_is_local(T_TreeNd* nd) { return (pl_role(nd) & kPlr_Local) != 0; }
inline bool pl_is_part(T_TreeNd* nd) { return (pl_flags(nd) & kPnf_Part) != 0; }
inline bool pl_is_room_or_list(T_TreeNd* nd) { return pl_is_part(nd) && (pl_flags(nd) & (kPnf_Room | kPnf_List)); }
inline uint32_t pl_part_kind(T_TreeNd* nd) { return pl_flags(nd) & kPnf_PartKind; }
// An entry of the places tree (or the controls tree) by tree id; null when
// it is gone.
T_TreeNd* pl_nd(uint32_t tree_id);
T_TreeNd* pl_ctrl_nd(uint32_t tree_id);
inline uint32_t pl_id_of(T_TreeNd* nd) { return nd != nullptr ? tree_id(nd) : 0; }
T_TreeNd* pl_root();
T_TreeNd* pl_ctrls_root();
// The Places page and whether the Places tab is the shown tab.
T_TreeNd* pl_page();
bool pl_tab_shown();
bool pl_is_ctrls_page(T_TreeNd* nd);
// The first child of parent that matches keep (member and control entries
// too), or null.
template <class Keep>
T_TreeNd* pl_child_if(T_TreeNd* parent, Keep keep)
{
    for (T_TreeNd* c = tree_next_child(parent, nullptr); c != nullptr; c = c->next)
        if (keep(c)) return c;
    return nullptr;
}

// Redraws the entry's row when it is listed on the shown Places page.
void pl_redraw(T_TreeNd* nd, const uint8_t* picture = nullptr);

// ---- Tree and entries ----
int32_t com_pl_compare(const void* a, const void* b);
bool com_pl_visit(uint32_t version, uint32_t data_length, T_TreeNd* nd);
bool com_pl_show_server();
uint32_t com_pl_server_root_id();
const char* com_pl_server_name();
T_TreeNd* com_pl_find_place(T_TreeNd* parent, const char* name);
T_TreeNd* com_pl_find_mbr(T_TreeNd* parent, uint32_t domain_id, uint32_t account_id, uint8_t name_index);
void com_pl_ple_from_node(T_TreeNd* nd, const T_CdsPlc* plc);
T_TreeNd* com_pl_insert_node_sort(T_TreeNd* parent, const T_CdsPlc* plc);
void com_pl_ple_from_mbr(T_TreeNd* nd, uint32_t mbr_id, const T_CdsMbr* mbr, uint32_t parent_flags);
T_TreeNd* com_pl_insert_ctrl(T_TreeNd* parent, T_TreeNd* previous, uint16_t command, const char* label);
T_TreeNd* com_pl_insert_ttrash(T_TreeNd* parent, T_TreeNd* previous);
T_TreeNd* com_pl_insert_path(T_TreeNd* parent, const char* path, int32_t unused, uint32_t extra_flags);
// A copy of an entry's record with a new role, as a temporary child.
T_TreeNd* pl_insert_copy(T_TreeNd* parent, T_TreeNd* after, T_TreeNd* source, uint8_t role);

// ---- Kinds, titles, controls ----
const char* com_pl_format_name(T_TreeNd* nd, const char* name);
void com_pl_load_controls(T_TreeNd* nd);
T_TreeNd* com_pl_insert_vis_ctrls(T_TreeNd* page, T_TreeNd* previous);
void com_pl_close_ctrls(int32_t reload);

// ---- Interaction ----
bool com_pl_is_absolute_path(const char* path);
uint32_t com_pl_get_home_key(const char* name);
void com_pl_strip_pin(char* name);
void com_pl_get_text_complete(T_Pled* record);
void com_pl_edit_complete(T_Pled* record);
void com_pl_parent_creation(T_TreeNd* page);
bool com_pl_broadcast(const char* line);
void com_pl_pled_from_pl(T_Pled* record, T_TreeNd* nd);
void com_pl_edit_text_flags(uint32_t parent_id, uint32_t text_id, int16_t flags, const char* name,
                            const char* comment);

// ---- Loading ----
bool com_pl_fetch_counts(T_TreeNd* page);
uint32_t com_pl_query_flags(uint32_t flags);
bool com_pl_fetch_contents(bool load, T_TreeNd* nd, uint32_t node_id, uint32_t flags, const char* path);
void com_pl_fetch_join();
void com_pl_fetch_mod();
bool com_pl_get_user_room(const char* path, int32_t join);
bool com_pl_proc_user_node(const T_CdsPlc* plc);
void com_pl_ctrl_show_lnk(int32_t command, T_TreeNd* nd);
void pl_clear_load();

// ---- Pushes and lookups ----
T_TreeNd* com_pl_nd_place(T_TreeNd* nd);
uint32_t com_pl_nd_place_id(T_TreeNd* nd);
bool com_pl_is_nd_moderator(T_TreeNd* nd);
bool com_pl_is_nd_owner(T_TreeNd* nd);
bool com_pl_is_id_moderator(uint32_t node_id, char* name, int32_t size);
bool com_pl_is_my_link(T_TreeNd* nd, int32_t mode);
T_TreeNd* com_pl_find_joined_node(T_TreeNd* folder, uint32_t node_id);
T_TreeNd* com_pl_find_joined_room(T_TreeNd* folder);
void com_pl_update_mbr_join(T_TreeNd* nd, bool join);
void com_pl_set_call_busy_connect(int32_t busy);
T_TreeNd* com_pl_node_find_id(T_TreeNd* folder, uint32_t node_id);
T_TreeNd* com_pl_node_find_flags(T_TreeNd* folder, uint32_t flags);
T_TreeNd* com_pl_node_find_id_parent(T_TreeNd* page, uint32_t node_id, bool* via_ctrls);
// The parent of nd when nd is the page or one of its ancestors (the controls
// page standing for its controlled entry, *via_ctrls then set); else null.
T_TreeNd* com_pl_node_find_nd_parent(T_TreeNd* page, T_TreeNd* nd, bool* via_ctrls);

// ---- Rooms ----
void com_pl_ctrl_join(T_TreeNd* nd);
void com_pl_ctrl_leave(T_TreeNd* nd);
void com_pl_room_leave();
void com_pl_room_left(uint32_t node_id);
void com_pl_leave_all();
void com_pl_add_chat_channel(T_TreeNd* nd);
void com_pl_ctrl_call_list(uint32_t node_id);
void com_pl_reset_pin(bool force);
void com_pl_join_title_new(T_TreeNd* nd);
void com_pl_join_title_delete(uint32_t node_id);
bool com_pl_join_title_room(bool with_subtitle, char* text, int32_t size);

// ---- Operations and shortcuts ----
bool com_pl_create(T_TreeNd* target, uint32_t child_id, const T_Pled* record);
void com_pl_node_delete(T_TreeNd* nd);
void com_pl_node_delete_ban(T_TreeNd* nd);
void com_pl_delete_nd(T_TreeNd* nd);
T_TreeNd* com_pl_shortcut_save(T_TreeNd* nd);
T_TreeNd* com_pl_shortcut_child(T_TreeNd* nd);
T_TreeNd* com_pl_shortcut_root(T_TreeNd* nd);
T_TreeNd* com_pl_shortcut_parent(T_TreeNd* nd);
const char* com_pl_shortcut_title(T_TreeNd* head);
void com_pl_shortcut_path(T_TreeNd* head, char path[256]);
T_TreeNd* com_pl_shortcut_find(T_TreeNd* folder, const char* prefix, const char* path);
