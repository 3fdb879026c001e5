// What a logon or bookmark document asks for that can only happen once the
// user is logged on (a place path to open, users to put into the address
// book, a user to call), kept here until the logon runs them; and the
// client's small settings: profile-page access, joining a user's home, the
// local host-name override and the configured public endpoint. The core
// calls the rest through core/session_calls.h and the address book through
// addressbook/session_calls.h. Main thread only.
#pragma once
#include <cstdint>

#include "addressbook/session_calls.h"
#include "core/session_calls.h"

struct T_Uc;

// Limits of the stored requests (characters, without the NUL).
constexpr int32_t kCfgOpenPathMax = 255;
constexpr int32_t kCfgInsertUsers = 64;
constexpr int32_t kCfgInsertUserMax = 20;   // name.pin
constexpr int32_t kCfgCallPathMax = 31;
// The '#' of a host override counts only before this position.
constexpr int32_t kCfgLocalDnsHashMax = 31;

// Runs the stored place path after logon; false (the request kept) while
// not logged on.
bool com_cfg_proc_open_path();
// Addresses stored so far (0 once run or cleared).
int32_t com_cfg_insert_user_count();
// The call request ("" with 0 clears it) and its run after logon.
void com_cfg_set_call_path(const char* user_address, int32_t connect);
void com_cfg_get_call_path(char out[kCfgCallPathMax + 1], int32_t* connect);

// Profile pages: the own page without a contact, else the contact's; only
// while the switch is on.
void com_profile_access(T_Uc* uc);
int32_t com_profile_access_active();

// "host#address": the service host of that host part resolves to address
// without a name lookup. The '#' in text becomes a NUL. Nothing happens
// when the '#' is missing or at position 31 or later.
void com_set_local_dns(char* text);

// The public endpoint a configuration document gives (address 0: none).
void com_clt_set_public_ip(uint32_t address, uint16_t port);

// The profile-page request behind com_profile_access (which the session
// tests' recording fake may take the place of).
void cfg_profile_access(T_Uc* uc);
