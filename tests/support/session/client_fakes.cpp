// Recording fakes of what the session actions call below them: the
// presence and place-directory clients' requests, the address book's
// folders and message archive, and the core's service reset and logon
// text. The session test program links these in place of the real core
// and address book modules, whose own neighbours above would otherwise all
// come along; each call is one line in session_fake::state().calls, and
// the answers come from action_fake::state().
#include <cstdio>
#include <string>
#include <vector>

#include "addressbook/ab_model.h"
#include "addressbook/ma_archive.h"
#include "core/cds/cds_client.h"
#include "core/cim/cim_bodies.h"
#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_trans.h"
#include "core/server_calls.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"
#include "core/uc_calls.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "platform/strings.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/session_fakes.h"

namespace {

using action_fake::state;

void rec(const char* name, const T_Uc* uc, long a = 0, long b = 0)
{
    char line[160];
    snprintf(line, sizeof line, "%s %s %ld %ld", name, uc ? uc->uid.name.name : "-", a, b);
    session_fake::state().calls.emplace_back(line);
}

int32_t queued(const char* name, const T_Uc* uc, long a = 0, long b = 0)
{
    rec(name, uc, a, b);
    return state().requests_fail ? 0 : 1;
}

// The requests held on the transaction queue, in order.
std::vector<T_Transaction*> g_held;

// A presence request about a contact holds the contact as the presence
// client's does: one for a contact already released is not queued (the
// client's lend of it fails), and, while a transaction pool exists, one
// queued stands on the transaction queue naming the contact until
// answer_requests().
int32_t held(const char* name, T_Uc* uc, long a = 0, long b = 0)
{
    if (uc != nullptr && uc->st == kUcst_Deleted) {
        session_fake::state().calls.push_back(std::string("dropped ") + name + " " + uc->uid.name.name);
        return 0;
    }
    if (queued(name, uc, a, b) == 0) return 0;
    if (T_Transaction* tr = uc != nullptr ? tr_new_tr() : nullptr) {
        tr->state = kTrs_Waiting;
        tr->user_data = uc;
        tr_enqueue_tr(&g_com_transQ, tr);
        g_held.push_back(tr);
    }
    return 1;
}

}  // namespace

int32_t action_fake::answer_requests()
{
    int32_t lost = 0;
    for (T_Transaction* tr : g_held) {
        // Composed now: a request whose contact went is dropped.
        const T_Uc* uc = static_cast<const T_Uc*>(tr->user_data);
        if (uc == nullptr || uc->st == kUcst_Deleted) lost++;
        tr_dequeue_tr(&g_com_transQ, tr);
        tr_delete_tr(tr);
    }
    g_held.clear();
    return lost;
}

// The life cycle's default domain, which the identity and the contacts
// read; defined here so the life cycle itself (and everything it starts)
// stays out of the session test program. The identity's and service
// records' calls up find no preferences file and no window.
char g_com_domain_default[32] = "example.org";
// The client keys the life cycle makes at logon: the session opens the
// authority-key table under the first.
uint8_t g_client_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
uint8_t g_client_key_part[16];
bool av_Preferences_CopyResource(std::vector<uint8_t>*, uint32_t, int16_t) { return false; }
int32_t av_Preferences_SaveResource(const uint8_t*, size_t, uint32_t, int16_t, const char*) { return 0; }
void ui_com_server_status_update() {}

// Presence client.
int32_t cim_connect_user_begin(T_Uc* uc, int32_t kind, int32_t reset)
{
    return held("cim_connect_user_begin", uc, kind, reset);
}
int32_t cim_connect_accept_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    return held("cim_connect_accept_begin", uc, kind, code);
}
int32_t cim_connect_refuse_begin(T_Uc* uc, int32_t kind, int32_t code)
{
    return held("cim_connect_refuse_begin", uc, kind, code);
}
int32_t cim_uls_begin(T_Uc* uc, T_Transaction*, int32_t) { return queued("cim_uls_begin", uc); }
int32_t cim_acl_set_user_begin(T_Uc* uc) { return held("cim_acl_set_user_begin", uc, uc ? uc->access : 0); }
int32_t cim_get_acl_begin(T_Uc* uc, int32_t reset) { return held("cim_get_acl_begin", uc, reset); }
bool cim_is_connected() { return state().cim_connected; }
T_TtpEp cim_get_my_ep() { return state().public_ep; }

