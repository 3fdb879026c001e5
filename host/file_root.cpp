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

namespace {

struct Volume {
    int16_t vol;
    const char* name;
    std::string root;   // POSIX folder, no trailing "/"
};

Volume g_volumes[] = {{kHostVolData, HOST_VOL_DATA_NAME, {}},
                      {kHostVolPrefs, HOST_VOL_PREFS_NAME, {}}};
bool g_roots_ready = false;

struct DirEntry {
    int16_t vol;
    std::string rel;
};
// Folder ids from kFirstId upward index this table; ids below are reserved.
constexpr uint32_t kFirstId = 16;
std::vector<DirEntry> g_dirs;

// Why the roots could not be set, for the user; empty after a success.
std::string g_root_error;

// mkdir -p with 0700 for every folder we create. On failure, says in
// g_root_error which folder (what names it) could not be made and why.
int make_dirs(const std::string& path, const char* what)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                g_root_error = std::string("the ") + what + " " + path + " cannot be made: " + part + ": " +
                               strerror(errno);
                return -1;
            }
        }
    }
    struct stat st;
    int err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err == 0) return 0;
    g_root_error = std::string("the ") + what + " " + path + " cannot be made: " + strerror(err);
    return -1;
}

// Makes the root folder and checks that only we can change what is in it:
// a root that another user owns, or that group or others may write, could
// have its files swapped under us. 0, or -1 with g_root_error set (the first
// refusal wins).
int make_root(const char* what, const std::string& path)
{
    std::string why;
    std::string folder = std::string("the ") + what + " folder";
    if (path.empty() || path[0] != '/') {
        why = folder + " \"" + path + "\" is not an absolute folder";
    } else {
        std::string earlier = g_root_error;
        if (make_dirs(path, (std::string(what) + " folder").c_str()) != 0) {
            why = g_root_error;
            g_root_error = earlier;
        } else {
            struct stat st;
            char msg[64];
            if (stat(path.c_str(), &st) != 0) {
                why = folder + " " + path + " cannot be read: " + strerror(errno);
            } else if (st.st_uid != geteuid()) {
                snprintf(msg, sizeof msg, " (uid %u)", static_cast<unsigned>(st.st_uid));
                why = folder + " " + path + " is owned by another user" + msg + "; it is not used";
            } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
                snprintf(msg, sizeof msg, " (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
                why = folder + " " + path + " may be written by other users" + msg + "; it is not used";
            } else {
                return 0;
            }
        }
    }
    if (g_root_error.empty()) g_root_error = why;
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
    for (auto& v : g_volumes) v.root.clear();
    g_root_error = why;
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

const char* host_file_root_error() { return g_root_error.c_str(); }

int32_t host_file_root_set(const char* data, const char* prefs)
{
    g_roots_ready = true;
    g_dirs.clear();
    std::string d = data ? data : "";
    strip_slashes(&d);
    std::string p = prefs ? std::string(prefs) : d + "/.prefs";
    strip_slashes(&p);
    g_root_error.clear();
    // A refused root is no volume at all: every path on it fails.
    g_volumes[0].root = make_root("data", d) == 0 ? d : std::string();
    g_volumes[1].root = make_root("preferences", p) == 0 ? p : std::string();
    return g_root_error.empty() ? kFileNoErr : kFileDirNotFound;
}

const char* host_file_volume_root(int16_t vol)
{
    init_roots();
    Volume* v = find_vol(vol);
    return (v && !v->root.empty()) ? v->root.c_str() : nullptr;
}

const char* host_file_volume_name(int16_t vol)
{
    Volume* v = find_vol(vol);
    return v ? v->name : nullptr;
}

int16_t host_file_volume_find(const char* name, size_t len)
{
    for (auto& v : g_volumes)
        if (strlen(v.name) == len && memcmp(v.name, name, len) == 0) return v.vol;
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
