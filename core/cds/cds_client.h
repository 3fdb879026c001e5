// The place-directory (CDS) client's entry points that the core's life
// cycle calls: the logon and the key of the user's home place. Main thread.
#pragma once
#include <cstdint>

struct T_Transaction;
struct T_Uc;

// Queues the place-directory logon (a caller transaction and its
// prerequisite step, or none and 0); 0 when it cannot be queued.
int32_t cds_home_logon_begin(T_Transaction* caller, int32_t step);
// Sets the calling-code key of a node (4 bytes, or none); 0 when not queued.
int32_t cds_set_node_key_begin(uint32_t node_id, const uint8_t* key);
// Fetches a contact's calling code from the place directory before the
// waiting request goes on (its prerequisite step); 0 when not queued.
int32_t cds_get_pin_begin(T_Uc* uc, T_Transaction* waiting, int32_t step);
