// What the place directory pushes to logged-on users: node updates (one
// statement 63 holding one or more updates), made at once or gathered in
// batches that wait on the user's queue until the client asks for more
// (74); member records; and the single-statement pushes (71, 58, 76, 69,
// 78) queued by cds_tr_push. Main thread.
#include <cstring>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/cds_store.h"

namespace {

constexpr uint32_t kIdWords = 16;   // a node identifier

// One past the last message byte. Packing that ends beyond it counts as an over-run; ending
// exactly on it still fits.
uint8_t* msg_lim(T_Transaction* tr) { return tr->message + kTrMessage; }

// Where the user's own member batch lives in its record: the transaction,
// the write position, the node, the last id written and the update count.
T_CdsBatch du_batch(const T_CdsDu* du)
{
    T_CdsBatch b{};
    b.tr = reinterpret_cast<T_Transaction*>(du->batch[0]);
    b.pos = static_cast<uint32_t>(du->batch[1]);
    b.node_id = static_cast<uint32_t>(du->batch[2]);
    b.last_id = static_cast<uint32_t>(du->batch[3]);
    b.count = static_cast<uint32_t>(du->batch[4]);
    return b;
}

void set_du_batch(T_CdsDu* du, const T_CdsBatch& b)
{
    du->batch[0] = reinterpret_cast<uintptr_t>(b.tr);
    du->batch[1] = b.pos;
    du->batch[2] = b.node_id;
    du->batch[3] = b.last_id;
    du->batch[4] = b.count;
    du->batch[5] = 0;
}

// Only failures matter here: a reply that is empty or not an error statement is dropped without a
// word.
void complete_node_update(T_Transaction*, const uint8_t* reply, int32_t length)
{
    if (reply == nullptr || length <= 0) return;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(reply, reply + length, &st);
    // The first test also keeps body[0] from being read past the end of a reply that has only a
    // header.
    if (body >= reply + length || st.type != kSt_Error) return;
    if (body[0] != 0) ttp_os_log("cds_complete_node_update error = %d\n", body[0]);
}

// Hands the transaction to the user's queue, or deletes it on over-run. Either way the batch is
// emptied, so it can be closed twice and the next update opens a new one. Nothing is sent yet;
// that takes cds_tr_submit_pending.
void close_batch(T_CdsBatch* b, T_CdsDu* du)
{
    if (b->tr == nullptr) return;
    T_Transaction* tr = b->tr;
    if (b->pos > kTrMessage) {
        ttp_os_log("tr_error cds_srv_queue_node_update over-run type %d length = %d\n", kUpdClose, b->pos);
        tr_delete_tr(tr);
    } else {
        // The header is packed last, since the body length is known only now; pos counts the
        // header, so it is taken off.
        com_pack_com_sta(tr->message, msg_lim(tr), kCds_NodeUpdate, 0, static_cast<uint16_t>(b->pos - kStHeader));
        tr->message_length = static_cast<uint16_t>(b->pos);
        tr->kind = kTr_Request;
        tr->state = kTrs_Waiting;
        tr->user_data = du;
        tr->complete = complete_node_update;
        tr_enqueue_tr(&du->transq, tr);
        ttp_os_log("queue node update type %d mbr_id %d node count = %d\n", kUpdClose, du->mbr_id, b->count);
    }
    *b = T_CdsBatch{};
}

// Leaves room for the header and writes the node identifier, so the first update goes at kStHeader
// + 16. On failure b->tr stays null and the batch still counts as closed.
bool open_batch(T_CdsBatch* b, uint32_t node_id, uint32_t after_id)
{
    b->tr = tr_new_tr();
    if (b->tr == nullptr) {
        ttp_os_log("cds_srv_queue_node_update no transaction\n");
        return false;
    }
    uint8_t* body = b->tr->message + kStHeader;
    cds_pack_node_identifier(body, msg_lim(b->tr), node_id, 0, after_id, 0);
    b->pos = kStHeader + kIdWords;
    b->node_id = node_id;
    b->last_id = after_id;
    b->count = 0;
    return true;
}

}  // namespace

// The record starts zeroed and the name is copied to one byte less than its size, so it is always
// terminated.
T_CdsMbr cds_mbr_record(const T_LndbNode* member)
{
    T_CdsMbr m{};
    const uint8_t* d = lndb_data(member);
    m.account_id = be_get32(d + kMbrAccount);
    m.domain_id = be_get32(d + kMbrDomain);
    m.name_index = d[kMbrNameIndex];
    m.flags = d[kMbrStatus];
    memcpy(m.pin, d + kMbrPin, 4);
    memcpy(m.name, d + kMbrName, sizeof m.name - 1);
    memcpy(m.text, d + kMbrComment, strnlen(reinterpret_cast<const char*>(d + kMbrComment), kMbrCutoff - kMbrComment - 1));
    return m;
}

// Returns the new write position, which callers compare with lim to detect an over-run. A type
// without a case adds nothing and returns p unchanged.
uint8_t* cds_pack_update(uint8_t* p, uint8_t* lim, int32_t type, const T_CdsUpdate* u)
{
    switch (type) {
    case kUpdPlace:
        return cds_statement(p, lim, kCds_Plc, 0,
                             [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_plc(b, l, u->node, u->link, u->flags); });
    case kUpdPlaceGone:
    case kUpdMbrGone:
        return cds_statement(p, lim, type == kUpdPlaceGone ? kCds_NodeRemove : kCds_MbrRemove, 0,
                             [&](uint8_t* b, uint8_t* l) { return com_pack_long(b, l, u->id); });
    case kUpdMbr: {
        // A ready-made record in the update wins; otherwise one is built from the member node,
        // which must then be set.
        const T_CdsMbr m = u->mbr != nullptr ? *u->mbr : cds_mbr_record(u->node);
        return cds_statement(p, lim, kCds_Mbr, 1, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr1(b, l, u->id, &m); });
    }
    case kUpdCount:
        return cds_statement(p, lim, kCds_Count, 0, [&](uint8_t* b, uint8_t* l) {
            b = com_pack_long(b, l, u->id);
            return com_pack_long(b, l, u->count);
        });
    default: return p;
    }
}

