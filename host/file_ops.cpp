// Whole-item operations of the file service (see file_ops.h). Keeps no
// state; every descriptor it opens is closed before it returns.
#include "host/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/file_at.h"
#include "host/file_errors.h"
#include "host/file_refs.h"
#include "host/file_sys.h"
#include "host/random.h"

namespace {

void sync_folder_of(const char* posix)
{
    // Durability of a rename: best effort, the rename itself has happened.
    host_at_sync_parent(posix);
}

void note(int32_t* first, int err)
{
    if (err != ENOENT && *first == kFileNoErr) *first = host_file_errno_code(err);
}

// Empties the folder dir (a descriptor it closes), never following a link
// and never entering another file system (dev); failures go to *first.
void empty_folder(int dir, dev_t dev, int32_t* first)
{
    DIR* d = fdopendir(dir);
    if (!d) {
        note(first, errno);
        close(dir);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    int fd = dirfd(d);
    for (const std::string& n : names) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(first, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                note(first, EXDEV);
                continue;
            }
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                note(first, errno);
                continue;
            }
            empty_folder(sub, dev, first);
            if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) note(first, errno);
        } else if (unlinkat(fd, n.c_str(), 0) != 0) {
            note(first, errno);
        }
    }
    closedir(d);
}

}  // namespace

int32_t host_file_lookup(const HostPath* path, HostStat* st)
{
    struct statx sx;
    if (host_at_statx(path->posix, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        int err = errno;
        if (err != ENOENT && err != ENOTDIR) return host_file_errno_code(err);
        if (!path->rel[0]) return kFileNoVolume;
        HostPath parent;
        if (host_file_path_parent(path, &parent) != kFileNoErr) return kFileDirNotFound;
        struct statx ps;
        if (host_at_statx(parent.posix, STATX_TYPE, &ps) == 0 && S_ISDIR(ps.stx_mode)) return kFileNotFound;
        return kFileDirNotFound;
    }
    if (st) {
        st->is_dir = S_ISDIR(sx.stx_mode);
        st->is_file = S_ISREG(sx.stx_mode);
        st->size = sx.stx_size;
        st->mtime = sx.stx_mtime.tv_sec;
        st->btime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        st->ino = sx.stx_ino;
    }
    return kFileNoErr;
}

int32_t host_file_mkdir(const HostPath* path)
{
    if (host_at_mkdir(path->posix, 0700) == 0) return kFileNoErr;
    return errno == ENOENT ? kFileDirNotFound : host_file_errno_code(errno);
}

int32_t host_file_delete(const HostPath* path)
{
    struct statx st;
    if (host_at_statx(path->posix, STATX_TYPE, &st) != 0)
        return errno == ENOENT ? kFileNotFound : host_file_errno_code(errno);
    if (S_ISDIR(st.stx_mode)) {
        if (host_at_unlink(path->posix, AT_REMOVEDIR) != 0) return host_file_errno_code(errno);
        return kFileNoErr;
    }
    if (host_at_unlink(path->posix, 0) != 0) return host_file_errno_code(errno);
    host_sidecar_remove(path->posix);
    return kFileNoErr;
}

int32_t host_file_rename(const HostPath* from, const HostPath* to)
{
    if (from->vol != to->vol) return kFileBadName;
    if (host_sys_rename(from->posix, to->posix) != 0) return host_file_errno_code(errno);
    int32_t rc = host_sidecar_follow_rename(from->posix, to->posix) == 0 ? kFileNoErr : host_file_errno_code(errno);
    sync_folder_of(to->posix);
    return rc;
}

int32_t host_file_exchange(const HostPath* a, const HostPath* b)
{
    if (a->vol != b->vol) return kFileBadName;
    struct statx sa, sb;
    if (host_at_statx(a->posix, STATX_TYPE, &sa) != 0 || host_at_statx(b->posix, STATX_TYPE, &sb) != 0)
        return kFileNotFound;
    if (!S_ISREG(sa.stx_mode) || !S_ISREG(sb.stx_mode)) return kFileWrongKind;
    if (host_sys_exchange(a->posix, b->posix) != 0) return host_file_errno_code(errno);
    int32_t rc = host_sidecar_follow_exchange(a->posix, b->posix) == 0 ? kFileNoErr : host_file_errno_code(errno);
    sync_folder_of(a->posix);
    return rc;
}

int32_t host_file_create_temp(const HostPath* dir, HostPath* out)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        uint8_t r[6];
        if (!host_random_bytes(r, sizeof r)) return kFileIoErr;
        char name[32];
        snprintf(name, sizeof name, "%s%02x%02x%02x%02x%02x%02x", kHostTempName, r[0], r[1], r[2], r[3], r[4], r[5]);
        // Built by hand: the boundary rightly refuses our own hidden names.
        HostPath p = *dir;
        size_t at = strlen(p.rel);
        int n = at ? snprintf(p.rel + at, sizeof p.rel - at, "/%s", name)
                   : snprintf(p.rel, sizeof p.rel, "%s", name);
        int m = snprintf(p.posix, sizeof p.posix, "%s/%s", dir->posix, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof p.rel - at || m < 0 || static_cast<size_t>(m) >= sizeof p.posix)
            return kFileBadName;
        p.folder_form = false;
        int32_t ref = host_fref_open(p.posix, O_RDWR | O_CREAT | O_EXCL, false);
        if (ref == kFileExists) continue;
        if (ref > 0) *out = p;
        return ref;
    }
    return kFileExists;
}