// Place-directory client.
int32_t cds_get_pin_begin(T_Uc* uc, T_Transaction*, int32_t) { return queued("cds_get_pin_begin", uc); }
void cds_forget_contacts() {}   // the fake's requests hold no lends
int32_t cds_ban_user_begin(uint32_t node_id, uint32_t mbr_id, uint32_t duration, const char* domain, const char* name)
{
    char line[160];
    snprintf(line, sizeof line, "cds_ban_user_begin %u %u %u %s %s", node_id, mbr_id, duration,
             domain ? domain : "-", name ? name : "-");
    session_fake::state().calls.emplace_back(line);
    return 1;
}
int32_t cds_call_list_begin(uint32_t node_id) { return queued("cds_call_list_begin", nullptr, node_id); }

// Life cycle.
void com_reset_services() { rec("com_reset_services", nullptr); }
void com_client_logon_text_set(const char* text, int32_t) { rec("com_client_logon_text_set", nullptr, text ? 1 : 0); }

// Address book.
void com_ab_new(const char*, const T_Identity* id, const char*)
{
    char line[96];
    snprintf(line, sizeof line, "com_ab_new %s", id ? id->domain : "-");
    session_fake::state().calls.emplace_back(line);
}
void com_ab_open() { rec("com_ab_open", nullptr); }
void com_ab_delete() { rec("com_ab_delete", nullptr); }
int32_t com_ab_cm() { return state().call_mode; }
int32_t com_ab_mm() { return state().message_mode; }
void com_ab_log_connect(T_Uc* uc, int32_t answer) { rec("com_ab_log_connect", uc, answer); }
T_TreeNd* com_ab_insert_blocked(T_Uc* uc)
{
    rec("com_ab_insert_blocked", uc);
    return nullptr;
}
T_TreeNd* com_ab_insert_people(T_Uc* uc)
{
    rec("com_ab_insert_people", uc);
    return nullptr;
}
void com_ab_open_archive(T_Uc* uc) { rec("com_ab_open_archive", uc); }
uint32_t com_ab_log_message(T_Uc* uc, const T_Cmh* cmh, const char* text, int32_t direction)
{
    state().archived.emplace_back(text ? text : "-");
    rec("com_ab_log_message", uc, direction, cmh ? static_cast<long>(cmh->count) : 0);
    return 1;
}
int32_t com_ab_get_save_title(T_Uc*, char* text, int32_t size)
{
    strncpyn(text, state().save_title.c_str(), size);
    return state().save_offered ? 1 : 0;
}
void com_ma_load_uc_chat(T_Uc* uc, T_TreeNd*, int32_t count, int32_t open) { rec("com_ma_load_uc_chat", uc, count, open); }
void com_ma_load_uc_unread(T_Uc* uc) { rec("com_ma_load_uc_unread", uc); }
int32_t com_ab_accept_no_pin_get() { return session_fake::state().accept_no_pin ? 1 : 0; }

// The media engine's own endpoint: a fixed private address and port.
bool RFP_GetEP(uint32_t* address, uint16_t* port)
{
    *address = 0x0A000001;
    *port = 9940;
    return true;
}
// The network layer stays out of the session tests.
bool PIO_addr_is_loopback(uint32_t address) { return (address >> 24) == 127; }
void VT_com_display_message(int32_t, int32_t, int32_t, const char*, uint32_t, const char* text)
{
    std::string line = "VT_com_display_message ";
    session_fake::state().calls.push_back(line + text);
}
// The servers' logons the core's connect-request dispatch reaches. Session
// tests never deliver one.
int32_t uds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t*)
{
    return 1;
}
int32_t cim_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t*)
{
    return 1;
}
int32_t cds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t*)
{
    return 1;
}
void com_ma_delete_ft(T_Uc* uc, uint32_t tree_id, uint32_t ft_id) { rec("com_ma_delete_ft", uc, tree_id, ft_id); }
void com_ab_update_unread_display(T_Uc* uc) { rec("com_ab_update_unread_display", uc, uc ? uc->avm_unplayed : 0); }
