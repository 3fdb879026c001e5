// The desktop's applications (see ui_desktop_apps.h). Desktop entries and
// mimeapps.list are read afresh on every question: they are small, and the
// user may install or choose applications while the program runs.
#include "host/ui/ui_desktop_apps.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Turns the XDG folders and their desktop entries into answers about which application handles a
// MIME type, and starts that application directly, without a shell. A lookup runs from
// mimeapps.list associations to an id, from the id through ui_desktop_app to the first readable
// entry file, and from its Exec line through ui_desktop_split_exec to an argv that spawn starts or
// records. Folder order carries precedence throughout, so the helpers keep it and the callers stop
// at the first match. The state that outlives a call is the recorder, the started children and the
// last pid, none of it locked.
extern char** environ;

namespace {

bool g_recording = false;
std::vector<std::vector<std::string>> g_launched;
// Started processes not yet seen to have ended; reap drops them, so the list must hold each pid
// until it is waited for.
std::vector<pid_t> g_children;
pid_t g_last_pid = 0;

// A longer file is cut here without an error, so keys past the first 65536 bytes are not seen.
constexpr size_t kEntryBytesMax = 64 * 1024;   // a desktop entry or list file read at most
constexpr size_t kListNameMax = 63;

// A variable that is set but empty counts as unset, so an empty XDG_DATA_HOME falls back rather
// than yielding paths that begin at the root.
std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = getenv(name);
    return v && v[0] ? std::string(v) : fallback;
}
std::string home() { return env_or("HOME", "/"); }

