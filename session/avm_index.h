// The audio/video messages of each contact: its folder "avmsg:<user>:" with
// "sent:" (recorded here) and "recv:" (received), and the index file
// ".av_idx.2" that lists every message in the order it was added. The index
// is a plain run of 44-byte big-endian records, appended and rewritten in
// place, compacted only when a load meets more than 8 dead ones; a contact
// holds at most one window of it in memory (the last 1,024 records before
// the message asked for, plus 32 free slots for additions). Main thread.
#pragma once
#include <cstdint>
#include <vector>

struct T_Uc;

constexpr int32_t kAvmRecord = 44;        // ".av_idx.2" record
constexpr int32_t kAvmOldRecord = 40;     // ".av_idx.1" record: no archive id
constexpr int32_t kAvmName = 30;          // name field, NUL-terminated
constexpr int32_t kAvmWindow = 1024;      // records loaded before the asked-for one
constexpr int32_t kAvmSpare = 32;         // free slots for additions
constexpr int32_t kAvmDeadLimit = 8;      // more dead records than this: clean up
constexpr int32_t kAvmPath = 256;

// Status bits of a record.
enum : uint8_t {
    kAvm_Outgoing = 1,    // the file is in "sent"
    kAvm_Complete = 2,    // its transfer ended
    kAvm_Played = 4,      // played or seen
    kAvm_Awaiting = 8,    // awaiting the send confirmation
};

// Play-button states (T_Uc::avm_play).
enum : uint8_t {
    kAvmPlay_None = 0,
    kAvmPlay_Ready = 1,
    kAvmPlay_Playing = 2,
};

// One record in memory. Offsets in the file:
//   0  4  transfer id (0: dead)
//   4  4  time, program-clock seconds
//   8  1  kind 'A', 'V' or 'P'
//   9  1  status (kAvm_* bits)
//  10 30  file name in "sent" or "recv", NUL-terminated
//  40  4  archive id of the chat line that announced it (0: none)
struct T_AvmRec {
    uint32_t ft_id;
    uint32_t time;
    uint8_t kind;
    uint8_t status;
    char name[kAvmName];
    uint32_t archive_id;
};

void avm_pack(uint8_t out[kAvmRecord], const T_AvmRec* r);
void avm_unpack(const uint8_t in[kAvmRecord], T_AvmRec* r);

// The loaded window of a contact's index (T_Uc::avm_idx). Indexes are
// positions in the window; -1 is none.
struct T_AvmIdx {
    int32_t offset;        // byte offset of the first loaded record (a multiple of 44)
    int32_t capacity;
    int32_t count;
    int32_t current;       // shown in the party window
    int32_t next, prev;    // displayable neighbours of current
    int32_t to_delete;     // what Delete removes when there is no current message
    int32_t deferred_new;  // a received message whose display waits for a recording to end
    std::vector<T_AvmRec> recs;   // capacity slots and one spare
};

// Sent messages awaiting their confirmation, and complete incoming ones, are
// stepped through; other records are not.
bool avm_displayable(const T_AvmRec* r);

// Paths. The folder of a contact is named by its user name; a name that
// would not stay one folder is refused. avm_user_folder gives
// "avmsg:<user>:" with sub ("sent:", "recv:" or null) below it.
bool avm_user_folder(bool create, char* out, const char* user, const char* sub);
bool com_user_avm_idx_path(bool create, char* out, int32_t size, const char* user);
bool com_user_avm_send_path(T_Uc* uc, char* out);
bool com_user_avm_recv_path(T_Uc* uc, char* out);
bool com_user_ft_get_path(char* out, T_Uc* uc, bool sending, bool avm, const char* name);
bool com_user_ft_avm_folder_exists(T_Uc* uc);
void com_user_ft_avm_folder_open(T_Uc* uc);

// The file of a record (kAvmPath bytes): "sent" for an outgoing one, "recv"
// for an incoming one.
bool avm_record_path(T_Uc* uc, const T_AvmRec* r, char* out);

// The index.
bool com_user_avm_idx_load(T_Uc* uc, int32_t position);
void com_user_avm_idx_dispose(T_Uc* uc);
int32_t com_user_avm_idx_add(T_Uc* uc, uint32_t ft_id, uint32_t time, uint8_t kind, uint8_t status,
                             const char* name, uint32_t archive_id);
void com_user_avm_idx_update(T_Uc* uc, int32_t index, bool remove);
int32_t com_user_avm_idx_find(T_Uc* uc, uint32_t ft_id, uint32_t archive_id);
int32_t com_user_avm_idx_find_fname(T_Uc* uc, const char* name);
void com_user_avm_idx_ft_id_complete(T_Uc* uc, uint32_t ft_id, int32_t index);
bool com_user_avm_idx_cleanup(const char* path);
bool com_user_avm_idx_1_to_2(const char* old_path, const char* new_path, int32_t size);
// The current message's file path (kAvmPath bytes) and record; with mark
// (or for a photo) it counts as played.
bool com_user_avm_idx_current(T_Uc* uc, char* path, T_AvmRec* rec, bool mark);
bool com_user_avm_idx_goto_idx(T_Uc* uc, int32_t index);
bool com_user_avm_idx_goto_ft_id(T_Uc* uc, uint32_t ft_id, uint32_t archive_id);
void com_user_avm_update_next_prev(T_AvmIdx* w);
bool com_user_avm_idx_loaded(const T_Uc* uc);
int32_t com_user_avm_idx_first_unplayed(T_Uc* uc);
void com_user_avm_goto_unplayed(T_Uc* uc, int32_t first_unplayed);
void com_user_avm_update_unplayed(T_Uc* uc, bool set);
bool com_user_avm_idx_rnext_p(T_Uc* uc, int32_t direction, char* path, T_AvmRec* rec);
