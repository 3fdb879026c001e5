// File transfer between two users: the transfer record (T_Ft) and its
// queues, the two packed layouts that carry a record over the wire (the file
// header of statement 21 and the URL record of 25/26), the state files that
// keep offers valid across restarts, and the module state shared by the
// sending side, the receiving side, the request queue and the file messages
// in chat. Every record lives on exactly one queue: a contact's receive,
// send or request queue (T_Uc::ft_queues), the global connect queue, or the
// URL list of the item being prepared. Main thread only.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/uc_calls.h"
#include "transport/com_ttp.h"

// Record states (ft_st).
enum : uint8_t {
    kFt_SendChild = 0,      // file of a folder, its 26 still to send
    kFt_SendTop = 1,        // top item, its 25 still to send
    kFt_SendUrlSent = 2,
    kFt_Sending = 3,
    kFt_SendPending = 4,    // the receiver asks its user (40)
    kFt_SendDone = 5,
    kFt_SendCanceled = 6,
    kFt_RecvChild = 7,
    kFt_RecvOpen = 8,
    kFt_RecvAskChild = 9,
    kFt_RecvAskOpen = 10,
    kFt_RecvPermitChild = 11,
    kFt_RecvPermitOpen = 12,
    kFt_RecvRefused = 13,
    kFt_RecvRequested = 14,
    kFt_ReqDue = 15,
    kFt_ReqWait = 16,
    kFt_Connect = 17,
};

constexpr int32_t kFtPath = 256;
constexpr int32_t kFtName = 256;
constexpr int32_t kFtSource = 27;
constexpr int32_t kFtMaxRecords = 2048;
constexpr int32_t kFtBuffer = 32768;
// Offers of one contact that may wait for this user's answer at a time;
// further ones are refused until the user answers.
constexpr int32_t kFtWaitingMax = 16;
// Files one request for a folder may bring; the folder's offer announces
// only its size.
constexpr int32_t kFtFolderChildrenMax = 1024;

struct T_Ft {
    T_Ft* next;
    char path[kFtPath];
    char name[kFtName];
    char source[kFtSource];
    int16_t data_ref;       // open data fork, <= 0 when closed
    int16_t rsrc_ref;
    uint32_t id;
    uint32_t parent_id;
    uint32_t cdate, mdate;
    uint32_t folder_bytes;
    uint32_t data_length;
    uint32_t total;         // data + resource fork; 0 for a folder or URL
    uint32_t offset;        // data-fork bytes first, then resource-fork bytes
    uint32_t reserved;
    uint32_t creator, ftype;
    uint32_t rate_bytes;
    uint32_t last_ack;
    uint32_t rate_start;    // ms
    float rate;             // bytes per ms
    uint8_t st;
    uint8_t requested;
    uint8_t from_recording;
    uint8_t type;           // 'F', 'D', 'A', 'V', 'P'
    // Receiving: the temporary file is this record's own (it made or
    // resumed it), so a cancel may remove it.
    uint8_t temp_owned;
    // The permission dialog was opened for this record: only its answer
    // may decide it (a record freed meanwhile and made again is another).
    uint8_t asked;
    // Received under another name than offered (a file had its name).
    uint8_t renamed;
    // A folder this side asked for: the bytes its offer announced, and the
    // files and bytes its children brought since the request went out.
    uint32_t announced;
    uint32_t children;
    uint32_t child_bytes;
};

// ---- Records and queues ----
void com_user_ft_new_pool();
void com_user_ft_delete_pool();
void com_user_ft_dump_pool();
int32_t com_user_ft_in_use();
T_Ft* com_user_ft_new(T_Ft** head);
T_Ft* com_user_ft_find(T_Ft* head, uint32_t id);
T_Ft* com_user_ft_find_ft(T_Ft* head, const T_Ft* ft);
void com_user_ft_delete(T_Ft** head, T_Ft* ft);
T_Ft* com_user_ft_dequeue(T_Ft** head, T_Ft* ft);
void com_user_ft_enqueue(T_Ft** head, T_Ft* ft);
void com_user_ft_clear(T_Ft** head);

