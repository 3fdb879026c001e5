// The presence server's service logon: the checks of a presented ticket in
// their fixed order, the record of the account or a new guest of it, the
// logon reply, re-logon on a new connection and logoff. Guests are never
// stored; they hang on their host's record, which stays selected while they
// exist. Main thread.
#include <cstring>

#include "core/cim/cim_bodies.h"
#include "core/server_calls.h"
#include "core/tkt_kinds.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cim/cim_config.h"
#include "servers/cim/cim_srv.h"
#include "servers/common/srv_ticket_service.h"

// Takes a logon request from raw bytes to a user record bound to its connection, and undoes that
// at logoff. cim_server_proc_logon sends each failed check through refuse; once
// cim_get_validated_cu yields a record, accept fills it and logon_reply packs the answer. The
// record arrives with a reference that is held while the user is logged on: cim_srv_relogon
// returns the surplus one of a second logon, cim_srv_cu_logoff the remaining one.
// g_cim_logon_count rises at a first logon, stays the same at a re-logon and falls at logoff.
char g_cim_my_name[32] = "";
T_AkLu* g_cim_ak_lu = nullptr;
uint8_t g_cim_vers[2] = {1, 0};
// Zero means no limit. The count beside it includes guests and the exempt accounts, so it can
// stand above the limit.
uint32_t g_cim_logon_limit = 0;
uint32_t g_cim_logon_count = 0;
// Guests allowed for one host at a time, not for the whole server; 0 turns guest logons off.
int32_t g_cim_guest_limit = 8;

