// The place directory's service logon: the checks of a presented ticket in
// their fixed order, the logged-on user record (new, or moved from an
// earlier connection), the member node and the home, and the reply; then
// re-logon, logoff and the abort of a logon whose member cannot be had.
// Main thread.
#include <cstring>

#include "core/cds/cds_bodies.h"
#include "core/server_calls.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/cds_store.h"
#include "servers/common/srv_ticket_service.h"

// Admits users to the place directory, keeps their records while they are on and takes them off
// again. A logon passes a fixed row of checks, finds or makes the T_CdsDu, ties it to the
// connection, then settles member, level and home while packing the reply. Logoff and abort undo
// this in steps that end with the record's deletion. The root's user count rises with a new record
// and falls with its deletion, so the two must stay paired. The domain table filled during logons
// later turns domain names into ids for member lookups.
char g_cds_my_name[32] = "";
uint8_t g_cds_vers[2] = {1, 0};
T_AkLu* g_cds_ak_lu = nullptr;
// An entry with id 0 is free.
T_CdsDomain g_dna[kCdsDomains] = {};
// Element 1 holds the served domain's id once a logon has taught it, and 0 until then.
uint32_t g_cds_tkd_account[2] = {0, 0};
char g_cds_served_domain[32] = "";
// Each entry holds a user name, a NUL and then a domain name.
char g_cds_super[kCdsSuperMax][kCdsSuperEntry] = {};
int32_t g_cds_super_n = 0;
char g_cds_shortcut[kCdsShortcutMax][kCdsShortcut] = {};
int32_t g_cds_shortcut_n = 0;
uint32_t g_cds_logon_announce_txt = 0;
FILE* g_cds_join_log = nullptr;

namespace {

// Only builds above this get the announcement, so 21 is the first.
constexpr uint8_t kBuildAnnounce = 20;

// On entry reply_length is the room in reply, on return the bytes used. The error is written from
// the start of reply, over whatever was packed there, and the 2 tells the caller that the logon
// was refused.
int32_t refuse(uint8_t* reply, uint32_t* reply_length, int32_t code)
{
    int32_t n = com_return_error(reply, static_cast<int32_t>(*reply_length), code);
    *reply_length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 2;
}

// The service header's body.
const uint8_t* read_header(const uint8_t* data, const uint8_t* end, T_ComSvh* h)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    // A result past end is how a malformed header is reported; the length is checked before the
    // body is read.
    if (body > end || st.length > end - body) return end + 1;
    com_unpack_service_header(body, body + st.length, h);
    return body + st.length;
}

// The root's count of logged-on users.
void count_users(int32_t delta)
{
    if (g_cds_root == nullptr) return;
    int32_t n = cds_plc_count(g_cds_root) + delta;
    // Held at 0, since a negative count would wrap to a large value in 16 bits.
    cds_plc_set_count(g_cds_root, static_cast<uint16_t>(n < 0 ? 0 : n));
}

// du must not be used after this call, so everything that reads it has to come first.
void del_du(T_CdsDu* du)
{
    cds_du_delete(g_cds_dui, du);
    count_users(-1);
}

void detach(T_CdsDu* du)
{
    // The connection may already belong to another record, so its user is cleared only if it is
    // still this one.
    if (du->tc != nullptr && com_ttp_get_tc_user(du->tc) == du) com_ttp_set_tc_user(du->tc, nullptr);
    du->tc = nullptr;
}

// The member node, if in memory: online state, logoff time, written, unloaded.
void park_member(T_CdsDu* du, bool logoff_time)
{
    T_LndbNode* m = du->mbr_id ? lndb_node_select(g_cds_ndb_mbr, du->mbr_id, false) : nullptr;
    if (m == nullptr) return;
    cds_mbr_update_online(du, m);
    // Only the upper 16 bits of the time are kept, so the stored value moves on once every 65536
    // counts of the clock.
    if (logoff_time) be_put16(lndb_data(m) + kMbrLogoff, static_cast<uint16_t>(com_local_time() >> 16));
    // The write has to come before the unload, or the new online state and time would be lost.
    lndb_node_write(g_cds_lndb, m);
    lndb_node_delete(g_cds_lndb, m, false);
}

