// Statement packers and unpackers, the common statements and the dispatch
// of incoming connect requests (see com_statement.h). Every field goes
// through these functions, big-endian and checked against the limit; an
// overflowing call touches nothing and answers limit + 1, which stays past
// the limit through the rest of a chain.
#include "core/com_statement.h"

#include <algorithm>
#include <cstring>

#include "core/server_calls.h"
#include "core/session_calls.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "transport/com_ttp.h"

namespace {

// True when n bytes fit between p and lim.
bool fits(const uint8_t* p, const uint8_t* lim, uint32_t n)
{
    // The order test must come first: with p past lim the difference is negative and would turn
    // into a huge unsigned room.
    return p <= lim && n <= static_cast<uintptr_t>(lim - p);
}

// A template so that the packers get a writable pointer back and the unpackers a const one.
template <class P>
P* past(P* lim)
{
    return lim + 1;
}

uint32_t pad4_count(const uint8_t* p, const uint8_t* base)
{
    // The outer remainder turns 4 into 0: offset 5 needs 3 bytes, offset 8 needs none.
    return static_cast<uint32_t>((4 - (p - base) % 4) % 4);
}

// Length of the service-class host name and the name fields read from the
// wire: 31 characters and the NUL.
constexpr int32_t kNameField = 32;
// The sum leaves 15 characters for the name itself: 15 + 1 + 4 + 1 = 21.
constexpr int32_t kUNameText = 21;   // name, ".", 4-character pin, NUL
// Composites are packed whole into a local buffer first, so that one that
// does not fit writes nothing; the largest (a tkuid) takes 44 bytes.
constexpr int32_t kCompositeMax = 64;

}  // namespace

uint8_t* com_pack_byte(uint8_t* p, uint8_t* lim, uint8_t v)
{
    if (!fits(p, lim, 1)) return past(lim);
    be_put8(p, v);
    return p + 1;
}

uint8_t* com_pack_short(uint8_t* p, uint8_t* lim, uint16_t v)
{
    if (!fits(p, lim, 2)) return past(lim);
    be_put16(p, v);
    return p + 2;
}

uint8_t* com_pack_long(uint8_t* p, uint8_t* lim, uint32_t v)
{
    if (!fits(p, lim, 4)) return past(lim);
    be_put32(p, v);
    return p + 4;
}

uint8_t* com_pack_string(uint8_t* p, uint8_t* lim, const char* text)
{
    // A null text goes out as the empty string, a single NUL, so the field is still present for
    // the reader.
    if (text == nullptr) text = "";
    uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
    return com_pack_mem(p, lim, text, n);
}

uint8_t* com_pack_mem(uint8_t* p, uint8_t* lim, const void* src, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    // memcpy needs valid pointers even for zero bytes, so an empty block with a null source skips
    // the call.
    if (n) memcpy(p, src, n);
    return p + n;
}

