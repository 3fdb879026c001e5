// The address book's model: the People and Call/Message Log trees of the
// logged-on user, each a tree database in the user folder, with their
// special folders, sort orders, the call, message and online modes and the
// list of contacts whose presence the presence service reports. The Places
// tab's tree belongs to the places model, which this module only opens,
// closes and routes to. Main thread only; nothing changes while the
// address book is closed (no user logged on).
#pragma once
#include <cstdint>

#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "db/tree_db.h"

// Node record of the People and Log trees (76 bytes, big-endian, stored raw):
//    0  1  flags: owner (bits 7-6) and kind (kAbf_*)
//    1  1  marks (kAbm_*)
//    2  2  row last shown (signed; -1 when made)
//    4  1  display marks, rebuilt at each page load (kAbd_*)
//    5  1  the contact's name index
//    6  2  zero
//    8  4  date, local seconds: a contact's last activity, a folder's newest
//   12  4  account id (a guest: its 32-bit calling code); 0 until known
//   16  4  domain id; 0 until known
//   20 21  name: "user.code" (a guest "\"nick\""), or a folder's name
//   41 32  domain name
//   73  3  zero
inline constexpr uint32_t kAbeSize = 76;
inline constexpr uint32_t kAbeFlags = 0, kAbeMarks = 1, kAbeRow = 2, kAbeDisplay = 4, kAbeIndex = 5;
inline constexpr uint32_t kAbeDate = 8, kAbeAccount = 12, kAbeDomainId = 16, kAbeName = 20, kAbeDomain = 41;
inline constexpr int32_t kAbeNameMax = 20, kAbeDomainMax = 31;

// Owner bits of the first byte, read on the nodes of every tab.
inline constexpr uint8_t kAbOwnerMask = 0xC0, kAbOwnerBook = 0x00, kAbOwnerArchive = 0x40, kAbOwnerPlaces = 0x80,
                         kAbOwnerIgnored = 0xC0;
enum : uint8_t {
    kAbf_Folder = 0x01,
    kAbf_BlockedFolder = 0x02,
    kAbf_Trash = 0x04,
    kAbf_Trashed = 0x08,
    kAbf_Blocked = 0x10,
    kAbf_BadPin = 0x20,
    kAbf_Class = 0x27,   // the kind class that orders siblings
};
enum : uint8_t { kAbm_Control = 0x01, kAbm_Unread = 0x04, kAbm_Named = 0x08, kAbm_Special = 0x40 };
enum : uint8_t { kAbd_Icon = 0x01, kAbd_Online = 0x02 };

enum : int32_t { kAtPeople = 0, kAtCalls = 1, kAtPlaces = 2, kAtCount = 3 };

inline constexpr int32_t kAbPresenceMax = 200;   // contacts in one presence list

struct T_CimPresenceItem;

// Model state.
struct T_AbModel {
    T_TrDb* trdb[kAtCount];
    T_TreeNd* root[kAtCount];
    T_TreeNd* shown[kAtCount];     // the folder whose children the window lists
    int32_t tab;
    T_TreeNd* blocked;             // People "Blocked"
    T_TreeNd* calls_blocked;       // Log "Blocked calls"
    T_TreeNd* bad_pin;             // Log "Wrong calling code"
    uint8_t cm = 2;                // call mode 0-3; caller id before any logon
    uint8_t mm;                    // message mode 0-2
    uint8_t accept_no_pin = 1;
    uint8_t online;
    uint8_t show_pin;              // names shown with their calling codes
    bool active;
    bool text_display;             // the window shows a text instead of a list
    bool notify;                   // the presence list is to be sent again
    bool guest;                    // a guest logon
    bool return_after_room;
    int32_t return_tab;
    char path[256];                // the user folder, kept for the settings at log-off
    char domain[32];               // the identity's domain
    T_UName user;                  // the identity's user name in use
    char cm_titles[4][64];
    char mm_titles[3][64];
    char online_titles[2][64];
};
extern T_AbModel g_ab;

// Record accessors.
inline uint8_t* abe(T_TreeNd* nd) { return tree_nd_data(nd); }
inline uint8_t ab_owner(T_TreeNd* nd) { return tree_nd_data(nd)[0] & kAbOwnerMask; }
inline bool ab_is_book(T_TreeNd* nd) { return nd != nullptr && ab_owner(nd) == kAbOwnerBook; }
inline bool ab_is_folder(T_TreeNd* nd) { return nd != nullptr && (tree_nd_data(nd)[0] & kAbf_Folder) != 0; }
inline bool ab_is_root(T_TreeNd* nd) { return nd != nullptr && nd->tree != nullptr && nd == nd->tree->root; }
// The tab whose tree holds a book node, or -1.
int32_t ab_tab_of(T_TreeNd* nd);

void com_ab_new(const char* user_folder, const T_Identity* id, const char* messages_folder);
void com_ab_open();
void com_ab_delete();
void com_ab_delete_at(int32_t tab);
int32_t com_ab_compare(const void* key, const void* node);
int32_t com_ab_compare_date(const void* left, const void* right);
bool com_ab_visit(uint32_t version, uint32_t data_length, T_TreeNd* nd);
T_TreeNd* com_ab_insert_trash(T_TreeNd* folder);
T_TreeNd* com_ab_insert_blocked(T_Uc* uc);
T_TreeNd* com_ab_insert_people(T_Uc* uc);
void com_ab_open_archive(T_Uc* uc);
int32_t com_ab_get_save_title(T_Uc* uc, char* text, int32_t size);
T_TreeNd* com_ab_current();
T_TreeNd* com_ab_place_parent();
int32_t com_ab_set_input_hint(int32_t value);
// The user name record of a node's name (a guest's with its calling code);
// one static buffer, valid until the next call.
T_UName* com_ab_uname(const uint8_t* data);
// Builds the presence list from People (from the shown folder down, at
// most kAbPresenceMax contacts in tree order, then the terminator); its
// count with the terminator, 0 while the book is closed.
int32_t com_ab_presence_build();
// The presence list built by the last update, and its count with the
// terminator; the buffer lives for the program's life.
const T_CimPresenceItem* com_ab_presence_list(int32_t* count);
