// Administrator commands typed into the address book's input line (a line
// that begins with '*'): the keyword table, the argument syntax and the
// request each command queues on the user-directory and place-directory
// services. The command-file runner of the user-directory client uses the
// same parser. Holds no state between commands; main thread only.
#pragma once
#include <cstdint>

// Keyword positions (1-based, the order of the table).
enum : int32_t {
    kAdm_DisableU = 1, kAdm_DisableE, kAdm_Qu, kAdm_Qe, kAdm_DeleteHome, kAdm_Cpu, kAdm_Cu, kAdm_Clu,
    kAdm_ResetPass, kAdm_Fcu, kAdm_Fetch, kAdm_Time, kAdm_ResetEmail, kAdm_Any,
};
inline constexpr int32_t kAdmNameSize = 21, kAdmDomainSize = 32, kAdmPasswordSize = 65, kAdmPathSize = 256,
                         kAdmEmailSize = 65;
inline constexpr int32_t kAdmArgumentMax = 256;

void com_ab_admin_command(const char* text);
int32_t com_ab_parse_create(const char* argument, char* name, char* domain, char* password, char* path,
                            char* email);
// The account-list fields "*fetch" asks for.
uint8_t com_ab_fetch_fields(const char* argument);
