// Rooms and lists: joining (36) with the member-connect list and the
// user-to-user tickets that let chat-room members call each other
// directly, leaving (37), adding members to lists that keep them (47, 81),
// the call list that reserves the agent ready longest (82), the online and
// call-busy status (80), broadcasts (45) and messages to a place's members
// (78), and the pushes that tell the other members. Main thread.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cds/cds_bodies.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/cds_store.h"
#include "servers/common/srv_uu_ticket.h"

namespace {

// Handlers here unpack a request, check it, change the links between places and member nodes in
// the store, answer the caller and then push the change to the other members' sessions and to
// monitors. Three things must stay in step: the link itself, the stored counts of the node and of
// the place above it, and the session's join_count and chat_room. A member node outlives its
// session, so code that wants to push first maps the node to a session and skips it when there is
// none. Packers and unpackers report an overrun by returning a pointer past the limit, so one test
// after a run of calls covers them all. Static buffers are reused from call to call, which relies
// on the single thread.
constexpr uint32_t kRoomDefault = 8;
constexpr uint32_t kListDefault = 100;
constexpr int32_t kMaxJoins = 5;            // more than this many joins refuses the next
constexpr uint32_t kCallList = 0x2000020;
// Both bits are needed. A list with just one of them drops its members when their sessions end and
// cannot be added to by a moderator.
constexpr uint32_t kKeptList = kNfKeepsMembers | kNfList;
constexpr uint32_t kChatText = 0x400000;    // a text shown on joining a chat room
constexpr uint32_t kListText = 0x800000;    // on joining a list
// The value the call list itself writes into call_busy. It is the one busy value that runs out
// with time; any other nonzero value stays until the client sends a new status.
constexpr uint8_t kBusyReserved = 2;
constexpr uint32_t kReservation = 60;       // seconds
// Clients must be above this build to be sent a node message: 28 gets one, 27 does not.
constexpr uint8_t kBuildNodeMsg = 27;
constexpr uint32_t kGuestAccount = 0x80;
const char kGuestRefused[] = "Guest logon does not allow";
const char kBannedText[] = "You are currently prohibited from entering this area";
const char kRoomFull[] = "Sorry, this room is currently full.";
const char kListFull[] = "Sorry, this list is currently full.";
const char kTooManyJoins[] =
    "Too many joins.  You must leave some place if you wish to join another.  See Places I have joined folder.";

// Shared by the join and call list replies. Each handler fills it from the start and sends it
// before returning, so nothing may be kept in it between requests.
uint8_t g_reply[kCdsReplyBuffer];

// Id 0 stands for "none" throughout, so it gives null without a lookup. Callers can pass an unset
// id and test just the result.
T_LndbNode* place_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_plc, id, true) : nullptr; }
T_LndbNode* member_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_mbr, id, true) : nullptr; }
bool is_chat_room(const T_LndbNode* n) { return (n->flags & kNfChatRoom) != 0; }
bool keeps_members(const T_LndbNode* n) { return (n->flags & kKeptList) == kKeptList; }

// The stored capacity wins when it is not 0. A chat room with 25 stored takes 25 members; with 0
// stored it takes 8, and a list with 0 stored takes 100.
uint32_t capacity_of(const T_LndbNode* n)
{
    const uint32_t c = be_get16(lndb_data(n) + kPlcCapacity);
    if (c != 0) return c;
    return is_chat_room(n) ? kRoomDefault : kListDefault;
}

void join_log(const char* what, uint32_t member_id, uint32_t node_id)
{
    // The log is optional, and without it joins and leaves go unrecorded here. When it is open
    // each line is flushed at once, so the last entries are on their way to the file even if the
    // process stops abruptly.
    if (g_cds_join_log == nullptr) return;
    fprintf(g_cds_join_log, "%u %s mbr_id %u node_id %u\n", com_local_time(), what, member_id, node_id);
    fflush(g_cds_join_log);
}

// Raises or lowers a place's count (not below 0) and writes it; the old count.
uint16_t add_count(T_LndbNode* n, int32_t delta)
{
    // The old count is returned so that callers can spot the edges: 0 before an increment means
    // the place has just gained its first member, 1 before a decrement means it has just lost its
    // last.
    const uint16_t old = cds_plc_count(n);
    // Worked out in signed 32 bits so that 0 - 1 gives -1 and is stored as 0. In 16 unsigned bits
    // it would wrap to 65535 and the place would look full.
    const int32_t v = old + delta;
    cds_plc_set_count(n, static_cast<uint16_t>(v < 0 ? 0 : v));
    lndb_node_write(g_cds_lndb, n);
    return old;
}

// The place a room or list belongs to, unless it is the root.
T_LndbNode* place_of(T_LndbNode* part)
{
    T_LndbNode* place = lndb_node_first_parent(g_cds_lndb, part);
    // A node directly under the root has no place above it to count for, so callers must accept
    // null and skip the second count and its monitor update.
    return place == g_cds_root ? nullptr : place;
}

// Stores a PIN the client sent that differs from the stored one and is not all zero.
void take_pin(T_LndbNode* m, const uint8_t pin[4])
{
    static const uint8_t zero[4] = {};
    uint8_t* stored = lndb_data(m) + kMbrPin;
    // The comparison also spares a store write when a client repeats the PIN it sent before, as it
    // may with each join and leave.
    if (memcmp(pin, zero, 4) == 0 || memcmp(pin, stored, 4) == 0) return;
    memcpy(stored, pin, 4);
    lndb_node_write(g_cds_lndb, m);
    ttp_os_log("cds member PIN set mbr_id %d\n", m->id);
}

