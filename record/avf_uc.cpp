// Record-id statements and the replay of recorded statements. A recording's
// names are not authenticated (the keyed checksum is no signature), so the
// replay acts only through the handlers that ask the user, a record id
// fills ids only into a contact that this playback itself created (a
// contact the user already had keeps its own), and a contact with a live
// connection is never bound: its call and transfers stay as they are, and
// what the file names it plays without a contact.
#include "record/avf_uc.h"

#include <cstring>

#include "core/com_identity.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "platform/log.h"
#include "platform/uname.h"
#include "record/avf_record.h"
#include "record/avf_record_id.h"
#include "record/window_calls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/later_calls.h"
#include "session/screen_calls.h"
#include "session/screen_share.h"
#include "session/user_connections.h"
#include "session/user_session.h"

uint8_t g_com_avf_hide_address = 0;
T_Uc* uc_playout = nullptr;
T_Uc* g_uc_playout_to_uc = nullptr;
uint32_t uc_record_tkd_account = 0;
uint32_t uc_record_tku_account = 0;

namespace {

const char kDisconnected[] = "Disconnected";

// Contacts the running playback created; only these take ids from the file.
constexpr int kCreatedMax = 32;
T_Uc* g_created[kCreatedMax];
int g_created_count = 0;

bool created_here(const T_Uc* uc)
{
    for (int i = 0; i < g_created_count; i++)
        if (g_created[i] == uc) return true;
    return false;
}

void id_of(const T_Uc* uc, T_AvfRecordId* id)
{
    *id = T_AvfRecordId{};
    if (uc) {
        id->domain_id = uc->did.domain_id;
        id->account_id = uc->uid.account_id;
        id->user = uc->uid.name;
        id->flag = uc->uid.name_index;
        strncpy(id->display, uc->did.name, kAvfDisplayMax);
        return;
    }
    const int index = g_myID.name_index < kIdNames ? g_myID.name_index : 0;
    id->domain_id = g_myID.domain_id;
    id->account_id = g_myID.account_id;
    id->user = g_myID.names[index];
    id->flag = g_myID.name_index;
    strncpy(id->display, g_myID.domain, kAvfDisplayMax);
}

// The rest of the record from st on goes to a handler for the playout
// connection; without one the item is only logged.
bool hand_over(uint8_t type, const uint8_t* from, const uint8_t* end)
{
    if (!uc_playout) {
        ttp_os_log("USER_ST_FILE no uc_playout\n");
        return false;
    }
    ui_browser_open_if_closed();
    if (type == 44 || type == 45 || type == 46) com_user_screen_proc_request(nullptr, nullptr, uc_playout, from, end);
    else com_user_proc_request_ft(nullptr, nullptr, uc_playout, from, end);
    return true;
}

T_CC* bind_record_id(const T_AvfRecordId* id)
{
    ttp_os_log("com_avf_read_statement record_id %s %s\n", id->display, id->user.name);
    T_Uc* uc = g_uc_playout_to_uc;
    g_uc_playout_to_uc = nullptr;
    if (uc_live(uc)) {
        ttp_os_log("com_avf_read_statement %s is connected: played apart\n", uc->uid.name.name);
        uc = nullptr;
    } else if (!uc) {
        uc = com_user_open_avf_uc(id->display, &id->user, id->code);
        if (uc && created_here(uc)) {
            if (!uc->did.domain_id) uc->did.domain_id = id->domain_id;
            if (!uc->uid.account_id) uc->uid.account_id = id->account_id;
        }
    }
    // What follows belongs to the user named here, never to one bound before.
    uc_playout = uc;
    return uc ? uc->cc : nullptr;
}

}  // namespace

int32_t com_avf_write_record_id(T_Uc* uc, int32_t with_service, uint8_t code, int32_t to)
{
    uint8_t buf[128];
    uint32_t n = 0;
    if (with_service) n = avf_compose_service(buf, sizeof buf);
    T_AvfRecordId id;
    id_of(uc, &id);
    id.code = code;
    const uint32_t m = avf_compose_record_id(buf + n, sizeof buf - n, to ? kAvfSt_RecordIdTo : kAvfSt_RecordId, &id,
                                             g_com_avf_hide_address != 0);
    if (m == 0 || (with_service && n == 0)) return 0;
    if (!avf_record_statement(buf, n + m)) return 0;
    // Only an id that reached the file counts as the last one recorded.
    if (!to) {
        uc_record_tkd_account = id.domain_id;
        uc_record_tku_account = id.account_id;
    }
    return 1;
}

void com_user_update_record_id(void* who)
{
    T_Uc* uc = static_cast<T_Uc*>(who);
    T_AvfRecordId id;
    id_of(uc, &id);
    if (id.domain_id == uc_record_tkd_account && id.account_id == uc_record_tku_account) return;
    ttp_os_log("Update record id\n");
    com_avf_write_record_id(uc, 0, 2, 0);
}

void com_user_record_statement(const uint8_t* statement, uint32_t length) { AVF_com_record(statement, length); }