uint8_t* com_pack_mem_mask(uint8_t* p, uint8_t* lim, const void* src, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Inversion is its own reverse, so com_unpack_mem_mask applies the same step: 0x26 travels as
    // 0xD9 and comes back as 0x26.
    for (uint32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(~s[i]);
    return p + n;
}

uint8_t* com_pack_zero(uint8_t* p, uint8_t* lim, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    if (n) memset(p, 0, n);
    return p + n;
}

// Endpoint (6 bytes, every byte inverted):
//   0  4  IPv4 address, network order
//   4  2  port
uint8_t* com_pack_ep(uint8_t* p, uint8_t* lim, const T_TtpEp* ep)
{
    // The plain big-endian form is built first, because the inversion works on bytes and not on
    // the numbers.
    uint8_t raw[6];
    be_put32(raw, ep->address);
    be_put16(raw + 4, ep->port);
    return com_pack_mem_mask(p, lim, raw, sizeof raw);
}

uint8_t* com_pack_uname(uint8_t* p, uint8_t* lim, const T_UName* name)
{
    char text[kUNameText + 4];
    com_string_from_uname(text, name);
    uint8_t tmp[kUNameText + 8];
    uint8_t* end = com_pack_string(tmp, tmp + sizeof tmp, text);
    // Padding counts from the start of the name, not of the enclosing statement: a text of 9
    // characters takes 10 bytes with its NUL and is padded to 12.
    end = com_pad_4(end, tmp + sizeof tmp, tmp);
    return com_pack_mem(p, lim, tmp, static_cast<uint32_t>(end - tmp));
}

// Service class: u8 type, port (2, inverted), address (4, inverted), host
// name string, zeros to 4 from the start of the class.
uint8_t* com_pack_svcl(uint8_t* out, uint8_t* out_lim, const T_Svcl* svcl)
{
    uint8_t tmp[kCompositeMax];
    uint8_t *p = tmp, *lim = tmp + sizeof tmp, *start = tmp;
    uint8_t raw[6];
    be_put16(raw, svcl->port);
    be_put32(raw + 2, svcl->address);
    char host[kNameField];
    // Copying 31 bytes and setting the last one by hand bounds the string even when the source
    // field has no NUL.
    memcpy(host, svcl->host, kNameField - 1);
    host[kNameField - 1] = '\0';
    p = com_pack_byte(p, lim, svcl->type);
    p = com_pack_mem_mask(p, lim, raw, sizeof raw);
    p = com_pack_string(p, lim, host);
    // The 7 bytes before the host count towards the padding: a host of 9 characters gives 1 + 6 +
    // 10 = 17 bytes, padded to 20.
    p = com_pad_4(p, lim, start);
    return com_pack_mem(out, out_lim, tmp, static_cast<uint32_t>(p - tmp));
}

// T_TkUid: account id, creation time, flags, 8-byte id, user name, u8 name
// index, zeros to 4 from its start.
uint8_t* com_pack_tkuid(uint8_t* out, uint8_t* out_lim, const T_TkUid* uid)
{
    uint8_t tmp[kCompositeMax];
    uint8_t *p = tmp, *lim = tmp + sizeof tmp, *start = tmp;
    p = com_pack_long(p, lim, uid->account_id);
    p = com_pack_long(p, lim, uid->creation_time);
    p = com_pack_long(p, lim, uid->flags);
    p = com_pack_mem(p, lim, uid->id, sizeof uid->id);
    p = com_pack_uname(p, lim, &uid->name);
    p = com_pack_byte(p, lim, uid->name_index);
    p = com_pad_4(p, lim, start);
    // The single copy at the end is what makes the composite all or nothing: if it does not fit,
    // the caller's buffer is unchanged.
    return com_pack_mem(out, out_lim, tmp, static_cast<uint32_t>(p - tmp));
}

// T_TkDid: four domain words, domain name, zeros to 4 from its start.
uint8_t* com_pack_tkdid(uint8_t* out, uint8_t* out_lim, const T_TkDid* did)
{
    uint8_t tmp[kCompositeMax];
    uint8_t *p = tmp, *lim = tmp + sizeof tmp, *start = tmp;
    char name[kNameField];
    memcpy(name, did->name, kNameField - 1);
    name[kNameField - 1] = '\0';
    p = com_pack_long(p, lim, did->domain_id);
    p = com_pack_long(p, lim, did->value2);
    p = com_pack_long(p, lim, did->account_limit);
    p = com_pack_long(p, lim, did->value4);
    p = com_pack_string(p, lim, name);
    // The four words before it fill 16 bytes, so only the length of the name decides the padding.
    p = com_pad_4(p, lim, start);
    return com_pack_mem(out, out_lim, tmp, static_cast<uint32_t>(p - tmp));
}

uint8_t* com_srv_pack_vers(uint8_t* p, uint8_t* lim, uint16_t version)
{
    if (!fits(p, lim, 4)) return past(lim);
    be_put16(p, version);
    // The zero half fills the field to four bytes. Read as one u32, the way com_clt_unpack_vers
    // reads a version, 3 appears as 0x00030000.
    be_put16(p + 2, 0);
    return p + 4;
}

const uint8_t* com_unpack_byte(const uint8_t* p, const uint8_t* lim, uint8_t* v)
{
    // On failure *v keeps its old value, so a caller must preset it or test the returned pointer
    // before using it. The other fixed-size readers behave alike.
    if (!fits(p, lim, 1)) return past(lim);
    *v = be_get8(p);
    return p + 1;
}

const uint8_t* com_unpack_short(const uint8_t* p, const uint8_t* lim, uint16_t* v)
{
    if (!fits(p, lim, 2)) return past(lim);
    *v = be_get16(p);
    return p + 2;
}

const uint8_t* com_unpack_long(const uint8_t* p, const uint8_t* lim, uint32_t* v)
{
    if (!fits(p, lim, 4)) return past(lim);
    *v = be_get32(p);
    return p + 4;
}

// A string too long for out is cut to size - 1 characters, yet the result points past its NUL on
// the wire, so the next field is still found. A null out only skips the string.
const uint8_t* com_unpack_string(const uint8_t* p, const uint8_t* lim, char* out, int32_t size)
{
    if (p > lim) return past(lim);
    const void* nul = memchr(p, 0, static_cast<size_t>(lim - p));
    // No NUL before the limit, which includes an empty range, counts as an overflow and leaves out
    // untouched.
    if (nul == nullptr) return past(lim);
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    if (out != nullptr && size > 0) {
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        memcpy(out, p, n);
        out[n] = '\0';
    }
    return static_cast<const uint8_t*>(nul) + 1;
}

// The strict form of com_unpack_string: it refuses what the other would cut. With size 4, three
// characters pass and four fail, because the NUL needs a place too.
const uint8_t* com_unpack_string_whole(const uint8_t* p, const uint8_t* lim, char* out, int32_t size)
{
    if (p > lim || size < 1) return past(lim);
    const void* nul = memchr(p, 0, static_cast<size_t>(lim - p));
    if (nul == nullptr || static_cast<const uint8_t*>(nul) - p >= size) return past(lim);
    return com_unpack_string(p, lim, out, size);
}

const uint8_t* com_unpack_mem(const uint8_t* p, const uint8_t* lim, void* out, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    if (n) memcpy(out, p, n);
    return p + n;
}

const uint8_t* com_unpack_mem_mask(const uint8_t* p, const uint8_t* lim, void* out, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    uint8_t* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < n; i++) o[i] = static_cast<uint8_t>(~p[i]);
    return p + n;
}

