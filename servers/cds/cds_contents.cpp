// The place directory's read requests: the contents of a node by id (23)
// or by path (24), with the keys and rights that open it; a member's
// places (60), member counts (68) and a member's PIN (59); and the
// client's "more" (74) that releases a listing's held continuation. A
// listing that does not fit in one reply ends with an empty 74 and goes on
// in node-update batches held on the user's queue. Main thread.
#include <cstring>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/cds_store.h"

namespace {

// Bit of the client's select word that asks for a single part of the node instead of its children.
constexpr uint32_t kSelPart = 0x1000;
constexpr uint32_t kSelLinksToMe = 0x2000;
// Picks which part is wanted and leaves out the 0x1000 bit itself: a select of 0x3000 gives
// 0x2000, the links-to-me listing.
constexpr uint32_t kSelPartMask = 0x2FF8;
constexpr uint32_t kSelIgnored = 0x4000;
constexpr uint32_t kHideEmptyParts = 0x400000;
constexpr uint32_t kHidden = kLfHiddenByChild | kLfHiddenByParent;
constexpr uint32_t kPinShown = 0x800000;
constexpr uint32_t kPinHidden = 0x2000000;
constexpr int32_t kHomeName = 32;
const char kGuestRefused[] = "Guest logon does not allow";
const char kBannedText[] = "You are currently prohibited from entering this area";

// One buffer shared by every handler here, which works because they all run on the main thread. A
// reply has to be sent before the next one is built.
uint8_t g_reply[kCdsReplyBuffer];

// Id 0 stands for no node and is answered without a lookup, so callers need only test for null.
T_LndbNode* place_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_plc, id, true) : nullptr; }
T_LndbNode* member_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_mbr, id, true) : nullptr; }

void send(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* end)
{
    com_ttp_reply_send(tc, msg, g_reply, static_cast<uint32_t>(end - g_reply));
}

// A listing written into the reply up to its limit, then into held batches.
struct Listing {
    // End of what has been written so far. It moves only past updates that fitted whole.
    uint8_t* p;
    uint8_t* lim;       // four bytes below the buffer's end: room for 74
    T_CdsDu* du;        // null: nothing is held, the listing just ends
    uint32_t node_id;
    // The last entry that went into the reply itself. It goes with each held update, so it must
    // not change once the listing has spilled.
    uint32_t last_id = 0;
    bool spilled = false;
    T_CdsBatch batch{};

    // The packing calls return an end beyond lim when the data does not fit. p then stays put and
    // the partial update is overwritten. The first miss writes the empty 74 and switches for good:
    // later updates go to the batch even if they would fit, which keeps the listing in order.
    void add(int32_t type, const T_CdsUpdate& u)
    {
        if (!spilled) {
            uint8_t* end = cds_pack_update(p, lim, type, &u);
            if (end <= lim) {
                p = end;
                last_id = u.id;
                return;
            }
            spilled = true;
            // The limit is raised by the header that was kept free, so this statement fits even
            // when p stands exactly at lim.
            p = cds_statement(p, lim + kStHeader, kCds_More, 0, [](uint8_t* b, uint8_t*) { return b; });
        }
        if (du != nullptr) cds_srv_queue_node_update(&batch, type, du, node_id, last_id, &u);
    }
    // To be called once, after the last add. It closes the held listing and returns the end of the
    // reply for the length of the enclosing statement.
    uint8_t* finish()
    {
        if (du != nullptr) cds_srv_queue_node_update(&batch, kUpdClose, du, node_id, 0, nullptr);
        return p;
    }
};

// True for a room, list or place with parts that has nobody counted in it, under a parent that
// asks for such children to be hidden.
bool hidden_empty(const T_LndbNode* parent, const T_LndbNode* child)
{
    return (parent->flags & kHideEmptyParts) && (child->flags & (kNfChatRoom | kNfList | kNfPlaceParts)) &&
           (child->flags & kNfTypeMask) == kLndbPlace && cds_plc_count(child) == 0;
}

