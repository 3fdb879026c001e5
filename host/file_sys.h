// The system calls of the file service, each passing through the fault
// seam of file_fault.h. Internal to host/. They keep errno as the system
// call left it (or as the seam set it) and retry on EINTR.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "host/file_fault.h"

// Counts one call of op; true (errno set) when the seam makes it fail. For
// calls that do their system work elsewhere (the resource fork's open).
bool host_sys_fault(HostFileOp op);

// Opens a regular file, following no link on the way (file_at.h); anything
// else fails with EMEDIUMTYPE without blocking.
int host_sys_open(const char* path, int flags, mode_t mode);
ssize_t host_sys_pread(int fd, void* buf, size_t n, off_t off);
// The seam's side of one read of n bytes, for reads served from memory:
// counts it; false (errno set) when it is to fail; may cut *n short.
bool host_sys_read_gate(size_t* n);
// pread without the seam, for filling a read cache after the gate.
ssize_t host_sys_pread_uncounted(int fd, void* buf, size_t n, off_t off);
ssize_t host_sys_pwrite(int fd, const void* buf, size_t n, off_t off);
int host_sys_rename(const char* from, const char* to);
int host_sys_exchange(const char* a, const char* b);   // counted as a rename
// Commits a file's data and the length needed to read it back (fdatasync:
// as durable as fsync for file content, without flushing times); counted
// by the seam as kFopFsync.
int host_sys_datasync(int fd);
// ftruncate, seen by crash mode as a write (not counted by the fault seam).
int host_sys_truncate(int fd, off_t len);