// The logged-on members of a node other than skip: their ids, in list order.
std::vector<uint32_t> member_ids(T_LndbNode* node)
{
    // The ids are copied out before anything is done with them, so callers can push, or change
    // links, without disturbing a walk in progress. The result covers every member link reached,
    // the requester's own included, and says nothing about sessions; callers filter both for
    // themselves.
    std::vector<uint32_t> ids;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds room members", node);
    for (T_LndbLink* l = node->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next)
        if ((l->flags & kNfTypeMask) == kLndbMember) ids.push_back(l->child_id);
    return ids;
}

// Gathers the addresses of a session for the connect statement. The proxy fields may have been
// replaced by the member's latest join request, so they are read at the time of packing.
T_UAddr du_ua(const T_CdsDu* du)
{
    T_UAddr ua{};
    ua.public_address = du->pub_addr;
    ua.public_port = du->pub_port;
    ua.private_address = du->priv_addr;
    ua.private_port = du->priv_port;
    ua.proxy_address = du->ppx_addr;
    ua.proxy_port = du->ppx_port;
    ua.proxy_key = du->ppx_key;
    return ua;
}

uint8_t* pack_mbr1(uint8_t* p, uint8_t* lim, T_LndbNode* m)
{
    const T_CdsMbr rec = cds_mbr_record(m);
    return cds_statement(p, lim, kCds_Mbr, 1, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr1(b, l, m->id, &rec); });
}

// Statement 52 describing member m (logged on as md) to the receiver r:
// its record, address, a user-to-user ticket that r presents to m (naming
// the chat room), and m's account flags and creation time.
uint8_t* compose_mbr_connect(uint8_t* st, uint8_t* lim, T_LndbNode* room, T_LndbNode* m, const T_CdsDu* md,
                             const T_CdsDu* r)
{
    // st may already lie past lim after an earlier overrun, so that is tested before the
    // subtraction. lim + 1 is the overrun signal that the callers compare with lim.
    if (st > lim || lim - st < kStHeader) return lim + 1;
    const T_CdsMbr rec = cds_mbr_record(m);
    // The body is packed first and leaves a gap for the header, which is written at the end when
    // the length is known.
    uint8_t* body = st + kStHeader;
    uint8_t* p = cds_srv_pack_mbr_c(body, lim, m->id, &rec);
    T_SrvUuParts x;
    // The ticket is issued in r's name, since r will be the one calling, but with m's clock
    // offset, since m is the one who has to judge its times.
    srv_uu_parts(&x, g_cds_my_name, &r->dom, &r->user, md->clock_offset);
    // The user record goes into the statement below, so r's PIN is cleared from it before packing.
    sec_wipe(x.user.names[0].pin, sizeof x.user.names[0].pin);
    const T_UAddr ua = du_ua(md);
    // The ticket draws a key from each side: uu_key from the session of the member to be called,
    // and the part of the receiver's key block that starts at byte 8.
    const T_CimUuTicket tk{&x.authority, &x.domain, md->uu_key, r->key_block + 8};
    p = cds_srv_pack_uu_connect(p, lim, &tk, &ua, &x.user, 0, md->user.flags, md->user.creation_time, room->id);
    // Done before the length test so that the overrun return and the normal one both leave the
    // ticket parts wiped.
    srv_uu_parts_wipe(&x);
    // The header holds the body length in 16 bits. A longer body would be cut to a wrong length,
    // so it counts as an overrun even when the buffer has room.
    if (p > lim || p - body > 0xFFFF) return lim + 1;
    com_pack_com_sta(st, lim, kCds_MbrConnect, 1, static_cast<uint16_t>(p - body));
    return p;
}

// One entry of a member-connect list: m as the receiver r sees it.
uint8_t* member_entry(uint8_t* p, uint8_t* lim, T_LndbNode* node, T_LndbNode* m, const T_CdsDu* md, const T_CdsDu* r)
{
    // A ticket makes sense just between two different sessions in a chat room. A member who is not
    // logged on (md null), the receiver's own entry and entries of lists get the plain member
    // record.
    if (md != nullptr && md != r && is_chat_room(node)) return compose_mbr_connect(p, lim, node, m, md, r);
    return pack_mbr1(p, lim, m);
}

// Push 71 to a member: the newcomer m after the member listed before it,
// the member-connect list (56) following as a statement of its own.
void push_join_update(T_CdsDu* to, T_LndbNode* node, uint32_t previous_id, uint32_t place_id, T_LndbNode* m,
                      const T_CdsDu* md)
{
    if (to->tc == nullptr) {
        ttp_os_log("cds_srv_request_mbr_connect not connected\n");
        return;
    }
    // Static because a full transport message is large for the stack. Each call starts it afresh,
    // so several receivers can be served one after another.
    static uint8_t message[kTrMessage];
    uint8_t* lim = message + kTrMessage;
    uint8_t* p = cds_statement(message, lim, kCds_JoinUpdate, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_pack_node_identifier(b, l, node->id, node->flags, previous_id, place_id);
    });
    uint8_t* list = p;
    // The receiver's session is passed as r, so in a chat room the ticket made here lets this
    // receiver call the newcomer. It differs for each receiver, and the message can't be packed
    // once and sent to all.
    p = member_entry(list + kStHeader, lim, node, m, md, to);
    // list past lim means the first statement did not fit, p past lim that the entry did not.
    // Either way nothing is sent rather than half a message.
    if (list > lim || p > lim) {
        ttp_os_log("tr_error cds_srv_request_mbr_connect request over-run\n");
        return;
    }
    com_pack_com_sta(list, lim, kCds_MbrConnectList, 0, static_cast<uint16_t>(p - list - kStHeader));
    cds_tr_push_message(to, message, static_cast<uint32_t>(p - message), nullptr);
}

