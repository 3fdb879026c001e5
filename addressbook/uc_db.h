// The contacts database: every contact's record in the per-user record
// database "addresses", lent to whoever needs it (core/uc_calls.h declares
// the lookups the core makes), the active list of at most 64 records that
// take part in sessions, the missed-contacts list and the blocked machine
// ids ("blocked"). Opened with the user session and closed with it. Main
// thread only.
#pragma once
#include <cstdint>

#include "addressbook/uc_record.h"
#include "core/uc_calls.h"

inline constexpr int32_t kUcActiveMax = 64;
inline constexpr int32_t kUcKeyWords = 13;   // the name key: 52 bytes
inline constexpr uint32_t kUcBlockedVersion = 4;
inline constexpr uint32_t kUcBlockedSize = 20;

// Opens both databases in user_folder (a colon path ending in ':'); the
// images path is where the contact pictures go. false when the contacts
// file cannot be opened or the active list not made.
bool uc_db_new(const char* user_folder, const char* images_path, uint32_t own_account);
// Releases every active record (the sessions first), closes both databases.
void uc_db_delete();

bool uc_db_name_insert(const char* domain, const T_UName* user);

T_Uc* uc_db_active_next(int32_t* index);
bool uc_db_active_insert(T_Uc* uc);
void uc_db_active_remove(T_Uc* uc);
void uc_db_active_dirty();
void uc_db_active_cleanup();
// One past the highest used slot of the active list.
int32_t uc_db_active_end();

void uc_db_missed_insert(const char* domain, const T_UName* user);
T_UcMissed* uc_db_missed_next(T_UcMissed* entry, bool remove);

bool uc_db_mid_is_blocked(bool insert, const T_Uc* uc);
void uc_db_mid_remove_block(const T_Uc* uc);

// Contacts counted at load with unread text or waiting audio/video messages.
int32_t uc_db_unread_total();
// The images folder given to uc_db_new, "" while closed.
const char* uc_db_images_path();
// The name key of a contact (kUcKeyWords words).
void uc_db_key(const char* domain, const T_UName* user, uint32_t key[kUcKeyWords]);
