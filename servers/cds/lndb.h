// The place-directory server's link/node store: places, members, ban
// entries and texts are nodes in four tables; every named parent-to-child
// relation is a link in a fifth. Each table is one file of fixed-size
// big-endian records behind a header, with an index held in memory; a
// record is read only when first touched and every change is written back
// at once, record by record, without a flush. A link sits on two doubly
// linked lists at once: its parent's child list and its child's parent
// list. Temporary links (bit 30 of the id) live in memory only.
//
// Main thread only; no locking. Every walk over one node's list counts its
// steps (T_LndbGuard), so that a damaged file cannot loop the server.
#pragma once
#include <cstdint>

#include "platform/bufpool.h"

// ---- Ids ----
constexpr uint32_t kLndbGenOne = 0x01000000;      // one generation step
constexpr uint32_t kLndbGenMask = 0x3F000000;     // bits 24-29
constexpr uint32_t kLndbTempBit = 0x40000000;     // temporary link id
constexpr uint32_t kLndbFreeBit = 0x80000000;     // free index entry
constexpr uint32_t kLndbMaxIndexBits = 24;
constexpr uint32_t kLndbRootId = 1;

// ---- Node types (bits 0-2 of the node flags) and the flags this layer reads ----
enum : uint32_t { kLndbPlace = 0, kLndbMember = 1, kLndbBan = 2, kLndbText = 3, kLndbTypes = 4 };
constexpr uint32_t kNfTypeMask = 0x7;
constexpr uint32_t kNfChatRoom = 0x10;
constexpr uint32_t kNfList = 0x20;
constexpr uint32_t kNfListKind = 0x300;
constexpr uint32_t kNfBanList = 0x100;
constexpr uint32_t kNfPart = 0x1000;
constexpr uint32_t kNfMonitors = 0x4000;
constexpr uint32_t kNfKept = 0x10000;
constexpr uint32_t kNfKeepsMembers = 0x100000;
constexpr uint32_t kNfClassMask = 0x3FF8;
constexpr uint32_t kNfOrderMask = 0xFF8;
constexpr uint32_t kClassBanList = 0x1100;
constexpr uint32_t kClassText = 0x1008;

// Link flags.
constexpr uint32_t kLfMonitors = 0x4000;
constexpr uint32_t kLfCountOnly = 0x400000;
constexpr uint32_t kLfTypeBits = 0x00070007;   // child type, parent type << 16

// ---- Records ----
constexpr uint32_t kLndbNodeHead = 24;         // stored node fields before the type data
constexpr uint32_t kLndbDataSize[kLndbTypes] = {72, 76, 72, 1024};
constexpr uint32_t kLndbLinkSize = 84;
constexpr int32_t kLndbNameSize = 28;
constexpr int32_t kLndbTextSize = 24;

struct T_LndbLink;

// A node in memory. Stored record (big-endian):
//   0 id (deleted: bit 31 and the last id, or 0)  4 first child link id  8 child count
//  12 first parent link id  16 parent count  20 flags  24 type data
// The type data follows the struct in the same buffer, kept in its stored
// big-endian form (lndb_data); offsets into it are record offsets - 24.
struct T_LndbNode {
    T_LndbLink* c_first;       // child list
    T_LndbLink* p_first;       // parent list
    uint32_t id;
    uint32_t c_first_id;
    uint32_t c_count;
    uint32_t p_first_id;
    uint32_t p_count;
    uint32_t flags;
    uint32_t deleting;         // memory only: on the work list of a hard delete
    T_LndbLink* c_last;        // memory only: the child list's last link
};
inline uint8_t* lndb_data(T_LndbNode* n) { return reinterpret_cast<uint8_t*>(n + 1); }
inline const uint8_t* lndb_data(const T_LndbNode* n) { return reinterpret_cast<const uint8_t*>(n + 1); }

