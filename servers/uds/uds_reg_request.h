// The sealed registration request (statement 48) as this server reads it:
// opened under the provisional-user request key that clients and server
// share (a setting of the core). Kept apart from the store's headers, whose
// provisional-user record has the same name as the statement's field set.
// Main thread.
#pragma once
#include <cstdint>

struct T_UdsRegRequest {
    char domain[32];
    char name[16];
    char email[65];
    uint8_t machine_id[8];
    uint8_t notify;
    uint8_t request_type;   // 0 register, 1 recover the password, 2 register an assistant
};

enum : uint8_t {
    kUdsReg_Register = 0,
    kUdsReg_Recover = 1,
    kUdsReg_Assistant = 2,
};

// kUds_Ok with rq filled, kUds_BadSum when the checksum differs,
// kUds_Malformed when a field runs past the body.
int32_t uds_open_reg_request(const uint8_t* body, uint32_t length, T_UdsRegRequest* rq);
