// Matching, adding and lifting ban entries. Entries to delete are gathered
// during a walk and deleted after it, so that a walk never steps onto a
// link it has freed.
#include "servers/cds/cds_ban.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"

// mid_exempt compares each row as a whole eight-byte value. The row count is fixed by
// kCdsBanExemptCount in the header, so a new row needs that constant raised with it. An exempt
// identifier still takes part in address matching.
const uint8_t g_cds_ban_exempt[kCdsBanExemptCount][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
};

namespace {

constexpr uint32_t kAddressMask = 0xFFFFFF00;
// The windows are compared with a strict less-than, so an age of exactly 14400 is already outside.
// This one is also the outer cut for account entries in cds_ban_is_banned: an address window
// raised above it would have no effect.
constexpr uint32_t kMidWindow = 14400;          // account entries: machine and address for 4 hours
constexpr uint32_t kMidWindowSameAge = 7200;    // ... 2 when the account is as old as the ban
constexpr uint32_t kIpWindow = 7200;
constexpr uint32_t kIpWindowSameAge = 3600;
constexpr uint32_t kNetWindowNewAccount = 259200;   // machine-and-address entries: 3 days for newer accounts
constexpr uint32_t kNetWindow = 14400;

// The fields of one entry, decoded.
struct Entry {
    // Numbers are in host order here, while the machine identifier stays as the raw eight bytes.
    // This is a copy: writing to the node's data later does not change it, and cds_ban_add_ban
    // relies on that when it compares old and new durations.
    uint32_t member, account, domain;
    uint8_t mid[8];
    uint32_t address, mask, time, duration;
};

Entry read_entry(const T_LndbNode* n)
{
    const uint8_t* d = lndb_data(n);
    Entry e{};
    e.member = be_get32(d + kBanMember);
    e.account = be_get32(d + kBanAccount);
    e.domain = be_get32(d + kBanDomain);
    memcpy(e.mid, d + kBanMachine, 8);
    e.address = be_get32(d + kBanAddress);
    e.mask = be_get32(d + kBanMask);
    e.time = be_get32(d + kBanTime);
    e.duration = be_get32(d + kBanDuration);
    return e;
}

bool mid_zero(const uint8_t mid[8])
{
    static const uint8_t zero[8] = {};
    return memcmp(mid, zero, 8) == 0;
}

// Testing one side for zero is enough, since equality then rules out zero on the other.
bool mid_equal(const uint8_t a[8], const uint8_t b[8]) { return !mid_zero(a) && memcmp(a, b, 8) == 0; }

bool mid_exempt(const uint8_t mid[8])
{
    for (const auto& x : g_cds_ban_exempt)
        if (memcmp(mid, x, 8) == 0) return true;
    return false;
}

uint32_t mid_hi(const uint8_t mid[8]) { return be_get32(mid); }
uint32_t mid_lo(const uint8_t mid[8]) { return be_get32(mid + 4); }

// Logs a machine-identifier match of the user; true when it bans (the
// machine is not exempt).
bool mid_hit(const char* kind, const char* name, uint32_t addr, const uint8_t mid[8], const T_LndbLink* l)
{
    bool exempt = mid_exempt(mid);
    ttp_os_log("%s %s ban user %s ip %x mid %x %x be %s by %s\n", exempt ? "Bypass" : "Enforce", kind, name, addr,
               mid_hi(mid), mid_lo(mid), l->name, l->text);
    return !exempt;
}

uint16_t list_count(const T_LndbNode* list) { return be_get16(lndb_data(list) + kPlcCount); }
// Changes only the node's data in memory, cut to 16 bits. Callers that need the count stored
// follow with lndb_node_write.
void set_list_count(T_LndbNode* list, uint32_t n) { be_put16(lndb_data(list) + kPlcCount, static_cast<uint16_t>(n)); }

bool is_ban_list(const T_LndbNode* list) { return (list->flags & kNfListKind) == kNfBanList; }

// Goes by the type bits of the link, so the walks skip anything else linked under the list.
// Callers must also expect null when the node cannot be had.
T_LndbNode* entry_of(T_Lndb* lndb, const T_LndbLink* l)
{
    if ((l->flags & kNfTypeMask) != kLndbBan) return nullptr;
    return lndb_lnk_c_node(lndb, l);
}

// Deletes the entries behind the gathered link ids (link, then entry).
void delete_entries(T_Lndb* lndb, const T_LndbNode* list, const std::vector<uint32_t>& links)
{
    // Each link is looked up afresh by its id, so an id that no longer exists is passed over and
    // no stale pointer is used.
    for (uint32_t id : links) {
        T_LndbLink* l = lndb_lnk_select(&lndb->lnk, id, false);
        if (l == nullptr) continue;
        // The entry has to be fetched before the link is deleted, because the link is what leads
        // to it.
        T_LndbNode* entry = entry_of(lndb, l);
        lndb_lnk_remove(lndb, l);
        lndb_lnk_delete(lndb, l, true);
        // An entry never has children, nor is it the list; one that does or
        // is comes from a damaged file and is left where it is.
        if (entry && entry != list && entry->c_first == nullptr) lndb_node_delete(lndb, entry, true);
    }
}

const char* du_name(const T_CdsDu* du) { return du ? du->user.names[0].name : ""; }

// Makes an entry and links it at the head of the list.
T_LndbNode* make_entry(T_Lndb* lndb, T_LndbNode* list, const Entry& e, const char* name, const T_CdsDu* by)
{
    uint8_t d[72] = {};
    be_put32(d + kBanMember, e.member);
    be_put32(d + kBanAccount, e.account);
    be_put32(d + kBanDomain, e.domain);
    memcpy(d + kBanMachine, e.mid, 8);
    be_put32(d + kBanAddress, e.address);
    be_put32(d + kBanMask, e.mask);
    be_put32(d + kBanTime, e.time);
    be_put32(d + kBanDuration, e.duration);
    T_LndbNode* n = lndb_node_create(lndb, kLndbBan, d);
    if (n == nullptr) {
        ttp_os_log("cds_ban_add_ban db_error lndb_node_create failed\n");
        return nullptr;
    }
    T_LndbLink t{};
    t.flags = kLndbBan;
    snprintf(t.name, sizeof t.name, "%s", name);
    // The text keeps what fits of "Banned by <name>".
    char text[48];
    // A duration of 900 gives "Removed by" and 901 gives "Banned by". A null by leaves the name
    // empty.
    snprintf(text, sizeof text, "%s%s", e.duration > kCdsBanRemoveOnly ? "Banned by " : "Removed by ", du_name(by));
    // Copies at most one byte less than the field. The link was zeroed above, so the text stays
    // terminated.
    memcpy(t.text, text, strnlen(text, sizeof t.text - 1));
    if (lndb_node_lnk_create(lndb, list, n, &t) == nullptr) {
        ttp_os_log("cds_ban_add_ban db_error lndb_node_lnk_create failed\n");
        lndb_node_delete(lndb, n, true);
        return nullptr;
    }
    return n;
}

}  // namespace

