// The icon cache: each contact's small picture in the per-user record
// database "icons", in two sizes, 20 x 15 for the address book and place
// lists and 40 x 30 for larger views. The size written last is the
// authoritative copy; the other is derived from it when asked for. Records
// are lent (reference counted) and written back at the last return when a
// holder changed them. Main thread only.
#pragma once
#include <cstdint>

#include "core/uc_calls.h"

// Icon record (3,012 bytes, big-endian):
//    0     4  account id
//    4     4  domain id
//    8     1  name index
//    9     1  1: the 40 x 30 pixels are authoritative, 0: the 20 x 15
//   10     2  zero
//   12   600  20 x 15 pixels, 16-bit 0RRRRRGGGGGBBBBB, 15 rows of 40 bytes
//  612  2400  40 x 30 pixels, 30 rows of 80 bytes
inline constexpr uint32_t kUiconVersion = 1;
inline constexpr uint32_t kUiconSize = 3012;
inline constexpr uint32_t kUiconOffAuth = 9;
inline constexpr uint32_t kUiconOffSmall = 12;
inline constexpr uint32_t kUiconOffLarge = 612;
inline constexpr int32_t kUiconSmallW = 20, kUiconSmallH = 15;
inline constexpr int32_t kUiconLargeW = 40, kUiconLargeH = 30;
inline constexpr int32_t kUiconLargeRow = 80;   // bytes per row of the 40 x 30 pixels

// A lent icon record: its stored bytes (kUiconSize), then the bookkeeping.
typedef uint8_t T_Uicon;

bool uicon_db_new(const char* user_folder);
void uicon_db_delete();

T_Uicon* uicon_db_select(uint32_t domain_id, uint32_t account_id, uint8_t name_index);
T_Uicon* uicon_db_create(uint32_t domain_id, uint32_t account_id, uint8_t name_index);
T_Uicon* uicon_get_uc(const T_Uc* uc);

uint8_t* uicon_get_bits(T_Uicon* icon);
uint8_t* uicon_get_bits_30x40(T_Uicon* icon);
void uicon_set_30x40(T_Uicon* icon);
void uicon_return_bits(T_Uicon* icon, bool changed);
void uicon_db_update(T_Uicon* icon, bool now);
void uicon_db_return(T_Uicon* icon);

void uicon_dbkey(uint32_t domain_id, uint32_t account_id, uint8_t name_index, uint32_t key[3]);
void uicon_dbkeyf(const T_Uicon* icon, uint32_t key[3]);

void uicon_double(T_Uicon* icon);
void uicon_halve(T_Uicon* icon);
