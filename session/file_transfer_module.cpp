// The frame around file transfer: starting and stopping it with the user's
// logon (the record pool, the received-files folder, the send-log cache,
// the connect queue filled from the receive logs, the 32-KB data buffer
// whose existence means the module is active), the per-user hooks of the
// peer-session core (release, idle check, upkeep), status and progress
// lines, and the usage statistics of a finished transfer. Main thread.
#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "host/clock.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "session/avm_index.h"
#include "session/cc_records.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_messages.h"
#include "session/file_transfer_state.h"
#include "session/later_calls.h"
#include "session/recording_calls.h"
#include "session/pending_calls.h"
#include "session/screen_share.h"

T_FtModule g_ftm;
static char g_photo_path[kFtPath];   // the user's "photos" folder, found on first use

namespace {

constexpr uint32_t kIdleMs = 299999;
constexpr uint32_t kRateRestartMs = 10000;
constexpr uint32_t kDumpGap = 180;   // seconds

// Progress reaches the screen at every step of its percentage and otherwise
// at most once per kProgressMs: on a fast link a segment arrives every few
// tens of microseconds, and drawing two lines of text for each would cost
// the main thread more than the segment itself. One entry per status line
// (receiving or sending, requested or not).
constexpr uint32_t kProgressMs = 100;
struct ProgressShown {
    const T_Uc* uc = nullptr;
    uint32_t id = 0;
    int32_t percent = -1;
    uint32_t at = 0;
};
ProgressShown g_progress[2][2];

void dump_queue(const char* label, T_Ft* head)
{
    for (T_Ft* f = head; f; f = f->next) ttp_os_log("  %s %u %u %s\n", label, f->id, f->st, f->name);
}

}  // namespace

void ft_start()
{
    com_user_ft_new_pool();
    g_ftm.files_base[0] = 0;
    if (com_make_client_path(g_ftm.files_base, g_myID.folder, "files") != 1) g_ftm.files_base[0] = 0;
    g_ftm.files_base_len = static_cast<int32_t>(strlen(g_ftm.files_base));
    ui_browser_init_user(g_myID.folder, "files");
    com_user_sent_log_cache_new();
    g_ftm.send_busy = g_ftm.recv_busy = 0;
    com_user_ft_clear(&g_ftm.url_list);
    com_user_ft_clear(&g_ftm.connect_queue);
    g_ftm.url_base[0] = 0;
    g_ftm.ramp = 1;
    com_user_recv_log_compress('F');
    com_user_recv_log_compress('A');
    com_user_ft_init_recv_queue();
    g_ftm.source[0] = 0;
    if (!g_ftm.buffer) g_ftm.buffer = new uint8_t[kFtBuffer]();
    for (auto& line : g_progress)
        for (ProgressShown& shown : line) shown = ProgressShown{};
}

void ft_stop()
{
    ttp_os_log("com_user_ft_shutdown\n");
    com_user_ft_dump_pool();
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        for (int q = kFtQRecv; q <= kFtQReq; q++) {
            for (T_Ft* f = *ft_queue(uc, q); f; f = f->next) com_user_ft_close(f);
            com_user_ft_clear(ft_queue(uc, q));
        }
    }
    com_user_ft_clear(&g_ftm.url_list);
    com_user_ft_clear(&g_ftm.connect_queue);
    com_user_ft_delete_pool();
    g_ftm.files_base[0] = 0;
    g_ftm.files_base_len = 0;
    g_ftm.send_busy = g_ftm.recv_busy = 0;
    g_ftm.source[0] = 0;
    g_photo_path[0] = 0;
    com_user_sent_log_cache_delete();
    com_user_ft_messages_shutdown();
    delete[] g_ftm.buffer;
    g_ftm.buffer = nullptr;
    com_user_screen_delete();
}

int32_t com_user_ft_log_open(int32_t x) { return x; }
int32_t com_user_ft_log_close(int32_t x) { return x; }
void com_user_get_files(char* out) { strncpyn(out, g_ftm.files_base, kFtPath); }

bool com_user_ft_active() { return g_ftm.buffer != nullptr; }

void com_user_ft_delete_uc(T_Uc* uc)
{
    com_user_ft_send_complete_uc(uc);
    com_user_ft_cancel_recv_uc(uc, true);
    com_user_screen_delete_uc(uc);
    com_user_avm_idx_dispose(uc);
}

// A call with the contact opened: its audio/video messages are loaded, or
// shown from the first unplayed one.
void com_user_avm_init_uc(T_Uc* uc)
{
    if (!uc) return;
    if (!com_user_avm_idx_loaded(uc)) {
        com_user_avm_idx_load(uc, -1);
        return;
    }
    int32_t first = com_user_avm_idx_first_unplayed(uc);
    if (first >= 0) com_user_avm_goto_unplayed(uc, first);
}

