// The core's connection records and the dispatch of delivered messages (see
// com_ttp.h). Each record the core opens is the transport connection's
// owner pointer, so a delivered message names its record; a message counts
// as belonging to a record only when that record is live and has the
// message's CID. Main thread only.
#include "transport/com_ttp.h"

#include <cstdlib>
#include <cstring>

#include "crypto/sec_wipe.h"
#include "host/clock.h"
#include "net/udp_socket.h"
#include "platform/bufpool.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "transport/ttp.h"

namespace {

// One running name lookup.
struct T_ComTtpCd {
    T_ComTtpCd* link;
    void* owner;
    T_ComTtpCallback callback;
    // The resolver works on this in place from one call to the next, so the record must not go
    // back to the pool until the lookup is done or cancelled.
    T_UdpLookup lookup;
};

constexpr uint32_t kDumpInterval = 180000;   // ms between transport dumps

T_BufPool g_tc_pool;
T_BufPool g_cd_pool;
bool g_pools_made = false;
T_ComTtpTc* g_tc_list = nullptr;
T_ComTtpCd* g_cd_list = nullptr;
T_ComConreqHandler g_conreq_handler = nullptr;
uint8_t g_conreq_reply[kComTtpConnectReply];
uint8_t* g_msg_buf = nullptr;   // kComTtpMaxMessage bytes: messages delivered in parts
uint32_t g_last_dump = 0;

int32_t pool_count(const T_BufPool& p) { return p.total; }
int32_t pool_inuse(const T_BufPool& p) { return p.total - p.free_count; }

T_ComTtpTc* com_ttp_new_conn()
{
    if (!g_pools_made) return nullptr;
    T_ComTtpTc* tc = static_cast<T_ComTtpTc*>(ttp_new_buf(&g_tc_pool));
    if (tc == nullptr) return nullptr;
    // A buffer from the pool may carry an earlier record's fields, and a stale cid or handler
    // would be taken for real.
    memset(tc, 0, sizeof *tc);
    tc->creation_time = host_clock_ms();
    tc->link = g_tc_list;
    g_tc_list = tc;
    ttp_os_log("com_ttp_new_conn free = %d\n", g_tc_pool.free_count);
    return tc;
}

void com_ttp_delete_conn(T_ComTtpTc* tc)
{
    // Walks the links rather than the records, so the head of the list needs no special case. A
    // record that is not in the list is logged and not given to the pool.
    for (T_ComTtpTc** at = &g_tc_list; *at; at = &(*at)->link) {
        if (*at != tc) continue;
        *at = tc->link;
        tc->kind = kTc_Deleted;
        ttp_delete_buf(&g_tc_pool, tc);
        ttp_os_log("com_ttp_delete_conn cid = %d free = %d\n", tc->cid, g_tc_pool.free_count);
        return;
    }
    ttp_os_log("com_ttp_delete_conn cid = %d not in list!!!\n", tc ? tc->cid : 0);
}

// The live record a message names, or null.
T_ComTtpTc* find_tc(const T_TtpMsg* msg)
{
    // The owner pointer may be left over from a record already deleted, so it is compared with the
    // live records and not followed. The CID is compared too, because the pool can hand the same
    // address to a newer connection.
    for (T_ComTtpTc* tc = g_tc_list; tc; tc = tc->link)
        if (tc == msg->owner && tc->cid == msg->cid) return tc;
    return nullptr;
}

// The whole data of one half of a message: in place, or assembled from its
// parts into the message buffer; null when the parts do not fit.
uint8_t* whole(uint8_t* data, uint32_t length, void* parts)
{
    if (parts == nullptr) return data;
    // n goes in as the room in the buffer and comes back as the assembled length. It has to equal
    // the length the message states: 900 bytes assembled for a stated 1000 give null. The result
    // stays good until the buffer is used for the next message.
    uint32_t n = g_msg_buf ? kComTtpMaxMessage : 0;
    int32_t complete = g_msg_buf ? ttp_msg_assemble(parts, g_msg_buf, &n) : 0;
    if (!complete || n != length) {
        ttp_os_log("ttp_msg_assemble bad complete %d length %d msg_length %d\n", complete, n, length);
        return nullptr;
    }
    return g_msg_buf;
}

// The whole data of a request in the message buffer, whether it came in one
// piece or in parts; null when it does not fit.
uint8_t* own_copy(uint8_t* data, uint32_t length, void* parts)
{
    if (parts != nullptr || data == nullptr) return whole(data, length, parts);
    if (g_msg_buf == nullptr || length > kComTtpMaxMessage) {
        ttp_os_log("request of %d bytes does not fit the message buffer\n", length);
        return nullptr;
    }
    memcpy(g_msg_buf, data, length);
    return g_msg_buf;
}

void give_back(T_TtpMsg* msg)
{
    if (int32_t err = ttp_reply_return(msg)) ttp_os_log("CID %d ttp_reply_return ttp_error = %d\n", msg->cid, err);
}

void on_request(T_ComTtpTc* tc, T_TtpMsg* msg)
{
    if (tc != nullptr && tc->handler != nullptr) {
        tc->requests_received++;
        tc->bytes_received += msg->request_length;
        // Handlers may answer before they have read the request, and the
        // answer gives the request's receive buffers back to the stream at
        // once; so the handler reads a copy of its own.
        uint8_t* data = own_copy(msg->request_data, msg->request_length, msg->request_parts);
        // From here the handler owes the answer; nothing after this call gives the message back.
        tc->handler(tc, msg, tc->owner, kMsg_Request, data, msg->request_length, nullptr, 0);
        return;
    }
    // Also reached for a live record that has no handler. The CID is copied first, since the
    // answer hands the message to the transport and the disconnect still needs the number.
    uint32_t cid = msg->cid;
    if (tc == nullptr) {
        ttp_os_log("Got request with invalid msg_con_user CID = %d\n", cid);
        ttp_os_log("Send null reply and disconnect\n");
    }
    com_ttp_reply_send(tc, msg, nullptr, 0);
    com_ttp_disconnect(cid);
}

void on_connect_request(T_TtpMsg* msg)
{
    uint32_t reply_length = kComTtpConnectReply;
    // Made before the handler is asked, so that the handler can set an owner and a message handler
    // on it. It is null when the pool has run out, and the handler has to allow for that.
    T_ComTtpTc* tc = com_ttp_new_conn();
    if (tc == nullptr) {
        ttp_os_log("CID %d com_ttp_new_conn could not allocate tc\n", msg->cid);
    } else {
        tc->ep = msg->ep;
        tc->cid = msg->cid;
    }
    int32_t result = 2;
    if (g_conreq_handler != nullptr) {
        uint8_t* data = whole(msg->request_data, msg->request_length, msg->request_parts);
        // reply_length goes in as the size of the reply buffer and comes back as the bytes used. A
        // request that could not be assembled reaches the handler as null with length 0.
        result = g_conreq_handler(tc, msg, data, data ? msg->request_length : 0, g_conreq_reply, &reply_length);
        if (reply_length > kComTtpConnectReply) reply_length = 0;   // a handler that overran: answer empty
    } else {
        reply_length = 0;
    }
    ttp_os_log(result == 0 ? "CID %d request_connect accepted\n" : "CID %d request_connect refused\n", msg->cid);
    uint32_t cid = msg->cid;
    int32_t err = ttp_reply_connect(msg, result, tc, g_conreq_reply, reply_length);
    if (tc != nullptr) {
        tc->requests_received++;
        tc->kind = kTc_Accepted;
        if (err == 0) {
            tc->replies_sent++;
            tc->bytes_sent += reply_length;
        }
    }
    if (err) ttp_os_log("CID %d ttp_reply_accept_connect ttp_error = %d\n", cid, err);
}

void on_reply(T_ComTtpTc* tc, T_TtpMsg* msg)
{
    // Copied because the message may be gone by the time they are used below: the handler or
    // give_back has returned it.
    const uint8_t type = msg->type;
    const uint32_t cid = msg->cid;
    const int32_t failed = type != kMsg_Reply && type != kMsg_Accepted;
    if (tc == nullptr) {
        ttp_os_log("Got reply with with invalid msg_con_user type = %d CID = %d\n", type, cid);
        ttp_os_log("return msg and disconnect\n");
        give_back(msg);
        com_ttp_disconnect(cid);
        return;
    }
    tc->replies_received++;
    tc->bytes_received += msg->reply_length;
    uint8_t* reply = whole(msg->reply_data, msg->reply_length, msg->reply_parts);
    bool handed = false;
    if (tc->kind == kTc_OneShot && tc->callback != nullptr) {
        // Changed before the callback runs, so that a timeout or disconnect that still follows
        // finds kTc_OneShotDone and on_end does not call back again.
        tc->kind = kTc_OneShotDone;
        tc->callback(tc->owner, reply, reply ? static_cast<int32_t>(msg->reply_length) : 0, failed);
    } else if ((tc->kind == kTc_Outgoing || tc->kind == kTc_Accepted) && tc->handler != nullptr) {
        // The message buffer may now hold the reply, so a request kept in parts is not assembled
        // as well. The handler then gets null for it, with its length still given.
        uint8_t* request = msg->request_parts ? nullptr : msg->request_data;
        // The third argument is the request's own handle here, but the record's owner for requests
        // and endings, so a handler must look at the type before it casts.
        tc->handler(tc, msg, msg->request_handle, type, request, msg->request_length, reply, msg->reply_length);
        handed = true;   // the handler gives the message back
    }
    if (!handed) {
        give_back(msg);
        // A one-shot closes after its answer; so does a connection nobody handles.
        if (type == kMsg_Reply || type == kMsg_Accepted) com_ttp_disconnect(cid);
    }
    // The record is gone after a refusal, so a handler told kMsg_Refused must drop its pointer to
    // tc. The other failures leave the record in the list.
    if (type == kMsg_Refused) com_ttp_delete_conn(tc);
}

void on_end(T_ComTtpTc* tc, T_TtpMsg* msg)
{
    if (msg->type == kMsg_Timeout) ttp_os_log("CID %d timeout\n", msg->cid);
    ttp_os_log("CID %d disconnect\n", msg->cid);
    if (tc == nullptr) {
        ttp_os_log("type %d CID %d\n", msg->type, msg->cid);
        ttp_os_log("return msg\n");
        give_back(msg);
        return;
    }
    if (tc->kind == kTc_OneShot && tc->callback != nullptr) {
        tc->kind = kTc_OneShotDone;
        tc->callback(tc->owner, nullptr, 0, 1);
    } else if ((tc->kind == kTc_Outgoing || tc->kind == kTc_Accepted) && tc->handler != nullptr) {
        tc->handler(tc, msg, tc->owner, msg->type, nullptr, 0, nullptr, 0);
    }
    // Unlike in on_reply, the message is returned here even when a handler saw it, so the handler
    // must not return it itself.
    give_back(msg);
    com_ttp_delete_conn(tc);
}

void dispatch(T_TtpMsg* msg)
{
    T_ComTtpTc* tc = find_tc(msg);
    // Each message refreshes the endpoint; com_ttp_connect can offer up to three and notes just
    // the first.
    if (tc != nullptr) tc->ep = msg->ep;
    switch (msg->type) {
    case kMsg_Request: on_request(tc, msg); return;
    case kMsg_ConnectRequest: on_connect_request(msg); return;
    case kMsg_Reply:
    case kMsg_Accepted:
    case kMsg_Refused:
    case kMsg_Aborted:
    case kMsg_ConnectAborted: on_reply(tc, msg); return;
    case kMsg_Timeout:
    case kMsg_Disconnected: on_end(tc, msg); return;
    default:
        ttp_os_log("WARNING Got unknown msg_type = %d\n", msg->type);
        ttp_abort_msg(msg);
        return;
    }
}

void log_recv_code(uint16_t code)
{
    switch (code) {
    case kTtp_UnknownCid: ttp_os_log("ttp_recv_packet ttp_cid error = %d\n", code); return;
    case kTtp_Repeated: ttp_os_log("ttp_recv_packet ttp_pkt_replay error = %d\n", code); return;
    case kTtp_BadPacket: ttp_os_log("ttp_recv_packet ttp_pkt_format error = %d\n", code); return;
    default: ttp_os_log("ttp_recv_packet ttp_error = %d\n", code); return;
    }
}

T_TtpKey packet_key(const uint8_t* key8)
{
    T_TtpKey k{};
    memcpy(k.packet_key, key8, 8);
    k.kind = 1;
    return k;
}

}  // namespace

