// Peer logon and the media configuration exchange (see user_logon.h).
// Everything the callee reads here comes from an unauthenticated caller
// until the ticket has decoded and the connect request's MAC verified; the
// contact is only looked up after both.
#include "session/user_logon.h"

#include <cstdio>
#include <cstring>

#include "addressbook/session_calls.h"
#include "addressbook/uc_db.h"
#include "core/cim/cim_client.h"
#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "net/pio_streams.h"
#include "net/rfp_local.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/uname.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/data_key.h"
#include "session/file_transfer.h"
#include "session/later_calls.h"
#include "session/peer_proxy.h"
#include "session/pending_calls.h"
#include "session/user_connections.h"
#include "session/user_statements.h"
#include "session/version_record.h"
#include "session/window_calls.h"
#include "video/party.h"

namespace {

// Tolerance on either side of the local clock for a join ticket: com_user_room_connect accepts a
// session time up to 120 seconds old or 120 seconds ahead.
constexpr uint32_t kJoinWindowSeconds = 120;

// Rounds up to a multiple of four, so 5 becomes 8 and 8 stays 8. Statement headers carry this
// padded length, which keeps the next statement aligned.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

bool is_logon_kind(uint8_t t) { return t == kUserSt_Logon || t == kUserSt_FileLogon || t == kUserSt_PpxLogon; }

// Statement 56 as the accept reply and request 18 carry it.
uint8_t* write_pin(uint8_t* p, uint8_t* lim)
{
    // Without the setting the cursor comes back unmoved, so callers can append the statement
    // unconditionally.
    if (!com_ab_accept_no_pin_get()) return p;
    return com_user_write_pin(p, lim, com_user_current_name());
}

// The last step of connecting, run by both ends: the callee once it has applied the caller's
// configuration, the caller once the Connect reply arrives. The configuration has to be in the CC
// before this runs.
void connect_step(T_Uc* uc)
{
    uc->media_connected = 1;
    com_user_data_key_recv_new(uc);
    CC_com_sound_connect_begin();
    CC_com_connect(uc->cc);
    if (uc->transfer_permission == 2) CC_com_url_recv_set(uc->cc, false);
}

// Statement 17 or 18: the record, inverted and padded.
uint8_t* write_cfg(uint8_t type, const uint8_t* record, uint32_t length, uint8_t* p, uint8_t* end)
{
    // The header announces the padded length, not the record's own, so a reader that steps by the
    // statement length lands on the next statement. Padding counts from the body start kept in b,
    // not from the start of the message.
    p = com_pack_com_sta(p, end, type, 0, static_cast<uint16_t>(padded(length)));
    uint8_t* b = p;
    p = com_pack_mem_mask(p, end, record, length);
    return com_pad_4(p, end, b);
}

// reply_length is read as the capacity of reply and then overwritten with the number of bytes
// written, so it can be used for only one answer.
int32_t refuse(uint8_t* reply, uint32_t* reply_length, int32_t code, int32_t result)
{
    *reply_length = static_cast<uint32_t>(com_return_error(reply, static_cast<int32_t>(*reply_length), code));
    return result;
}

}  // namespace

// Folds an endpoint into 32 bits by adding the port, shifted up 16, to the address. Address
// 0x0A000001 with port 0x1234 gives 0x1C340001. The sum wraps and different endpoints can share an
// id, so it is a hint and not a unique key. A null endpoint gives 0.
uint32_t com_user_make_ep_id(const T_TtpEp* ep)
{
    if (!ep) return 0;
    uint32_t id = ep->address + (static_cast<uint32_t>(ep->port) << 16);
    ttp_os_log("com_user_make_ep_id %x\n", id);
    return id;
}

