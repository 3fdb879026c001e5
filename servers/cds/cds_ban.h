// Ban lists of the place-directory server: ban entries (type-2 nodes)
// linked under a ban list (a place part of class 0x1100). An account entry
// bans one account, and for a while that account's machine and address; a
// machine-and-address entry (account and domain id 0) bans a machine
// identifier and a /24 network. An entry is active while the time since it
// was made or renewed is at most its duration. A machine identifier of 0
// is no identifier: it never matches. Main thread only.
#pragma once
#include <cstdint>

#include "servers/cds/cds_du.h"
#include "servers/cds/lndb.h"

// Machine identifiers that identifier matching never hits (shared machines).
constexpr int32_t kCdsBanExemptCount = 3;
extern const uint8_t g_cds_ban_exempt[kCdsBanExemptCount][8];

// Removals of this many seconds or fewer only remove; longer ones ban.
constexpr uint32_t kCdsBanRemoveOnly = 900;
constexpr uint32_t kCdsBanListMax = 1000;     // active account entries kept per list

// 1 when an active entry of the list bans the user, else 0 (also when the
// walk had to stop). Brings the list's count of active account entries up
// to date after a complete walk.
int32_t cds_ban_is_banned(T_Lndb* lndb, T_LndbNode* list, const T_CdsDu* du);
// Adds or renews the ban of a member; member is the banned member's type
// data (kLndbDataSize[kLndbMember] bytes); by may be null. 1 or 0.
int32_t cds_ban_add_ban(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id, const uint8_t* member, uint32_t duration,
                        const T_CdsDu* by);
// Lifts every ban of the member, and the machine-and-address entries of
// its machine and network.
void cds_ban_remove_ban(T_Lndb* lndb, T_LndbNode* list, uint32_t member_id);
