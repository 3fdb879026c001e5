// The place-directory server: its settings, the service logon with a
// ticket (cds_server_proc_logon, declared with the other servers' logons
// in core/server_calls.h), the user's member node and home place, the
// handler of every accepted connection, the request dispatch, the pushes
// queued per user, and the handlers that build the place graph and guard
// it (owners, moderators, bans). Everything runs on the main thread inside
// the core's maintenance, one request at a time, so nothing here takes a
// lock.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/cds/cds_bodies.h"
#include "core/com_statement.h"
#include "core/com_trans.h"
#include "servers/cds/cds_du.h"
#include "servers/cds/lndb.h"
#include "transport/com_ttp.h"

struct T_AkLu;
struct T_Ticket;

// ---- Settings the start-up fills ----
constexpr int32_t kCdsDomains = 4;
constexpr int32_t kCdsSuperMax = 8;
constexpr int32_t kCdsSuperEntry = 48;     // user name, NUL, domain name, NUL
constexpr int32_t kCdsShortcutMax = 2;
constexpr int32_t kCdsShortcut = 256;

struct T_CdsDomain {
    uint32_t id;               // 0: empty
    char name[32];             // normalised
};

extern char g_cds_my_name[32];          // empty: no place-directory service here
extern uint8_t g_cds_vers[2];
extern T_AkLu* g_cds_ak_lu;
extern T_CdsDomain g_dna[kCdsDomains];
extern uint32_t g_cds_tkd_account[2];  // [1]: the served domain's id (its account 1 is a super user)
// The served domain's name: the first ticket of that domain seen at a
// logon (its domain part sealed by a known authority) gives
// g_cds_tkd_account[1] when the start-up left it 0.
extern char g_cds_served_domain[32];
extern char g_cds_super[kCdsSuperMax][kCdsSuperEntry];
extern int32_t g_cds_super_n;
extern char g_cds_shortcut[kCdsShortcutMax][kCdsShortcut];
extern int32_t g_cds_shortcut_n;
extern uint32_t g_cds_logon_announce_txt;   // id of the text node sent at logon (0: none)
extern FILE* g_cds_join_log;

constexpr uint8_t kCdsMinBuild = 15;
constexpr uint32_t kCdsNewMemberSeconds = 300;
constexpr uint32_t kCdsMasterAccount = 0xFFFFFFF0;
constexpr uint8_t kCdsGuestFirstIname = 16;
constexpr uint32_t kCdsReplyBuffer = 4096;

// Role levels.
enum : uint8_t { kCdsLevelMember = 1, kCdsLevelModerator = 2, kCdsLevelSuper = 3, kCdsLevelMaster = 4 };

// Result codes the server answers with.
enum : int32_t {
    kCdsS_Ok = 0,
    kCdsS_OldBuild = 1,
    kCdsS_Unknown = 2,
    kCdsS_Malformed = 3,
    kCdsS_NoMember = 14,
    kCdsS_BadMac = 16,
    kCdsS_BadName = 21,
    kCdsS_StoreFailed = 23,
    kCdsS_NoUser = 27,
    kCdsS_NoService = 29,
    kCdsS_NoPlace = 36,
    kCdsS_WrongKind = 37,
    kCdsS_NameTaken = 38,
    kCdsS_NotPermitted = 39,
    kCdsS_NoSuchMember = 40,
    kCdsS_Banned = 41,
    kCdsS_TooMany = 42,
    kCdsS_Full = 43,
    kCdsS_SelfLink = 44,
    kCdsS_TooManyJoins = 50,
    kCdsS_Guest = 52,
};

// Node flags of places and their parts beyond those the store reads.
constexpr uint32_t kNfPlaceParts = 0x40;       // a place with parts (chat room, list, moderators, bans)
constexpr uint32_t kNfLinkable = 0x80000;
constexpr uint32_t kNfOthersLink = 0x40000;    // others may link their places under it
constexpr uint32_t kNfHome = 0x200000;
constexpr uint32_t kNfPrivateLinks = 0x20000;  // links by others are hidden until the owner shows them
constexpr uint32_t kNfHomeFlags = 0x2B0040;
constexpr uint32_t kNfMemberFlags = 0x10001;
constexpr uint32_t kClassChatRoom = 0x1010;
constexpr uint32_t kClassList = 0x1020;
constexpr uint32_t kClassModerators = 0x1200;
constexpr uint32_t kClassGuests = 0x1300;
constexpr uint32_t kClassBanLinks = 0x1400;
// Link flags.
constexpr uint32_t kLfPublic = 0x80000000;     // a home's public link
constexpr uint32_t kLfOwnerLink = 0x40000000;  // made by the parent's owner or a moderator
constexpr uint32_t kLfHiddenByChild = 0x20000000;
constexpr uint32_t kLfHiddenByParent = 0x10000000;

