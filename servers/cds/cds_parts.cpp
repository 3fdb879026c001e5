// Places and their fixed parts: the place type data, a new place with its
// chat room, list, moderator list, ban list, ban-links node and monitors
// lists, and the guest list of a home. Main thread.
#include <cstring>

#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "servers/cds/cds_srv.h"
#include "servers/cds/cds_store.h"

namespace {

constexpr uint32_t kJoinableBits = kNfChatRoom | kNfList;

// The flags go to two places: node_flags on the part itself, link_flags on the link from the
// place, which is how cds_mon_list finds a monitors list without loading each child.
struct T_PartKind {
    uint32_t node_flags;
    uint32_t link_flags;
    const char* link_name;
};

constexpr T_PartKind kChatRoom{kClassChatRoom, kClassChatRoom, "Chat room"};
constexpr T_PartKind kList{kClassList, kClassList, "Connections"};
constexpr T_PartKind kBanLinks{kClassBanLinks, kClassBanLinks, "Ban links"};
constexpr T_PartKind kMonitors{kNfMonitors, kLfMonitors, "Monitors"};
constexpr T_PartKind kModerators{kClassModerators, kClassModerators, "Moderators"};
constexpr T_PartKind kBanList{kClassBanList, kClassBanList, "Banned users"};
constexpr T_PartKind kGuests{kClassGuests, kClassGuests, "Guest logons"};

// Size must be at least 1. The field need not be terminated: with size 5, "abcdef" becomes "abcd"
// and a zero byte.
void copy_text(char* out, const uint8_t* field, size_t size)
{
    size_t n = strnlen(reinterpret_cast<const char*>(field), size - 1);
    memcpy(out, field, n);
    out[n] = '\0';
}

// One part under place, its data a copy of the place's; none on failure.
T_LndbNode* add_part(T_LndbNode* place, const T_PartKind& kind)
{
    T_CdsPlcData d{};
    cds_plc_data_read(place, &d);
    d.capacity = 0;
    // Only a monitors list starts with the place's count; other parts start at 0 because their
    // count is of their own members.
    d.count = kind.node_flags == kNfMonitors ? d.count : 0;
    uint8_t data[kLndbDataSize[kLndbPlace]] = {};
    cds_plc_data_pack(data, &d);
    T_LndbNode* part = lndb_node_create(g_cds_lndb, kLndbPlace | kind.node_flags, data);
    if (part == nullptr) return nullptr;
    T_LndbLink tmpl{};
    tmpl.flags = kind.link_flags;
    strncpyn(tmpl.name, kind.link_name, sizeof tmpl.name);
    if (lndb_node_lnk_create(g_cds_lndb, place, part, &tmpl) == nullptr) {
        // Without its link nothing would lead to the new part, so it is deleted again.
        lndb_node_delete(g_cds_lndb, part, true);
        return nullptr;
    }
    return part;
}

// A chat room or list with its own monitors list.
T_LndbNode* add_joinable(T_LndbNode* place, const T_PartKind& kind)
{
    T_LndbNode* part = add_part(place, kind);
    if (part == nullptr) return place;
    // The monitors list hangs under the part, not under the place, so the part's watchers are kept
    // apart from those of the place. It is needed here because add_part does not go through
    // cds_srv_plc_create.
    cds_mon_add_monitor_list(part);
    return part;
}

}  // namespace

// Numbers are stored big-endian. Both text fields are zeroed first and filled to one byte less
// than their size, so they stay terminated and keep no bytes of a longer earlier text.
void cds_plc_data_pack(uint8_t* data, const T_CdsPlcData* d)
{
    be_put32(data + kPlcOwner, d->owner);
    data[kPlcLevel] = d->level;
    data[kPlcClientByte] = d->client_byte;
    be_put16(data + kPlcCapacity, d->capacity);
    be_put16(data + kPlcCount, d->count);
    be_put32(data + kPlcKey, d->key);
    memset(data + kPlcName, 0, kLndbNameSize);
    memcpy(data + kPlcName, d->name, strnlen(d->name, kLndbNameSize - 1));
    memset(data + kPlcText, 0, kLndbTextSize);
    memcpy(data + kPlcText, d->text, strnlen(d->text, kLndbTextSize - 1));
}

// The reverse of cds_plc_data_pack; the two must use the same offsets and widths.
void cds_plc_data_read(const T_LndbNode* n, T_CdsPlcData* d)
{
    const uint8_t* data = lndb_data(n);
    d->owner = be_get32(data + kPlcOwner);
    d->level = data[kPlcLevel];
    d->client_byte = data[kPlcClientByte];
    d->capacity = be_get16(data + kPlcCapacity);
    d->count = be_get16(data + kPlcCount);
    d->key = be_get32(data + kPlcKey);
    copy_text(d->name, data + kPlcName, sizeof d->name);
    copy_text(d->text, data + kPlcText, sizeof d->text);
}

