// The peer connections' neighbours, recorded (see peer_world.h).
#include "tests/support/session/peer_world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "addressbook/chat_calls.h"
#include "addressbook/uc_db.h"
#include "core/call_window_calls.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_client.h"
#include "core/com_life.h"
#include "core/session_calls.h"
#include "net/pio_streams.h"
#include "tests/support/session/session_fakes.h"

namespace peer_fake {

World& world()
{
    static World w;
    return w;
}
// Assigning a fresh World restores the member defaults, such as logged_in true and refuse_result
// 1. The lists hold plain pointers, so contacts drop out of them without being freed.
void reset() { world() = World{}; }

}  // namespace peer_fake

namespace {

using peer_fake::world;

// A null contact is written as a dash, giving lines such as "uc_db_active_dirty - 0"; text past
// 127 characters is cut off.
void rec(const char* name, const T_Uc* uc = nullptr, long a = 0)
{
    char line[128];
    snprintf(line, sizeof line, "%s %s %ld", name, uc ? uc->uid.name.name : "-", a);
    session_fake::state().calls.emplace_back(line);
}

// Both names are compared without regard to case. A null domain counts as an empty one; user is
// dereferenced and must not be null.
bool same(const T_Uc* uc, const char* domain, const T_UName* user)
{
    return strcasecmp(uc->did.name, domain ? domain : "") == 0 && strcasecmp(uc->uid.name.name, user->name) == 0;
}

}  // namespace

// Contacts database.
T_Uc* uc_db_active_next(int32_t* index)
{
    // index is the position to try next, and a negative value starts over. With two contacts, -1
    // yields the first and leaves 1, the next call yields the second and leaves 2, then null
    // follows with 2 unchanged.
    auto& a = world().active;
    for (int32_t i = *index < 0 ? 0 : *index; i < static_cast<int32_t>(a.size()); i++) {
        *index = i + 1;
        return a[static_cast<size_t>(i)];
    }
    return nullptr;
}
T_Uc* uc_db_active_select(const char* domain, const T_UName* user)
{
    for (T_Uc* uc : world().active)
        if (same(uc, domain, user)) return uc;
    return nullptr;
}
// Adds nothing: a contact missing from the list yields null here too.
T_Uc* uc_db_active_get(const char* domain, const T_UName* user) { return uc_db_active_select(domain, user); }
void uc_db_active_dirty() { rec("uc_db_active_dirty"); }
void uc_db_active_cleanup()
{
    auto& a = world().active;
    // Only the pointers are erased, and the rest keep their order. The contacts must still be
    // alive at this point, since st is read from each.
    a.erase(std::remove_if(a.begin(), a.end(), [](T_Uc* uc) { return uc->st == kUcst_Deleted; }), a.end());
}
void uc_db_update_uc(T_Uc* uc) { rec("uc_db_update_uc", uc); }
void uc_db_missed_insert(const char*, const T_UName* user)
{
    char line[64];
    snprintf(line, sizeof line, "uc_db_missed_insert %s", user->name);
    session_fake::state().calls.emplace_back(line);
}
bool uc_db_mid_is_blocked(bool, const T_Uc* uc)
{
    auto& b = world().blocked_mids;
    return std::find(b.begin(), b.end(), uc) != b.end();
}

// Address book and places.
int32_t com_ab_cm() { return world().call_mode; }
int32_t com_ab_mm() { return world().message_mode; }
void com_ab_log_connect(T_Uc* uc, int32_t answer) { rec("com_ab_log_connect", uc, answer); }
uint32_t com_ab_log_message(T_Uc* uc, const T_Cmh* cmh, const char*, int32_t direction)
{
    // Direction and count share one number: direction 1 with a count of 3 gives 1003. A null cmh
    // counts as 0.
    rec("com_ab_log_message", uc, direction * 1000 + static_cast<long>(cmh ? cmh->count : 0));
    return 1;
}

// Presence and place-directory clients.
T_TtpEp cim_get_my_ep() { return world().my_ep; }
int32_t cim_connect_accept_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    rec("cim_connect_accept_begin", uc, kind * 100 + code);
    return 1;
}
int32_t cim_connect_refuse_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    rec("cim_connect_refuse_begin", uc, kind * 100 + code);
    return world().refuse_result;
}
int32_t cds_call_list_begin(uint32_t node_id)
{
    rec("cds_call_list_begin", nullptr, node_id);
    return 1;
}
void com_reset_services() {}

// Network.
bool PIO_addr_is_loopback(uint32_t address) { return (address >> 24) == 127; }

// Windows and session actions.
void VT_com_display_message(int32_t, int32_t, int32_t, const char*, uint32_t, const char* text)
{
    char line[128];
    snprintf(line, sizeof line, "VT_com_display_message %s", text);
    session_fake::state().calls.emplace_back(line);
}