// Skips n bytes without looking at their values; only the room is checked.
const uint8_t* com_unpack_zero(const uint8_t* p, const uint8_t* lim, uint32_t n)
{
    if (!fits(p, lim, n)) return past(lim);
    return p + n;
}

const uint8_t* com_unpack_ep(const uint8_t* p, const uint8_t* lim, T_TtpEp* ep)
{
    uint8_t raw[6];
    const uint8_t* q = com_unpack_mem_mask(p, lim, raw, sizeof raw);
    // raw is filled only when all six bytes were there, so this return must precede its use; ep
    // then keeps its old contents.
    if (q > lim) return q;
    ep->address = be_get32(raw);
    ep->port = be_get16(raw + 4);
    return q;
}

const uint8_t* com_unpack_uname(const uint8_t* p, const uint8_t* lim, T_UName* name)
{
    const uint8_t* start = p;
    char text[kUNameText];
    p = com_unpack_string(p, lim, text, sizeof text);
    p = com_unpad_4(p, lim, start);
    // com_unpad_4 does not check the limit, so the test follows it. It catches a missing NUL as
    // well as missing padding and brings the result back to lim + 1.
    if (p > lim) return past(lim);
    if (name != nullptr) com_uname_from_string(name, text);
    return p;
}

const uint8_t* com_unpack_tkuid(const uint8_t* p, const uint8_t* lim, T_TkUid* uid)
{
    const uint8_t* start = p;
    // Reading into a local copy means the caller's structure changes only after every field and
    // the padding have passed the limit check.
    T_TkUid v;
    memset(&v, 0, sizeof v);
    p = com_unpack_long(p, lim, &v.account_id);
    p = com_unpack_long(p, lim, &v.creation_time);
    p = com_unpack_long(p, lim, &v.flags);
    p = com_unpack_mem(p, lim, v.id, sizeof v.id);
    p = com_unpack_uname(p, lim, &v.name);
    p = com_unpack_byte(p, lim, &v.name_index);
    p = com_unpad_4(p, lim, start);
    if (p > lim) return past(lim);
    // Must follow the unpacking of both the name and the account id: the call works on the pin
    // field that the name has just filled.
    if (v.flags & kTkUidGuest) com_set_guest_pin(v.name.pin, v.account_id);
    // A null uid is allowed and steps over the field, still with the full length check.
    if (uid != nullptr) *uid = v;
    return p;
}