uint8_t* statement(uint8_t* p, uint8_t* lim, uint8_t type, const uint8_t* body, uint32_t n)
{
    return cds_statement(p, lim, type, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_mem(b, l, body, n); });
}

// The announcement text for statement 76, when there is one.
uint8_t* pack_announcement(uint8_t* p, uint8_t* lim)
{
    if (g_cds_logon_announce_txt == 0) return p;
    T_LndbNode* t = lndb_node_select(g_cds_ndb_txt, g_cds_logon_announce_txt, true);
    if (t == nullptr) return p;
    const uint8_t* d = lndb_data(t);
    uint16_t n = be_get16(d + kTxtLength);
    // Bounds a stored length by the size of the text area, so packing does not read past the
    // record.
    if (n > kCdsTextRecord) n = kCdsTextRecord;
    return cds_statement(p, lim, kCds_DisplayText, 0,
                         [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_display_text(b, l, 0, n, d + kTxtText); });
}

}  // namespace

// Returns names, tables and counts to their starting values. g_cds_ak_lu and g_cds_join_log keep
// theirs.
void cds_srv_reset()
{
    g_cds_my_name[0] = '\0';
    g_cds_vers[0] = 1;
    g_cds_vers[1] = 0;
    memset(g_dna, 0, sizeof g_dna);
    g_cds_tkd_account[0] = g_cds_tkd_account[1] = 0;
    g_cds_served_domain[0] = '\0';
    memset(g_cds_super, 0, sizeof g_cds_super);
    g_cds_super_n = 0;
    memset(g_cds_shortcut, 0, sizeof g_cds_shortcut);
    g_cds_shortcut_n = 0;
    g_cds_logon_announce_txt = 0;
}

bool cds_du_is_guest(const T_CdsDu* du) { return (du->user.flags & kTkUidGuest) != 0; }

void cds_log_bytes(const uint8_t* bytes, int32_t count)
{
    // The limit matches the line buffer: 120 bytes give 240 digits and the closing NUL. A count of
    // zero or less logs an empty line.
    if (count > 120) count = 120;
    char line[2 * 120 + 1];
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < count; i++) {
        line[2 * i] = kHex[bytes[i] >> 4];
        line[2 * i + 1] = kHex[bytes[i] & 15];
    }
    line[2 * (count < 0 ? 0 : count)] = '\0';
    ttp_os_log("%s\n", line);
}