// Builds the data of a connect request: the service statement, then the logon statement holding
// the ticket, then the proxy's part for a proxy logon. The writers signal overflow by returning a
// cursor beyond end, which is why each stage is tested and 0 is returned when something does not
// fit.
int32_t com_user_compose_logon(T_Uc* uc, uint8_t kind, uint8_t* buf, uint8_t* end)
{
    // The transport's own limit may be tighter than the caller's buffer; a limit of 0 means that
    // the buffer alone decides.
    const uint32_t max = com_ttp_maxlen_connect();
    if (max > 0 && static_cast<uint32_t>(end - buf) > max) end = buf + max;
    uint8_t* p = com_user_write_service(buf, end, uc);
    if (p > end) return 0;
    T_TkSession session{};
    SecWipe wipe_session(session);
    // The peer compares this time with its own clock when the ticket is used to join a room, so
    // the contact's offset is added to the local time.
    session.time = com_local_time() + static_cast<uint32_t>(uc->ticket_time_offset);
    // Each logon gets a fresh random key. It travels inside the ticket and a copy stays in
    // uc->session_key, which com_user_logon hands to the transport; the callee checks the
    // request's MAC with the key from the ticket. The local copy is wiped on return.
    sec_random_16(session.key);
    memcpy(uc->session_key, session.key, sizeof uc->session_key);
    // The ticket is encoded first, behind room left for the header, because the header needs its
    // length. The header is filled in at p afterwards.
    uint8_t* body = p + kStHeader;
    uint8_t* q = tkt_encode_user_ticket1(body, end, &uc->ut1, &session);
    if (q > end || body > end) return 0;
    const uint32_t n = static_cast<uint32_t>(q - body);
    uint8_t* r = com_pad_4(q, end, body);
    if (r > end) return 0;
    com_pack_com_sta(p, end, kind, 1, static_cast<uint16_t>(padded(n)));
    // Called with no input, the proxy only appends its own data after the ticket. A negative
    // result abandons the whole logon.
    if (kind == kUserSt_PpxLogon) {
        int32_t m = com_user_ppx_proc_logon(uc, nullptr, nullptr, r, static_cast<uint32_t>(end - r));
        if (m < 0) return 0;
        r += m;
    }
    return static_cast<int32_t>(r - buf);
}

// Starts the logon that the contact's state asks for. The main call is looked at first, then the
// file connection, then the proxy, and the first one that is waiting decides the kind. True means
// that a logon was started or that one under way stands; false means that nothing was started.
bool com_user_logon(T_Uc* uc)
{
    if (!uc) return false;
    uint8_t kind;
    if (uc->st == kUcst_ConnectAccepted) {
        // A file or proxy connection is already up, so the call reuses it instead of opening
        // another. Only the end that opened that connection sends the empty Logon statement, which
        // com_user_proc_request_logon answers; the other end waits, so the two never both ask.
        if ((uc->fst == kUcst_ConnectAccepted || uc->pst == kUcst_ConnectAccepted) && com_ttp_is_connected(uc->tc)) {
            if (uc->tc != uc->tc_client) {
                ttp_os_log("com_user_logon ucfst or ucpst already connected server wait for USER_ST_LOGON\n");
                return false;
            }
            ttp_os_log("com_user_logon ucfst or ucpst already connected client send USER_ST_LOGON\n");
            uc->media_connected = 0;
            uint8_t out[kStHeader];
            com_pack_com_sta(out, out + sizeof out, kUserSt_Logon, 0, 0);
            com_ttp_connected_request(uc->tc, 0, uc, out, sizeof out);
            return true;
        }
        kind = kUserSt_Logon;
    } else if (uc->fst == kUcst_RemoteResponsePending) {
        if (uc->st == kUcst_Connected) {
            ttp_os_log("com_user_logon file_connect aborted-already connected\n");
            return false;
        }
        kind = kUserSt_FileLogon;
    } else if (uc->pst == kUcst_RemoteResponsePending) {
        if (uc->st == kUcst_Connected) {
            ttp_os_log("com_user_logon ppx aborted-already connected\n");
            return false;
        }
        kind = kUserSt_PpxLogon;
    } else {
        ttp_os_log("com_user_logon no logon wanted st %d fst %d pst %d\n", uc->st, uc->fst, uc->pst);
        return false;
    }
    uint8_t body[kComTtpMaxConnectData];
    int32_t n = com_user_compose_logon(uc, kind, body, body + sizeof body);
    // The connection in use is the one the peer opened, so a logon of our own would only create a
    // duplicate.
    if (uc->tc_server && uc->tc_server == uc->tc) {
        ttp_os_log("abort com_user_logon-already connected cid %d\n", com_ttp_get_cid(uc->tc));
        return false;
    }
    uc->media_connected = 0;
    // The data key fields belong to the contact and not to one connection. They are cleared only
    // while the peer has no connection here, since keys may already have been exchanged over that
    // one. com_user_proc_logon applies the same rule from the other side.
    if (!uc->tc_server) {
        uc->data_key_seen = 0;
        uc->data_key_sent = 0;
        uc->data_key_ref = nullptr;
    }
    // Crossed calls bring a second accept of the same call while the logon
    // of the first is still on its way: its connection opening, or up with
    // its answer not read yet (the call stays accepted, state 3, until it
    // is). Dropping that one now would leave the peer, which may already
    // have accepted it, holding a connection whose other end is gone: the
    // logon under way stands for both. A logon through a relay, which the
    // peer proxy asks for once a direct one failed, still replaces it.
    if (kind == kUserSt_Logon && uc->tc_client && uc->ppx_svc_request != kPpxReq_LogOn) {
        ttp_os_log("com_user_logon logon under way cid %d\n", com_ttp_get_cid(uc->tc_client));
        return true;
    }
    if (uc->tc_client) {
        ttp_os_log("disconnect existing uc->v.uc_tc_client cid %d\n", com_ttp_get_cid(uc->tc_client));
        com_user_delete_tc(uc, uc->tc_client, true);
    }
    // A loopback address received from a peer would lead back to this machine. Zero is what the
    // candidate list below takes as no private address.
    if (PIO_addr_is_loopback(uc->private_ep.address) && com_uc_owner(uc) != 1) uc->private_ep.address = 0;
    T_TtpEp eps[3];
    int32_t count = 0;
    T_TtpEp via{};
    const T_TtpEp mine = cim_get_my_ep();
    // Chooses where to connect. A proxy endpoint is used alone. If both sides show the same public
    // address they sit behind the same router, so the private endpoint is used alone. Otherwise
    // the public endpoint comes first.
    if (com_user_ppx_connect_uc(uc, &via)) {
        ttp_os_log("ppx_connect_uc\n");
        eps[count++] = via;
    } else if (mine.address != 0 && mine.address == uc->public_ep.address) {
        eps[count++] = uc->private_ep;
    } else {
        eps[count++] = uc->public_ep;
        // Further guesses are added only when the proxy sets no connect timeout. With public port
        // 40000, private port 5000 and a differing private address, the list is public:40000,
        // public:5000, private:5000. That is the maximum, and it fills eps exactly.
        if (com_user_ppx_connect_timeout() == 0) {
            if (uc->private_ep.port != uc->public_ep.port)
                {
                T_TtpEp ep = uc->public_ep;
                ep.port = uc->private_ep.port;
                eps[count++] = ep;
            }
            if (uc->private_ep.address != 0 && uc->private_ep.address != uc->public_ep.address)
                eps[count++] = uc->private_ep;
        }
    }
    // A single candidate needs no id; with several, the id derived from the private endpoint goes
    // along with the attempt.
    const uint32_t ep_id = count == 1 ? 0 : com_user_make_ep_id(&uc->private_ep);
    // uc is passed twice, as the handler's context and as the connection's user. The user can be
    // cleared later, which is how late events of a dropped connection are kept away from the
    // contact.
    T_ComTtpTc* tc = com_ttp_connect(com_user_ppx_connect_timeout(), ep_id, count, eps, uc->session_key,
                                     com_user_connect_handler, uc, uc, body, static_cast<uint32_t>(n));
    uc->tc_client = tc;
    uc->tc = tc;
    return tc != nullptr;
}