const uint8_t* com_unpack_tkdid(const uint8_t* p, const uint8_t* lim, T_TkDid* did)
{
    const uint8_t* start = p;
    T_TkDid v;
    memset(&v, 0, sizeof v);
    p = com_unpack_long(p, lim, &v.domain_id);
    p = com_unpack_long(p, lim, &v.value2);
    p = com_unpack_long(p, lim, &v.account_limit);
    p = com_unpack_long(p, lim, &v.value4);
    p = com_unpack_string(p, lim, v.name, sizeof v.name);
    p = com_unpad_4(p, lim, start);
    // One test covers the whole chain, since a failed read keeps the pointer past the limit
    // through the later calls.
    if (p > lim) return past(lim);
    if (did != nullptr) *did = v;
    return p;
}

// Unlike the other unpackers this one takes a length and reports through *code, which it sets only
// on failure; a caller must preset it to tell success.
const uint8_t* com_unpack_svcl(const uint8_t* data, uint32_t length, int32_t* code, T_Svcl* svcl)
{
    const uint8_t* lim = data + length;
    const uint8_t* p = data;
    T_Svcl v;
    memset(&v, 0, sizeof v);
    uint8_t raw[6];
    p = com_unpack_byte(p, lim, &v.type);
    p = com_unpack_mem_mask(p, lim, raw, sizeof raw);
    p = com_unpack_string(p, lim, v.host, sizeof v.host);
    p = com_unpad_4(p, lim, data);
    if (p > lim) {
        *code = kCom_Malformed;
        return past(lim);
    }
    // Reads raw only after the limit check, because a short input leaves it unset. The port comes
    // first here, whereas an endpoint starts with the address.
    v.port = be_get16(raw);
    v.address = be_get32(raw + 2);
    *svcl = v;
    return p;
}

uint8_t* com_pad_4(uint8_t* p, uint8_t* lim, const uint8_t* base)
{
    uint32_t n = pad4_count(p, base);
    // A pointer already past the limit stays past it, as adding 0 to 3 cannot bring it back, and
    // nothing is written.
    if (!fits(p, lim, n)) return p > lim ? p + n : lim + 1;
    memset(p, 0, n);
    return p + n;
}

// Ignores the limit and the values of the skipped bytes, so the result may lie past the end and
// the caller must compare it before reading on.
const uint8_t* com_unpad_4(const uint8_t* p, const uint8_t*, const uint8_t* base)
{
    return p + pad4_count(p, base);
}

uint8_t* com_pad_4m16(uint8_t* p, uint8_t* lim, const uint8_t* base)
{
    uint32_t n = pad4_count(p, base);
    // Raises the padding so that the block also reaches 16 bytes, itself a multiple of 4: offset 5
    // first gives 3 and then 11, ending at 16, while offset 17 keeps 3 and ends at 20.
    if ((p - base) + n < 16) n = static_cast<uint32_t>(16 - (p - base));
    if (!fits(p, lim, n)) return p > lim ? p + n : lim + 1;
    memset(p, 0, n);
    return p + n;
}

// length counts the body alone, without these four header bytes; nothing here checks that the body
// will fit.
uint8_t* com_pack_com_sta(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, uint16_t length)
{
    if (!fits(p, lim, kStHeader)) return past(lim);
    p[0] = type;
    p[1] = flag;
    be_put16(p + 2, length);
    return p + kStHeader;
}