// Returns 0 for a logon and 2 for a refusal. reply_length brings in the room in reply and takes
// back the length used. No user record is touched until the last ticket and service check has
// passed, so those refusals leave no trace in the user table.
int32_t cds_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    T_ComSvh h{};
    const uint8_t* p = read_header(data, end, &h);
    char peer[32];
    com_ttp_get_tc_ep_string(tc, peer, sizeof peer);
    if (p > end) return refuse(reply, reply_length, kCdsS_Malformed);
    ttp_os_log("cds_server_proc_logon %s vers_client = %x vers_build = %d vers_app = %d\n", peer, h.version, h.build,
               h.application);
    // An empty service name means the directory is not being served.
    if (g_cds_my_name[0] == '\0' || g_cds_dui == nullptr) {
        ttp_os_log("cds_server_proc_logon no cds service\n");
        return refuse(reply, reply_length, kCdsS_NoService);
    }
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, end, &st);
    // Two neighbouring statement types are accepted as tickets.
    if (body > end || (st.type != kCds_Ticket && st.type != kCds_Ticket + 1)) {
        ttp_os_log("cds server bad logon statement = %d\n", body > end ? -1 : st.type);
        return refuse(reply, reply_length, kCdsS_Unknown);
    }
    if (st.length > end - body) {
        ttp_os_log("cds server bad logon statement length = %d\n", st.length);
        return refuse(reply, reply_length, kCdsS_Malformed);
    }
    static T_Ticket t;   // main thread, one logon at a time; wiped on every return
    memset(&t, 0, sizeof t);
    SecWipe wipe_t(t);
    int32_t code = kTk_Ok;
    tkt_decode_ticket(body, body + st.length, &code, &t, nullptr, g_cds_ak_lu);
    // The MAC is checked with the session key from the ticket, so it can only be tested after a
    // good decode. Its result is held back until the ticket has been validated: a ticket error is
    // answered before a MAC error, and the log shows both.
    const int32_t mac_ok = code == kTk_Ok && com_ttp_auth_connect_request(msg, t.session.key) != 0;
    if (code) {
        ttp_os_log("tkt_decode_ticket returned error = %d valid_ttp_mac = %d\n", code, mac_ok);
        return refuse(reply, reply_length, code);
    }
    code = tkt_validate_ticket(&t);
    if (code) {
        ttp_os_log("tkt_validate_ticket returned error %d valid_ttp_mac = %d\n", code, mac_ok);
        return refuse(reply, reply_length, code);
    }
    if (!mac_ok) {
        ttp_os_log("cds server %s connect request MAC invalid\n", peer);
        return refuse(reply, reply_length, kCdsS_BadMac);
    }
    // The build is checked before the service name, so a client failing both hears about its
    // build.
    if (h.build < kCdsMinBuild) {
        ttp_os_log("cds server bad client version client = %x build = %d\n", h.version, h.build);
        return refuse(reply, reply_length, kCdsS_OldBuild);
    }
    if (strncmp(h.name, g_cds_my_name, sizeof h.name) != 0) {
        ttp_os_log("cds logon wrong service name %s\n", fs8(h.name));
        return refuse(reply, reply_length, kCdsS_NoService);
    }
    if (!srv_ticket_for(&t, kSvc_Cds, "cds")) return refuse(reply, reply_length, kCdsS_NoService);
    const bool guest = (t.user.flags & kTkUidGuest) != 0;
    // Members use index 0 and guests their own, so a member and the guests of the same account
    // have separate records.
    const uint8_t iname = guest ? t.guest.index : 0;
    if (guest)
        ttp_os_log("cds guest logon account %d iname %d guest %s host %s\n", t.user.account_id, iname,
                   fs8(t.guest.name.name), fs8(t.user.names[0].name));

    T_CdsDu* du = cds_du_select(g_cds_dui, t.domain.domain_id, t.user.account_id, iname);
    if (du != nullptr) {
        // The earlier connection is told first, while du still holds it. Batched and queued pushes
        // belong to that connection and are dropped before the record is reused.
        cds_srv_relogon(tc, du);
        cds_du_drop_batch(du);
        cds_tr_abort_transq(du);
        // The new ticket's domain and user data replace the old, so a changed name takes effect at
        // once.
        du->dom = t.domain;
        du->user = t.user;
    } else {
        // The domain is noted before the level is chosen below, so even the first logon from the
        // served domain can find account 1 to be a super user.
        cds_set_tkd_account(t.domain.name, t.domain.domain_id);
        du = cds_du_new(g_cds_dui, &t.domain, &t.user, iname);
        if (du == nullptr) {
            ttp_os_log("cds logon no room for another user\n");
            return refuse(reply, reply_length, kCdsS_NoMember);
        }
        tr_init_transQ(&du->transq);
        du->logon_time = com_local_time();
        // Counted for new records only; a re-logon reuses one that is already in the count.
        count_users(1);
        ttp_os_log("New logon member count %d\n", cds_plc_count(g_cds_root));
    }
    // The record lives as long as the session and has no need of these keys. The session key is
    // still taken from t below.
    sec_wipe(du->dom.key, sizeof du->dom.key);
    sec_wipe(du->user.key, sizeof du->user.key);
    // A guest's ticket names the host in names[0]. The host's name is kept here because the record
    // takes the guest's name, while the home is looked up under the host's.
    const T_UName host_name = t.user.names[0];
    T_UName guest_name{};
    if (guest) {
        guest_name = t.guest.name;
        com_set_guest_pin(guest_name.pin, t.user.account_id);
        du->user.names[0] = guest_name;
    }
    ttp_os_log("cds logon machine id = ");
    cds_log_bytes(t.user.id, 8);
    // The key block holds the checksum at 0, the time at 4 and the 16-byte session key at 8.
    be_put32(du->key_block, t.session.checksum);
    be_put32(du->key_block + 4, t.session.time);
    memcpy(du->key_block + 8, t.session.key, 16);
    du->client_build = h.build;
    du->root = g_cds_root;
    // Starts again from the lowest level, so a re-logon does not carry over a level the user has
    // since lost.
    du->level = kCdsLevelMember;
    const uint32_t now = com_local_time();
    // Malformed optional statements are logged but do not stop the logon.
    if (cds_srv_unpack_logon(body + st.length, end, du, now) > end)
        ttp_os_log("cds logon optional statements malformed\n");
    du->tc = tc;
    T_TtpEp ep{};
    com_ttp_get_tc_ep(tc, &ep);
    // The address is the one the transport sees, not one the client states; the reply sends it
    // back as the public endpoint.
    du->pub_addr = ep.address;
    du->pub_port = ep.port;
    du->pub_relay = ep.relay;
    com_ttp_set_tc_user(tc, du);
    com_ttp_set_tc_con_handler(tc, cds_srv_connect_handler);

    uint8_t* lim = reply + *reply_length;
    // n is kept as the length of the status statement, the part an overflowing reply falls back
    // to.
    int32_t n = com_return_error(reply, static_cast<int32_t>(*reply_length), kCdsS_Ok);
    uint8_t* q = reply + (n > 0 ? n : 0);
    const uint8_t vers[4] = {g_cds_vers[0], g_cds_vers[1], 0, 0};
    q = statement(q, lim, kSt_Version, vers, 4);
    q = com_pack_time_st(q, lim);
    uint8_t root[8];
    be_put32(root, g_cds_root->id);
    be_put32(root + 4, g_cds_root->flags);
    q = statement(q, lim, kCds_ServerRoot, root, 8);

    // Finds or makes the member node. If mbr_id is still 0 there is no member to log on, and the
    // record made or reused above has to be taken down again.
    const uint32_t parents = cds_du_set_mbr_id(du);
    if (du->mbr_id == 0) {
        ttp_os_log("cds_srv reject logon no mbr_id account %d du %X name %s mbr_id %d home_id\n", du->user.account_id,
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(du)), fs8(du->user.names[0].name), du->mbr_id);
        // du is gone after the abort. reply_length still holds the full room here, so refuse can
        // write over the statements already packed.
        cds_srv_du_logon_abort(du);
        return refuse(reply, reply_length, kCdsS_NoMember);
    }
    // The first match decides: master account, then super user, then moderator of the root.
    // Someone who is both super user and moderator gets the super level.
    if (du->user.account_id >= kCdsMasterAccount) {
        ttp_os_log("tku_acc_master logon\n");
        du->level = kCdsLevelMaster;
    } else if (cds_is_super_user(du)) {
        ttp_os_log("Super user logon\n");
        du->level = kCdsLevelSuper;
    } else if (cds_du_is_moderator(g_cds_root, du)) {
        ttp_os_log("Moderator logon\n");
        du->level = kCdsLevelModerator;
    }
    // Bytes 0 to 3 hold the member id, 4 to 7 the value from cds_du_set_mbr_id and 8 the level;
    // the last three stay zero.
    uint8_t mbr[12] = {};
    be_put32(mbr, du->mbr_id);
    be_put32(mbr + 4, parents);
    mbr[8] = du->level;
    q = statement(q, lim, kCds_MbrNode, mbr, sizeof mbr);

    uint32_t home_flags = 0, home_key = 0;
    if (guest) {
        // The host's name is put in only for the home lookup and taken out before the guest list
        // is touched, so the list sees the guest's own name.
        du->user.names[0] = host_name;
        cds_get_home_node(du, &home_flags, &home_key);
        du->user.names[0] = guest_name;
        cds_guest_add_guest(du);
    } else {
        cds_get_home_node(du, &home_flags, &home_key);
    }
    q = cds_statement(q, lim, kCds_HomeNode, 0,
                      [&](uint8_t* b, uint8_t* l) { return cds_pack_home_node(b, l, du->home_id, home_flags, home_key); });
    const T_TtpEp pub{du->pub_addr, du->pub_port, du->pub_relay};
    q = cds_srv_pack_ep_public(q, lim, &pub);
    if (du->client_build > kBuildAnnounce) q = pack_announcement(q, lim);
    // Shortcuts go to members only. Each is two zero words followed by the path.
    for (int32_t i = 0; !guest && i < g_cds_shortcut_n && i < kCdsShortcutMax; i++) {
        q = cds_statement(q, lim, kCds_InsertPath, 0, [&](uint8_t* b, uint8_t* l) {
            b = com_pack_long(b, l, 0);
            b = com_pack_long(b, l, 0);
            return com_pack_string(b, l, g_cds_shortcut[i]);
        });
    }
    // The packers signal a lack of room by running past lim, so one test at the end covers them
    // all. The user stays logged on and the reply shrinks to its status statement.
    if (q > lim) {
        ttp_os_log("cds logon reply overflow\n");
        q = reply + (n > 0 ? n : 0);
    }
    *reply_length = static_cast<uint32_t>(q - reply);
    return 0;
}