// Push 58 to a member: m left node, with the reason when there is one.
void push_disconnect(T_CdsDu* to, T_LndbNode* node, T_LndbNode* m, const char* reason, bool leaver)
{
    if (to->tc == nullptr) {
        ttp_os_log("cds_srv_request_mbr_disconnect not connected\n");
        return;
    }
    static uint8_t body[kTrMessage];
    // The limit stays a header's length short of the buffer, so the body with a statement header
    // in front still fits into kTrMessage.
    uint8_t* lim = body + kTrMessage - kStHeader;
    uint8_t* p = cds_pack_node_identifier(body, lim, node->id, node->flags & kNfClassMask, 0, 0);
    T_CdsMbr rec = cds_mbr_record(m);
    // The others need to know just who left, so name index, text and flags are blanked in this
    // local copy. The stored member is not changed.
    rec.name_index = 0;
    rec.text[0] = '\0';
    rec.flags = 0;
    p = cds_statement(p, lim, kCds_Mbr, 1, [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_mbr1(b, l, m->id, &rec); });
    if (reason != nullptr) {
        // A reason given for a list goes out as a node message carrying the leaver's name,
        // provided the receiver is someone else and has a build above 27. The leaver, members of
        // chat rooms and older clients get it as a plain chat line.
        if ((node->flags & kNfList) && !leaver && to->client_build > kBuildNodeMsg)
            p = cds_pack_node_msg(p, lim, node->id, com_local_time(), rec.account_id, rec.name, "", reason);
        else
            p = cds_srv_pack_msg_chat(p, lim, reason);
    }
    if (p > lim) {
        ttp_os_log("tr_error cds_srv_request_mbr_disconnect request over-run\n");
        return;
    }
    cds_tr_push(to, kCds_MbrDisconnect, body, static_cast<uint32_t>(p - body), nullptr);
}

// length: the text's, without a NUL. The statement's length counts the NUL
// that ends the text, as the presence server's does: the client makes the
// last byte it receives the NUL.
void push_display_text(T_CdsDu* to, uint32_t node_id, const char* text, uint16_t length)
{
    uint8_t with_nul[kCdsTextRecord + 1];
    // The cut to kCdsTextRecord comes before the copy and keeps the last byte of with_nul free for
    // the NUL.
    length = std::min<uint16_t>(length, kCdsTextRecord);
    memcpy(with_nul, text, length);
    with_nul[length] = 0;
    uint8_t body[kCdsTextRecord + 16];
    uint8_t* p = cds_srv_pack_display_text(body, body + sizeof body, node_id, static_cast<uint16_t>(length + 1), with_nul);
    if (p > body + sizeof body) {
        ttp_os_log("tr_error cds_srv_request_chat_msg request over-run\n");
        return;
    }
    cds_tr_push(to, kCds_DisplayText, body, static_cast<uint32_t>(p - body), nullptr);
}

void push_chat_line(T_CdsDu* to, const char* text)
{
    uint8_t buf[kCdsChatText + 16];
    uint8_t* p = cds_srv_pack_msg_chat(buf, buf + sizeof buf, text);
    if (p > buf + sizeof buf) {
        ttp_os_log("tr_error cds_srv_request_chat_msg request over-run\n");
        return;
    }
    // The packer writes a complete statement, header included, but the push takes the statement's
    // type and its body separately. The first kStHeader bytes are therefore skipped and taken off
    // the length.
    cds_tr_push(to, kCds_MsgChat, buf + kStHeader, static_cast<uint32_t>(p - buf - kStHeader), nullptr);
}

// The first text child of the place whose node flags have a bit of mask.
T_LndbNode* select_txt(T_LndbNode* place, uint32_t mask)
{
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_srv_select_txt", place);
    for (T_LndbLink* l = place->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next) {
        // The type is read from the link, so children that are not texts are passed over without
        // being loaded. The mask is tested on the node itself.
        if ((l->flags & kNfTypeMask) != kLndbText) continue;
        T_LndbNode* t = lndb_node_select(g_cds_ndb_txt, l->child_id, true);
        if (t != nullptr && (t->flags & mask)) return t;
    }
    return nullptr;
}

// After a new member link: counts of node and place, monitors, visibility.
void member_added(T_LndbNode* node, T_LndbNode* m, uint32_t previous_id)
{
    add_count(node, 1);
    T_LndbNode* place = place_of(node);
    // The place's count is raised whenever there is a place. An old count of 0 means it was empty
    // until now, and monitors are told at the end that it has become visible.
    const bool shown = place != nullptr && add_count(place, 1) == 0;
    cds_mon_mbr_insert(node, previous_id, m);
    cds_mon_count_update(node);
    if (place != nullptr) cds_mon_count_update(place);
    if (shown) cds_mon_node_visible(place, true);
}

// Refusals common to join and call list; true when refused.
bool refused(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, T_LndbNode* node, const char* guest_log, const char* ban_log)
{
    // guest_log is used as a format and must hold exactly one %d, for the node id. ban_log is
    // printed as plain text. When this returns true the caller has been answered and the handler
    // must just return.
    if (!cds_srv_guest_access(du, node)) {
        ttp_os_log(guest_log, node->id);
        com_send_error_text(tc, msg, kCdsS_Guest, kGuestRefused);
        return true;
    }
    if (cds_srv_is_banned(du, node)) {
        ttp_os_log("%s", ban_log);
        com_send_error_text(tc, msg, kCdsS_Banned, kBannedText);
        return true;
    }
    return false;
}