namespace {

constexpr int32_t kGuestNumberMin = 2;
constexpr int32_t kGuestNumberMax = 31;
constexpr uint8_t kBuildUpgrade = 52;
constexpr uint8_t kBuildGuestText = 56;
constexpr uint8_t kPlatformShift = 5;
constexpr uint8_t kCmmUpgradeBit = 0x40;

// On entry reply_length holds the room in the reply, on return the bytes used, or 0 if the error
// statement could not be packed. The constant result 2 lets the caller refuse in a single return.
int32_t refuse(uint8_t* reply, uint32_t* reply_length, int32_t code, const char* text = nullptr)
{
    int32_t room = static_cast<int32_t>(*reply_length);
    int32_t n = text ? com_return_error_text(reply, room, code, text) : com_return_error(reply, room, code);
    *reply_length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 2;
}

// The signed difference keeps the order right when the 32-bit seconds wrap: reset 5 against issue
// 0xFFFFFFFB gives 10, so the reset is later. Equal times give 0, so a ticket issued in the very
// second of the reset still passes. A reset of 0 means none was made.
bool later(uint32_t reset, uint32_t issue) { return reset != 0 && static_cast<int32_t>(reset - issue) > 0; }

bool is_master(uint32_t account_id) { return account_id >= kCimMasterAccount; }

// Links a guest into its host's list, kept in ascending iname order.
void link_guest(T_CimCu* host, T_CimCu* g)
{
    // The guests field is the list head in a host and the next link in a guest. Walking by the
    // address of the link lets an insertion at the front, in the middle or at the end use the same
    // two assignments.
    T_CimCu** at = &host->guests;
    while (*at != nullptr && (*at)->iname < g->iname) at = &(*at)->guests;
    g->guests = *at;
    *at = g;
}

// The first free guest name made from base: base itself, then base cut so
// that the quoted name with its number fits a user name, numbered from 2.
bool unique_guest_name(T_CimCu* host, const char* base, char out[kUNameMax + 1])
{
    if (cim_db_guest_find_name(host, base) == nullptr) {
        strncpyn(out, base, kUNameMax + 1);
        return true;
    }
    // Quotes are dropped before numbering because the numbered name gets its own pair: a taken
    // "Guest" becomes "Guest2" in quotes, not a name with quotes inside quotes.
    char plain[kUNameMax + 1] = {};
    size_t n = 0;
    for (const char* c = base; *c && n < kUNameMax; c++)
        if (*c != '"') plain[n++] = *c;
    for (int32_t i = kGuestNumberMin; i <= kGuestNumberMax; i++) {
        const int32_t digits = i < 10 ? 1 : 2;
        // Two quotes and the digits come out of kUNameMax, so number 9 leaves room for one
        // character more of the base than number 10. Cutting the base and not the finished name
        // keeps the number and the closing quote.
        const int32_t keep = kUNameMax - 2 - digits;
        char cut[kUNameMax + 1] = {};
        strncpyn(cut, plain, static_cast<size_t>(keep) + 1);
        char name[kUNameMax + 1];
        if (snprintf(name, sizeof name, "\"%s%d\"", cut, i) >= static_cast<int>(sizeof name)) continue;
        if (cim_db_guest_find_name(host, name) == nullptr) {
            strncpyn(out, name, kUNameMax + 1);
            return true;
        }
    }
    return false;
}

// Makes the guest first and checks it afterwards, since the reset time and the disabled mark it is
// judged by are copied from the host during creation. A guest that fails is deleted again, which
// also gives back the host's reference.
T_CimCu* validated_guest(const T_Ticket* t, int32_t* error)
{
    T_UName name{};
    if (t->guest.name.name[0] != '\0') name = t->guest.name;
    else strncpyn(name.name, "Guest", sizeof name.name);
    com_set_guest_pin(name.pin, t->user.account_id);
    // A copy is passed because cim_db_guest_create writes -1 into it to say that the limit was the
    // reason for failing; the configured limit must not change.
    int32_t limit = g_cim_guest_limit;
    T_CimCu* g = cim_db_guest_create(t, &name, &limit);
    if (g == nullptr) {
        *error = limit < 0 ? kCimS_GuestLimit : kCimS_Guest;
        return nullptr;
    }
    if (later(g->ticket_reset, t->user.issue)) {
        *error = kCimS_TicketReset;
    } else if (g->disabled) {
        *error = kCimS_Disabled;
    } else {
        return g;
    }
    cim_db_guest_delete(g);
    return nullptr;
}

// Returns the account's record with a reference the caller then owns, or null with the error set
// and no reference left over. The ticket's names are compared with the name index first, so that a
// stale ticket is refused before a record is made from it.
T_CimCu* validated_account(const T_Ticket* t, int32_t* error)
{
    const int32_t names = t->user.name_count < kTkMaxNames ? t->user.name_count : kTkMaxNames;
    int32_t confirmed = 0;
    for (int32_t i = 0; i < names; i++) {
        uint32_t d = 0, a = 0;
        uint8_t idx = 0;
        if (!cim_db_select_name_acc(t->domain.name, t->user.names[i].name, &d, &a, &idx)) continue;
        if (d == t->domain.domain_id && a == t->user.account_id) {
            confirmed++;
            continue;
        }
        ttp_os_log("Account conflict for name %s existing %d new %d\n", fs8(t->user.names[i].name), a,
                   t->user.account_id);
        T_CimCu* other = cim_db_select_user(d, a);
        // The name belongs to another account. If that account last logged on with a ticket issued
        // at the same time or later, the presented one is the outdated claim and is refused. If
        // its ticket is older, the logon goes on.
        const bool newer = other != nullptr && static_cast<int32_t>(other->tku.issue - t->user.issue) >= 0;
        cim_db_return_user(other);
        if (newer) {
            ttp_os_log("Reject presented ticket with older issue date\n");
            *error = kCimS_TicketReset;
            return nullptr;
        }
    }
    T_CimCu* u = cim_db_select_user(t->domain.domain_id, t->user.account_id);
    if (u == nullptr) {
        const uint32_t now = com_local_time();
        // Without a record only a recently issued ticket may create one; an age of exactly
        // kCimNewAccountSeconds still passes. An old ticket could otherwise bring back an account
        // whose record has been deleted.
        if (static_cast<int32_t>(now - t->user.issue) > static_cast<int32_t>(kCimNewAccountSeconds)) {
            ttp_os_log("cim logon no record and ticket issued %d s ago\n", static_cast<int32_t>(now - t->user.issue));
            *error = kCimS_NotMaster;
            return nullptr;
        }
        u = cim_db_create_user(&t->domain, &t->user);
        if (u == nullptr) {
            *error = kCimS_CreateFailed;
            return nullptr;
        }
    } else if (confirmed != names) {
        // A record whose names differ from the ticket's is only logged; the logon continues with
        // the existing record.
        ttp_os_log("sync_error account %d has %d of %d names\n", t->user.account_id, confirmed, names);
    }
    if (later(u->ticket_reset, t->user.issue)) {
        *error = kCimS_TicketReset;
    } else if (u->disabled) {
        *error = kCimS_Disabled;
    } else {
        return u;
    }
    cim_db_return_user(u);
    return nullptr;
}

// The logon statement's body.
const uint8_t* read_logon(const uint8_t* data, const uint8_t* end, T_ComSvh* h)
{
    // Returns the position after the statement, or end + 1 when it does not fit, which the caller
    // detects as p > end. The test for body > end has to come first, so that the length is
    // compared with a remainder that is not negative.
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    if (body > end || st.length > end - body) return end + 1;
    com_unpack_service_header(body, body + st.length, h);
    return body + st.length;
}

// Users and guests logged on now; the count is corrected when it drifted.
bool limit_reached(uint32_t account_id)
{
    // The users are recounted only when the running count says the server is full, so an ordinary
    // logon does not pay for it. A count that had drifted upwards is put right here before it can
    // turn somebody away.
    if (g_cim_logon_limit == 0 || g_cim_logon_count < g_cim_logon_limit) return false;
    if (account_id == 1 || is_master(account_id)) return false;
    uint32_t n = cim_logon_count(nullptr);
    if (n != g_cim_logon_count) {
        ttp_os_log("cim logon count corrected %d to %d\n", g_cim_logon_count, n);
        g_cim_logon_count = n;
    }
    return g_cim_logon_count >= g_cim_logon_limit;
}

// The length field holds the padded size, so a reader that skips by length lands on the next
// statement: a body of 5 bytes is announced as 8. The padding is measured from the start of the
// body, not from the start of the reply.
uint8_t* statement(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, const uint8_t* body, uint32_t n)
{
    uint8_t* st = p;
    p = com_pack_com_sta(p, lim, type, flag, static_cast<uint16_t>((n + 3) & ~3u));
    p = com_pack_mem(p, lim, body, n);
    return com_pad_4(p, lim, st + kStHeader);
}

// Packs the statements one after another and tests for overflow by whether p has passed lim.
// Returns the reply's length, or 0 when it did not fit.
uint32_t logon_reply(const T_CimCu* u, const T_Ticket* t, const T_CimWelcome* w, uint8_t* reply, uint32_t room)
{
    uint8_t* lim = reply + room;
    int32_t n = com_return_error(reply, static_cast<int32_t>(room), 0);
    uint8_t* p = reply + (n > 0 ? n : 0);
    uint8_t vers[4] = {g_cim_vers[0], g_cim_vers[1], 0, 0};
    p = statement(p, lim, kSt_Version, 0, vers, 4);
    p = com_pack_time_st(p, lim);
    p = cim_srv_pack_welcome(p, lim, w);
    if (u->is_guest) {
        T_TkGuest g{};
        g.index = u->iname;
        g.name = u->gname;
        p = cim_srv_pack_tkg(p, lim, &g);
    }
    // Service, version, build, empty text. Clients offer files by message
    // (kind 4, relayed like any other) only to a server of version 42 or
    // later, so this server says 42.
    const uint8_t header[4] = {6, 42, 57, 0};
    p = statement(p, lim, kCim_ServiceHeader, 0, header, 4);
    // The body is packed before its header because its length is known only afterwards. The header
    // is skipped on overflow, where p no longer gives a true length.
    uint8_t* st = p;
    p = cim_pack_cmm(p + kStHeader, lim, u->cmm, 8, 0);
    if (p <= lim) com_pack_com_sta(st, lim, kCim_Cmm, 1, static_cast<uint16_t>(p - st - kStHeader));
    if (g_cim_uu_stats && (g_cim_all_uu_stats != nullptr || u->platform == 2))
        p = statement(p, lim, kCim_UuStats, 0, nullptr, 0);
    if (g_cim_log_string_prefix[0] != '\0') p = cim_pack_log_string(p, lim, g_cim_log_string_prefix, "");
    if (p <= lim) p = cim_write_ppx_id(p, lim, t->session.key);
    return p > lim ? 0 : static_cast<uint32_t>(p - reply);
}

// Takes the logon: re-logon or first logon, the ticket's parts, the
// optional statements, the connection.
void accept(T_ComTtpTc* tc, T_CimCu* u, const T_Ticket* t, const T_ComSvh* h, const uint8_t* rest,
            const uint8_t* end, T_CimWelcome* w)
{
    // Both branches must read the previous address before u->ep is overwritten further down. The
    // value 0xFFFFFFFF in last_logon marks a user who was still logged on, where a first logon
    // reports the time of the last logoff.
    const uint32_t now = com_local_time();
    if (u->logged_on) {
        w->last_logon = 0xFFFFFFFFu;
        w->prev_address = u->ep.address;
        cim_srv_relogon(tc, u);
    } else {
        w->last_logon = u->last_logoff;
        w->prev_address = u->last_addr;
        cim_acl_load(u);
        tr_init_transQ(&u->trq);
        cim_cuq_insert(u);
        u->logon_time = now;
        u->logon_count++;
        g_cim_logon_count++;
    }
    u->tr_refused = 0;
    u->tr_dead = false;
    cim_server_update_config();
    const uint32_t reset = u->ticket_reset;
    u->tkd = t->domain;
    // The record keeps the ticket's domain and user parts without their keys. The session, with
    // the key used for this connection, is kept until logoff.
    sec_wipe(u->tkd.key, sizeof u->tkd.key);
    u->tku = t->user;
    sec_wipe(u->tku.key, sizeof u->tku.key);
    u->ticket_reset = reset;
    if (is_master(u->tku.account_id)) ttp_os_log("cim logon master account %u of domain %d\n", u->tku.account_id, u->tkd.domain_id);
    u->session = t->session;
    u->build = h->build;
    // The platform sits above the low five bits of the version, so 0x41 gives platform 2.
    u->platform = static_cast<uint8_t>(h->version >> kPlatformShift);
    u->app = h->application;
    T_CimSrvUser su{};
    // The contact modes are preloaded from the record, so they survive when the client sends no
    // statement for them. The other fields start at zero and are copied back regardless, so
    // nothing of an earlier logon's endpoints or key remains.
    memcpy(su.cmm, u->cmm, 8);
    memcpy(su.cmm_saved, u->cmm_saved, 8);
    int32_t code = 0;
    cim_srv_unpack_statements(rest, end, &su, now, t->session.key, &code);
    if (code) ttp_os_log("cim logon optional statements malformed\n");
    u->clock_offset = su.clock_offset;
    u->ep_private = su.ep_private;
    u->ep_public = su.ep_public;
    u->uu_value = su.uu_value;
    memcpy(u->uu_key, su.uu_key, 16);
    memcpy(u->cmm, su.cmm, 8);
    memcpy(u->cmm_saved, su.cmm_saved, 8);
    sec_wipe(&su, sizeof su);
    u->logged_on = 1;
    u->tc = tc;
    com_ttp_get_tc_ep(tc, &u->ep);
    com_ttp_set_tc_user(tc, u);
    com_ttp_set_tc_con_handler(tc, cim_srv_connect_handler);
    // Runs once per record, remembered in bit 0 of upgraded, so a user who later clears the mode
    // bit keeps that choice. It follows the copy of the client's modes, which would overwrite it,
    // and precedes the update of the record.
    if (!(u->upgraded & 1) && u->build >= kBuildUpgrade) {
        u->upgraded |= 1;
        for (uint8_t& m : u->cmm) m |= kCmmUpgradeBit;
    }
    cim_db_update_user(u, false);
    w->ticket_left = static_cast<uint32_t>(t->user.expiry - now);
    w->messages = static_cast<uint16_t>(u->message_count);
    w->missed = static_cast<uint16_t>(u->missed_calls);
    w->ep = u->ep;
    if (u->is_guest && u->build < kBuildGuestText)
        strncpyn(w->text, "Press Account button to create your own account", sizeof w->text);
}

}  // namespace