void com_ttp_init(int32_t connections)
{
    if (ttp_init() != 0) ttp_os_log("\nERROR ttp_init error!\n\n");
    // From 512 connections up the block grows with the count; below that it is 16. For 100
    // connections this gives 100 / 16 + 1 = 7 blocks of 16, which is 112 records; for 1000 it
    // gives 33 blocks of 31, which is 1023.
    int32_t per_block = connections >= 512 ? connections / 32 : 16;
    int32_t blocks = connections / per_block + 1;
    if (blocks < 2) blocks = 2;
    bool made = ttp_new_bufpool(&g_tc_pool, sizeof(T_ComTtpTc), per_block, blocks) != nullptr;
    made = made && ttp_new_bufpool(&g_cd_pool, sizeof(T_ComTtpCd), 4, 8) != nullptr;
    g_pools_made = made;
    g_tc_list = nullptr;
    g_cd_list = nullptr;
    g_msg_buf = static_cast<uint8_t*>(malloc(kComTtpMaxMessage));
    // Messages in parts need the buffer, so the transport is told of these sizes only when there
    // is one.
    if (g_msg_buf) ttp_set_sizes_rr_recv(kComTtpMaxMessage, kComTtpMaxMessage);
    g_last_dump = host_clock_ms();
}

void com_ttp_shutdown()
{
    ttp_shutdown();
    // The lookups live inside g_cd_pool, so they are cancelled before the pool is deleted under
    // them.
    for (T_ComTtpCd* cd = g_cd_list; cd; cd = cd->link) UDP_Resolve_Addr_Cancel(&cd->lookup);
    if (g_pools_made) {
        ttp_delete_bufpool(&g_tc_pool);
        ttp_delete_bufpool(&g_cd_pool);
    }
    g_pools_made = false;
    g_tc_list = nullptr;
    g_cd_list = nullptr;
    free(g_msg_buf);
    g_msg_buf = nullptr;
}

