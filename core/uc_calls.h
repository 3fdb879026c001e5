// Calls of the core up into the address book, the places model and the
// contacts database, and the contact record they share (T_Uc). Main thread;
// the address book defines them. A contact is lent: uc_db_name_select lends
// one for a single use, given back with uc_db_return_uc; uc_db_name_get and
// uc_db_active_get lend one that the contacts database counts (and keeps on
// its active list), given back by the database's own cleanup.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "transport/com_ttp.h"

struct T_AvmIdx;
struct T_CC;
struct T_Cmh;
struct T_Upd;
struct T_Upi;
struct T_CdsPlc;
struct T_CdsMbr;
struct T_TreeNd;
using T_PlEntry = T_TreeNd;   // an entry of the places model: a node of its tree database

constexpr uint32_t kUcStored = 228;   // the stored part, in the contacts database

// Call state of the main call (uc_st) and of the file and peer-proxy
// sub-connections (uc_fst, uc_pst).
enum : uint8_t {
    kUcst_Idle = 0,
    kUcst_LocalResponsePending = 1,
    kUcst_RemoteResponsePending = 2,
    kUcst_ConnectAccepted = 3,
    kUcst_Connected = 4,
    kUcst_Playout = 5,
    kUcst_Deleted = 6,
};

// One contact and the live user connection to it. The stored part comes
// first, in the order of its 228 stored bytes; the address book packs it.
struct T_Uc {
    // Stored.
    T_TkDid did;                  // domain record: domain id first, domain name
    T_TkUid uid;                  // account id first, name index, user name and calling code
    T_TtpEp public_ep;
    T_TtpEp private_ep;
    int32_t ticket_time_offset;   // seconds
    uint16_t cim_port;            // the presence server of the last request about the contact
    char cim_host[32];
    uint8_t session_key[16];      // of the last outgoing peer logon; stored as zeros
    uint32_t node_ids[3];         // address-book node per tree page
    uint32_t access;              // access word
    uint32_t override_time;       // local seconds
    uint8_t override;             // one-time call override
    uint8_t online;               // presence byte (cleared at load)
    uint16_t unread;
    uint32_t last_contact;        // local seconds
    uint32_t alert_time;
    uint32_t open_time;
    uint32_t close_time;
    uint32_t connected_time;      // seconds outside rooms
    uint8_t transfer_permission;
    uint8_t file_offer;
    uint8_t held_quietly;
    uint8_t avm_setting;
    uint32_t ft_time;
    uint8_t avm_unplayed;
    uint8_t options;