// Frees du from its earlier connection and leaves du->tc null; the logon then sets the new one.
void cds_srv_relogon(T_ComTtpTc* tc, T_CdsDu* du)
{
    char old_ep[32], new_ep[32];
    com_ttp_get_tc_ep_string(du->tc, old_ep, sizeof old_ep);
    com_ttp_get_tc_ep_string(tc, new_ep, sizeof new_ep);
    ttp_os_log("cds server logon already connected old %s new %s\n", old_ep, new_ep);
    T_ComTtpTc* old = du->tc;
    // With no old connection, or the same one again, there is nobody to notify.
    if (old == nullptr || old == tc) {
        du->tc = nullptr;
        return;
    }
    com_ttp_dump_tc(old);
    // Cutting the link first means that the old connection's later end no longer finds this user
    // and cannot log the new session off.
    detach(du);
    if (com_ttp_is_connected(old)) {
        du->tc = old;   // the notice goes over the old connection
        cds_srv_request_logoff(du);
        du->tc = nullptr;
    }
}

void cds_srv_request_logoff(T_CdsDu* du)
{
    uint8_t buf[kStHeader + 4];
    uint8_t addr[4];
    // During a re-logon pub_addr still holds the earlier connection's address, because the logon
    // stores the new one only afterwards.
    be_put32(addr, du->pub_addr);
    uint8_t* p = com_pack_com_sta(buf, buf + sizeof buf, kCds_Logoff, 0, 4);
    p = com_pack_mem_mask(p, buf + sizeof buf, addr, 4);
    // The 1 marks the last request on this connection; the transport closes it after sending.
    com_ttp_connected_request(du->tc, 1, nullptr, buf, static_cast<uint32_t>(p - buf));
}

