// Online status and watchers: each logged-on user publishes one status
// byte and keeps the list of users it watches (in the order its client
// sent them, which is the logged-on queue's order: account id, then domain
// id). A presence query reports the watched users who watch the sender back
// and announces the sender to those it watches; a status change is pushed
// (statement 57) to every logged-on user on the changer's list; a newer
// status replaces an older one still waiting for the same receiver. Pushes
// that cannot be made are dropped. Main thread.
#include <cstdlib>
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "platform/log.h"
#include "servers/cim/cim_srv.h"

namespace {

constexpr int32_t kQueryMax = 200;
constexpr uint8_t kWatch = 0x80;

uint32_t g_cim_query_cua[kQueryMax][2];   // account id, domain id
uint8_t g_cim_query_iname[kQueryMax];

bool before(const T_CimCu* u, uint32_t account_id, uint32_t domain_id)
{
    return u->tku.account_id < account_id || (u->tku.account_id == account_id && u->tkd.domain_id < domain_id);
}

}  // namespace

void cim_notify_store(T_CimCu* u, const uint32_t* entries, const uint8_t* flags, int32_t count)
{
    free(u->cual);
    u->cual = nullptr;
    u->cual_n = 0;
    if (entries == nullptr) return;
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++)
        if (flags[i] & kWatch) n++;
    if (n == 0) return;
    u->cual = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * 2 * static_cast<size_t>(n)));
    if (u->cual == nullptr) return;
    for (int32_t i = 0; i < count; i++) {
        if (!(flags[i] & kWatch) || entries[2 * i] == 0) continue;
        u->cual[2 * u->cual_n] = entries[2 * i];
        u->cual[2 * u->cual_n + 1] = entries[2 * i + 1];
        u->cual_n++;
    }
}

bool cim_notify_cu_allowed(const T_CimCu* watched, const T_CimCu* watcher)
{
    if (watched->status == 0) return false;
    for (int32_t i = 0; i < watched->cual_n; i++) {
        const uint32_t a = watched->cual[2 * i], d = watched->cual[2 * i + 1];
        if (a == watcher->tku.account_id && d == watcher->tkd.domain_id) return true;
        if (a > watcher->tku.account_id || (a == watcher->tku.account_id && d > watcher->tkd.domain_id)) return false;
    }
    return false;
}

namespace {

// A status push about changed still waiting on the receiver's queue (not
// yet sent): the newer status replaces its own, so one watched user holds
// at most one waiting push per receiver however often it changes.
T_Transaction* waiting_notify(T_CimCu* receiver, const T_CimCu* changed)
{
    for (T_Transaction* tr = receiver->trq.head; tr != nullptr; tr = tr->next)
        if ((tr->state == kTrs_Ready || tr->state == kTrs_Waiting) && tr->message_length > 0 &&
            tr->message[0] == kCim_Notify && tr->argument == changed->tku.account_id &&
            tr->value2 == changed->tkd.domain_id)
            return tr;
    return nullptr;
}

bool compose_notify(T_Transaction* tr, const T_CimCu* changed, uint8_t status)
{
    uint8_t* lim = tr->message + kTrMessage;
    uint8_t* body = tr->message + kStHeader;
    uint8_t* p = cim_pack_notify(body, lim, changed->tkd.name, changed->tku.names[0].name, status);
    p = com_pad_4(p, lim, body);
    if (p > lim) return false;
    com_pack_com_sta(tr->message, lim, kCim_Notify, 0, static_cast<uint16_t>(p - body));
    tr->message_length = static_cast<uint16_t>(p - tr->message);
    tr->argument = changed->tku.account_id;
    tr->value2 = changed->tkd.domain_id;
    return true;
}

}  // namespace

bool cim_notify_cu(T_CimCu* changed, T_CimCu* receiver, uint8_t status)
{
    if (!receiver->logged_on) return false;
    if (T_Transaction* waiting = waiting_notify(receiver, changed)) return compose_notify(waiting, changed, status);
    T_Transaction* tr = cim_tr_new(receiver, nullptr);
    if (tr == nullptr) return false;
    if (!compose_notify(tr, changed, status)) {
        tr_delete_tr(tr);
        return false;
    }
    cim_tr_queue(receiver, tr);
    return true;
}

void cim_notify_search(T_CimCu* u)
{
    T_CimCu* at = cim_cuq_head();
    for (int32_t i = 0; i < u->cual_n && at != nullptr; i++) {
        const uint32_t a = u->cual[2 * i], d = u->cual[2 * i + 1];
        while (at != nullptr && before(at, a, d)) at = at->next;
        if (at != nullptr && at->tku.account_id == a && at->tkd.domain_id == d) {
            T_CimCu* w = at;
            at = at->next;
            cim_notify_cu(u, w, u->status);
        }
    }
}

void cim_srv_proc_query_notify(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* q, const T_ComSt*, const uint8_t* body,
                               const uint8_t* end)
{
    uint8_t flag = 0, status = 0;
    const uint8_t* p = com_unpack_byte(body, end, &flag);
    p = com_unpack_byte(p, end, &status);
    if (p <= end) q->status = status;
    int32_t n = 0;
    while (p <= end && n < kQueryMax) {
        uint32_t d = 0, a = 0;
        uint8_t f = 0;
        const uint8_t* next = cim_unpack_query_notify(p, end, &d, &a, &f);
        if (next > end) break;
        g_cim_query_cua[n][0] = a;
        g_cim_query_cua[n][1] = d;
        g_cim_query_iname[n] = f;
        n++;
        p = next;
    }
    cim_notify_store(q, &g_cim_query_cua[0][0], g_cim_query_iname, n);
    static uint8_t out[kCimReplyBuffer];
    uint8_t* r = out;
    uint8_t* lim = out + sizeof out - kStHeader - 4;
    T_CimCu* at = cim_cuq_head();
    for (int32_t i = 0; i < n && at != nullptr; i++) {
        const uint32_t a = g_cim_query_cua[i][0], d = g_cim_query_cua[i][1];
        while (at != nullptr && before(at, a, d)) at = at->next;
        if (at == nullptr || at->tku.account_id != a || at->tkd.domain_id != d) continue;
        T_CimCu* w = at;
        at = at->next;
        if (flag && cim_notify_cu_allowed(w, q)) {
            uint8_t* x = cim_pack_query_reply(r, lim, d, a, 0, w->status);
            if (x <= lim) r = x;
        }
        if (q->status != 0 && (g_cim_query_iname[i] & kWatch)) cim_notify_cu(q, w, q->status);
    }
    cim_reply_statement(tc, msg, kCim_QueryReply, out, static_cast<uint32_t>(r - out));
}

void cim_srv_proc_set_status(T_ComTtpTc* tc, T_TtpMsg* msg, T_CimCu* q, const T_ComSt*, const uint8_t* body,
                             const uint8_t* end)
{
    uint8_t status = 0;
    const bool ok = com_unpack_byte(body, end, &status) <= end;
    com_send_error(tc, msg, kCimS_Ok);
    if (!ok || status == q->status) return;
    q->status = status;
    cim_notify_search(q);
}
