// Link-free resolution beneath the volume roots (see file_at.h). Keeps one
// switch for tests; every descriptor it opens is closed before it returns,
// except the one handed to the caller.
#include "host/file_at.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/file_root.h"

namespace {

bool g_force_walk = false;
bool g_no_openat2 = false;   // the kernel said it has none

// The held descriptor of the volume root that posix lies beneath (the
// longest that fits), or -1. Only the name is matched here: what lies below
// is resolved from the descriptor, never through the root's name again.
int root_of(const char* posix, size_t* root_len)
{
    int best = -1;
    size_t best_len = 0;
    // Our own volumes, then the picked ones (-3, -4, ...).
    for (int vol = kHostVolData; vol >= kHostVolPrefs - kHostPickedMax; --vol) {
        const char* r = host_file_volume_root(static_cast<int16_t>(vol));
        if (!r && vol < kHostVolPrefs) break;
        int fd = host_file_volume_fd(static_cast<int16_t>(vol));
        if (!r || fd < 0) continue;
        size_t n = strlen(r);
        if (n > best_len && strncmp(posix, r, n) == 0 && (posix[n] == '/' || posix[n] == '\0')) {
            best = fd;
            best_len = n;
        }
    }
    *root_len = best_len;
    return best;
}

// Opens rel (components separated by "/", "" for dir itself) beneath dir
// as an O_PATH folder, following no link.
int open_beneath(int dir, const std::string& rel)
{
    if (rel.empty()) return openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!g_force_walk && !g_no_openat2) {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do fd = syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
        g_no_openat2 = true;   // not there (or filtered): walk from now on
    }
    int cur = openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (cur >= 0 && at <= rel.size()) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        std::string comp = rel.substr(at, slash - at);
        at = slash + 1;
        if (comp.empty() || comp == "." || comp == "..") {
            close(cur);
            errno = EINVAL;
            return -1;
        }
        int next = openat(cur, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(cur);
        if (next < 0) {
            errno = err;
            return -1;
        }
        // O_PATH | O_NOFOLLOW can hand back the link itself: refuse it.
        struct stat st;
        if (fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            close(next);
            errno = ELOOP;
            return -1;
        }
        cur = next;
    }
    return cur;
}

}  // namespace

void host_at_force_walk(bool on) { g_force_walk = on; }

int host_at_parent(const char* posix, const char** leaf)
{
    size_t rlen = 0;
    int rfd = root_of(posix, &rlen);
    if (rfd < 0) {
        errno = EXDEV;
        return -1;
    }
    const char* rest = posix + rlen;
    while (*rest == '/') rest++;
    const char* slash = strrchr(rest, '/');
    std::string dir = slash ? std::string(rest, static_cast<size_t>(slash - rest)) : std::string();
    *leaf = !*rest ? "." : slash ? slash + 1 : rest;   // "." for the root itself
    return open_beneath(rfd, dir);
}

namespace {

// Runs fn(dirfd, leaf) in the folder that holds posix.
template <typename Fn>
int in_parent(const char* posix, Fn fn)
{
    const char* leaf;
    int dir = host_at_parent(posix, &leaf);
    if (dir < 0) return -1;
    int rc = fn(dir, leaf);
    int err = errno;
    close(dir);
    errno = err;
    return rc;
}

}  // namespace

int host_at_open(const char* posix, int flags, mode_t mode)
{
    return in_parent(posix, [&](int dir, const char* leaf) {
        int fd;
        do fd = openat(dir, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        return fd;
    });
}

int host_at_open_file(const char* posix, int flags, mode_t mode)
{
    int fd = host_at_open(posix, flags | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ENXIO) errno = EMEDIUMTYPE;   // a FIFO with no reader
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EMEDIUMTYPE;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int host_at_open_dir(const char* posix)
{
    return host_at_open(posix, O_RDONLY | O_DIRECTORY, 0);
}

int host_at_statx(const char* posix, unsigned mask, struct statx* sx)
{
    return in_parent(posix, [&](int dir, const char* leaf) {
        return statx(dir, leaf, AT_SYMLINK_NOFOLLOW, mask, sx);
    });
}

int host_at_mkdir(const char* posix, mode_t mode)
{
    return in_parent(posix, [&](int dir, const char* leaf) { return mkdirat(dir, leaf, mode); });
}

int host_at_unlink(const char* posix, int flags)
{
    return in_parent(posix, [&](int dir, const char* leaf) { return unlinkat(dir, leaf, flags); });
}

int host_at_rename(const char* from, const char* to, unsigned flags)
{
    return in_parent(from, [&](int fdir, const char* fleaf) {
        return in_parent(to, [&](int tdir, const char* tleaf) {
            return renameat2(fdir, fleaf, tdir, tleaf, flags);
        });
    });
}

int host_at_utimens(const char* posix, const struct timespec ts[2])
{
    return in_parent(posix, [&](int dir, const char* leaf) {
        return utimensat(dir, leaf, ts, AT_SYMLINK_NOFOLLOW);
    });
}

int host_at_sync_parent(const char* posix)
{
    return in_parent(posix, [&](int dir, const char*) {
        int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        int rc = fsync(fd);
        close(fd);
        return rc;
    });
}
