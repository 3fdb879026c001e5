// The logon request a logon document leaves for the logon start: which
// account to log on with, whether in the background, and after how long.
// The documents module of the shell fills it; the logon start of the
// account dialogs takes it and frees it. Main thread only.
#pragma once
#include <cstdint>

struct T_RegConfig {
    char domain[32];
    char user[32];
    char password[65];
    uint8_t kind;
    uint8_t background;
    uint8_t automatic;
    uint32_t wait;   // seconds
    uint32_t due;    // local seconds, set by the logon start
};

// The one request; it counts only while g_com_reg_config_set is true.
extern T_RegConfig g_com_reg_config;
extern bool g_com_reg_config_set;

// Forgets the request, wiping its password.
void com_reg_config_free();