// Filters each child in turn by the link flags asked for, by what hides it, and by the rules for
// lists. Owning a child lifts only the middle test; the list rules ask about ownership of the
// parent node.
void return_children(Listing* out, T_CdsDu* du, T_LndbNode* node, uint32_t select)
{
    const bool owns_node = cds_srv_du_is_owner(du, node, true) != 0;
    const bool ban_links = (node->flags & kNfClassMask) == kClassBanLinks;
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_srv_return_children", node);
    for (T_LndbLink* l = node->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next) {
        // A link that shares no bit with the request is left out. The ignored bit is taken away
        // first, so it cannot select a link by itself.
        if (!(l->flags & select & ~kSelIgnored)) continue;
        T_LndbNode* child = lndb_lnk_c_node(g_cds_lndb, l);
        if (child == nullptr) continue;
        if (!cds_srv_du_is_owner(du, child, true)) {
            if ((l->flags & kHidden) && !owns_node) continue;
            if (hidden_empty(node, child)) continue;
        }
        const uint32_t kind = child->flags & kNfListKind;
        const bool empty = (child->flags & kNfTypeMask) == kLndbPlace && cds_plc_count(child) == 0;
        // A node with all the list-kind bits set is shown only to the owner of the parent, and
        // only when it has children.
        if (kind == kNfListKind && (!owns_node || child->c_count == 0)) continue;
        // A ban list is shown under a node of the ban-links class or to the owner of the parent.
        // Others see it only if the parent has place parts and the list's count is not 0.
        if (kind == kNfBanList && !ban_links && !owns_node && (!(node->flags & kNfPlaceParts) || empty)) continue;
        out->add(kUpdPlace, T_CdsUpdate{child->id, child, l, l->flags, 0, nullptr});
    }
}

// Sends each parent with the flags of the connecting link. A parent that cannot be had ends the
// listing, whereas return_children just skips a missing child.
void return_parents(Listing* out, T_LndbNode* node)
{
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_srv_return_parents", node);
    for (T_LndbLink* l = node->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        if (parent == nullptr) break;
        out->add(kUpdPlace, T_CdsUpdate{parent->id, parent, nullptr, l->flags, 0, nullptr});
    }
}

void return_members(Listing* out, T_LndbNode* node)
{
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_srv_return_members", node);
    for (T_LndbLink* l = node->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next) {
        if ((l->flags & kNfTypeMask) != kLndbMember) continue;
        T_LndbNode* m = member_by_id(l->child_id);
        if (m != nullptr) out->add(kUpdMbr, T_CdsUpdate{m->id, m, nullptr, 0, 0, nullptr});
    }
}

// Shows ban entries as members. The entry holds ids only, so the name and the "Banned by" text
// come from the link. Machine-and-address entries are listed too, with account 0.
void return_ban_members(Listing* out, T_LndbNode* list)
{
    const uint32_t now = com_local_time();
    T_LndbTable* bans = lndb_table_of(g_cds_lndb, kLndbBan);
    T_LndbGuard g;
    lndb_debug_lnk_c(&g, "cds_srv_return_ban_members", list);
    for (T_LndbLink* l = list->c_first; l != nullptr && lndb_guard_step(&g); l = l->c_next) {
        if ((l->flags & kNfTypeMask) != kLndbBan) continue;
        T_LndbNode* e = lndb_node_select(bans, l->child_id, true);
        if (e == nullptr) continue;
        const uint8_t* d = lndb_data(e);
        // The same test as in cds_ban_is_banned: an entry is listed up to and including the age
        // equal to its duration. Expired ones are passed over here, not deleted.
        if (now - be_get32(d + kBanTime) > be_get32(d + kBanDuration)) continue;
        T_CdsMbr m{};
        m.account_id = be_get32(d + kBanAccount);
        m.domain_id = be_get32(d + kBanDomain);
        // One byte short of the field, so the zeroed last byte ends the string. The same goes for
        // the text.
        memcpy(m.name, l->name, sizeof m.name - 1);
        memcpy(m.text, l->text, sizeof m.text - 1);
        out->add(kUpdMbr, T_CdsUpdate{be_get32(d + kBanMember), e, nullptr, 0, 0, &m});
    }
}

