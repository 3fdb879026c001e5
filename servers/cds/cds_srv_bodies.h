// The place directory's statement bodies that read or fill the servers' own
// records: the logon statements into the logged-on user (T_CdsDu), a place
// record made from the store's node and link, and the member-add request
// (statement 81) that the user-directory server sends with an account of
// its own. The bodies that need no server record live in the core
// (core/cds/cds_bodies.h) and follow the same rule: position and limit in,
// new position out, the limit plus one on a malformed body or an overflow.
// No state of their own; main thread (the logon reader logs).
#pragma once
#include <cstdint>

#include "core/cds/cds_bodies.h"

struct T_CdsDu;
struct T_LndbNode;
struct T_LndbLink;
struct T_UdsAccount;

// Reads the logon statements that follow the ticket up to lim into du:
// 5 the clock offset (client time minus now), 19 the private endpoint, 20
// the user-to-user key (sealed under the session key in du->key_block), 25
// the home node id, 26 the member node id, 80 the online status and the
// call-busy byte; a call-busy byte of 0 makes the ready time now - 3600.
// Other types are logged and skipped. A statement that runs past lim, or
// whose body is too short for its fields, stops the reading: lim + 1, with
// the statements before it applied. du->key_block must hold the session.
const uint8_t* cds_srv_unpack_logon(const uint8_t* p, const uint8_t* lim, T_CdsDu* du, uint32_t now);

// A place record (the body of 49 or 62) for node as listed through link:
// the node's id, flags bits 0-27 with bits 28-31 of link_flags, child
// count, member count, and the name and text of the link when one is given,
// else the place's own. A node that is not a place has no name, text or
// member count of its own.
uint8_t* cds_srv_pack_plc(uint8_t* p, uint8_t* lim, const T_LndbNode* node, const T_LndbLink* link,
                          uint32_t link_flags);

// Statement 81's body: u32 domain, u32 account id, u32 account flags, the
// user name (20-byte record), u8 kind, path (at most 255 characters kept).
struct T_CdsCadd {
    uint32_t domain_id;
    uint32_t account_id;
    uint32_t flags;
    T_UName name;
    uint8_t kind;
    char path[kCdsPath];
};

// Packs statement 81's body for the account: domain, its id, flags and
// first user name, then kind and path (null: empty).
uint8_t* cds_clt_pack_mbr_cadd(uint8_t* p, uint8_t* lim, uint32_t domain_id, const T_UdsAccount* acc, uint8_t kind,
                               const char* path);
const uint8_t* cds_srv_unpack_cadd(const uint8_t* p, const uint8_t* lim, T_CdsCadd* c);
