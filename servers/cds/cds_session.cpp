// What a logon finds or makes in the place graph: the user's member node
// (checked against the ticket's account, domain and name, or made for a
// fresh ticket), the user's home place with its parts, the home-name
// index kept in line with both, and the member's online state. Main
// thread.
#include <cstring>

#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"

namespace {

// Settles at logon which member node and home place a user gets, and keeps the name index in step
// with them. cds_du_set_mbr_id goes first: it leaves the member's id in du->mbr_id, which
// cds_get_home_node then compares with a home's owner and writes into a new home. Both try the id
// already in du, then the index for account users, and make a node only when neither fits. The
// rest maintains the online bit, the join count and persistent_update, the flag that tells whether
// an online change must be passed on to lists.
constexpr uint8_t kOnline = 0x80;
constexpr uint32_t kJoinable = kNfChatRoom | kNfList;

const char* user_name(const T_CdsDu* du) { return du->user.names[0].name; }

// The member's stored name, cut to its field.
void stored_name(const T_LndbNode* m, char out[17])
{
    // The field may fill all 16 bytes without a NUL, so the 17th byte of out ends the string.
    memcpy(out, lndb_data(m) + kMbrName, 16);
    out[16] = '\0';
}

// Account and domain must agree for everyone. Guests are then told apart by name index alone, so a
// guest's differing name doesn't matter; others must also have the same name.
bool matches(const T_LndbNode* m, const T_CdsDu* du)
{
    const uint8_t* d = lndb_data(m);
    if (be_get32(d + kMbrAccount) != du->user.account_id || be_get32(d + kMbrDomain) != du->dom.domain_id) return false;
    if (cds_du_is_guest(du)) return d[kMbrNameIndex] == du->name_index;
    char name[17];
    stored_name(m, name);
    return strncmp(name, user_name(du), 16) == 0;
}

T_LndbNode* member_by_id(uint32_t id)
{
    // Id 0 means "none" and never reaches the store.
    return id != 0 ? lndb_node_select(g_cds_ndb_mbr, id, true) : nullptr;
}

// What every logon takes into the member: machine, address, name.
void take_logon(T_LndbNode* m, const T_CdsDu* du)
{
    uint8_t* d = lndb_data(m);
    memcpy(d + kMbrMachine, du->user.id, 8);
    be_put32(d + kMbrAddress, du->pub_addr);
    // Clearing first leaves no tail of a longer old name, and copying at most 15 bytes keeps a NUL
    // at the end: a 20-character name is stored as its first 15.
    memset(d + kMbrName, 0, 16);
    memcpy(d + kMbrName, user_name(du), strnlen(user_name(du), 15));
}

T_LndbNode* new_member(T_CdsDu* du)
{
    uint8_t data[kLndbDataSize[kLndbMember]] = {};
    be_put32(data + kMbrAccount, du->user.account_id);
    be_put32(data + kMbrDomain, du->dom.domain_id);
    data[kMbrNameIndex] = du->name_index;
    // The PIN is stored only at creation; take_logon leaves it alone on later logons.
    memcpy(data + kMbrPin, du->user.names[0].pin, 4);
    T_LndbNode* m = lndb_node_create(g_cds_lndb, kNfMemberFlags, data);
    if (m == nullptr) {
        ttp_os_log("cds_du_set_mbr_iddb_error lndb_node_create failed\n");
        return nullptr;
    }
    take_logon(m, du);
    cds_mbr_update_online(du, m);
    // The node was created before its machine, address, name and status were filled in, so it
    // needs this second write.
    lndb_node_write(g_cds_lndb, m);
    ttp_os_log("cds_du_set_mbr_id created %d\n", m->id);
    if (cds_du_is_guest(du)) ttp_os_log("cds_du_set_mbr_id created guest mbr %d\n", m->id);
    return m;
}

// Guests are looked up only by the id in du and never touch the name index.
T_LndbNode* guest_member(T_CdsDu* du)
{
    if (du->name_index < kCdsGuestFirstIname) {
        ttp_os_log("cds_du_set_mbr_id guest_error logon with iname = %d\n", du->name_index);
        return nullptr;
    }
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m != nullptr && matches(m, du)) {
        ttp_os_log("cds_du_set_mbr_id found guest mbr %d\n", m->id);
        take_logon(m, du);
        cds_mbr_update_online(du, m);
        lndb_node_write(g_cds_lndb, m);
        return m;
    }
    return new_member(du);
}

