// Who the user is: the identity record T_Identity (g_myID), kept sealed in
// the identity file "myid" of the client folder, the null identity that
// stands in before anyone logged on, the update of the identity from the
// tickets the services issue, and the name of the per-user folder. The
// stored record is 412 bytes, packed field by field (layout in
// com_identity.cpp). Main thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

struct T_Ticket;
struct T_Service;

constexpr uint32_t kIdentityStored = 412;
constexpr int32_t kIdNames = 8;
constexpr uint8_t kIdCmmDefault = 66;   // call mode 2, message mode 0, a code asked for

enum : uint32_t {
    kIdFlagProfileAccess = 0x40,
    kIdFlagGuest = 0x80,
};

// The identity file's kinds: plain, and sealed under the identity-file key.
enum : uint32_t {
    kIdKindPlain = 1,
    kIdKindSealed = 2,
};

struct T_Identity {
    uint8_t remember_domain;
    char domain[32];
    uint8_t remember_user;
    uint8_t name_count;           // account names
    T_UName logon_name;           // a guest's nickname
    T_UName names[kIdNames];      // a guest's first is the host's name
    uint8_t name_index;           // the name in use
    uint8_t cmm[kIdNames];        // contact mode per account name
    uint8_t remember_password;
    char password[65];
    char email[65];
    uint8_t reserved1[14];
    char folder[24];              // the per-user folder's name
    uint8_t reserved2[3];
    uint32_t domain_id;
    uint32_t account_id;
    uint32_t flags;               // as the ticket gives it, every bit kept
    uint8_t delete_local;         // asked for by the logon dialog
    uint8_t delete_local_armed;   // armed by a successful presence logon
    uint8_t guest_logon;          // set by the logon dialog
    uint8_t dialog_option;        // kept for the logon dialog
};

extern T_Identity g_myID;
extern T_Identity g_null_id;
// Local seconds at which the account was made (from the last ticket).
extern uint32_t g_com_create_date;

// The stored form, field by field.
void com_id_store(uint8_t out[kIdentityStored], const T_Identity* id);
void com_id_unstore(T_Identity* id, const uint8_t in[kIdentityStored]);

void com_client_init_id(T_Identity* id);
// 1 when "myid" supplied the record, else 0 (the defaults).
int32_t com_client_load_id(T_Identity* id);
void com_client_save_id(const T_Identity* id);
void com_client_make_null_id(T_Identity* id);
// After a ticket-granting ticket or a presence logon; saves the identity.
void com_client_update_id(const T_Ticket* ticket, T_Service* sv);

void com_folder_set(const T_Ticket* ticket, T_Identity* id);
// 1 for a valid per-user folder name: at most 22 characters, only
// letters, digits, "-" and "_".
int32_t com_folder_valid(const char* name);
