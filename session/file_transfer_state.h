// The file-transfer state files of the per-user folder: per peer, in
// "files:<peer>:", the readable "send_log.txt" of items sent unasked and
// ".sent_state.1" of items offered to that peer with their status; per kind
// (files and folders in "files", audio/video messages and photos in
// "avmsg"), ".recv_state.2" of items offered to this user; and the 32-byte
// ".finfo" beside each temporary file of a receive. Numbers are 32-bit
// big-endian. A missing file is "not found", never an error. Main thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

struct T_Uc;
struct T_Ft;

constexpr int32_t kSendLogLine = 512;
constexpr int32_t kSentStateRecord = 512;
constexpr int32_t kRecvLogRecord = 136;
constexpr int32_t kFinfo = 32;

// Sent-state and receive-log statuses.
enum : uint8_t {
    kSent_Available = 'A',
    kSent_Complete = 'C',
    kSent_Received = 'R',
    kSent_Paused = 'P',
    kSent_Canceled = 'N',
    kRl_Offered = 'G',
    kRl_Requested = 'R',
    kRl_Complete = 'C',
    kRl_ReceiverCancel = 'D',
    kRl_SenderCancel = 'N',
    kRl_Missing = 'M',
};

// One ".recv_state.2" entry.
struct T_RlEntry {
    uint32_t id;              // 0: deleted
    uint8_t status;
    uint8_t type;
    uint8_t refusals;         // temporary refusals by the sender
    uint32_t time;            // local seconds
    T_UName user;
    char domain[32];
    char name[64];
    uint32_t kb;
    uint32_t channel;         // four-character code, 0 for none
};

void ft_pack_rl(uint8_t out[kRecvLogRecord], const T_RlEntry* e);
void ft_unpack_rl(const uint8_t in[kRecvLogRecord], T_RlEntry* e);

// Send log and its cache.
void com_user_sent_log_cache_new();
void com_user_sent_log_cache_delete();
void com_user_sent_log_cache_add(const char* name, const char* path, uint32_t id);
bool com_user_sent_log_cache_find(const char* name, uint32_t id, char* out_path);
bool com_user_sent_log_add(T_Uc* peer, const char* name, const char* path, uint32_t id, uint8_t status);
bool com_user_sent_log_find(T_Uc* peer, const char* name, uint32_t id, char* out_path);

// Sent state.
bool com_user_sent_state_add(T_Uc* peer, const char* name, const char* path, uint32_t id, uint8_t status,
                             uint8_t type);
bool com_user_sent_state_find(T_Uc* peer, const char* name, uint32_t id, char* out_path, uint8_t* out_type);
bool com_user_sent_state_set_status(T_Uc* peer, uint32_t id, uint8_t status);
uint8_t com_user_sent_state_get_status(T_Uc* peer, uint32_t id);
bool com_user_sent_state_available(T_Uc* peer, uint32_t id);
bool com_user_sent_state_compress(T_Uc* peer);

// Receive log.
bool com_user_recv_log_path(uint8_t type, char* out, int32_t size);
// Byte position of the entry of (user, domain, id), or -1.
int32_t com_user_recv_log_find(uint8_t type, const T_UName* user, const char* domain, uint32_t id, T_RlEntry* out);
bool com_user_recv_log_add(const T_RlEntry* e);
bool com_user_recv_log_update(uint8_t type, int32_t position, const T_RlEntry* e);
bool com_user_recv_log_set_status(uint8_t type, const T_UName* user, const char* domain, uint32_t id,
                                  uint8_t status, T_RlEntry* out);
bool com_user_recv_log_fpath(const T_RlEntry* e, char* out);
// Visits every entry; stops when the visitor returns false.
using T_RlVisit = bool (*)(const T_RlEntry* e, void* context);
void com_user_recv_log_proc(uint8_t type, T_RlVisit visit, void* context);
bool com_user_recv_log_compress(uint8_t type);

// ".finfo": version 1, id, total, data length, dates, creator, type.
bool com_user_ft_finfo_write(const char* temp_path, const T_Ft* ft);
bool com_user_ft_finfo_read(const char* temp_path, T_Ft* out);

// The peer's folder "files:<peer>:" followed by file; false when it
// cannot be made.
bool com_user_ft_peer_file(T_Uc* peer, const char* file, char* out);