T_CC* com_avf_read_statement(const uint8_t* data, uint32_t length)
{
    T_CC* result = nullptr;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    T_AvfStatement st;
    for (;;) {
        const uint8_t* at = p;
        if (!avf_next_statement(&p, end, &st)) break;
        ttp_os_log("com_avf_read_statement type = %d length = %d total = %d\n", static_cast<int32_t>(st.type),
                   static_cast<int32_t>(st.length), static_cast<int32_t>(length));
        switch (st.type) {
        case kAvfSt_Service:
        case 16:
        case 20: break;
        case 18: ttp_os_log("com_avf_read_statement USER_ST_RFP_DATA\n"); break;
        case 51: ttp_os_log("com_avf_read_statement USER_ST_DATA_KEY\n"); break;
        case 56: ttp_os_log("com_avf_read_statement USER_ST_PIN\n"); break;
        case 57: ttp_os_log("com_avf_read_statement USER_ST_REMOTE_CTRL\n"); break;
        case 58: ttp_os_log("com_avf_read_statement USER_ST_CLIENT_SELECT\n"); break;
        case 21:
        case 22:
        case 25:
        case 26:
        case 38:
        case 39:
        case 48:
        case 44:
        case 45:
        case 46:
            // The handler takes the rest of the record.
            if (hand_over(st.type, at, end)) return result;
            break;
        case kAvfSt_RecordId:
        case kAvfSt_RecordIdTo: {
            T_AvfRecordId id;
            if (!avf_parse_record_id(st.body, st.length, &id)) break;
            if (id.user.name[0] == '"') com_set_guest_pin(id.user.pin, id.account_id);
            if (st.type == kAvfSt_RecordIdTo) {
                ttp_os_log("com_avf_read_statement record_id_to %s %s\n", id.display, id.user.name);
                break;
            }
            result = bind_record_id(&id);
            break;
        }
        default:
            ttp_os_log("com_avf_read_statement unknown request type = %d\n", static_cast<int32_t>(st.type));
            break;
        }
    }
    return result;
}

T_Uc* com_user_open_avf_uc(const char* display, const T_UName* user, uint8_t code)
{
    // Whether the contact existed before this playback decides what the
    // file may fill in.
    T_Uc* known = uc_db_name_select(display, user);
    if (known) uc_db_return_uc(known);
    T_Uc* uc = uc_db_active_get(display, user);
    if (!uc) return nullptr;
    if (uc_live(uc)) {
        ttp_os_log("com_user_open_avf_uc %s is connected: played apart\n", user->name);
        return nullptr;
    }
    if (!known && !created_here(uc) && g_created_count < kCreatedMax) g_created[g_created_count++] = uc;
    if (uc->cc) return uc;
    // The opener hands the record back; the contact keeps it, as every
    // other opener of a contact's record does, so that the section's
    // party binds to it.
    T_CC* cc = CC_com_open_user(uc, user->name, kDisconnected, code);
    uc->cc = cc;
    ttp_os_log("com_user_open_avf_uc cc = %x\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cc)));
    if (!cc) com_user_set_st(uc, kUcst_Idle);
    return uc;
}

void com_cc_avf_open(T_Uc* uc, int32_t)
{
    if (!uc) return;
    // A played party never ends a live connection.
    if (uc_live(uc)) {
        ttp_os_log("com_cc_avf_open %s is connected: left alone\n", uc->uid.name.name);
        return;
    }
    if (uc->st != kUcst_Playout && uc->st != kUcst_Idle) com_user_disconnect_uc(uc, kDisconnected);
    com_user_set_st(uc, kUcst_Playout);
    com_enable_buttons(uc, 0);
}

int32_t com_cc_avf_close(T_Uc* uc)
{
    if (!uc || uc->st != kUcst_Playout) return 0;
    com_user_set_st(uc, kUcst_Idle);
    com_enable_buttons(uc, (uc->pin_flags & kUcPin_Valid) ? 1 : 0);
    if (uc_playout == uc) uc_playout = nullptr;
    return 1;
}

void com_avf_playout_stopped()
{
    for (T_CC* cc = gCCListHead; cc;) {
        T_CC* next = cc->next;
        T_Uc* uc = cc->uc;
        if (uc && uc->st == kUcst_Playout) {
            com_cc_avf_close(uc);
            ttp_os_log("CC_com_close_connect from playout stopped\n");
            CC_com_close_connect(cc, kDisconnected, kCCClose_Keep);
        }
        cc = next;
    }
    uc_playout = nullptr;
    g_uc_playout_to_uc = nullptr;
    g_created_count = 0;
}

void com_avf_playout_to_uc(T_Uc* uc) { g_uc_playout_to_uc = uc; }

void com_avf_record_uc(T_Uc* uc, int32_t on)
{
    if (uc) uc->avf_recorded = on ? 1 : 0;
}

int32_t com_avf_hide_address_get() { return g_com_avf_hide_address; }
void com_avf_hide_address_set(int32_t value) { g_com_avf_hide_address = value ? 1 : 0; }

void com_avf_init(T_Uc*, int32_t)
{
    if (com_user_current_domain()[0]) return;
    ttp_os_log("Activate null user\n");
    com_user_new(&g_null_id);
}

void com_avf_begin_record(int32_t)
{
    if (com_user_screen_continuous_get()) SendScreenSelection(1);
}
