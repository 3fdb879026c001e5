// Requested items and the connect queue: every item this user asked for
// waits in the receive log with status 'R' and, while its sender is not
// connected, as a record on the global connect queue. A pass every 37
// seconds or more asks the presence service for a file connection to each
// sender with waiting items (at most once per 300 seconds per sender);
// once connected the items move to that user's request queue and are asked
// for one at a time with statement 48. Main thread.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "addressbook/uc_db.h"
#include "core/cim/cim_client.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/timebase.h"
#include "platform/uname.h"
#include "session/file_transfer.h"
#include "session/file_transfer_state.h"

namespace {

constexpr uint32_t kPassGap = 37;       // seconds between passes
constexpr uint32_t kRetryWait = 300;    // seconds between attempts per user
constexpr uint8_t kRefusalsMax = 16;

bool load_rl(const T_RlEntry* e, void*)
{
    if (e->id == 0 || e->status != kRl_Requested) return true;
    T_Ft* ft = com_user_ft_new(&g_ftm.connect_queue);
    if (!ft) return false;
    ft->id = e->id;
    ft->requested = 1;
    ft->type = e->type;
    // A folder may bring no more than the size its offer gave (KB rounded up).
    ft->announced = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{e->kb} * 1024, UINT32_MAX));
    ft->st = kFt_Connect;
    strncpyn(ft->path, e->domain, kFtPath);
    com_string_from_uname(ft->source, &e->user);
    strncpyn(ft->name, e->name, kFtName);
    ttp_os_log("com_user_ft_load_rl %c %u %s\n", e->type, e->id, e->name);
    return true;
}

bool matches(const T_Ft* ft, const T_Uc* uc)
{
    char who[kFtSource];
    com_string_from_uname(who, &uc->uid.name);
    return strcmp(ft->source, who) == 0 && strcmp(ft->path, uc->did.name) == 0;
}

// Moves uc's connect-queue records to its request queue; each id moved is
// handed to after (may be null).
template <typename F>
void take_connect_records(T_Uc* uc, const char* log, F after)
{
    T_Ft* next = nullptr;
    for (T_Ft* ft = g_ftm.connect_queue; ft; ft = next) {
        next = ft->next;
        if (!matches(ft, uc)) continue;
        com_user_ft_dequeue(&g_ftm.connect_queue, ft);
        ft->path[0] = 0;
        ft->source[0] = 0;
        ft->st = kFt_ReqWait;
        ttp_os_log(log, ft->id);
        com_user_ft_enqueue(ft_queue(uc, kFtQReq), ft);
        after(ft->id);
    }
}

}  // namespace

bool com_user_ft_load_rl(const T_RlEntry* e) { return load_rl(e, nullptr); }

void com_user_ft_init_recv_queue()
{
    g_ftm.pass_time = 0;
    g_ftm.pass_wait = 0;
    com_user_recv_log_proc('A', load_rl, nullptr);
    com_user_recv_log_proc('F', load_rl, nullptr);
}

void com_user_ft_recv_queue_connect()
{
    uint32_t now = com_local_time();
    if (g_ftm.pass_time != 0 && now - g_ftm.pass_time < kPassGap) return;
    g_ftm.pass_time = now;
    for (T_Ft* ft = g_ftm.connect_queue; ft; ft = ft->next) {
        T_UName user{};
        com_uname_from_string(&user, ft->source);
        T_Uc* uc = nullptr;
        int32_t index = 0;
        while (T_Uc* u = uc_db_active_next(&index)) {
            if (com_strcasecmp(u->uid.name.name, user.name) == 0 && com_strcasecmp(u->did.name, ft->path) == 0) {
                uc = u;
                break;
            }
        }
        if (uc) {
            if (now - uc->ft_time < g_ftm.pass_wait) continue;
        } else {
            uint32_t last = 0;
            if (T_Uc* stored = uc_db_name_select(ft->path, &user)) {
                last = stored->ft_time;
                uc_db_return_uc(stored);
            }
            if (now - last < g_ftm.pass_wait) continue;
            uc = uc_db_active_get(ft->path, &user);
            if (!uc) continue;
        }
        ttp_os_log("com_user_ft_recv_queue_connect %s\n", ft->source);
        com_user_ft_connect(uc, false);
    }
    g_ftm.pass_wait = kRetryWait;
}

