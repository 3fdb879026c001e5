// Preferences file (see prefs_file.h).
//
// Layout, big-endian:
//   offset  size  field
//   0       4     magic 'DKPF'
//   4       2     format version (1)
//   6       2     record count n
//   8       ...   n records:
//                   4  type
//                   2  id
//                   1  name length k (0..255)
//                   k  name
//                   4  data length m (at most kMaxRecord)
//                   m  data
//   end-4   4     FNV-1a hash of every byte before it
// Anything else (short, long, wrong magic or version, a length past the
// end, bytes left over, a wrong hash) is a damaged file and reads as empty.
//
// A save takes an exclusive flock on "<file>.lock" (readers of this
// process need none: one operation runs at a time), reads the current
// records, writes the whole new file to "<file>.new", fsyncs it, renames it
// over the file and fsyncs the folder.
#include "app/prefs_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_root.h"
#include "platform/bytes.h"

std::string gPrefs_fsSpec;
int32_t gPrefs_ResFileRefNum = 0;

namespace {

constexpr uint32_t kMagic = 0x444B5046;   // 'DKPF'
constexpr uint16_t kVersion = 1;
constexpr size_t kMaxRecord = 1 << 20;
constexpr size_t kMaxFile = 8 << 20;
const char* const kFileName = "Dornak Preferences";

using Record = T_PrefsRecord;

uint32_t fnv1a(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

std::string folder()
{
    const char* root = host_file_volume_root(kHostVolPrefs);
    return root ? root : "";
}

// Reads the whole file: 1 read, 0 missing, negative error.
int32_t read_file(std::vector<uint8_t>* out)
{
    int fd = open(gPrefs_fsSpec.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : (errno == EACCES ? kPrefsErrPerm : kPrefsErrIo);
    out->clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return kPrefsErrIo;
        }
        if (n == 0) break;
        out->insert(out->end(), buf, buf + n);
        if (out->size() > kMaxFile) break;   // too big to be ours: damaged
    }
    close(fd);
    return 1;
}

// Parses the container; false for a damaged file.
bool parse_all(const uint8_t* p, size_t n, std::vector<Record>* recs)
{
    if (n < 12 || n > kMaxFile || be_get32(p) != kMagic || be_get16(p + 4) != kVersion) return false;
    if (be_get32(p + n - 4) != fnv1a(p, n - 4)) return false;
    size_t end = n - 4, at = 8;
    uint16_t count = be_get16(p + 6);
    for (uint16_t i = 0; i < count; ++i) {
        Record r;
        if (!be_fits(end, at, 7)) return false;
        r.type = be_get32(p + at);
        r.id = static_cast<int16_t>(be_get16(p + at + 4));
        size_t k = p[at + 6];
        at += 7;
        if (!be_fits(end, at, k + 4)) return false;
        r.name.assign(reinterpret_cast<const char*>(p + at), k);
        at += k;
        size_t m = be_get32(p + at);
        at += 4;
        if (m > kMaxRecord || !be_fits(end, at, m)) return false;
        r.data.assign(p + at, p + at + m);
        at += m;
        recs->push_back(std::move(r));
    }
    return at == end;
}

}  // namespace

// A damaged file yields no records at all, never the ones before the damage.
bool av_Preferences_Parse(const uint8_t* bytes, size_t length, std::vector<T_PrefsRecord>* recs)
{
    std::vector<Record> got;
    recs->clear();
    if (!parse_all(bytes, length, &got)) return false;
    *recs = std::move(got);
    return true;
}

