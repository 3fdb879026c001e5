// "user_settings": loaded when a session opens, saved when it closes.
#include "session/user_settings.h"

#include <cstdio>
#include <cstring>

#include "platform/file_path.h"

namespace {

// Keeps one settings record in memory beside the path it is saved to. Loading resets both before
// it looks at the file, so a missing or unreadable file leaves encryption off. The setter changes
// only the record, which reaches the disk at the next save.
constexpr int32_t kOffEncrypt = 4;
constexpr char kUserSettingsName[] = "user_settings";

T_UserSettings g_settings{};
char g_path[256] = "";   // folder + name, empty while none is remembered

}  // namespace

void com_user_settings_init(T_UserSettings* settings) { *settings = T_UserSettings{}; }

void com_user_settings_load(const char* folder)
{
    com_user_settings_init(&g_settings);
    g_path[0] = '\0';
    if (folder == nullptr) return;
    int n = snprintf(g_path, sizeof g_path, "%s%s", folder, kUserSettingsName);
    // snprintf returns the length it wanted, so 256 or more means the path was cut. It is then
    // forgotten, or a later save would write under the wrong name.
    if (n < 0 || n >= static_cast<int>(sizeof g_path)) {
        g_path[0] = '\0';
        return;
    }
    if (!db_os_file_exists(g_path)) return;
    int32_t ref = db_os_file_open_read(g_path);
    if (ref < 0) return;
    uint8_t b[kUserSettingsBytes];
    // Any non-zero byte counts as on.
    if (db_os_file_read(ref, b, sizeof b)) g_settings.encrypt = b[kOffEncrypt] != 0 ? 1 : 0;
    db_os_file_close(ref);
}

void com_user_settings_save()
{
    if (g_path[0] == '\0') return;
    uint8_t b[kUserSettingsBytes] = {};
    b[kOffEncrypt] = g_settings.encrypt;
    int32_t ref = db_os_file_exists(g_path) ? db_os_file_open(g_path) : db_os_file_create(g_path);
    if (ref < 0) return;
    db_os_file_write_at(ref, b, sizeof b, 0);
    db_os_file_close(ref);
}

bool com_user_settings_encrypt_get() { return g_settings.encrypt != 0; }
void com_user_settings_encrypt_set(bool on) { g_settings.encrypt = on ? 1 : 0; }