// A link in memory. Stored record (84 bytes, big-endian):
//   0 id (deleted: as for nodes)  4 next in parent's child list  8 previous there  12 child id
//  16 next in child's parent list  20 previous there  24 parent id
//  28 flags  32 name (28, NUL-terminated)  60 text (24, NUL-terminated)
// Each neighbour pointer has its id mirrored beside it.
// What a walk down a child list reads (next, child, flags, name) shares the
// record's first 64 bytes.
struct T_LndbLink {
    T_LndbLink* c_next;
    uint32_t id;
    uint32_t child_id;
    uint32_t flags;
    uint32_t c_next_id;
    char name[kLndbNameSize];
    T_LndbLink* c_prev;
    T_LndbLink* p_next;
    T_LndbLink* p_prev;
    uint32_t c_prev_id;
    uint32_t p_next_id;
    uint32_t p_prev_id;
    uint32_t parent_id;
    char text[kLndbTextSize];
};

// One index entry. In use: the id (bit 30 clear). Free: bit 31, the
// generation of the last id in bits 24-29, the next free slot under the mask.
struct T_LndbIdx {
    uint32_t id;
    uint32_t offset;           // file offset; 0 never written; 0xFFFFFFFF invalid
    void* cache;               // the record in memory, or null
};

struct T_Lndb;

struct T_LndbTable {
    T_Lndb* lndb;
    int32_t file;              // open file reference, or 0
    T_LndbIdx* idx;
    uint32_t mask;
    uint32_t free_head;
    uint32_t allocated;        // entries in use
    uint32_t in_memory;        // records cached
    uint32_t mem_size;         // bytes of a record buffer
    uint32_t disk_size;        // bytes of a stored record
    uint32_t file_end;         // where the next appended record goes
    uint8_t type;              // node type, or 0xFF for the link table
    T_BufPool pool;
    // Which entries are free, one bit each, and which 64-bit words of that
    // map are nonzero: freeing finds the nearest free entry below in a few
    // word reads instead of a walk down the index.
    uint64_t* free_bits;
    uint64_t* free_words;
    // Node tables only: per slot, how many links in memory name the node
    // there as their child (any generation, on a list or not). A new link
    // to a child that no link names cannot be a second one, so creating it
    // skips the walk over the parent's children.
    uint32_t* child_refs;
};

// Marks the stored record of an entry in use as deleted: its id word
// becomes the id with bit 31 set, so that the slot's generation outlives a
// reopen and a new id never repeats the old one. Nothing when the record
// was never written.
void lndb_mark_deleted(T_LndbTable* t, uint32_t slot);

// Adds a link's child to the counts (delta 1) or takes it off (-1); links
// that name no child, or a type without a table, are not counted.
void lndb_child_refs_add(T_Lndb* lndb, const T_LndbLink* link, int32_t delta);
// How many links in memory name the node as their child.
uint32_t lndb_child_refs(T_Lndb* lndb, const T_LndbNode* node);

// Marks an entry free or in use in the table's free map.
void lndb_free_map_set(T_LndbTable* t, uint32_t slot, bool free);

struct T_Lndb {
    T_LndbTable node[kLndbTypes];
    T_LndbTable lnk;
};

// ---- Opening (lndb_open.cpp) ----

// Index sizes as powers of two, per node type and for links.
struct T_LndbSizes {
    uint8_t node_bits[kLndbTypes];
    uint8_t lnk_bits;
};
extern const T_LndbSizes kLndbDefaultSizes;

// File header (16 bytes, big-endian): version word, record size, index
// bits, reserved. The first record lies at kLndbHeaderSize.
constexpr uint32_t kLndbVersion = 0x4C4E0001;
constexpr uint32_t kLndbHeaderSize = 16;