// Decides whether the contact's state allows a logon of this kind. The range tests depend on the
// numeric order of the state constants, so inserting or reordering a state changes what is
// accepted. The main call is also let in for a contact already connected through a join, whatever
// its own state.
bool acc_accept_user_logon(T_Uc* uc, uint8_t kind)
{
    switch (kind) {
    case kUserSt_Logon:
        return (uc->st >= kUcst_RemoteResponsePending && uc->st <= kUcst_Connected) || com_uc_join_connected(uc);
    case kUserSt_FileLogon:
        return uc->fst >= kUcst_LocalResponsePending && uc->fst <= kUcst_ConnectAccepted;
    case kUserSt_PpxLogon:
        return uc->pst >= kUcst_LocalResponsePending && uc->pst <= kUcst_ConnectAccepted;
    default:
        return false;
    }
}

// Callee side of a connect request: service statement, logon statement, ticket, MAC, contact, then
// state. On entry reply_length holds the capacity of reply and on return the bytes used, for
// refusals as well as for acceptance. Refusals before a contact is found for the ticket leave the
// connection without a user.
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                            uint8_t* reply, uint32_t* reply_length)
{
    ttp_os_log("com_user_proc_logon cid %d\n", com_ttp_get_cid(tc));
    T_ComSt st;
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    const uint8_t* next = body <= end ? com_user_statement_end(body, end, &st) : nullptr;
    uint8_t platform = 0, build = 0;
    // The service values are held in locals here and reach the contact only after the ticket and
    // the MAC have passed.
    if (!next || st.type != kUserSt_Service || !com_user_read_service(body, next, &st, &platform, &build))
        return refuse(reply, reply_length, kLogonErr_Type, kLogon_Refuse);
    T_ComSt tk;
    const uint8_t* tk_body = com_unpack_com_st(next, end, &tk);
    if (tk_body > end || !is_logon_kind(tk.type)) return refuse(reply, reply_length, kLogonErr_Type, kLogon_Refuse);
    const uint8_t* tk_end = com_user_statement_end(tk_body, end, &tk);
    if (!tk_end) return refuse(reply, reply_length, kLogonErr_Truncated, kLogon_Refuse);

    T_Ticket t{};
    SecWipe wipe_t(t);
    int32_t code = 0;
    // Decoding shows that the ticket can be read; validation is a separate check and runs only on
    // a ticket that decoded without error.
    tkt_decode_ticket(tk_body, tk_end, &code, &t, nullptr, com_user_ak_lu_get());
    if (code == 0) code = tkt_validate_ticket(&t);
    if (code != 0) {
        ttp_os_log("com_user_proc_logon ticket error %d\n", code);
        return refuse(reply, reply_length, code, kLogon_Refuse);
    }
    T_UName user = t.user.names[0];
    // The MAC key comes out of the ticket, so this check cannot come before decoding. It ties this
    // connect request to the ticket it carries.
    if (!com_ttp_auth_connect_request(msg, t.session.key)) {
        ttp_os_log("com_user_proc_logon bad mac\n");
        return refuse(reply, reply_length, kLogonErr_BadMac, kLogon_Refuse);
    }
    // Only a main-call logon can bring in a room member. When the room path yields nothing, the
    // caller must already be an active contact; no contact is created here.
    T_Uc* uc = tk.type == kUserSt_Logon ? com_user_room_connect(&t) : nullptr;
    if (!uc) uc = uc_db_active_select(t.domain.name, &user);
    if (!uc) return refuse(reply, reply_length, kLogonErr_NoContact, kLogon_RefuseContact);

    com_user_take_service(uc, platform, build, "proc logon");
    memcpy(uc->peer_key, t.session.key, sizeof uc->peer_key);
    com_user_uc_update_from_ut(uc, &t);
    com_ttp_set_tc_user(tc, uc);
    com_ttp_set_tc_con_handler(tc, com_user_connect_handler);

    // Our own connection to this contact is already up and carries the call, so a second one from
    // the peer is turned away.
    if (com_ttp_is_connected(uc->tc_client)) {
        ttp_os_log("refuse uu connect request, already connected cid %d\n", com_ttp_get_cid(uc->tc_client));
        // The connection was attached to the contact a few lines above. Detaching it keeps the
        // remaining events of the refused connection from acting on the contact.
        com_ttp_set_tc_user(tc, nullptr);
        return refuse(reply, reply_length, kLogonErr_State, kLogon_RefuseContact);
    }
    if (uc->tc_server && uc->tc_server != tc) {
        // An equal cid means that the recorded connection is the one being accepted, and deleting
        // it would end the logon in progress, so this is only logged. A different one is left from
        // an earlier logon and is replaced.
        if (com_ttp_get_cid(uc->tc_server) == com_ttp_get_cid(tc)) {
            ttp_os_log("uc_tc_error uc_tc_server should be NULL\n");
        } else {
            ttp_os_log("uc_tc_server alread exists, so disconnect cid %d\n", com_ttp_get_cid(uc->tc_server));
            com_user_delete_tc(uc, uc->tc_server, true);
        }
    }
    if (!uc->tc_client) {
        uc->data_key_seen = 0;
        uc->data_key_sent = 0;
        uc->data_key_ref = nullptr;
    }
    if (!acc_accept_user_logon(uc, tk.type)) {
        ttp_os_log("Logon refused wrong ucst = %d\n", uc->st);
        com_ttp_set_tc_user(tc, nullptr);
        return refuse(reply, reply_length, kLogonErr_State, kLogon_RefuseContact);
    }
    uc->tc_server = tc;
    // A connection in use that is still opening gives way to this one, which is already here. One
    // that is already up keeps its place and its media state.
    if (!com_ttp_is_connected(uc->tc)) {
        ttp_os_log("com_user_proc_logon %s uc_tc not connected\n", uc->uid.name.name);
        uc->media_connected = 0;
        uc->tc = tc;
    }
    com_user_refresh_remote_addr(uc);
    uc->segsize_set = 0;
    // Asked before the state changes below, so the answer describes the connections as they were
    // before this logon.
    if (!com_user_connected()) com_user_data_key_init(com_user_encrypt_get());
    uint8_t reply_kind;
    if (tk.type == kUserSt_Logon) {
        com_user_set_st(uc, kUcst_Connected);
        uc->file_only = 0;
        com_user_connect_opened(uc);
        reply_kind = kUserSt_LogonAccepted;
    } else if (tk.type == kUserSt_FileLogon) {
        com_user_set_fst(uc, kUcst_ConnectAccepted);
        // Marks a contact that has a file connection but no call; a main-call logon clears it
        // again.
        if (uc->st != kUcst_Connected) uc->file_only = 1;
        com_user_ft_connected(uc);
        reply_kind = kUserSt_FileLogonAccepted;
    } else {
        com_user_set_pst(uc, kUcst_ConnectAccepted);
        // The proxy reads what follows the ticket and writes the entire reply itself, so
        // com_user_reply_accept is skipped. A result of zero or less still accepts the logon, with
        // an empty reply.
        int32_t n = com_user_ppx_proc_logon(uc, tk_end, end, reply, *reply_length);
        *reply_length = n > 0 ? static_cast<uint32_t>(n) : 0;
        ttp_os_log("Accept logon ucpst_connected cid %d\n", com_ttp_get_cid(tc));
        return kLogon_Accept;
    }
    ttp_os_log("Accept logon ucst_connected cid %d\n", com_ttp_get_cid(tc));
    *reply_length = static_cast<uint32_t>(com_user_reply_accept(uc, reply_kind, reply, reply + *reply_length));
    return kLogon_Accept;
}

