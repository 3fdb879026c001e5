// The checks before a server serves (see srv_start_checks.h). Each says
// what is wrong in one line, with the system's reason where there is one,
// so an operator sees at start what would otherwise fail later: every
// authenticated request on a wrong *_DB_PASS, lines lost to a log that
// cannot be written, a port taken by another program.
#include "servers/host/srv_start_checks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/tkt_ak_lu.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_wipe.h"
#include "db/record_db.h"
#include "host/file_root.h"
#include "platform/log.h"

namespace {

constexpr char kLockName[] = "lock";
constexpr char kAkCheckName[] = "ak_lu_check";
constexpr char kStorageKeyName[] = "cim_storage.key";
constexpr char kVolumePrefix[] = "Dornak:";   // the data volume's name in the stores' paths
constexpr off_t kStorageKeySize = 16;
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

std::vector<int> g_locks;
FILE* g_log_file = nullptr;

bool refuse(const char* line)
{
    fprintf(stderr, "dornak-server: %s\n", line);
    return false;
}

void file_sink(int32_t, const unsigned char* line)
{
    if (line == nullptr || g_log_file == nullptr) return;
    fprintf(g_log_file, "%.*s\n", static_cast<int>(line[0]), reinterpret_cast<const char*>(line + 1));
    fflush(g_log_file);
}

void ak_check_value(const uint8_t master[16], uint8_t out[16])
{
    static const uint8_t kLabel[16] = {'d', 'o', 'r', 'n', 'a', 'k', '-', 'a', 'k', '_', 'c', 'h', 'e', 'c', 'k', 1};
    sec_keyhash16(kLabel, master, 16, out);
}

// The process id written in a held lock file, or 0.
long lock_holder(int fd)
{
    char text[24] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    return strtol(text, nullptr, 10);
}

// The data volume's folder holds the check value of this master key.
bool ak_check_matches(const char* folder, const char* tag, const uint8_t master[16])
{
    char line[400];
    int fd = openat(host_file_volume_fd(kHostVolData), kAkCheckName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        snprintf(line, sizeof line, "%s_PATH %s was never provisioned (%s): run dornak-server provision first", tag,
                 folder, strerror(errno));
        return refuse(line);
    }
    uint8_t stored[16], want[16];
    ssize_t n = read(fd, stored, sizeof stored);
    close(fd);
    ak_check_value(master, want);
    uint8_t diff = n == 16 ? 0 : 1;
    for (int i = 0; i < 16; i++) diff = static_cast<uint8_t>(diff | (stored[i] ^ want[i]));
    sec_wipe(want, sizeof want);
    if (diff == 0) return true;
    snprintf(line, sizeof line, "%s_DB_PASS does not open the \"ak_lu\" in %s", tag, folder);
    return refuse(line);
}

// Opens a log for appending, created 0600; one made earlier with a wider
// mode is narrowed to 0600 first, since log lines name users and places.
// -1 with errno set, or with why set when the mode cannot be narrowed.
int open_private_append(const char* path, const char** why)
{
    *why = nullptr;
    int fd = open(path, kAppendFlags, 0600);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : EINVAL;   // st_mode 0: fstat failed
        close(fd);
        errno = err;
        return -1;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        *why = "its mode lets others read it and cannot be made 0600";
        close(fd);
        return -1;
    }
    return fd;
}

bool appendable(const char* path, const char* tag)
{
    if (path[0] == '\0') return true;
    const char* why = nullptr;
    int fd = open_private_append(path, &why);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    char line[400];
    snprintf(line, sizeof line, "%s %s cannot be opened for appending: %s", tag, path,
             why != nullptr ? why : strerror(errno));
    return refuse(line);
}

// Prints the store notes, the line, and what the operator may do.
bool refuse_store(const char* line)
{
    bool notes = srv_store_notes();
    refuse(line);
    if (notes) srv_store_hint();
    return false;
}

void no_sink(int32_t, const unsigned char*) {}

