// The data-usage counters and the network settings (see
// com_settings_files.h). Both files go through the client folder's
// settings files; a missing or short file reads as zeros.
#include "core/com_settings_files.h"

#include <cstring>

#include "net/udp_socket.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/small_files.h"

// Keeps running totals of UDP traffic as whole MiB plus a remainder, and stores them, like the
// network settings, as fixed-size big-endian records. com_ndu_init loads the totals and takes a
// baseline from the byte source; each update adds only the difference since the last reading, so
// it must run before the other counter calls, and after a change of source. Updates feed both sets
// alike and save on request. The network settings keep no state here: each call goes to the file.
T_Ndu g_ndu;

namespace {

const char kNduFile[] = "data_usage";
const char kNsFile[] = "net_settings";
constexpr uint32_t kNduEverySeconds = 60;
constexpr uint32_t kMiBShift = 20;
constexpr uint32_t kMiBMask = 0xFFFFF;
constexpr uint32_t kNsKnown = 12;     // bytes a file must hold to be read
constexpr uint32_t kCapacityAssumed = 1500;

T_NduCounts g_ndu_counts = UDP_GetCounts;

void ndu_write()
{
    // Zeroing supplies the reserved first word, which is not set below.
    uint8_t b[kNduBytes] = {};
    be_put32(b + 4, g_ndu.start_time);
    for (int s = 0; s < 2; s++) {
        uint8_t* p = b + 8 + 16 * s;
        be_put32(p, g_ndu.sent_mib[s]);
        be_put32(p + 4, g_ndu.sent_rest[s]);
        be_put32(p + 8, g_ndu.recv_mib[s]);
        be_put32(p + 12, g_ndu.recv_rest[s]);
    }
    com_cfg_file_write(kNduFile, b, kNduBytes);
}

// Needs *rest below 2^20 and leaves it so, hence the sum cannot overflow: rest 1048575 plus d 2
// gives 1048577, which is one more MiB and rest 1.
void carry(uint32_t* mib, uint32_t* rest, uint32_t d)
{
    *rest += d & kMiBMask;
    *mib += (d >> kMiBShift) + (*rest >> kMiBShift);
    *rest &= kMiBMask;
}

}  // namespace

void com_ndu_set_counts(T_NduCounts counts) { g_ndu_counts = counts ? counts : UDP_GetCounts; }

void com_ndu_init()
{
    memset(&g_ndu, 0, sizeof g_ndu);
    uint8_t b[kNduBytes];
    if (com_cfg_file_read(kNduFile, b, kNduBytes) < static_cast<int32_t>(kNduBytes)) {
        g_ndu.start_time = com_local_time();
    } else {
        g_ndu.start_time = be_get32(b + 4);
        for (int s = 0; s < 2; s++) {
            const uint8_t* p = b + 8 + 16 * s;
            g_ndu.sent_mib[s] = be_get32(p);
            // Masking restores the bound carry relies on, whatever the file held.
            g_ndu.sent_rest[s] = be_get32(p + 4) & kMiBMask;
            g_ndu.recv_mib[s] = be_get32(p + 8);
            g_ndu.recv_rest[s] = be_get32(p + 12) & kMiBMask;
        }
    }
    // Without this baseline the first update would count all earlier traffic of the source again.
    g_ndu_counts(&g_ndu.last_sent, &g_ndu.last_recv);
    g_ndu.last_update = com_local_time();
}

void com_ndu_maint(uint32_t local_time)
{
    // The signed difference makes a clock that stepped back a little wait instead of saving at
    // once.
    if (static_cast<int32_t>(local_time - g_ndu.last_update) < static_cast<int32_t>(kNduEverySeconds)) return;
    com_ndu_update(1);
}

void com_ndu_update(int32_t write)
{
    uint32_t sent = 0, recv = 0;
    g_ndu_counts(&sent, &recv);
    // The socket's counters wrap at 2^32; the difference does too.
    uint32_t ds = sent - g_ndu.last_sent, dr = recv - g_ndu.last_recv;
    for (int s = 0; s < 2; s++) {
        carry(&g_ndu.sent_mib[s], &g_ndu.sent_rest[s], ds);
        carry(&g_ndu.recv_mib[s], &g_ndu.recv_rest[s], dr);
    }
    g_ndu.last_sent = sent;
    g_ndu.last_recv = recv;
    g_ndu.last_update = com_local_time();
    if (write) ndu_write();
}

void com_ndu_shutdown() { com_ndu_update(1); }

void com_ns_write(uint32_t first, uint32_t second, uint16_t port)
{
    ttp_os_log("com_ns_write udp port %d\n", static_cast<int32_t>(port));
    uint8_t b[kNsBytes] = {};
    // The old record is read first so that its last two bytes survive the rewrite.
    if (com_cfg_file_read(kNsFile, b, kNsBytes) < static_cast<int32_t>(kNsKnown)) memset(b, 0, sizeof b);
    // A nonzero first word switches off the default band in com_ns_read, so a saved 800 stays 800.
    be_put32(b, 1);
    be_put32(b + 4, first);
    be_put32(b + 8, second);
    be_put16(b + 12, port);
    com_cfg_file_write(kNsFile, b, kNsBytes);
}

int32_t com_ns_read(uint32_t* first, uint32_t* second, uint16_t* port)
{
    uint8_t b[kNsBytes] = {};
    if (com_cfg_file_read(kNsFile, b, kNsBytes) < static_cast<int32_t>(kNsKnown)) memset(b, 0, sizeof b);
    uint32_t written = be_get32(b);
    uint32_t caps[2] = {be_get32(b + 4), be_get32(b + 8)};
    // Before the dialog ever saved, a capacity in this band was a default.
    for (uint32_t& c : caps)
        if (written == 0 && c >= 400 && c <= 1499) c = kCapacityAssumed;
    *first = caps[0];
    *second = caps[1];
    *port = be_get16(b + 12);
    return 1;
}
