// Volumes and folder ids of the file service (see file_root.h). Owns the two
// volume roots and the intern table of folder ids; main thread only.
#include "host/file_root.h"

#include <fcntl.h>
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
    int fd = -1;        // the root (O_PATH): ours as checked, a picked one as picked; or -1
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

uid_t g_check_uid = static_cast<uid_t>(-1);   // tests: the user the checks run as

uid_t checked_uid() { return g_check_uid != static_cast<uid_t>(-1) ? g_check_uid : geteuid(); }

constexpr int kMaxLinks = 40;   // links followed on the way to a root, as the kernel allows

// The folders from "/" down to where the walk is, each held open.
struct Walk {
    std::vector<int> fds;
    std::vector<std::string> names;   // where each lies, links resolved
    std::vector<struct stat> stats;
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk()
    {
        for (int fd : fds) close(fd);
    }
    void push(int fd, const std::string& name, const struct stat& st)
    {
        fds.push_back(fd);
        names.push_back(name);
        stats.push_back(st);
    }
    void pop()
    {
        close(fds.back());
        fds.pop_back();
        names.pop_back();
        stats.pop_back();
    }
    std::string below(const std::string& comp) const
    {
        return names.back() == "/" ? "/" + comp : names.back() + "/" + comp;
    }
};

bool shared(const struct stat& st) { return st.st_mode & (S_IWGRP | S_IWOTH); }

// Why an item on the way to a root could be changed by someone else ("" when
// it cannot): the item must be ours or root's, and in a folder that others
// may write (sticky, or it would have been refused) only our own entry is
// taken: anything else there was put there by someone else, who chose what
// it holds or where it leads.
std::string entry_fault(const Walk& w, const std::string& name, const struct stat& st)
{
    char msg[1200];
    uid_t me = checked_uid();
    if (st.st_uid != me && st.st_uid != 0) {
        snprintf(msg, sizeof msg, "%s is owned by another user (uid %u)", name.c_str(),
                 static_cast<unsigned>(st.st_uid));
    } else if (!w.stats.empty() && shared(w.stats.back()) && st.st_uid != me) {
        snprintf(msg, sizeof msg, "%s lies in %s, which other users may write, and is not ours (uid %u)",
                 name.c_str(), w.names.back().c_str(), static_cast<unsigned>(st.st_uid));
    } else if (S_ISDIR(st.st_mode) && shared(st) && !(st.st_mode & S_ISVTX)) {
        snprintf(msg, sizeof msg, "%s may be written by other users (mode %04o)", name.c_str(),
                 static_cast<unsigned>(st.st_mode & 07777));
    } else {
        return std::string();
    }
    return msg;
}

// A name still to walk; make: a folder of that name may be made when it is
// missing (not for the names of a link's target: a dangling link is no
// folder to make, as for mkdir).
struct Name {
    std::string s;
    bool make;
};

// Splits a path into its names; "." and empty ones (from "//") are left out.
void push_names(const std::string& path, bool make, std::vector<Name>* todo)
{
    std::vector<Name> names;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string n = path.substr(at, slash - at);
        if (!n.empty() && n != ".") names.push_back(Name{n, make});
        at = slash + 1;
    }
    // todo is a stack: the next name to walk is at its back.
    todo->insert(todo->end(), names.rbegin(), names.rend());
}