void com_ttp_log_mem()
{
    int32_t kib = g_tc_pool.total * g_tc_pool.elem_size / 1024;
    ttp_os_log("tc memK %d tc %d %d \n", kib, pool_count(g_tc_pool), pool_inuse(g_tc_pool));
    ttp_dump(1, 0);
}

void com_ttp_maint()
{
    if (host_ms_diff(host_clock_ms(), g_last_dump) >= static_cast<int32_t>(kDumpInterval)) {
        g_last_dump = host_clock_ms();
        ttp_dump(1, 0);
    }
    com_ttp_dns_monitor();
    for (;;) {
        uint16_t code = 0;
        T_TtpMsg* chain = ttp_recv(&code);
        if (code >= 7) log_recv_code(code);
        if (chain == nullptr) break;
        while (chain) {
            // Taken and unlinked before the dispatch, because a handler may return the message to
            // the transport, after which its next field is no longer ours to read.
            T_TtpMsg* next = chain->next;
            chain->next = nullptr;
            dispatch(chain);
            chain = next;
        }
    }
}

T_ComTtpTc* com_ttp_connect(uint32_t timeout_ms, uint32_t ticket_id, int32_t ep_count, const T_TtpEp* eps,
                            const uint8_t* key8, T_ComTtpHandler handler, void* owner, void* context,
                            const uint8_t* data, uint32_t length)
{
    if (eps == nullptr || ep_count < 1 || ep_count > 3) return nullptr;
    T_ComTtpTc* tc = com_ttp_new_conn();
    if (tc == nullptr) return nullptr;
    tc->kind = kTc_Outgoing;
    tc->handler = handler;
    tc->owner = owner;
    tc->ep = eps[0];
    T_TtpKey key;
    if (key8) key = packet_key(key8);
    // The transport writes the new CID straight into the record; together with tc as the owner
    // pointer it is what find_tc matches on.
    int32_t err = ttp_request_connect(timeout_ms, ticket_id, static_cast<uint32_t>(ep_count), eps,
                                      key8 ? &key : nullptr, tc, context, &tc->cid, data, length);
    // The key's copy on the stack is cleared whether or not the connect went through; nothing
    // below uses it.
    sec_wipe(&key, sizeof key);
    if (err) {
        ttp_os_log("ttp_request_connect ttp_error = %d\n", err);
        com_ttp_delete_conn(tc);
        return nullptr;
    }
    return tc;
}

