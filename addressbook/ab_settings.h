// The address book's settings file "ab_settings" (tab, modes, online
// status, switches restored at logon and saved at log-off) and the user
// controls: the short list of commands a selected contact's page shows,
// kept as temporary nodes of the small tree "user_ctrls". Main thread only.
#pragma once
#include <cstdint>

#include "db/tree_db.h"

// Settings (12 bytes, big-endian):
//   0 4 version (2)   4 1 tab   5 1 message mode   6 1 call mode   7 1 online
//   8 1 room-join alert   9 1 AV messages without confirmation
//  10 1 show calling codes   11 1 zero
inline constexpr int32_t kAbSettingsSize = 12;
inline constexpr uint32_t kAbSettingsVersion = 2;
enum : uint32_t { kAbsTab = 4, kAbsMm = 5, kAbsCm = 6, kAbsOnline = 7, kAbsJoinAlert = 8, kAbsAvms = 9, kAbsShowPin = 10 };
extern uint8_t g_ab_settings[kAbSettingsSize];
extern T_TreeNd* g_ab_ctrl_root;

// Control ids.
enum : uint16_t { kCtl_Call = 1, kCtl_Open = 2, kCtl_Join = 3, kCtl_Delete = 5, kCtl_Save = 6, kCtl_Send = 7, kCtl_Files = 8 };
inline constexpr uint32_t kCtlId = 6;   // offset of a control's id

void com_ab_settings_init(uint8_t record[kAbSettingsSize]);
void com_ab_settings_load(const char* user_folder);
void com_ab_settings_save(const char* user_folder);
int32_t com_ab_settings_avms_get();
void com_ab_settings_avms_set(int32_t value);
void com_ab_settings_join_alert_set(int32_t value);
void com_ab_new_user_ctrls(const char* user_folder);
void com_ab_delete_user_ctrls();
void com_ab_load_user_ctrls(T_TreeNd* entry);
T_TreeNd* com_ab_insert_ctrl(T_TreeNd* root, T_TreeNd* after, uint16_t id, const char* title);
void com_ab_ctrl_click(T_TreeNd* control);
T_TreeNd* com_ab_close_ctrls();
// The entry whose controls are shown, or null.
T_TreeNd* com_ab_ctrl_parent();
