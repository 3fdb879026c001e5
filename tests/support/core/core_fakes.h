// Recording fakes of the layers above the core: the servers' logons, the
// peer sessions, the address book and places model, the contacts database,
// the shell's dialogs and preferences, and the chat windows. Main thread
// only. Every call of a neighbour is recorded as one line, its name and key
// arguments ("com_ui_logon_complete 0 33"); where the core needs an answer
// the fake gives the thinnest real one: contacts in memory, lent and given
// back; preferences records in files under the preferences volume; the
// user-to-user key through an authority-key table when one is set. The
// core's unit tests also link the double of its transport glue
// (tests/support/core/ttp/); programs that run the real transport link
// these libraries alone. The fakes come in three libraries (one per
// neighbour): dk_support_core (everything but the two below),
// dk_support_core_contacts (core/contacts/: the contacts database) and
// dk_support_core_ab (core/ab/: the address book and places model); the
// records and settings below are shared by all three.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/com_ttp.h"

struct T_AkLu;
struct T_Uc;

namespace core_fake {

// Neighbours above.
struct LogonCall {
    int service;                 // 1, 2, 4 or 5
    T_ComTtpTc* tc;
    uint32_t length;             // data to end
};
extern std::vector<LogonCall> logons;
extern int32_t logon_result;     // what every logon handler returns
extern int32_t status_updates;   // ui_com_server_status_update calls

// Sees each logon's connect request first; false refuses it.
extern std::function<bool(int service, T_TtpMsg* msg, const uint8_t* data, const uint8_t* end)> on_logon;
// The reply accepted logons send (none when empty or when it does not fit).
extern std::vector<uint8_t> logon_reply;
// What accepted logons do to their record: set this handler on it (none: leave it).
extern T_ComTtpHandler logon_handler;

// Every other call, one line each, in order; on_call (when set) sees each
// line as it is recorded.
extern std::vector<std::string> calls;
extern std::function<void(const std::string&)> on_call;
// Lines that begin with the name followed by a blank or the end.
int count(const std::string& name);
// The last such line, "" when none.
std::string last(const std::string& name);

// Answers the fakes give.
extern uint8_t ab_cmm;            // com_ab_cmm_get
extern int32_t online_status;     // com_ab_get_online_status
extern uint32_t home_node;        // com_pl_get_home_node
extern int32_t logon_open;        // com_logon_is_open
extern int32_t in_background;     // com_get_in_background
extern int32_t confirm;           // ui_com_confirm_dlg
extern bool encrypt_messages;     // com_user_encrypt_get
extern T_AkLu* ak_lu;             // com_user_ak_lu_save_key stores into it when set
extern int32_t connect_answer;    // com_user_connect_request (2: ring)
extern int32_t file_answer;       // com_user_file_request (1: accept)
extern bool ppx_accept;           // com_user_ppx_accept_ppx_client
extern bool cc_open;              // CC_com_remote_open gives a record (else none)
// Sees the contact of each com_user_logon, after its line is recorded.
extern std::function<void(T_Uc*)> on_user_logon;
// The address book's administrator commands, when a test sets them.
extern std::function<int32_t(const char* line, const char** rest)> admin_parse;
extern std::function<int32_t(int32_t command, const char* argument)> admin_command;
// Chat tabs opened (av_UI_ChatOutputNew), by node id; tab i + 1 is entry i.
extern std::vector<uint32_t> chat_tabs;
// com_pl_load_parent finds an entry for every tree id but this one.
extern uint32_t unknown_tree;
// com_ab_settings_join_alert_get.
extern int32_t join_alert;
// The last password handed to com_set_invite_pass ("" for none).
extern std::string invite_pass;

// Contacts in memory: each has a lend count; uc_db_return_uc gives one back.
struct Contact {
    std::unique_ptr<T_Uc> uc;
    int lent;
    bool active;
};
extern std::vector<Contact> contacts;
// Lends that were never given back (name_select lends only).
int outstanding_lends();

// Clears the records and restores the outcomes.
void reset();

}  // namespace core_fake