// Writes the acceptance: for a call the media configuration, for a file connection an empty
// statement, then for both the service, the data key and the optional pin. Returns the length, or
// 0 when the buffer is too small.
int32_t com_user_reply_accept(T_Uc* uc, uint8_t kind, uint8_t* buf, uint8_t* end)
{
    uint8_t* p = buf;
    if (kind == kUserSt_LogonAccepted) {
        // Has to come before the record is fetched, because the record carries the CC's remote
        // address and port: that is how the caller learns the endpoint it is seen under.
        CC_com_set_remote_addr(uc->cc, uc->public_ep.address, uc->public_ep.port);
        uint8_t cfg[kRfpCfgMax];
        uint32_t n = sizeof cfg;
        CC_com_get_rfp_cfg(uc->cc, cfg, &n);
        p = write_cfg(kUserSt_LogonAccepted, cfg, n, p, end);
    } else {
        p = com_pack_com_sta(p, end, kUserSt_FileLogonAccepted, 0, 0);
    }
    p = com_user_write_service(p, end, uc);
    // Our data key, under the key of the logon just accepted: the caller
    // deciphers what we send with it.
    p = com_user_write_data_key(p, end, uc, false);
    p = write_pin(p, end);
    if (p > end) return 0;
    return static_cast<int32_t>(p - buf);
}