// With the service name empty, logons are refused with kCimS_NoService until a name is set again.
// The ticket key table and the version bytes keep their values.
void cim_srv_reset()
{
    g_cim_my_name[0] = '\0';
    g_cim_logon_limit = 0;
    g_cim_logon_count = 0;
    g_cim_guest_limit = 8;
    g_cim_uu_stats = 0;
    g_cim_log_string_prefix[0] = '\0';
    g_cim_base_path[0] = '\0';
    cim_pin_guard_reset();
    g_cim_tr_user_most = kCimTrUserMostDefault;
}

// Returns 0 for an accepted logon and 2 for a refused one; reply_length carries the room in and
// the size out. Up to the lookup of the record nothing is held that a refusal would have to
// release, so new checks that need no record belong before that point.
int32_t cim_server_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                              uint8_t* reply, uint32_t* reply_length)
{
    T_ComSvh h{};
    const uint8_t* p = read_logon(data, end, &h);
    if (p > end) return refuse(reply, reply_length, kCimS_Malformed);
    if (g_cim_my_name[0] == '\0') return refuse(reply, reply_length, kCimS_NoService);
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, end, &st);
    if (body > end || (st.type != kCim_Ticket && st.type != kCim_Ticket + 1))
        return refuse(reply, reply_length, kCimS_Unknown);
    if (st.length > end - body) return refuse(reply, reply_length, kCimS_Malformed);
    static T_Ticket t;   // main thread, one logon at a time; wiped on every return
    memset(&t, 0, sizeof t);
    SecWipe wipe_t(t);
    int32_t code = kTk_Ok;
    tkt_decode_ticket(body, body + st.length, &code, &t, nullptr, g_cim_ak_lu);
    if (code) {
        ttp_os_log("cim logon tkt_decode_ticket error = %d\n", code);
        return refuse(reply, reply_length, code);
    }
    // The MAC can be checked only now, since its key comes out of the decoded ticket. The result
    // is held back until the ticket is validated, so an expired or otherwise invalid ticket is
    // reported by its own code and not as a bad MAC.
    const bool mac_ok = com_ttp_auth_connect_request(msg, t.session.key) != 0;
    code = tkt_validate_ticket(&t);
    if (code) {
        ttp_os_log("cim logon tkt_validate_ticket error = %d\n", code);
        return refuse(reply, reply_length, code);
    }
    char peer[32];
    com_ttp_get_tc_ep_string(tc, peer, sizeof peer);
    if (!mac_ok) {
        ttp_os_log("cim logon %s connect request MAC invalid\n", peer);
        return refuse(reply, reply_length, kCimS_BadMac);
    }
    if (h.build < kCimMinBuild) {
        ttp_os_log("cim server bad client version build = %d\n", h.build);
        return refuse(reply, reply_length, kCimS_OldBuild);
    }
    if (strncmp(h.name, g_cim_my_name, sizeof h.name) != 0) {
        ttp_os_log("cim server reject logon wrong service %s\n", fs8(h.name));
        return refuse(reply, reply_length, kCimS_NoService);
    }
    if (!srv_ticket_for(&t, kSvc_Cim, "cim")) return refuse(reply, reply_length, kCimS_NoService);
    if (limit_reached(t.user.account_id)) {
        char text[128];
        snprintf(text, sizeof text,
                 "Simultaneous user limit exceeded (%u).  Please contact your system administrator.",
                 g_cim_logon_limit);
        return refuse(reply, reply_length, kCimS_LogonLimit, text);
    }
    int32_t error = 0;
    T_CimCu* u = cim_get_validated_cu(&t, &error);
    if (u == nullptr) {
        if (error != kCimS_GuestLimit) return refuse(reply, reply_length, error);
        char text[128];
        if (g_cim_guest_limit == 0) strncpyn(text, "Guest logon not allowed", sizeof text);
        else snprintf(text, sizeof text, "Too many guests logged on now.  Limit is %d\nPlease try again later.",
                      g_cim_guest_limit);
        return refuse(reply, reply_length, kCimS_GuestLimit, text);
    }
    ttp_os_log("cim logon %s account %u build %d\n", peer, t.user.account_id, h.build);
    T_CimWelcome w{};
    // The optional statements begin right after the ticket statement, at body + st.length.
    accept(tc, u, &t, &h, body + st.length, end, &w);
    *reply_length = logon_reply(u, &t, &w, reply, *reply_length);
    cim_write_uu_stats(u, nullptr, nullptr, kCimStat_Logon);
    return 0;
}