T_LndbNode* account_member(T_CdsDu* du)
{
    uint32_t hn_home = 0, hn_mbr = 0;
    const bool indexed = cds_db_hn_select(du->dom.domain_id, user_name(du), &hn_home, &hn_mbr) != 0;
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m != nullptr && matches(m, du)) {
        ttp_os_log("cds_du_set_mbr_id validated\n");
    } else {
        // An indexed member must pass the same check, so an outdated index entry is not taken over
        // but repointed below.
        m = indexed ? member_by_id(hn_mbr) : nullptr;
        if (m != nullptr && matches(m, du)) {
            ttp_os_log("cds_du_set_mbr_id found\n");
        } else {
            if (m != nullptr) ttp_os_log("cds_du_set_mbr_id found wrong mbr\n");
            m = nullptr;
        }
    }
    if (m != nullptr) {
        const uint32_t cutoff = be_get32(lndb_data(m) + kMbrCutoff);
        // The signed difference survives wrap-around of the clock. With a cutoff of 1000, a ticket
        // issued at 900 gives 100 and is refused, while one issued at 1000 gives 0 and passes.
        // Cutoff 0 sets no limit.
        if (cutoff != 0 && static_cast<int32_t>(cutoff - du->user.issue) > 0) {
            ttp_os_log("Reject ticket older than mbr_issue_expire\n");
            return nullptr;
        }
        take_logon(m, du);
        cds_mbr_update_online(du, m);
        lndb_node_write(g_cds_lndb, m);
    } else {
        const int32_t age = static_cast<int32_t>(com_local_time() - du->user.issue);
        // Only a fresh ticket may make a member: at 300 seconds it still can, at 301 the logon
        // fails.
        if (age > static_cast<int32_t>(kCdsNewMemberSeconds)) {
            ttp_os_log("mbr_node not found ticket too old %d\n", age);
            return nullptr;
        }
        m = new_member(du);
        if (m == nullptr) return nullptr;
    }
    if (indexed) {
        // Only the member half changes; hn_home is written back as read. A failed index write is
        // logged and the logon goes on.
        if (hn_mbr != m->id && !cds_db_hn_update(du->dom.domain_id, user_name(du), hn_home, m->id))
            ttp_os_log("cds_db_hn_update db_error\n");
    } else if (!cds_db_hn_create(du->dom.domain_id, user_name(du), 0, m->id)) {
        ttp_os_log("cds_db_hn_create db_error\n");
    }
    return m;
}

T_LndbNode* place_by_id(uint32_t id)
{
    return id != 0 ? lndb_node_select(g_cds_ndb_plc, id, true) : nullptr;
}

T_LndbNode* new_home(T_CdsDu* du)
{
    T_CdsPlcData d{};
    d.owner = du->mbr_id;
    d.level = du->level;
    d.key = com_long_from_pin(du->user.names[0].pin);
    snprintf(d.name, sizeof d.name, "home.%s", user_name(du));
    T_LndbNode* home = cds_srv_plc_create(kNfHomeFlags, &d);
    if (home == nullptr) ttp_os_log("cds_get_home_node db_error lndb_node_create failed\n");
    else ttp_os_log("cds_get_home_node created %d\n", home->id);
    return home;
}

}  // namespace

// Returns the member's parent count. As 0 can also mean failure, du->mbr_id tells the two apart.
uint32_t cds_du_set_mbr_id(T_CdsDu* du)
{
    // Set beforehand so that cds_mbr_update_online walks the parents at least once per logon and
    // works out the real value.
    du->persistent_update = 1;
    T_LndbNode* m = cds_du_is_guest(du) ? guest_member(du) : account_member(du);
    du->mbr_id = m != nullptr ? m->id : 0;
    return m != nullptr ? m->p_count : 0;
}