int32_t com_user_ft_connect(T_Uc* uc, bool then_connected)
{
    if (!uc->on_active_list) {
        ttp_os_log("com_user_ft_connect not active\n");
        if (!uc_db_active_insert(uc)) return 0;
    }
    if (uc->st == kUcst_Idle && uc->fst == kUcst_Idle && uc->pst == kUcst_Idle) {
        if (cim_connect_user_begin(uc, 5, 1)) {
            uc->ft_time = com_local_time();
            uc->fst = kUcst_LocalResponsePending;
            uc->fst_time = ttp_os_time();
        }
    }
    if (then_connected && uc->tc) com_user_ft_connected(uc);
    return 1;
}

void com_user_ft_connected(T_Uc* uc)
{
    ttp_os_log("com_user_ft_connected %s %s\n", uc->uid.name.name, uc->did.name);
    take_connect_records(uc, "com_user_ft_connected enqueue req %u\n", [](uint32_t) {});
    com_user_ft_request_url(uc, 1);
}

void com_user_ft_connect_refused(T_Uc* uc, int32_t reason)
{
    if (reason != 3 || !uc) return;
    take_connect_records(uc, "com_user_ft_connect_refused enqueue req %u\n",
                         [uc](uint32_t id) { com_user_ft_req_cancel(uc, id, true); });
}

void com_user_ft_request_url(T_Uc* uc, int32_t advance)
{
    T_Ft** rq = ft_queue(uc, kFtQReq);
    T_Ft* head = *rq;
    if (head) ttp_os_log("req_head %d ft_id %u ft_st %u %s\n", 1, head->id, head->st, head->name);
    if (advance) {
        for (T_Ft* f = head; f; f = f->next) {
            if (f->st == kFt_ReqWait) {
                f->st = kFt_ReqDue;
                ttp_os_log("com_user_ft_request_url next %u wait -> req\n", f->id);
                break;
            }
        }
    }
    if (head && head->st == kFt_ReqWait && !*ft_queue(uc, kFtQRecv)) {
        head->st = kFt_ReqDue;
        ttp_os_log("com_user_ft_request_url recv empty %u wait -> req\n", head->id);
    }
    if (head && head->st == kFt_ReqDue) {
        ttp_os_log("com_user_ft_request_url %u send_url_req\n", head->id);
        com_user_ft_send_url_req(uc, head);
    }
}

void com_user_ft_req_cancel(T_Uc* uc, uint32_t id, bool permanent)
{
    ttp_os_log("com_user_ft_req_cancel %u\n", id);
    T_Ft** rq = ft_queue(uc, kFtQReq);
    T_Ft* ft = com_user_ft_find(*rq, id);
    uint8_t type = ft ? ft->type : 'F';
    char name[kFtName] = {};
    if (ft) strncpyn(name, ft->name, sizeof name);
    if (ft && permanent) {
        com_user_ft_delete(rq, ft);
    } else if (ft) {
        com_user_ft_dequeue(rq, ft);
        ft->st = kFt_Connect;
        strncpyn(ft->path, uc->did.name, kFtPath);
        com_string_from_uname(ft->source, &uc->uid.name);
        ttp_os_log("com_user_ft_req_cancel move to g_ft_recv %u %s\n", id, ft->name);
        com_user_ft_enqueue(&g_ftm.connect_queue, ft);
    }
    if (T_Ft* r = com_user_ft_find(*ft_queue(uc, kFtQRecv), id)) com_user_ft_delete(ft_queue(uc, kFtQRecv), r);
    T_RlEntry e{};
    int32_t at = com_user_recv_log_find(type, &uc->uid.name, uc->did.name, id, &e);
    if (at >= 0) {
        if (permanent) {
            e.status = kRl_SenderCancel;
        } else {
            e.refusals = static_cast<uint8_t>(e.refusals + 1);
            if (e.refusals > kRefusalsMax) {
                e.status = kRl_SenderCancel;
                permanent = true;
            }
        }
        com_user_recv_log_update(type, at, &e);
        if (permanent) {
            // The sender gave the item up for good: it leaves the connect
            // queue too.
            if (T_Ft* c = com_user_ft_find(g_ftm.connect_queue, id)) com_user_ft_delete(&g_ftm.connect_queue, c);
            ft_chat_line(uc, id, e.type, e.name, e.kb, kSent_Canceled, false);
        }
    }
    com_user_ft_request_url(uc, 1);
}

void com_user_ft_disconnected(T_Uc* uc, bool timed_out)
{
    ttp_os_log("com_user_ft_disconnected timeout %d user %s\n", timed_out, uc->uid.name.name);
    com_user_ft_cancel_recv_uc(uc, true);
    com_user_ft_send_complete_uc(uc);
}
