// Link-free resolution of the file service's POSIX paths. Every path the
// service acts on lies beneath one of the volume roots (file_root.h); the
// root itself is the descriptor file_root.h holds (checked, with every folder
// above it, when it was set, and never looked up by name again), and every
// component below it is opened without following a link: with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it, else one
// component at a time with O_NOFOLLOW. A link anywhere on the way fails with
// ELOOP or ENOTDIR, so a link planted inside a data folder can never move
// an operation outside it. The calls below return what their system calls
// return, errno set on failure. Main thread only.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

// An O_PATH descriptor of the folder that holds posix, and in *leaf its last
// name ("." for a volume root itself); -1 with errno set (EXDEV: not beneath
// any volume root). The caller closes the descriptor.
int host_at_parent(const char* posix, const char** leaf);

// open(2) of posix without following any link, the last name included.
int host_at_open(const char* posix, int flags, mode_t mode);
// As host_at_open, but only a regular file opens: anything else (a FIFO, a
// device, a folder) fails with errno EMEDIUMTYPE, and the open never blocks
// on it (it is made non-blocking, checked with fstat, then made blocking).
int host_at_open_file(const char* posix, int flags, mode_t mode);
// A folder opened for listing (O_RDONLY | O_DIRECTORY), no link followed.
int host_at_open_dir(const char* posix);
int host_at_statx(const char* posix, unsigned mask, struct statx* sx);
int host_at_mkdir(const char* posix, mode_t mode);
int host_at_unlink(const char* posix, int flags);   // flags: 0 or AT_REMOVEDIR
int host_at_rename(const char* from, const char* to, unsigned flags);   // renameat2 flags
int host_at_utimens(const char* posix, const struct timespec ts[2]);
// fsync of the folder that holds posix (best effort: 0 or -1).
int host_at_sync_parent(const char* posix);

// Tests: true forces the O_NOFOLLOW walk even where openat2 exists.
void host_at_force_walk(bool on);
