// Volumes and folder ids of the file service (see file_root.h). Owns the two
// volume roots and the intern table of folder ids; main thread only.
#include "host/file_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/file_errors.h"
#include "host/file_path.h"

namespace {

struct Volume {
    int16_t vol;
    std::string name;
    std::string root;   // POSIX folder, no trailing "/"
};

// The two volumes of our own folders, then the picked ones (-3, -4, ...).
std::vector<Volume> g_volumes = {{kHostVolData, HOST_VOL_DATA_NAME, {}}, {kHostVolPrefs, HOST_VOL_PREFS_NAME, {}}};
constexpr size_t kOwnVolumes = 2;
bool g_roots_ready = false;
std::string g_problem;   // why the last root_set refused a root

struct DirEntry {
    int16_t vol;
    std::string rel;
};
// Folder ids from kFirstId upward index this table; ids below are reserved.
constexpr uint32_t kFirstId = 16;
std::vector<DirEntry> g_dirs;

int make_dirs(const std::string& path)
{
    // mkdir -p with 0700 for every folder we create.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
}

// Makes the root folder and checks that only we can change what is in it:
// a root that another user owns, or that group or others may write, could
// have its files swapped under us. 0, or -1 with g_problem set.
int make_root(const char* what, const std::string& path)
{
    char msg[1200];
    if (path.empty() || path[0] != '/') {
        snprintf(msg, sizeof msg, "the %s folder \"%s\" is not an absolute path", what, path.c_str());
    } else if (make_dirs(path) != 0) {
        snprintf(msg, sizeof msg, "the %s folder %s cannot be made: %s", what, path.c_str(), strerror(errno));
    } else {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            snprintf(msg, sizeof msg, "the %s folder %s cannot be read: %s", what, path.c_str(), strerror(errno));
        } else if (st.st_uid != geteuid()) {
            snprintf(msg, sizeof msg, "the %s folder %s is owned by another user (uid %u); it is not used",
                     what, path.c_str(), static_cast<unsigned>(st.st_uid));
        } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            snprintf(msg, sizeof msg, "the %s folder %s may be written by other users (mode %03o); it is not used",
                     what, path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
        } else {
            return 0;
        }
    }
    if (g_problem.empty()) g_problem = msg;
    return -1;
}

// A folder from the environment, without trailing slashes; "" when unset or
// empty. *relative is set when it is given but not absolute.
std::string env_folder(const char* name, bool* relative)
{
    const char* v = getenv(name);
    std::string s = v ? std::string(v) : std::string();
    *relative = !s.empty() && s[0] != '/';
    if (*relative) return std::string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void strip_slashes(std::string* s)
{
    while (s->size() > 1 && s->back() == '/') s->pop_back();
}

void init_roots()
{
    if (!g_roots_ready) host_file_root_from_env();
}

Volume* find_vol(int16_t vol)
{
    for (auto& v : g_volumes)
        if (v.vol == vol) return &v;
    return nullptr;
}

}  // namespace

// Leaves both volumes without a root, so nothing is written anywhere.
static int32_t refuse_roots(const std::string& why)
{
    g_roots_ready = true;
    g_dirs.clear();
    g_volumes.resize(kOwnVolumes);
    for (auto& v : g_volumes) v.root.clear();
    g_problem = why;
    return kFileDirNotFound;
}

int32_t host_file_root_from_env()
{
    // A relative XDG folder is ignored, as XDG asks; a relative DORNAK_HOME
    // would land wherever the program was started, so it is refused. Without
    // an absolute HOME the fallbacks would sit under "/".
    bool relative = false;
    std::string data = env_folder("DORNAK_HOME", &relative);
    if (relative)
        return refuse_roots(std::string("DORNAK_HOME must be an absolute folder, not \"") + getenv("DORNAK_HOME") +
                            "\"");
    std::string home = env_folder("HOME", &relative);
    const char* no_home = relative ? "HOME is not an absolute folder" : "HOME is not set";
    if (data.empty()) {
        std::string xdg = env_folder("XDG_DATA_HOME", &relative);
        if (xdg.empty() && home.empty())
            return refuse_roots(std::string(no_home) + ", so there is no place for the data folder: "
                                "set HOME, or DORNAK_HOME and XDG_CONFIG_HOME");
        data = (xdg.empty() ? home + "/.local/share" : xdg) + "/dornak";
    }
    std::string cfg = env_folder("XDG_CONFIG_HOME", &relative);
    if (cfg.empty() && home.empty())
        return refuse_roots(std::string(no_home) + ", so there is no place for the preferences folder: "
                            "set HOME or XDG_CONFIG_HOME");
    std::string prefs = (cfg.empty() ? home + "/.config" : cfg) + "/dornak";
    return host_file_root_set(data.c_str(), prefs.c_str());
}