// All or nothing: a node that is not a text, or a text that does not fit, returns p unchanged.
// Unlike the listings, a text is never held for later.
uint8_t* return_text(uint8_t* p, uint8_t* lim, T_LndbNode* node)
{
    if ((node->flags & kNfTypeMask) != kLndbText) return p;
    const uint8_t* d = lndb_data(node);
    T_CdsText t{};
    t.flags = be_get16(d + kTxtFlags);
    t.value = be_get16(d + kTxtLength);
    memcpy(t.text, d + kTxtText, sizeof t.text - 1);
    uint8_t* end = cds_statement(p, lim, kCds_Text, 0,
                                 [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_text(b, l, node->id, &t); });
    return end <= lim ? end : p;
}

// The reply statement that holds a part's listing.
uint8_t part_statement(uint32_t part)
{
    // part has been through kSelPartMask, which drops bit 0x1000, so the class is compared with
    // kNfPart taken off.
    if (part == kClassText - kNfPart) return kCds_Texts;
    if (part == 0x400 || part == kSelLinksToMe) return kCds_Children;
    return kCds_Members;
}

void refuse_text(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code, const char* text)
{
    com_send_error_text(tc, msg, code, text);
}

}  // namespace

// A place with key 0 is open to all, and otherwise its own key opens it. The id of a parent also
// serves as a key, unless the link to that parent is hidden by the child. That second form is what
// lets a user in who came down from the parent, as cds_resolve_path does.
int32_t cds_node_key_valid(T_LndbNode* node, uint32_t key)
{
    if (node == nullptr) return 0;
    const uint32_t own = be_get32(lndb_data(node) + kPlcKey);
    if (own == 0 || own == key) return 1;
    // Key 0 never opens a place that has a key.
    if (key == 0) return 0;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_node_key_valid", node);
    for (T_LndbLink* l = node->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next)
        if (l->parent_id == key && !(l->flags & kLfHiddenByChild)) return 1;
    return 0;
}

// Members who are not guests always pass. A guest passes only in places whose owner is the guest's
// host, so a guest without a host, or a null place, gives 0.
int32_t cds_srv_guest_access(const T_CdsDu* du, T_LndbNode* place)
{
    if (!cds_du_is_guest(du)) return 1;
    return place != nullptr && du->guest_host_owner != 0 && cds_plc_owner(place) == du->guest_host_owner ? 1 : 0;
}

// Splits "home.alice.1234/Games/Chess" into home "alice", a key made from "1234" and rest
// "Games/Chess". Returns 0 for a path without the prefix and copies it whole to rest. key is
// written only when a second dot is present, so the caller's value survives otherwise.
int32_t cds_parse_home_path(const char* path, char home[kHomeName], uint32_t* key, char rest[kCdsPath])
{
    home[0] = '\0';
    if (strncasecmp(path, "home.", 5) != 0) {
        strncpyn(rest, path, kCdsPath);
        return 0;
    }
    const char* p = path + 5;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '/' && p[n] != '.') n++;
    // Keeps at most 31 characters of the name, but p still moves past the full name so that the
    // PIN and the rest are found.
    const size_t kept = n < kHomeName - 1 ? n : kHomeName - 1;
    memcpy(home, p, kept);
    home[kept] = '\0';
    p += n;
    if (*p == '.') {
        char pin[5] = {};
        size_t k = 0;
        // Characters after the fourth are dropped but still scanned, so that p ends at the slash.
        // A shorter PIN is padded with zero bytes.
        for (p++; *p != '\0' && *p != '/'; p++)
            if (k < 4) pin[k++] = *p;
        uint8_t code[4] = {};
        memcpy(code, pin, 4);
        *key = com_long_from_pin(code);
    }
    rest[0] = '\0';
    if (*p == '/') {
        p++;
        const char* slash = strchr(p, '/');
        const size_t first = slash ? static_cast<size_t>(slash - p) : strlen(p);
        // If the first element is longer than 255 characters, rest stays empty and the path reads
        // as the home alone.
        if (first <= 255) strncpyn(rest, p, kCdsPath);
    }
    return 1;
}