// Answers the empty Logon statement that com_user_logon sends over a file or proxy connection
// already up. No ticket is involved; only the contact's state decides. A refusal goes back as a
// bare Disconnect statement.
void com_user_proc_request_logon(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc)
{
    uint8_t out[512];
    if (acc_accept_user_logon(uc, kUserSt_Logon)) {
        uc->segsize_set = 0;
        com_user_set_st(uc, kUcst_Connected);
        uc->file_only = 0;
        com_user_connect_opened(uc);
        ttp_os_log("Accept logon request ucst_connected cid %d\n", com_ttp_get_cid(tc));
        int32_t n = com_user_reply_accept(uc, kUserSt_LogonAccepted, out, out + sizeof out);
        com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(n));
        return;
    }
    ttp_os_log("Refuse logon request ucst_connected cid %d\n", com_ttp_get_cid(tc));
    uint8_t* p = com_pack_com_sta(out, out + sizeof out, kUserSt_Disconnect, 0, 0);
    com_ttp_reply_send(tc, msg, out, static_cast<uint32_t>(p - out));
}

// Takes the identity in the ticket over into the contact, so it must run only on a ticket that has
// passed its checks.
void com_user_uc_update_from_ut(T_Uc* uc, const T_Ticket* t)
{
    uc->uid.account_id = t->user.account_id;
    uc->uid.creation_time = t->user.creation_time;
    uc->uid.flags = t->user.flags;
    memcpy(uc->uid.id, t->user.id, sizeof uc->uid.id);
    const uint8_t zero[4] = {};
    T_UName name = t->user.names[0];
    // Four zero bytes stand for a name without a pin. The contact's present pin is put in first,
    // because the whole name is then copied over it.
    if (memcmp(name.pin, zero, sizeof zero) == 0) memcpy(name.pin, uc->uid.name.pin, sizeof name.pin);
    uc->uid.name = name;
    tkt_tkdid_from_tkd(&uc->did, &t->domain);
}