// Takes the link name (open as fd, checked) on the way: its target's names
// are walked next, from "/" when it is absolute. Closes fd. False with *why
// set when it cannot be read or too many links were followed.
bool follow_link(Walk* w, int fd, const std::string& name, int* links, std::vector<Name>* todo, std::string* why)
{
    char target[4096];
    ssize_t n = -1;
    errno = ELOOP;
    // Read through the link's own descriptor: the link checked is the link read.
    if (++*links <= kMaxLinks) n = readlinkat(fd, "", target, sizeof target);
    close(fd);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        *why = name + " cannot be followed: " + strerror(n < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    if (target[0] == '/')
        while (w->fds.size() > 1) w->pop();
    push_names(std::string(target, static_cast<size_t>(n)), false, todo);
    return true;
}

// Opens the name comp in the folder the walk is at, making it (0700) when it
// is missing and may be made; -1 with *why set.
int open_name(const Walk& w, const Name& comp, const std::string& name, struct stat* st, std::string* why)
{
    int fd = openat(w.fds.back(), comp.s.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && comp.make) {
        if (mkdirat(w.fds.back(), comp.s.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = name + " cannot be made: " + strerror(errno);
            return -1;
        }
        fd = openat(w.fds.back(), comp.s.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 || fstat(fd, st) != 0) {
        *why = name + " cannot be opened: " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Why the root folder itself could be changed by others ("" when it cannot):
// it must be ours, and nobody else may write it, sticky or not.
std::string root_fault(const std::string& name, const struct stat& st)
{
    char msg[1200] = "";
    if (st.st_uid != checked_uid()) {
        snprintf(msg, sizeof msg, "%s is owned by another user (uid %u)", name.c_str(),
                 static_cast<unsigned>(st.st_uid));
    } else if (shared(st)) {
        snprintf(msg, sizeof msg, "%s may be written by other users (mode %04o)", name.c_str(),
                 static_cast<unsigned>(st.st_mode & 07777));
    }
    return msg;
}

// Walks from "/" to path, making missing folders and following links, and
// checks every folder and link on the way before using it, so nothing is
// made in, or read from, a folder someone else could change. Answers an
// O_PATH descriptor of the folder, or -1 with *why set.
int open_checked(const std::string& path, std::string* why)
{
    Walk w;
    struct stat st;
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = std::string("/ cannot be opened: ") + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    *why = entry_fault(w, "/", st);
    w.push(fd, "/", st);
    std::vector<Name> todo;
    push_names(path, true, &todo);
    int links = 0;
    while (why->empty() && !todo.empty()) {
        Name comp = todo.back();
        todo.pop_back();
        if (comp.s == "..") {
            if (w.fds.size() > 1) w.pop();
            continue;
        }
        std::string name = w.below(comp.s);
        fd = open_name(w, comp, name, &st, why);
        if (fd < 0) return -1;
        *why = entry_fault(w, name, st);
        if (!why->empty() || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
            if (why->empty()) *why = name + " cannot be opened: " + strerror(ENOTDIR);
            close(fd);
        } else if (S_ISLNK(st.st_mode)) {
            follow_link(&w, fd, name, &links, &todo, why);
        } else {
            w.push(fd, name, st);
        }
    }
    if (why->empty()) *why = root_fault(w.names.back(), w.stats.back());
    if (!why->empty()) return -1;
    fd = w.fds.back();
    w.fds.pop_back();   // handed to the caller, not closed with the walk
    return fd;
}

// Opens and checks a root folder; its descriptor, or -1 with g_problem set
// (to the first refusal of this setting).
int make_root(const char* what, const std::string& path)
{
    std::string why;
    int fd = -1;
    if (path.empty() || path[0] != '/') {
        why = "\"" + path + "\" is not an absolute path";
    } else {
        fd = open_checked(path, &why);
    }
    if (fd >= 0) return fd;
    if (g_problem.empty()) g_problem = std::string("the ") + what + " folder " + path + " is not used: " + why;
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

// Forgets the picked volumes and lets go of our own roots.
static void drop_roots()
{
    g_roots_ready = true;
    g_dirs.clear();
    for (size_t i = kOwnVolumes; i < g_volumes.size(); ++i)
        if (g_volumes[i].fd >= 0) close(g_volumes[i].fd);
    g_volumes.resize(kOwnVolumes);
    for (auto& v : g_volumes) {
        if (v.fd >= 0) close(v.fd);
        v.fd = -1;
        v.root.clear();
    }
}

// Leaves both volumes without a root, so nothing is written anywhere.
static int32_t refuse_roots(const std::string& why)
{
    drop_roots();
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
    drop_roots();
    std::string d = data ? data : "";
    strip_slashes(&d);
    std::string p = prefs ? std::string(prefs) : d + "/.prefs";
    strip_slashes(&p);
    g_problem.clear();
    // A refused root is no volume at all: every path on it fails.
    const char* what[kOwnVolumes] = {"data", "preferences"};
    const std::string* path[kOwnVolumes] = {&d, &p};
    for (size_t i = 0; i < kOwnVolumes; i++) {
        g_volumes[i].fd = make_root(what[i], *path[i]);
        if (g_volumes[i].fd >= 0) g_volumes[i].root = *path[i];
    }
    return g_problem.empty() ? kFileNoErr : kFileDirNotFound;
}

const char* host_file_root_problem() { return g_problem.c_str(); }

void host_file_root_check_uid(long uid) { g_check_uid = static_cast<uid_t>(uid); }

int host_file_volume_fd(int16_t vol)
{
    init_roots();
    Volume* v = find_vol(vol);
    return v ? v->fd : -1;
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
    // Held open like our own roots, so that what lies below resolves from
    // the folder that was picked.
    const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kFileNotFound;
    g_volumes.push_back(Volume{vol, name, root, fd});
    return host_file_colon_from_rel(vol, leaf.c_str(), folder, colon, size) ? kFileNoErr : kFileBadName;
}
