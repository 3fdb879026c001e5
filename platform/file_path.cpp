// The file layer by path (see file_path.h): opening, creating, reading and
// writing through file references, and the whole-file operations by path.
// It keeps no state of its own; the reference table, the path boundary and
// the sidecars are the host file service's. Main thread only.
#include "platform/file_path.h"

#include <fcntl.h>

#include <climits>
#include <cstring>

#include "host/clock.h"
#include "host/file_ops.h"
#include "host/file_refs.h"
#include "host/file_root.h"
#include "platform/file_spec.h"

namespace {

const uint32_t kTypeData = dk_fourcc("DATA");
const uint32_t kTypeText = dk_fourcc("TEXT");
const uint32_t kTypeDkm = dk_fourcc("DKM ");
const uint32_t kCreatorDk = dk_fourcc("avDK");
const uint32_t kCreatorText = dk_fourcc("ttxt");

// A reference is its low 16 bits taken as a signed number; valid above 0.
int32_t norm(int32_t ref) { return static_cast<int16_t>(ref); }
bool valid(int32_t ref) { return norm(ref) > 0 && host_fref_valid(norm(ref)); }

int32_t open_existing(const char* path, int flags, bool rsrc)
{
    HostPath hp;
    HostStat st;
    if (host_file_path_from_colon(path, &hp) != kFileNoErr || hp.folder_form) return -1;
    if (host_file_lookup(&hp, &st) != kFileNoErr || !st.is_file) return -1;
    int32_t ref = host_fref_open(hp.posix, flags, rsrc);
    return ref > 0 ? ref : -1;
}

// Creates a new file (never an existing one, never through a link), gives it
// its sidecar and opens its data fork read/write.
int32_t create_new(const char* path, uint32_t type, uint32_t creator)
{
    HostPath hp;
    if (host_file_path_from_colon(path, &hp) != kFileNoErr || hp.folder_form) return -1;
    if (host_file_lookup(&hp, nullptr) != kFileNotFound) return -1;
    int32_t ref = file_create_typed(&hp, type, creator);
    return ref > 0 ? ref : -1;
}

int32_t seek(int32_t ref, int64_t pos)
{
    return host_fref_set_mark(norm(ref), pos) == kFileNoErr ? 1 : 0;
}

// Resolves a path of an existing item; 0 or the lookup result.
int32_t existing(const char* path, HostPath* hp, HostStat* st)
{
    int32_t rc = host_file_path_from_colon(path, hp);
    if (rc != kFileNoErr) return rc;
    return host_file_lookup(hp, st);
}

// Number of items directly in a folder; false when it cannot be listed.
bool folder_items(const HostPath* hp, uint32_t* n)
{
    std::vector<std::string> names;
    if (host_file_list(hp, &names) != kFileNoErr) return false;
    *n = static_cast<uint32_t>(names.size());
    return true;
}

}  // namespace

// ---- Opening and creating ----

int32_t db_os_file_open(const char* path) { return open_existing(path, O_RDWR, false); }
int32_t db_os_file_open_excl(const char* path) { return open_existing(path, O_RDWR, false); }
int32_t db_os_file_open_read(const char* path) { return open_existing(path, O_RDONLY, false); }

int32_t db_os_file_open_append(const char* path)
{
    int32_t ref = db_os_file_open(path);
    if (ref > 0 && db_os_file_end(ref) < 0) {
        host_fref_close(ref);
        return -1;
    }
    return ref;
}

int32_t db_os_file_create(const char* path) { return create_new(path, kTypeData, kCreatorDk); }
int32_t db_os_file_create_excl(const char* path) { return create_new(path, kTypeData, kCreatorDk); }
int32_t db_os_file_create_hidden(const char* path) { return create_new(path, kTypeData, kCreatorDk); }
int32_t db_os_file_create_text(const char* path) { return create_new(path, kTypeText, kCreatorText); }
int32_t db_os_file_create_dkm(const char* path) { return create_new(path, kTypeDkm, kCreatorDk); }

int32_t db_os_file_open_read_rsrc(const char* path) { return open_existing(path, O_RDONLY, true); }
int32_t db_os_file_open_rsrc(const char* path) { return open_existing(path, O_RDWR, true); }

int32_t db_os_file_create_rsrc(const char* path)
{
    HostPath hp;
    if (host_file_path_from_colon(path, &hp) != kFileNoErr) return -1;
    if (host_file_lookup(&hp, nullptr) == kFileNotFound) {
        int32_t ref = create_new(path, kTypeData, kCreatorDk);
        if (ref <= 0) return -1;
        host_fref_close(ref);
    }
    return open_existing(path, O_RDWR, true);
}

