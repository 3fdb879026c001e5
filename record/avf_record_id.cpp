// Record-id and service statements: packed field by field, sealed with the
// keyed checksum, read back with every field bounded by the body's length.
#include "record/avf_record_id.h"

#include <cstring>

#include "crypto/sec_hash.h"
#include "platform/bytes.h"

namespace {

// Builds and reads small statements, each a head with type, flag and big-endian length followed by
// a body. The compose functions fill a caller's buffer and return the total size, or 0 when it
// does not fit. On the way back, avf_next_statement steps through a buffer and yields bodies, and
// avf_parse_record_id unpacks the body of a record id.
constexpr uint32_t kIdFixed = 29;   // ids, user name and flag byte

void put_head(uint8_t* p, uint8_t type, uint16_t length)
{
    p[0] = type;
    p[1] = 0;
    be_put16(p + 2, length);
}

// Rounds up to a multiple of 4: 35 gives 36, while 36 stays 36.
uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

uint32_t avf_compose_service(uint8_t* out, uint32_t room)
{
    // 5, 32, 57, an empty string, padding to 4 (none left), then 1, 0, 0, 0.
    static const uint8_t body[] = {5, 32, 57, 0, 1, 0, 0, 0};
    if (room < kAvfStHead + sizeof body) return 0;
    put_head(out, kAvfSt_Service, sizeof body);
    memcpy(out + kAvfStHead, body, sizeof body);
    return kAvfStHead + sizeof body;
}

// A display name of 5 characters needs 29 + 5 + 1 = 35 bytes, padded to 36. The checksum follows
// at 36, the code at 40, and the body ends at 44. With hide set, the pin is zeroed before the
// checksum is taken, so the sum covers the blanked field.
uint32_t avf_compose_record_id(uint8_t* out, uint32_t room, uint8_t type, const T_AvfRecordId* id, bool hide)
{
    const size_t display = strnlen(id->display, kAvfDisplayMax);
    const uint32_t sealed = pad4(kIdFixed + static_cast<uint32_t>(display) + 1);
    const uint32_t body_len = pad4(sealed + 4 + 1);
    if (room < kAvfStHead + body_len) return 0;
    uint8_t* b = out + kAvfStHead;
    memset(b, 0, body_len);
    be_put32(b, id->domain_id);
    be_put32(b + 4, id->account_id);
    memcpy(b + 8, &id->user, sizeof id->user);
    if (hide) memset(b + 8 + sizeof id->user.name, 0, sizeof id->user.pin);
    b[28] = id->flag;
    memcpy(b + kIdFixed, id->display, display);
    if (!sec_checksum(b, static_cast<int32_t>(sealed), b + sealed, static_cast<int32_t>(body_len))) return 0;
    b[sealed + 4] = id->code;
    put_head(out, type, static_cast<uint16_t>(body_len));
    return kAvfStHead + body_len;
}

// False means that the body is too short or the display name has no NUL. A failed checksum still
// returns true, but with zero ids and the names set to Unknown, so callers must look at checked. A
// body without room for a checksum keeps its fields and gets code 2.
bool avf_parse_record_id(const uint8_t* body, uint32_t length, T_AvfRecordId* out)
{
    *out = T_AvfRecordId{};
    if (length < kIdFixed + 1) return false;
    out->domain_id = be_get32(body);
    out->account_id = be_get32(body + 4);
    memcpy(&out->user, body + 8, sizeof out->user);
    out->user.name[sizeof out->user.name - 1] = 0;
    out->flag = body[28];
    // The display name: up to its NUL, at most 32 characters kept.
    uint32_t end = kIdFixed;
    while (end < length && body[end] != 0) end++;
    if (end == length) return false;
    const uint32_t n = end - kIdFixed;
    memcpy(out->display, body + kIdFixed, n < kAvfDisplayMax ? n : kAvfDisplayMax);
    const uint32_t sealed = pad4(end + 1);
    out->code = 2;
    if (static_cast<uint64_t>(sealed) + 4 <= length) {
        const uint32_t checked = sealed < kAvfRecordIdCheckMax ? sealed : kAvfRecordIdCheckMax;
        uint8_t sum[4];
        const bool ok = sec_checksum(body, static_cast<int32_t>(checked), sum, static_cast<int32_t>(checked)) &&
                        memcmp(sum, body + sealed, 4) == 0;
        if (!ok) {
            out->domain_id = out->account_id = 0;
            memset(&out->user, 0, sizeof out->user);
            strcpy(out->user.name, "Unknown");
            memset(out->display, 0, sizeof out->display);
            strcpy(out->display, "Unknown");
        }
        out->checked = ok;
        if (sealed + 4 < length) {
            const uint8_t code = body[sealed + 4];
            if (code >= 2 && code <= 4) out->code = code;
        }
    }
    return true;
}

// Moves the caller's pointer only on success; a cut-off head or body returns false and leaves it
// in place. The body is not copied, so it lives only as long as the buffer.
bool avf_next_statement(const uint8_t** p, const uint8_t* end, T_AvfStatement* st)
{
    if (end - *p < static_cast<ptrdiff_t>(kAvfStHead)) return false;
    const uint8_t* h = *p;
    st->type = h[0];
    st->flag = h[1];
    st->length = be_get16(h + 2);
    if (end - h - static_cast<ptrdiff_t>(kAvfStHead) < st->length) return false;
    st->body = h + kAvfStHead;
    *p = st->body + st->length;
    return true;
}
