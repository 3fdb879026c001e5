// Statement 49, the registration server's notice of a provisional user:
// the sealed confirmation body behind its header. Kept apart from the
// store's headers, whose provisional-user record has the same name as the
// client's registration field set. Main thread.
#pragma once
#include <cstdint>

struct T_UdsConfirmFields {
    uint8_t state;
    const char* domain;
    const char* name;
    const char* email_pass;   // empty: sent as "000000"
    const char* user_pass;    // empty: sent as "000000"
    const char* email;
    uint32_t address;         // IPv4, host order
    uint32_t user_word;
    uint8_t notify;
};

// The whole statement into buf, sealed under key; its length, or 0 when it
// does not fit.
uint32_t uds_compose_confirm_puser(const T_UdsConfirmFields* f, const uint8_t key[16], uint8_t* buf,
                                   uint32_t room);