// On success the record is selected, or for a guest its host is, and the caller has to end that
// with a logoff. On null the error holds the code for the reply.
T_CimCu* cim_get_validated_cu(const T_Ticket* t, int32_t* error)
{
    *error = 0;
    if (t->user.flags & kTkUserGuest) return validated_guest(t, error);
    return validated_account(t, error);
}

// The comparison ignores case, so "guest" counts as taken once "Guest" is logged on.
T_CimCu* cim_db_guest_find_name(T_CimCu* host, const char* name)
{
    for (T_CimCu* g = host->guests; g != nullptr; g = g->guests)
        if (strncasecmp(g->gname.name, name, kUNameMax) == 0) return g;
    return nullptr;
}

// Selects the host and leaves it selected on success; cim_db_guest_delete returns that reference.
// The failures after the select return it here. A limit of -1 on return separates a full host from
// the other failures.
T_CimCu* cim_db_guest_create(const T_Ticket* t, const T_UName* name, int32_t* limit)
{
    T_CimCu* host = cim_db_select_user(t->domain.domain_id, t->user.account_id);
    if (host == nullptr) {
        ttp_os_log("cim guest of unknown account %d %d\n", t->domain.domain_id, t->user.account_id);
        return nullptr;
    }
    int32_t count = 0;
    int32_t high = kGuestFirstIname - 1;
    for (T_CimCu* g = host->guests; g != nullptr; g = g->guests) {
        count++;
        if (g->iname > high) high = g->iname;
    }
    if (count >= *limit) {
        ttp_os_log("Guest logon limit %d exceeded %d\n", *limit, count);
        cim_db_return_user(host);
        *limit = -1;
        return nullptr;
    }
    // The next index is the highest in use plus one, so with 16, 17 and 18 taken and 17 gone the
    // new guest gets 19. Only when the range is used up does the search go back to the lowest gap;
    // if there is none, iname ends above kGuestLastIname.
    int32_t iname = high + 1;
    if (iname > kGuestLastIname) {
        for (iname = kGuestFirstIname; iname <= kGuestLastIname; iname++) {
            bool used = false;
            for (T_CimCu* g = host->guests; g != nullptr && !used; g = g->guests) used = g->iname == iname;
            if (!used) break;
        }
    }
    char gname[kUNameMax + 1] = {};
    if (iname > kGuestLastIname || !unique_guest_name(host, name->name, gname)) {
        ttp_os_log("cim guest no free name or index for %s\n", fs8(name->name));
        cim_db_return_user(host);
        return nullptr;
    }
    T_CimCu* g = cim_guest_new();
    if (g == nullptr) {
        ttp_os_log("cim guest pool empty\n");
        cim_db_return_user(host);
        return nullptr;
    }
    g->tkd = t->domain;
    sec_wipe(g->tkd.key, sizeof g->tkd.key);
    g->tku = t->user;
    sec_wipe(g->tku.key, sizeof g->tku.key);
    g->ticket_reset = host->ticket_reset;
    g->disabled = host->disabled;
    memcpy(g->cmm, host->cmm, 8);
    g->host = host;
    g->iname = static_cast<uint8_t>(iname);
    strncpyn(g->gname.name, gname, sizeof g->gname.name);
    memcpy(g->gname.pin, name->pin, 4);
    link_guest(host, g);
    return g;
}