bool com_user_ft_is_idle(T_Uc* uc)
{
    if (*ft_queue(uc, kFtQRecv) || *ft_queue(uc, kFtQSend) || *ft_queue(uc, kFtQReq) || AVF_Recording())
        return false;
    if (ttp_os_time() - uc->fst_time <= kIdleMs) return false;
    ttp_os_log("com_user_ft_is_idle signal disconnect\n");
    return true;
}

void com_user_ft_idle() { com_user_ft_recv_queue_connect(); }

void com_user_ft_dump()
{
    uint32_t now = com_local_time();
    if (g_ftm.dump_time != 0 && now - g_ftm.dump_time < kDumpGap) return;
    g_ftm.dump_time = now;
    uint32_t t[6] = {};
    com_ttp_get_net_counts(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    int32_t r[5] = {};
    RFP_GetNetCounts(&r[0], &r[1], &r[2], &r[3], &r[4]);
    ttp_os_log("Net pools sec %d TTP %d %d %d %d %d %d RFP %d %d %d %d %d\n", static_cast<int32_t>(now),
               static_cast<int32_t>(t[0]), static_cast<int32_t>(t[1]), static_cast<int32_t>(t[2]),
               static_cast<int32_t>(t[3]), static_cast<int32_t>(t[4]), static_cast<int32_t>(t[5]), r[0], r[1], r[2],
               r[3], r[4]);
    for (T_Ft* f = g_ftm.connect_queue; f; f = f->next)
        ttp_os_log("Connect queue %s %u %u %s\n", f->source, f->id, f->st, f->name);
    ttp_os_log("active users\n");
    int32_t index = 0;
    while (T_Uc* uc = uc_db_active_next(&index)) {
        ttp_os_log("%s uc_st %u uc_fst %u uc_pst %u uc_tc %x uc_cc %x\n", uc->uid.name.name, uc->st, uc->fst, uc->pst,
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uc->tc)),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uc->cc)));
        dump_queue("req_queue", *ft_queue(uc, kFtQReq));
        dump_queue("recv_queue", *ft_queue(uc, kFtQRecv));
        dump_queue("send_queue", *ft_queue(uc, kFtQSend));
    }
    com_user_ft_dump_pool();
}

void com_user_ft_set_status(const char* text, bool requested)
{
    if (requested) av_UI_ChatSetFTStatus(text);
    else ui_browser_set_status_bar(text);
}

int32_t com_user_ft_percent(uint32_t offset, uint32_t total)
{
    if (total == 0) return 0;
    if (offset >= total) return 100;
    return static_cast<int32_t>(offset / (total / 100 + 1));
}

void com_user_ft_rate(T_Ft* ft, uint32_t add)
{
    ft->rate_bytes += add;
    uint32_t now = ttp_os_time();
    uint32_t elapsed = now - ft->rate_start;
    if (static_cast<int32_t>(elapsed) > 0) ft->rate = static_cast<float>(ft->rate_bytes) / static_cast<float>(elapsed);
    if (elapsed > kRateRestartMs) {
        ft->rate_bytes = 0;
        ft->rate_start = now;
    }
}

void com_user_ft_rate_update(bool receiving, bool requested, T_Uc* uc, const T_Ft* ft, int32_t percent)
{
    ProgressShown& shown = g_progress[receiving][requested];
    const uint32_t now = ttp_os_time();
    if (shown.uc == uc && shown.id == ft->id && shown.percent == percent &&
        host_ms_diff(now, shown.at) < static_cast<int32_t>(kProgressMs))
        return;
    shown = ProgressShown{uc, ft->id, percent, now};
    char line[256];
    snprintf(line, sizeof line, uss(receiving ? 72 : 68), uc->uid.name.name, ft->name,
             static_cast<int32_t>(ft->total / 1024), percent, static_cast<double>(ft->rate));
    com_user_ft_set_status(line, requested);
    char rate[64];
    snprintf(rate, sizeof rate, receiving ? "Recv %.0f KB/sec %d%%" : "Send %.0f KB/sec %d%%",
             static_cast<double>(ft->rate), percent);
    av_OS_CP_DisplayRateString(rate);
}

