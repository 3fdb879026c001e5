// Whole-item operations of the file service on resolved paths (file_path.h):
// look-ups, folders, delete, rename and exchange with the sidecar following
// the file, copies through a temporary name, folder listings that hide the
// service's own files, and a confined recursive delete. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/file_path.h"
#include "host/file_sidecar.h"

struct HostStat {
    bool is_dir;
    bool is_file;          // a regular file (links are neither)
    uint64_t size;         // data length of a file
    int64_t mtime;         // UTC seconds since 1970
    int64_t btime;         // birth time when the file system keeps one, else mtime
    uint64_t ino;
};

// 0 when the item exists (st filled when given); kFileNotFound when only the
// last name is missing; kFileDirNotFound when a folder on the way is missing
// or is not a folder; another code otherwise. Links are not followed.
int32_t host_file_lookup(const HostPath* path, HostStat* st);
// Creates one folder (mode 0700); 0, kFileExists or another code.
int32_t host_file_mkdir(const HostPath* path);
// Deletes a file with its sidecar, or an empty folder; 0 or a code.
int32_t host_file_delete(const HostPath* path);
// Renames from to to (same volume), replacing an existing file at to in one
// step; the sidecar follows; the folder is synced. 0 or a code.
int32_t host_file_rename(const HostPath* from, const HostPath* to);
// Exchanges two files' contents and metadata in one step; 0 or a code.
int32_t host_file_exchange(const HostPath* a, const HostPath* b);
// Creates a new hidden temporary file in the folder dir exclusively and
// opens it read/write; returns a file reference (file_refs.h) or a code,
// and its path in out.
int32_t host_file_create_temp(const HostPath* dir, HostPath* out);
// Copies the data of src to dst in chunks of chunk bytes through a temporary
// file that is then renamed over dst, so a failed copy leaves dst as it
// was; src may lie on another volume. meta null: dst gets src's sidecar
// (type, creator, creation date, resource fork); otherwise a fresh sidecar
// with meta. 0 or a code.
int32_t host_file_copy(const HostPath* src, const HostPath* dst, const HostMeta* meta, int32_t chunk);
// Names in a folder (POSIX form), sorted, without the service's own files.
int32_t host_file_list(const HostPath* dir, std::vector<std::string>* names);
// Deletes path and, for a folder, everything beneath it; never follows a
// link and never crosses into another file system. Continues past items it
// cannot delete and returns the first failure (0 when all is gone).
int32_t host_file_remove_tree(const HostPath* path);
// Sets the modification time, keeping the access time.
int32_t host_file_set_mtime(const HostPath* path, int64_t mtime);