const uint8_t* com_unpack_com_st(const uint8_t* p, const uint8_t* lim, T_ComSt* st)
{
    // Only the header is checked. A caller must compare st->length with the room left before
    // touching the body.
    if (!fits(p, lim, kStHeader)) return past(lim);
    st->type = p[0];
    st->flag = p[1];
    st->length = be_get16(p + 2);
    return p + kStHeader;
}

// Time statement (8 bytes): header {5, 0, 4}, u32 local seconds.
uint8_t* com_pack_time_st(uint8_t* p, uint8_t* lim)
{
    // Too little room leaves out the whole statement and returns p itself, not lim + 1.
    // com_return_time thus reports size 0, and no header is written without its value.
    if (!fits(p, lim, 8)) return p;
    p = com_pack_com_sta(p, lim, kSt_Time, 0, 4);
    return com_pack_long(p, lim, com_local_time());
}

int32_t com_return_error(uint8_t* buf, int32_t size, int32_t code)
{
    // A clock-skew error also carries the local time, so it needs 4 + 8 = 12 bytes instead of 4.
    int32_t need = code == kCom_ClockSkew ? kStHeader + 8 : kStHeader;
    // 0 means that nothing was written, not even a header.
    if (buf == nullptr || size < need) return 0;
    uint8_t* lim = buf + size;
    uint8_t* p = com_pack_com_sta(buf, lim, kSt_Error, static_cast<uint8_t>(code), 0);
    if (code == kCom_ClockSkew) p = com_pack_time_st(p, lim);
    return static_cast<int32_t>(p - buf);
}

int32_t com_return_error_text(uint8_t* buf, int32_t size, int32_t code, const char* text)
{
    // Room for at least four body bytes is required, so that even an empty text has its NUL and
    // padding.
    if (size < kStHeader + 4) return 0;
    if (text == nullptr) text = "";
    // The body: the text, its NUL and padding; cut so that the NUL lands in
    // the buffer's last byte when the whole text does not fit.
    int32_t room = size - kStHeader;
    int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(room)));
    // Rounds the text and its NUL up to a multiple of 4: 5 characters give 8.
    int32_t body = (n + 1 + 3) & ~3;
    if (body > room) {
        // With size 14 the room is 10. A text of 12 characters counts as 10 and asks for a body of
        // 12, so the body becomes 8 and the text is cut to 7.
        body = room & ~3;
        n = body - 1;
    }
    uint8_t* lim = buf + size;
    uint8_t* p = com_pack_com_sta(buf, lim, kSt_Error, static_cast<uint8_t>(code),
                                  static_cast<uint16_t>(body));
    memcpy(p, text, static_cast<size_t>(n));
    memset(p + n, 0, static_cast<size_t>(body - n));
    return kStHeader + body;
}

void com_send_error(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code)
{
    uint8_t buf[256];
    int32_t n = com_return_error(buf, sizeof buf, code);
    com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(n));
}

// Walks a block of statements and hands each one to the callback. The first nonzero code is the
// one returned, but later statements are still processed.
int32_t com_proc_push(const uint8_t* data, uint32_t length, T_ComPushSt each)
{
    int32_t code = 0;
    const uint8_t* p = data;
    const uint8_t* lim = data + length;
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The first test guards the second: with body past lim, the difference would be negative.
        // Statements before the broken one have already been handled.
        if (body > lim || st.length > lim - body) {
            if (code == 0) code = kCom_Malformed;
            break;
        }
        const uint8_t* end = body + st.length;
        int32_t c = 0;
        const uint8_t* next = each(&st, body, end, lim, &c);
        if (code == 0) code = c;
        // The callback also gets lim and may consume more than its own statement, but never less:
        // the step covers at least the header and the declared body, so the loop always ends.
        p = std::max(next, end);
    }
    return code;
}

void com_send_error_text(T_ComTtpTc* tc, T_TtpMsg* msg, int32_t code, const char* text)
{
    // After the header 508 bytes remain, so a text of up to 507 characters goes out whole and a
    // longer one is cut.
    uint8_t buf[512];
    int32_t n = com_return_error_text(buf, sizeof buf, code, text);
    com_ttp_reply_send(tc, msg, buf, static_cast<uint32_t>(n));
}

