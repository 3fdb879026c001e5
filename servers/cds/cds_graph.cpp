// The requests that change the place graph: places (32) and the links
// that put them under other places (34), link removal (35, and 44 with a
// ban of the child's owner), link flags (38), texts (42), place keys (83),
// the member's comment (28), and the administrative member deletion (75)
// and ticket cut-off (46). Main thread.
#include <cstring>
#include <vector>

#include "core/cds/cds_bodies.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "servers/cds/cds_ban.h"
#include "servers/cds/cds_hn.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/cds_store.h"

namespace {

constexpr uint32_t kHomeLinkBan = 864000;      // 10 days
constexpr uint32_t kListCapacity = 100;
constexpr uint32_t kRoomCapacity = 16;
// The bits a 32 may change on an existing place: 0x400000, 0x80000 and 0x40000. The rest of the
// stored flags stay as they are.
constexpr uint32_t kModifiable = 0x4C0000;
// The node bits that cds_srv_proc_text_create derives from a request: the three bits 7 << 22 and
// kTextByModerators.
constexpr uint32_t kTextBits = 0x1D00000;
constexpr uint32_t kTextByModerators = 0x100000;
// Set in a request's text flags, this leaves the stored text of an existing node alone. It is
// stripped before the flags are stored.
constexpr uint16_t kTextKeep = 0x8000;
constexpr uint32_t kMaxOwnChildren = 15;
constexpr uint32_t kMaxPublicLinks = 2;
// A link counts as hidden when either side hides it, so it shows again once both bits are clear.
constexpr uint32_t kHidden = kLfHiddenByChild | kLfHiddenByParent;

const char kTooManyHome[] = "Too many home links.  You must delete a link if you wish to create another.";
const char kTooManyPublic[] =
    "Too many public links.  You must delete a public link to your home if you wish to create another.";
const char kBannedHere[] = "You are currently prohibited from placing your home in this area";

// Id 0 means no place and gives null without a lookup; callers that take 0 for the root handle
// that before they call.
T_LndbNode* place_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_plc, id, true) : nullptr; }
T_LndbNode* member_by_id(uint32_t id) { return id ? lndb_node_select(g_cds_ndb_mbr, id, true) : nullptr; }
bool moderator(const T_CdsDu* du) { return du->level >= kCdsLevelModerator; }
// Compares four letters without regard to case, so "HOME" and "Homestead" both match.
bool starts_home(const char* name) { return strncasecmp(name, "home", 4) == 0; }

// Trims a place or link name and checks it; false when it is refused.
bool clean_name(char* name, bool special) { return com_node_name_valid(name, special ? 1 : 0) != 0; }

void stored_name(const T_LndbNode* place, char out[kLndbNameSize])
{
    // The stored name may fill its field with no terminator, so the last byte of out is set by
    // hand.
    memcpy(out, lndb_data(place) + kPlcName, kLndbNameSize - 1);
    out[kLndbNameSize - 1] = '\0';
}

// The reply of 32 and 34: the place through its link, and where it stands.
void reply_place(T_ComTtpTc* tc, T_TtpMsg* msg, T_LndbNode* place, T_LndbNode* parent, const T_LndbLink* link)
{
    static uint8_t buf[kCdsReplyBuffer];
    uint8_t* lim = buf + sizeof buf;
    uint8_t* p = cds_statement(buf, lim, kCds_Plc, 0, [&](uint8_t* b, uint8_t* l) {
        return cds_srv_pack_plc(b, l, place, link, link ? link->flags : 0);
    });
    // Without a link, as after a 32 that no 34 follows, the reply holds the place statement alone.
    if (link != nullptr && parent != nullptr) {
        p = cds_statement(p, lim, kCds_NodeId, 0, [&](uint8_t* b, uint8_t* l) {
            return cds_pack_node_identifier(b, l, parent->id, parent->flags, lndb_node_prev_id(link), parent->id);
        });
    }
    // The packers report lack of room by returning a position past lim, so one test here covers
    // both statements.
    if (p > lim) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(p - buf));
}

// Walks the links to the child's parents. The guard can stop the walk, which keeps a damaged chain
// from holding the main thread; the count then covers the links visited.
uint32_t public_links(T_LndbNode* child)
{
    uint32_t n = 0;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "public links", child);
    for (T_LndbLink* l = child->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next)
        if (l->flags & kLfPublic) n++;
    return n;
}

