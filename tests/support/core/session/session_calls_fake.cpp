// Recording fakes of the peer sessions and call control as the core calls
// them (core/session_calls.h), for the programs that run the core without
// dk_session: the core's, the address book's and the servers' tests. The
// client driver links the real sessions instead. Calls are recorded as
// core_fakes.h says; the answers come from its settable state.
#include <cstring>

#include "core/com_service.h"
#include "core/com_state.h"
#include "core/session_calls.h"
#include "core/tkt_ak_lu.h"
#include "core/uc_calls.h"
#include "tests/support/core/core_fake_record.h"
#include "tests/support/core/core_fakes.h"

using namespace core_fake;

// Lets the core run without real peer sessions: a typical call becomes a line in calls through
// rec(), and a fixed value or a core_fake setting goes back. The peer logon instead shares logon()
// with the server fakes and lands in logons. Some functions also act: com_stst() writes to the
// contact, com_user_ak_lu_save_key() fills the test's key table, and com_user_logon() runs a hook
// that may change the contact. Several queries answer without leaving a line.
int32_t com_user_proc_logon(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end,
                            uint8_t* reply, uint32_t* reply_length)
{
    return core_fake::logon(5, tc, msg, data, end, reply, reply_length);
}

T_CC* CC_com_remote_open(T_Uc* uc, T_CC*, const char* name, int32_t kind, const char* status)
{
    rec("CC_com_remote_open", uc, name, kind, status);
    // Only the address matters. It does not point to a real T_CC, so nothing may read through it,
    // and each successful open returns the same one, so two opens cannot be told apart by pointer.
    static char record;   // a call-control record the core only passes on
    return cc_open ? reinterpret_cast<T_CC*>(&record) : nullptr;
}
// The record pointer is written as "obj", or "-" when null, whereas a T_Uc pointer is written as
// the contact's user name.
void CC_com_set_status(T_CC* cc, const char* text) { rec("CC_com_set_status", cc, text); }
void CC_com_sound_connect_log() { rec("CC_com_sound_connect_log"); }
void CC_com_sound_connect_request() { rec("CC_com_sound_connect_request"); }
void CC_com_sound_connect_response_refuse() { rec("CC_com_sound_connect_response_refuse"); }
void CC_com_sound_connect_response_none() { rec("CC_com_sound_connect_response_none"); }
void CC_com_sound_connect_response_error() { rec("CC_com_sound_connect_response_error"); }
void CC_com_sound_message() { rec("CC_com_sound_message"); }
void CC_com_sound_new_join() { rec("CC_com_sound_new_join"); }
void com_connect_button_complete(T_Uc* uc) { rec("com_connect_button_complete", uc); }
void com_enable_buttons(T_Uc* uc, int32_t on) { rec("com_enable_buttons", uc, on); }
int32_t com_get_in_background() { return in_background; }
// Reads the core's own presence state and not a fake setting, so reset() does not change the
// answer.
int32_t com_logged_in() { return g_cim_state.logged_on_once ? 1 : 0; }
bool com_message_button_create(T_Uc* uc, int32_t show, int32_t press, int32_t force)
{
    rec("com_message_button_create", uc, show, press, force);
    return true;
}
void com_message_button_up(T_Uc* uc, int32_t release) { rec("com_message_button_up", uc, release); }
void com_message_node_button_down(int32_t tab) { rec("com_message_node_button_down", tab); }
void com_open_missed() { rec("com_open_missed"); }
// Keeps the status on the contact as a single byte: 258 is recorded as 258 but stored as 2. The
// result is a constant empty string, which the caller must not free.
const char* com_stst(T_Uc* uc, int32_t status)
{
    rec("com_stst", uc, status);
    if (uc) uc->status = static_cast<uint8_t>(status);
    return "";
}
void com_uc_acl_update(T_Uc* uc) { rec("com_uc_acl_update", uc); }
// A null service is recorded as "-" and stores nothing. Otherwise the key is filed under the
// service's host, provided the test has pointed ak_lu at a table; without one, only the line
// remains.
void com_user_ak_lu_save_key(const T_Service* sv)
{
    rec("com_user_ak_lu_save_key", sv ? sv->host : nullptr);
    if (sv && ak_lu) tkt_ak_lu_new_ak(ak_lu, sv->host, 1, sv->uu_key);
}
int32_t com_user_connect_request(T_Uc* uc)
{
    rec("com_user_connect_request", uc);
    return connect_answer;
}
void com_user_connect_response(T_Uc* uc, int32_t kind, int32_t code, const char* text)
{
    rec("com_user_connect_response", uc, kind, code, text);
}
void com_user_delete() { rec("com_user_delete"); }
void com_user_delete_uc(T_Uc* uc) { rec("com_user_delete_uc", uc); }
bool com_user_encrypt_get() { return encrypt_messages; }
int32_t com_user_file_request(T_Uc* uc, uint32_t id)
{
    rec("com_user_file_request", uc, id);
    return file_answer;
}
void com_user_ft_connect_refused(T_Uc* uc, int32_t code) { rec("com_user_ft_connect_refused", uc, code); }
bool com_user_hold_missed(T_Uc*, uint32_t, uint32_t) { return false; }
bool com_user_logon(T_Uc* uc)
{
    rec("com_user_logon", uc);
    // The hook gets the live contact, so a test can alter it before the core goes on. The logon
    // reports success whatever the hook does.
    if (on_user_logon) on_user_logon(uc);
    return true;
}
int32_t com_user_maint() { return 0; }
// Adds the port, shifted to the upper 16 bits, to the address, modulo 2^32: address 0x0A000001
// with port 9940 (0x26D4) gives 0x30D40001. Different endpoints can therefore share an id. A null
// endpoint gives 0.
uint32_t com_user_make_ep_id(const T_TtpEp* ep) { return ep ? ep->address + ep->port * 65536u : 0; }
void com_user_mbr_disconnect(T_Uc* uc) { rec("com_user_mbr_disconnect", uc); }
int32_t com_user_message_request(T_Uc* uc)
{
    rec("com_user_message_request", uc);
    return 0;
}
bool com_user_new(const T_Identity*)
{
    rec("com_user_new");
    return true;
}
// This count and the unread total stay zero even after com_user_recv_cmh() has recorded a message.
int32_t com_user_open_missed_get() { return 0; }
int32_t com_user_unread_total() { return 0; }
bool com_user_ppx_accept_ppx_client(T_Uc* uc, const char* name, const uint8_t*)
{
    rec("com_user_ppx_accept_ppx_client", uc, name);
    return ppx_accept;
}
// The size is spelled out because an array parameter is really a pointer, so sizeof code would not
// give 16.
void com_user_ppx_access_code(uint8_t code[16], const char*, const char*) { memset(code, 0, 16); }
int32_t com_user_ppx_get_home_addr(int32_t value) { return value; }
void com_user_ppx_set_default(const char* user_name, const char*) { rec("com_user_ppx_set_default", user_name); }
// The text is recorded up to its zero byte whatever size says, and the message header is left out
// of the line.
void com_user_recv_cmh(T_Uc* uc, const T_Cmh*, const char* text, int32_t size, int32_t flag, int32_t hold)
{
    rec("com_user_recv_cmh", uc, text, size, flag, hold);
}
void com_user_rollover(T_Uc* uc) { rec("com_user_rollover", uc); }
void com_user_rollover_complete(T_Uc* uc) { rec("com_user_rollover_complete", uc); }
void com_user_server_reachable() { rec("com_user_server_reachable"); }
void com_user_trans_delete() { rec("com_user_trans_delete"); }
void com_user_translate_status(char*) {}

// Configuration documents: the public endpoint and profile access.
bool com_clt_get_public_ip(T_TtpEp*) { return false; }
void com_profile_access_activate(int32_t on) { rec("com_profile_access_activate", on); }
// The delayed logon, the message player and the call statistics.
int32_t com_delayed_logon(int32_t value) { return value; }
void com_user_avm_play_stop(T_Uc* uc) { rec("com_user_avm_play_stop", uc); }
// Fills the whole block, so callers get the same statistics on each run; the caller must supply
// all 48 bytes.
void com_user_uu_stats(uint8_t out[48]) { memset(out, 0, 48); }