int32_t host_file_copy(const HostPath* src, const HostPath* dst, const HostMeta* meta, int32_t chunk)
{
    // The source is only read, and the temporary file lies in dst's own
    // folder, so the copy may cross volumes (a recording saved from the
    // data folder into a folder the user picked).
    if (chunk <= 0) return kFileBadName;
    int32_t in = host_fref_open(src->posix, O_RDONLY, false);
    if (in < 0) return in;
    HostPath dir, tmp;
    int32_t rc = host_file_path_parent(dst, &dir);
    int32_t out = rc == kFileNoErr ? host_file_create_temp(&dir, &tmp) : rc;
    if (out < 0) {
        host_fref_close(in);
        return out;
    }
    std::vector<char> buf(static_cast<size_t>(chunk));
    rc = kFileNoErr;
    for (;;) {
        int32_t got = 0;
        int32_t r = host_fref_read(in, buf.data(), chunk, &got);
        if (r != kFileNoErr && r != kFileEof) { rc = r; break; }
        if (got > 0 && (rc = host_fref_write(out, buf.data(), got)) != kFileNoErr) break;
        if (r == kFileEof) break;
    }
    if (rc == kFileNoErr) rc = host_fref_fsync(out);
    host_fref_close(in);
    host_fref_close(out);
    if (rc == kFileNoErr) {
        if (meta) rc = host_sidecar_create(tmp.posix, meta->type, meta->creator, meta->created);
        else if (host_sidecar_copy(src->posix, tmp.posix) != 0) rc = host_file_errno_code(errno);
    }
    if (rc == kFileNoErr) rc = host_file_rename(&tmp, dst);
    if (rc != kFileNoErr) {
        host_at_unlink(tmp.posix, 0);
        host_sidecar_remove(tmp.posix);
    }
    return rc;
}

int32_t host_file_list(const HostPath* dir, std::vector<std::string>* names)
{
    names->clear();
    int fd = host_at_open_dir(dir->posix);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : host_file_errno_code(errno);
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return kFileIoErr;
    }
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (host_file_name_hidden(e->d_name)) continue;
        names->emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return kFileNoErr;
}

int32_t host_file_remove_tree(const HostPath* path)
{
    struct statx st;
    if (host_at_statx(path->posix, STATX_TYPE, &st) != 0) return host_file_errno_code(errno);
    if (!S_ISDIR(st.stx_mode)) return host_file_delete(path);
    int fd = host_at_open_dir(path->posix);
    if (fd < 0) return host_file_errno_code(errno);
    struct stat ds;
    if (fstat(fd, &ds) != 0) {
        close(fd);
        return kFileIoErr;
    }
    int32_t first = kFileNoErr;
    empty_folder(fd, ds.st_dev, &first);
    if (path->rel[0] && host_at_unlink(path->posix, AT_REMOVEDIR) != 0) note(&first, errno);
    return first;
}

int32_t host_file_set_mtime(const HostPath* path, int64_t mtime)
{
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[1].tv_nsec = 0;
    if (host_at_utimens(path->posix, ts) != 0) return host_file_errno_code(errno);
    return kFileNoErr;
}