const uint8_t* com_unpack_error(const uint8_t* p, const uint8_t* lim, int32_t* code)
{
    if (p == nullptr) {
        *code = kCom_NoData;
        return p;
    }
    // Anything but an error statement, an empty range included, counts as success and is not
    // consumed, so the caller can go on parsing at the same place.
    if (p >= lim || p[0] != kSt_Error) {
        *code = kCom_Ok;
        return p;
    }
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    if (body > lim) {
        *code = kCom_TruncatedError;
        return p;
    }
    *code = st.flag;
    // The code has been delivered by now, even when the announced body runs past the limit.
    if (!fits(body, lim, st.length)) return past(lim);
    return body + st.length;
}

const uint8_t* com_unpack_error_text(const uint8_t* p, const uint8_t* lim, int32_t* code, char* text,
                                     int32_t size)
{
    if (text != nullptr && size > 0) text[0] = '\0';
    const uint8_t* q = com_unpack_error(p, lim, code);
    // Text is looked for only when an error statement was fully consumed; q equal to p means that
    // none was, and the text stays empty.
    if (p == nullptr || q == p || q > lim || text == nullptr || size <= 0) return q;
    const uint8_t* body = p + kStHeader;
    if (q == body) return q;   // no text
    // A trial run without output, limited to this statement, finds out whether the NUL lies inside
    // it before anything is copied.
    if (com_unpack_string(body, q, nullptr, 0) > q) return q;   // text runs past its statement
    com_unpack_string(body, q, text, size);
    return q;
}

// *size is the buffer's capacity on entry and the number of bytes written on return.
void com_return_time(uint8_t* buf, int32_t* size)
{
    uint8_t* lim = buf + *size;
    uint8_t* p = com_pack_time_st(buf, lim);
    *size = static_cast<int32_t>(p - buf);
}

const uint8_t* com_unpack_time(const uint8_t* p, const uint8_t* lim, uint32_t* time)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    if (body > lim || st.type != kSt_Time) {
        *time = 0;
        return p;
    }
    uint32_t t = 0;
    // Four bytes are the minimum; a longer body is accepted and its extra bytes are skipped. On
    // failure p comes back unmoved with time 0.
    if (st.length < 4 || !fits(body, lim, st.length) || com_unpack_long(body, lim, &t) > lim) {
        *time = 0;
        return p;
    }
    *time = t;
    return body + st.length;
}

// Redirect reply (16 bytes): error {1, 29, 0}, then {7, 0, 8} address (4),
// port (2), the same port again (2).
int32_t com_return_redirect(uint8_t* buf, int32_t size, uint32_t address, uint16_t port,
                            int32_t network_order)
{
    constexpr int32_t kRedirectReply = 16;
    // Checking all 16 bytes at once means none of the packing calls below can overflow.
    if (buf == nullptr || size < kRedirectReply) return 0;
    uint8_t* lim = buf + size;
    uint8_t addr[4];
    // The flag says that the address already lies in memory in wire order and is copied as it is.
    // Otherwise it is a number, and 0x7F000001 goes out as 7F 00 00 01.
    if (network_order) memcpy(addr, &address, 4);
    else be_put32(addr, address);
    uint8_t* p = com_pack_com_sta(buf, lim, kSt_Error, kCom_Redirect, 0);
    p = com_pack_com_sta(p, lim, kSt_Redirect, 0, 8);
    p = com_pack_mem(p, lim, addr, 4);
    p = com_pack_short(p, lim, port);
    p = com_pack_short(p, lim, port);
    return static_cast<int32_t>(p - buf);
}

const uint8_t* com_unpack_redirect(const uint8_t* p, const uint8_t* lim, uint32_t* address,
                                   uint16_t* port, uint16_t* raw_port)
{
    *address = 0;
    *port = 0;
    *raw_port = 0;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    if (body > lim) return body;
    if (!fits(body, lim, st.length)) return past(lim);
    // Another type, or a body under 8 bytes, is stepped over all the same and leaves the outputs
    // at zero, so the caller must look at the address and not only at the pointer.
    if (st.type == kSt_Redirect && st.length >= 8) {
        *address = be_get32(body);
        *port = be_get16(body + 4);
        *raw_port = be_get16(body + 6);
    }
    return body + st.length;
}

