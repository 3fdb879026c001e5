// Call statistics and log strings. The statistics files (all clients, and
// mobile clients) get one line of 22 numbers per logon, logoff, connect
// request and client report; clients append log lines to files whose names
// start with the configured prefix, inside the base folder only: a name
// with a path separator or a parent-folder component is refused, and a
// line break in the text becomes a space so each request stays one line.
// Main thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/cim/cim_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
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

bool name_refused(const char* name)
{
    if (strchr(name, '/') != nullptr) return true;
    for (const char* c = name; (c = strstr(c, "..")) != nullptr; c += 2) {
        const bool starts = c == name || c[-1] == '/';
        const bool ends = c[2] == '\0' || c[2] == '/';
        if (starts && ends) return true;
    }
    return false;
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
    char name[kLogStringMax + 1] = {}, text[kLogStringMax + 1] = {};
    if (cim_unpack_log_string(body, end, name, sizeof name, text, sizeof text) > end) return;
    if (g_cim_log_string_prefix[0] == '\0' || com_strcasepcmp(name, g_cim_log_string_prefix) != 0) return;
    if (name_refused(name)) {
        ttp_os_log("cim log string file name refused\n");
        return;
    }
    for (char* c = text; *c; c++)
        if (*c == '\r' || *c == '\n') *c = ' ';
    char path[sizeof g_cim_base_path + kLogStringMax + 2];
    snprintf(path, sizeof path, "%s/%s", g_cim_base_path, name);
    path[255] = '\0';   // paths are cut at 255 characters
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[kLogStringMax + 64];
    int n = snprintf(line, sizeof line, "%u,%u,%s\n", com_local_time(), u->tku.account_id, text);
    if (n > 0) (void)!write(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    close(fd);
}

void cim_log_crm(const uint32_t* c)
{
    ttp_os_log("req rc nf nc fw fw9 %d %d %d %d %d tofw tofw9 tne %d %d %d\n", c[0], c[1], c[2], c[3], c[4], c[5],
               c[6], c[7]);
    ttp_os_log("rep rc rc9 nf nc fw %d %d %d %d %d  tofw tofw9 tne %d %d %d trf frf %d %d\n", c[8], c[9], c[10],
               c[11], c[12], c[13], c[14], c[15], c[16], c[17]);
}