// ---- Operations on a reference ----

int32_t db_os_file_close(int32_t ref)
{
    if (!valid(ref)) return ref;
    return host_fref_close(norm(ref));
}

int32_t db_os_file_commit(int32_t ref)
{
    if (!valid(ref)) return ref;
    return host_fref_fsync(norm(ref));
}

int32_t db_os_file_write(int32_t ref, const void* data, int32_t n)
{
    if (!valid(ref) || n < 0 || (n > 0 && !data)) return 0;
    return host_fref_write(norm(ref), data, n) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_write_at(int32_t ref, const void* data, int32_t n, int32_t offset)
{
    if (!valid(ref) || !seek(ref, offset)) return 0;
    return db_os_file_write(ref, data, n);
}

int32_t db_os_file_read(int32_t ref, void* buffer, int32_t n)
{
    if (!valid(ref) || n < 0 || (n > 0 && !buffer)) return 0;
    int32_t got = 0;
    return host_fref_read(norm(ref), buffer, n, &got) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_read_eof(int32_t ref, void* buffer, int32_t n)
{
    if (!valid(ref) || n < 0 || (n > 0 && !buffer)) return 0;
    int32_t got = 0;
    int32_t rc = host_fref_read(norm(ref), buffer, n, &got);
    return (rc == kFileNoErr || rc == kFileEof) ? got : 0;
}

int32_t db_os_file_read_at(int32_t ref, void* buffer, int32_t n, int32_t offset)
{
    if (norm(ref) <= 0 || n < 0 || (n > 0 && !buffer)) return 0;
    int32_t got = 0;
    return host_fref_read_at(norm(ref), buffer, n, offset, &got) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_skip(int32_t ref, int32_t n)
{
    int64_t mark;
    if (!valid(ref) || host_fref_get_mark(norm(ref), &mark) != kFileNoErr) return 0;
    return seek(ref, mark + n);
}

int32_t db_os_file_goto(int32_t ref, int32_t position)
{
    if (!valid(ref)) return 0;
    return seek(ref, position);
}

int32_t db_os_file_end(int32_t ref)
{
    int64_t len;
    if (!valid(ref) || host_fref_length(norm(ref), &len) != kFileNoErr || len > INT32_MAX) return -1;
    if (host_fref_set_mark(norm(ref), len) != kFileNoErr) return -1;
    return static_cast<int32_t>(len);
}

int32_t db_os_file_close_rsrc(int32_t ref) { return db_os_file_close(ref); }
int32_t db_os_file_goto_rsrc(int32_t ref, int32_t position) { return db_os_file_goto(ref, position); }
int32_t db_os_file_read_eof_rsrc(int32_t ref, void* buffer, int32_t n) { return db_os_file_read_eof(ref, buffer, n); }
int32_t db_os_file_write_rsrc(int32_t ref, const void* data, int32_t n) { return db_os_file_write(ref, data, n); }

int32_t db_os_file_last_error(int32_t ref)
{
    if (!valid(ref)) return kFileBadRef;
    return host_fref_last_error(norm(ref));
}

// ---- Operations by path ----

int32_t db_os_file_exists(const char* path)
{
    HostPath hp;
    return existing(path, &hp, nullptr) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_is_dir(const char* path)
{
    HostPath hp;
    HostStat st;
    return (existing(path, &hp, &st) == kFileNoErr && st.is_dir) ? 1 : 0;
}

int32_t db_os_file_remove(const char* path)
{
    HostPath hp;
    if (existing(path, &hp, nullptr) != kFileNoErr || !hp.rel[0]) return 0;
    return host_file_delete(&hp) == kFileNoErr ? 1 : 0;
}

uint32_t db_os_file_size(const char* path)
{
    HostPath hp;
    HostStat st;
    if (existing(path, &hp, &st) != kFileNoErr) return 0;
    uint32_t items = 0;
    if (st.is_dir) return folder_items(&hp, &items) ? items : 0;
    return static_cast<uint32_t>(st.size);
}

int32_t db_os_file_size_rsrc(const char* path, uint32_t* total, uint32_t* rsrc)
{
    HostPath hp;
    HostStat st;
    if (existing(path, &hp, &st) != kFileNoErr) return 0;
    if (st.is_dir) {
        uint32_t items = 0;
        if (!folder_items(&hp, &items)) return 0;
        if (total) *total = items;
        if (rsrc) *rsrc = 0;
        return 1;
    }
    HostMeta meta;
    uint64_t rlen = 0;
    host_sidecar_get(hp.posix, &meta, &rlen);
    if (total) *total = static_cast<uint32_t>(st.size + rlen);
    if (rsrc) *rsrc = static_cast<uint32_t>(rlen);
    return 1;
}

int32_t db_os_file_rename(const char* from, const char* to)
{
    HostPath a, b, pa, pb;
    HostStat st;
    if (existing(from, &a, &st) != kFileNoErr || !a.rel[0]) return 0;
    if (host_file_path_from_colon(to, &b) != kFileNoErr || !b.rel[0]) return 0;
    // Both names must be in the same folder: this renames, it never moves.
    if (host_file_path_parent(&a, &pa) != kFileNoErr || host_file_path_parent(&b, &pb) != kFileNoErr ||
        pa.vol != pb.vol || strcmp(pa.rel, pb.rel) != 0)
        return 0;
    if (strcmp(a.rel, b.rel) == 0) return 1;
    HostStat tst;
    int32_t rc = host_file_lookup(&b, &tst);
    if (rc == kFileNoErr && (tst.is_dir || st.is_dir)) return 0;   // replace files only
    if (rc != kFileNoErr && rc != kFileNotFound) return 0;
    return host_file_rename(&a, &b) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_copy(const char* source, const char* destination)
{
    HostPath s, d;
    HostStat st;
    if (existing(source, &s, &st) != kFileNoErr || !st.is_file) return 0;
    if (host_file_path_from_colon(destination, &d) != kFileNoErr || d.folder_form) return 0;
    HostStat dst;
    int32_t rc = host_file_lookup(&d, &dst);
    if (rc != kFileNoErr && rc != kFileNotFound) return 0;
    if (rc == kFileNoErr && !dst.is_file) return 0;
    HostMeta meta{kTypeData, kCreatorDk, static_cast<uint32_t>(host_calendar_seconds()), true};
    return host_file_copy(&s, &d, &meta, 1024) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_get_date(const char* path, uint32_t* created, uint32_t* modified)
{
    HostPath hp;
    HostStat st;
    if (existing(path, &hp, &st) != kFileNoErr) return 0;
    HostMeta meta{};
    if (hp.rel[0]) host_sidecar_get(hp.posix, &meta, nullptr);
    // Dates are 32-bit: the catalog kept only the low 32 bits of its seconds.
    if (created) *created = meta.has_created ? meta.created : static_cast<uint32_t>(st.btime);
    if (modified) *modified = static_cast<uint32_t>(st.mtime);
    return 1;
}

int32_t db_os_file_set_date(const char* path, uint32_t created, uint32_t modified)
{
    HostPath hp;
    if (existing(path, &hp, nullptr) != kFileNoErr || !hp.rel[0]) return 0;
    HostMeta meta;
    host_sidecar_get(hp.posix, &meta, nullptr);
    meta.created = created;
    meta.has_created = true;
    if (host_sidecar_put(hp.posix, &meta) != kFileNoErr) return 0;
    return host_file_set_mtime(&hp, modified) == kFileNoErr ? 1 : 0;
}

int32_t db_os_file_get_macfinfo(const char* path, uint32_t* creator, uint32_t* type)
{
    HostPath hp;
    HostStat st;
    if (existing(path, &hp, &st) != kFileNoErr || !st.is_file) return 0;
    HostMeta meta;
    host_sidecar_get(hp.posix, &meta, nullptr);
    if (creator) *creator = meta.creator;
    if (type) *type = meta.type;
    return 1;
}

int32_t db_os_file_set_macfinfo(const char* path, uint32_t creator, uint32_t type)
{
    HostPath hp;
    HostStat st;
    if (existing(path, &hp, &st) != kFileNoErr || !st.is_file) return 0;
    HostMeta meta;
    host_sidecar_get(hp.posix, &meta, nullptr);
    meta.creator = creator;
    meta.type = type;
    return host_sidecar_put(hp.posix, &meta) == kFileNoErr ? 1 : 0;
}

void p_to_c_string(const unsigned char* pstr, char* out, int32_t size)
{
    if (!out || size <= 0) return;
    int32_t n = pstr ? pstr[0] : 0;
    if (n > size - 1) n = size - 1;
    if (n > 0) memcpy(out, pstr + 1, static_cast<size_t>(n));
    out[n] = '\0';
}