// Resets every setting (tests, start-up); leaves the stores alone.
void cds_srv_reset();

// ---- Sessions (cds_logon.cpp, cds_session.cpp) ----
int32_t cds_srv_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                                uint32_t request_length, uint8_t* reply, uint32_t reply_length);
void cds_srv_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, const uint8_t* data, const uint8_t* end);
void cds_srv_relogon(T_ComTtpTc* tc, T_CdsDu* du);
void cds_srv_request_logoff(T_CdsDu* du);
void cds_srv_du_logoff(T_CdsDu* du);
void cds_srv_du_logon_abort(T_CdsDu* du);
// Logs every logged-on user off (shutdown).
void cds_srv_logoff_all();

uint32_t cds_du_set_mbr_id(T_CdsDu* du);
T_LndbNode* cds_get_home_node(T_CdsDu* du, uint32_t* flags, uint32_t* key);
void cds_mbr_update_online(T_CdsDu* du, T_LndbNode* member);
void cds_mbr_update_online_update(T_CdsDu* du, T_LndbNode* member, uint32_t list_flags, bool joined);
int32_t cds_is_super_user(const T_CdsDu* du);
uint32_t cds_get_tkd_account(const char* domain);
void cds_set_tkd_account(const char* domain, uint32_t domain_id);
uint32_t cds_get_mbr_id(const char* domain, const char* user);
// The member a request names: its id, or when that is 0 the member of the
// user name in the domain; 0 once the request was answered with
// kCdsS_NoSuchMember.
uint32_t cds_srv_named_mbr(T_ComTtpTc* tc, T_TtpMsg* msg, uint32_t mbr_id, const char* domain, const char* user);
void cds_log_bytes(const uint8_t* bytes, int32_t count);
bool cds_du_is_guest(const T_CdsDu* du);

// ---- Pushes (cds_trans.cpp) ----
// Queues one statement (type, flag, body) as a push to the user; false
// when it was not made (no connection, no record, too long).
bool cds_tr_push(T_CdsDu* du, uint8_t type, const uint8_t* body, uint32_t length, T_TrComplete complete);
// Queues a whole message of one or more statements as a push.
bool cds_tr_push_message(T_CdsDu* du, const uint8_t* message, uint32_t length, T_TrComplete complete);
int32_t cds_tr_submit_request(T_Transaction* tr);
void cds_tr_complete(T_Transaction* tr, const uint8_t* reply, int32_t length, bool go_on);
void cds_tr_submit_transq(T_CdsDu* du);
void cds_tr_submit_pending(T_CdsDu* du);
void cds_tr_abort_pending(T_CdsDu* du);
void cds_tr_abort_transq(T_CdsDu* du);
void cds_tr_reset_transq(T_CdsDu* du);
bool cds_tr_on_queue(const T_CdsDu* du, const T_Transaction* tr);

// ---- Handlers: the statement's body runs from body to end
// (the end of its statement); request_end is where the whole request ends.
typedef void (*T_CdsHandler)(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, uint8_t type, const uint8_t* body,
                             const uint8_t* end, const uint8_t* request_end);
#define CDS_HANDLER(name)                                                                                 \
    void name(T_ComTtpTc* tc, T_TtpMsg* msg, [[maybe_unused]] T_CdsDu* du, [[maybe_unused]] uint8_t type, \
              [[maybe_unused]] const uint8_t* body, [[maybe_unused]] const uint8_t* end,                   \
              [[maybe_unused]] const uint8_t* request_end)
CDS_HANDLER(cds_srv_proc_node_create);
CDS_HANDLER(cds_srv_proc_node_delete);
CDS_HANDLER(cds_srv_proc_lnk_create);
CDS_HANDLER(cds_srv_proc_lnk_delete);
CDS_HANDLER(cds_srv_proc_set_lnk_flags);
CDS_HANDLER(cds_srv_proc_text_create);
CDS_HANDLER(cds_srv_proc_set_node_key);
CDS_HANDLER(cds_srv_proc_mbr_comment);
CDS_HANDLER(cds_srv_proc_mbr_delete);
CDS_HANDLER(cds_srv_proc_expire_ticket);
CDS_HANDLER(cds_srv_proc_ban_user);
CDS_HANDLER(cds_srv_proc_moderator);
CDS_HANDLER(cds_srv_proc_lnk_to_ban);