// The folder's "ak_lu" opens and holds an authority key: without one no
// ticket of the domain opens, so a store emptied or cut stops the start.
bool ak_lu_holds_key(const char* folder, const char* tag, const uint8_t master[16])
{
    // The store's own lines wait for the log file, which is not open yet;
    // what matters here is in the notes.
    T_LogSink before = log_set_sink(no_sink);
    T_AkLu* t = tkt_ak_lu_new(kVolumePrefix, "ak_lu", master);
    log_set_sink(before);
    const bool opened = t != nullptr && t->dbh != nullptr;
    const bool any = opened && t->dbh->keys_inserted > 0;
    tkt_ak_lu_delete(t);
    if (any) {
        srv_store_notes();
        return true;
    }
    char line[1200];
    if (opened)
        snprintf(line, sizeof line,
                 "%s_PATH %s: %s/ak_lu.dat holds no authority key: restore it (ak_lu.bak is the copy of "
                 "the last start) or provision again",
                 tag, folder, folder);
    else
        snprintf(line, sizeof line, "%s_PATH %s: %s/ak_lu.dat cannot be opened", tag, folder, folder);
    return refuse_store(line);
}

// The presence server's storage key, when there is one, is whole: a cut key
// would seal stored messages under a key that cannot be made again.
bool storage_key_whole(const char* folder)
{
    struct stat st{};
    int dir = host_file_volume_fd(kHostVolData);
    if (fstatat(dir, kStorageKeyName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;   // none: such messages are refused, as logged at start
        char line[1200];
        snprintf(line, sizeof line, "CIM_PATH %s: %s/%s cannot be read: %s", folder, folder, kStorageKeyName,
                 strerror(errno));
        return refuse(line);
    }
    if (S_ISREG(st.st_mode) && st.st_size == kStorageKeySize) return true;
    char line[1400];
    snprintf(line, sizeof line,
             "CIM_PATH %s: %s/%s is damaged (%lld bytes, not %lld): restore it from a copy; without it the "
             "messages stored under it cannot be read (removing it and provisioning again makes a new one)",
             folder, folder, kStorageKeyName, static_cast<long long>(st.st_size),
             static_cast<long long>(kStorageKeySize));
    return refuse(line);
}

// Binds a socket of our own where the service will listen, and lets it go.
bool bindable(const T_SrvPlace& place, const char* tag)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refuse(strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(place.port);
    a.sin_addr.s_addr = htonl(place.ip);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int err = errno;
    close(fd);
    if (rc == 0) return true;
    char addr[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &a.sin_addr, addr, sizeof addr);
    char line[300];
    if (err == EADDRNOTAVAIL)
        snprintf(line, sizeof line, "%s_IP %s is not an address of this machine: %s", tag, addr, strerror(err));
    else
        snprintf(line, sizeof line, "%s_PORT %u on %s cannot be used: %s", tag, static_cast<unsigned>(place.port),
                 addr, strerror(err));
    return refuse(line);
}

// Makes every missing folder of path (with whole, path itself too; else up
// to its last "/"), each 0700. False after a line naming the folder and the
// system's reason.
bool make_folder(const char* path, bool whole)
{
    char buf[600];
    snprintf(buf, sizeof buf, "%s", path);
    if (!whole) {
        char* slash = strrchr(buf, '/');
        if (slash == nullptr || slash == buf) return true;
        *slash = '\0';
    }
    for (char* p = buf + 1;; p++) {
        bool end = *p == '\0';
        if (!end && *p != '/') continue;
        *p = '\0';
        if (mkdir(buf, 0700) != 0 && errno != EEXIST) {
            char line[700];
            snprintf(line, sizeof line, "the folder %s cannot be made: %s", buf, strerror(errno));
            return refuse(line);
        }
        if (end) return true;
        *p = '/';
    }
}

}  // namespace

const char* srv_service_tag(uint8_t service)
{
    switch (service) {
    case 1: return "UDS";
    case 2: return "CIM";
    case 4: return "CDS";
    default: return "";
    }
}

const char* srv_service_name(uint8_t service)
{
    switch (service) {
    case 1: return "user-directory";
    case 2: return "presence";
    case 4: return "place-directory";
    default: return "";
    }
}

bool srv_folder_lock(const char* folder, const char* tag)
{
    char line[400];
    if (host_file_root_set(folder, nullptr) != 0) {
        snprintf(line, sizeof line, "%s refused: %s", tag, host_file_root_problem());
        return refuse(line);
    }
    int fd = openat(host_file_volume_fd(kHostVolData), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        snprintf(line, sizeof line, "%s %s: the lock file cannot be opened: %s", tag, folder, strerror(errno));
        return refuse(line);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        long holder = lock_holder(fd);
        close(fd);
        if (err == EWOULDBLOCK)
            snprintf(line, sizeof line, "%s %s is in use by process %ld: stop it first", tag, folder, holder);
        else
            snprintf(line, sizeof line, "%s %s cannot be locked: %s", tag, folder, strerror(err));
        return refuse(line);
    }
    char pid[24];
    int n = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(n), 0) != n)
        ttp_os_log("lock: the process id cannot be written into %s\n", folder);
    g_locks.push_back(fd);
    return true;
}

