// The file layer by path: the databases, the core and the file transfer
// reach the disk through these db_os_file_* calls. They take full colon
// paths ("Dornak:folder:file", a folder's own path ending in ":", at most
// 255 characters; a longer text is refused), hand back 16-bit file references in a
// 32-bit integer and read and write whole byte ranges. Main thread only.
// The colon paths become POSIX paths only inside host/ (host/file_path.h),
// which refuses "." / ".." and empty inner components and keeps every path
// under the root of its volume; type, creator, creation date and resource
// fork live in a hidden sidecar per file (host/file_sidecar.h).
//
// Tests point the "Dornak" volume at a temporary folder with
// host_file_root_set (host/file_root.h) and can fail chosen system calls
// through host/file_fault.h.
#pragma once
#include <cstdint>

#include "host/file_errors.h"  // kFile* result codes

// A file locator: the item named, whether it exists or not.
struct T_FileSpec {
    int16_t vRefNum;          // volume reference (negative; 0 means none)
    uint32_t parID;           // catalog id of the containing folder (1: the volume itself)
    unsigned char name[64];   // length-prefixed, at most 63 characters
};

// Four-character codes as big-endian 32-bit values ('DATA' = 0x44415441).
constexpr uint32_t dk_fourcc(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Difference between the catalog's 1904 epoch and 1970, in seconds.
constexpr uint32_t kSecs1904To1970 = 2082844800u;

// ---- Opening and creating: each returns a file reference or -1. ----
int32_t db_os_file_open(const char* path);          // data fork, read and write
int32_t db_os_file_open_excl(const char* path);     // same as db_os_file_open
int32_t db_os_file_open_append(const char* path);   // mark at the end
int32_t db_os_file_open_read(const char* path);     // data fork, read-only
// Only when nothing exists at path: creates ('DATA','avDK'), opens read/write.
int32_t db_os_file_create(const char* path);
int32_t db_os_file_create_excl(const char* path);
int32_t db_os_file_create_hidden(const char* path);
int32_t db_os_file_create_text(const char* path);   // 'TEXT','ttxt'
int32_t db_os_file_create_dkm(const char* path);    // 'DKM ','avDK'
int32_t db_os_file_open_read_rsrc(const char* path);
int32_t db_os_file_open_rsrc(const char* path);
// Creates the file when missing ('DATA','avDK'), then opens its resource fork.
int32_t db_os_file_create_rsrc(const char* path);

// ---- Operations on a reference. A reference is valid when, as a signed
// 16-bit value, it is above 0; on an invalid one close and commit return the
// reference itself and the others report failure. ----
int32_t db_os_file_close(int32_t ref);               // 0 when closed
int32_t db_os_file_commit(int32_t ref);              // data and length to disk; 0 on success
int32_t db_os_file_write(int32_t ref, const void* data, int32_t n);                 // 1 or 0
int32_t db_os_file_write_at(int32_t ref, const void* data, int32_t n, int32_t offset);
int32_t db_os_file_read(int32_t ref, void* buffer, int32_t n);   // exactly n: 1, else 0
int32_t db_os_file_read_eof(int32_t ref, void* buffer, int32_t n);  // count read; 0 on error
int32_t db_os_file_read_at(int32_t ref, void* buffer, int32_t n, int32_t offset);
int32_t db_os_file_skip(int32_t ref, int32_t n);     // 1 or 0
int32_t db_os_file_goto(int32_t ref, int32_t position);
int32_t db_os_file_end(int32_t ref);                 // mark to end, returns length; -1
int32_t db_os_file_close_rsrc(int32_t ref);
int32_t db_os_file_goto_rsrc(int32_t ref, int32_t position);
int32_t db_os_file_read_eof_rsrc(int32_t ref, void* buffer, int32_t n);
int32_t db_os_file_write_rsrc(int32_t ref, const void* data, int32_t n);

// Distinguishes a short read from an error after db_os_file_read answered 0:
// the result of the reference's last read (0, kFileEof or another code).
int32_t db_os_file_last_error(int32_t ref);

// ---- Operations by path. ----
// 0 when the item exists, kFileNotFound when only the last name is missing
// (fss usable for creating), other codes otherwise.
int32_t db_os_file_get_spec(const char* path, T_FileSpec* fss);
int32_t db_os_file_exists(const char* path);         // 1 or 0
int32_t db_os_file_is_dir(const char* path);         // 1 or 0
int32_t db_os_file_remove(const char* path);         // file or empty folder; 1 or 0
// Data fork length of a file; items directly in a folder; 0 when missing.
uint32_t db_os_file_size(const char* path);
int32_t db_os_file_size_rsrc(const char* path, uint32_t* total, uint32_t* rsrc);
// Same folder. When "to" exists it is replaced in one step. 1 or 0.
int32_t db_os_file_rename(const char* from, const char* to);
// Data fork copy ('DATA','avDK'); a failed copy leaves the target as it was.
int32_t db_os_file_copy(const char* source, const char* destination);
int32_t db_os_file_get_date(const char* path, uint32_t* created, uint32_t* modified);  // UTC since 1970
int32_t db_os_file_set_date(const char* path, uint32_t created, uint32_t modified);
int32_t db_os_file_get_macfinfo(const char* path, uint32_t* creator, uint32_t* type);
int32_t db_os_file_set_macfinfo(const char* path, uint32_t creator, uint32_t type);

// ---- Folder walks (sidecars never appear). ----
typedef void (*T_DbOsVisit)(const char* path);
// Bytes (data plus resource forks) of all files beneath a folder, any depth;
// count = number of those files. 0 with count 0 for anything else.
uint64_t db_os_file_dir_bytes(const char* path, uint32_t* count);
uint64_t db_os_child_size(int16_t volume, uint32_t folder_id, uint32_t* count);
// Visits the full path of every file beneath a folder, depth first in name
// order; returns kFileNotFound at the normal end, the lookup error of the
// path, or 0 for a path that is not a folder.
int32_t db_os_proc_children(const char* path, T_DbOsVisit visit);
int32_t db_os_proc_dirID_children(int16_t volume, uint32_t folder_id, T_DbOsVisit visit);
// Deletes everything beneath the folder and the folder itself (a file: just
// the file), never following links and never leaving the folder. 0 when all
// is gone, the lookup result for a missing path, else the first error.
int32_t db_os_file_delete_dir(const char* path);
int32_t db_os_file_delete_children(int16_t volume, uint32_t folder_id);

// Full colon path of an existing item (folders end in ":"); 1, or 0 when it
// does not exist or the path would reach 256 characters.
int32_t FSSpecToPath(const T_FileSpec* fss, char* out, int32_t size);
// Copies at most size - 1 characters of a length-prefixed string and a NUL.
void p_to_c_string(const unsigned char* pstr, char* out, int32_t size);