// ---- The place graph (cds_graph.cpp, cds_parts.cpp) ----
// Place type data: owner, creator level, key, name, text; count 0.
struct T_CdsPlcData {
    uint32_t owner;
    uint8_t level;
    uint8_t client_byte;
    uint16_t capacity;
    uint16_t count;
    uint32_t key;
    char name[kLndbNameSize];
    char text[kLndbTextSize];
};
void cds_plc_data_pack(uint8_t* data, const T_CdsPlcData* d);
void cds_plc_data_read(const T_LndbNode* n, T_CdsPlcData* d);
uint32_t cds_plc_owner(const T_LndbNode* n);
uint16_t cds_plc_count(const T_LndbNode* n);
void cds_plc_set_count(T_LndbNode* n, uint16_t count);

T_LndbNode* cds_srv_plc_create(uint32_t flags, const T_CdsPlcData* d);
// Start-up: gives the root place the moderator list that root moderators
// are named in, when it has none, and sets its count of logged-on users
// to 0 (a count stored before a stop is stale).
void cds_srv_root_parts();
T_LndbNode* cds_srv_add_room(T_LndbNode* place);
T_LndbNode* cds_srv_add_list(T_LndbNode* place);
T_LndbNode* cds_srv_add_ban_links(T_LndbNode* place);
T_LndbNode* cds_mod_add_moderator_list(T_LndbNode* place);
T_LndbNode* cds_ban_add_ban_list(T_LndbNode* place);
T_LndbNode* cds_guest_add_list(T_LndbNode* place);
T_LndbNode* cds_mon_add_monitor_list(T_LndbNode* place);
void cds_guest_add_guest(T_CdsDu* du);
void cds_guest_remove_guest(T_CdsDu* du);
void cds_mbr_delete(const char* domain, const char* user, uint32_t domain_id);
void cds_mbr_expire_ticket(uint32_t domain_id, const char* user, uint32_t cutoff, uint32_t value);

// ---- Access (cds_access.cpp) ----
// The kinds of places whose member lists make a member of their place.
constexpr uint32_t kCdsMemberOf = 0x230;
int32_t cds_srv_du_is_owner(const T_CdsDu* du, T_LndbNode* node, bool lenient);
int32_t cds_du_is_moderator(T_LndbNode* place, const T_CdsDu* du);
int32_t cds_id_is_member(uint32_t id, uint32_t mask, uint32_t member_id);
T_LndbNode* cds_ban_list(T_LndbNode* node, T_LndbNode** ban_links);
T_LndbNode* cds_mod_list(T_LndbNode* node);
T_LndbNode* cds_find_part(T_LndbNode* node, uint32_t class_bits);
int32_t cds_srv_is_banned(const T_CdsDu* du, T_LndbNode* place);
// Places under a key: the user opened a keyed place; whether the user may
// see a node (no keyed place on its way up to the root, or one the user
// opened, owns, moderates or belongs to); and a key valid for this user
// (a parent's id counts only when the user may see that parent).
void cds_du_opened(T_CdsDu* du, const T_LndbNode* place);
bool cds_du_sees(const T_CdsDu* du, T_LndbNode* node);
int32_t cds_du_key_valid(const T_CdsDu* du, T_LndbNode* node, uint32_t key);
void cds_srv_leave_all_mod(uint32_t member_id);

// ---- Pushes and node-update batches (cds_push.cpp) ----
// Update kinds inside a node update (63); kUpdClose closes a batch.
enum : int32_t {
    kUpdPlace = 0,       // 49: a child added or changed
    kUpdPlaceGone = 1,   // 65: a child removed
    kUpdMbr = 2,         // 51: a member added or changed
    kUpdMbrGone = 3,     // 66: a member removed
    kUpdCount = 4,       // 67: a count changed
    kUpdRefresh = 5,     // the node identifier alone
    kUpdClose = 6,
};
// One update: the id it names, the node (place or member) and the link it
// is listed through, the link flags, a count, and a member record that
// replaces the node's own (ban entries).
struct T_CdsUpdate {
    uint32_t id;
    T_LndbNode* node;
    const T_LndbLink* link;
    uint32_t flags;
    uint32_t count;
    const T_CdsMbr* mbr;
};
// A node-update batch being filled: one statement 63 in a transaction.
struct T_CdsBatch {
    T_Transaction* tr;
    uint32_t pos;        // write offset into the message
    uint32_t node_id;
    uint32_t last_id;
    uint32_t count;
};
T_CdsMbr cds_mbr_record(const T_LndbNode* member);
// One update statement (nothing for a refresh); the end, or lim + 1.
uint8_t* cds_pack_update(uint8_t* p, uint8_t* lim, int32_t type, const T_CdsUpdate* u);
// Adds an update to the batch, opening it with {node id, 0, after id, 0}
// when it has none; a full batch is held on the user's queue and a new one
// goes on after the last id written. kUpdClose holds what the batch has.
bool cds_srv_queue_node_update(T_CdsBatch* b, int32_t type, T_CdsDu* du, uint32_t node_id, uint32_t after_id,
                               const T_CdsUpdate* u);