int32_t com_ttp_request(const T_TtpEp* ep, T_ComTtpCallback callback, void* owner, const uint8_t* data,
                        uint32_t length)
{
    if (ep == nullptr) return 0;
    T_ComTtpTc* tc = com_ttp_new_conn();
    if (tc == nullptr) return 0;
    tc->kind = kTc_OneShot;
    tc->callback = callback;
    tc->owner = owner;
    tc->ep = *ep;
    // The data travels with the connect itself, and no key is used. After a return of 1 the
    // callback comes later, out of com_ttp_maint; after 0 it is not called.
    int32_t err = ttp_request_connect(0, 0, 1, ep, nullptr, tc, nullptr, &tc->cid, data, length);
    if (err) {
        ttp_os_log("ttp_request_connect ttp_error = %d\n", err);
        com_ttp_delete_conn(tc);
        return 0;
    }
    return 1;
}

// Closes by number, so it also works for a connection without a record. A record that exists stays
// in the list until on_end or a refusal removes it.
void com_ttp_disconnect(uint32_t cid)
{
    if (cid == 0) return;
    ttp_os_log("com_ttp_disconnect cid = %d\n", cid);
    uint16_t code = 0;
    T_TtpMsg* chain = ttp_request_disconnect(cid, &code);
    if (code != 0 && code != kTtp_NoConnection) ttp_os_log("CID %d ttp_request_disconnect error = %d\n", cid, code);
    while (chain) {
        T_TtpMsg* next = chain->next;
        chain->next = nullptr;
        give_back(chain);
        chain = next;
    }
}