// Opens (creating when missing) the five files "<prefix>place",
// "<prefix>member", "<prefix>ban", "<prefix>text", "<prefix>link" in folder
// (a colon path ending in ":"), rebuilds the indexes from them and makes
// the root place (id 1) when it is missing. An existing file keeps the
// index size in its header. Null when a file cannot be opened or its header
// is not ours. Records that cannot be placed are skipped and logged.
T_Lndb* lndb_open(const char* folder, const char* prefix, const T_LndbSizes* sizes);
// Frees every record and closes the files; temporary links vanish.
void lndb_close(T_Lndb* lndb);

// ---- Tables and records (lndb_table.cpp) ----

T_LndbNode* lndb_node_select(T_LndbTable* t, uint32_t id, bool load);
T_LndbNode* lndb_node_load(T_LndbTable* t, uint32_t id);
T_LndbNode* lndb_node_new(T_LndbTable* t);
int32_t lndb_node_write(T_Lndb* lndb, T_LndbNode* node);
inline int32_t lndb_node_write_commit(T_Lndb* lndb, T_LndbNode* node) { return lndb_node_write(lndb, node); }
void lndb_node_free_idx(T_LndbTable* t, uint32_t slot);
uint32_t lndb_node_get_offset(T_LndbTable* t, const T_LndbNode* node);
void lndb_node_set_offset(T_LndbTable* t, T_LndbNode* node, uint32_t offset);

T_LndbLink* lndb_lnk_select(T_LndbTable* t, uint32_t id, bool load);
T_LndbLink* lndb_lnk_load(T_LndbTable* t, uint32_t id);
T_LndbLink* lndb_lnk_new(T_LndbTable* t);
int32_t lndb_lnk_write(T_Lndb* lndb, T_LndbLink* link);
inline int32_t lndb_lnk_write_commit(T_Lndb* lndb, T_LndbLink* link) { return lndb_lnk_write(lndb, link); }
void lndb_lnk_free_idx(T_LndbTable* t, uint32_t slot);
uint32_t lndb_lnk_get_offset(T_LndbTable* t, const T_LndbLink* link);
void lndb_lnk_set_offset(T_LndbTable* t, T_LndbLink* link, uint32_t offset);

// The node table of a type (flags & 7); null for types 4 to 7.
T_LndbTable* lndb_table_of(T_Lndb* lndb, uint32_t type);
// Selects (loading) a node of any table by its type.
T_LndbNode* lndb_node_of(T_Lndb* lndb, uint32_t type, uint32_t id);

// ---- Nodes (lndb_node.cpp) ----

T_LndbNode* lndb_node_create(T_Lndb* lndb, uint32_t flags, const uint8_t* data);
void lndb_node_delete(T_Lndb* lndb, T_LndbNode* node, bool hard);

// ---- Links (lndb_link.cpp) ----

T_LndbLink* lndb_node_lnk_create(T_Lndb* lndb, T_LndbNode* parent, T_LndbNode* child, const T_LndbLink* tmpl);
void lndb_lnk_remove(T_Lndb* lndb, T_LndbLink* link);
void lndb_lnk_delete(T_Lndb* lndb, T_LndbLink* link, bool hard);
void lndb_node_lnk_delete(T_Lndb* lndb, T_LndbNode* parent, uint32_t child_id);
int32_t lndb_lnk_rename(T_Lndb* lndb, T_LndbLink* link, const char* name);

void lndb_lnk_c_insert(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link);
void lndb_lnk_p_insert(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link);
void lndb_lnk_c_insert_between(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link, T_LndbLink* prev,
                               T_LndbLink* next);
void lndb_lnk_p_insert_between(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link, T_LndbLink* prev,
                               T_LndbLink* next);
void lndb_lnk_c_remove(T_Lndb* lndb, T_LndbNode* parent, T_LndbLink* link);
void lndb_lnk_p_remove(T_Lndb* lndb, T_LndbNode* child, T_LndbLink* link);

