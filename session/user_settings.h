// The per-user settings file "user_settings" (the stored encryption
// preference) and the two figures the presence logon reads through the
// sessions. Main thread only.
#pragma once
#include <cstdint>

#include "core/session_calls.h"

constexpr int32_t kUserSettingsBytes = 8;

// "user_settings", 8 bytes, big-endian:
//   0  4  0
//   4  1  encryption preference: 1 on, 0 off
//   5  3  0
struct T_UserSettings {
    uint8_t encrypt;
};

void com_user_settings_init(T_UserSettings* settings);
// Clears the record; with a folder, remembers folder + "user_settings" and
// reads the file if it holds 8 bytes.
void com_user_settings_load(const char* folder);
// Writes the record to the remembered path; nothing without one.
void com_user_settings_save();
bool com_user_settings_encrypt_get();
void com_user_settings_encrypt_set(bool on);
