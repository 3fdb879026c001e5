// Defaults of the core's build settings. The three keys must equal the
// user-directory server's; a deployment that changes one changes it for
// every client and server at once.
#include "core/core_settings.h"

#include <cstring>

namespace {

// Holds the adjustable keys and names in file-local storage that starts with defaults, and gives
// each a getter and a setter. Getters return pointers into that storage, so a pointer taken
// earlier shows what a later setter writes. Key setters overwrite all 16 bytes, while name setters
// share set_name, which checks the length before it touches the setting.
uint8_t g_create_account_key[CORE_KEY_BYTES] = {0x6b, 0x21, 0xd0, 0x8e, 0x37, 0xa4, 0x52, 0x19,
                                                0xc3, 0x7e, 0x0f, 0x95, 0x48, 0xba, 0x2d, 0x61};
uint8_t g_provisional_user_key[CORE_KEY_BYTES] = {0x14, 0x9c, 0x5a, 0xe2, 0x73, 0x08, 0xbd, 0x46,
                                                  0x91, 0x2f, 0xc8, 0x6d, 0x03, 0xf7, 0x58, 0xae};
uint8_t g_enet_hash_key[CORE_KEY_BYTES] = {0xa7, 0x3c, 0x62, 0x1d, 0xf0, 0x85, 0x4e, 0x29,
                                           0xdb, 0x16, 0x7a, 0xc5, 0x30, 0x9e, 0x0b, 0x54};

// The extra byte holds the NUL, so the longest name, 63 characters, fills all 64 bytes.
struct NameSetting {
    char text[CORE_NAME_MAX + 1];
};

NameSetting g_service_domain{"dornak.net"};
NameSetting g_host_prefix{"dir."};
NameSetting g_partner_kept{"directory.partner-one.net"};
NameSetting g_partner_domain{"directory.partner-two.net"};
NameSetting g_admin_password{"dornak-welcome"};

int32_t set_name(NameSetting* s, const char* text)
{
    if (text == nullptr) return 0;
    // The scan stops after 64 bytes, however long the text is. With 63 characters the NUL lands in
    // the last byte; with 64 or more n is 64 and the text is refused. An empty text passes and is
    // stored as an empty name.
    size_t n = strnlen(text, CORE_NAME_MAX + 1);
    if (n > static_cast<size_t>(CORE_NAME_MAX)) return 0;
    memcpy(s->text, text, n);
    s->text[n] = '\0';
    return 1;
}

}  // namespace

const uint8_t* core_create_account_key() { return g_create_account_key; }
// key must point to 16 readable bytes; they are copied, so the caller keeps its own buffer.
void core_set_create_account_key(const uint8_t key[CORE_KEY_BYTES])
{
    memcpy(g_create_account_key, key, CORE_KEY_BYTES);
}
const uint8_t* core_provisional_user_key() { return g_provisional_user_key; }
void core_set_provisional_user_key(const uint8_t key[CORE_KEY_BYTES])
{
    memcpy(g_provisional_user_key, key, CORE_KEY_BYTES);
}
const uint8_t* core_enet_hash_key() { return g_enet_hash_key; }
void core_set_enet_hash_key(const uint8_t key[CORE_KEY_BYTES])
{
    memcpy(g_enet_hash_key, key, CORE_KEY_BYTES);
}

const char* core_service_domain() { return g_service_domain.text; }
int32_t core_set_service_domain(const char* text) { return set_name(&g_service_domain, text); }
const char* core_host_prefix() { return g_host_prefix.text; }
int32_t core_set_host_prefix(const char* text) { return set_name(&g_host_prefix, text); }
const char* core_partner_host_kept() { return g_partner_kept.text; }
int32_t core_set_partner_host_kept(const char* text) { return set_name(&g_partner_kept, text); }
const char* core_partner_host_domain() { return g_partner_domain.text; }
int32_t core_set_partner_host_domain(const char* text) { return set_name(&g_partner_domain, text); }
const char* core_admin_default_password() { return g_admin_password.text; }
int32_t core_set_admin_default_password(const char* text) { return set_name(&g_admin_password, text); }