// The guest is unlinked before it is freed, and the host is read out beforehand, because g may not
// be touched afterwards. The host's reference goes last, as the list lives in its record. A guest
// that is not in the list is neither freed nor does it release the host.
void cim_db_guest_delete(T_CimCu* g)
{
    T_CimCu* host = g->host;
    T_CimCu** at = host != nullptr ? &host->guests : nullptr;
    while (at != nullptr && *at != nullptr && *at != g) at = &(*at)->guests;
    if (at == nullptr || *at == nullptr) {
        ttp_os_log("cim_db_guest_delete guest %s not in its host's list\n", fs8(g->gname.name));
        return;
    }
    *at = g->guests;
    cim_guest_free(g);
    cim_db_return_user(host);
}

// Moves a logged-on user off the old connection; accept then attaches the new one. The old
// connection loses its user first, so its later events no longer lead to this record. Waiting
// pushes are aborted and not carried over.
void cim_srv_relogon(T_ComTtpTc* tc, T_CimCu* u)
{
    char old_ep[32], new_ep[32];
    com_ttp_get_tc_ep_string(u->tc, old_ep, sizeof old_ep);
    com_ttp_get_tc_ep_string(tc, new_ep, sizeof new_ep);
    ttp_os_log("cim_srv_relogon %u old %s new %s\n", u->tku.account_id, old_ep, new_ep);
    T_ComTtpTc* old = u->tc;
    u->tc = nullptr;
    if (old != nullptr && old != tc) {
        com_ttp_dump_tc(old);
        com_ttp_set_tc_user(old, nullptr);
        if (com_ttp_is_connected(old)) {
            uint8_t buf[kStHeader + 4];
            uint8_t* p = com_pack_com_sta(buf, buf + sizeof buf, kCim_Logoff, 0, 4);
            // u->ep still describes the old connection here, because accept stores the new
            // endpoint only after this call. The address goes out high byte first: 0x0A000001 as
            // 10, 0, 0, 1.
            uint8_t addr[4] = {static_cast<uint8_t>(u->ep.address >> 24), static_cast<uint8_t>(u->ep.address >> 16),
                               static_cast<uint8_t>(u->ep.address >> 8), static_cast<uint8_t>(u->ep.address)};
            p = com_pack_mem_mask(p, buf + sizeof buf, addr, 4);
            com_ttp_connected_request(old, 1, nullptr, buf, static_cast<uint32_t>(p - buf));
        }
    }
    cim_tr_reset_transq(u);
    cim_tr_abort_transq(u);
    cim_db_return_user(u);   // this logon's extra reference
}

