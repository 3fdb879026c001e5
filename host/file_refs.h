// File references of the file service: small positive 16-bit numbers that
// the program passes around in 32-bit integers, each mapped through a table
// to an open descriptor, the fork it reads (the data file, or the resource
// fork inside the file's sidecar) and its own mark. All reads and writes go
// through the fault seam. Main thread only.
#pragma once
#include <cstdint>

constexpr int kHostMaxRefs = 1024;

// Opens posix (the data file; or, with rsrc, its resource fork) and returns a
// reference, or a negative kFile* code. flags are open(2) flags (O_RDONLY,
// O_RDWR, O_CREAT|O_EXCL ...); O_NOFOLLOW is always added. A read-only
// resource fork of a file without a sidecar opens as an empty fork.
int32_t host_fref_open(const char* posix, int flags, bool rsrc);
// True when ref names an open entry.
bool host_fref_valid(int32_t ref);
// Closes; 0, or kFileBadRef.
int32_t host_fref_close(int32_t ref);
// Reads up to n bytes at the mark and moves it. 0 when all n came,
// kFileEof when the end stopped the read (*got tells how many), another
// code on an error (*got = 0).
int32_t host_fref_read(int32_t ref, void* buf, int32_t n, int32_t* got);
// Moves the mark to pos and reads there, as host_fref_set_mark and then
// host_fref_read would (a failed move returns its code and reads nothing).
int32_t host_fref_read_at(int32_t ref, void* buf, int32_t n, int64_t pos, int32_t* got);
// Writes n bytes at the mark and moves it; 0 or a code (kFileDiskFull ...).
int32_t host_fref_write(int32_t ref, const void* data, int32_t n);
// Moves the mark: to pos from the start. Beyond the end: kFileEof with the
// mark at the end; below 0: kFilePosErr with the mark unchanged.
int32_t host_fref_set_mark(int32_t ref, int64_t pos);
int32_t host_fref_get_mark(int32_t ref, int64_t* pos);
int32_t host_fref_length(int32_t ref, int64_t* len);
int32_t host_fref_set_length(int32_t ref, int64_t len);
// Commits the file's data and length to the disk (fdatasync); 0 or a code.
int32_t host_fref_fsync(int32_t ref);
// Gives the reference a read cache of bytes / 4096 whole pages of its file
// (0 removes it), so that reads of cached pages make no system call. Writes
// and length changes through any reference keep every cache of the file
// true; changes by other processes are not seen. Each read still passes
// the fault seam as one read. 0, or kFileIoErr when memory fails.
int32_t host_fref_set_cache(int32_t ref, int64_t bytes);
// The result of the reference's last read or write (0 when none failed).
int32_t host_fref_last_error(int32_t ref);
// The POSIX path the reference was opened with ("" for an unknown one).
const char* host_fref_path(int32_t ref);
// Number of open references (tests check that failures leak none).
int host_fref_open_count();