// Follows the path by child names and returns the last child's id, or 0 when a name is not found.
// From place 50, "Games/Chess" might find Games as 60 and Chess as 70: the result is 70 and key
// ends as 60. That is the parent's id, which cds_node_key_valid accepts. An empty path gives 0 and
// leaves key alone.
uint32_t cds_resolve_path(T_LndbNode* place, const char* path, uint32_t* key)
{
    char buf[kCdsPath];
    // strtok_r writes into its input, so it works on a copy. It also skips empty elements, so a
    // doubled slash does no harm.
    strncpyn(buf, path, sizeof buf);
    T_LndbNode* at = place;
    uint32_t result = 0;
    char* save = nullptr;
    for (char* element = strtok_r(buf, "/", &save); element != nullptr; element = strtok_r(nullptr, "/", &save)) {
        if (at == nullptr) return 0;
        T_LndbLink* l = lndb_lnk_find_child_name(at, element);
        if (l == nullptr) return 0;
        result = l->child_id;
        *key = at->id;
        // A child that is not a place may end the path but cannot be walked through: at becomes
        // null and any further element gives 0.
        at = (l->flags & kNfTypeMask) == kLndbPlace ? place_by_id(l->child_id) : nullptr;
    }
    return result;
}

// Shared end of requests 23 and 24. It finds the node, then tests guest access, bans, and
// ownership or key, in that order, and only then builds a listing. named tells that the user gave
// the home's name, so a refusal may admit that the place exists.
void cds_srv_return_contents(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, uint32_t node_id, uint32_t select,
                             uint32_t key, bool named)
{
    T_LndbNode* node = nullptr;
    T_LndbNode* place = nullptr;
    if ((select & kNfTypeMask) == kLndbText) {
        node = node_id ? lndb_node_select(g_cds_ndb_txt, node_id, true) : nullptr;
        // A text has no key or bans of its own, so every check below is made on its first parent.
        place = node ? lndb_node_first_parent(g_cds_lndb, node) : nullptr;
    } else {
        // Id 0 means the user's own root, which may be null and is then answered as no place.
        node = place = node_id ? place_by_id(node_id) : du->root;
    }
    if (node == nullptr || place == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (!cds_srv_guest_access(du, place)) {
        ttp_os_log("guest access blocked for id %d\n", node_id);
        refuse_text(tc, msg, kCdsS_Guest, kGuestRefused);
        return;
    }
    if (cds_srv_is_banned(du, place)) {
        refuse_text(tc, msg, kCdsS_Banned, kBannedText);
        return;
    }
    // Only for rooms and lists, and only if the user is linked under the node itself. Such a
    // member needs no key.
    const bool member = (node->flags & (kNfChatRoom | kNfList)) && du->mbr_id != 0 &&
                        lndb_lnk_find_child(node, du->mbr_id) != nullptr;
    if (!cds_srv_du_is_owner(du, place, true)) {
        // Those who do not own the place lose bits 0x2F00 of the request. A moderator keeps 0x100
        // of them, as 0x2F00 and 0x2E00 differ in that bit alone. Both lose the links-to-me
        // listing.
        select &= cds_du_is_moderator(place, du) ? ~0x2E00u : ~0x2F00u;
        if (!member && !cds_du_key_valid(du, place, key) && !cds_id_is_member(place->id, kCdsMemberOf, du->mbr_id)) {
            // A node under a key the user never came through answers as if
            // it did not exist, so ids tried in sequence tell nothing.
            com_send_error(tc, msg, named || cds_du_sees(du, node) ? kCdsS_NotPermitted : kCdsS_NoPlace);
            return;
        }
    }
    // Placed after all refusals, so a refused request does not count as having opened the place.
    cds_du_opened(du, place);
    // At the directory root the lists are offered to the top level only.
    if (place == g_cds_root && du->level != kCdsLevelSuper) select &= ~kNfListKind;

    // Stops one header short of the buffer's end. Listing::add uses that room for the 74.
    uint8_t* lim = g_reply + sizeof g_reply - kStHeader;
    Listing out{g_reply, lim, du, node->id};
    if (select & kSelPart) {
        const uint32_t part = select & kSelPartMask;
        if ((select & (kNfChatRoom | kNfList)) && !member) cds_mon_get_contents(du, node);
        const uint8_t type = part_statement(part);
        uint8_t* st = g_reply;
        // Room for the enclosing statement's header, which is packed last, once the length of its
        // body is known.
        uint8_t* body = st + kStHeader;
        out.p = cds_pack_node_identifier(body, lim, node->id, (select & kSelLinksToMe) ? select : node->flags, 0, key);
        if (part == kClassText - kNfPart) out.p = return_text(out.p, lim, node);
        else if (part == kSelLinksToMe) return_parents(&out, node);
        else if (part == kNfBanList) return_ban_members(&out, node);
        else if (part == 0x400) {
            out.du = nullptr;   // nothing of it is held: the listing just ends
            return_children(&out, du, node, ~0u);
        } else if (part & (kNfChatRoom | kNfList | kNfListKind)) return_members(&out, node);
        uint8_t* end = out.finish();
        // The listing's statements sit inside the part statement.
        com_pack_com_sta(st, lim, type, 0, static_cast<uint16_t>(end - body));
        send(tc, msg, end);
        return;
    }
    cds_mon_get_contents(du, node);
    uint8_t* body = g_reply + kStHeader;
    out.p = cds_pack_node_identifier(body, lim, node->id, node->flags, 0, key);
    return_children(&out, du, node, select);
    // Left out once the listing has spilled, because nothing of the reply may follow the 74.
    if ((select & kSelLinksToMe) && !out.spilled) {
        T_LndbLink pseudo{};
        strncpyn(pseudo.name, "Links to me", sizeof pseudo.name);
        uint8_t* end = cds_statement(out.p, lim, kCds_Plc, 0,
                                     [&](uint8_t* b, uint8_t* l) { return cds_srv_pack_plc(b, l, node, &pseudo, 0); });
        // If it does not fit, out.p stays where it was and the pseudo child is dropped without
        // being held.
        if (end <= lim) {
            // The pseudo child's flags are 0x3000 whatever the node's are.
            be_put32(out.p + kStHeader + 4, 0x3000);
            out.p = end;
        }
    }
    uint8_t* end = out.finish();
    com_pack_com_sta(g_reply, lim, kCds_Children, 0, static_cast<uint16_t>(end - body));
    send(tc, msg, end);
}

// The unpacking call returns a pointer beyond end when the body is too short, and that is the test
// for a malformed request. The fourth value is read only to reach the key.
CDS_HANDLER(cds_srv_proc_cont_by_id)
{
    uint32_t node_id = 0, select = 0, ignored = 0, key = 0;
    if (cds_unpack_node_identifier(body, end, &node_id, &select, &ignored, &key) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    cds_srv_return_contents(tc, msg, du, node_id, select, key);
}

// Settles the starting node first: the id given, else the home named in the path, else the user's
// root when the path is empty. What remains of the path is then walked from there. A path without
// an id and without the home prefix has no starting point and answers no place.
CDS_HANDLER(cds_srv_proc_cont_by_name)
{
    uint32_t node_id = 0, select = 0, key = 0;
    char path[kCdsPath] = {};
    if (cds_srv_unpack_path(body, end, &node_id, &select, &key, path) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_cont_by_name node_id %d select_flags %x node_key %d path %s\n", node_id, select, key,
               fs8(path));
    char rest[kCdsPath];
    strncpyn(rest, path, sizeof rest);
    bool named = false;
    if (node_id == 0 && path[0] != '\0') {
        char home[kHomeName];
        // With the prefix, rest keeps only what follows the home's name. A PIN in the path
        // replaces the key from the request.
        if (cds_parse_home_path(path, home, &key, rest) && home[0] != '\0') {
            uint32_t home_id = 0, mbr_id = 0;
            if (cds_db_hn_select(du->dom.domain_id, home, &home_id, &mbr_id)) node_id = home_id;
            named = node_id != 0;
        }
    } else if (node_id == 0) {
        node_id = du->root ? du->root->id : 0;
    }
    if (node_id != 0 && rest[0] != '\0') {
        T_LndbNode* place = place_by_id(node_id);
        if (place == nullptr) {
            com_send_error(tc, msg, kCdsS_NoPlace);
            return;
        }
        // The key from the request or PIN must open the starting place before the path is walked,
        // since errors further down would tell which names exist.
        if (!cds_du_key_valid(du, place, key)) {
            com_send_error(tc, msg, named || cds_du_sees(du, place) ? kCdsS_NotPermitted : kCdsS_NoPlace);
            return;
        }
        cds_du_opened(du, place);
        // key becomes the id of the last place passed through, so the check in
        // cds_srv_return_contents is made against the parent and not against the PIN.
        node_id = cds_resolve_path(place, rest, &key);
    }
    if (node_id == 0) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // named holds only for the home itself. For something below it, a refusal must not reveal more
    // than the user can see.
    cds_srv_return_contents(tc, msg, du, node_id, select, key, named && rest[0] == '\0');
}

CDS_HANDLER(cds_srv_proc_mbr_parents)
{
    uint32_t mbr_id = 0, select = 0;
    char domain[kCdsDomain] = {}, name[kCdsMbrName] = {};
    if (cds_srv_unpack_mbr_parents(body, end, &mbr_id, &select, domain, name) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    mbr_id = cds_srv_named_mbr(tc, msg, mbr_id, domain, name);
    if (mbr_id == 0) return;
    // Below moderator level, users may ask only about their own places.
    if (du->level < kCdsLevelModerator && du->mbr_id != mbr_id) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    T_LndbNode* m = member_by_id(mbr_id);
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    uint8_t* lim = g_reply + sizeof g_reply;
    uint8_t* body_at = g_reply + kStHeader;
    uint8_t* p = cds_pack_node_identifier(body_at, lim, mbr_id, (select & ~7u) | 1, 0, select);
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "cds_srv_proc_mbr_parents", m);
    for (T_LndbLink* l = m->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next) {
        T_LndbNode* parent = lndb_lnk_p_node(g_cds_lndb, l);
        if (parent == nullptr) break;
        if (!(parent->flags & select)) continue;
        // Packs into q first and takes it over into p only when everything fitted, so a place and
        // its part are sent together or not at all.
        uint8_t* q = p;
        if (parent->flags & kNfPart) {
            T_LndbNode* owner_place = lndb_node_first_parent(g_cds_lndb, parent);
            T_LndbLink* part_link = owner_place ? lndb_lnk_find_child(owner_place, parent->id) : nullptr;
            // A part is preceded by the place it belongs to. If that place cannot be had, the part
            // goes alone, without a link.
            if (owner_place != nullptr)
                q = cds_statement(q, lim, kCds_Plc, 0, [&](uint8_t* b, uint8_t* e) {
                    return cds_srv_pack_plc(b, e, owner_place, nullptr, 0);
                });
            q = cds_statement(q, lim, kCds_PlcChild, 0, [&](uint8_t* b, uint8_t* e) {
                return cds_srv_pack_plc(b, e, parent, part_link, part_link ? part_link->flags : 0);
            });
        } else {
            q = cds_statement(q, lim, kCds_Plc, 0, [&](uint8_t* b, uint8_t* e) {
                return cds_srv_pack_plc(b, e, parent, nullptr, l->flags);
            });
        }
        // The first parent that does not fit ends the list. Nothing is held for later here, unlike
        // in Listing.
        if (q > lim) break;
        p = q;
    }
    com_pack_com_sta(g_reply, lim, kCds_Parents, 0, static_cast<uint16_t>(p - body_at));
    send(tc, msg, p);
}

CDS_HANDLER(cds_srv_proc_get_counts)
{
    uint8_t* lim = g_reply + sizeof g_reply;
    uint8_t* body_at = g_reply + kStHeader;
    uint8_t* p = body_at;
    // The body is a row of id and key pairs, eight bytes each; a shorter remainder is ignored.
    // Places that are unknown or not open to the user are left out without an error, so answers
    // must be matched by id and not by position.
    for (const uint8_t* q = body; end - q >= 8; q += 8) {
        const uint32_t id = be_get32(q), key = be_get32(q + 4);
        T_LndbNode* place = place_by_id(id);
        if (place == nullptr) continue;
        if (!cds_srv_du_is_owner(du, place, true) && !cds_du_key_valid(du, place, key)) continue;
        uint8_t* r = com_pack_long(p, lim, id);
        r = com_pack_long(r, lim, cds_plc_count(place));
        // Both numbers are tested together, so no id is sent without its count.
        if (r > lim) break;
        p = r;
        // Only counts that were sent are watched, and the root is left out.
        if (place != g_cds_root) cds_mon_monitor_add(place, kLfCountOnly, du->mbr_id, true);
    }
    com_pack_com_sta(g_reply, lim, kCds_Counts, 0, static_cast<uint16_t>(p - body_at));
    send(tc, msg, p);
}

// Gives a member's PIN when the node is a direct parent of that member. For any other node, the
// place's flags decide.
CDS_HANDLER(cds_srv_proc_mbr_get_pin)
{
    uint32_t mbr_id = 0, node_id = 0;
    const uint8_t* q = com_unpack_long(body, end, &mbr_id);
    if (com_unpack_long(q, end, &node_id) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    T_LndbNode* m = member_by_id(mbr_id);
    if (m == nullptr) {
        ttp_os_log("cds_srv_proc_mbr_get_pin no mbr %d node %d\n", mbr_id, node_id);
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    if (lndb_lnk_find_parent(m, node_id) == nullptr) {
        T_LndbNode* place = place_by_id(node_id);
        if (place == nullptr) {
            ttp_os_log("cds_srv_proc_mbr_get_pin no node %d node %d\n", mbr_id, node_id);
            com_send_error(tc, msg, kCdsS_NoPlace);
            return;
        }
        // The place must show PINs and must not hide them: with both flags set, hiding wins.
        if (!(place->flags & kPinShown) || (place->flags & kPinHidden)) {
            ttp_os_log("cds_srv_proc_mbr_get_pin not mbr %d node %d\n", mbr_id, node_id);
            com_send_error(tc, msg, kCdsS_NotPermitted);
            return;
        }
    }
    uint8_t* lim = g_reply + sizeof g_reply;
    // The length is fixed at 4, and the same four bytes are copied as they stand in the member's
    // data.
    uint8_t* p = com_pack_com_sta(g_reply, lim, kCds_MbrPin, 0, 4);
    p = com_pack_mem(p, lim, lndb_data(m) + kMbrPin, 4);
    send(tc, msg, p);
}

// The request gets its answer first and the held updates are released after it, so the client has
// its reply before the continuation is submitted.
CDS_HANDLER(cds_srv_proc_more)
{
    com_send_error(tc, msg, kCdsS_Ok);
    cds_tr_submit_pending(du);
}