const uint8_t* com_clt_unpack_vers(const uint8_t* p, const uint8_t* lim, uint32_t* version)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(p, lim, &st);
    // A mismatch returns p and leaves *version as it was, so the caller has to preset it or
    // compare the pointers.
    if (body > lim || st.type != kSt_Version || st.length < 4 || !fits(body, lim, st.length))
        return p;
    *version = be_get32(body);
    return body + st.length;
}

uint8_t* com_pack_service_header(uint8_t* start, uint8_t* lim, uint8_t service, const char* name,
                                 uint8_t application)
{
    char n[kNameField];
    strncpyn(n, name ? name : "", sizeof n);
    // Reserves the header, because the body length is known only once the name and its padding are
    // packed.
    uint8_t* p = com_pack_zero(start, lim, kStHeader);
    p = com_pack_byte(p, lim, service);
    p = com_pack_byte(p, lim, kComClientVersion);
    p = com_pack_byte(p, lim, kComClientBuild);
    p = com_pack_string(p, lim, n);
    p = com_pad_4(p, lim, start);
    p = com_pack_byte(p, lim, application);
    p = com_pack_zero(p, lim, 3);
    if (p > lim) return past(lim);
    // Fills in the reserved header. A name of 4 characters gives 4 + 3 + 5 = 12 bytes, no padding,
    // and 4 more for the application, so the length is 16 - 4 = 12.
    com_pack_com_sta(start, lim, kSt_ServiceHeader, 0, static_cast<uint16_t>(p - start - kStHeader));
    return p;
}

const uint8_t* com_unpack_service_header(const uint8_t* body, const uint8_t* end, T_ComSvh* out)
{
    T_ComSvh h{};
    const uint8_t* p = com_unpack_byte(body, end, &h.service);
    p = com_unpack_byte(p, end, &h.version);
    p = com_unpack_byte(p, end, &h.build);
    p = com_unpack_string(p, end, h.name, sizeof h.name);
    if (p > end) return past(end);
    // Padding to 4 from the statement start, which lies 4 bytes before body.
    p = com_unpad_4(p, end, body);
    // The application byte is optional: a statement that ends after the name leaves it 0.
    if (p < end) h.application = *p;
    *out = h;
    // Returning end steps over whatever follows the application byte, such as the three zeros
    // com_pack_service_header adds.
    return end;
}

// Chooses the logon handler by the first body byte, the service. The handlers get data from the
// statement's start, so they can parse the header again, and their result is passed on unchanged.
int32_t com_proc_connect_request(T_ComTtpTc* tc, T_TtpMsg* msg, const uint8_t* data, uint32_t length,
                                 uint8_t* reply, uint32_t* reply_length)
{
    ttp_os_log("com_proc_connect_request length %d\n", length);
    static const uint8_t kNone[1] = {0};
    if (data == nullptr) {
        // A null request becomes an empty one with a valid pointer, so the limit can be computed;
        // the header check then answers it as malformed.
        data = kNone;
        length = 0;
    }
    const uint8_t* lim = data + length;
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, lim, &st);
    int32_t code = kCom_Unknown;
    if (body > lim || !fits(body, lim, st.length)) {
        code = kCom_Malformed;
    } else if (st.type == kSt_ServiceHeader && st.length >= 1) {
        switch (body[0]) {
        case kSvc_Uds: return uds_server_proc_logon(tc, msg, data, lim, reply, reply_length);
        case kSvc_Cim: return cim_server_proc_logon(tc, msg, data, lim, reply, reply_length);
        case kSvc_Cds: return cds_server_proc_logon(tc, msg, data, lim, reply, reply_length);
        case kSvc_Peer: return com_user_proc_logon(tc, msg, data, lim, reply, reply_length);
        default: break;
        }
    }
    // Only refused requests get here: *reply_length is read as the buffer's capacity and then
    // overwritten with the length of the error reply.
    int32_t n = com_return_error(reply, static_cast<int32_t>(*reply_length), code);
    *reply_length = static_cast<uint32_t>(n);
    return 2;
}