int32_t host_file_root_set(const char* data, const char* prefs)
{
    g_roots_ready = true;
    g_dirs.clear();
    g_volumes.resize(kOwnVolumes);
    std::string d = data ? data : "";
    strip_slashes(&d);
    std::string p = prefs ? std::string(prefs) : d + "/.prefs";
    strip_slashes(&p);
    g_problem.clear();
    // A refused root is no volume at all: every path on it fails.
    g_volumes[0].root = make_root("data", d) == 0 ? d : std::string();
    g_volumes[1].root = make_root("preferences", p) == 0 ? p : std::string();
    return g_problem.empty() ? kFileNoErr : kFileDirNotFound;
}

const char* host_file_root_problem() { return g_problem.c_str(); }

const char* host_file_volume_root(int16_t vol)
{
    init_roots();
    Volume* v = find_vol(vol);
    return (v && !v->root.empty()) ? v->root.c_str() : nullptr;
}

const char* host_file_volume_name(int16_t vol)
{
    Volume* v = find_vol(vol);
    return v ? v->name.c_str() : nullptr;
}

int16_t host_file_volume_find(const char* name, size_t len)
{
    for (auto& v : g_volumes)
        if (v.name.size() == len && memcmp(v.name.data(), name, len) == 0) return v.vol;
    return 0;
}

uint32_t host_file_dir_id(int16_t vol, const char* rel)
{
    init_roots();
    if (!rel || !rel[0]) return kHostRootDirId;
    for (size_t i = 0; i < g_dirs.size(); i++)
        if (g_dirs[i].vol == vol && g_dirs[i].rel == rel) return kFirstId + static_cast<uint32_t>(i);
    g_dirs.push_back({vol, rel});
    return kFirstId + static_cast<uint32_t>(g_dirs.size() - 1);
}

int32_t host_file_dir_rel(int16_t vol, uint32_t id, char* rel, size_t size)
{
    if (size == 0) return kFileDirNotFound;
    const std::string* s = nullptr;
    static const std::string empty;
    if (id == kHostRootDirId && find_vol(vol)) {
        s = &empty;
    } else if (id >= kFirstId && id - kFirstId < g_dirs.size() && g_dirs[id - kFirstId].vol == vol) {
        s = &g_dirs[id - kFirstId].rel;
    }
    if (!s || s->size() >= size) return kFileDirNotFound;
    memcpy(rel, s->c_str(), s->size() + 1);
    return kFileNoErr;
}

namespace {

// The canonical form of posix: the item itself, or (when it may be missing)
// its canonical folder and its name. Empty when neither exists.
std::string canonical(const char* posix, bool must_exist)
{
    if (char* r = realpath(posix, nullptr)) {
        std::string s(r);
        free(r);
        return s;
    }
    if (must_exist || errno != ENOENT) return std::string();
    std::string p(posix);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return std::string();
    char* r = realpath(dir.c_str(), nullptr);
    if (!r) return std::string();
    std::string s(r);
    free(r);
    return (s == "/" ? s : s + "/") + leaf;
}

// Whether path lies inside root (or is root); rel gets the rest.
bool under(const std::string& root, const std::string& path, std::string* rel)
{
    if (root.empty()) return false;
    if (path == root) {
        rel->clear();
        return true;
    }
    std::string prefix = root == "/" ? root : root + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    *rel = path.substr(prefix.size());
    return true;
}

}  // namespace

int32_t host_file_pick(const char* posix, bool must_exist, char* colon, size_t size)
{
    init_roots();
    if (!posix || !posix[0]) return kFileNotFound;
    std::string path = canonical(posix, must_exist);
    if (path.empty()) return kFileNotFound;
    struct stat st;
    bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Under a volume already (our own folders first, then earlier picks).
    std::string rel;
    for (auto& v : g_volumes)
        if (under(v.root, path, &rel))
            return host_file_colon_from_rel(v.vol, rel.c_str(), folder, colon, size) ? kFileNoErr : kFileBadName;
    // A new volume: the folder that holds the item.
    size_t slash = path.rfind('/');
    std::string root = slash == 0 ? "/" : path.substr(0, slash);
    std::string leaf = path.substr(slash + 1);   // empty for "/" itself
    if (g_volumes.size() - kOwnVolumes >= size_t(kHostPickedMax)) return kFileNoVolume;
    std::string base = root == "/" ? "Root" : root.substr(root.rfind('/') + 1);
    for (char& c : base)
        if (c == ':') c = '/';   // a colon inside a name is a "/" in colon paths
    std::string name = base;
    for (int n = 2; host_file_volume_find(name.data(), name.size()) != 0; ++n) name = base + " " + std::to_string(n);
    int16_t vol = static_cast<int16_t>(-1 - static_cast<int>(g_volumes.size()));
    g_volumes.push_back(Volume{vol, name, root});
    return host_file_colon_from_rel(vol, leaf.c_str(), folder, colon, size) ? kFileNoErr : kFileBadName;
}