    // Live: zero whenever the record is loaded.
    uintptr_t lend;               // the database cache's handle, 0 when not lent
    T_ComTtpTc* tc_client;
    T_ComTtpTc* tc_server;
    T_ComTtpTc* tc;
    T_ComTtpTc* tc_disconnect;
    uint32_t st_time, fst_time, pst_time, ring_time;   // ms
    uint8_t st, fst, pst;         // kUcst_*
    uint8_t status;               // status text index
    uint8_t on_active_list;
    uint8_t media_connected;
    uint8_t peer_key[16];
    uint8_t data_key[16];
    const uint8_t* data_key_ref;
    uint8_t msg_key[16];          // for enciphered messages to the contact
    uint8_t msg_key_made;
    uint8_t data_key_seen;
    uint8_t data_key_sent;        // the peer was sent our current data key (51)
    char response[64];            // reason text
    uint8_t buttons[3];           // enabled-button bytes
    int8_t chat_tab;              // chat output
    uint32_t chat_time;
    uint8_t connect_result;       // access results from the peer
    uint8_t message_result;
    uint32_t result_time;         // local seconds
    uint32_t peer_end_time;       // ms
    uint32_t pictures;
    uint32_t room_id;
    uint32_t room2_id;
    uint32_t joined_room_id;
    uint32_t room_id_removed;
    uint32_t mbr_id;
    uint8_t through_place;
    T_Ut1 ut1;                    // user-to-user ticket part for the peer logon
    uint8_t room_member_identity;
    uint8_t room_member_connection;
    uint8_t incoming;
    uint8_t file_only;
    uint8_t room_pin[4];
    uint32_t place_node_id;
    uint32_t place_id;
    uint32_t rollover_node_id;
    T_CC* cc;                     // connection-control record
    void* ft_queues[3];           // receive, send, request
    uint8_t notify_update;        // presence resend wanted
    uint8_t dialog_open;
    uint8_t ft_waiting_full;      // offers beyond the waiting bound were refused (logged once)
    uint8_t segsize_set;
    uint8_t peer_mac;
    uint8_t peer_build;           // the peer's client build
    uint8_t peer_platform;
    uint8_t last_request;         // from the presence service
    uint32_t request_times[2];    // local seconds of the last incoming request
    uint32_t request_ids[2];
    uint8_t pin_flags;            // calling code known, valid, from the place directory
    uint8_t cds_pin[4];           // the place directory's calling code
    uint32_t ppx_address;         // peer proxy
    uint16_t ppx_port;
    uint8_t ppx_key[16];
    uint32_t access_override;
    uint32_t creation_date;
    uint32_t connection_flags;
    uint8_t name_index_called;
    uint32_t last_request_time;
    uint32_t last_request_place;
    uint8_t many_senders;
    T_UName sender;               // the sender's user name
    uint8_t remote_requests;      // pending remote-control requests
    // Screen sharing: the encoder of what the local user shares to the
    // contact, the decoder of what the contact shares, the contact's STOP
    // (nothing goes to it until it asks again), and a recording that holds it.
    T_Upi* screen_upi;
    T_Upd* screen_upd;
    uint8_t screen_stopped;
    uint8_t screen_recorded;
    uint8_t avf_recorded;         // a session recording holds the contact (shown in its window)
    // Audio/video messages: the loaded window of the contact's index, the
    // player's play button (0 none, 1 ready, 2 playing), and the record
    // buttons (0 before the first recording, 2 recording, 1 after).
    T_AvmIdx* avm_idx;
    uint8_t avm_play;
    uint8_t avm_video_record;
    uint8_t avm_record;
    // Peer proxy: the contact as a proxy (provider state) and as a target
    // reached through one (request state); the proxy endpoint a target logs
    // on through; the proxy a request went to; the proxy of the last failed
    // attempt; the endpoint saved while relayed and the relay entry; the
    // failure time (local seconds) and the attempt's start (ms). The access
    // password for a proxy is kept in ppx_key.
    uint8_t ppx_svc_provider;
    uint8_t ppx_svc_request;
    uint32_t ppx_via_address;
    uint16_t ppx_via_port;
    uint32_t ppx_via_key;
    uint32_t ppx_proxy_account, ppx_proxy_domain;
    uint32_t ppx_failed_address;
    uint16_t ppx_failed_port;
    T_TtpEp ppx_saved_ep;
    uint32_t ppx_relay_id;
    uint32_t ppx_fail_time;
    uint32_t ppx_start_time;
};

// Whether the contact has a call or sub-connection up or under way: such a
// contact is never taken over by a played recording.
inline bool uc_live(const T_Uc* uc)
{
    const auto busy = [](uint8_t st) { return st >= kUcst_LocalResponsePending && st <= kUcst_Connected; };
    return uc && (uc->tc || uc->tc_client || uc->tc_server || busy(uc->st) || busy(uc->fst) || busy(uc->pst));
}

enum : uint8_t {
    kUcPin_Known = 1,
    kUcPin_Valid = 2,
    kUcPin_FromPlaces = 4,
};

// Address book.
int32_t com_ab_admin_parse(const char* line, const char** rest);
void com_ab_close();
int32_t com_ab_cm();
int32_t com_ab_mm();
int32_t com_ab_cm_temp();
uint8_t com_ab_cmm_get();
int32_t com_ab_do_notify_update(int32_t value);
int32_t com_ab_get_online_status();
void com_ab_load_error(const char* text);
int32_t com_ab_load_text(int32_t file_flag, int32_t level, const char* text, const char* title);
void com_ab_log_connect(T_Uc* uc, int32_t answer);
// The archive's tree id of the message head (0 when nothing was filed).
uint32_t com_ab_log_message(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t direction);
void com_ab_logoff();
int32_t com_ab_proc_admin_command(int32_t command, const char* argument);
void com_ab_set_notify_update();
void com_ab_set_ppc(int32_t tab, int32_t force);
int32_t com_ab_settings_join_alert_get();
void com_ab_uc_update_online(T_Uc* uc);
void com_ab_update_online(int32_t query);

