// Requests that ride behind a ticket-granting ticket (statement 18 and the
// sub-requests after it): the presence and place-directory service tickets,
// the home server of another user, password, guest-password and PIN
// changes, the guest password itself, and the administrator envelope
// (uds_admin_srv.h). The ticket is checked against the authority keys and
// the account's ticket cut-off first. Main thread.
#pragma once
#include <cstdint>

#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "transport/com_ttp.h"

struct T_UdsAccount;
struct T_UdsDbtkd;

constexpr uint32_t kUdsSvtLifetime = 432000;   // seconds (5 days)

// Sub-requests and replies.
enum : uint8_t {
    kUdsSt_Skip = 16,
    kUdsSt_GetCimt = 20,
    kUdsSt_GetCdst = 21,
    kUdsSt_ChangePass = 24,
    kUdsSt_ChangePin = 25,
    kUdsSt_Locate = 26,
    kUdsSt_Admin = 27,
    kUdsSt_CimTicket = 30,
    kUdsSt_Location = 32,
    kUdsSt_CdsTicket = 34,
    kUdsSt_ChangeGuestPass = 45,
    kUdsSt_GuestPass = 47,
};

// Accounts that obtained their first presence-service ticket since start.
extern uint32_t g_tgt_suc;

// Statement 18 (body to body_end) and the sub-requests after it up to end.
void uds_proc_auth_user(T_ComTtpTc* tc, const T_ComSt* st, const uint8_t* body, const uint8_t* body_end,
                        const uint8_t* end, uint8_t* reply, uint32_t* reply_length);

// Each handler writes the whole reply (room *reply_length on entry).
void uds_proc_get_cimt(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t);
void uds_proc_get_cdst(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t);
// Encodes a service ticket (statement 30 for a presence class, else 34):
// kUdsR_Ok, or kUdsR_NoFit when it does not fit.
int32_t uds_return_svt(const T_UdsDbtkd* rec, const T_TkUser* user, const T_Svcl* svcl, const T_TkKeyList* keys,
                       const uint8_t s[16], uint8_t* reply, uint32_t* reply_length);
void uds_proc_uls(const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length);
uint32_t uds_return_svcl(const T_Svcl* svcl, uint8_t* reply, uint32_t room);
void uds_proc_get_gpass(uint8_t* reply, uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t);
void uds_proc_change_pass(uint8_t type, const uint8_t* body, const uint8_t* end, uint8_t* reply,
                          uint32_t* reply_length, T_UdsAccount* acc, const T_Ticket* t);
void uds_proc_change_pin(const uint8_t* body, const uint8_t* end, uint8_t* reply, uint32_t* reply_length,
                         T_UdsAccount* acc, const T_Ticket* t);
// The ticket names this account by number and first name, and the account
// is enabled; else logs (with what) and false.
bool uds_ticket_owns(const T_UdsAccount* acc, const T_Ticket* t, const char* what);