// Removes every public link of the child; the child itself stays.
void drop_public_links(T_LndbNode* child)
{
    // The parent ids are collected first, because deleting a link during the walk would take away
    // the p_next the loop needs. Each link is then looked up again by its parent's id and skipped
    // if it is gone.
    std::vector<uint32_t> parents;
    T_LndbGuard g;
    lndb_debug_lnk_p(&g, "drop public links", child);
    for (T_LndbLink* l = child->p_first; l != nullptr && lndb_guard_step(&g); l = l->p_next)
        if (l->flags & kLfPublic) parents.push_back(l->parent_id);
    for (uint32_t id : parents) {
        T_LndbLink* l = lndb_lnk_find_parent(child, id);
        if (l == nullptr) continue;
        ttp_os_log("cds_srv_proc_lnk_create delete existing lnk\n");
        T_LndbNode* parent = place_by_id(id);
        // Reported while the link still exists. The last argument is 0 for a link that appears, 1
        // for one that goes and 2 for one that changed.
        if (parent != nullptr) cds_mon_link_change(parent, l, 1);
        lndb_lnk_remove(g_cds_lndb, l);
        lndb_lnk_delete(g_cds_lndb, l, true);
    }
}

// Renames a link when the name differs and no other child of the parent has it.
void rename_link(T_LndbNode* parent, T_LndbLink* link, const char* name)
{
    // When another child holds the name, the old name stays and the caller is not told; its reply
    // then shows the link as it stands. Finding the link itself under the new name is no conflict.
    if (strcmp(link->name, name) == 0) return;
    T_LndbLink* other = lndb_node_find_lnk_name(parent, name);
    if (other != nullptr && other != link) return;
    lndb_lnk_rename(g_cds_lndb, link, name);
}

// A capacity of 250 becomes 100 for a list, 16 for a chat room and 0 for other places. The list
// test comes first, so a place with both flags gets the list's limit.
uint16_t capped_capacity(uint32_t flags, uint16_t capacity)
{
    if (flags & kNfList) return static_cast<uint16_t>(capacity > kListCapacity ? kListCapacity : capacity);
    if (flags & kNfChatRoom) return static_cast<uint16_t>(capacity > kRoomCapacity ? kRoomCapacity : capacity);
    return 0;
}

// Statement 34 after a 32: links the place under its parent. 0 or the error.
int32_t link_new_place(T_CdsDu* du, T_LndbNode* place, const uint8_t* p, const uint8_t* lim, T_LndbNode** parent_out,
                       T_LndbLink** link_out)
{
    // The 34 must lie whole within the request and be of the right type. Errors are returned
    // rather than sent, so that cds_srv_proc_node_create can first undo a new place.
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    if (body > lim || st.length > lim - body || st.type != kCds_LnkCreate) return kCdsS_Malformed;
    T_CdsLnk l{};
    if (cds_srv_unpack_lnk_create(body, body + st.length, &l) > body + st.length) return kCdsS_Malformed;
    // Parent id 0 stands for the root. The child id in the statement is not read; the place of the
    // 32 is the child.
    T_LndbNode* parent = l.parent_id ? place_by_id(l.parent_id) : du->root;
    if (parent == nullptr) return kCdsS_NoPlace;
    if (parent == place) return kCdsS_SelfLink;
    // clean_name trims l.name in place, so it has to run before the name is looked up or stored.
    if (starts_home(l.name) || !clean_name(l.name, true)) return kCdsS_BadName;
    T_LndbLink* link = lndb_lnk_find_parent(place, parent->id);
    if (link != nullptr) {
        // Just the hidden-by-child bit is taken from the request; the link's other flags are kept.
        link->flags = (link->flags & ~kLfHiddenByChild) | (l.flags & kLfHiddenByChild);
        rename_link(parent, link, l.name);
        strncpyn(link->text, l.text, sizeof link->text);
        lndb_lnk_write(g_cds_lndb, link);
        cds_mon_link_change(parent, link, 2);
    } else {
        if (lndb_node_find_lnk_name(parent, l.name) != nullptr) return kCdsS_NameTaken;
        T_LndbLink tmpl{};
        // The link carries a copy of the place's class bits beside the hidden bit, as links made
        // by cds_srv_proc_lnk_create do.
        tmpl.flags = (place->flags & kNfClassMask) | (l.flags & kLfHiddenByChild);
        strncpyn(tmpl.name, l.name, sizeof tmpl.name);
        strncpyn(tmpl.text, l.text, sizeof tmpl.text);
        link = lndb_node_lnk_create(g_cds_lndb, parent, place, &tmpl);
        if (link == nullptr) return kCdsS_StoreFailed;
        cds_mon_link_change(parent, link, 0);
    }
    *parent_out = parent;
    *link_out = link;
    return 0;
}