// Ends a session for good. Steps that read du come before del_du, which deletes it.
void cds_srv_du_logoff(T_CdsDu* du)
{
    ttp_os_log("cds_srv logoff account %d du %X name %s mbr_id %d home_id %d\n", du->user.account_id,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(du)), fs8(du->user.names[0].name), du->mbr_id,
               du->home_id);
    detach(du);
    cds_du_leave_all(du);
    if (cds_du_is_guest(du)) cds_guest_remove_guest(du);
    // Cleared before park_member, which carries the online state over to the member node.
    du->online = 0;
    if (cds_du_is_guest(du)) {
        T_LndbNode* m = du->mbr_id ? lndb_node_select(g_cds_ndb_mbr, du->mbr_id, false) : nullptr;
        if (m != nullptr) {
            ttp_os_log("cds_srv_du_logoff delete mbr %d\n", du->mbr_id);
            // The last argument true removes a guest's member from the store as well; a member's
            // node is only unloaded.
            lndb_node_delete(g_cds_lndb, m, true);
        }
    } else {
        park_member(du, true);
    }
    T_LndbNode* home = du->home_id ? lndb_node_select(g_cds_ndb_plc, du->home_id, false) : nullptr;
    // The root stays in memory because other code here uses it through g_cds_root.
    if (home != nullptr && home != g_cds_root) lndb_node_delete(g_cds_lndb, home, false);
    cds_du_drop_batch(du);
    // Completes the pushes still waiting, so their callbacks run while the record exists.
    cds_tr_abort_transq(du);
    del_du(du);
}

// Shorter than a logoff because it runs before the home and guest list steps of the logon. It
// stores no logoff time, and with mbr_id 0, as in the logon's own call, park_member does nothing.
void cds_srv_du_logon_abort(T_CdsDu* du)
{
    ttp_os_log("cds_srv_du_long_abort %d du %X name %s mbr_id %d home_id %d\n", du->user.account_id,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(du)), fs8(du->user.names[0].name), du->mbr_id,
               du->home_id);
    detach(du);
    cds_du_leave_all(du);
    du->online = 0;
    park_member(du, false);
    cds_tr_abort_transq(du);
    del_du(du);
}