// Places model.
void com_pl_connected();
void com_pl_disconnected();
uint8_t com_pl_get_call_busy();
uint32_t com_pl_get_home_node();
uint32_t com_pl_get_mbr_node();
int32_t com_pl_idle(int32_t value);
T_PlEntry* com_pl_insert_mbr(T_PlEntry* room, T_PlEntry* previous, uint32_t mbr_id, const T_CdsMbr* mbr);
T_PlEntry* com_pl_insert_node(int32_t saved, T_PlEntry* parent, T_PlEntry* previous, const T_CdsPlc* plc,
                              int32_t kind);
void com_pl_insert_path_cds(int32_t value1, int32_t value2, const char* path);
void com_pl_insert_text(T_PlEntry* entry, uint32_t node_id, uint32_t flags, const char* text);
int32_t com_pl_is_room_joined(uint32_t node_id);
T_PlEntry* com_pl_join_new(uint32_t place_id, const T_CdsPlc* plc, T_PlEntry** previous_mbr);
void com_pl_join_sync(const void* server);
int32_t com_pl_join_title_find(uint32_t node_id, int32_t* room, char* title, int32_t size);
uint32_t com_pl_join_title_time(uint32_t node_id, uint32_t time);
T_PlEntry* com_pl_join_update(uint32_t node_id, uint32_t previous_mbr_id, T_PlEntry** previous_mbr);
void com_pl_load_complete(int32_t code, uint32_t tree_id, T_PlEntry* parent, T_PlEntry* last);
T_PlEntry* com_pl_load_parent(uint32_t tree_id, uint32_t node_id, uint32_t flags, uint32_t previous_id);
void com_pl_mbr_id_insert(uint32_t node_id, uint32_t previous_id, uint32_t mbr_id, const T_CdsMbr* mbr);
void com_pl_node_delete_complete(uint32_t tree_id, int32_t failed);
void com_pl_node_id_insert(uint32_t parent_id, uint32_t previous_id, const T_CdsPlc* plc);
void com_pl_node_id_refresh(uint32_t parent_id, uint32_t node_id);
void com_pl_node_id_update(uint32_t node_id);
void com_pl_node_update(int32_t forced, T_PlEntry* room);
int32_t com_pl_open_home();
void com_pl_open_mbr(uint32_t room_id, uint32_t mbr_id, const T_CdsMbr* mbr, int32_t value1, int32_t pin_given,
                     int32_t value2);
void com_pl_open_path(const char* path, int32_t join);
uint32_t com_pl_place_joined();
void com_pl_room_join_complete(uint32_t tree_id, int32_t success);
uint32_t com_pl_room_joined();
void com_pl_set_call_busy_status(int32_t busy);
void com_pl_set_comment(const char* text);
void com_pl_set_comment_complete(uint32_t change);
void com_pl_set_count(uint32_t tree_id, uint32_t node_id, uint32_t count);
void com_pl_set_home_node(uint32_t node_id, uint32_t flags, uint32_t key);
void com_pl_set_lnk_flags_complete(uint32_t tree_id, uint32_t parent_id, uint32_t child_id, uint32_t flags);
void com_pl_set_mbr_node(uint32_t mbr_node_id, uint32_t mbr2_id, uint32_t role);
void com_pl_set_node_key_complete(uint32_t node_id, uint32_t key);
void com_pl_set_server_root(uint32_t root_id, uint32_t flags);
void com_pl_update_count(uint32_t parent_id, uint32_t node_id, uint32_t count);
void com_pl_update_mbr_count(T_PlEntry* entry, int32_t delta);

// Contacts database. A contact's key is its domain and its whole user
// address: a guest's calling code tells two guests of one nickname apart.
T_Uc* uc_db_active_get(const char* domain, const T_UName* user);
T_Uc* uc_db_active_select(const char* domain, const T_UName* user);
T_Uc* uc_db_name_get(const char* domain, const T_UName* user);
T_Uc* uc_db_name_select(const char* domain, const T_UName* user);
void uc_db_return_uc(T_Uc* uc);
void uc_db_update_uc(T_Uc* uc);

void ui_com_help_alert(const char* file_name);
