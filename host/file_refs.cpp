// The file reference table (see file_refs.h). Owns every descriptor the
// file service opens for the program; main thread only. Each entry keeps its
// file's length, so that moving the mark costs no system call: our own
// writes and length changes keep it exact (each file is used by one process);
// a mark past that length asks the system again before it fails, in case
// another reference to the same file has made it longer. A reference may
// also keep a read cache of whole pages of its file, which every write and
// length change through any reference to that file keeps true.
#include "host/file_refs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/file_errors.h"
#include "host/file_sidecar.h"
#include "host/file_sys.h"

namespace {

constexpr int64_t kPage = 4096;

// A direct-mapped cache of whole pages (page p lives in slot p % slots;
// buffers are allocated at a slot's first use). A page the file does not
// fill (its last) is never kept, so a kept page cannot grow.
struct PageCache {
    std::vector<int64_t> page;                    // page number per slot, -1 when empty
    std::vector<std::unique_ptr<uint8_t[]>> buf;
    uint64_t slots = 0;
    uint64_t inverse = 0;   // 2^64 / slots rounded up: p % slots without a divide

    // The slot of page p. Page numbers below 2^32 (files under 16 TiB) take
    // the remainder by two multiplications (exact for 32-bit p and slots).
    size_t slot(int64_t p) const
    {
        uint64_t u = static_cast<uint64_t>(p);
        if ((u >> 32) != 0 || inverse == 0) return static_cast<size_t>(u % slots);
        uint64_t low = inverse * u;
        return static_cast<size_t>((static_cast<unsigned __int128>(low) * slots) >> 64);
    }
};

struct Ref {
    bool used = false;
    int fd = -1;            // -1 for an empty read-only resource fork
    int64_t base = 0;       // where the fork starts in the descriptor's file
    int64_t mark = 0;       // relative to base
    int64_t size = 0;       // length of the descriptor's file (base included)
    dev_t dev = 0;          // identity of the file, to share length changes
    ino_t ino = 0;
    int32_t last = 0;       // last read/write result
    std::string path;
    std::unique_ptr<PageCache> cache;
};

Ref g_refs[kHostMaxRefs];
int g_next = 0;             // rotating start, so a closed number is not reused at once
std::vector<Ref*> g_cached; // entries with a read cache

Ref* get(int32_t ref)
{
    int16_t r = static_cast<int16_t>(ref);
    if (r != ref || r <= 0 || r > kHostMaxRefs || !g_refs[r - 1].used) return nullptr;
    return &g_refs[r - 1];
}

// The fork's length as last known (no system call).
int64_t known_length(const Ref* e)
{
    int64_t n = e->size - e->base;
    return n < 0 ? 0 : n;
}

// Asks the system for the file's length and remembers it; the fork's
// length, or -1.
int64_t fork_length(Ref* e)
{
    if (e->fd < 0) return 0;
    struct stat st;
    if (fstat(e->fd, &st) != 0) return -1;
    e->size = static_cast<int64_t>(st.st_size);
    return known_length(e);
}

// Forgets cached pages of the file behind e that overlap [from, to) (file
// offsets), in every reference's cache.
void forget_pages(const Ref* e, int64_t from, int64_t to)
{
    for (Ref* c : g_cached) {
        if (c->dev != e->dev || c->ino != e->ino) continue;
        PageCache& pc = *c->cache;
        int64_t first = from / kPage, last = (to - 1) / kPage;
        if (static_cast<uint64_t>(last - first + 1) >= pc.slots) {
            std::fill(pc.page.begin(), pc.page.end(), -1);
            continue;
        }
        for (int64_t p = first; p <= last; p++)
            if (pc.page[pc.slot(p)] == p) pc.page[pc.slot(p)] = -1;
    }
}

// The library's copy: for the few bytes of a record it is far quicker
// than the string instruction the compiler would put in its place.
[[gnu::noinline]] void copy_out(char* to, const uint8_t* from, size_t n) { memcpy(to, from, n); }

// One counted read of up to n bytes at file offset off, served from the
// cache; like pread: the count read (0 at the end), or -1 with errno set.
ssize_t cached_pread(Ref* e, char* buf, size_t n, int64_t off)
{
    if (!host_sys_read_gate(&n)) return -1;
    PageCache& pc = *e->cache;
    size_t done = 0;
    while (done < n) {
        int64_t at = off + static_cast<int64_t>(done);
        int64_t p = at / kPage;
        size_t in = static_cast<size_t>(at % kPage);
        size_t s = pc.slot(p);
        if (pc.page[s] != p) {
            if (!pc.buf[s]) pc.buf[s].reset(new (std::nothrow) uint8_t[kPage]);
            if (!pc.buf[s]) {   // no memory: read straight
                ssize_t r = host_sys_pread_uncounted(e->fd, buf + done, n - done, static_cast<off_t>(at));
                if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
                return static_cast<ssize_t>(done) + r;
            }
            pc.page[s] = -1;
            size_t got = 0;
            while (got < static_cast<size_t>(kPage)) {
                ssize_t r = host_sys_pread_uncounted(e->fd, pc.buf[s].get() + got, static_cast<size_t>(kPage) - got,
                                                     static_cast<off_t>(p * kPage + static_cast<int64_t>(got)));
                if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
                if (r == 0) break;
                got += static_cast<size_t>(r);
            }
            if (got < static_cast<size_t>(kPage)) {   // the file's last page: use it once
                size_t take = in < got ? std::min(n - done, got - in) : 0;
                memcpy(buf + done, pc.buf[s].get() + in, take);
                return static_cast<ssize_t>(done + take);
            }
            pc.page[s] = p;
        }
        size_t take = std::min(n - done, static_cast<size_t>(kPage) - in);
        copy_out(buf + done, pc.buf[s].get() + in, take);
        done += take;
    }
    return static_cast<ssize_t>(done);
}

void drop_cache(Ref* e)
{
    if (!e->cache) return;
    g_cached.erase(std::find(g_cached.begin(), g_cached.end(), e));
    e->cache.reset();
}

}  // namespace