// Empty pieces are dropped: "image/png;image/gif;" gives two types, and a doubled ":" in a folder
// list adds no empty folder.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Data folders, most important first.
std::vector<std::string> data_dirs()
{
    std::vector<std::string> out{env_or("XDG_DATA_HOME", home() + "/.local/share")};
    for (auto& d : split(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) out.push_back(d);
    return out;
}
// Same shape as data_dirs: the user's own folder comes before the system's, so a user's choice in
// mimeapps.list is met first.
std::vector<std::string> config_dirs()
{
    std::vector<std::string> out{env_or("XDG_CONFIG_HOME", home() + "/.config")};
    for (auto& d : split(env_or("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) out.push_back(d);
    return out;
}

// Fills out with at most kEntryBytesMax bytes. The buffer is sized to the limit first and then
// shrunk to what was really read, so a short file leaves no padding behind.
bool read_small(const std::string& path, std::string* out)
{
    // Regular files only: a pipe or device would never end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(kEntryBytesMax, '\0');
    f.read(out->data(), std::streamsize(kEntryBytesMax));
    out->resize(size_t(f.gcount()));
    return true;
}

// The lines of one group of an ini-style file, as key and value.
std::vector<std::pair<std::string, std::string>> group(const std::string& text, const char* name)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A header has to match in full, so "[Desktop Action new]" ends the "Desktop Entry"
            // group and its own Exec line cannot replace the main one.
            inside = line == std::string("[") + name + "]";
            continue;
        }
        size_t eq = line.find('=');
        // Only the first "=" splits the line: "Exec=env A=1 run" gives the key "Exec" and the
        // value "env A=1 run". Repeated keys are all kept, in file order.
        if (inside && eq != std::string::npos) out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return out;
}

// Ids are appended to folder paths, so a slash is refused to keep the lookup inside the
// applications folder. More than 8 characters are required because ".desktop" alone is 8 and would
// leave no name.
bool valid_id(const std::string& id)
{
    return !id.empty() && id.size() <= 255 && id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0 &&
           id.find('/') == std::string::npos && id[0] != '.';
}

// Builds the entry in a local and copies it to out only on success, so a refused entry leaves the
// caller's object as it was. When a key occurs twice the later value wins; a localized key such as
// "Name[de]" is a different key and is ignored.
bool load_entry(const std::string& path, const std::string& id, UiDesktopApp* out)
{
    std::string text;
    if (!read_small(path, &text)) return false;
    UiDesktopApp app;
    app.id = id;
    app.path = path;
    bool hidden = false, is_app = false;
    for (auto& [k, v] : group(text, "Desktop Entry")) {
        if (k == "Name") app.name = v;
        else if (k == "Exec") app.exec = v;
        else if (k == "MimeType") app.mime_types = split(v, ';');
        else if (k == "Type") is_app = v == "Application";
        else if (k == "Hidden" || k == "NoDisplay") hidden = hidden || (k == "Hidden" && v == "true");
    }
    // Only Hidden=true hides an entry here; NoDisplay does not, so such an application can still
    // be found and started.
    if (hidden || !is_app || app.exec.empty()) return false;
    if (app.name.empty()) app.name = id.substr(0, id.size() - 8);
    *out = app;
    return true;
}

// Every installed entry, the first of each id in the search order.
std::vector<UiDesktopApp> all_entries()
{
    std::vector<UiDesktopApp> out;
    std::vector<std::string> seen;
    for (const std::string& d : data_dirs()) {
        std::string folder = d + "/applications";
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            std::string id = e->d_name;
            if (!valid_id(id)) continue;
            bool dup = false;
            for (auto& s : seen) dup = dup || s == id;
            if (dup) continue;
            // The id is noted before the entry is loaded, so a hidden or unusable entry in an
            // earlier folder also masks the same id in later ones. That is how a user's
            // Hidden=true copy switches off a system application.
            seen.push_back(id);
            UiDesktopApp app;
            if (load_entry(folder + "/" + id, id, &app)) out.push_back(app);
        }
        closedir(dir);
    }
    return out;
}

// mimeapps.list files, most important first.
std::vector<std::string> mimeapps_files()
{
    std::vector<std::string> out;
    for (auto& d : config_dirs()) out.push_back(d + "/mimeapps.list");
    for (auto& d : data_dirs()) out.push_back(d + "/applications/mimeapps.list");
    return out;
}

// Gathers the ids for one type across the list files, in order of precedence. The result may hold
// duplicates and ids that are not installed; callers check each one with ui_desktop_app.
std::vector<std::string> associations(const char* group_name, const std::string& mime)
{
    std::vector<std::string> out;
    for (const std::string& f : mimeapps_files()) {
        std::string text;
        if (!read_small(f, &text)) continue;
        for (auto& [k, v] : group(text, group_name))
            if (k == mime)
                for (auto& id : split(v, ';')) out.push_back(id);
    }
    return out;
}

bool starts(const std::string& head, const char* magic, size_t n) { return head.size() >= n && memcmp(head.data(), magic, n) == 0; }

std::string head_of(const char* posix, size_t n)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the path turn out to be a pipe.
    int fd = open(posix, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) fd = open(posix, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string out(n, '\0');
    ssize_t got = read(fd, out.data(), n);
    close(fd);
    // A failed read gives an empty head, which matches none of the starts tested later.
    out.resize(got > 0 ? size_t(got) : 0);
    return out;
}

// Looks at the last path component only, so a dot in a folder name does not count. "a.tar.GZ"
// gives "gz", while ".bashrc" and a name without a dot give "".
std::string lower_ext(const char* posix)
{
    const char* slash = strrchr(posix, '/');
    const char* name = slash ? slash + 1 : posix;
    const char* dot = strrchr(name, '.');
    if (!dot || dot == name) return {};
    std::string e = dot + 1;
    for (char& c : e) c = char(tolower(static_cast<unsigned char>(c)));
    return e;
}

std::string mime_of(const char* posix)
{
    static QMimeDatabase db;
    return db.mimeTypeForFile(QString::fromLocal8Bit(posix)).name().toStdString();
}

// Collects ended children so they do not stay as zombies. waitpid returns 0 only while the child
// still runs; a pid or an error both mean there is nothing left to wait for. After an erase the
// index stays put, because the next child has moved into its place.
void reap()
{
    for (size_t i = 0; i < g_children.size();) {
        if (waitpid(g_children[i], nullptr, WNOHANG) == 0) {
            i++;
            continue;
        }
        g_children.erase(g_children.begin() + long(i));
    }
}

// The single point through which programs start. Returns 0 or an errno value; while recording, the
// argv is stored and no process is made.
int spawn(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return EINVAL;
    // Cleared before the recorder branch, so a recorded launch reports pid 0 and not that of an
    // earlier process.
    g_last_pid = 0;
    if (g_recording) {
        g_launched.push_back(argv);
        return 0;
    }
    reap();
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the call.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // Searches PATH when the program name has no slash, and returns the error number itself, not
    // through errno.
    int r = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (r == 0) g_children.push_back(pid), g_last_pid = pid;
    return r;
}

}  // namespace