// Adds one update to the batch, opening it if needed. False means the update was not added.
// kUpdClose only closes and always gives true.
bool cds_srv_queue_node_update(T_CdsBatch* b, int32_t type, T_CdsDu* du, uint32_t node_id, uint32_t after_id,
                               const T_CdsUpdate* u)
{
    if (type == kUpdClose) {
        close_batch(b, du);
        return true;
    }
    if (b->tr == nullptr && !open_batch(b, node_id, after_id)) return false;
    // If the update does not fit, the batch is closed without it and tried once more in a new one.
    // Say three updates are in, the last with id 7, and the fourth over-runs: the three are
    // queued, the new batch starts after id 7, and the fourth becomes its first.
    for (int attempt = 0; attempt < 2; attempt++) {
        uint8_t* at = b->tr->message + b->pos;
        uint8_t* end = cds_pack_update(at, msg_lim(b->tr), type, u);
        if (end <= msg_lim(b->tr)) {
            // The position moves only when the update fits, so bytes of a failed attempt are never
            // counted in the message.
            b->pos = static_cast<uint32_t>(end - b->tr->message);
            if (type != kUpdRefresh) b->last_id = u->id;
            b->count++;
            return true;
        }
        if (b->count == 0) break;   // one update that cannot fit in a whole batch
        const uint32_t last = b->last_id;
        close_batch(b, du);
        if (!open_batch(b, node_id, last)) return false;
    }
    ttp_os_log("tr_error cds_srv_queue_node_update over-run type %d length = %d\n", type, b->pos);
    return false;
}

// Keeps one open batch per user, all for one parent, because the node identifier is written once
// at its start. An update for another parent first sends the batch so far.
void cds_srv_queue_mbr_update(T_CdsDu* du, int32_t type, uint32_t parent_id, uint32_t after_id, const T_CdsUpdate* u)
{
    T_CdsBatch b = du_batch(du);
    if (du->batch_parent != 0 && du->batch_parent != parent_id) {
        close_batch(&b, du);
        du->batch_parent = 0;
        // Stored before the submit, as the closed transaction now belongs to the queue and du must
        // no longer point to it.
        set_du_batch(du, b);
        cds_tr_submit_pending(du);
        du->batch_time = ttp_os_time();
    }
    if (du->batch_parent == 0) {
        // With batch_parent 0 no transaction should be open. One found here has no known parent,
        // so it is logged and deleted rather than added to.
        if (b.tr != nullptr) {
            ttp_os_log("mbr_qnu_error queue_mbr_update qnu_parent 0 qnu_tr not NULL status = %d\n", b.tr->state);
            tr_delete_tr(b.tr);
            b = T_CdsBatch{};
        }
        du->batch_parent = parent_id;
    }
    cds_srv_queue_node_update(&b, type, du, parent_id, after_id, u);
    set_du_batch(du, b);
}

// Ends the batch and submits it at once; without an open batch nothing is sent and batch_time is
// left alone.
void cds_srv_queue_mbr_flush(T_CdsDu* du)
{
    T_CdsBatch b = du_batch(du);
    if (du->batch_parent == 0) {
        if (b.tr != nullptr)
            ttp_os_log("mbr_qnu_error queue_mbr_flush qnu_parent 0 qnu_tr not NULL status = %d\n", b.tr->state);
        return;
    }
    close_batch(&b, du);
    du->batch_parent = 0;
    set_du_batch(du, b);
    cds_tr_submit_pending(du);
    du->batch_time = ttp_os_time();
}

// Throws the open batch away unsent. It is not on the user's queue until closed, so nothing else
// would delete its transaction. The number logged counts all users since the start.
void cds_du_drop_batch(T_CdsDu* du)
{
    static int32_t recovered = 0;
    T_CdsBatch b = du_batch(du);
    if (b.tr != nullptr) {
        tr_delete_tr(b.tr);
        ttp_os_log("mbr_qnu_err_fixed mbr_abort recovered tr %d\n", ++recovered);
    }
    memset(du->batch, 0, sizeof du->batch);
    du->batch_time = 0;
    du->batch_parent = 0;
}

bool cds_srv_request_node_update(T_CdsDu* du, uint32_t node_id, uint32_t after_id, int32_t type, const T_CdsUpdate* u)
{
    if (du->tc == nullptr) {
        ttp_os_log("cds_srv_request_node_update not connected\n");
        return false;
    }
    // One buffer shared by all calls, so each call overwrites the last one's body; this relies on
    // the main thread alone coming here.
    static uint8_t body[kTrMessage];
    // The limit leaves room for the statement header, which is not part of this body.
    uint8_t* lim = body + kTrMessage - kStHeader;
    uint8_t* p = cds_pack_node_identifier(body, lim, node_id, 0, after_id, 0);
    // A refresh carries only the node identifier, which is why its callers may pass a null u.
    if (type != kUpdRefresh) p = cds_pack_update(p, lim, type, u);
    if (p > lim) {
        ttp_os_log("tr_error cds_srv_request_node_update request over-run\n");
        return false;
    }
    return cds_tr_push(du, kCds_NodeUpdate, body, static_cast<uint32_t>(p - body), complete_node_update);
}