// A contact's queues.
enum { kFtQRecv = 0, kFtQSend = 1, kFtQReq = 2 };
inline T_Ft** ft_queue(T_Uc* uc, int which) { return reinterpret_cast<T_Ft**>(&uc->ft_queues[which]); }
// ---- Wire layouts ----
// Both packers return the end of what was written, or lim + 1 on overflow.
uint8_t* com_user_pack_fth(uint8_t* p, uint8_t* lim, const T_Ft* ft);
// False when the body is too short for the fixed fields or the name.
bool com_user_unpack_fth(const uint8_t* p, const uint8_t* lim, T_Ft* ft);
void com_user_copy_fth(T_Ft* ft, const T_Ft* from);
uint8_t* com_user_pack_url(uint8_t* p, uint8_t* lim, const T_Ft* ft);
bool com_user_unpack_url(const uint8_t* p, const uint8_t* lim, T_Ft* ft);
void com_user_copy_url(T_Ft* ft, const T_Ft* from);
void com_user_ft_char_trans(char* text, char from, char to);

// ---- Derived paths (each false when the result would not fit) ----
bool com_user_ft_temp_path(const T_Ft* ft, char* out);
bool com_user_make_fpath(char* out, const T_Ft* ft);
bool com_user_ft_parent(const T_Ft* ft, char* out);
// The final path as com_user_make_fpath gives it, or, when a file or
// folder already has that name, the first free "name (n).ext" form (the
// record's name takes it); false when none fits.
bool com_user_ft_unused_fpath(T_Ft* ft, char* out);

// ---- Names ----
// Folder-name form of a user address (at most 26 characters); the buffer
// is the module's and the next call overwrites it.
const char* com_user_ft_uname(const T_UName* user);
bool com_user_ft_prohibit_fname(const char* name);
bool com_user_ft_is_jpg(const char* name);
// Whether path lies in the user's "photos" folder (case ignored).
bool com_user_is_photo_fname(const char* path);
// Whether name reads "M-D-Y_h.m.s.jpg" (six numbers).
bool com_is_mdyjpg_fname(const char* name);
// Whether ft is a dated snapshot sent from uc's audio/video-message send
// folder, which that module then deletes.
bool com_user_delete_jpg(T_Uc* uc, const T_Ft* ft);
// True for a path component the received-files folders may use as one
// folder name (the source user of a URL record).
bool com_user_ft_one_component(const char* name);
// The folder path "files:<peer>:" followed by the folders of name; true
// when made.
bool com_user_ft_recv_folder(T_Uc* uc, const T_Ft* ft, char* out);

// ---- Module state (file_transfer_module.cpp) ----
struct T_FtModule {
    uint8_t* buffer;                 // kFtBuffer bytes while the module is active
    char files_base[kFtPath];        // the user's "files" folder
    int32_t files_base_len;
    T_Ft* url_list;
    T_Ft* connect_queue;
    char url_base[kFtPath];
    char source[kFtSource];
    uint32_t folder_bytes;
    bool children_to_cache;
    int32_t ramp;
    uint8_t send_busy, recv_busy;
    uint32_t pass_time, pass_wait;   // local seconds
    uint32_t dump_time;
};
extern T_FtModule g_ftm;

// Start and stop with the user's logon (com_user_ft_init and
// com_user_ft_shutdown forward here).
void ft_start();
void ft_stop();
void ft_open_received(T_Uc* uc);
bool com_user_ft_active();
int32_t com_user_ft_log_open(int32_t x);
int32_t com_user_ft_log_close(int32_t x);
// The received-files base path into out (kFtPath bytes; empty while the
// module is stopped).
void com_user_get_files(char* out);
void com_user_ft_set_status(const char* text, bool requested);
void com_user_ft_rate_update(bool receiving, bool requested, T_Uc* uc, const T_Ft* ft, int32_t percent);
void com_user_uu_stats(T_Uc* uc, bool sent, const T_Ft* ft);
int32_t com_user_ft_percent(uint32_t offset, uint32_t total);
void com_user_ft_rate(T_Ft* ft, uint32_t add);

// ---- Statements ----
void com_user_proc_request_ft(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data, const uint8_t* end);
void com_user_proc_reply_ft(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end);
// Sends an 8-byte id-body statement as a request; true when sent.
bool com_user_ft_send_id(T_Uc* uc, uint8_t type, uint32_t id, uint32_t value);

