// System calls of the file service behind the fault seam (file_fault.h).
// The seam's counters are module state, main thread only.
#include "host/file_sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "host/file_at.h"
#include "host/file_fault.h"

namespace {

struct Arm {
    uint32_t fail_at = 0;   // call number that fails; 0 = none
    int err = EIO;
};
uint32_t g_calls[kFopCount];
Arm g_arm[kFopCount];
uint32_t g_short_at = 0;       // read call number cut short; 0 = none
uint32_t g_short_bytes = 0;

bool should_fail(HostFileOp op)
{
    uint32_t n = ++g_calls[op];
    if (g_arm[op].fail_at != 0 && n == g_arm[op].fail_at) {
        g_arm[op].fail_at = 0;
        errno = g_arm[op].err;
        return true;
    }
    return false;
}

}  // namespace

bool host_sys_fault(HostFileOp op) { return should_fail(op); }

void host_file_fault_fail(HostFileOp op, uint32_t nth, int err)
{
    if (op < 0 || op >= kFopCount || nth == 0) return;
    g_arm[op].fail_at = g_calls[op] + nth;
    g_arm[op].err = err;
}

void host_file_fault_short_read(uint32_t nth, uint32_t bytes)
{
    if (nth == 0) return;
    g_short_at = g_calls[kFopRead] + nth;
    g_short_bytes = bytes;
}

void host_file_fault_clear()
{
    for (int i = 0; i < kFopCount; i++) {
        g_calls[i] = 0;
        g_arm[i] = Arm{};
    }
    g_short_at = 0;
    g_short_bytes = 0;
}

uint32_t host_file_fault_calls(HostFileOp op)
{
    return (op >= 0 && op < kFopCount) ? g_calls[op] : 0;
}

int host_sys_open(const char* path, int flags, mode_t mode)
{
    if (should_fail(kFopOpen)) return -1;
    return host_at_open_file(path, flags, mode);
}

bool host_sys_read_gate(size_t* n)
{
    if (should_fail(kFopRead)) return false;
    if (g_short_at != 0 && g_calls[kFopRead] == g_short_at) {
        g_short_at = 0;
        if (*n > g_short_bytes) *n = g_short_bytes;
    }
    return true;
}

ssize_t host_sys_pread(int fd, void* buf, size_t n, off_t off)
{
    if (!host_sys_read_gate(&n)) return -1;
    return host_sys_pread_uncounted(fd, buf, n, off);
}

ssize_t host_sys_pread_uncounted(int fd, void* buf, size_t n, off_t off)
{
    ssize_t r;
    do r = pread(fd, buf, n, off);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t host_sys_pwrite(int fd, const void* buf, size_t n, off_t off)
{
    if (should_fail(kFopWrite)) return -1;
    ssize_t r;
    do r = pwrite(fd, buf, n, off);
    while (r < 0 && errno == EINTR);
    return r;
}

int host_sys_rename(const char* from, const char* to)
{
    if (should_fail(kFopRename)) return -1;
    return host_at_rename(from, to, 0);
}

int host_sys_exchange(const char* a, const char* b)
{
    if (should_fail(kFopRename)) return -1;
    return host_at_rename(a, b, RENAME_EXCHANGE);
}

int host_sys_datasync(int fd)
{
    if (should_fail(kFopFsync)) return -1;
    int r;
    do r = fdatasync(fd);
    while (r < 0 && errno == EINTR);
    return r;
}