// Links the member under the room or list; false (answered 23) when the store fails.
bool link_member(T_ComTtpTc* tc, T_TtpMsg* msg, T_LndbNode* node, uint32_t member_id, const char* comment,
                 T_LndbNode** previous, int32_t* created)
{
    // Success has two forms: created set to nonzero for a new link, or left at 0 when the member
    // was linked already. Callers raise counts and push only in the first case, so a repeated join
    // is not counted twice. previous receives the member listed before this one, or null.
    if (node_mbr_new(g_cds_lndb, node, 0, member_id, comment, previous, created) != nullptr) return true;
    ttp_os_log("Join_return node_mbr_new fails\n");
    com_send_error(tc, msg, kCdsS_StoreFailed);
    return false;
}

// Finds or makes the member node of an account an administrator names.
T_LndbNode* mbr_admin_create(const T_CdsCadd* c)
{
    // Guest accounts get no member node by this way; the null makes the caller answer that there
    // is no such member.
    if (c->flags & kGuestAccount) return nullptr;
    uint32_t home = 0, mbr = 0;
    // The name index is a hint and not proof. Its member is accepted only if account, domain and
    // name in the node itself all agree; otherwise a new node is made and the index entry is
    // pointed at it.
    const bool indexed = cds_db_hn_select(c->domain_id, c->name.name, &home, &mbr) != 0;
    T_LndbNode* m = indexed ? member_by_id(mbr) : nullptr;
    if (m != nullptr) {
        const uint8_t* d = lndb_data(m);
        if (be_get32(d + kMbrAccount) == c->account_id && be_get32(d + kMbrDomain) == c->domain_id &&
            strncmp(reinterpret_cast<const char*>(d + kMbrName), c->name.name, 16) == 0)
            return m;
    }
    uint8_t data[kLndbDataSize[kLndbMember]] = {};
    be_put32(data + kMbrAccount, c->account_id);
    be_put32(data + kMbrDomain, c->domain_id);
    data[kMbrNameIndex] = c->kind;
    // At most 15 characters are copied into the zeroed data, so the name field keeps a NUL after
    // them.
    memcpy(data + kMbrName, c->name.name, strnlen(c->name.name, 15));
    m = lndb_node_create(g_cds_lndb, kNfMemberFlags, data);
    if (m == nullptr) {
        ttp_os_log("cds_mbr_admin_create lndb_node_create failed\n");
        return nullptr;
    }
    // An existing entry is updated with its home id carried over, so that value survives the
    // change of member. A failed index write is logged and the node is still returned, since the
    // node itself was created.
    if (indexed) {
        if (!cds_db_hn_update(c->domain_id, c->name.name, home, m->id)) ttp_os_log("cds_db_hn_update db_error\n");
    } else if (!cds_db_hn_create(c->domain_id, c->name.name, 0, m->id)) {
        ttp_os_log("cds_db_hn_create db_error\n");
    }
    return m;
}

}  // namespace

// Finds the session by the domain, account and name index stored in the member node, and then
// requires that the session is using this very node. Null comes back for a null member, for one
// who is not logged on, and when the session belongs to another member node; callers can therefore
// pass a lookup result straight in.
T_CdsDu* cds_mbr_du(const T_LndbNode* member)
{
    if (member == nullptr || g_cds_dui == nullptr) return nullptr;
    const uint8_t* d = lndb_data(member);
    T_CdsDu* du = cds_du_select(g_cds_dui, be_get32(d + kMbrDomain), be_get32(d + kMbrAccount), d[kMbrNameIndex]);
    return du != nullptr && du->mbr_id == member->id ? du : nullptr;
}