// Walks the list until the first entry that refuses the user. Account entries test the account,
// then machine and exact address within short windows; the others test the machine, then the
// masked address. A hit returns at once and leaves the stored count alone, because the walk has
// not seen the whole list.
int32_t cds_ban_is_banned(T_Lndb* lndb, T_LndbNode* list, const T_CdsDu* du)
{
    uint32_t now = com_local_time();
    uint32_t account = du->user.account_id, domain = du->dom.domain_id;
    uint32_t created = du->user.creation_time, addr = du->pub_addr;
    const uint8_t* mid = du->user.id;
    const char* name = du_name(du);
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_ban_is_banned", list);
    uint32_t count = 0;
    for (T_LndbLink* l = list->c_first; l; l = l->c_next) {
        if (!lndb_guard_step(&g)) return 0;
        T_LndbNode* n = entry_of(lndb, l);
        if (n == nullptr) continue;
        Entry e = read_entry(n);
        // Unsigned, so an entry dated later than now gets a huge age and counts as inactive unless
        // its duration is as large.
        uint32_t age = now - e.time;
        if (age > e.duration) continue;
        if (e.account != 0) {
            count++;
            if (e.account == account && e.domain == domain) return 1;
            // Past the longest window only the account itself can match, and that was tested
            // above.
            if (age > kMidWindow) continue;
            // A user account created in the very second of the entry gets the halved windows: 7200
            // for the machine and 3600 for the address.
            bool same_age = created == e.time;
            // mid_hit stands last because it logs, so it runs only for a real match inside the
            // window. For an exempt machine it returns false and the address test below still
            // applies.
            if (mid_equal(e.mid, mid) && age < (same_age ? kMidWindowSameAge : kMidWindow) &&
                mid_hit("MID_TEMP", name, addr, mid, l))
                return 1;
            if (e.address == addr && age < (same_age ? kIpWindowSameAge : kIpWindow)) {
                ttp_os_log("Enforce IP_TEMP ban user %s ip %x %be %s by %s\n", name, addr, l->name, l->text);
                return 1;
            }
        } else {
            // No window here: a machine match holds for as long as the entry is active.
            if (mid_equal(e.mid, mid) && mid_hit("MID_BAN", name, addr, mid, l)) return 1;
            if (e.address == 0) continue;
            // The signed difference keeps the order right across a wrap of the clock. An account
            // made 10 seconds after the entry gives 10 and the 259200 window; one made in the same
            // second gives 0 and the 14400 window.
            uint32_t limit = static_cast<int32_t>(created - e.time) > 0 ? kNetWindowNewAccount : kNetWindow;
            if ((e.mask & (addr ^ e.address)) == 0 && age < limit) {
                ttp_os_log("Enforce IP_BAN ban user %s ip %x %be %s by %s\n", name, addr, l->name, l->text);
                return 1;
            }
        }
    }
    // Reached only after a full walk without a hit. The list is written only when the count has
    // changed, as it does when entries have run out.
    if (count != list_count(list)) {
        set_list_count(list, count);
        lndb_node_write(lndb, list);
    }
    return 0;
}