void cds_srv_logoff_all()
{
    // The loop below asks for the first user again after each logoff, because the record just
    // handled is deleted and cannot lead to the next.
    if (g_cds_dui == nullptr) return;
    while (T_CdsDu* du = cds_du_next(g_cds_dui, nullptr)) cds_srv_du_logoff(du);
}

// ---- Super users and the domain table ----

int32_t cds_is_super_user(const T_CdsDu* du)
{
    if (cds_du_is_guest(du)) return 0;
    // Account 1 counts only in the served domain. The test against 0 keeps an id not yet learnt
    // from matching a domain id of 0.
    if (du->user.account_id == 1 && du->dom.domain_id != 0 && du->dom.domain_id == g_cds_tkd_account[1]) return 1;
    for (int32_t i = 0; i < g_cds_super_n && i < kCdsSuperMax; i++) {
        const char* name = g_cds_super[i];
        const size_t n = strnlen(name, kCdsSuperEntry);
        // An entry whose name leaves no room for a domain is passed over. For "Carol", NUL,
        // "EXAMPLE.org", n is 5 and the domain starts at offset 6.
        if (n + 1 >= kCdsSuperEntry) continue;
        const char* domain = name + n + 1;
        if (strncasecmp(name, du->user.names[0].name, sizeof du->user.names[0].name) == 0 &&
            strncasecmp(domain, du->dom.name, sizeof du->dom.name) == 0 &&
            strnlen(domain, kCdsSuperEntry - n - 1) < kCdsSuperEntry - n - 1)
            return 1;
    }
    return 0;
}

void cds_set_tkd_account(const char* domain, uint32_t domain_id)
{
    char name[32];
    strncpyn(name, domain, sizeof name);
    com_normalize_domain(name);
    // The served domain's id is learnt once, from the first domain whose normalised name matches,
    // and is not replaced until a reset.
    if (g_cds_tkd_account[1] == 0 && g_cds_served_domain[0] != '\0' && domain_id != 0) {
        char served[32];
        strncpyn(served, g_cds_served_domain, sizeof served);
        com_normalize_domain(served);
        if (strncmp(served, name, sizeof name) == 0) g_cds_tkd_account[1] = domain_id;
    }
    // A name already in the table keeps its first id. A new one takes the first free entry, and
    // when none is free it is left out.
    for (const T_CdsDomain& d : g_dna)
        if (d.id != 0 && strncmp(d.name, name, sizeof d.name) == 0) return;
    for (T_CdsDomain& d : g_dna) {
        if (d.id != 0) continue;
        d.id = domain_id;
        strncpyn(d.name, name, sizeof d.name);
        return;
    }
}

// Looks up the normalised name and answers 0 for a domain not in the table.
uint32_t cds_get_tkd_account(const char* domain)
{
    char name[32];
    strncpyn(name, domain, sizeof name);
    com_normalize_domain(name);
    for (const T_CdsDomain& d : g_dna)
        if (d.id != 0 && strncmp(d.name, name, sizeof d.name) == 0) return d.id;
    return 0;
}

uint32_t cds_get_mbr_id(const char* domain, const char* user)
{
    // The name index is keyed by domain id, so a domain missing from the table ends the search,
    // even if the index holds the user.
    uint32_t id = cds_get_tkd_account(domain);
    if (id == 0) {
        ttp_os_log("cds_get_mbr_id unknown domain %s\n", fs8(domain));
        return 0;
    }
    uint32_t home = 0, member = 0;
    if (!cds_db_hn_select(id, user, &home, &member)) return 0;
    return member;
}

uint32_t cds_srv_named_mbr(T_ComTtpTc* tc, T_TtpMsg* msg, uint32_t mbr_id, const char* domain, const char* user)
{
    // A given id is taken as it is, and the names are looked up only when it is 0. If that fails
    // too, the error has already been sent, so a caller that gets 0 should not answer again.
    if (mbr_id == 0) mbr_id = cds_get_mbr_id(domain, user);
    if (mbr_id == 0) com_send_error(tc, msg, kCdsS_NoSuchMember);
    return mbr_id;
}
