// The file-transfer options dialog's record (g_fto) and what its choices
// do: pause, resume or cancel an item this user offered; receive, stop or
// delete an item offered to this user; and the contact's receive mode.
// Main thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

struct T_Uc;

struct T_Fto {
    char title[64];
    char explanation[256];
    char choice1[64], choice0[64], choice2[64];
    char mode1[64], mode0[64], mode2[64];
    char ok[64], help[64], cancel[64];
    T_UName contact;
    char domain[32];
    uint32_t id;
    uint32_t kb;
    char name[64];
    uint8_t type;
    uint8_t sent;
    uint8_t allowed;
    uint8_t received_choice;
    uint8_t sent_choice;
    uint8_t receive_mode;
    uint8_t reserved[2];
};
static_assert(sizeof(T_Fto) == 1028, "the options record is 1,028 bytes");

extern T_Fto g_fto;

// Fills g_fto for the item and opens the dialog.
void com_user_fto_open(T_Uc* uc, bool sent, uint8_t status, const char* name, uint32_t id, uint32_t kb, uint8_t type);
// The dialog's OK.
void com_ui_fto_complete(const T_Fto* fto);
// The dialog's help: opens the file-transfer help page.
void com_ui_fto_help();