void lndb_set_lnk_c_next(T_LndbLink* link, T_LndbLink* next);
void lndb_set_lnk_c_prev(T_LndbLink* link, T_LndbLink* prev);
void lndb_set_lnk_c_node(T_LndbLink* link, const T_LndbNode* child);
void lndb_set_parent_lnk_c(T_LndbNode* parent, T_LndbLink* first);
void lndb_set_lnk_p_next(T_LndbLink* link, T_LndbLink* next);
void lndb_set_lnk_p_prev(T_LndbLink* link, T_LndbLink* prev);
void lndb_set_lnk_p_node(T_LndbLink* link, const T_LndbNode* parent);
void lndb_set_child_lnk_p(T_LndbNode* child, T_LndbLink* first);

// Lookups (null when not found).
T_LndbLink* lndb_node_find_lnk_name(T_LndbNode* node, const char* name);
T_LndbLink* lndb_lnk_find_child_name(T_LndbNode* node, const char* name);
T_LndbLink* lndb_lnk_find_child(T_LndbNode* node, uint32_t child_id);
T_LndbLink* lndb_lnk_find_parent(T_LndbNode* node, uint32_t parent_id);
T_LndbLink* lndb_lnk_p_next(T_LndbNode* node, T_LndbLink* link);
T_LndbNode* lndb_node_first_parent(T_Lndb* lndb, T_LndbNode* node);
uint32_t lndb_node_first_parent_id(T_Lndb* lndb, T_LndbNode* node);
T_LndbNode* lndb_lnk_p_node(T_Lndb* lndb, const T_LndbLink* link);
T_LndbNode* lndb_lnk_c_node(T_Lndb* lndb, const T_LndbLink* link);
uint32_t lndb_node_prev_id(const T_LndbLink* link);

// ---- Walk guard ----
constexpr uint32_t kLndbWalkMax = 2048;
constexpr uint32_t kLndbChainMax = 4096;

struct T_LndbGuard {
    const T_LndbNode* node;
    uint32_t count;
    uint32_t bound;
    bool parents;              // a parent-list walk
    bool started;
    char label[64];
};
// Starts a guard over the node's child list (parent list for _p).
void lndb_debug_lnk_c(T_LndbGuard* g, const char* label, const T_LndbNode* node);
void lndb_debug_lnk_p(T_LndbGuard* g, const char* label, const T_LndbNode* node);
// One step; false when the walk must stop (2048 steps taken).
bool lndb_guard_step(T_LndbGuard* g);

// ---- Members and texts (lndb_member.cpp) ----

T_LndbNode* node_mbr_new(T_Lndb* lndb, T_LndbNode* list, uint32_t monitor_flag, uint32_t member_id, const char* text,
                         T_LndbNode** previous, int32_t* created);
int32_t node_mbr_delete(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id);
T_LndbNode* node_txt_new(T_Lndb* lndb, T_LndbNode* place, const T_LndbLink* tmpl, uint32_t flags,
                         const uint8_t* data, T_LndbLink** link);

// ---- Type data fields (offsets into lndb_data) ----
// Place (record offset - 24).
constexpr uint32_t kPlcOwner = 0, kPlcLevel = 4, kPlcClientByte = 5, kPlcCapacity = 6, kPlcCount = 8,
                   kPlcKey = 12, kPlcName = 16, kPlcText = 44;
// Member.
constexpr uint32_t kMbrAccount = 0, kMbrDomain = 4, kMbrNameIndex = 8, kMbrStatus = 9, kMbrLogoff = 10,
                   kMbrPin = 12, kMbrMachine = 16, kMbrAddress = 24, kMbrName = 32, kMbrComment = 48,
                   kMbrCutoff = 68;
// Ban entry.
constexpr uint32_t kBanMember = 0, kBanAccount = 4, kBanDomain = 8, kBanMachine = 12, kBanAddress = 20,
                   kBanMask = 24, kBanTime = 28, kBanDuration = 32;
// Text.
constexpr uint32_t kTxtFlags = 0, kTxtLength = 2, kTxtText = 4;