// Every refusal is answered before the link is made. After that the order is: link, session
// fields, reply with pushes to the others, counts and monitors, and last the welcome text. A
// member who is already linked goes through the same path and gets a full reply, but changes no
// counts and causes no pushes to the others.
CDS_HANDLER(cds_srv_proc_room_join)
{
    uint32_t node_id = 0;
    uint8_t pin[4] = {};
    char comment[kCdsMbrText] = {};
    T_UAddr ua{};
    if (cds_srv_unpack_node_join(body, end, &node_id, pin, comment, &ua) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    // A request without a proxy leaves the session's proxy as it was. This has to come before the
    // member lists are built, because the address sent to the others is taken from the session.
    if (ua.proxy_address != 0) {
        du->ppx_addr = ua.proxy_address;
        du->ppx_port = ua.proxy_port;
        du->ppx_key = ua.proxy_key;
    }
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    // Stored before the place is looked at, so a new PIN is kept even if the join is then refused.
    take_pin(m, pin);
    ttp_os_log("cds_srv_proc_room_join node_id = %d mbr_id %d\n", node_id, du->mbr_id);
    T_LndbNode* node = place_by_id(node_id);
    // A place the session may not see gets the same answer as one that does not exist, so the
    // reply does not give it away.
    if (node == nullptr || !cds_du_sees(du, node)) {
        ttp_os_log("Join_return non-existent node\n");
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (!(node->flags & (kNfChatRoom | kNfList))) {
        ttp_os_log("Join_return not joinable\n");
        com_send_error(tc, msg, kCdsS_WrongKind);
        return;
    }
    if (refused(tc, msg, du, node, "guest join blocked for id %d\n", "Join_return banned\n")) return;
    // With the default of 8, the ninth member is refused, while an owner is let in beyond the
    // capacity.
    if (cds_plc_count(node) >= capacity_of(node) && !cds_srv_du_is_owner(du, node, true)) {
        ttp_os_log("Join_return room full\n");
        com_send_error_text(tc, msg, kCdsS_Full, is_chat_room(node) ? kRoomFull : kListFull);
        return;
    }
    // A session is in one chat room at a time, so the old one is left first. This stands after the
    // ban and capacity tests, so those refusals leave the member where they were, and before the
    // join limit, so that moving works at the limit: with join_count 6 the leave brings it to 5,
    // which passes.
    if (is_chat_room(node) && du->chat_room != 0 && du->chat_room != node->id) {
        if (T_LndbNode* old = place_by_id(du->chat_room)) cds_srv_room_leave(du, old, du->mbr_id, nullptr);
        // Also covers a room whose node no longer exists, where no leave could clear the field.
        du->chat_room = 0;
    }
    // A session with 5 joins passes and goes to 6; at 6 the next join is refused.
    if (du->join_count > kMaxJoins) {
        ttp_os_log("Join count exceeded %d\n", du->join_count);
        com_send_error_text(tc, msg, kCdsS_TooManyJoins, kTooManyJoins);
        return;
    }
    T_LndbNode* previous = nullptr;
    int32_t created = 0;
    if (!link_member(tc, msg, node, du->mbr_id, comment, &previous, &created)) return;
    if (created) {
        du->join_count++;
        cds_mbr_update_online_update(du, m, node->flags, true);
        join_log("join", du->mbr_id, node->id);
    }
    // The stored count is raised after the reply has gone out, so the new member is added here by
    // hand.
    ttp_os_log("cds_srv_proc_room_join join succeeds count = %d\n", cds_plc_count(node) + (created ? 1 : 0));
    cds_mon_monitor_add(node, 0, du->mbr_id, false);
    if (is_chat_room(node)) du->chat_room = node->id;

    T_LndbNode* owner_place = lndb_node_first_parent(g_cds_lndb, node);
    const uint32_t place_id = owner_place != nullptr ? owner_place->id : 0;
    const uint32_t previous_id = previous != nullptr ? previous->id : 0;
    uint8_t* lim = g_reply + sizeof g_reply;
    uint8_t* p = cds_statement(g_reply, lim, kCds_JoinNew, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, place_id);
        return cds_srv_pack_plc(b, l, node, nullptr, 0);
    });
    uint8_t* list = p;
    // Entries start after a gap for the list header, whose length is known only after the loop.
    uint8_t* q = list + kStHeader;
    int32_t entries = 0;
    for (uint32_t id : member_ids(node)) {
        T_LndbNode* other = member_by_id(id);
        if (other == nullptr) continue;
        // The joining member's session is already at hand, and member_entry compares it with the
        // receiver to give the member's own entry without a ticket.
        T_CdsDu* od = other == m ? du : cds_mbr_du(other);
        uint8_t* next = member_entry(q, lim, node, other, od, du);
        // q has not moved yet, so the list ends with the last whole entry and the reply is still
        // sent.
        if (next > lim) {
            ttp_os_log("Join reply overflow count %d length %d\n", entries, static_cast<int32_t>(q - g_reply));
            break;
        }
        if (other == m) ttp_os_log("cds_srv pack CDS_ST_MBR length = %d\n", static_cast<int32_t>(next - q));
        q = next;
        entries++;
        // One pass serves both directions: the newcomer's list describes this member, and this
        // push describes the newcomer to them, each with a ticket of its own in a chat room.
        if (created && od != nullptr && od != du) push_join_update(od, node, previous_id, place_id, m, du);
    }
    if (list + kStHeader <= lim) com_pack_com_sta(list, lim, kCds_MbrConnectList, 0, static_cast<uint16_t>(q - list - kStHeader));
    ttp_os_log("cds_srv pack CDS_ST_MBR_CONNECT_LIST length = %d\n", static_cast<int32_t>(q - list));
    com_ttp_reply_send(tc, msg, g_reply, static_cast<uint32_t>(q - g_reply));
    // The reply was packed from the node as it stood before this. Without the created test a
    // repeated join would raise both counts again.
    if (created) member_added(node, m, previous_id);
    if (owner_place != nullptr) {
        // The text hangs under the place that contains the room or list, not under the node
        // joined, and the kind of node joined picks which flag to look for. It is pushed after the
        // reply has been handed over.
        if (T_LndbNode* t = select_txt(owner_place, is_chat_room(node) ? kChatText : kListText)) {
            const uint8_t* d = lndb_data(t);
            // At most kCdsTextRecord - 1 bytes, so that with the NUL added by the push the text is
            // no longer than a record.
            const uint16_t n = static_cast<uint16_t>(strnlen(reinterpret_cast<const char*>(d + kTxtText), kCdsTextRecord - 1));
            push_display_text(du, node->id, reinterpret_cast<const char*>(d + kTxtText), n);
        }
    }
}

// Takes a member out of a chat room or list. du is that member's session and may be null; reason
// is null for an ordinary leave. The link goes first, then counts and session fields, then the
// pushes, so the others are told about a state that already holds. When the member was not linked,
// no count, push or monitor changes.
void cds_srv_room_leave(T_CdsDu* du, T_LndbNode* room, uint32_t member_id, const char* reason)
{
    ttp_os_log("cds_srv_room_leave mbr_id %d node_id %d\n", member_id, room->id);
    const uint32_t cls = room->flags & kNfClassMask;
    if (cls != kClassChatRoom && cls != kClassList) return;
    T_LndbNode* m = member_by_id(member_id);
    const bool removed = m != nullptr && node_mbr_delete(g_cds_lndb, room, member_id) != 0;
    T_LndbNode* place = place_of(room);
    bool emptied = false;
    if (removed) {
        add_count(room, -1);
        // An old count of 1 means this was the last member of the whole place, and monitors are
        // then told that it is no longer visible.
        if (place != nullptr) emptied = add_count(place, -1) == 1;
        ttp_os_log("cds_srv_room_leave member removed count = %d\n", cds_plc_count(room));
        join_log("leave", member_id, room->id);
    } else {
        ttp_os_log("cds_srv_room_leave member not found count = %d\n", cds_plc_count(room));
    }
    // Done before the return for a missing link, so that a session still naming this room is put
    // right even when the store had no link for it.
    if (du != nullptr && cls == kClassChatRoom && du->chat_room == room->id) du->chat_room = 0;
    if (!removed) return;
    if (du != nullptr) {
        // The count is held at 0, since a negative value would give the session extra joins later.
        if (--du->join_count < 0) {
            ttp_os_log("error negative join count\n");
            du->join_count = 0;
        }
        // The leaver is told only when there is a reason to show. A member who asks to leave gets
        // the handler's reply instead.
        if (reason != nullptr) push_disconnect(du, room, m, reason, true);
    }
    // The link is already gone, so the leaver is normally not in this list; the comparison with du
    // keeps a second push from reaching them in any case. m remains usable because only its link
    // was deleted, not its node.
    for (uint32_t id : member_ids(room)) {
        T_CdsDu* other = cds_mbr_du(member_by_id(id));
        if (other != nullptr && other != du) push_disconnect(other, room, m, reason, false);
    }
    cds_mon_mbr_delete(room, member_id, du);
    cds_mon_count_update(room);
    if (place != nullptr) cds_mon_count_update(place);
    if (emptied) cds_mon_node_visible(place, false);
}

