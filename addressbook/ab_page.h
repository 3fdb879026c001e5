// What the address book's pages offer the lower half of the address book.
// Main thread only.
#pragma once

#include "core/uc_calls.h"

// Shows the contact's new icon on its address-book row.
void com_ab_update_uc_icon(T_Uc* uc);
