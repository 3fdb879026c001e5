// The statements that name the user behind a recorded section: the service
// statement written before it and the record-id statement (43, or 50 for
// the addressee of a message), sealed with the keyed checksum, and the walk
// over the statements of a statement record. Pure packing and unpacking;
// the checksum needs the security layer (sec_init). Main thread.
#pragma once
#include <cstdint>

#include "platform/uname.h"

constexpr uint32_t kAvfStHead = 4;   // type, flag, body length u16
enum : uint8_t {
    kAvfSt_Service = 2,
    kAvfSt_RecordId = 43,
    kAvfSt_RecordIdTo = 50,
};
// Bytes of the body a reader checksums at most.
constexpr uint32_t kAvfRecordIdCheckMax = 256;
constexpr int kAvfDisplayMax = 32;

// Record-id body:
//   0   4  domain id
//   4   4  account id
//   8  20  user name (T_UName); with the hide option its calling code is 0
//  28   1  user flag byte
//  29   n  display name, NUL-terminated, at most 32 characters
//          padding to 4
//   c   4  checksum over bytes 0..c-1
//  c+4  1  picture-size code 2, 3 or 4
//          padding to 4
struct T_AvfRecordId {
    uint32_t domain_id;
    uint32_t account_id;
    T_UName user;
    uint8_t flag;
    char display[kAvfDisplayMax + 1];
    uint8_t code;
    bool checked;   // the body held a checksum and it matched
};

// The service statement; its length, or 0 when room is short.
uint32_t avf_compose_service(uint8_t* out, uint32_t room);
// A record-id statement of the given type (43 or 50), head included; its
// length, or 0 when room is short or the checksum could not be made.
uint32_t avf_compose_record_id(uint8_t* out, uint32_t room, uint8_t type, const T_AvfRecordId* id, bool hide);
// Reads a record-id body. False when it is too short for the fields up to
// the display name. A checksum that does not match makes both ids 0 and both
// names "Unknown"; a code outside 2..4 becomes 2.
bool avf_parse_record_id(const uint8_t* body, uint32_t length, T_AvfRecordId* out);

// The next statement of a statement record at *p: its type, flag and body.
// False at the end, or when a statement runs past it (the walk then ends).
struct T_AvfStatement {
    uint8_t type;
    uint8_t flag;
    uint16_t length;
    const uint8_t* body;
};
bool avf_next_statement(const uint8_t** p, const uint8_t* end, T_AvfStatement* st);