void com_ttp_disconnect_tc(T_ComTtpTc* tc)
{
    if (tc) com_ttp_disconnect(tc->cid);
}

int32_t com_ttp_auth_connect_request(T_TtpMsg* msg, const uint8_t* key8)
{
    if (msg == nullptr) return 0;
    T_TtpKey key;
    if (key8) key = packet_key(key8);
    // A null key8 passes a null key on. The message is not answered here in either case; that
    // stays with on_connect_request.
    int32_t err = ttp_auth_connect_request(msg, key8 ? &key : nullptr);
    sec_wipe(&key, sizeof key);
    if (err) {
        ttp_os_log("CID %d auth_connect_request ttp_auth error = %d\n", msg->cid, err);
        return 0;
    }
    return 1;
}

void com_ttp_set_conreq_handler(T_ComConreqHandler handler) { g_conreq_handler = handler; }
void com_ttp_set_ep_ticket_id(uint32_t id) { ttp_set_ep_ticket_id(id); }
uint32_t com_ttp_maxlen_connect() { return ttp_maxlen_connect(); }

int32_t com_ttp_connected_request(T_ComTtpTc* tc, int32_t last, void* context, const uint8_t* data,
                                  uint32_t length)
{
    if (tc == nullptr) return kComTtp_Failed;
    int32_t err = last ? ttp_request_send_disconnect(tc->cid, context, data, length)
                       : ttp_request_send(tc->cid, context, data, length);
    if (err == 0) return kComTtp_Sent;
    // These errors are passing ones: the caller keeps its data and may try again later, while
    // kComTtp_Failed stands for the rest.
    if ((err >= kTtp_NotNowFirst && err <= kTtp_NotNowLast) || err == kTtp_WindowFull) {
        ttp_os_log("CID %d ttp_request_send not_ready error = %d ptr %x length %d\n", tc->cid, err,
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), length);
        return kComTtp_NotNow;
    }
    ttp_os_log("CID %d ttp_request_send ttp_send_error = %d\n", tc->cid, err);
    return kComTtp_Failed;
}

