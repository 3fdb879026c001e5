// System calls of the file service behind the fault seam (file_fault.h).
// The seam's counters are module state, main thread only.
#include "host/file_sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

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

// ---- Crash mode ----

constexpr off_t kSector = 512;

// One write (or length change) not yet synced: what lay at [off, off + len)
// before it (only the bytes that existed then) and what it put there; a
// length change has no new bytes and the length it set.
struct Unsynced {
    off_t off;
    off_t len;
    std::vector<uint8_t> old;
    std::vector<uint8_t> data;
    bool cut;
    off_t new_size;
};

// A file written in crash mode, through a descriptor of its own that
// outlives the caller's, so the damage can be done whatever was closed.
struct Tracked {
    dev_t dev;
    ino_t ino;
    int fd;
    off_t synced_size;
    std::vector<Unsynced> writes;
};

struct Crash {
    bool on = false;
    uint32_t at = 0;       // call number of the crash; 0 = only on demand
    uint32_t calls = 0;
    uint32_t seed = 0;
    HostCrashMode mode = kCrashDrop;
    std::vector<Tracked> files;
};
Crash g_crash;

Tracked* tracked(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    for (Tracked& t : g_crash.files)
        if (t.dev == st.st_dev && t.ino == st.st_ino) return &t;
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    // Dup'd descriptors share the mode; our repair writes need no append.
    g_crash.files.push_back(Tracked{st.st_dev, st.st_ino, own, st.st_size, {}});
    return &g_crash.files.back();
}

void forget_files()
{
    for (Tracked& t : g_crash.files) close(t.fd);
    g_crash.files.clear();
}

void put_bytes(int fd, const uint8_t* p, off_t n, off_t off)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, static_cast<size_t>(n), off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= w;
        off += w;
    }
}

// Does the damage to every file: back to the image of its last sync (every
// unsynced write undone, newest first), then the unsynced writes again,
// oldest first, each sector piece kept, dropped or garbled; each length
// change kept or dropped.
void crash_damage()
{
    std::mt19937 rng(g_crash.seed);
    for (Tracked& t : g_crash.files) {
        for (auto w = t.writes.rbegin(); w != t.writes.rend(); ++w)
            put_bytes(t.fd, w->old.data(), static_cast<off_t>(w->old.size()), w->off);
        if (ftruncate(t.fd, t.synced_size) != 0) continue;
        for (const Unsynced& w : t.writes) {
            uint32_t outcomes = g_crash.mode == kCrashGarble ? 3 : 2;
            if (w.cut) {
                if (rng() % 2 == 0 && ftruncate(t.fd, w.new_size) != 0) break;
                continue;
            }
            for (off_t at = w.off; at < w.off + w.len;) {
                off_t end = std::min(w.off + w.len, (at / kSector + 1) * kSector);
                uint32_t pick = rng() % outcomes;
                if (pick == 0) {
                    put_bytes(t.fd, w.data.data() + (at - w.off), end - at, at);
                } else if (pick == 2) {
                    std::vector<uint8_t> junk(static_cast<size_t>(end - at));
                    for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
                    put_bytes(t.fd, junk.data(), end - at, at);
                }
                at = end;
            }
        }
        fdatasync(t.fd);
    }
    forget_files();
}

// Counts a write or sync in crash mode; at the armed call, the crash.
void crash_tick()
{
    if (!g_crash.on) return;
    ++g_crash.calls;
    if (g_crash.at != 0 && g_crash.calls == g_crash.at) {
        crash_damage();
        _exit(kHostCrashExit);
    }
}

// Remembers what [off, off + n) of fd holds before a write of data (or,
// data null, a change of the length to new_size).
void crash_remember(int fd, off_t off, off_t n, const void* data, off_t new_size)
{
    if (!g_crash.on || n <= 0) return;
    Tracked* t = tracked(fd);
    if (!t) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    Unsynced u{off, n, {}, {}, data == nullptr, new_size};
    off_t have = std::min(n, st.st_size - off);
    if (have > 0) {
        u.old.resize(static_cast<size_t>(have));
        ssize_t r = pread(fd, u.old.data(), static_cast<size_t>(have), off);
        u.old.resize(r > 0 ? static_cast<size_t>(r) : 0);
    }
    if (data) u.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    t->writes.push_back(std::move(u));
}

// A sync makes the file's content durable: nothing of it is remembered
// any more (its next write starts a new record from its length then).
void crash_synced(int fd)
{
    if (!g_crash.on) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    for (size_t i = 0; i < g_crash.files.size(); i++) {
        Tracked& t = g_crash.files[i];
        if (t.dev != st.st_dev || t.ino != st.st_ino) continue;
        close(t.fd);
        g_crash.files.erase(g_crash.files.begin() + static_cast<long>(i));
        return;
    }
}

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
    forget_files();
    g_crash = Crash{};
}

void host_file_crash_arm(uint32_t at, uint32_t seed, HostCrashMode mode)
{
    forget_files();
    g_crash = Crash{};
    g_crash.on = true;
    g_crash.at = at;
    g_crash.seed = seed;
    g_crash.mode = mode;
}

void host_file_crash_now()
{
    if (!g_crash.on) return;
    crash_damage();
    g_crash = Crash{};
}

uint32_t host_file_crash_calls() { return g_crash.calls; }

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
    crash_tick();
    if (should_fail(kFopWrite)) return -1;
    crash_remember(fd, off, static_cast<off_t>(n), buf, 0);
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
    crash_tick();
    if (should_fail(kFopFsync)) return -1;
    int r;
    do r = fdatasync(fd);
    while (r < 0 && errno == EINTR);
    if (r == 0) crash_synced(fd);
    return r;
}

int host_sys_truncate(int fd, off_t len)
{
    crash_tick();
    struct stat st;
    if (g_crash.on && fstat(fd, &st) == 0) {
        if (len < st.st_size) crash_remember(fd, len, st.st_size - len, nullptr, len);   // the tail cut off
        else crash_remember(fd, st.st_size, len - st.st_size, nullptr, len);             // zeros that appear
    }
    return ftruncate(fd, len);
}
