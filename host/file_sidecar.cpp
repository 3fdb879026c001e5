// Sidecar files of the file service (see file_sidecar.h). Keeps no state;
// its own reads and writes bypass the fault seam, which models the data calls.
#include "host/file_sidecar.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/file_at.h"
#include "host/file_errors.h"
#include "host/file_sys.h"

namespace {

constexpr uint8_t kMagic[4] = {'D', 'K', 'S', 'C'};

void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint32_t get32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void encode(const HostMeta* m, uint8_t* h)
{
    memset(h, 0, kSidecarHeader);
    memcpy(h, kMagic, 4);
    h[5] = 1;
    h[7] = m->has_created ? 1 : 0;
    put32(h + 8, m->type);
    put32(h + 12, m->creator);
    put32(h + 16, m->created);
}

bool decode(const uint8_t* h, HostMeta* m)
{
    if (memcmp(h, kMagic, 4) != 0) return false;
    m->has_created = (h[7] & 1) != 0;
    m->type = get32(h + 8);
    m->creator = get32(h + 12);
    m->created = get32(h + 16);
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n, off_t off)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        off += w;
    }
    return true;
}

int open_sidecar(const char* posix_file, int flags)
{
    char sp[1100];
    if (host_sidecar_path(posix_file, sp, sizeof sp) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return host_at_open_file(sp, flags, 0600);
}

}  // namespace

int host_sidecar_path(const char* posix_file, char* out, size_t size)
{
    const char* slash = strrchr(posix_file, '/');
    if (!slash) return -1;
    int n = snprintf(out, size, "%.*s/%s%s", static_cast<int>(slash - posix_file), posix_file,
                     kHostSidecarName, slash + 1);
    return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

int host_sidecar_get(const char* posix_file, HostMeta* meta, uint64_t* rsrc_len)
{
    *meta = HostMeta{};
    if (rsrc_len) *rsrc_len = 0;
    int fd = open_sidecar(posix_file, O_RDONLY);
    if (fd < 0) return 0;
    uint8_t h[kSidecarHeader];
    struct stat st;
    bool ok = pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && fstat(fd, &st) == 0;
    close(fd);
    if (!ok || !decode(h, meta)) {
        *meta = HostMeta{};
        return 1;
    }
    if (rsrc_len) *rsrc_len = static_cast<uint64_t>(st.st_size) - kSidecarHeader;
    return 1;
}

int32_t host_sidecar_put(const char* posix_file, const HostMeta* meta)
{
    int fd = open_sidecar(posix_file, O_RDWR | O_CREAT);
    if (fd < 0) return host_file_errno_code(errno);
    uint8_t h[kSidecarHeader];
    encode(meta, h);
    bool ok = write_all(fd, h, sizeof h, 0);
    int err = errno;
    close(fd);
    return ok ? kFileNoErr : host_file_errno_code(err);
}

int32_t host_sidecar_create(const char* posix_file, uint32_t type, uint32_t creator, uint32_t created)
{
    int fd = open_sidecar(posix_file, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) return host_file_errno_code(errno);
    HostMeta m{type, creator, created, true};
    uint8_t h[kSidecarHeader];
    encode(&m, h);
    bool ok = write_all(fd, h, sizeof h, 0);
    int err = errno;
    close(fd);
    return ok ? kFileNoErr : host_file_errno_code(err);
}

int host_sidecar_open_fork(const char* posix_file, bool write)
{
    if (!write) return open_sidecar(posix_file, O_RDONLY);
    int fd = open_sidecar(posix_file, O_RDWR | O_CREAT);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (st.st_size < static_cast<off_t>(kSidecarHeader)) {
        // A new or damaged sidecar: give it a clean header with no dates.
        HostMeta m{};
        uint8_t h[kSidecarHeader];
        encode(&m, h);
        if (ftruncate(fd, 0) != 0 || !write_all(fd, h, sizeof h, 0)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

int host_sidecar_remove(const char* posix_file)
{
    char sp[1100];
    if (host_sidecar_path(posix_file, sp, sizeof sp) != 0) return -1;
    if (host_at_unlink(sp, 0) != 0 && errno != ENOENT) return -1;
    return 0;
}

int host_sidecar_follow_rename(const char* from, const char* to)
{
    char a[1100], b[1100];
    if (host_sidecar_path(from, a, sizeof a) != 0 || host_sidecar_path(to, b, sizeof b) != 0) return -1;
    if (host_at_rename(a, b, 0) == 0) return 0;
    if (errno != ENOENT) return -1;
    // The moved file had no sidecar: the target must not keep a stale one.
    return (host_at_unlink(b, 0) == 0 || errno == ENOENT) ? 0 : -1;
}

int host_sidecar_follow_exchange(const char* a, const char* b)
{
    char sa[1100], sb[1100];
    if (host_sidecar_path(a, sa, sizeof sa) != 0 || host_sidecar_path(b, sb, sizeof sb) != 0) return -1;
    if (host_at_rename(sa, sb, RENAME_EXCHANGE) == 0) return 0;
    if (errno != ENOENT) return -1;
    // Only one side (or neither) has a sidecar: move it across.
    struct statx sx;
    if (host_at_statx(sa, STATX_TYPE, &sx) == 0) return host_at_rename(sa, sb, 0);
    if (host_at_statx(sb, STATX_TYPE, &sx) == 0) return host_at_rename(sb, sa, 0);
    return 0;
}

int host_sidecar_copy(const char* from, const char* to)
{
    int in = open_sidecar(from, O_RDONLY);
    if (in < 0) {
        if (errno != ENOENT) return -1;
        return host_sidecar_remove(to);
    }
    int out = open_sidecar(to, O_WRONLY | O_CREAT | O_TRUNC);
    if (out < 0) {
        close(in);
        return -1;
    }
    uint8_t buf[8192];
    off_t off = 0;
    int rc = 0;
    for (;;) {
        ssize_t r = pread(in, buf, sizeof buf, off);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { rc = -1; break; }
        if (r == 0) break;
        if (!write_all(out, buf, static_cast<size_t>(r), off)) { rc = -1; break; }
        off += r;
    }
    close(in);
    close(out);
    return rc;
}