// Three words of a body; false when it is short.
bool read_words(const uint8_t* body, const uint8_t* end, uint32_t* a, uint32_t* b, uint32_t* c)
{
    // The unpackers can be chained past a short body, so the last position alone tells whether all
    // three words were there. The order of the words is the caller's matter: 35 sends child,
    // flags, parent, while 38 sends parent, child, flags.
    const uint8_t* p = com_unpack_long(body, end, a);
    p = com_unpack_long(p, end, b);
    return com_unpack_long(p, end, c) <= end;
}

// The child of a link request: a text for type 3, else a place.
T_LndbNode* child_of(uint32_t flags, uint32_t id)
{
    // Any other node type gives null, which the callers answer with kCdsS_NoPlace.
    const uint32_t t = flags & kNfTypeMask;
    if (t == kLndbText) return id ? lndb_node_select(g_cds_ndb_txt, id, true) : nullptr;
    return t == kLndbPlace ? place_by_id(id) : nullptr;
}

}  // namespace

// Makes a place, or changes one when the node id is not 0, then links it if a 34 follows in the
// same request. Needs moderator level; the checks on body, level and name come before any change
// to the graph.
CDS_HANDLER(cds_srv_proc_node_create)
{
    uint32_t node_id = 0, flags = 0;
    T_CdsCreate c{};
    const uint8_t* rest = cds_srv_unpack_plc_create(body, end, &node_id, &flags, &c);
    if (rest > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    if (!moderator(du)) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    if (starts_home(c.name) || !clean_name(c.name, true)) {
        com_send_error(tc, msg, kCdsS_BadName);
        return;
    }
    // Either bit brings kNfPrivateLinks along. On such a place, a link made by someone who neither
    // owns it nor is a moderator starts hidden by the child.
    if (flags & (0x40 | 0x80)) flags |= kNfPrivateLinks;
    // Used for a new place alone. An existing one keeps its owner, name and text.
    T_CdsPlcData d{};
    d.owner = du->mbr_id;
    d.level = du->level;
    d.client_byte = c.value1;
    d.capacity = capped_capacity(flags, c.member_limit);
    strncpyn(d.name, c.name, sizeof d.name);
    strncpyn(d.text, c.text, sizeof d.text);
    T_LndbNode* place = nullptr;
    bool made = false;
    if (node_id != 0) {
        place = place_by_id(node_id);
        if (place == nullptr) {
            com_send_error(tc, msg, kCdsS_BadName);
            return;
        }
        // With stored flags 0x40010 and 0x80020 in the request the result is 0x80010: the
        // modifiable bits come from the request, the others from the store.
        place->flags = (place->flags & ~kModifiable) | (flags & kModifiable);
        // The limit follows the merged flags, so the kind of the stored place decides it and not
        // the flags the request claims.
        be_put16(lndb_data(place) + kPlcCapacity, capped_capacity(place->flags, c.member_limit));
        lndb_node_write(g_cds_lndb, place);
        ttp_os_log("cds_srv_proc_node_create existing node %d flags %x\n", place->id, place->flags);
    } else {
        // The type bits are cleared, so a client cannot hand in a node type of its own.
        place = cds_srv_plc_create(flags & ~static_cast<uint32_t>(kNfTypeMask), &d);
        if (place == nullptr) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
        made = true;
        ttp_os_log("cds_srv_proc_node_create new node %d flags %x\n", place->id, place->flags);
    }
    // The statement that ends the 32 and, when one follows, the 34.
    const uint8_t* next = end;
    T_LndbNode* parent = nullptr;
    T_LndbLink* link = nullptr;
    // The 34 starts where the 32's stated length ends, not where the unpacker stopped, so extra
    // bytes in the first body are skipped.
    if (next < request_end) {
        const int32_t code = link_new_place(du, place, next, request_end, &parent, &link);
        if (code != 0) {
            // A place made by this request must not stay behind without its link. One that existed
            // before is kept.
            if (made) lndb_node_delete(g_cds_lndb, place, true);
            com_send_error(tc, msg, code);
            return;
        }
        ttp_os_log("cds_srv_proc_node_create lnk existing id %d parent %d child %d name %s\n", link->id, parent->id,
                   place->id, fs8(link->name));
    } else {
        char name[kLndbNameSize];
        stored_name(place, name);
        ttp_os_log("cds_srv_proc_node_create node existing id %d node %d name %s\n", place->id, place->id, fs8(name));
    }
    reply_place(tc, msg, place, parent, link);
}

// A whole body is logged and then refused for users of every level; the graph is not touched.
CDS_HANDLER(cds_srv_proc_node_delete)
{
    uint32_t child = 0, flags = 0, parent = 0;
    if (!read_words(body, end, &child, &flags, &parent)) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_node_delete parent %d child %d\n", parent, child);
    com_send_error(tc, msg, kCdsS_NotPermitted);
}

// Creates a link between two existing places, or edits the name and text of the one they have.
// Rights, ban and name are all settled before anything is written.
CDS_HANDLER(cds_srv_proc_lnk_create)
{
    T_CdsLnk l{};
    if (cds_srv_unpack_lnk_create(body, end, &l) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_lnk_create parent %d child %d name %s\n", l.parent_id, l.child_id, fs8(l.name));
    if (l.parent_id == l.child_id) {
        com_send_error(tc, msg, kCdsS_SelfLink);
        return;
    }
    T_LndbNode* child = place_by_id(l.child_id);
    T_LndbNode* parent = l.parent_id ? place_by_id(l.parent_id) : du->root;
    if (child == nullptr || parent == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // The ids alone do not settle this: parent id 0 stands for the root, so a request with 0 and
    // the root's own id passes the first test and is caught here.
    if (parent == child) {
        com_send_error(tc, msg, kCdsS_SelfLink);
        return;
    }
    // Whether a link exists decides the rest: null means create, with the limits below, and
    // otherwise the link is edited.
    T_LndbLink* link = lndb_lnk_find_child(parent, child->id);
    // A place with kNfPart cannot be put under a further parent, not even by a moderator; its
    // present link can still be edited.
    if ((child->flags & kNfPart) && link == nullptr) {
        com_send_error(tc, msg, kCdsS_WrongKind);
        return;
    }
    const bool mod = moderator(du);
    const bool own_parent = cds_srv_du_is_owner(du, parent, false) != 0;
    const bool own_child = cds_srv_du_is_owner(du, child, false) != 0;
    uint32_t mark = 0;
    if (own_parent) {
        if (link == nullptr && !mod) {
            // A parent with 15 children passes and one with 16 is refused. Moderators and edits of
            // an existing link skip this.
            if (parent->c_count > kMaxOwnChildren) {
                com_send_error_text(tc, msg, kCdsS_TooMany, kTooManyHome);
                return;
            }
            // Owning the parent is not enough to hang another's place there; the child must carry
            // kNfLinkable.
            if (!(child->flags & kNfLinkable)) {
                com_send_error(tc, msg, kCdsS_NotPermitted);
                return;
            }
        }
        mark = kLfOwnerLink;
    }
    if (own_child) {
        if (link == nullptr && !mod) {
            // The owner of the child may place it under a parent that admits links from others.
            if (!(parent->flags & kNfOthersLink)) {
                com_send_error(tc, msg, kCdsS_NotPermitted);
                return;
            }
            if (public_links(child) > kMaxPublicLinks) {
                com_send_error_text(tc, msg, kCdsS_TooMany, kTooManyPublic);
                return;
            }
        }
        // Set after the parent owner's mark and replaces it, so a user who owns both places makes
        // a public link.
        mark = kLfPublic;
    }
    // With neither place owned, a moderator alone may go on, and the link is marked like one the
    // parent's owner made.
    if (!own_parent && !own_child) {
        if (!mod) {
            com_send_error(tc, msg, kCdsS_NotPermitted);
            return;
        }
        mark = kLfOwnerLink;
    }
    // Asked for edits as well as new links, and whatever right the user has shown above.
    if (cds_srv_is_banned(du, parent)) {
        com_send_error_text(tc, msg, kCdsS_Banned, kBannedHere);
        return;
    }
    bool name_ok = false;
    // A name that begins with "home" is accepted if it equals the child's stored name, apart from
    // case. The validity call is made for its trimming, and its result is dropped, because the
    // comparison decides.
    if (starts_home(l.name)) {
        char own[kLndbNameSize];
        stored_name(child, own);
        com_node_name_valid(l.name, 1);
        name_ok = strcasecmp(l.name, own) == 0;
    } else {
        name_ok = clean_name(l.name, mod);
    }
    if (!name_ok) {
        com_send_error(tc, msg, kCdsS_BadName);
        return;
    }
    if (link != nullptr) {
        // The mark worked out above is not used for an edit: the link keeps its flags, and also
        // its old name if another child has the new one.
        rename_link(parent, link, l.name);
        strncpyn(link->text, l.text, sizeof link->text);
        lndb_lnk_write(g_cds_lndb, link);
        ttp_os_log("cds_srv_proc_lnk_create modified parent %d child %d link id %d flags %X\n", parent->id, child->id,
                   link->id, link->flags);
        cds_mon_link_change(parent, link, 2);
    } else {
        // A name already taken refuses before the child's public links go.
        if (lndb_node_find_lnk_name(parent, l.name) != nullptr) {
            com_send_error(tc, msg, kCdsS_NameTaken);
            return;
        }
        // A public link replaces the child's earlier ones: a home with two of them ends with the
        // new one alone.
        if (mark == kLfPublic) drop_public_links(child);
        T_LndbLink tmpl{};
        tmpl.flags = mark | (child->flags & kNfClassMask);
        // The link exists at once but stays hidden until the child's owner clears the bit with a
        // 38.
        if ((child->flags & kNfPrivateLinks) && !own_child && !mod) tmpl.flags |= kLfHiddenByChild;
        strncpyn(tmpl.name, l.name, sizeof tmpl.name);
        strncpyn(tmpl.text, l.text, sizeof tmpl.text);
        link = lndb_node_lnk_create(g_cds_lndb, parent, child, &tmpl);
        if (link == nullptr) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
        ttp_os_log("cds_srv_proc_lnk_create created parent %d child %d link id %d flags %X\n", parent->id, child->id,
                   link->id, link->flags);
        cds_mon_link_change(parent, link, 0);
    }
    reply_place(tc, msg, child, parent, link);
}

// Serves 35 and 44. The 44 also bans the child's owner from the parent, and that must succeed
// before the link goes.
CDS_HANDLER(cds_srv_proc_lnk_delete)
{
    uint32_t child_id = 0, child_flags = 0, parent_id = 0;
    if (!read_words(body, end, &child_id, &child_flags, &parent_id)) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    ttp_os_log("cds_srv_proc_lnk_delete parent %d child %d\n", parent_id, child_id);
    T_LndbNode* parent = place_by_id(parent_id);
    T_LndbNode* child = child_of(child_flags, child_id);
    T_LndbLink* link = parent != nullptr && child != nullptr ? lndb_lnk_find_child(parent, child->id) : nullptr;
    if (link == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    const bool text = (child->flags & kNfTypeMask) == kLndbText;
    // Users below moderator cannot send a 44, nor unlink a place with kNfPart. Texts are exempt
    // from the second rule, so an owner can remove them.
    if (!moderator(du) && (type == kCds_BanLnkDelete || ((child->flags & kNfPart) && !text))) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // The parent's owner may remove any link below it, the child's owner just a public one, that
    // is, one made in the name of the child. Moderators have to pass this test too.
    const bool allowed = cds_srv_du_is_owner(du, parent, true) ||
                         ((link->flags & kLfPublic) && cds_srv_du_is_owner(du, child, false));
    if (!allowed) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    if (type == kCds_BanLnkDelete) {
        // A text yields owner 0, for which member_by_id gives null, so a 44 on a text ends with
        // kCdsS_NoSuchMember and the link stays.
        const uint32_t owner = text ? 0 : cds_plc_owner(child);
        T_LndbNode* member = member_by_id(owner);
        if (member == nullptr) {
            com_send_error(tc, msg, kCdsS_NoSuchMember);
            return;
        }
        T_LndbNode* ban = cds_ban_list(parent, nullptr);
        if (ban == nullptr) {
            // A part of a place has no list made for itself; the new ban list goes to its first
            // parent.
            T_LndbNode* place = (parent->flags & kNfPart) ? lndb_node_first_parent(g_cds_lndb, parent) : parent;
            ban = place != nullptr ? cds_ban_add_ban_list(place) : nullptr;
        }
        if (ban == nullptr) {
            com_send_error(tc, msg, kCdsS_NoPlace);
            return;
        }
        // The ban is written before the link is removed, so a failed store leaves the link where
        // it was.
        if (!cds_ban_add_ban(g_cds_lndb, ban, owner, lndb_data(member), kHomeLinkBan, du)) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
    }
    // Must come before the deletion, since the report needs the link.
    cds_mon_link_change(parent, link, 1);
    lndb_node_lnk_delete(g_cds_lndb, parent, child_id);
    ttp_os_log("cds_srv_proc_lnk_delete complete parent %d child %d\n", parent_id, child_id);
    com_send_error(tc, msg, kCdsS_Ok);
}

// Lets each side of a link hide or show it. The request carries both bits, but a user changes just
// those of the sides they own.
CDS_HANDLER(cds_srv_proc_set_lnk_flags)
{
    uint32_t parent_id = 0, child_id = 0, flags = 0;
    const bool whole = read_words(body, end, &parent_id, &child_id, &flags);
    ttp_os_log("cds_srv_proc_set_lnk_flags parent %d child %d flags %x\n", parent_id, child_id, flags);
    if (!whole) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    T_LndbNode* parent = place_by_id(parent_id);
    // The flags word does double duty: its type bits choose between place and text, its hidden
    // bits are the new value.
    T_LndbNode* child = child_of(flags, child_id);
    T_LndbLink* link = parent != nullptr && child != nullptr ? lndb_lnk_find_child(parent, child->id) : nullptr;
    if (link == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    // A user who owns the parent alone gets a mask of kLfHiddenByParent, so a child bit in the
    // request is ignored without an error. The owner of both sides sets both.
    uint32_t mask = 0;
    if (cds_srv_du_is_owner(du, parent, true)) mask |= kLfHiddenByParent;
    if (cds_srv_du_is_owner(du, child, true)) mask |= kLfHiddenByChild;
    if (mask == 0) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // Kept for the end of the method, where the change in visibility is worked out.
    const uint32_t old = link->flags;
    link->flags = (old & ~mask) | (flags & mask);
    lndb_lnk_write(g_cds_lndb, link);
    ttp_os_log("cds_srv_proc_set_lnk_flags complete parent %d child %d lnk %d flags %x\n", parent_id, child_id,
               link->id, link->flags);
    uint8_t reply[12];
    be_put32(reply, parent_id);
    be_put32(reply + 4, child_id);
    // The reply gives the flags as stored, not as asked for, so the client sees which bits were
    // taken.
    be_put32(reply + 8, link->flags);
    uint8_t buf[kStHeader + sizeof reply];
    uint8_t* q = com_pack_com_sta(buf, buf + sizeof buf, kCds_LnkFlags, 0, sizeof reply);
    q = com_pack_mem(q, buf + sizeof buf, reply, sizeof reply);
    com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(q - buf));
    // Watchers hear of a change in what is visible, not in the bits. If the child has hidden the
    // link and the parent hides it too, nothing is reported; showing is reported when the last of
    // the two bits clears.
    const bool was_hidden = (old & kHidden) != 0, hidden = (link->flags & kHidden) != 0;
    if (!was_hidden && hidden) cds_mon_link_change(parent, link, 1);
    else if (was_hidden && !hidden) cds_mon_link_change(parent, link, 0);
}

// Child id 0 makes a new text under the parent; any other id edits the text already linked there.
CDS_HANDLER(cds_srv_proc_text_create)
{
    T_CdsLnk l{};
    static T_CdsText t;   // main thread; 1 KiB kept off the stack
    // The static record still holds the previous request's text, so it is cleared each time.
    memset(&t, 0, sizeof t);
    if (cds_srv_unpack_txt_create(body, end, &l, &t) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    T_LndbNode* parent = place_by_id(l.parent_id);
    if (parent == nullptr) {
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (starts_home(l.name) || !clean_name(l.name, true)) {
        com_send_error(tc, msg, kCdsS_BadName);
        return;
    }
    // Request flags 0x12 give 0x500000: bits 1 to 3 hold 1, which moves to 0x400000, and bit 0x10
    // becomes 0x100000.
    const uint32_t node_bits = (static_cast<uint32_t>((t.flags >> 1) & 7) << 22) | ((t.flags & 0x10) ? 0x100000 : 0);
    const uint16_t stored_flags = static_cast<uint16_t>(t.flags & ~kTextKeep);
    t.text[kCdsTextRecord - 1] = '\0';
    // The terminator is counted, so "hello" has length 6 and an empty text 1. The forced zero
    // above keeps the length within kCdsTextRecord.
    const uint16_t length = static_cast<uint16_t>(strlen(t.text) + 1);
    const bool owner = cds_srv_du_is_owner(du, parent, true) != 0;
    T_LndbNode* txt = nullptr;
    if (l.child_id != 0) {
        txt = lndb_node_select(g_cds_ndb_txt, l.child_id, true);
        T_LndbLink* link = txt != nullptr ? lndb_lnk_find_child(parent, txt->id) : nullptr;
        if (link == nullptr) {
            com_send_error(tc, msg, kCdsS_NoPlace);
            return;
        }
        // A moderator of the parent may edit a text that carries kTextByModerators, but may not
        // create one or change its flags.
        const bool by_moderator = !owner && (txt->flags & kTextByModerators) && cds_du_is_moderator(parent, du);
        if (!owner && !by_moderator) {
            com_send_error(tc, msg, kCdsS_NotPermitted);
            return;
        }
        strncpyn(link->name, l.name, sizeof link->name);
        strncpyn(link->text, l.text, sizeof link->text);
        lndb_lnk_write(g_cds_lndb, link);
        uint8_t* d = lndb_data(txt);
        // With kTextKeep the record's flags, length and text stay as stored; the link's name and
        // text, and for the owner the node flags, are still updated.
        if (!(t.flags & kTextKeep)) {
            if (owner) be_put16(d + kTxtFlags, stored_flags);
            be_put16(d + kTxtLength, length);
            // Cleared first, so a shorter text leaves no tail of the old one in the stored record.
            memset(d + kTxtText, 0, kCdsTextRecord);
            memcpy(d + kTxtText, t.text, length);
        }
        if (owner) txt->flags = (txt->flags & ~kTextBits) | node_bits;
        lndb_node_write(g_cds_lndb, txt);
        cds_mon_link_change(parent, link, 2);
    } else {
        if (!owner) {
            com_send_error(tc, msg, kCdsS_NotPermitted);
            return;
        }
        static uint8_t data[kLndbDataSize[kLndbText]];
        memset(data, 0, sizeof data);
        be_put16(data + kTxtFlags, stored_flags);
        be_put16(data + kTxtLength, length);
        memcpy(data + kTxtText, t.text, length);
        T_LndbLink tmpl{};
        strncpyn(tmpl.name, l.name, sizeof tmpl.name);
        strncpyn(tmpl.text, l.text, sizeof tmpl.text);
        T_LndbLink* link = nullptr;
        // Makes the node and its link in one call, and hands the link back for the report below.
        txt = node_txt_new(g_cds_lndb, parent, &tmpl, node_bits, data, &link);
        if (txt == nullptr) {
            com_send_error(tc, msg, kCdsS_StoreFailed);
            return;
        }
        cds_mon_link_change(parent, link, 0);
    }
    // All three must hold: bit 1 in the request, the root as parent, and the super user level. A
    // new text and an edited one count alike.
    if ((t.flags & 1) && parent->id == kLndbRootId && du->level == kCdsLevelSuper) g_cds_logon_announce_txt = txt->id;
    com_send_error(tc, msg, kCdsS_Ok);
}

CDS_HANDLER(cds_srv_proc_set_node_key)
{
    uint32_t node_id = 0, key = 0;
    const uint8_t* p = com_unpack_long(body, end, &node_id);
    p = com_unpack_long(p, end, &key);
    if (p > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    // Node id 0 means the user's own home. A user without a home still has 0 here and is refused.
    if (node_id == 0) node_id = du->home_id;
    if (node_id == 0) {
        ttp_os_log("cds_srv_proc_set_node_key error node_id = 0\n");
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    T_LndbNode* place = place_by_id(node_id);
    if (place == nullptr) {
        ttp_os_log("cds_srv_proc_set_node_key error node not found node_id = %d\n", node_id);
        com_send_error(tc, msg, kCdsS_NoPlace);
        return;
    }
    if (!cds_srv_du_is_owner(du, place, true)) {
        ttp_os_log("cds_srv_proc_set_node_key error permissions node_id = %d\n", node_id);
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    ttp_os_log("cds_srv_proc_set_node_key node_id = %d node_key = %x\n", node_id, key);
    // Written into the node's data in big-endian order; the node is then saved, so the key
    // outlives this process's copy.
    be_put32(lndb_data(place) + kPlcKey, key);
    lndb_node_write(g_cds_lndb, place);
    com_send_error(tc, msg, kCdsS_Ok);
}

CDS_HANDLER(cds_srv_proc_mbr_comment)
{
    char comment[kLndbTextSize] = {};
    if (com_unpack_string(body, end, comment, sizeof comment) > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    // The member comes from the logged-on user, not from the request, so a user can change no
    // comment but their own.
    T_LndbNode* m = member_by_id(du->mbr_id);
    if (m == nullptr) {
        com_send_error(tc, msg, kCdsS_NoSuchMember);
        return;
    }
    // The comment's field ends where the ticket cut-off begins.
    constexpr size_t kField = kMbrCutoff - kMbrComment;
    // The field is cleared and at most kField - 1 bytes are copied, so it always ends in a zero. A
    // longer comment is cut rather than run into the cut-off that follows it.
    memset(lndb_data(m) + kMbrComment, 0, kField);
    memcpy(lndb_data(m) + kMbrComment, comment, strnlen(comment, kField - 1));
    lndb_node_write(g_cds_lndb, m);
    com_send_error(tc, msg, kCdsS_Ok);
}

CDS_HANDLER(cds_srv_proc_mbr_delete)
{
    char domain[kCdsDomain] = {}, name[kCdsMbrName] = {};
    const uint8_t* p = com_unpack_string(body, end, domain, sizeof domain);
    p = com_unpack_string(p, end, name, sizeof name);
    if (p > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    if (du->level < kCdsLevelSuper) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // The answer goes first: the member deleted may be the one asking.
    com_send_error(tc, msg, kCdsS_Ok);
    // Domain id 0 makes cds_mbr_delete find the id from the domain name. Its outcome is logged
    // there and does not reach the client.
    cds_mbr_delete(domain, name, 0);
}

CDS_HANDLER(cds_srv_proc_expire_ticket)
{
    uint32_t cutoff = 0, domain_id = 0, value = 0;
    char name[kCdsMbrName] = {};
    const uint8_t* p = com_unpack_long(body, end, &cutoff);
    p = com_unpack_long(p, end, &domain_id);
    // Read because the name lies behind it; cds_mbr_expire_ticket takes the value but does not use
    // it.
    p = com_unpack_long(p, end, &value);
    p = com_unpack_string(p, end, name, sizeof name);
    if (p > end) {
        com_send_error(tc, msg, kCdsS_Malformed);
        return;
    }
    if (du->level < kCdsLevelSuper) {
        com_send_error(tc, msg, kCdsS_NotPermitted);
        return;
    }
    // Returns nothing, so the client gets kCdsS_Ok even when no such member is found.
    cds_mbr_expire_ticket(domain_id, name, cutoff, value);
    com_send_error(tc, msg, kCdsS_Ok);
}

// Removes a member in steps: the logon, the joined rooms, the member node, the home and last the
// name entry. The entry has to be last, as it is where the two ids come from.
void cds_mbr_delete(const char* domain, const char* user, uint32_t domain_id)
{
    if (domain_id == 0) domain_id = cds_get_tkd_account(domain);
    if (domain_id == 0) {
        ttp_os_log("cds_mbr_delete domain account not found\n");
        return;
    }
    uint32_t home_id = 0, mbr_id = 0;
    if (!cds_db_hn_select(domain_id, user, &home_id, &mbr_id)) {
        ttp_os_log("cds_mbr_delete home_id mbr_id not found\n");
        return;
    }
    T_LndbNode* m = member_by_id(mbr_id);
    if (m == nullptr) {
        ttp_os_log("cds_mbr_delete node_mbr not found\n");
    } else {
        const uint8_t* d = lndb_data(m);
        // The logon is found by the key kept in the member's record, so it must be looked up while
        // that record can still be read.
        T_CdsDu* du = cds_du_select(g_cds_dui, be_get32(d + kMbrDomain), be_get32(d + kMbrAccount), d[kMbrNameIndex]);
        if (du != nullptr) {
            ttp_os_log("cds_mbr_delete logoff user\n");
            cds_srv_du_logoff(du);
        }
        cds_srv_leave_all_mod(mbr_id);
        // Looked up again instead of reusing the pointer, which may not outlive the logoff and the
        // leaving of rooms.
        m = member_by_id(mbr_id);
        if (m != nullptr) lndb_node_delete(g_cds_lndb, m, true);
        T_LndbNode* home = place_by_id(home_id);
        // A home id can name the root itself, which must survive the deletion of a member.
        if (home != nullptr && home != g_cds_root) {
            ttp_os_log("cds_mbr_delete delete home_id %d\n", home_id);
            lndb_node_delete(g_cds_lndb, home, true);
        }
    }
    // Reached even when the member node was missing, so a leftover name entry is cleared as well.
    cds_db_hn_delete_key(domain_id, user);
}

void cds_mbr_expire_ticket(uint32_t domain_id, const char* user, uint32_t cutoff, uint32_t value)
{
    (void)value;
    uint32_t home_id = 0, mbr_id = 0;
    if (!cds_db_hn_select(domain_id, user, &home_id, &mbr_id)) {
        ttp_os_log("cds_mbr_expire_ticket home_id mbr_id not found\n");
        return;
    }
    // Asked before member_by_id, which brings the node into memory and would make the answer yes
    // in each case.
    const bool loaded = lndb_node_select(g_cds_ndb_mbr, mbr_id, false) != nullptr;
    T_LndbNode* m = member_by_id(mbr_id);
    if (m == nullptr) {
        ttp_os_log("cds_mbr_expire_ticket node_mbr not found\n");
        return;
    }
    be_put32(lndb_data(m) + kMbrCutoff, cutoff);
    lndb_node_write(g_cds_lndb, m);
    // A node brought in just for this write is let go again. The false differs from the true that
    // cds_mbr_delete passes to remove a member for good.
    if (!loaded) lndb_node_delete(g_cds_lndb, m, false);
}
