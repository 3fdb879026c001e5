// The place-directory server's table of logged-on users: one T_CdsDu per
// user, found by (domain id, account id, name index) in a power-of-two
// array of doubly linked buckets, records from a fixed pool sized at
// start-up. Main thread only.
#pragma once
#include <cstdint>

#include "core/com_trans.h"
#include "core/tkt_sections.h"
#include "platform/bufpool.h"

struct T_ComTtpTc;
struct T_LndbNode;

struct T_CdsDu {
    T_CdsDu* next;             // bucket list
    T_CdsDu* prev;
    T_TkDomain dom;            // the domain part of the user's service ticket
    T_TkUser user;             // the user part; names[0] is the user's name
    uint8_t key_block[24];     // the ticket's session part; its last 16 bytes are the session key
    T_ComTtpTc* tc;            // the connection of the logon, or null after logoff
    T_LndbNode* root;          // the root place, set at logon
    uint32_t pub_addr;         // public endpoint as the server sees it
    uint16_t pub_port;
    uint32_t pub_relay;
    uint32_t priv_addr;        // private endpoint the client reported
    uint16_t priv_port;
    uint32_t ppx_addr;         // peer proxy from a join request
    uint16_t ppx_port;
    uint32_t ppx_key;
    uint32_t uu_value;         // user-to-user key
    uint8_t uu_key[16];
    int32_t clock_offset;      // client clock minus server clock, seconds
    uint32_t logon_time;
    uint8_t client_build;
    uint8_t level;             // 1 member, 2 moderator, 3 super user, 4 master account
    T_TransQ transq;           // the user's pushes
    uint32_t chat_room;        // node id of the joined chat room (0: none)
    uint32_t home_id;
    uint32_t mbr_id;
    uint32_t guest_host_owner;
    uint32_t monitored_list;
    uintptr_t batch[6];        // node-update batch being filled
    uint32_t batch_time;
    uint32_t batch_parent;
    int32_t join_count;
    uint8_t name_index;
    uint8_t online;
    uint8_t persistent_update;
    uint8_t call_busy;
    uint32_t busy_since;
    uint32_t ready_since;
    // Keyed places this user opened (listed with their key or through an
    // opened parent), newest replacing oldest; what lies beneath them is
    // the user's to see and join.
    uint32_t opened[16];
    uint8_t opened_next;
};

struct T_CdsDui {
    T_CdsDu** buckets;
    uint32_t mask;
    uint32_t count;
    T_BufPool pool;
};

extern T_CdsDui* g_cds_dui;
extern T_CdsDu* g_du_walk;     // a cursor into the table; cleared when its record goes

// Makes a table of 2^bits buckets whose pool holds at most max_users
// records; null when memory fails. cds_dui_delete frees it and every record.
T_CdsDui* cds_dui_new(uint32_t bits, int32_t max_users);
void cds_dui_delete(T_CdsDui* table);

T_CdsDu* cds_du_new(T_CdsDui* table, const T_TkDomain* dom, const T_TkUser* user, uint8_t name_index);
void cds_du_delete(T_CdsDui* table, T_CdsDu* du);
T_CdsDu* cds_du_select(T_CdsDui* table, uint32_t domain_id, uint32_t account_id, uint8_t name_index);
T_CdsDu* cds_du_next(T_CdsDui* table, T_CdsDu* du);

uint32_t cds_dui_idx(const T_CdsDui* table, uint32_t domain_id, uint32_t account_id, uint8_t name_index);
T_CdsDu* cds_duq_select(T_CdsDu* head, uint32_t domain_id, uint32_t account_id, uint8_t name_index);
void cds_duq_insert(T_CdsDu** head, T_CdsDu* du);
void cds_duq_remove(T_CdsDu** head, T_CdsDu* du);