// Finds or creates the contact for a caller whose ticket carries a join section. Returns null when
// no room is joined here, when the ticket has no join section, or when the join is rejected;
// com_user_proc_logon then falls back to the active contacts.
T_Uc* com_user_room_connect(const T_Ticket* t)
{
    const uint32_t room = com_pl_room_joined();
    const uint32_t node = t->join_hdr.length ? t->join_address : 0;
    if (room == 0 || node == 0) return nullptr;
    T_UName user = t->user.names[0];
    T_Uc* uc = uc_db_active_select(t->domain.name, &user);
    if (uc && uc->room_id != node) {
        ttp_os_log("com_user_room_connect uc_room_id %d tkj_node_id %d\n", uc->room_id, node);
        // A contact removed under this same node id cannot come back with it. A later join under
        // another id clears the mark.
        if (node == uc->room_id_removed) return nullptr;
    }
    if (!uc || uc->room_id != node) {
        const uint32_t now = com_local_time();
        // One unsigned comparison covers both limits. A ticket 120 seconds old gives 240 and
        // passes, 121 gives 241 and fails; one 121 seconds ahead wraps to a huge number and fails
        // too. A contact already in the room under this node skips the test, so it can reconnect
        // with an older ticket.
        if (static_cast<uint32_t>(static_cast<int32_t>(now - t->session.time) + kJoinWindowSeconds) >
            2 * kJoinWindowSeconds) {
            ttp_os_log("cds_clt_room_connect reject bad time local %d tkt %d\n", now, t->session.time);
            return nullptr;
        }
        ttp_os_log("cds_clt_room_connect accept join ticket\n");
        uc = uc_db_active_get(t->domain.name, &user);
        if (!uc) {
            ttp_os_log("cds_clt_room_connect uc_db_active_get fails\n");
            return nullptr;
        }
    }
    uc->cc = CC_com_remote_open(uc, uc->cc, uc->uid.name.name, kCCOpen_RoomMember, com_stst(uc, 0));
    // The join stands in for accepting the call, but a call already connected must not be set
    // back.
    if (uc->st != kUcst_Connected) com_user_set_st(uc, kUcst_ConnectAccepted);
    // room_id holds the member's node from the ticket, which the next logon is compared with; the
    // id of the room itself goes into joined_room_id.
    uc->room_id = node;
    uc->joined_room_id = room;
    uc->room_id_removed = 0;
    uc->place_node_id = node;
    uc->place_id = com_pl_place_joined();
    ttp_os_log("set room_id %d place_id %d cds_clt_proc_uu_connect\n", uc->room_id, uc->place_id);
    return uc;
}

// The offer request (48) at the head of uc's request queue went out on a
// connection that is now dropped: no answer will come on it, so the head
// asks again on the connection that stays.
static void ask_again_on_kept(T_Uc* uc)
{
    bool lost = false;
    for (T_Ft* ft = *ft_queue(uc, kFtQReq); ft; ft = ft->next) {
        // Only requests already sent and still unanswered are put back to due; entries in other
        // states keep their place.
        if (ft->st != kFt_RecvRequested) continue;
        ft->st = kFt_ReqDue;
        lost = true;
    }
    if (lost) com_user_ft_request_url(uc, 0);
}

// Settles a contact that holds both its own and the peer's connection. The transport picks the one
// to drop; if it cannot, the connection passed in is used and both stay. The dropped one is only
// recorded in tc_disconnect and detached from the contact here, so its later events leave the
// contact alone.
void com_user_resolve_double_connect(T_Uc* uc, T_ComTtpTc* tc)
{
    if (!uc->tc_client || !uc->tc_server) return;
    T_ComTtpTc* drop = com_ttp_resolve_double_connect(uc->tc_client, uc->tc_server);
    if (!drop) {
        ttp_os_log("com_user_resolve_double_connected not resolved!\n");
        uc->tc = tc;
        return;
    }
    T_ComTtpTc* const carried = uc->tc;   // what the user's requests went out on
    uc->tc_disconnect = drop;
    if (drop == uc->tc_client) {
        ttp_os_log("com_user_resolve_double_connect disconnect client %d at port %d keep server at %d\n",
                   com_ttp_get_cid(drop), drop->ep.port, com_ttp_get_cid(uc->tc_server));
        uc->tc = uc->tc_server;
        com_ttp_set_tc_user(drop, nullptr);
        uc->tc_client = nullptr;
    } else {
        ttp_os_log("com_user_resolve_double_connect disconnect server %d at port %d keep client at %d\n",
                   com_ttp_get_cid(drop), drop->ep.port, com_ttp_get_cid(uc->tc_client));
        uc->tc = uc->tc_client;
        com_ttp_set_tc_user(drop, nullptr);
        uc->tc_server = nullptr;
    }
    // Requests sent on the surviving connection can still be answered there, so they are repeated
    // only if the dropped one carried them.
    if (carried == drop) ask_again_on_kept(uc);
}

int32_t com_user_compose_rfp_cfg(const uint8_t* record, uint32_t length, uint8_t* buf, uint8_t* end)
{
    uint8_t* p = write_cfg(kUserSt_RfpData, record, length, buf, end);
    if (p > end) return 0;
    return static_cast<int32_t>(p - buf);
}