uint32_t cds_plc_owner(const T_LndbNode* n) { return be_get32(lndb_data(n) + kPlcOwner); }
uint16_t cds_plc_count(const T_LndbNode* n) { return be_get16(lndb_data(n) + kPlcCount); }
// Changes the data in memory only; the caller follows with lndb_node_write if the count is to be
// stored.
void cds_plc_set_count(T_LndbNode* n, uint16_t count) { be_put16(lndb_data(n) + kPlcCount, count); }

T_LndbNode* cds_srv_plc_create(uint32_t flags, const T_CdsPlcData* d)
{
    uint8_t data[kLndbDataSize[kLndbPlace]] = {};
    cds_plc_data_pack(data, d);
    // Whatever type the caller put in flags is replaced by the place type; the other bits are
    // kept.
    T_LndbNode* place = lndb_node_create(g_cds_lndb, (flags & ~kNfTypeMask) | kLndbPlace, data);
    if (place == nullptr) return nullptr;
    // A place that is no part gets a monitors list, and the full set of parts only with
    // kNfPlaceParts. A part gets just a monitors list, and only if it is a chat room or a list.
    // The parts are made by add_part, which does not come back here, so this does not recurse.
    if (!(place->flags & kNfPart)) {
        cds_mon_add_monitor_list(place);
        if (place->flags & kNfPlaceParts) {
            cds_srv_add_room(place);
            cds_srv_add_list(place);
            cds_mod_add_moderator_list(place);
            cds_ban_add_ban_list(place);
            cds_srv_add_ban_links(place);
        }
    } else if (place->flags & kJoinableBits) {
        cds_mon_add_monitor_list(place);
    }
    return place;
}

void cds_srv_root_parts()
{
    if (g_cds_root == nullptr) return;
    if (cds_mod_list(g_cds_root) == nullptr && cds_mod_add_moderator_list(g_cds_root) == nullptr)
        ttp_os_log("cds start: the root's moderator list cannot be made\n");
    // A count left in the store from before the start is put back to 0; the write is spared when
    // it already is.
    if (cds_plc_count(g_cds_root) != 0) {
        cds_plc_set_count(g_cds_root, 0);
        lndb_node_write(g_cds_lndb, g_cds_root);
    }
}

T_LndbNode* cds_srv_add_room(T_LndbNode* place) { return add_joinable(place, kChatRoom); }
T_LndbNode* cds_srv_add_list(T_LndbNode* place) { return add_joinable(place, kList); }
T_LndbNode* cds_srv_add_ban_links(T_LndbNode* place) { return add_part(place, kBanLinks); }
T_LndbNode* cds_mod_add_moderator_list(T_LndbNode* place) { return add_part(place, kModerators); }
T_LndbNode* cds_ban_add_ban_list(T_LndbNode* place) { return add_part(place, kBanList); }
T_LndbNode* cds_guest_add_list(T_LndbNode* place)
{
    ttp_os_log("cds_guest_add_list\n");
    return add_part(place, kGuests);
}
T_LndbNode* cds_mon_add_monitor_list(T_LndbNode* place) { return add_part(place, kMonitors); }

// Does nothing for a user without a home or member id. The guest list is made when the first guest
// needs it, so a home may have none.
void cds_guest_add_guest(T_CdsDu* du)
{
    T_LndbNode* home = du->home_id ? lndb_node_select(g_cds_ndb_plc, du->home_id, true) : nullptr;
    if (home == nullptr || du->mbr_id == 0) return;
    T_LndbNode* list = cds_find_part(home, kNfListKind);
    if (list == nullptr) list = cds_guest_add_list(home);
    if (list == nullptr) return;
    int32_t created = 0;
    if (node_mbr_new(g_cds_lndb, list, 0, du->mbr_id, nullptr, nullptr, &created) == nullptr) {
        ttp_os_log("cds_guest_add guest_error node_mbr_new fails\n");
        return;
    }
    // A guest already on the list adds no link, so the count and the stored node are left alone.
    // For a new one the count is taken from c_count rather than raised by one, which keeps it in
    // step with the links.
    if (created) {
        cds_plc_set_count(list, static_cast<uint16_t>(list->c_count));
        lndb_node_write(g_cds_lndb, list);
    }
    ttp_os_log("cds_guest_add_guest complete\n");
}

void cds_guest_remove_guest(T_CdsDu* du)
{
    T_LndbNode* home = du->home_id ? lndb_node_select(g_cds_ndb_plc, du->home_id, true) : nullptr;
    T_LndbNode* list = home != nullptr ? cds_find_part(home, kNfListKind) : nullptr;
    // A home without a guest list has nobody to remove, and unlike the add no list is made for it.
    if (list == nullptr || du->mbr_id == 0) return;
    node_mbr_delete(g_cds_lndb, list, du->mbr_id);
    // Must follow the delete, so that c_count no longer includes the member.
    cds_plc_set_count(list, static_cast<uint16_t>(list->c_count));
    lndb_node_write(g_cds_lndb, list);
    ttp_os_log("cds_guest_remove mbr removed\n");
}