// ---- Sending ----
int32_t com_user_ft_url(const char* path, char* out_name, uint32_t id, uint8_t type);
void com_user_ft_url_complete(T_Uc* uc);
int32_t com_user_ft_url_complete_uc(T_Uc* uc);
void com_user_request_sendfile(T_Uc* uc, int32_t count);
// Up to count segment messages of ft; to_recording writes them into the
// running recording instead of sending them (uc may then be none).
void com_user_ft_send_segments(T_Uc* uc, T_Ft* ft, int32_t count, bool to_recording = false);
// Write an offer (state 0 or 1) and all its data into the running recording.
void com_user_ft_record_url(const T_Ft* ft);
// Write all of ft's data into the running recording; add_name takes ft's
// path as its folder and appends the item's own name.
void com_user_ft_record_segments(T_Uc* uc, const T_Ft* ft, bool add_name);
void com_user_ft_send_complete_ft(T_Uc* uc, T_Ft* ft, bool success);
void com_user_ft_send_complete_uc(T_Uc* uc);
void com_user_ft_cancel_send_ft(T_Uc* uc, T_Ft* ft, bool send_now);
// Stops every send to uc, each with a cancel to the receiver where the
// connection stands; the sharing window's stop does it for every user.
void com_user_ft_cancel_send_uc(T_Uc* uc);
void com_user_ft_cancel_send_all();
void com_user_ft_send_inprogress_update(bool busy);
bool com_user_ft_send_pending(uint32_t id);
bool com_user_ft_open_send(T_Ft* ft);
void com_user_ft_close(T_Ft* ft);
// True when uc's segments go enciphered: a data key is in use and uc was
// sent it (statement 51).
bool com_user_ft_encipher_to(const T_Uc* uc);

// ---- Receiving ----
void com_user_check_permit(T_Uc* uc, T_Ft* ft);
// True when kFtWaitingMax of uc's offers already wait for this user (or
// for the refusal to go out): a further one is refused, logged once.
bool com_user_ft_waiting_full(T_Uc* uc);
// A URL a played recording pushed for the contact uc: it waits for the
// same question as an offered item and opens only when that is answered.
void com_user_ft_ask_url(T_Uc* uc, const char* url);
void com_user_recv_dialog_complete(const char* domain, const char* user, T_Ft* ft, int32_t choice);
bool com_user_source_resolve(T_Uc* uc, char* out, T_Ft* ft);
bool com_user_ft_found(const char* path, T_Ft* ft, uint32_t* size, bool* is_folder);
uint32_t com_user_ft_recv_resume(T_Uc* uc, T_Ft* ft);
bool com_user_ft_write_rfinfo(const T_Ft* ft);
bool com_user_ft_recv_duplicate(T_Uc* uc, const T_Ft* ft);
void com_user_ft_recv_complete(T_Uc* uc, T_Ft* ft);
void com_user_request_recvfile(T_Uc* uc, int32_t count);
void com_user_ft_send_url_req(T_Uc* uc, T_Ft* ft);
void com_user_ft_cancel_recv_ft(T_Uc* uc, T_Ft* ft);
void com_user_ft_cancel_recv_uc(T_Uc* uc, bool all);
void com_user_ft_cancel_recv_all();
void com_user_ft_cancel_recv_id(T_Uc* uc, uint32_t id);
void com_user_ft_recv_inprogress_update(bool busy);
// Accepts a peer's URL text as one to open: http, https or no scheme.
bool com_user_ft_url_allowed(const char* text);
// The head of uc's receive queue has all its bytes: report it and drop it.
void ft_recv_head_complete(T_Uc* uc, bool folder_done);

// Rewrites the contact's chat line of an item with the text of status
// (received or sent table) and its chat file item.
void ft_chat_line(T_Uc* uc, uint32_t id, uint8_t type, const char* name, uint32_t kb, uint8_t status, bool received);

// ---- Request and connect queues ----
struct T_RlEntry;
// Puts a receive-log entry in status 'R' on the connect queue.
bool com_user_ft_load_rl(const T_RlEntry* e);
void com_user_ft_init_recv_queue();
void com_user_ft_recv_queue_connect();
int32_t com_user_ft_connect(T_Uc* uc, bool then_connected);
void com_user_ft_connected(T_Uc* uc);
void com_user_ft_connect_refused(T_Uc* uc, int32_t reason);
void com_user_ft_req_cancel(T_Uc* uc, uint32_t id, bool permanent);
void com_user_ft_disconnected(T_Uc* uc, bool timed_out);
void com_user_ft_request_url(T_Uc* uc, int32_t advance);