void com_user_uu_stats(T_Uc* uc, bool sent, const T_Ft* ft)
{
    if (!uc || !cim_uu_stats_tracked()) return;
    // A call's figure needs its open time; the caller closes it after us.
    if (!ft && uc->open_time == 0) return;
    uint8_t r[kCimStatsLen] = {};
    uint32_t v[3] = {};
    uint32_t result = uc->tc ? com_ttp_get_send_stats(uc->tc, &v[0], &v[1], &v[2]) : 0;
    be_put32(r + 0, uc->uid.account_id);
    be_put32(r + 4, uc->public_ep.address);
    if (ft) {
        // 64-bit: a total within 512 bytes of 4 GB would wrap to 0 KB.
        uint32_t kb = static_cast<uint32_t>((uint64_t{ft->total} + 512) / 1024);
        be_put32(r + 8, cim_time_from_local(com_local_time()));
        be_put32(r + 16, sent ? kb : 0);
        be_put32(r + 20, sent ? 0 : kb);
        be_put32(r + 28, v[2]);
        r[44] = ft->type == 'A' ? 3 : ft->type == 'P' ? 5 : ft->type == 'V' ? 4 : 6;
    } else {
        T_CCUsage cc = CC_com_uu_stats(uc->cc);
        be_put32(r + 8, cim_time_from_local(uc->open_time));
        be_put32(r + 12, uc->close_time - uc->open_time);
        be_put32(r + 16, static_cast<uint32_t>((uint64_t{cc.bytes_sent} + 512) / 1024));
        be_put32(r + 20, static_cast<uint32_t>((uint64_t{cc.bytes_received} + 512) / 1024));
        be_put32(r + 24, cc.frames_lost);
        be_put32(r + 28, cc.frames_shown);
        r[44] = uc->room_member_connection ? 2 : uc->incoming ? 1 : 0x21;
        r[46] = cc.local_share;
        r[47] = cc.party_share;
    }
    be_put32(r + 32, result);
    be_put32(r + 36, v[0]);
    be_put32(r + 40, v[1]);
    r[45] = uc->peer_platform;
    ttp_os_log("submit uu_stats %u %x %u %u  %u %u %u %u  %u %u %u  %x %x\n", uc->uid.account_id,
               uc->public_ep.address, be_get32(r + 8), be_get32(r + 12), be_get32(r + 16), be_get32(r + 20),
               be_get32(r + 24), be_get32(r + 28), be_get32(r + 32), be_get32(r + 36), be_get32(r + 40),
               be_get32(r + 44) >> 16, be_get32(r + 44) & 0xffff);
    cim_submit_uu_stats_begin(r, 0);
}

bool com_user_is_photo_fname(const char* path)
{
    if (!path) return false;
    if (!g_photo_path[0]) {
        if (com_make_client_path(g_photo_path, g_myID.folder, "photos") != 1) {
            g_photo_path[0] = 0;
            return false;
        }
        ttp_os_log("Init photo_path %s\n", g_photo_path);
    }
    return com_strcasepcmp(path, g_photo_path) == 0;
}

// Six runs of digits joined by "-", "-", "_", ".", "." and ending ".jpg";
// read by hand, as a long run of digits would overflow a %d.
bool com_is_mdyjpg_fname(const char* name)
{
    if (!name) return false;
    static constexpr char kJoin[] = "--_..";
    const char* p = name;
    for (int i = 0; i < 6; i++) {
        if (i > 0 && *p++ != kJoin[i - 1]) return false;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') p++;
    }
    return strcmp(p, ".jpg") == 0;
}

bool com_user_delete_jpg(T_Uc* uc, const T_Ft* ft)
{
    if (!com_is_mdyjpg_fname(ft->name)) return false;
    char folder[kFtPath];
    if (!com_user_avm_send_path(uc, folder) || !folder[0]) return false;
    return strncmp(ft->path, folder, strlen(folder)) == 0;
}

void ft_open_received(T_Uc* uc)
{
    char folder[kFtPath];
    char peer[kFtSource];
    strncpyn(peer, com_user_ft_uname(&uc->uid.name), sizeof peer);
    if (com_make_user_path(folder, g_myID.folder, "files", peer, nullptr) != 1) return;
    ui_browser_navigate_file(uc->uid.name.name, folder, 0, 1);
}

// The entry points the session core and the windows call. They are weak so
// that the session tests' recording fakes can stand in for them; the
// module's own tests call what they forward to.
#define DK_FAKEABLE __attribute__((weak))
DK_FAKEABLE void com_user_ft_init(int32_t) { ft_start(); }
DK_FAKEABLE void com_user_ft_shutdown() { ft_stop(); }
DK_FAKEABLE void com_user_ft_open_received(T_Uc* uc) { ft_open_received(uc); }
DK_FAKEABLE int32_t com_user_ft_message_recv(int32_t mode, int32_t flags, T_Uc* uc, uint32_t archive_id,
                                             const char* text, int32_t length, uint32_t time, uint32_t* ft_id)
{
    return com_user_ft_message_recv(mode, flags, uc, archive_id, text, length, time, ft_id, nullptr);
}
DK_FAKEABLE int32_t com_user_ft_message_recv_av(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t length)
{
    return ft_message_recv_av(uc, cmh, text, length);
}
DK_FAKEABLE int32_t com_user_ft_xchannel_message_recv(T_Uc* uc, const char* text, int32_t length, int32_t check_only)
{
    return ft_xchannel_recv(uc, text, length, check_only);
}