T_LndbNode* cds_get_home_node(T_CdsDu* du, uint32_t* flags, uint32_t* key)
{
    const bool guest = cds_du_is_guest(du);
    // Drops any home id the guest brought, so a guest reaches a home only through the index, by
    // name.
    if (guest) du->home_id = 0;
    uint32_t hn_home = 0, hn_mbr = 0;
    const bool indexed = cds_db_hn_select(du->dom.domain_id, user_name(du), &hn_home, &hn_mbr) != 0;
    T_LndbNode* home = place_by_id(du->home_id);
    if (home != nullptr && cds_plc_owner(home) == du->mbr_id && du->mbr_id != 0) {
        ttp_os_log("cds_get_home_node validated\n");
    } else {
        home = indexed ? place_by_id(hn_home) : nullptr;
        // A guest may enter a home owned by someone else; other users must own it.
        if (home != nullptr && (guest || cds_plc_owner(home) == du->mbr_id)) {
            ttp_os_log("cds_get_home_node found\n");
            du->guest_host_owner = cds_plc_owner(home);
        } else {
            if (home != nullptr)
                ttp_os_log("cds_get_home_node_error hn_select returns node mbr_id %d node_id %d owner_id %d\n", hn_mbr,
                           home->id, cds_plc_owner(home));
            home = nullptr;
        }
    }
    // A guest without an indexed home gets null and zeroed flags and key, and no index entry is
    // made.
    if (home == nullptr && !guest) home = new_home(du);
    if (home == nullptr) {
        du->home_id = 0;
        du->guest_host_owner = 0;
        *flags = *key = 0;
        return nullptr;
    }
    du->home_id = home->id;
    if (indexed) {
        // The counterpart of the update in account_member: an entry made there with home 0
        // receives the home's id here, and hn_mbr is kept.
        if (hn_home != home->id && !cds_db_hn_update(du->dom.domain_id, user_name(du), home->id, hn_mbr))
            ttp_os_log("cds_db_hn_update db_error\n");
    } else if (!cds_db_hn_create(du->dom.domain_id, user_name(du), home->id, 0)) {
        ttp_os_log("cds_db_hn_create db_error\n");
    }
    *flags = home->flags;
    *key = be_get32(lndb_data(home) + kPlcKey);
    return home;
}

void cds_mbr_update_online(T_CdsDu* du, T_LndbNode* member)
{
    ttp_os_log("cds_mbr_update_online %d update %d\n", member->id, du->persistent_update);
    uint8_t* status = lndb_data(member) + kMbrStatus;
    // Only the top bit changes: status 0x03 becomes 0x83 online and 0x03 again offline. The node
    // is not written here; that is left to the caller.
    if (du->online) *status |= kOnline;
    else *status &= static_cast<uint8_t>(~kOnline);
    // With no list to tell, the walk is skipped and join_count keeps its earlier value.
    if (!du->persistent_update) return;
    int32_t joins = 0;
    bool keeps = false;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_mbr_update_online", member);
    for (T_LndbLink* l = member->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        if (parent == nullptr) continue;
        if (parent->flags & kJoinable) joins++;
        // Both flags are required here, while either kind counts as a join above. A member of one
        // chat room and one list that keeps members ends with join_count 2 and persistent_update
        // 1.
        if ((parent->flags & kNfKeepsMembers) && (parent->flags & kNfList)) {
            keeps = true;
            cds_mbr_push_update(parent, member, du);
        }
    }
    du->join_count = joins;
    du->persistent_update = keeps ? 1 : 0;
    ttp_os_log("cds_mbr_update_online new update %d join_count %d\n", du->persistent_update, joins);
}

// Adjusts persistent_update after a join or leave without a full update. For a leave, call it once
// the link is gone: the walk doesn't exclude the list being left, so a remaining link would keep
// the flag at 1.
void cds_mbr_update_online_update(T_CdsDu* du, T_LndbNode* member, uint32_t list_flags, bool joined)
{
    if (!((list_flags & kNfKeepsMembers) && (list_flags & kNfList))) return;
    if (joined) {
        du->persistent_update = 1;
        return;
    }
    bool keeps = false;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_mbr_update_online_update", member);
    // One remaining list that keeps its members is enough, so the walk stops at the first.
    for (T_LndbLink* l = member->p_first; l != nullptr && !keeps && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        keeps = parent != nullptr && (parent->flags & kNfKeepsMembers) && (parent->flags & kNfList);
    }
    du->persistent_update = keeps ? 1 : 0;
}