CDS_HANDLER(cds_srv_proc_room_leave)
{
    uint32_t node_id = 0;
    uint8_t pin[4] = {};
    const uint8_t* q = com_unpack_long(body, end, &node_id);
    // The first unpack may already have run past the end. Its result is passed on, and this one
    // test catches either field being short.
    if (com_unpack_mem(q, end, pin, 4) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    take_pin(m, pin);
    T_LndbNode* node = place_by_id(node_id);
    if (node == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // If the client names a chat room other than the one the session is in, the session's real
    // room is left as well, and the named one is then handled below as usual.
    if (is_chat_room(node) && du->chat_room != 0 && du->chat_room != node_id) {
        ttp_os_log("cds_srv_proc_room_leave joined = %d node_id = %d\n", du->chat_room, node_id);
        if (T_LndbNode* joined = place_by_id(du->chat_room)) cds_srv_room_leave(du, joined, du->mbr_id, nullptr);
    }
    if (!(node->flags & (kNfChatRoom | kNfList))) {
        com_send_error(tc, msg, kCdsS_WrongKind);
        return;
    }
    cds_srv_room_leave(du, node, du->mbr_id, nullptr);
    cds_mbr_update_online_update(du, m, node->flags, false);
    // The success answer goes out through the error call with the Ok code. It is sent even if the
    // member was not linked, so leaving twice does no harm.
    com_send_error(tc, msg, kCdsS_Ok);
}

// Undoes what the session holds in the store. Membership of a list that keeps its members stays,
// except for a guest, whose links all go.
void cds_du_leave_all(T_CdsDu* du)
{
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m != nullptr) {
        // The parent ids are collected first because leaving deletes the very links this walk
        // follows.
        std::vector<uint32_t> parents;
        T_LndbGuard g;
        lndb_debug_lnk_p(&g, "cds_du_leave_all", m);
        for (T_LndbLink* l = m->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) parents.push_back(l->parent_id);
        for (uint32_t id : parents) {
            T_LndbNode* parent = place_by_id(id);
            if (parent == nullptr) continue;
            // A monitoring link is simply deleted: it was not counted as a join, so no counts
            // change and no member is told.
            if (parent->flags & kNfMonitors) node_mbr_delete(g_cds_lndb, parent, du->mbr_id);
            else if ((parent->flags & kNfPart) && (parent->flags & (kNfChatRoom | kNfList)) &&
                     (is_chat_room(parent) || !keeps_members(parent) || cds_du_is_guest(du)))
                cds_srv_room_leave(du, parent, du->mbr_id, nullptr);
        }
    }
    du->chat_room = 0;
    du->monitored_list = 0;
}

// Tells the other logged-on members of a list, and then its monitors, that a member's record has
// changed. du is the session to leave out, normally the member's own.
void cds_mbr_push_update(T_LndbNode* list, T_LndbNode* member, const T_CdsDu* du)
{
    uint32_t previous = 0;
    // The id of the member listed before gives receivers the position. It stays 0 when the member
    // has no predecessor or is not linked to the list.
    if (T_LndbLink* l = lndb_lnk_find_child(list, member->id)) previous = lndb_node_prev_id(l);
    const T_CdsUpdate u{member->id, member, nullptr, 0, 0, nullptr};
    for (uint32_t id : member_ids(list)) {
        T_CdsDu* other = cds_mbr_du(member_by_id(id));
        if (other == nullptr || other == du) continue;
        cds_srv_queue_mbr_flush(other);
        cds_srv_request_node_update(other, list->id, previous, kUpdMbr, &u);
    }
    cds_mon_mbr_insert(list, previous, member);
}

// Serves two requests that differ in how they name their target: one by ids, with domain and name
// as a fallback, the other by account and path, for the master level only. Both end up with m and
// node_id and share the checks and the linking from there on.
CDS_HANDLER(cds_srv_proc_room_add)
{
    T_LndbNode* m = nullptr;
    uint32_t node_id = 0;
    if (type == kCds_RoomAdd) {
        uint32_t mbr_id = 0;
        uint8_t add = 0;
        char domain[kCdsDomain] = {}, name[kCdsMbrName] = {};
        if (cds_srv_unpack_mbr_add(body, end, &node_id, &mbr_id, &add, domain, name) > end) {
            com_send_error(tc, msg, kCdsS_Malformed);
            return;
        }
        ttp_os_log("cds_srv_proc_room_add node_id = %d mbr_id %d\n", node_id, mbr_id);
        // An id of 0 asks for a lookup by domain and name. If that fails too, the id stays 0 and
        // the null member is answered further down.
        if (mbr_id == 0) mbr_id = cds_get_mbr_id(domain, name);
        if (mbr_id == 0) ttp_os_log("cds_srv_proc_room_add mbr_id not found\n");
        m = member_by_id(mbr_id);
    } else {
        if (du->level != kCdsLevelMaster) {
            com_send_error(tc, msg, kCdsS_NotPermitted);
            return;
        }
        T_CdsCadd c{};
        if (cds_srv_unpack_cadd(body, end, &c) > end) {
            com_send_error(tc, msg, kCdsS_Malformed);
            return;
        }
        m = mbr_admin_create(&c);
        // With no member the path is not resolved. node_id stays 0, which does not matter because
        // the null test below answers first.
        if (m != nullptr) {
            uint32_t key = 0;
            node_id = cds_resolve_path(g_cds_root, c.path, &key);
            if (node_id == 0) {
                ttp_os_log("CDS_ST_MBR_ADD non-existent node\n");
                com_send_error(tc, msg, kCdsS_NoPlace);
                return;
            }
        }
    }
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    T_LndbNode* list = place_by_id(node_id);
    if (list == nullptr) {
        ttp_os_log("Join_return non-existent node\n");
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (!keeps_members(list)) {
        ttp_os_log("Join_return not joinable\n");
        com_send_error(tc, msg, kCdsS_WrongKind);
        return;
    }
    // Applies to both requests, so the master level needed above does not replace this test.
    if (!cds_du_is_moderator(list, du)) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // Unlike a join, this makes no exception for owners.
    if (cds_plc_count(list) >= capacity_of(list)) {
        com_send_error_text(tc, msg, kCdsS_Full, kListFull);
        return;
    }
    T_LndbNode* previous = nullptr;
    int32_t created = 0;
    if (!link_member(tc, msg, list, m->id, nullptr, &previous, &created)) return;
    ttp_os_log("cds_srv_proc_room_add join succeeds count = %d\n", cds_plc_count(list) + (created ? 1 : 0));
    const uint32_t previous_id = previous != nullptr ? previous->id : 0;
    T_LndbNode* owner_place = lndb_node_first_parent(g_cds_lndb, list);
    const uint32_t place_id = owner_place != nullptr ? owner_place->id : 0;
    if (created) {
        for (uint32_t id : member_ids(list)) {
            // The added member is passed over, and null for their session makes the entry a plain
            // record; a list carries no tickets anyway.
            T_CdsDu* other = id == m->id ? nullptr : cds_mbr_du(member_by_id(id));
            if (other != nullptr) push_join_update(other, list, previous_id, place_id, m, nullptr);
        }
    }
    com_send_error(tc, msg, kCdsS_Ok);
    if (created) member_added(list, m, previous_id);
}

// Picks the agent who has been ready longest and reserves them, so that two callers asking in a
// row are not given the same one. The reply has the shape of a join reply, but the caller is not
// linked to the list and no count changes.
CDS_HANDLER(cds_srv_proc_call_list)
{
    uint32_t node_id = 0;
    if (cds_srv_unpack_call_list(body, end, &node_id) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    if (member_by_id(du->mbr_id) == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    ttp_os_log("cds_srv_proc_call_list node_id = %d mbr_id %d\n", node_id, du->mbr_id);
    T_LndbNode* list = place_by_id(node_id);
    if (list == nullptr || !cds_du_sees(du, list)) {
        ttp_os_log("call_list_error non-existent node\n");
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if ((list->flags & kCallList) != kCallList) {
        ttp_os_log("call_list_error not call list\n");
        com_send_error(tc, msg, kCdsS_WrongKind);
        return;
    }
    if (refused(tc, msg, du, list, "call_list_error guest blocked for id %d\n", "call_list_error banned\n")) return;
    const uint32_t now = com_local_time();
    T_CdsDu* chosen = nullptr;
    T_LndbNode* chosen_m = nullptr;
    for (uint32_t id : member_ids(list)) {
        T_LndbNode* m = member_by_id(id);
        T_CdsDu* agent = cds_mbr_du(m);
        if (agent == nullptr) continue;
        ttp_os_log("call_list search %s du_busy %d online %d idle time %d\n", fs8(agent->user.names[0].name),
                   agent->call_busy, agent->online, static_cast<int32_t>(now - agent->ready_since));
        if (agent->call_busy != 0) {
            // Only a reservation can lapse, and only after more than 60 seconds: one made at 1000
            // still holds at 1060 and lapses at 1061. The unsigned difference stays right if the
            // clock value wraps.
            if (agent->call_busy != kBusyReserved || now - agent->busy_since <= kReservation) continue;
            agent->call_busy = 0;
            // Someone whose reservation lapsed starts waiting anew and so goes behind the agents
            // who have been ready since before.
            agent->ready_since = now;
            ttp_os_log("call_list du_busy temp expired %s ready_time %d\n", fs8(agent->user.names[0].name),
                       agent->ready_since);
        }
        if (agent->online == 0) continue;
        // The signed difference orders times correctly across a wrap. Ready since 1000 against
        // 1300 gives -300, so the earlier one takes over; on a tie the later entry in the list
        // wins.
        if (chosen == nullptr || static_cast<int32_t>(agent->ready_since - chosen->ready_since) <= 0) {
            chosen = agent;
            chosen_m = m;
        }
    }
    if (chosen != nullptr) {
        // Set before the reply is built, so the next request already passes this agent over. A
        // status from the agent's client replaces it; otherwise it lapses as above.
        chosen->call_busy = kBusyReserved;
        chosen->busy_since = now;
        ttp_os_log("call_list found %s du_busy %d busy_time %d\n", fs8(chosen->user.names[0].name), chosen->call_busy,
                   chosen->busy_since);
    }
    uint8_t* lim = g_reply + sizeof g_reply;
    uint8_t* p = cds_statement(g_reply, lim, kCds_JoinNew, 0, [&](uint8_t* b, uint8_t* l) {
        // The place id is sent as 0 because the caller joins nothing.
        b = com_pack_long(b, l, 0);
        return cds_srv_pack_plc(b, l, list, nullptr, 0);
    });
    p = cds_statement(p, lim, kCds_MbrConnectList, 0, [&](uint8_t* b, uint8_t* l) {
        // With no agent free the list statement is sent empty. The request still succeeds, and the
        // client learns from the empty list that nobody is available.
        if (chosen_m == nullptr) return b;
        const T_CdsMbr rec = cds_mbr_record(chosen_m);
        return cds_statement(b, l, kCds_Mbr, 2,
                             [&](uint8_t* bb, uint8_t* ll) { return cds_srv_pack_mbr2(bb, ll, chosen_m->id, &rec); });
    });
    ttp_os_log("cds_srv pack CDS_ST_MBR_CONNECT_LIST length = %d\n", static_cast<int32_t>(p - g_reply));
    // Nothing is cut short here as in the join reply: one agent is all there is to send, so an
    // overrun fails the request.
    if (p > lim) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    com_ttp_reply_send(tc, msg, g_reply, static_cast<uint32_t>(p - g_reply));
}

CDS_HANDLER(cds_srv_proc_set_status)
{
    uint8_t online = 0, mode = 0, busy = 0;
    const uint8_t* q = com_unpack_byte(body, end, &online);
    q = com_unpack_byte(q, end, &mode);
    if (com_unpack_byte(q, end, &busy) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    // Kept in the session even if the member lookup then fails. The call list passes over agents
    // whose value is 0.
    du->online = online;
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    com_send_error(tc, msg, kCdsS_Ok);
    cds_mbr_update_online(du, m);
    // ready_since moves only on a change to 0, so a client repeating its status does not lose its
    // turn. An agent who turns free at 5000 and sends 0 again at 5100 still counts as ready since
    // 5000.
    if (busy != du->call_busy) {
        du->call_busy = busy;
        if (busy == 0) du->ready_since = com_local_time();
        ttp_os_log("call_list set %s du_busy %d ready_time %d\n", fs8(du->user.names[0].name), du->call_busy,
                   du->ready_since);
    }
}

CDS_HANDLER(cds_srv_proc_text_broadcast)
{
    uint32_t node_id = 0;
    char text[256] = {};
    if (cds_srv_unpack_broadcast(body, end, &node_id, text, sizeof text) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_text_broadcast node_id %d\n", node_id);
    if (du->level < kCdsLevelSuper) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // Node id 0 means every session on the server. A nonzero id that finds nothing is an error and
    // must not fall through to that meaning.
    T_LndbNode* place = node_id ? place_by_id(node_id) : nullptr;
    if (node_id != 0 && place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // Answered before the pushes, so the sender learns that the broadcast was accepted, not who
    // received it.
    com_send_error(tc, msg, kCdsS_Ok);
    const uint16_t length = static_cast<uint16_t>(strlen(text));
    for (T_CdsDu* u = cds_du_next(g_cds_dui, nullptr); u != nullptr; u = cds_du_next(g_cds_dui, u)) {
        // Everyone gets a chat line for a server-wide broadcast. For a place, its members get a
        // display text instead, which carries the node id.
        if (place == nullptr) push_chat_line(u, text);
        else if (cds_id_is_member(place->id, kNfChatRoom | kNfList, u->mbr_id)) push_display_text(u, node_id, text, length);
    }
}

CDS_HANDLER(cds_srv_proc_node_msg)
{
    uint32_t node_id = 0, time = 0, account = 0;
    char name[kCdsMbrName] = {}, domain[kCdsDomain] = {};
    static char text[kCdsChatText];
    if (cds_unpack_node_msg(body, end, &node_id, &time, &account, name, domain, text, sizeof text) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_node_msg node_id %d\n", node_id);
    if (member_by_id(du->mbr_id) == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    T_LndbNode* place = place_by_id(node_id);
    if (place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    const bool member = cds_id_is_member(place->id, kNfChatRoom | kNfList, du->mbr_id) != 0;
    if (!member && !cds_srv_du_is_owner(du, place, false) && du->level < kCdsLevelSuper) {
        // Someone who can see the place is told they may not write to it; for anyone else it is
        // reported as missing, as in a join.
        com_send_error(tc, msg, cds_du_sees(du, place) ? kCdsS_NotPermitted : kCdsS_NoPlace);
        return;
    }
    com_send_error(tc, msg, kCdsS_Ok);
    uint8_t st[kTrMessage];
    // Sender, domain and time come from the session and the server's clock. The values the client
    // put in the request are dropped, so a message can't be sent under another name.
    uint8_t* p = cds_pack_node_msg(st, st + sizeof st, node_id, com_local_time(), du->user.account_id,
                                   du->user.names[0].name, du->dom.name, text);
    if (p > st + sizeof st) {
        ttp_os_log("tr_error cds_srv_request_node_msg request over-run\n");
        return;
    }
    // The message is the same for everybody and was packed once above, so the loop only selects
    // receivers: not the sender, builds above 27, and members of the place.
    for (T_CdsDu* u = cds_du_next(g_cds_dui, nullptr); u != nullptr; u = cds_du_next(g_cds_dui, u)) {
        if (u == du || u->client_build <= kBuildNodeMsg) continue;
        if (!cds_id_is_member(place->id, kNfChatRoom | kNfList, u->mbr_id)) continue;
        if (u->tc == nullptr) {
            ttp_os_log("cds_srv_request_chat_msg not connected\n");
            continue;
        }
        cds_tr_push(u, kCds_NodeMsg, st + kStHeader, static_cast<uint32_t>(p - st - kStHeader), nullptr);
    }
}