// The user's own batch of member updates for one parent at a time.
void cds_srv_queue_mbr_update(T_CdsDu* du, int32_t type, uint32_t parent_id, uint32_t after_id, const T_CdsUpdate* u);
void cds_srv_queue_mbr_flush(T_CdsDu* du);
// Drops the user's member batch (relogon, logoff).
void cds_du_drop_batch(T_CdsDu* du);
// Pushes one node update at once; false when it was not made.
bool cds_srv_request_node_update(T_CdsDu* du, uint32_t node_id, uint32_t after_id, int32_t type, const T_CdsUpdate* u);

// ---- Contents (cds_contents.cpp) ----
CDS_HANDLER(cds_srv_proc_cont_by_id);
CDS_HANDLER(cds_srv_proc_cont_by_name);
CDS_HANDLER(cds_srv_proc_mbr_parents);
CDS_HANDLER(cds_srv_proc_get_counts);
CDS_HANDLER(cds_srv_proc_mbr_get_pin);
CDS_HANDLER(cds_srv_proc_more);
// named: the client reached the node through a home's name rather than an
// id, so a refusal may say that it exists.
void cds_srv_return_contents(T_ComTtpTc* tc, T_TtpMsg* msg, T_CdsDu* du, uint32_t node_id, uint32_t select,
                             uint32_t key, bool named = false);
// A place opens to a key that is its own, to any key when its own is 0,
// and to the id of a parent that links to it through a link that is not
// private.
int32_t cds_node_key_valid(T_LndbNode* node, uint32_t key);
int32_t cds_srv_guest_access(const T_CdsDu* du, T_LndbNode* place);
// Splits "home.<name>[.<PIN>][/<path>]": 1 with the name (at most 31
// characters), the key of a PIN and the path after the first "/"; 0 and
// the path unchanged when it is not a home path.
int32_t cds_parse_home_path(const char* path, char home[32], uint32_t* key, char rest[kCdsPath]);
// The id at the end of a "/"-separated path of link names below place
// (0: none); key becomes the id of the place that holds the last element.
uint32_t cds_resolve_path(T_LndbNode* place, const char* path, uint32_t* key);

// ---- Rooms and lists (cds_rooms.cpp) ----
CDS_HANDLER(cds_srv_proc_room_join);
CDS_HANDLER(cds_srv_proc_room_leave);
CDS_HANDLER(cds_srv_proc_room_add);
CDS_HANDLER(cds_srv_proc_call_list);
CDS_HANDLER(cds_srv_proc_set_status);
CDS_HANDLER(cds_srv_proc_text_broadcast);
CDS_HANDLER(cds_srv_proc_node_msg);
// The logged-on user of a member node, or null.
T_CdsDu* cds_mbr_du(const T_LndbNode* member);
// At logoff: leaves the chat room and every room or list that does not
// keep its members, and every monitors list.
void cds_du_leave_all(T_CdsDu* du);
// Takes the member out of the room or list and tells the others; du is the
// member's logged-on record (null: not logged on); reason (or null) is
// pushed to the member and to the others.
void cds_srv_room_leave(T_CdsDu* du, T_LndbNode* room, uint32_t member_id, const char* reason);
// Pushes a member's changed record to the other members of a list.
void cds_mbr_push_update(T_LndbNode* list, T_LndbNode* member, const T_CdsDu* du);

// ---- Monitors (cds_monitor.cpp) ----
T_LndbNode* cds_mon_list(T_LndbNode* node);
void cds_mon_get_contents(T_CdsDu* du, T_LndbNode* node);
// Adds (flags 0 or kLfCountOnly) or removes a monitor of the node; 1 when added.
int32_t cds_mon_monitor_add(T_LndbNode* node, uint32_t flags, uint32_t member_id, bool add);
void cds_mon_lnk_insert(const T_CdsDu* du, T_LndbNode* parent, const T_LndbLink* link);
void cds_mon_lnk_delete(const T_CdsDu* du, T_LndbNode* parent, uint32_t child_id);
void cds_mon_mbr_insert(T_LndbNode* node, uint32_t previous_id, T_LndbNode* member);
void cds_mon_mbr_delete(T_LndbNode* node, uint32_t member_id, const T_CdsDu* du);
void cds_mon_count_update(T_LndbNode* node);
void cds_mon_count_notify(T_LndbNode* monitors, uint32_t parent_id, T_LndbNode* node, uint32_t stale_kind);
void cds_mon_node_visible(T_LndbNode* node, bool visible);
// Changes that monitors of a place see: kind 0 a new or shown link, 1 a
// removed or hidden one, 2 a changed one.
void cds_mon_link_change(T_LndbNode* parent, const T_LndbLink* link, int32_t kind);