// One walk gathers expired entries, renews matching ones, counts machine and address matches and
// finds the account entry next to expire. If the account already has an active entry, that one is
// renewed and nothing is added. Otherwise an account entry is made, and possibly a
// machine-and-address entry too.
int32_t cds_ban_add_ban(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id, const uint8_t* member, uint32_t duration,
                        const T_CdsDu* by)
{
    if (!is_ban_list(list)) {
        ttp_os_log("cds_ban_add_ban %d is not ban list flags = %x\n", list->id, list->flags);
        return 0;
    }
    Entry add{};
    add.member = member_id;
    add.account = be_get32(member + kMbrAccount);
    add.domain = be_get32(member + kMbrDomain);
    memcpy(add.mid, member + kMbrMachine, 8);
    add.address = be_get32(member + kMbrAddress);
    add.mask = kAddressMask;
    add.duration = duration;
    // One byte longer than the 16 copied, so a name that fills its field is still terminated.
    char name[17] = {};
    memcpy(name, member + kMbrName, 16);
    ttp_os_log("cds_ban_add_ban node_id %d name %s mid %x %x ip %x by %s\n", list->id, name, mid_hi(add.mid),
               mid_lo(add.mid), add.address, du_name(by));
    uint32_t now = com_local_time();
    add.time = now;

    std::vector<uint32_t> expired;
    uint32_t count = 0, mid_matches = 0, addr_matches = 0;
    bool mid_ban = false, addr_ban = false;
    // soonest holds a link id, with 0 for none found yet.
    uint32_t soonest = 0, soonest_left = 0;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_ban_add_ban", list);
    for (T_LndbLink* l = list->c_first; l; l = l->c_next) {
        // Without the rest of the list, a present ban could be missed and entered twice, so
        // nothing is added. What was gathered so far is still deleted.
        if (!lndb_guard_step(&g)) {
            delete_entries(lndb, list, expired);
            return 0;
        }
        T_LndbNode* n = entry_of(lndb, l);
        if (n == nullptr) continue;
        Entry e = read_entry(n);
        // An entry of 100 seconds gives -1 at age 99 and stays; at age 100 it gives 0 and is
        // gathered.
        if (static_cast<int32_t>(now - e.time - e.duration) >= 0) {
            expired.push_back(l->id);
            continue;
        }
        uint8_t* d = lndb_data(n);
        if (e.account != 0) {
            count++;
            if (e.account == add.account && e.domain == add.domain) {
                // Renewal restarts the time but never shortens the duration: 5000 followed by 10
                // keeps 5000.
                be_put32(d + kBanTime, now);
                if (duration > e.duration) be_put32(d + kBanDuration, duration);
                lndb_node_write(lndb, n);
                delete_entries(lndb, list, expired);
                return 1;
            }
            uint32_t left = e.time + e.duration - now;
            if (soonest == 0 || left < soonest_left) {
                soonest = l->id;
                soonest_left = left;
            }
        }
        if (mid_equal(e.mid, add.mid)) {
            // The continue also skips the address test for this entry.
            if (mid_exempt(add.mid)) continue;
            mid_matches++;
            if (e.account == 0) {
                be_put32(d + kBanTime, now);
                if (duration > e.duration) be_put32(d + kBanDuration, duration);
                lndb_node_write(lndb, n);
                mid_ban = true;
            }
        }
        // A network match restarts only the time of a machine-and-address entry; its duration is
        // left as it was.
        if (e.address != 0 && (e.mask & (add.address ^ e.address)) == 0) {
            addr_matches++;
            if (e.account == 0) {
                be_put32(d + kBanTime, now);
                lndb_node_write(lndb, n);
                addr_ban = true;
            }
        }
    }
    delete_entries(lndb, list, expired);
    // Only active account entries are counted. At 1000 one is dropped, so the new entry brings the
    // total back to 1000.
    if (count >= kCdsBanListMax && soonest != 0) {
        ttp_os_log("Ban List limit exceeded, delete ban next to expire\n");
        delete_entries(lndb, list, {soonest});
        count--;
    }
    if (mid_zero(add.mid)) ttp_os_log("ban_error:  adding machine id 0\n");
    uint16_t old_count = list_count(list);
    set_list_count(list, count + 1);
    if (make_entry(lndb, list, add, name, by) == nullptr) {
        set_list_count(list, old_count);
        lndb_node_write(lndb, list);
        return 0;
    }
    // A second entry is made when another active entry shares the machine or network and no
    // machine-and-address entry covers that match yet. If alice is banned and then bob from her
    // machine, mid_matches is 1 and mid_ban false, so bob's ban makes two entries. Failure of the
    // second does not change the result.
    if (duration > kCdsBanRemoveOnly && ((mid_matches && !mid_ban) || (addr_matches && !addr_ban))) {
        ttp_os_log("cds_ban_add_ban adding machine ID %d or ip %d ban\n", mid_matches, addr_matches);
        Entry mab = add;
        // The member id stays in the entry, so lifting this member's ban finds it as well.
        mab.account = mab.domain = 0;
        make_entry(lndb, list, mab, name, by);
    }
    return 1;
}

