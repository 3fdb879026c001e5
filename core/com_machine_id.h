// The machine identifier the user-directory service issues, kept in the
// 'COMP' record (ID 1000) of the preferences file, 132 bytes:
//     0   4  version, 2
//     4 113  reserved (zero in a new record)
//   117   8  machine identifier
//   125   7  reserved (zero in a new record)
// Main thread.
#pragma once
#include <cstdint>

constexpr uint32_t kCompType = 0x434F4D50;   // 'COMP'
constexpr int16_t kCompId = 1000;
constexpr uint32_t kCompBytes = 132;
constexpr uint32_t kCompVersion = 2;

// The identifier in use (from the record at start-up, from tickets later).
extern uint8_t g_machineID[8];

void com_read_machineID(uint8_t out[8]);
void com_write_machineID(const uint8_t id[8]);
// The identifier in use: copied out, true when either 32-bit half is
// nonzero; and replaced.
bool com_get_machineID(uint8_t out[8]);
void com_set_machineID(const uint8_t id[8]);
void com_load_prefs();
void com_init_prefs();
int32_t com_save_prefs();