// Sends the caller's configuration, data key and pin in one request over the connection in use.
// True only if the transport reports the request as sent; no connection, an overflow or nothing to
// say gives false.
bool com_user_request_data_cfg(T_Uc* uc, bool with_cfg)
{
    if (!com_ttp_is_connected(uc->tc)) return false;
    uint8_t out[kUserMessageMax];
    uint8_t* lim = out + sizeof out;
    uint8_t* p = out;
    if (with_cfg) {
        uint8_t cfg[kRfpCfgMax];
        uint32_t n = sizeof cfg;
        CC_com_get_rfp_cfg(uc->cc, cfg, &n);
        p += com_user_compose_rfp_cfg(cfg, n, p, lim);
    }
    p = com_user_write_data_key(p, lim, uc, true);
    p = write_pin(p, lim);
    // Sent when only our own connection stands. On receiving it, the peer drops the connection it
    // opened itself, if it is using ours, so both ends settle on the same one.
    if (!uc->tc_server && uc->tc_client == uc->tc) p = com_pack_com_sta(p, lim, kUserSt_ClientSelect, 0, 0);
    if (p > lim || p == out) return false;
    return com_ttp_connected_request(uc->tc, 0, uc, out, static_cast<uint32_t>(p - out)) == kComTtp_Sent;
}

// Handles the request composed by com_user_request_data_cfg. A malformed statement ends the
// reading, but what was read before it still counts; unknown types are skipped by their length.
// The Connect reply is sent in every case, and the caller completes its side on it.
void com_user_proc_request_data_cfg(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                    const uint8_t* end)
{
    uint8_t cfg[kRfpCfgMax];
    uint32_t cfg_length = 0;
    bool have_cfg = false;
    const uint8_t* p = data;
    while (p < end) {
        T_ComSt st;
        const uint8_t* body = com_unpack_com_st(p, end, &st);
        if (body > end) break;
        const uint8_t* next = com_user_statement_end(body, end, &st);
        if (!next) break;
        switch (st.type) {
        case kUserSt_RfpData:
            ttp_os_log("com_user_proc_request_data_cfg read USER_ST_RFP_DATA\n");
            // The length comes from the peer and is cut to the size of cfg before anything is
            // copied.
            cfg_length = st.length < kRfpCfgMax ? st.length : kRfpCfgMax;
            com_unpack_mem_mask(body, next, cfg, cfg_length);
            have_cfg = true;
            break;
        case kUserSt_DataKey:
            com_user_read_data_key(body, end, &st, uc, true);
            break;
        case kUserSt_Pin:
            com_user_read_pin(body, end, &st, uc);
            break;
        case kUserSt_ClientSelect:
            if (uc->tc == uc->tc_server && uc->tc_client) com_user_delete_tc(uc, uc->tc_client, true);
            break;
        default:
            ttp_os_log("com_user_proc_request_data_cfg unknown type %d\n", st.type);
            break;
        }
        p = next;
    }
    // Applied only after the whole message has been read, because a later data key or ClientSelect
    // statement in it changes the key and the connections used here.
    if (have_cfg) {
        com_connect_button_complete(uc);
        // The caller sends its configuration over the connection it opened, which is the server
        // connection at this end. If another one is in use, the record is dropped.
        if (uc->tc == uc->tc_server) {
            ttp_os_log("CC_com_set_rfp_cfg for server cid %d\n", com_ttp_get_cid(uc->tc));
            CC_com_set_rfp_cfg(uc->cc, cfg, cfg_length);
            CC_com_set_rfp_decrypt_key(uc->cc, uc->data_key_ref);
            connect_step(uc);
        } else {
            ttp_os_log("proc_request_rfp %s ignored on server connection\n", uc->uid.name.name);
        }
    }
    uint8_t out[kStHeader];
    com_pack_com_sta(out, out + sizeof out, kUserSt_Connect, 0, 0);
    com_ttp_reply_send(tc, msg, out, sizeof out);
}

// Caller side: applies the callee's configuration from the reply that accepted the logon. The
// statement must already have been checked to lie within the message, since the end used here is
// computed from its own length. Connecting itself waits for the Connect reply.
void com_user_proc_reply_rfp_cfg(T_Uc* uc, const T_ComSt* st, const uint8_t* body)
{
    uint8_t cfg[kRfpCfgMax];
    const uint32_t n = st->length < kRfpCfgMax ? st->length : kRfpCfgMax;
    com_unpack_mem_mask(body, body + n, cfg, n);
    if (uc->tc_client != uc->tc) {
        ttp_os_log("proc_reply_rfp %s ignored on client connection\n", uc->uid.name.name);
        return;
    }
    ttp_os_log("CC_com_set_rfp_cfg for client cid %d\n", com_ttp_get_cid(uc->tc));
    // Comes before the configuration is set, because the media routes are built from the CC's
    // remote address and port.
    com_user_refresh_remote_addr(uc);
    CC_com_set_rfp_cfg(uc->cc, cfg, n);
}