int32_t com_ttp_reply_return(T_TtpMsg* msg) { return ttp_reply_return(msg); }

void com_ttp_reply_send(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length)
{
    if (msg == nullptr) return;
    uint32_t cid = msg->cid;
    int32_t err = ttp_reply_send(msg, data, length);
    if (err) {
        ttp_os_log("CID %d ttp_reply_send ttp_error = %d\n", cid, err);
        return;
    }
    if (tc) {
        tc->replies_sent++;
        tc->bytes_sent += length;
    }
}

void com_ttp_set_tc_user(T_ComTtpTc* tc, void* owner)
{
    if (tc) tc->owner = owner;
}
void* com_ttp_get_tc_user(T_ComTtpTc* tc) { return tc ? tc->owner : nullptr; }
void com_ttp_forget_user(const void* owner)
{
    if (owner == nullptr) return;
    // Clears each connection record that names this owner, for an owner about to go away. The
    // connections stay open and their handlers get a null owner from then on; lookups in g_cd_list
    // are not touched.
    for (T_ComTtpTc* tc = g_tc_list; tc; tc = tc->link)
        if (tc->owner == owner) tc->owner = nullptr;
}
void com_ttp_set_tc_con_handler(T_ComTtpTc* tc, T_ComTtpHandler handler)
{
    if (tc) tc->handler = handler;
}
void com_ttp_get_tc_ep(T_ComTtpTc* tc, T_TtpEp* out)
{
    if (tc && out) *out = tc->ep;
}
void com_ttp_get_tc_ep_string(T_ComTtpTc* tc, char* out, int32_t size)
{
    if (out == nullptr || size <= 0) return;
    if (tc == nullptr) {
        out[0] = '\0';
        return;
    }
    const uint32_t a = tc->ep.address;
    // The top byte of the address is printed first. The longest result with a 16-bit port is 21
    // characters, so 22 bytes hold it with its terminator.
    snprintfn(out, size, "%d.%d.%d.%d:%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
              static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255), static_cast<int>(tc->ep.port));
}
uint32_t com_ttp_get_cid(T_ComTtpTc* tc) { return tc ? tc->cid : 0; }
int32_t com_ttp_is_connected(T_ComTtpTc* tc) { return tc ? ttp_is_connected(tc->cid) : 0; }
void com_ttp_dump_tc(T_ComTtpTc* tc)
{
    if (tc) ttp_dump_cid(tc->cid);
}

int32_t com_ttp_get_maxlen(T_ComTtpTc* tc, uint32_t* max_request, uint32_t* max_reply)
{
    T_TtpCfg cfg{};
    if (tc == nullptr || ttp_get_cfg(tc->cid, &cfg) != 0) {
        *max_request = *max_reply = 0;
        return 0;
    }
    *max_request = cfg.max_request;
    *max_reply = cfg.max_reply;
    return 1;
}

uint32_t com_ttp_get_send_stats(T_ComTtpTc* tc, uint32_t* bytes_sent, uint32_t* bytes_resent, uint32_t* rtt_ms)
{
    if (tc == nullptr || ttp_get_send_stats(tc->cid, bytes_sent, bytes_resent, rtt_ms) != 0) return 0;
    return tc->cid;
}

uint32_t com_ttp_request_length_recommended(T_ComTtpTc* tc, int32_t* may_send, int32_t* outstanding)
{
    if (tc == nullptr) return 0;
    return ttp_request_length_recommended(tc->cid, may_send, outstanding);
}

