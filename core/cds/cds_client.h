// The place-directory (CDS) client: one logged-on connection to the home
// place directory. The logon is a transaction whose prerequisites are the
// CDS service ticket (from the user directory) and the server's address;
// its completion reads the logon reply (server root, member and home
// nodes, public endpoint, texts and paths) and reacts to every result. The
// requests of the places model are transactions that wait for the logon.
// The connection's handler completes transactions and answers what the
// server pushes: joins and members, node updates, chat lines, node
// messages, texts, URLs and paths. Main thread.
#pragma once
#include <cstdint>

#include "core/cds/cds_bodies.h"
#include "transport/com_ttp.h"

struct T_Service;
struct T_Transaction;
struct T_Uc;

constexpr uint32_t kCdsLogonTries = 6;
constexpr uint32_t kCdsRequestTries = 2;

// ---- Logon and connection ----

// Queues the place-directory logon (a caller transaction and its
// prerequisite step, or none and 0); 0 when it cannot be queued.
int32_t cds_home_logon_begin(T_Transaction* caller, int32_t step);
int32_t cds_home_logon_cont(T_Transaction* tr);
void cds_home_logon_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
// The logon request's length, 0 when it does not fit.
int32_t cds_compose_logon(T_Service* sv, uint8_t* buf, uint8_t* lim);
int32_t cds_clt_proc_logon_reply(T_Service* sv, const uint8_t* p, const uint8_t* end);
int32_t cds_connect_handler(T_ComTtpTc* tc, T_TtpMsg* msg, void* context, int32_t type, uint8_t* request,
                            uint32_t request_length, uint8_t* reply, uint32_t reply_length);
// Answers one server request with the first non-zero code met (0: all went well).
void cds_clt_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length);
// The code cds_clt_proc_request answers (no transport needed).
int32_t cds_clt_proc_push(const uint8_t* data, uint32_t length);
void cds_clt_proc_time(const uint8_t* body, const uint8_t* end, int32_t* status);
void cds_disconnect_ttp(T_Service* sv);
// Lets a user action retry a failed logon at once; 0 when failures repeat
// too fast (more than one, the last under 10 s ago) and nothing was reset.
int32_t cds_reset_try();

// The public endpoint the place directory reported at logon.
extern T_TtpEp g_cds_my_ep;

// ---- Server pushes ----
// Each handler takes the statement header, its body and end; the join
// also the end of the data (the 56 that follows it) and returns where the
// walk resumes. *status 3 for a body that runs past its statement.
const uint8_t* cds_clt_proc_join(const T_ComSt* st, const uint8_t* body, const uint8_t* end, const uint8_t* lim,
                                 int32_t* status);
void cds_clt_proc_mbr_disconnect(const T_ComSt* st, const uint8_t* body, const uint8_t* end, int32_t* status);
void cds_clt_proc_update_node(const T_ComSt* st, const uint8_t* body, const uint8_t* end, int32_t* status);
void cds_clt_proc_msg_chat(const uint8_t* body, const uint8_t* end);
void cds_clt_proc_node_msg(const uint8_t* body, const uint8_t* end);
// As a push (logon false) or the pending logon text (logon true).
void cds_clt_proc_display_text(const uint8_t* body, const uint8_t* end, bool logon);
void cds_clt_proc_display_url(const uint8_t* body, const uint8_t* end);
void cds_clt_proc_insert_path(const uint8_t* body, const uint8_t* end);
void cds_clt_mbr_join_msg(uint32_t node_id, const T_CdsMbr* m, int32_t joined);
const uint8_t* cds_clt_proc_uu_connect(const uint8_t* p, const uint8_t* end, T_Uc* uc, uint32_t room_id,
                                       uint32_t place_id);
void cds_clt_uc_from_mbr(T_Uc* uc, const T_CdsMbr* m);

// ---- Requests of the places model ----
// Each answers the queue's result, or 1/0 (queued or not) where noted.
// A home-contents callback: takes a place or none; true when it found what
// it looked for.
typedef bool (*T_CdsHomeCallback)(const T_CdsPlc* plc);

int32_t cds_get_node_contents_begin(uint32_t tree_id, uint32_t node_id, uint32_t flags, uint32_t key,
                                    const char* path);
int32_t cds_get_home_contents_begin(uint32_t node_id, const char* path, uint32_t flags, uint32_t key,
                                    T_CdsHomeCallback callback);
int32_t cds_get_node_counts_begin(const uint32_t* pairs, int32_t count, uint32_t tree_id);
int32_t cds_node_create_begin(uint32_t node_id, uint32_t flags, const T_CdsCreate* create, const T_CdsLnk* link);
int32_t cds_node_delete_begin(uint8_t ban_link, uint32_t parent_id, uint32_t child_id, uint32_t flags,
                              uint32_t tree_id);
int32_t cds_lnk_to_ban_begin(uint32_t parent_id, uint32_t child_id, uint8_t add);
int32_t cds_set_lnk_flags_begin(uint32_t tree_id, uint32_t parent_id, uint32_t child_id, uint32_t flags);
int32_t cds_text_create_begin(const T_CdsLnk* link, const T_CdsText* text);
// Sets the calling-code key of a node (4 bytes, or none).
int32_t cds_set_node_key_begin(uint32_t node_id, const uint8_t* key);
// Asks for a contact's calling code in its place for a waiting request at
// step; 0 when not queued.
int32_t cds_get_pin_begin(T_Uc* uc, T_Transaction* caller, int32_t step);                 // 1/0
// Before the contacts are freed: a queued code request gives its contact's
// lend back and forgets it (it then ends without effect).
void cds_forget_contacts();
int32_t cds_ban_user_begin(uint32_t node_id, uint32_t mbr_id, uint32_t duration, const char* domain,
                           const char* name);                                             // 1/0
int32_t cds_mbr_delete_begin(const char* domain, const char* name);                       // 1/0
int32_t cds_moderator_begin(uint8_t moderator_list, uint8_t add, uint32_t node_id, uint32_t mbr_id,
                            const char* domain, const char* name);                        // 1/0
int32_t cds_set_comment_begin(uint32_t change, const char* comment, int32_t size);        // 1/0
int32_t cds_set_online_status_begin();
int32_t cds_request_more_begin();                                                         // 1/0
int32_t cds_room_join_begin(int32_t join, uint32_t node_id, uint32_t flags, const uint8_t* key,
                            const char* comment, uint32_t tree_id);                       // 1/0
int32_t cds_call_list_begin(uint32_t node_id);                                            // 1/0
int32_t cds_broadcast_begin(uint32_t node_id, const char* text, int32_t length);
int32_t cds_node_msg_begin(uint32_t node_id, const char* text);

// The contents reply of a node fetch (also used for its first request).
void cds_clt_proc_get_contents_reply(uint32_t tree_id, const uint8_t* p, const uint8_t* end, int32_t code);
void cds_clt_proc_node_create_reply(const uint8_t* p, const uint8_t* end, int32_t failed);