// Ends the logon from whichever side it comes, and uses up its reference: the caller must not
// touch u afterwards, since a guest is freed here. Watchers are told while the record is still
// complete, and the keys are wiped before the record is updated.
void cim_srv_cu_logoff(T_CimCu* u)
{
    ttp_os_log("cim_srv_cu_logoff %u %s\n", u->tku.account_id, fs8(u->is_guest ? u->gname.name : u->tku.names[0].name));
    cim_write_uu_stats(u, nullptr, nullptr, kCimStat_Logoff);
    cim_cmm_restore(u);
    u->logged_on = 0;
    if (u->status != 0) {
        u->status = 0;
        cim_notify_search(u);
    }
    cim_notify_store(u, nullptr, nullptr, 0);
    cim_log_crm(u->crm);
    if (!u->is_guest) cim_cuq_remove(u);
    cim_acl_unload(u);
    cim_aclf_delete_all(u);
    cim_tr_abort_transq(u);
    if (u->tc != nullptr) com_ttp_set_tc_user(u->tc, nullptr);
    u->tc = nullptr;
    const uint32_t now = com_local_time();
    // A clock set back during the session gives a negative time; it is logged and left out, as
    // adding it unsigned would inflate the total enormously.
    const int32_t online = static_cast<int32_t>(now - u->logon_time);
    if (online < 0) ttp_os_log("cim_srv logoff negative connect time = %d\n", online);
    else u->online_seconds += static_cast<uint32_t>(online);
    // These two fields are what accept reports in the next welcome as last logon and previous
    // address.
    u->last_logoff = now;
    u->last_addr = u->ep.address;
    sec_wipe(u->uu_key, sizeof u->uu_key);
    sec_wipe(&u->session, sizeof u->session);
    if (u->is_guest) {
        cim_db_guest_delete(u);
    } else {
        cim_db_update_user(u, true);
        cim_db_return_user(u);
    }
    // The test for zero keeps a drifted count from wrapping to the largest value, which would make
    // the server look full.
    if (g_cim_logon_count != 0) g_cim_logon_count--;
}