void srv_folder_unlock()
{
    for (int fd : g_locks) close(fd);
    g_locks.clear();
}

bool srv_ak_check_write(const uint8_t master[16])
{
    uint8_t v[16];
    ak_check_value(master, v);
    int fd = openat(host_file_volume_fd(kHostVolData), kAkCheckName,
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && write(fd, v, sizeof v) == static_cast<ssize_t>(sizeof v);
    if (fd >= 0) ok = close(fd) == 0 && ok;
    sec_wipe(v, sizeof v);
    return ok;
}

bool srv_start_checks(const T_SrvConfig* cfg, uint8_t service)
{
    T_SrvConfig copy = *cfg;   // for srv_config_place; wiped on return
    SecWipe wipe_copy(copy);
    const T_SrvPlace* place = srv_config_place(&copy, service);
    const char* tag = srv_service_tag(service);
    char path_tag[16];
    snprintf(path_tag, sizeof path_tag, "%s_PATH", tag);
    if (place == nullptr || place->path[0] == '\0') {
        char line[64];
        snprintf(line, sizeof line, "%s is not configured", path_tag);
        return refuse(line);
    }
    if (!srv_folder_lock(place->path, path_tag)) return false;
    uint8_t master[16];
    srv_config_db_key(place->db_pass, master);
    bool ok = ak_check_matches(place->path, tag, master) && ak_lu_holds_key(place->path, tag, master);
    sec_wipe(master, sizeof master);
    return ok && (service != 2 || storage_key_whole(place->path)) && appendable(copy.log_file, "SRV_LOG_FILE") &&
           (service != 1 || appendable(copy.uds_acc_log, "UDS_ACC_LOG")) && bindable(*place, tag);
}

bool srv_store_notes()
{
    int32_t n = db_damage_count();
    // The stores name their files on the data volume ("Dornak:accounts.dat");
    // the operator knows them by the folder's path.
    const char* root = host_file_volume_root(kHostVolData);
    const std::string folder = std::string(root != nullptr ? root : ".") + "/";
    for (int32_t i = 0; i < n && i < kDbDamageNotes; i++) {
        std::string note = db_damage_note(i);
        for (size_t at = 0; (at = note.find(kVolumePrefix, at)) != std::string::npos; at += folder.size())
            note.replace(at, sizeof kVolumePrefix - 1, folder);
        fprintf(stderr, "dornak-server: %s\n", note.c_str());
    }
    if (n > kDbDamageNotes) fprintf(stderr, "dornak-server: (and %d more such lines in the log)\n", n - kDbDamageNotes);
    db_damage_clear();
    return n > 0;
}

void srv_store_hint()
{
    fprintf(stderr,
            "dornak-server: restore the damaged files, or start again with --accept-damaged-store to open "
            "them as the lines above say (the damaged files are kept)\n");
}

bool srv_make_folders(const T_SrvConfig* cfg)
{
    const char* folders[] = {cfg->uds.path, cfg->cim.path, cfg->cds.path};
    for (const char* f : folders)
        if (f[0] != '\0' && !make_folder(f, true)) return false;
    const char* files[] = {cfg->log_file, cfg->uds_acc_log};
    for (const char* f : files)
        if (f[0] != '\0' && !make_folder(f, false)) return false;
    return true;
}

bool srv_log_start(const char* path)
{
    if (path[0] == '\0') return true;
    const char* why = nullptr;
    int fd = open_private_append(path, &why);
    if (fd < 0) {
        fprintf(stderr, "dornak-server: SRV_LOG_FILE %s cannot be opened for appending: %s\n", path,
                why != nullptr ? why : strerror(errno));
        return false;
    }
    g_log_file = fdopen(fd, "a");
    if (g_log_file == nullptr) {
        close(fd);
        return false;
    }
    log_set_sink(file_sink);
    return true;
}

void srv_log_stop()
{
    if (g_log_file == nullptr) return;
    log_set_sink(nullptr);
    fclose(g_log_file);
    g_log_file = nullptr;
}
