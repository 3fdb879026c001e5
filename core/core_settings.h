// Values of the communications core that the build chooses, kept in one
// place with their defaults: the request keys shared with the user-directory
// server (account creation, provisional users), the key of the hardware
// hash, the service domain, the host-name prefix, the two partner host names
// and the password the administrator tools give an account created without
// one. Keys and the password never reach a log line. Set them (if at all)
// before the core starts; main thread.
#pragma once
#include <cstdint>

constexpr uint32_t CORE_KEY_BYTES = 16;
constexpr int32_t CORE_NAME_MAX = 63;   // characters of a name setting

// 16-byte keys shared with the user-directory server.
const uint8_t* core_create_account_key();
void core_set_create_account_key(const uint8_t key[CORE_KEY_BYTES]);
const uint8_t* core_provisional_user_key();
void core_set_provisional_user_key(const uint8_t key[CORE_KEY_BYTES]);
const uint8_t* core_enet_hash_key();
void core_set_enet_hash_key(const uint8_t key[CORE_KEY_BYTES]);

// Names: a setter copies at most CORE_NAME_MAX characters (a longer text is
// refused, 0, and the setting keeps its value); 1 when stored.
const char* core_service_domain();       // also the default domain of new identities
int32_t core_set_service_domain(const char* text);
const char* core_host_prefix();          // a label and its dot, put before a domain
int32_t core_set_host_prefix(const char* text);
const char* core_partner_host_kept();    // looked up unchanged
int32_t core_set_partner_host_kept(const char* text);
const char* core_partner_host_domain();  // looked up as the service domain
int32_t core_set_partner_host_domain(const char* text);
const char* core_admin_default_password();
int32_t core_set_admin_default_password(const char* text);