bool ui_desktop_is_executable(const char* posix)
{
    struct stat st;
    if (stat(posix, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // One exec bit is enough, whoever it is for: mode 0601 counts even when this user could not
    // run the file.
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    const std::string head = head_of(posix, 64);
    const std::string ext = lower_ext(posix);
    if (starts(head, "\x7f" "ELF", 4) || starts(head, "#!", 2)) return true;
    if (ext == "desktop" || ext == "appimage" || ext == "jar") return true;
    if (head.find("[Desktop Entry]") != std::string::npos) return true;
    const std::string mime = mime_of(posix);
    if (mime == "application/x-java-archive" || mime == "application/x-desktop" ||
        mime == "application/x-executable" || mime == "application/x-sharedlib" ||
        mime == "application/x-shellscript" || mime == "application/vnd.appimage")
        return true;
    // A Windows program counts only if something here would run it, so this goes on to ask for a
    // registered handler, first under the usual types and then under the file's own detected type.
    const bool windows = starts(head, "MZ", 2) || ext == "exe" || ext == "msi" || ext == "com" || ext == "bat" ||
                         ext == "cmd" || ext == "scr" || ext == "lnk";
    if (windows) {
        for (const char* m : {"application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
                              "application/x-ole-storage", "application/x-bat", "application/x-ms-shortcut"})
            if (!ui_desktop_default_app(m).empty()) return true;
        if (!ui_desktop_default_app(mime).empty()) return true;
    }
    return false;
}

bool ui_desktop_query(const char* posix, UiDesktopItem* out)
{
    *out = UiDesktopItem{};
    // stat follows links, so a link to a folder reports as a folder and a dangling link as not
    // existing. On false, out holds the defaults set above.
    struct stat st;
    // Pipes, devices and sockets are nothing to open.
    if (!posix || stat(posix, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
    out->exists = true;
    out->folder = S_ISDIR(st.st_mode);
    out->extension = lower_ext(posix).substr(0, 15);
    out->mime = out->folder ? "inode/directory" : mime_of(posix);
    out->executable = !out->folder && ui_desktop_is_executable(posix);
    return true;
}

bool ui_desktop_app(const std::string& id, UiDesktopApp* out)
{
    if (!valid_id(id)) return false;
    for (const std::string& d : data_dirs()) {
        std::string path = d + "/applications/" + id;
        // The search ends at the first readable file even when load_entry then refuses it, so a
        // hidden entry in the user's folder is not bypassed by a visible one in a system folder.
        if (access(path.c_str(), R_OK) == 0) return load_entry(path, id, out);
    }
    return false;
}

std::string ui_desktop_default_app(const std::string& mime)
{
    if (mime.empty()) return {};
    UiDesktopApp app;
    // An id in the list whose application is not installed is passed over:
    // "missing.desktop;b.desktop" gives b.desktop.
    for (auto& id : associations("Default Applications", mime))
        if (ui_desktop_app(id, &app)) return id;
    // No listed default is usable, so the first added association or entry declaring the type
    // stands in.
    auto all = ui_desktop_apps_for(mime);
    return all.empty() ? std::string() : all[0];
}

std::vector<std::string> ui_desktop_apps_for(const std::string& mime)
{
    std::vector<std::string> out;
    // Keeps the first position of an id and drops those that do not load, so the order of the
    // calls below is the order of preference.
    auto add = [&](const std::string& id) {
        for (auto& x : out)
            if (x == id) return;
        UiDesktopApp app;
        if (ui_desktop_app(id, &app)) out.push_back(id);
    };
    // Removals are checked only against the types that entries declare themselves; an id named
    // under Default or Added Associations is kept.
    const std::vector<std::string> removed = associations("Removed Associations", mime);
    auto allowed = [&](const std::string& id) {
        for (auto& r : removed)
            if (r == id) return false;
        return true;
    };
    for (auto& id : associations("Default Applications", mime)) add(id);
    for (auto& id : associations("Added Associations", mime)) add(id);
    for (auto& app : all_entries())
        for (auto& m : app.mime_types)
            if (m == mime && allowed(app.id)) add(app.id);
    return out;
}

// Walks the line once, building one argument per pass of the outer loop. Substituted text is
// appended and not scanned again, so spaces or quotes in the item or the name cannot split an
// argument. On false, argv may hold the arguments gathered so far and must not be used.
bool ui_desktop_split_exec(const std::string& exec, const UiDesktopApp& app, const char* item,
                           std::vector<std::string>* argv)
{
    argv->clear();
    // A NUL would cut its argument short on the way to the program.
    if (exec.find('\0') != std::string::npos) return false;
    bool took_file = false;
    size_t i = 0;
    const size_t n = exec.size();
    while (i < n) {
        while (i < n && (exec[i] == ' ' || exec[i] == '\t')) i++;
        if (i >= n) break;
        std::string arg;
        bool drop = false;   // a lone file code with no item
        // Start of the raw argument, needed later to tell whether a field code is the whole of it.
        size_t start = i;
        while (i < n && exec[i] != ' ' && exec[i] != '\t') {
            char c = exec[i];
            if (c == '"') {
                i++;
                bool closed = false;
                while (i < n) {
                    if (exec[i] == '"') {
                        closed = true;
                        i++;
                        break;
                    }
                    // Inside quotes a backslash escapes only these four characters and otherwise
                    // stays as text. strchr would also match a NUL, but the line is known to hold
                    // none.
                    if (exec[i] == '\\' && i + 1 < n && strchr("\"`$\\", exec[i + 1])) i++;
                    if (exec[i] == '%') {
                        if (i + 1 < n && exec[i + 1] == '%') i++;
                        else return false;   // no field codes inside quotes
                    }
                    arg += exec[i++];
                }
                if (!closed) return false;
                // Quoted text may continue into bare text: a"b c"d becomes the one argument "ab
                // cd".
                continue;
            }
            if (c == '%') {
                if (i + 1 >= n) return false;
                char code = exec[i + 1];
                i += 2;
                switch (code) {
                case '%': arg += '%'; break;
                case 'f': case 'F': case 'u': case 'U': {
                    // i is already past the code, so a lone "%f" has i - start == 2 with a blank
                    // or the end next. "--file=%f" gives 9 and fails, and "%f;" fails on the
                    // following character.
                    const bool alone = i - start == 2 && (i >= n || exec[i] == ' ' || exec[i] == '\t');
                    if (!alone || took_file) return false;
                    took_file = true;
                    if (item) arg = item;
                    else drop = true;
                    break;
                }
                case 'c': arg += app.name; break;
                case 'k': arg += app.path; break;
                case 'i': case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break;
                default: return false;
                }
                continue;
            }
            // Outside quotes a backslash makes the next character plain text, even a blank or "%";
            // one at the very end of the line stays as it is.
            if (c == '\\' && i + 1 < n) i++;
            arg += exec[i++];
        }
        // A lone code that stands for nothing (%i) leaves no argument.
        const bool empty_code = i - start == 2 && exec[start] == '%' && arg.empty();
        // An explicit "" is still passed on as an empty argument, because its raw text starts with
        // a quote and not with "%".
        if (!drop && !empty_code) argv->push_back(arg);
    }
    if (argv->empty()) return false;
    // A line with no file code would start the application without the item, so it is refused
    // rather than dropping the item silently.
    if (item && !took_file) return false;
    return true;
}

int ui_desktop_open_with(const std::string& id, const char* posix)
{
    UiDesktopApp app;
    if (!ui_desktop_app(id, &app)) return ENOENT;
    std::vector<std::string> argv;
    if (!ui_desktop_split_exec(app.exec, app, posix, &argv)) return EINVAL;
    return spawn(argv);
}

int ui_desktop_last_pid() { return g_last_pid; }

int ui_desktop_run(const char* posix)
{
    // An absolute path contains a slash, which keeps posix_spawnp from looking the name up in
    // PATH.
    if (!posix || posix[0] != '/') return EINVAL;
    return spawn({posix});
}

int ui_desktop_open_folder(const char* posix)
{
    std::string id = ui_desktop_default_app("inode/directory");
    if (id.empty()) return ENOENT;
    return ui_desktop_open_with(id, posix);
}

void ui_desktop_recorder_on() { g_recording = true; }
void ui_desktop_recorder_off() { g_recording = false; }
// Refers to the live list: later recorded launches and a clear show through it. Turning the
// recorder off keeps what was recorded.
const std::vector<std::vector<std::string>>& ui_desktop_launched() { return g_launched; }
void ui_desktop_launched_clear() { g_launched.clear(); }

std::string ui_desktop_list_parse(const char* bytes, size_t size)
{
    // bytes need no terminator. The 512-byte limit leaves room for blanks around an id, which
    // itself may have at most 255 characters.
    size_t end = 0;
    while (end < size && end < 512 && bytes[end] != '\n' && bytes[end] != '\0') end++;
    std::string id = trim(std::string(bytes, end));
    // Trimming has removed the outer tabs and carriage returns, so a control character found here
    // sits inside the id.
    for (char c : id)
        if (static_cast<unsigned char>(c) < 0x20) return {};
    return valid_id(id) ? id : std::string();
}

// Ids come in the folder's own reading order, which is not sorted, and each is returned once even
// if several files name it.
std::vector<std::string> ui_desktop_list_read(const char* folder_posix)
{
    std::vector<std::string> out;
    DIR* dir = opendir(folder_posix);
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = std::string(folder_posix) + "/" + name;
        std::string id;
        if (lower_ext(path.c_str()) == "desktop") {
            // A desktop entry placed here itself names its own id.
            id = valid_id(name) ? name : std::string();
        } else {
            std::string text;
            if (read_small(path, &text)) id = ui_desktop_list_parse(text.data(), text.size());
        }
        if (id.empty()) continue;
        bool dup = false;
        for (auto& x : out) dup = dup || x == id;
        if (!dup) out.push_back(id);
    }
    closedir(dir);
    return out;
}

// Turns the display name into a file name, then tries the numbered suffixes until a new file can
// be created. The id is checked first, so a bad one creates nothing.
std::string ui_desktop_list_add(const char* folder_posix, const std::string& display_name, const std::string& id)
{
    if (!valid_id(id)) return {};
    std::string base = display_name;
    for (char& c : base)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // Keeps the file from being a dotfile and gives an empty name something to stand on: ".x"
    // becomes "_.x".
    if (base.empty() || base[0] == '.') base = "_" + base;
    for (int k = 1; k <= 14; k++) {
        std::string suffix = k == 1 ? " alias" : " alias " + std::to_string(k);
        // The base is cut, never the suffix, so the numbers stay distinct for long names: " alias"
        // leaves 57 bytes of the 63, " alias 14" leaves 54.
        std::string name = base.substr(0, kListNameMax - suffix.size()) + suffix;
        std::string path = std::string(folder_posix) + "/" + name;
        // O_EXCL makes the existence test and the creation one step, so an existing file is not
        // overwritten. Only EEXIST moves on to the next number; another error would most likely
        // repeat.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        std::string line = id + "\n";
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
        // close comes first in the condition so that it runs even after a failed write. It can
        // report a write error too, and then the incomplete file is removed.
        ok = close(fd) == 0 && ok;
        if (!ok) {
            unlink(path.c_str());
            return {};
        }
        return name;
    }
    return {};
}