// Works in two passes. The first gathers the member's entries and notes their machine and address;
// the second gathers machine-and-address entries that match either, whichever member they were
// made for.
void cds_ban_remove_ban(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id)
{
    if (!is_ban_list(list)) {
        ttp_os_log("cds_ban_remove_ban %d is not ban list flags = %x\n", list->id, list->flags);
        return;
    }
    uint32_t now = com_local_time();
    uint8_t mid[8] = {};
    uint32_t addr = 0;
    std::vector<uint32_t> gone;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_ban_remove_ban", list);
    for (T_LndbLink* l = list->c_first; l && lndb_guard_step(&g); l = l->c_next) {
        T_LndbNode* n = entry_of(lndb, l);
        if (n == nullptr) continue;
        Entry e = read_entry(n);
        if (e.member != member_id) continue;
        memcpy(mid, e.mid, 8);
        addr = e.address;
        // Only active account entries are in the count, so an expired one must not lower it.
        if (e.account != 0 && now - e.time <= e.duration) {
            uint16_t c = list_count(list);
            if (c) set_list_count(list, c - 1u);
            lndb_node_write(lndb, list);
        }
        gone.push_back(l->id);
        ttp_os_log("Deleted mbr from ban_list\n");
        // New entries go to the head, so a machine-and-address entry made along with this account
        // entry has already been met.
        if (e.account != 0) break;
    }
    delete_entries(lndb, list, gone);
    // Also ends here when the member had no entry, as the identifier then still holds its initial
    // zeros.
    if (mid_zero(mid)) return;
    gone.clear();
    lndb_debug_lnk_c(&g, "cds_ban_remove_ban 2", list);
    for (T_LndbLink* l = list->c_first; l && lndb_guard_step(&g); l = l->c_next) {
        T_LndbNode* n = entry_of(lndb, l);
        if (n == nullptr) continue;
        Entry e = read_entry(n);
        if (e.account != 0) continue;
        if (memcmp(e.mid, mid, 8) == 0 || (e.mask & (e.address ^ addr)) == 0) gone.push_back(l->id);
    }
    delete_entries(lndb, list, gone);
}