int32_t host_file_errno_code(int err)
{
    switch (err) {
    case 0: return kFileNoErr;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kFileDirNotFound;
    case EEXIST: return kFileExists;
    case EACCES:
    case EPERM:
    case EROFS: return kFilePermErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kFileDiskFull;
    case EMFILE:
    case ENFILE: return kFileTooManyOpen;
    case EISDIR: return kFileWrongKind;
    case EBUSY:
    case ENOTEMPTY: return kFileBusy;
    case ENAMETOOLONG:
    case ELOOP: return kFileBadName;
    case EMEDIUMTYPE: return kFileWrongKind;   // not a regular file (file_at.h)
    default: return kFileIoErr;
    }
}

int32_t host_fref_open(const char* posix, int flags, bool rsrc)
{
    int slot = -1;
    for (int i = 0; i < kHostMaxRefs; i++) {
        int s = (g_next + i) % kHostMaxRefs;
        if (!g_refs[s].used) {
            slot = s;
            break;
        }
    }
    if (slot < 0) return kFileTooManyOpen;
    int fd;
    struct stat st{};
    if (rsrc) {
        bool write = (flags & O_ACCMODE) != O_RDONLY;
        // The fork open is the counted call; making the sidecar is bookkeeping.
        if (host_sys_fault(kFopOpen)) return host_file_errno_code(errno);
        fd = host_sidecar_open_fork(posix, write);
        if (fd < 0 && !(errno == ENOENT && !write)) return host_file_errno_code(errno);
        if (fd >= 0 && fstat(fd, &st) != 0) {
            int err = errno;
            close(fd);
            return host_file_errno_code(err);
        }
    } else {
        fd = host_sys_open(posix, flags | O_NOFOLLOW, 0600);
        if (fd < 0) return host_file_errno_code(errno);
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return kFileWrongKind;
        }
    }
    Ref& e = g_refs[slot];
    e.used = true;
    e.fd = fd;
    e.base = rsrc ? kSidecarHeader : 0;
    e.mark = 0;
    e.size = fd >= 0 ? static_cast<int64_t>(st.st_size) : 0;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.last = 0;
    e.path = posix;
    g_next = (slot + 1) % kHostMaxRefs;
    return slot + 1;
}

bool host_fref_valid(int32_t ref) { return get(ref) != nullptr; }

int32_t host_fref_close(int32_t ref)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    int rc = e->fd >= 0 ? close(e->fd) : 0;
    drop_cache(e);
    *e = Ref{};
    return rc == 0 ? kFileNoErr : kFileIoErr;
}

namespace {

// Reads n bytes at the mark of e and moves it (see host_fref_read).
int32_t read_at_mark(Ref* e, void* buf, int32_t n, int32_t* got)
{
    *got = 0;
    if (n < 0) return e->last = kFilePosErr;
    if (n == 0) return e->last = kFileNoErr;
    if (e->fd < 0) return e->last = kFileEof;
    int32_t total = 0;
    while (total < n) {
        char* to = static_cast<char*>(buf) + total;
        size_t want = static_cast<size_t>(n - total);
        ssize_t r = e->cache ? cached_pread(e, to, want, e->base + e->mark)
                             : host_sys_pread(e->fd, to, want, static_cast<off_t>(e->base + e->mark));
        if (r < 0) {
            *got = 0;
            return e->last = host_file_errno_code(errno);
        }
        if (r == 0) break;
        total += static_cast<int32_t>(r);
        e->mark += r;
    }
    *got = total;
    return e->last = (total == n ? kFileNoErr : kFileEof);
}

}  // namespace

int32_t host_fref_read(int32_t ref, void* buf, int32_t n, int32_t* got)
{
    *got = 0;
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    return read_at_mark(e, buf, n, got);
}

