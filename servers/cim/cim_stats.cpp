// Call statistics and log strings. The statistics files (all clients, and
// mobile clients) get one line of 22 numbers per logon, logoff, connect
// request and client report; clients (not guests) append log lines to
// files whose names start with the configured prefix, in the folder
// "log_strings" beneath the base folder: plain names only, at most 16
// files of at most 1 MiB each, opened beneath that folder without
// following links; a line break in the text becomes a space so each
// request stays one line. Main thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/cim/cim_srv.h"

uint8_t g_cim_uu_stats = 0;
FILE* g_cim_all_uu_stats = nullptr;
FILE* g_cim_mobile_uu_stats = nullptr;
char g_cim_log_string_prefix[32] = "";
char g_cim_base_path[256] = "";

namespace {

constexpr uint8_t kPlatformMobile = 2;
constexpr int32_t kLogStringMax = 256;
// Log strings live in a folder of their own beneath the base folder, so no
// name a client sends reaches a store; the folder and each file are bounded.
constexpr const char* kLogFolder = "log_strings";
constexpr int32_t kLogFilesMost = 16;
constexpr off_t kLogFileBytesMost = 1 << 20;
constexpr size_t kLogFileNameMost = 64;

// Report (48 bytes): peer account, peer address, values 1-9, flags, extra 1-3.
struct T_Report {
    uint32_t peer_account = 0;
    uint32_t peer_address = 0;
    uint32_t v[10] = {};   // v[1]..v[9]
    uint8_t flags = 0;
    uint8_t extra[4] = {};   // extra[1]..extra[3]
};

T_Report read_report(const uint8_t* r)
{
    T_Report x;
    x.peer_account = be_get32(r);
    x.peer_address = be_get32(r + 4);
    for (int i = 1; i <= 9; i++) x.v[i] = be_get32(r + 8 + 4 * (i - 1));
    x.flags = r[44];
    x.extra[1] = r[45];
    x.extra[2] = r[46];
    x.extra[3] = r[47];
    return x;
}

// A log file's name: the prefix's letters and then letters, digits, ".",
// "_" or "-", not starting with "."; nothing that could name another
// folder or a hidden file.
bool name_refused(const char* name)
{
    if (name[0] == '\0' || name[0] == '.' || strlen(name) > kLogFileNameMost) return true;
    for (const char* c = name; *c; c++)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_' && *c != '-') return true;
    return false;
}

// The log-string folder beneath the base folder, made when missing; -1
// when it cannot be opened as a folder of its own (a link is refused).
int open_log_folder()
{
    const int base = open(g_cim_base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    if (mkdirat(base, kLogFolder, 0700) != 0 && errno != EEXIST) {
        close(base);
        return -1;
    }
    const int dir = openat(base, kLogFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(base);
    return dir;
}

int32_t entries_in(int dir)
{
    const int copy = dup(dir);
    DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (d == nullptr) {
        if (copy >= 0) close(copy);
        return INT32_MAX;
    }
    int32_t n = 0;
    while (const dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
    closedir(d);
    return n;
}

// The log file, opened for appending beneath the folder without following
// a link; a new one only while the folder holds fewer than the most files.
// -1 when refused.
int open_log_file(int dir, const char* name)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(dir, name, kFlags);
    if (fd < 0 && errno == ENOENT && entries_in(dir) < kLogFilesMost)
        fd = openat(dir, name, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void cim_write_uu_stats(T_CimCu* u, const T_CimCu* peer, const uint8_t* report, int32_t event)
{
    if (!g_cim_uu_stats) return;
    T_Report r;
    uint32_t ev = static_cast<uint32_t>(event);
    if (report != nullptr) {
        r = read_report(report);
        ev = (r.flags & 7u) + 3;
    } else if (peer != nullptr) {
        r.peer_account = peer->tku.account_id;
        r.peer_address = peer->ep.address;
        r.extra[1] = peer->platform;
    }
    char line[400];
    snprintf(line, sizeof line,
             "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u\n", ev, com_local_time(),
             u->tku.account_id, u->ep.address, u->platform, 0u, u->build, r.peer_account, r.peer_address,
             r.extra[1], r.v[1], r.v[2], r.v[4], r.v[3], r.v[5], r.v[6], r.extra[3], r.extra[2], r.v[7], r.v[8],
             r.v[9], r.flags);
    if (g_cim_all_uu_stats != nullptr) {
        fputs(line, g_cim_all_uu_stats);
        fflush(g_cim_all_uu_stats);
    }
    if (u->platform != kPlatformMobile) return;
    if (g_cim_mobile_uu_stats != nullptr) {
        fputs(line, g_cim_mobile_uu_stats);
        fflush(g_cim_mobile_uu_stats);
    }
    if (report != nullptr) {
        const int base = (r.flags & 7u) < 3 ? 0 : 3;
        u->mobile_totals[base] += r.v[2];
        u->mobile_totals[base + 1] += r.v[4];
        u->mobile_totals[base + 2] += r.v[3];
        cim_db_update_user(u, false);
    }
}

void cim_srv_proc_uu_stats(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                           const uint8_t* end)
{
    uint8_t report[kCimStatsLen];
    const bool fits = cim_unpack_uu_stats(body, end, report) <= end;
    com_send_error(tc, msg, kCimS_Ok);
    if (fits) cim_write_uu_stats(u, nullptr, report, kCimStat_Report);
}

void cim_srv_proc_log_string(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* u, const T_ComSt*, const uint8_t* body,
                             const uint8_t* end)
{
    com_send_error(tc, msg, kCimS_Ok);
    if (u->is_guest) return;   // guests make no files on the server
    char name[kLogStringMax + 1] = {}, text[kLogStringMax + 1] = {};
    if (cim_unpack_log_string(body, end, name, sizeof name, text, sizeof text) > end) return;
    if (g_cim_log_string_prefix[0] == '\0' || com_strcasepcmp(name, g_cim_log_string_prefix) != 0) return;
    if (name_refused(name)) {
        ttp_os_log("cim log string file name refused\n");
        return;
    }
    for (char* c = text; *c; c++)
        if (*c == '\r' || *c == '\n') *c = ' ';
    char line[kLogStringMax + 64];
    int n = snprintf(line, sizeof line, "%u,%u,%s\n", com_local_time(), u->tku.account_id, text);
    if (n <= 0) return;
    const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    const int dir = open_log_folder();
    const int fd = dir >= 0 ? open_log_file(dir, name) : -1;
    if (dir >= 0) close(dir);
    if (fd < 0) {
        ttp_os_log("cim log string file %s refused\n", fs8(name));
        return;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size + static_cast<off_t>(length) <= kLogFileBytesMost)
        (void)!write(fd, line, length);
    else
        ttp_os_log("cim log string file %s is full\n", fs8(name));
    close(fd);
}

void cim_log_crm(const uint32_t* c)
{
    ttp_os_log("req rc nf nc fw fw9 %d %d %d %d %d tofw tofw9 tne %d %d %d\n", c[0], c[1], c[2], c[3], c[4], c[5],
               c[6], c[7]);
    ttp_os_log("rep rc rc9 nf nc fw %d %d %d %d %d  tofw tofw9 tne %d %d %d trf frf %d %d\n", c[8], c[9], c[10],
               c[11], c[12], c[13], c[14], c[15], c[16], c[17]);
}