void com_user_proc_reply_connect(T_Uc* uc)
{
    if (uc->tc != uc->tc_client) {
        ttp_os_log("USER_ST_CONNECT %s ignored\n", uc->uid.name.name);
        return;
    }
    com_connect_button_complete(uc);
    connect_step(uc);
}

// Fills the configuration record sent to the peer, in the layout CC_com_set_rfp_cfg reads. length
// is the capacity on entry and the bytes written on return, 0 without a CC or with too little
// room. It also changes state: a CC not yet connected becomes connecting.
void CC_com_get_rfp_cfg(T_CC* cc, uint8_t* out, uint32_t* length)
{
    if (!cc || *length < kRfpCfgBytes) {
        *length = 0;
        return;
    }
    if (cc->state != kCC_Connected) cc->state = kCC_Connecting;
    *length = kRfpCfgBytes;
    // Bytes that no field below covers, such as 40 to 43, go out as zero and not as stack
    // contents.
    memset(out, 0, kRfpCfgBytes);
    memcpy(out, gLocal_nwX_vers.bytes, kNwXVersBytes);
    memcpy(out + 32, cc->own_chat_key, 4);
    be_put32(out + 36, gCC_RFP_SAC);
    be_put32(out + 44, cc->remote_addr);
    be_put16(out + 48, cc->remote_port);
    be_put16(out + 50, gCC_RFP_LPort);
    be_put32(out + 52, gCC_RFP_LAddr);
}

// Applies the peer's record and sets up the media routes. False means that the record was refused
// and the CC left untouched. The last field read ends at byte 56, so kRfpCfgMin must not be
// smaller than that.
bool CC_com_set_rfp_cfg(T_CC* cc, const uint8_t* record, uint32_t length)
{
    if (!cc || !record || length < kRfpCfgMin) {
        ttp_os_log("CC_com_set_rfp_cfg refused length %d\n", length);
        return false;
    }
    T_NwXVers v;
    memcpy(v.bytes, record, kNwXVersBytes);
    CC_Read_nwX_vers(&v, &cc->vers);
    cc->peer_chat_valid = 1;
    memcpy(cc->peer_chat_key, record + 32, 4);
    cc->remote_sac = be_get32(record + 36);
    // The sender wrote its remote endpoint here, so for the receiver these are its own address and
    // port as the peer sees them.
    cc->local_addr_seen = be_get32(record + 44);
    cc->local_port_seen = be_get16(record + 48);
    const uint32_t media_addr = be_get32(record + 52);
    // With a media address from the peer, the local media endpoints of both sides are used. With
    // zero there, both fall back together to the endpoints seen from outside: the peer's remote
    // address and our own as the peer reported it.
    if (media_addr != 0) {
        cc->remote_laddr = media_addr;
        cc->remote_lport = be_get16(record + 50);
        cc->local_laddr = gCC_RFP_LAddr;
        cc->local_lport = gCC_RFP_LPort;
    } else {
        cc->remote_laddr = cc->remote_addr;
        cc->remote_lport = cc->remote_port;
        cc->local_laddr = cc->local_addr_seen;
        cc->local_lport = cc->local_port_seen;
    }
    cc->remote_laddr_copy = cc->remote_laddr;
    cc->remote_lport_copy = cc->remote_lport;
    // One route for each direction. The first goes from our endpoint under our SAC, with the
    // peer's outside address on the destination side; the second is its mirror under the peer's
    // SAC, with that address on the source side.
    RFP_Set_SDRoute(nullptr, cc->local_laddr, cc->local_lport, gCC_RFP_SAC, cc->remote_laddr, cc->remote_lport, 0, 0,
                    cc->remote_addr, cc->remote_port);
    RFP_Set_SDRoute(nullptr, cc->remote_laddr, cc->remote_lport, cc->remote_sac, cc->local_laddr, cc->local_lport,
                    cc->remote_addr, cc->remote_port, 0, 0);
    // Without a cp the routes are set and true is returned, but the CC is not marked connected and
    // sending and receiving are not switched on here.
    if (cc->cp) {
        gCC_Connected = 1;
        cc->state = kCC_Connected;
        // The set-up text ("Looking for user...", "Connecting...") gives way
        // to the connected one; mode 13 is held.
        if (cc->cp->status_mode != 13) {
            cc->cp->status_mode = kCPStatus_Connected;
            av_UI_CPWindow_AdjustStatusText(cc->cp);
        }
        VT_RFP_SetSendRecvStatus(1, 1);
        CC_ResetConnection(cc);
    }
    return true;
}