std::vector<uint8_t> av_Preferences_Serialize(const std::vector<T_PrefsRecord>& recs)
{
    std::vector<uint8_t> f(8);
    be_put32(f.data(), kMagic);
    be_put16(f.data() + 4, kVersion);
    be_put16(f.data() + 6, static_cast<uint16_t>(recs.size()));
    for (const Record& r : recs) {
        size_t at = f.size();
        size_t k = std::min<size_t>(r.name.size(), 255);
        f.resize(at + 7 + k + 4 + r.data.size());
        uint8_t* p = f.data() + at;
        be_put32(p, r.type);
        be_put16(p + 4, static_cast<uint16_t>(r.id));
        p[6] = static_cast<uint8_t>(k);
        std::copy_n(r.name.data(), k, p + 7);
        be_put32(p + 7 + k, static_cast<uint32_t>(r.data.size()));
        std::copy(r.data.begin(), r.data.end(), p + 11 + k);
    }
    size_t at = f.size();
    f.resize(at + 4);
    be_put32(f.data() + at, fnv1a(f.data(), at));
    return f;
}

namespace {

bool write_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes the records as the new file: a complete copy renamed over the old.
int32_t replace_file(const std::vector<Record>& recs)
{
    std::vector<uint8_t> bytes = av_Preferences_Serialize(recs);
    std::string tmp = gPrefs_fsSpec + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EACCES ? kPrefsErrPerm : kPrefsErrIo;
    bool ok = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), gPrefs_fsSpec.c_str()) != 0) {
        unlink(tmp.c_str());
        return kPrefsErrIo;
    }
    int dfd = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// Holds the save lock for one operation.
struct Lock {
    int fd = -1;
    Lock()
    {
        std::string path = gPrefs_fsSpec + ".lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
            gPrefs_ResFileRefNum = fd;
        }
    }
    ~Lock()
    {
        if (fd >= 0) close(fd);
        gPrefs_ResFileRefNum = 0;
    }
};

// Reads the records under the lock; a damaged file gives none. Negative
// when the file exists but cannot be read.
int32_t load(std::vector<Record>* recs)
{
    std::vector<uint8_t> f;
    int32_t r = read_file(&f);
    recs->clear();
    if (r < 0) return r;
    if (r == 1) av_Preferences_Parse(f.data(), f.size(), recs);
    return 0;
}

std::vector<Record>::iterator find(std::vector<Record>& recs, uint32_t type, int16_t id)
{
    return std::find_if(recs.begin(), recs.end(), [&](const Record& r) { return r.type == type && r.id == id; });
}

}  // namespace

bool av_Preferences_Exists()
{
    std::string dir = folder();
    if (dir.empty()) return false;
    mkdir(dir.c_str(), 0700);
    gPrefs_fsSpec = dir + "/" + kFileName;
    struct stat st;
    return stat(gPrefs_fsSpec.c_str(), &st) == 0;
}

int32_t av_Preferences_New()
{
    if (gPrefs_fsSpec.empty()) av_Preferences_Exists();
    if (gPrefs_fsSpec.empty()) return kPrefsErrIo;
    Lock lock;
    return replace_file({});
}

void av_Preferences_Initialize()
{
    gPrefs_ResFileRefNum = 0;
    if (!av_Preferences_Exists()) av_Preferences_New();
}

bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id)
{
    out->clear();
    av_Preferences_Exists();
    std::vector<Record> recs;
    if (load(&recs) != 0) return false;
    auto it = find(recs, type, id);
    if (it == recs.end()) return false;
    *out = it->data;
    return true;
}

int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char* name)
{
    if (len > kMaxRecord) return kPrefsErrIo;
    av_Preferences_Exists();
    if (gPrefs_fsSpec.empty()) return kPrefsErrIo;
    Lock lock;
    std::vector<Record> recs;
    int32_t r = load(&recs);
    if (r != 0) return r;
    auto it = find(recs, type, id);
    if (it != recs.end()) recs.erase(it);
    if (recs.size() >= 0xFFFF) return kPrefsErrIo;
    recs.push_back(Record{type, id, name ? std::string(name).substr(0, 255) : std::string(),
                          std::vector<uint8_t>(data, data + len)});
    return replace_file(recs);
}

void av_Preferences_DeleteResource(uint32_t type, int16_t id)
{
    if (!av_Preferences_Exists()) return;
    Lock lock;
    std::vector<Record> recs;
    if (load(&recs) != 0) return;
    auto it = find(recs, type, id);
    if (it == recs.end()) return;
    recs.erase(it);
    replace_file(recs);
}
