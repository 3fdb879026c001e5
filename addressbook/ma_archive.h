// The message archive: every text, file offer and call-log line exchanged
// with a contact, kept in one tree database per contact in the user's
// messages folder, grouped into conversations and day, month and year
// folders. At most six archives are open at once. Main thread only.
#pragma once
#include <cstdint>

#include "core/uc_calls.h"
#include "db/tree_db.h"

// Node record (128 bytes, big-endian):
//    0  1  node byte: 0x40, plus kMaf_Folder, kMaf_Trash, kMaf_Trashed
//    1  1  flags (kMam_*)
//    2  2  0xFFFF
//    4  1  chunk number (0 on the head)       5  1  message kind
//    6  1  name-index byte                    8  4  message id (root: trash sequence number)
//   12  4  message time (folder: newest inside; root: creation)
//   16  4  sender's local time               20  2  length of this piece
//   22  2  unread count                      24  4  message count
//   28  4  place id                          32  4  place node
//   36 92  text piece, at most 91 characters (root: the contact's user address)
inline constexpr uint32_t kMaSize = 128;
inline constexpr uint32_t kMaVersion = 5;
inline constexpr uint32_t kMaOldestVersion = 4;
inline constexpr uint32_t kMaByte = 0, kMaFlags = 1, kMaChunk = 4, kMaKind = 5, kMaIndex = 6, kMaId = 8,
                          kMaTime = 12, kMaSenderTime = 16, kMaLength = 20, kMaUnread = 22, kMaCount = 24,
                          kMaPlace = 28, kMaPlaceNode = 32, kMaText = 36;
inline constexpr int32_t kMaPieceMax = 91;
inline constexpr int32_t kMaMessageMax = 1024;
inline constexpr int32_t kMaCacheSize = 6;
inline constexpr uint32_t kMaConversation = 600;   // seconds either way
enum : uint8_t { kMaf_Archive = 0x40, kMaf_Folder = 0x01, kMaf_Trash = 0x04, kMaf_Trashed = 0x08 };
enum : uint8_t {
    kMam_Outgoing = 0x01, kMam_Head = 0x02, kMam_Unread = 0x04, kMam_Titled = 0x08, kMam_Level = 0x30,
    kMam_Day = 0x10, kMam_Month = 0x20, kMam_Year = 0x30, kMam_Offer = 0x40,
};

void com_ma_new(const char* folder);
void com_ma_delete();
T_TrDb* com_ma_trdb_from_uc(T_Uc* uc, bool create);
void com_ma_trdb_delete(T_TrDb* tree);
uint32_t com_ma_insert_cmh(T_Uc* uc, bool outgoing, bool read, const T_Cmh* cmh, const char* text);
T_TreeNd* com_ma_open_uc_nd(const char* domain, const T_UName* user);
T_TreeNd* com_ma_up_parent(T_TreeNd* nd);
T_Uc* com_ma_active_get_uc(T_TreeNd* nd);
void com_ma_erase_from_uc(T_Uc* uc);
void com_ma_load_uc_chat(T_Uc* uc, T_TreeNd* start, int32_t count, int32_t open);
int32_t com_ma_load_message(T_TreeNd* head, bool* incoming, char* text, int32_t size, uint32_t* time);
bool com_ma_delete_message(T_TreeNd* head);
T_TreeNd* com_ma_nd_to_folder(T_TreeNd* nd, uint8_t level);
void com_ma_gather_dates(T_TreeNd* root);
T_TreeNd* com_ma_aggregate(T_TreeNd* group, T_TreeNd* nd);
int32_t com_ma_date_format(uint32_t time, T_TreeNd* nd);
void com_ma_empty_trash();
uint32_t com_ma_update_mcount(T_TreeNd* nd, uint32_t* unread);
uint32_t com_ma_rw_trash_seqnum(uint32_t value);
int32_t com_ma_compare(const void* a, const void* b);
// Saturating 16-bit unread arithmetic.
inline uint16_t ma_unread_add(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a + b > 0xFFFF ? 0xFFFF : a + b); }
// True while the tree is one of the open archives.
bool com_ma_tree_is_open(const T_TrDb* tree);
void com_ma_load_uc_unread(T_Uc* uc);
void com_ma_delete_ft(T_Uc* uc, uint32_t tree_id, uint32_t ft_id);