int32_t com_ttp_request_send_available(T_ComTtpTc* tc) { return tc ? ttp_request_send_available(tc->cid) : 0; }

int32_t com_ttp_request_ka_timeout(T_ComTtpTc* tc, uint32_t local_ms, uint32_t remote_ms)
{
    return tc != nullptr && ttp_request_ka_timeout(tc->cid, local_ms, remote_ms) == 0;
}

void com_ttp_set_segsize(T_ComTtpTc* tc, uint32_t size)
{
    if (tc) ttp_set_segsize(tc->cid, size);
}

void com_ttp_get_net_counts(uint32_t* send_inuse, uint32_t* send_peak, uint32_t* recv_inuse, uint32_t* recv_peak,
                            uint32_t* queue_free, uint32_t* queued)
{
    ttp_get_net_counts(send_inuse, send_peak, recv_inuse, recv_peak, queue_free, queued);
}

// For two connections between the same pair, each end has to keep the same one without asking the
// other. CIDs 5 and 9 add up to 14 at both ends and 7 and 11 to 18, so both ends choose the first.
// Null means undecided: an argument missing, a configuration not to be had, or equal sums.
T_ComTtpTc* com_ttp_resolve_double_connect(T_ComTtpTc* a, T_ComTtpTc* b)
{
    if (a == nullptr || b == nullptr) return nullptr;
    T_TtpCfg ca{}, cb{};
    if (ttp_get_cfg(a->cid, &ca) != 0 || ttp_get_cfg(b->cid, &cb) != 0) return nullptr;
    // Local plus remote CID: the same sum at both ends of a connection.
    uint64_t sa = static_cast<uint64_t>(a->cid) + ca.remote_cid;
    uint64_t sb = static_cast<uint64_t>(b->cid) + cb.remote_cid;
    if (sa == sb) return nullptr;
    return sa < sb ? a : b;
}

int32_t com_ttp_dns(const char* name, T_ComTtpCallback callback, void* owner)
{
    if (name == nullptr || name[0] == '\0' || !g_pools_made) return 0;
    T_ComTtpCd* cd = static_cast<T_ComTtpCd*>(ttp_new_buf(&g_cd_pool));
    if (cd == nullptr) return 0;
    memset(cd, 0, sizeof *cd);
    cd->owner = owner;
    cd->callback = callback;
    // The record is not in the list yet, so a lookup that fails to start just gives it back; after
    // a return of 0 the callback does not run.
    if (!UDP_Resolve_Addr(name, &cd->lookup)) {
        ttp_delete_buf(&g_cd_pool, cd);
        return 0;
    }
    cd->link = g_cd_list;
    g_cd_list = cd;
    ttp_os_log("com_ttp_new_cd free = %d\n", g_cd_pool.free_count);
    return 1;
}

void com_ttp_dns_monitor()
{
    // Finished lookups leave the list first: a callback may start another.
    T_ComTtpCd* done = nullptr;
    // The link pointer moves on only past a lookup still running; when one is taken out, the same
    // link already names the next.
    for (T_ComTtpCd** at = &g_cd_list; *at;) {
        T_ComTtpCd* cd = *at;
        UDP_Resolve_Addr_Cont(&cd->lookup);
        if (!cd->lookup.done) {
            at = &cd->link;
            continue;
        }
        *at = cd->link;
        // Pushing to the front turns the order round: with A started before B the list is B, A and
        // done becomes A, B, so lookups that finish in the same pass call back in the order they
        // were started.
        cd->link = done;
        done = cd;
    }
    while (done) {
        T_ComTtpCd* cd = done;
        done = cd->link;
        uint8_t address[4];
        // Most significant byte first, in a local array, so a callback that needs the address
        // later has to copy it.
        be_put32(address, cd->lookup.address);
        if (cd->callback) cd->callback(cd->owner, address, 4, 0);
        ttp_delete_buf(&g_cd_pool, cd);
        ttp_os_log("com_ttp_delete_cd free = %d\n", g_cd_pool.free_count);
    }
}