int32_t host_fref_read_at(int32_t ref, void* buf, int32_t n, int64_t pos, int32_t* got)
{
    *got = 0;
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    if (pos < 0 || pos > known_length(e)) {
        int32_t rc = host_fref_set_mark(ref, pos);
        if (rc != kFileNoErr) return rc;
    }
    e->mark = pos;
    // Bytes that one cached page holds whole: one counted read, one copy.
    if (e->cache && n > 0) {
        PageCache& pc = *e->cache;
        int64_t at = e->base + pos;
        size_t in = static_cast<size_t>(at % kPage);
        size_t s = pc.slot(at / kPage);
        if (in + static_cast<size_t>(n) <= static_cast<size_t>(kPage) && pc.page[s] == at / kPage) {
            size_t want = static_cast<size_t>(n);
            if (!host_sys_read_gate(&want)) return e->last = host_file_errno_code(errno);
            copy_out(static_cast<char*>(buf), pc.buf[s].get() + in, want);
            e->mark += static_cast<int64_t>(want);
            *got = static_cast<int32_t>(want);
            if (want == static_cast<size_t>(n)) return e->last = kFileNoErr;
            if (want == 0) return e->last = kFileEof;
            // A short read: the rest as the reading loop would go on.
            int32_t more = 0;
            int32_t rc = read_at_mark(e, static_cast<char*>(buf) + want, n - static_cast<int32_t>(want), &more);
            *got = rc == kFileNoErr || rc == kFileEof ? static_cast<int32_t>(want) + more : 0;
            return rc;
        }
    }
    return read_at_mark(e, buf, n, got);
}

int32_t host_fref_write(int32_t ref, const void* data, int32_t n)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    if (n < 0) return e->last = kFilePosErr;
    if (e->fd < 0) return e->last = kFilePermErr;
    if (!g_cached.empty() && n > 0) forget_pages(e, e->base + e->mark, e->base + e->mark + n);
    int32_t done = 0;
    while (done < n) {
        ssize_t w = host_sys_pwrite(e->fd, static_cast<const char*>(data) + done, static_cast<size_t>(n - done),
                                    static_cast<off_t>(e->base + e->mark));
        if (w <= 0) return e->last = (w < 0 ? host_file_errno_code(errno) : kFileIoErr);
        done += static_cast<int32_t>(w);
        e->mark += w;
        if (e->base + e->mark > e->size) e->size = e->base + e->mark;
    }
    return e->last = kFileNoErr;
}

int32_t host_fref_set_mark(int32_t ref, int64_t pos)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    if (pos < 0) return kFilePosErr;
    if (pos <= known_length(e)) {
        e->mark = pos;
        return kFileNoErr;
    }
    int64_t len = fork_length(e);
    if (len < 0) return kFileIoErr;
    if (pos > len) {
        e->mark = len;
        return kFileEof;
    }
    e->mark = pos;
    return kFileNoErr;
}

int32_t host_fref_get_mark(int32_t ref, int64_t* pos)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    *pos = e->mark;
    return kFileNoErr;
}

int32_t host_fref_length(int32_t ref, int64_t* len)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    *len = fork_length(e);
    return *len < 0 ? kFileIoErr : kFileNoErr;
}

int32_t host_fref_set_length(int32_t ref, int64_t len)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    if (len < 0) return kFilePosErr;
    if (e->fd < 0) return kFilePermErr;
    // Cached pages of the file are forgotten first: a page cut, or made whole
    // again with zeros, must be read anew.
    forget_pages(e, 0, INT64_MAX);
    if (host_sys_truncate(e->fd, static_cast<off_t>(e->base + len)) != 0) return host_file_errno_code(errno);
    if (e->mark > len) e->mark = len;
    // Every reference to this file sees the new length (a shorter file
    // must never let a mark past its end).
    for (Ref& o : g_refs)
        if (o.used && o.fd >= 0 && o.dev == e->dev && o.ino == e->ino) o.size = e->base + len;
    return kFileNoErr;
}

int32_t host_fref_fsync(int32_t ref)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    if (e->fd < 0) return kFileNoErr;
    return host_sys_datasync(e->fd) == 0 ? kFileNoErr : host_file_errno_code(errno);
}

int32_t host_fref_last_error(int32_t ref)
{
    Ref* e = get(ref);
    return e ? e->last : kFileBadRef;
}

const char* host_fref_path(int32_t ref)
{
    Ref* e = get(ref);
    return e ? e->path.c_str() : "";
}

int host_fref_open_count()
{
    int n = 0;
    for (const Ref& e : g_refs) n += e.used ? 1 : 0;
    return n;
}

int32_t host_fref_set_cache(int32_t ref, int64_t bytes)
{
    Ref* e = get(ref);
    if (!e) return kFileBadRef;
    drop_cache(e);
    int64_t slots = bytes / kPage;
    if (slots <= 0 || e->fd < 0) return kFileNoErr;
    auto pc = std::unique_ptr<PageCache>(new (std::nothrow) PageCache);
    if (!pc) return kFileIoErr;
    try {
        pc->page.assign(static_cast<size_t>(slots), -1);
        pc->buf.resize(static_cast<size_t>(slots));
        pc->slots = static_cast<uint64_t>(slots);
        pc->inverse = pc->slots <= UINT32_MAX ? UINT64_MAX / pc->slots + 1 : 0;
        g_cached.reserve(g_cached.size() + 1);
    } catch (const std::bad_alloc&) {
        return kFileIoErr;
    }
    e->cache = std::move(pc);
    g_cached.push_back(e);
    return kFileNoErr;
}
