// The presence service's statement bodies (see cim_bodies.h).
//
// Request layout of a message header (client to server, 32, 34, 36):
//    0 u32 sequence or code   4 u32 sender time   8 u32 target domain id
//   12 u32 target account id  16 4 target calling code
//   20 u32 place id           24 u32 room id      28 u8 target index
//   29 u8 kind                30 u8 sender's name index, then the kind's part.
// Push layout (server to client, 33, 35, 37, 40): count, server time,
// sender time, place id, room id, sender address (inverted), sender
// domain, sender, target index, kind, then the kind's part. Kinds 0, 5, 9:
// a zero byte, pad, user address, 16-byte key; 1, 6, 10: a zero byte, pad,
// user address; 8: (request: a zero byte) u16 L, the enciphered data key,
// the text block; others: a string. Every header ends padded from its start.
#include "core/cim/cim_bodies.h"

#include <algorithm>
#include <cstring>

#include "core/tkt_kinds.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/strings.h"

namespace {

// Byte offsets in the request header that the two patch functions write to: domain id at 8,
// account id right after it at 12, calling code at 16. They must move together with the field
// order in cim_clt_pack_cmh_to and cim_srv_unpack_cmh_to.
constexpr uint32_t kToDomain = 8;
constexpr uint32_t kToPin = 16;
constexpr uint32_t kUAddrBase = 12;      // endpoints before the extension
// The length byte counts itself: length 1, zero 1, proxy port 2, proxy address 4, proxy key 4,
// which gives 12. With the 12 bytes of the endpoints the address takes 24.
constexpr uint8_t kUAddrExt = 12;        // the extension's length byte
constexpr int32_t kPpxSealedMax = 256;

// Tests p <= lim first, because p may already be the failure value one past the limit, and the
// difference turned unsigned would then be huge. Comparing n with the room left also avoids
// forming p + n beyond the buffer.
bool fits(const uint8_t* p, const uint8_t* lim, uint32_t n)
{
    return p <= lim && n <= static_cast<uintptr_t>(lim - p);
}

// The failure value of the whole module. A result equal to lim is a success that used the buffer
// to its last byte; only a result greater than lim means the data did not fit or was cut short, so
// callers must test with > and not >=.
template <class P>
P* past(P* lim)
{
    return lim + 1;
}

// The value is laid out big-endian first and masked afterwards, so the inversion works on wire
// bytes and does not depend on the host's byte order.
uint8_t* pack_inv32(uint8_t* p, uint8_t* lim, uint32_t v)
{
    uint8_t raw[4];
    be_put32(raw, v);
    return com_pack_mem_mask(p, lim, raw, 4);
}

uint8_t* pack_inv16(uint8_t* p, uint8_t* lim, uint16_t v)
{
    uint8_t raw[2];
    be_put16(raw, v);
    return com_pack_mem_mask(p, lim, raw, 2);
}

const uint8_t* unpack_inv32(const uint8_t* p, const uint8_t* lim, uint32_t* v)
{
    uint8_t raw[4];
    p = com_unpack_mem_mask(p, lim, raw, 4);
    // raw is filled only when the read succeeded, so *v is left as it was on a short input. The
    // callers rely on this to keep their zero-initialised fields.
    if (p <= lim) *v = be_get32(raw);
    return p;
}

const uint8_t* unpack_inv16(const uint8_t* p, const uint8_t* lim, uint16_t* v)
{
    uint8_t raw[2];
    p = com_unpack_mem_mask(p, lim, raw, 2);
    if (p <= lim) *v = be_get16(raw);
    return p;
}

// A whole statement at st: the body that encode writes from st + 4, padded
// from its start, then the header. The limit plus one when it does not fit.
template <class Encode>
uint8_t* statement(uint8_t* st, uint8_t* lim, uint8_t type, uint8_t flag, Encode encode)
{
    // The header's room is checked before body is formed, but the header itself is written last,
    // since its length field is known only after the body has been encoded and padded. A body of 5
    // bytes is padded to 8 and the header then says 8.
    if (!fits(st, lim, kStHeader)) return past(lim);
    uint8_t* body = st + kStHeader;
    uint8_t* end = encode(body, lim);
    end = com_pad_4(end, lim, body);
    // One test covers the body and its padding: encoders chain their calls without checks and
    // count on a past-limit pointer being carried through. The second condition keeps the length
    // within the header's 16 bits, so the cast below cannot cut it.
    if (end > lim || end - body > 0xFFFF) return past(lim);
    com_pack_com_sta(st, lim, type, flag, static_cast<uint16_t>(end - body));
    return end;
}

bool has_address(uint8_t kind)
{
    // Only the low five bits choose the kind, while the logged flag is tested on the whole byte. A
    // logged call therefore has no address part and goes down the text path in the readers and
    // packers.
    switch (kind & 0x1F) {
    case kCmh_Call:
    case kCmh_File:
    case kCmh_Ppx:
    case kCmh_CallAccepted:
    case kCmh_FileAccepted:
    case kCmh_PpxAccepted: return (kind & kCmh_Logged) == 0;
    default: return false;
    }
}

// Compares the whole byte, unlike has_address, and is asked only after has_address has said yes.
// The accepted kinds carry an address but no key.
bool has_key(uint8_t kind) { return kind == kCmh_Call || kind == kCmh_File || kind == kCmh_Ppx; }

// Reads the buffer's capacity from *size, so it must run before *size is set to 0; in the other
// order the old first byte would stay in the buffer.
void clear_first(void* buf, int32_t* size)
{
    if (buf != nullptr && size != nullptr && *size > 0) static_cast<uint8_t*>(buf)[0] = 0;
}

// The address and key of kinds 0, 5, 9 and 1, 6, 10 after their zero byte.
const uint8_t* read_address_part(const uint8_t* p, const uint8_t* lim, const uint8_t* base, uint8_t kind,
                                 T_UAddr* ua, void* buf, int32_t* size)
{
    p = com_unpack_zero(p, lim, 1);
    // Alignment is counted from the start of the header, not of this part, so base has to be the
    // pointer the whole header was read from.
    p = com_unpad_4(p, lim, base);
    const uint8_t* q = cim_unpack_uaddr(p, lim, ua);
    if (q > lim) {
        if (ua != nullptr) *ua = T_UAddr{};
        clear_first(buf, size);
        if (size != nullptr) *size = 0;
        return q;
    }
    p = q;
    if (!has_key(kind)) return p;
    // A key is handed out whole or not at all. With room for only 15 bytes it is passed over
    // below, and reading goes on behind it so that the rest of the input stays in step.
    if (buf != nullptr && size != nullptr && *size >= static_cast<int32_t>(kCmhKeyLen)) {
        q = com_unpack_mem(p, lim, buf, kCmhKeyLen);
        if (q > lim) {
            clear_first(buf, size);
            *size = 0;
            return q;
        }
        *size = static_cast<int32_t>(kCmhKeyLen);
        return q;
    }
    return com_unpack_zero(p, lim, kCmhKeyLen);
}

// A text of a header: the string cut to the buffer; *size the bytes consumed.
const uint8_t* read_text(const uint8_t* p, const uint8_t* lim, void* buf, int32_t* size)
{
    const uint8_t* q = com_unpack_string(p, lim, static_cast<char*>(buf), size ? *size : 0);
    if (q > lim) {
        clear_first(buf, size);
        if (size != nullptr) *size = 0;
        return q;
    }
    // This counts wire bytes, not stored bytes: when the string was cut to the buffer, *size can
    // come back larger than the capacity given. Without a buffer it is 0.
    if (size != nullptr) *size = buf != nullptr ? static_cast<int32_t>(q - p) : 0;
    return q;
}

// Kind 8 pushed to the client: u16 L and L bytes, the data key under the
// session key and the text block under the data key. Deciphered only when
// L is at least 32 and the block fits the buffer; else the text is empty.
const uint8_t* read_secret(const uint8_t* p, const uint8_t* lim, void* buf, int32_t* size,
                           const uint8_t* session_key)
{
    uint16_t l = 0;
    p = com_unpack_short(p, lim, &l);
    // The length is checked against the input before anything is stepped over, so the later p + l
    // stays within the limit on both the readable and the unreadable path.
    if (p > lim || !fits(p, lim, l)) {
        clear_first(buf, size);
        if (size != nullptr) *size = 0;
        return past(lim);
    }
    const uint8_t* block = p + kCmhKeyLen;
    // The text block is what remains of L behind the 16-byte data key: L = 48 gives n = 32. For L
    // below 16 this is negative, and the L test in readable keeps such a value from reaching
    // memcpy.
    int32_t n = static_cast<int32_t>(l) - static_cast<int32_t>(kCmhKeyLen);
    bool readable = buf != nullptr && size != nullptr && session_key != nullptr && l >= 2 * kCmhKeyLen &&
                    n <= *size;
    // Not an error: the text comes back empty and the pointer moves past all L bytes, so the
    // caller can go on. This is also the path for the L = 16 that the client packer sends when it
    // has no keys.
    if (!readable) {
        clear_first(buf, size);
        if (size != nullptr) *size = 0;
        return p + l;
    }
    uint8_t data_key[kCmhKeyLen];
    SecWipe wipe_key(data_key);
    // The key is deciphered in a local copy, which leaves the received bytes as they were. It has
    // to come first, because the block can be opened only with the clear data key.
    memcpy(data_key, p, kCmhKeyLen);
    sec_decrypt(data_key, kCmhKeyLen, session_key);
    uint8_t* out = static_cast<uint8_t*>(buf);
    memcpy(out, block, static_cast<size_t>(n));
    sec_decrypt(out, n, data_key);
    // Ends the text inside the buffer. A block shorter than the buffer gets its zero right behind
    // it; one that fills the buffer exactly loses its last byte to the zero. The strnlen below
    // depends on this. For L = 32 with "hello" the block is 16 bytes and *size becomes 6; for L =
    // 48 it becomes 32, whatever the text's length.
    out[n < *size ? n : *size - 1] = 0;
    size_t text = strnlen(reinterpret_cast<const char*>(out), static_cast<size_t>(*size));
    *size = n > static_cast<int32_t>(kCmhKeyLen) ? n : static_cast<int32_t>(text) + 1;
    return p + l;
}

}  // namespace

// ---- Both sides ----

// User address (24 bytes): public and private address, public and private
// port, all inverted; then the extension: length (12), 0, proxy port and
// address inverted, proxy key. Absent: as an all-zero address.
uint8_t* cim_pack_uaddr(uint8_t* p, uint8_t* lim, const T_UAddr* ua)
{
    // A null address is packed from a zeroed one, so the part keeps its 24 bytes and whatever
    // follows keeps its place. The room is tested for all 24 at once, before the first byte is
    // written.
    T_UAddr z{};
    if (ua == nullptr) ua = &z;
    if (!fits(p, lim, kUAddrWire)) return past(lim);
    p = pack_inv32(p, lim, ua->public_address);
    p = pack_inv32(p, lim, ua->private_address);
    p = pack_inv16(p, lim, ua->public_port);
    p = pack_inv16(p, lim, ua->private_port);
    p = com_pack_byte(p, lim, kUAddrExt);
    p = com_pack_byte(p, lim, 0);
    p = pack_inv16(p, lim, ua->proxy_port);
    p = pack_inv32(p, lim, ua->proxy_address);
    return com_pack_long(p, lim, ua->proxy_key);
}

// Accepts the 12-byte form without extension as well as the full 24 bytes. It collects into a
// local and stores to ua only at the end, so on failure the caller's address is untouched; ua may
// be null to step over the part.
const uint8_t* cim_unpack_uaddr(const uint8_t* p, const uint8_t* lim, T_UAddr* ua)
{
    T_UAddr a{};
    if (!fits(p, lim, kUAddrBase)) return past(lim);
    p = unpack_inv32(p, lim, &a.public_address);
    p = unpack_inv32(p, lim, &a.private_address);
    p = unpack_inv16(p, lim, &a.public_port);
    p = unpack_inv16(p, lim, &a.private_port);
    // With fewer than 12 bytes left behind the endpoints there is no extension: the proxy fields
    // stay zero and the result points right behind the endpoints.
    if (fits(p, lim, kUAddrWire - kUAddrBase)) {
        uint8_t ext = p[0];
        const uint8_t* q = p + 2;
        q = unpack_inv16(q, lim, &a.proxy_port);
        q = unpack_inv32(q, lim, &a.proxy_address);
        com_unpack_long(q, lim, &a.proxy_key);
        // The step uses the sender's own length byte, counted from that byte, so a longer
        // extension is skipped whole: a value of 16 passes over 4 bytes that are not read here.
        // The length must still fit the input.
        if (!fits(p, lim, ext)) return past(lim);
        p += ext;
    }
    if (ua != nullptr) *ua = a;
    return p;
}

uint8_t* cim_pack_cmm(uint8_t* p, uint8_t* lim, const uint8_t* modes, int32_t count, uint8_t mask)
{
    const uint8_t* base = p;
    // The count travels in one byte, hence the limit of 255. The padding counts that byte too: 3
    // modes make 4 bytes with no padding, 4 modes make 5 and are padded to 8.
    if (count < 0 || count > 255) return past(lim);
    p = com_pack_byte(p, lim, static_cast<uint8_t>(count));
    for (int32_t i = 0; i < count; i++) p = com_pack_byte(p, lim, static_cast<uint8_t>(modes[i] | mask));
    return com_pad_4(p, lim, base);
}

const uint8_t* cim_unpack_cmm(const uint8_t* p, const uint8_t* lim, uint8_t* modes, int32_t* size)
{
    const uint8_t* base = p;
    uint8_t count = 0;
    p = com_unpack_byte(p, lim, &count);
    if (p > lim || !fits(p, lim, count)) return past(lim);
    // *size is the capacity on entry, zero or more, and the number of modes kept on return. The
    // pointer still moves by the sent count: 6 modes into room for 4 keep 4, step over 6, and
    // padding takes the 7 bytes read to 8.
    int32_t keep = std::min<int32_t>(count, *size);
    if (modes != nullptr) memcpy(modes, p, static_cast<size_t>(keep));
    *size = keep;
    return com_unpad_4(p + count, lim, base);
}

// Writes 9 bytes with neither statement header nor padding; both are the caller's business. The
// query reply and the directory reply build on this layout, so a change here changes those too.
uint8_t* cim_pack_query_notify(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t value)
{
    p = com_pack_long(p, lim, domain_id);
    p = com_pack_long(p, lim, account_id);
    return com_pack_byte(p, lim, value);
}

const uint8_t* cim_unpack_query_notify(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                       uint32_t* account_id, uint8_t* value)
{
    // The fields go straight to the caller's pointers, without a local copy. Check the returned
    // pointer against lim before using any of them.
    p = com_unpack_long(p, lim, domain_id);
    p = com_unpack_long(p, lim, account_id);
    return com_unpack_byte(p, lim, value);
}

uint8_t* cim_pack_query_reply(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t value,
                              uint8_t status)
{
    p = cim_pack_query_notify(p, lim, domain_id, account_id, value);
    return com_pack_byte(p, lim, status);
}

const uint8_t* cim_unpack_query_reply(const uint8_t* p, const uint8_t* lim, T_CimQueryReply* r)
{
    // Collected in a local, so that *r is either complete or unchanged when the 10 bytes are cut
    // short.
    T_CimQueryReply e{};
    p = cim_unpack_query_notify(p, lim, &e.domain_id, &e.account_id, &e.value);
    p = com_unpack_byte(p, lim, &e.status);
    if (p <= lim) *r = e;
    return p;
}

uint8_t* cim_pack_notify(uint8_t* p, uint8_t* lim, const char* domain, const char* user, uint8_t status)
{
    p = com_pack_string(p, lim, domain);
    p = com_pack_string(p, lim, user);
    return com_pack_byte(p, lim, status);
}

const uint8_t* cim_unpack_notify(const uint8_t* p, const uint8_t* lim, char domain[32], char user[16],
                                 uint8_t* status)
{
    p = com_unpack_string(p, lim, domain, 32);
    p = com_unpack_string(p, lim, user, 16);
    return com_unpack_byte(p, lim, status);
}

// Takes the start of a whole statement and writes the header as well, whereas the matching
// unpacker takes the body only. The same split holds for the other packers here whose first
// parameter is st.
uint8_t* cim_pack_uu_stats(uint8_t* st, uint8_t* lim, const uint8_t stats[kCimStatsLen])
{
    return statement(st, lim, kCim_UuStats, 0,
                     [&](uint8_t* b, uint8_t* l) { return com_pack_mem(b, l, stats, kCimStatsLen); });
}

const uint8_t* cim_unpack_uu_stats(const uint8_t* p, const uint8_t* lim, uint8_t stats[kCimStatsLen])
{
    return com_unpack_mem(p, lim, stats, kCimStatsLen);
}

uint8_t* cim_pack_log_string(uint8_t* st, uint8_t* lim, const char* first, const char* second)
{
    return statement(st, lim, kCim_LogString, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_string(b, l, first);
        return com_pack_string(b, l, second);
    });
}

const uint8_t* cim_unpack_log_string(const uint8_t* p, const uint8_t* lim, char* first, int32_t first_size,
                                     char* second, int32_t second_size)
{
    p = com_unpack_string(p, lim, first, first_size);
    return com_unpack_string(p, lim, second, second_size);
}

// ---- Client side ----

uint8_t* cim_clt_pack_ep_private(uint8_t* st, uint8_t* lim, const T_TtpEp* ep)
{
    return statement(st, lim, kCim_EpPrivate, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_ep(b, l, ep); });
}

uint8_t* cim_clt_pack_ep_public(uint8_t* st, uint8_t* lim, const T_TtpEp* ep)
{
    return statement(st, lim, kCim_EpPublic, 0, [&](uint8_t* b, uint8_t* l) { return com_pack_ep(b, l, ep); });
}

// Welcome: ticket seconds left, last logon time, waiting messages (u16),
// missed calls (u16), previous logon address, public address and port
// (inverted), the welcome text.
const uint8_t* cim_clt_unpack_welcome(const uint8_t* p, const uint8_t* lim, T_CimWelcome* w)
{
    // Reads the fields in the order cim_srv_pack_welcome writes them. The text has no fixed
    // length, so the closing padding is worked out from base, and *w is set only when all of it
    // was read.
    T_CimWelcome v{};
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, &v.ticket_left);
    p = com_unpack_long(p, lim, &v.last_logon);
    p = com_unpack_short(p, lim, &v.messages);
    p = com_unpack_short(p, lim, &v.missed);
    p = unpack_inv32(p, lim, &v.prev_address);
    p = com_unpack_ep(p, lim, &v.ep);
    p = com_unpack_string(p, lim, v.text, sizeof v.text);
    p = com_unpad_4(p, lim, base);
    if (p <= lim) *w = v;
    return p;
}

const uint8_t* cim_clt_unpack_tkg(const uint8_t* p, const uint8_t* lim, T_TkGuest* g)
{
    T_TkGuest v{};
    const uint8_t* base = p;
    p = com_unpack_byte(p, lim, &v.index);
    p = com_unpack_string(p, lim, v.name.name, sizeof v.name.name);
    p = com_unpack_mem(p, lim, v.name.pin, sizeof v.name.pin);
    p = com_unpad_4(p, lim, base);
    if (p <= lim) *g = v;
    return p;
}

// The body is 13 bytes, unpadded, and in the order cim_srv_unpack_acl_set reads it: two ids, the
// access word, the index.
uint8_t* cim_clt_pack_acl_set(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint32_t access,
                              uint8_t index)
{
    p = com_pack_long(p, lim, domain_id);
    p = com_pack_long(p, lim, account_id);
    p = com_pack_long(p, lim, access);
    return com_pack_byte(p, lim, index);
}

uint8_t* cim_clt_pack_acl_query(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id,
                                const uint8_t pin[4], uint8_t index)
{
    p = com_pack_long(p, lim, domain_id);
    p = com_pack_long(p, lim, account_id);
    // The calling code is copied as four raw bytes, not as a number, so no byte order is applied
    // to it.
    p = com_pack_mem(p, lim, pin, 4);
    return com_pack_byte(p, lim, index);
}

const uint8_t* cim_clt_unpack_acl_response(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                           uint32_t* account_id, uint8_t* index, uint8_t* call, uint8_t* message)
{
    p = com_unpack_long(p, lim, domain_id);
    p = com_unpack_long(p, lim, account_id);
    p = com_unpack_byte(p, lim, index);
    p = com_unpack_byte(p, lim, call);
    p = com_unpack_byte(p, lim, message);
    // Passes over the filler byte that brings the response to 12 bytes, a multiple of 4.
    return com_unpack_zero(p, lim, 1);
}

uint8_t* cim_clt_pack_cmh_to(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const T_UAddr* ua, const void* text,
                             const uint8_t* data_key, const uint8_t* session_key)
{
    // The start is kept because padding counts from it. The fixed fields take 31 bytes: seven of 4
    // bytes and three single ones. A plain text therefore begins at offset 31.
    uint8_t* base = p;
    p = com_pack_long(p, lim, cmh->seq);
    p = com_pack_long(p, lim, cmh->sender_time);
    p = com_pack_long(p, lim, cmh->to_domain_id);
    p = com_pack_long(p, lim, cmh->to_account_id);
    p = com_pack_mem(p, lim, cmh->to_pin, 4);
    p = com_pack_long(p, lim, cmh->place_id);
    p = com_pack_long(p, lim, cmh->room_id);
    p = com_pack_byte(p, lim, cmh->to_index);
    p = com_pack_byte(p, lim, cmh->kind);
    p = com_pack_byte(p, lim, cmh->sender.name_index);
    if (has_address(cmh->kind)) {
        // This zero is byte 31, so the address starts at 32 and ends at 56. With a key the header
        // is 72 bytes long, without one 56.
        p = com_pack_byte(p, lim, 0);
        p = com_pad_4(p, lim, base);
        p = cim_pack_uaddr(p, lim, ua);
        if (has_key(cmh->kind)) {
            p = text ? com_pack_mem(p, lim, text, kCmhKeyLen) : com_pack_zero(p, lim, kCmhKeyLen);
        }
    } else if (cmh->kind == kCmh_Secret) {
        p = com_pack_byte(p, lim, 0);
        const char* t = text ? static_cast<const char*>(text) : "";
        // Without both keys the text is not sent at all: L is 16 and the key field is zero.
        // Receivers still find a well-formed part, and read_secret yields an empty text for it.
        if (data_key == nullptr || session_key == nullptr) {
            p = com_pack_short(p, lim, kCmhKeyLen);
            p = com_pack_zero(p, lim, kCmhKeyLen);
        } else {
            // The block holds the text and its terminator but at least 16 bytes, since read_secret
            // turns away an L below 32. "hello" needs 6, so n is 16 and L is 32; 40 characters
            // give n = 41 and L = 57. L has to fit 16 bits, so 65518 characters are the most that
            // pass the next line.
            uint32_t n = std::max<uint32_t>(static_cast<uint32_t>(strlen(t)) + 1, kCmhKeyLen);
            if (n + kCmhKeyLen > 0xFFFF) return past(lim);
            p = com_pack_short(p, lim, static_cast<uint16_t>(n + kCmhKeyLen));
            uint8_t* key = p;
            p = com_pack_mem(p, lim, data_key, kCmhKeyLen);
            uint8_t* block = p;
            // Zeroes the whole block first, so that after the text is copied without its
            // terminator the rest of the block serves as terminator and filler.
            p = com_pack_zero(p, lim, n);
            // Enciphered only once the whole block is in the buffer.
            if (p <= lim) {
                memcpy(block, t, strlen(t));
                // The copy in the buffer is enciphered, not the caller's data_key, so the next
                // line can still use the clear key for the block.
                sec_encrypt(key, kCmhKeyLen, session_key);
                sec_encrypt(block, static_cast<int32_t>(n), data_key);
            }
        }
    } else {
        p = com_pack_string(p, lim, static_cast<const char*>(text));
    }
    return com_pad_4(p, lim, base);
}

// Readdresses a request header that is already packed, overwriting bytes 8 to 15 in place. It fits
// only the client-to-server layout. A header shorter than 16 bytes is left alone and nothing is
// reported.
void cim_clt_set_cmh_to_account(uint8_t* header, uint8_t* lim, uint32_t domain_id, uint32_t account_id)
{
    if (!fits(header, lim, kToDomain + 8)) return;
    be_put32(header + kToDomain, domain_id);
    be_put32(header + kToDomain + 4, account_id);
}

void cim_clt_set_cmh_to_pin(uint8_t* header, uint8_t* lim, const uint8_t pin[4])
{
    // Needs 20 bytes, up to the end of the calling code; a shorter header stays unchanged without
    // notice.
    if (!fits(header, lim, kToPin + 4)) return;
    memcpy(header + kToPin, pin, 4);
}

namespace {

// The push layout up to and including the kind.
const uint8_t* read_push_head(const uint8_t* p, const uint8_t* lim, T_Cmh* c)
{
    // No check between the reads: the past-limit pointer travels to the end, and the caller tests
    // it once before trusting *c. pack_push_head must keep the same order.
    p = com_unpack_long(p, lim, &c->count);
    p = com_unpack_long(p, lim, &c->server_time);
    p = com_unpack_long(p, lim, &c->sender_time);
    p = com_unpack_long(p, lim, &c->place_id);
    p = com_unpack_long(p, lim, &c->room_id);
    p = unpack_inv32(p, lim, &c->sender_address);
    p = com_unpack_tkdid(p, lim, &c->sender_domain);
    p = com_unpack_tkuid(p, lim, &c->sender);
    p = com_unpack_byte(p, lim, &c->to_index);
    return com_unpack_byte(p, lim, &c->kind);
}

uint8_t* pack_push_head(uint8_t* p, uint8_t* lim, const T_Cmh* c)
{
    p = com_pack_long(p, lim, c->count);
    p = com_pack_long(p, lim, c->server_time);
    p = com_pack_long(p, lim, c->sender_time);
    p = com_pack_long(p, lim, c->place_id);
    p = com_pack_long(p, lim, c->room_id);
    p = pack_inv32(p, lim, c->sender_address);
    p = com_pack_tkdid(p, lim, &c->sender_domain);
    p = com_pack_tkuid(p, lim, &c->sender);
    p = com_pack_byte(p, lim, c->to_index);
    return com_pack_byte(p, lim, c->kind);
}

}  // namespace

// *size on return: 16 for a key; for kind 8 the deciphered block's length
// when longer than 16, else the text's length and its NUL; the bytes
// consumed by a text; 0 when nothing was stored. Kinds 1, 6, 10 leave it
// as given once the address was read.
const uint8_t* cim_clt_unpack_cmh_from(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh, T_UAddr* ua, void* buf,
                                       int32_t* size, const uint8_t* session_key)
{
    const uint8_t* base = p;
    T_Cmh c{};
    p = read_push_head(p, lim, &c);
    // When even the head is cut short, the outputs are cleared but *cmh keeps its old content.
    // Once the head is read *cmh is set, even if the part behind it then fails, so the result
    // pointer decides whether the message is complete.
    if (p > lim) {
        if (ua != nullptr) *ua = T_UAddr{};
        clear_first(buf, size);
        if (size != nullptr) *size = 0;
        return p;
    }
    *cmh = c;
    if (has_address(c.kind)) {
        p = read_address_part(p, lim, base, c.kind, ua, buf, size);
    } else {
        // These kinds carry no address, so the caller's is zeroed and one left from an earlier
        // message cannot be taken for this sender's.
        if (ua != nullptr) *ua = T_UAddr{};
        p = c.kind == kCmh_Secret ? read_secret(p, lim, buf, size, session_key) : read_text(p, lim, buf, size);
    }
    if (p > lim) return p;
    return com_unpad_4(p, lim, base);
}

const uint8_t* cim_clt_unpack_cmh_log(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh)
{
    const uint8_t* base = p;
    T_Cmh c{};
    p = read_push_head(p, lim, &c);
    p = com_unpad_4(p, lim, base);
    if (p <= lim) *cmh = c;
    return p;
}

uint8_t* cim_clt_pack_uls_query(uint8_t* p, uint8_t* lim, const char* domain, const T_UName* user)
{
    uint8_t* base = p;
    p = com_pack_string(p, lim, domain);
    p = com_pack_uname(p, lim, user);
    return com_pad_4(p, lim, base);
}

const uint8_t* cim_clt_unpack_uls_reply(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                        uint32_t* account_id, uint8_t* index)
{
    // Reads the 9 bytes of the reply and stops there; the padding that cim_srv_pack_uls_reply adds
    // is not consumed.
    return cim_unpack_query_notify(p, lim, domain_id, account_id, index);
}

const uint8_t* cim_clt_unpack_uu_connect(const uint8_t* p, const uint8_t* lim, int32_t* error, T_UAddr* ua,
                                         T_Ticket* t)
{
    *error = 0;
    // Walks the statements in whatever order they come and skips unknown types by their length. A
    // header that is cut, or a length greater than the room left, ends the walk with the limit
    // plus one.
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        if (body > lim || st.length > lim - body) {
            *error = kCom_Malformed;
            return past(lim);
        }
        const uint8_t* end = body + st.length;
        if (st.type == kCim_UuTicket) {
            tkt_unpack_ticket(body, end, error, t, t->session.key);
        } else if (st.type == kCim_UAddr) {
            if (cim_unpack_uaddr(body, end, ua) > end) *error = kCom_Malformed;
        }
        // A fault inside a ticket or address returns the end of that statement, which is within
        // the limit. The caller must therefore look at *error as well as at the pointer.
        if (*error != 0) return end;
        p = end;
    }
    return p;
}

const uint8_t* cim_clt_unpack_display_text(const uint8_t* p, const uint8_t* lim, uint32_t* id, uint16_t* length,
                                           uint8_t* buf, int32_t size)
{
    const uint8_t* base = p;
    uint16_t n = 0;
    p = com_unpack_long(p, lim, id);
    p = com_unpack_short(p, lim, &n);
    if (p > lim || !fits(p, lim, n)) return past(lim);
    // A negative size counts as no room. *length reports the bytes stored, while the pointer moves
    // by the length sent: 10 bytes into room for 4 store 4, and the body ends at 6 + 10 = 16.
    uint16_t keep = static_cast<uint16_t>(std::min<int32_t>(n, std::max<int32_t>(size, 0)));
    if (keep) memcpy(buf, p, keep);
    *length = keep;
    return com_unpad_4(p + n, lim, base);
}

const uint8_t* cim_clt_unpack_display_url(const uint8_t* p, const uint8_t* lim, uint32_t* id, uint8_t* target,
                                          uint16_t* number, char* url, int32_t size)
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, id);
    p = com_unpack_byte(p, lim, target);
    p = com_unpack_short(p, lim, number);
    p = com_unpack_string(p, lim, url, size);
    return com_unpad_4(p, lim, base);
}

// Statement 31: the proxy's user name and a text, zero-filled to at least
// 16 bytes and a multiple of 4, enciphered under the session key.
const uint8_t* cim_clt_unpack_ppx_id(const uint8_t* p, const uint8_t* lim, T_UName* name, char text[64],
                                     const uint8_t session_key[16])
{
    *name = T_UName{};
    // Both outputs are emptied before the first exit, and the pointer result tells nothing about
    // the content. A caller sees a short or unreadable body only by the empty name and text.
    text[0] = 0;
    if (p > lim) return past(lim);
    int32_t n = static_cast<int32_t>(std::min<ptrdiff_t>(lim - p, kPpxSealedMax));
    // The whole rest of the input is taken as the sealed body, so lim must be the end of this
    // statement. Under 16 bytes there is not even the shortest body the packer makes.
    if (n < static_cast<int32_t>(kCmhKeyLen)) return lim;
    uint8_t clear[kPpxSealedMax];
    SecWipe wipe_clear(clear);
    memcpy(clear, p, static_cast<size_t>(n));
    sec_decrypt(clear, n, session_key);
    const uint8_t* q = com_unpack_uname(clear, clear + n, name);
    q = com_unpack_string(q, clear + n, text, 64);
    // A wrong key or damaged bytes can leave a half-read name or text behind; both are cleared so
    // that neither is used alone.
    if (q > clear + n) {
        *name = T_UName{};
        sec_wipe(text, 64);
    }
    return lim;
}

// ---- Server side ----

const uint8_t* cim_srv_unpack_statements(const uint8_t* p, const uint8_t* lim, T_CimSrvUser* u, uint32_t now,
                                         const uint8_t* session_key, int32_t* code)
{
    *code = 0;
    // Statements take effect on *u as they are read. If a later one is malformed, the changes from
    // those before it remain, so an error code does not mean that *u is untouched.
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        if (body > lim || st.length > lim - body) {
            *code = kCom_Malformed;
            return past(lim);
        }
        const uint8_t* end = body + st.length;
        const uint8_t* q = body;
        switch (st.type) {
        case kCim_Time: {
            uint32_t t = 0;
            q = com_unpack_long(body, end, &t);
            // The subtraction is modulo 2^32 and only then taken as signed, so it holds across a
            // wrap of the clock. A client time of 1000 at now = 1010 gives -10, and so does
            // 0xFFFFFFFB at now = 5.
            if (q <= end) u->clock_offset = static_cast<int32_t>(t - now);
            break;
        }
        case kCim_EpPrivate: q = com_unpack_ep(body, end, &u->ep_private); break;
        case kCim_EpPublic: q = com_unpack_ep(body, end, &u->ep_public); break;
        case kCim_UuKey: q = tkt_decode_uu_key(body, end, &u->uu_value, u->uu_key, session_key); break;
        case kCim_Cmm: {
            uint8_t modes[kCimModes] = {};
            int32_t n = kCimModes;
            q = cim_unpack_cmm(body, end, modes, &n);
            // Leaves only the switch; the q > end test behind it then reports the malformed
            // statement.
            if (q > end) break;
            if (st.flag == 0) {
                // Flag 0 replaces the whole list, and modes not sent become 0. The no-PIN bit is
                // read from the first entry before the memset and put back on every entry, since
                // it would otherwise be lost with the old modes. The saved modes are not touched.
                bool no_pin = (u->cmm[0] & kCmmNoPinBit) != 0;
                memset(u->cmm, 0, sizeof u->cmm);
                memcpy(u->cmm, modes, static_cast<size_t>(n));
                if (no_pin)
                    for (uint8_t& m : u->cmm) m |= kCmmNoPinBit;
                break;
            }
            for (int32_t i = 0; i < n; i++) {
                if (modes[i] & kCmmTemp) {
                    // Keeps the mode that held before the first temporary one; a second temporary
                    // change finds a saved value and leaves it. The kCmmTemp bit is added so that
                    // a saved mode of 0 still differs from 0, which stands for nothing saved.
                    if (u->cmm_saved[i] == 0) u->cmm_saved[i] = static_cast<uint8_t>(u->cmm[i] | kCmmTemp);
                    u->cmm[i] = static_cast<uint8_t>(modes[i] & ~kCmmTemp);
                } else {
                    // A lasting mode replaces the current one and drops the saved one. Entries
                    // beyond the n that were sent keep their values.
                    u->cmm[i] = modes[i];
                    u->cmm_saved[i] = 0;
                }
            }
            break;
        }
        default: break;
        }
        if (q > end) {
            *code = kCom_Malformed;
            return past(lim);
        }
        // Moves to the end given by the header, not to where the decoder stopped, so padding and
        // extra bytes at the end of a body are passed over.
        p = end;
    }
    return p;
}

uint8_t* cim_srv_pack_welcome(uint8_t* st, uint8_t* lim, const T_CimWelcome* w)
{
    return statement(st, lim, kCim_Welcome, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, w->ticket_left);
        b = com_pack_long(b, l, w->last_logon);
        b = com_pack_short(b, l, w->messages);
        b = com_pack_short(b, l, w->missed);
        b = pack_inv32(b, l, w->prev_address);
        b = com_pack_ep(b, l, &w->ep);
        return com_pack_string(b, l, w->text);
    });
}

uint8_t* cim_srv_pack_tkg(uint8_t* st, uint8_t* lim, const T_TkGuest* g)
{
    return statement(st, lim, kCim_Tkg, 0, [&](uint8_t* b, uint8_t* l) {
        char name[sizeof g->name.name];
        // com_pack_string is given no length, so the name is first copied under the bound of its
        // own field.
        strncpyn(name, g->name.name, sizeof name);
        b = com_pack_byte(b, l, g->index);
        b = com_pack_string(b, l, name);
        return com_pack_mem(b, l, g->name.pin, sizeof g->name.pin);
    });
}

uint8_t* cim_srv_pack_ppx_id(uint8_t* st, uint8_t* lim, const T_UName* name, const char* text,
                             const uint8_t session_key[16])
{
    // Built by hand instead of through statement(), because the encryption has to come between the
    // padding and the header. It must cover the padding, as the client deciphers the body as one
    // piece.
    if (!fits(st, lim, kStHeader)) return past(lim);
    uint8_t* body = st + kStHeader;
    uint8_t* end = com_pack_uname(body, lim, name);
    end = com_pack_string(end, lim, text);
    // Fills up to at least 16 bytes and then to a multiple of 4: 9 bytes become 16, 17 become 20.
    // cim_clt_unpack_ppx_id returns nothing for a body under 16.
    end = com_pad_4m16(end, lim, body);
    if (end > lim) return past(lim);
    sec_encrypt(body, static_cast<int32_t>(end - body), session_key);
    com_pack_com_sta(st, lim, kCim_DefaultPpx, 0, static_cast<uint16_t>(end - body));
    return end;
}

const uint8_t* cim_srv_unpack_acl_set(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                      uint32_t* account_id, uint32_t* access, uint8_t* index)
{
    p = com_unpack_long(p, lim, domain_id);
    p = com_unpack_long(p, lim, account_id);
    p = com_unpack_long(p, lim, access);
    return com_unpack_byte(p, lim, index);
}

const uint8_t* cim_srv_unpack_acl_query(const uint8_t* p, const uint8_t* lim, uint32_t* domain_id,
                                        uint32_t* account_id, uint8_t pin[4], uint8_t* index)
{
    p = com_unpack_long(p, lim, domain_id);
    p = com_unpack_long(p, lim, account_id);
    p = com_unpack_mem(p, lim, pin, 4);
    return com_unpack_byte(p, lim, index);
}

uint8_t* cim_srv_pack_acl_response(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id,
                                   uint8_t index, uint8_t call, uint8_t message)
{
    p = com_pack_long(p, lim, domain_id);
    p = com_pack_long(p, lim, account_id);
    p = com_pack_byte(p, lim, index);
    p = com_pack_byte(p, lim, call);
    p = com_pack_byte(p, lim, message);
    // The twelfth byte, a filler that makes the unpadded response a multiple of 4; the client
    // steps over it.
    return com_pack_byte(p, lim, 0);
}

const uint8_t* cim_srv_unpack_cmh_to(const uint8_t* p, const uint8_t* lim, T_Cmh* cmh, T_UAddr* ua, void* buf,
                                     int32_t* size, const uint8_t* session_key, int32_t* code)
{
    *code = 0;
    const uint8_t* base = p;
    T_Cmh c{};
    p = com_unpack_long(p, lim, &c.seq);
    p = com_unpack_long(p, lim, &c.sender_time);
    p = com_unpack_long(p, lim, &c.to_domain_id);
    p = com_unpack_long(p, lim, &c.to_account_id);
    p = com_unpack_mem(p, lim, c.to_pin, 4);
    p = com_unpack_long(p, lim, &c.place_id);
    p = com_unpack_long(p, lim, &c.room_id);
    p = com_unpack_byte(p, lim, &c.to_index);
    p = com_unpack_byte(p, lim, &c.kind);
    p = com_unpack_byte(p, lim, &c.sender.name_index);
    if (p > lim) {
        *code = kCom_Malformed;
        return p;
    }
    *cmh = c;
    if (has_address(c.kind)) {
        p = read_address_part(p, lim, base, c.kind, ua, buf, size);
    } else if (c.kind == kCmh_Secret) {
        uint16_t l = 0;
        p = com_unpack_zero(p, lim, 1);
        p = com_unpack_short(p, lim, &l);
        if (p > lim || !fits(p, lim, l)) {
            *code = kCom_Malformed;
            return past(lim);
        }
        // Too short to hold a data key, but the framing is sound. It gets its own code, and the
        // result still lies within the input, directly behind the L bytes and without the closing
        // padding.
        if (l < kCmhKeyLen) {
            *code = kCom_Unknown;
            if (size != nullptr) *size = 0;
            return p + l;
        }
        // Strictly less: a buffer must be at least one byte larger than L, so 32 bytes need room
        // for 33. With less room *size becomes 0 and the message is still accepted.
        if (buf != nullptr && size != nullptr && l < *size) {
            memcpy(buf, p, l);
            // Only the 16-byte data key is opened; the text block stays enciphered under it.
            // cim_srv_pack_cmh_from can then close the same key for the receiver without touching
            // the text. Without a session key the bytes are kept as they came.
            if (session_key != nullptr) sec_decrypt(static_cast<uint8_t*>(buf), kCmhKeyLen, session_key);
            *size = l;
        } else if (size != nullptr) {
            clear_first(buf, size);
            *size = 0;
        }
        p += l;
    } else {
        p = read_text(p, lim, buf, size);
    }
    if (p > lim) {
        *code = kCom_Malformed;
        return p;
    }
    return com_unpad_4(p, lim, base);
}

uint8_t* cim_srv_pack_cmh_from(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const T_UAddr* ua, const void* data,
                               int32_t length, const uint8_t* receiver_key)
{
    uint8_t* base = p;
    p = pack_push_head(p, lim, cmh);
    if (has_address(cmh->kind)) {
        p = com_pack_byte(p, lim, 0);
        p = com_pad_4(p, lim, base);
        p = cim_pack_uaddr(p, lim, ua);
        if (has_key(cmh->kind)) {
            // The key field is always written, as zeros when data is missing or shorter than 16
            // bytes, because the client expects it for these kinds.
            if (data != nullptr && length >= static_cast<int32_t>(kCmhKeyLen))
                p = com_pack_mem(p, lim, data, kCmhKeyLen);
            else
                p = com_pack_zero(p, lim, kCmhKeyLen);
        }
    } else if (cmh->kind == kCmh_Secret) {
        if (length < 0 || length > 0xFFFF) return past(lim);
        // For this kind data is L bytes in the form cim_srv_unpack_cmh_to stores: the data key,
        // then the enciphered text. The push has no zero byte before L, unlike the request.
        p = com_pack_short(p, lim, static_cast<uint16_t>(length));
        uint8_t* block = p;
        p = com_pack_mem(p, lim, data, static_cast<uint32_t>(length));
        p = com_pad_4(p, lim, base);
        // Enciphers the copy in the output once everything fits, so data keeps its clear key and
        // the same message can be packed again for another receiver. Without a receiver key the
        // first 16 bytes go out as they are in data.
        if (p <= lim && receiver_key != nullptr && length >= static_cast<int32_t>(kCmhKeyLen))
            sec_encrypt(block, kCmhKeyLen, receiver_key);
        return p;
    } else {
        p = com_pack_string(p, lim, static_cast<const char*>(data));
    }
    return com_pad_4(p, lim, base);
}

uint8_t* cim_srv_pack_cmh_from_old(uint8_t* p, uint8_t* lim, const T_Cmh* cmh, const void* data, int32_t length)
{
    // Kinds without an address have the same form as in the full push. For the others only the
    // head, a zero byte and padding are written, leaving out address and key.
    if (!has_address(cmh->kind)) return cim_srv_pack_cmh_from(p, lim, cmh, nullptr, data, length, nullptr);
    uint8_t* base = p;
    p = pack_push_head(p, lim, cmh);
    p = com_pack_byte(p, lim, 0);
    return com_pad_4(p, lim, base);
}

uint8_t* cim_srv_pack_cmh_log(uint8_t* p, uint8_t* lim, const T_Cmh* cmh)
{
    uint8_t* base = p;
    p = pack_push_head(p, lim, cmh);
    return com_pad_4(p, lim, base);
}

// Changes the data key inside a packed push body, in place, leaving length and text block as they
// are. Calling it with the opposite direction and the same key undoes it. Bodies of another kind,
// cut short or with L below 16 are left unchanged without notice.
void cim_srv_fix_cmh_data_key(uint8_t* body, int32_t length, bool encipher, const uint8_t key[16])
{
    if (body == nullptr || length <= 0) return;
    T_Cmh c{};
    const uint8_t* lim = body + length;
    const uint8_t* p = read_push_head(body, lim, &c);
    if (p > lim || c.kind != kCmh_Secret) return;
    uint16_t l = 0;
    p = com_unpack_short(p, lim, &l);
    if (p > lim || l < kCmhKeyLen || !fits(p, lim, l)) return;
    // Gets a writable pointer to the spot found through the const reader, by way of its offset
    // from body.
    uint8_t* k = body + (p - body);
    if (encipher) sec_encrypt(k, kCmhKeyLen, key);
    else sec_decrypt(k, kCmhKeyLen, key);
}

const uint8_t* cim_srv_unpack_uls_query(const uint8_t* p, const uint8_t* lim, char domain[32], T_UName* user)
{
    const uint8_t* base = p;
    p = com_unpack_string(p, lim, domain, 32);
    p = com_unpack_uname(p, lim, user);
    return com_unpad_4(p, lim, base);
}

uint8_t* cim_srv_pack_uls_reply(uint8_t* p, uint8_t* lim, uint32_t domain_id, uint32_t account_id, uint8_t index)
{
    uint8_t* base = p;
    p = cim_pack_query_notify(p, lim, domain_id, account_id, index);
    // Pads the 9 bytes to 12; the query notify with the same fields goes out unpadded.
    return com_pad_4(p, lim, base);
}

uint8_t* cim_srv_pack_uu_connect(uint8_t* st, uint8_t* lim, const T_CimUuTicket* tk, const T_UAddr* ua,
                                 const T_TkUser* user, int32_t index)
{
    // The ticket statement starts where the address statement ends. If the ticket does not fit,
    // the result is past the limit although the address has already been written, so the buffer is
    // of use only after a good result.
    uint8_t* p = statement(st, lim, kCim_UAddr, 0, [&](uint8_t* b, uint8_t* l) { return cim_pack_uaddr(b, l, ua); });
    if (p > lim) return p;
    return statement(p, lim, kCim_UuTicket, 0, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_uu_tkt(b, l, tk->authority, tk->domain, tk->peer_key, user, index, nullptr,
                                 tk->requester_key);
    });
}

uint8_t* cim_srv_pack_display_text(uint8_t* p, uint8_t* lim, uint32_t id, uint16_t length, const uint8_t* bytes)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, id);
    p = com_pack_short(p, lim, length);
    p = com_pack_mem(p, lim, bytes, length);
    return com_pad_4(p, lim, base);
}

// ---- Access words ----

int32_t acl_connect_result(uint32_t access, int32_t caller_class)
{
    // A nonzero word replaces all the defaults below, three bits per caller class from the lowest
    // bit up. 0x1A is binary 11010, so class 0 gets 2 and class 1 gets 3. A class outside 0 to 10
    // gets 0; class 10 starts at bit 30 and has only two bits left.
    if (access != 0) return caller_class < 0 || caller_class >= 11 ? 0 : (access >> (3 * caller_class)) & 7;
    // A word of zero means that nothing was set. Classes other than 0, 1 and 3 then get 2, and
    // that includes negative ones.
    switch (caller_class) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 3;
    default: return 2;
    }
}

int32_t acl_message_result(uint32_t access, int32_t caller_class)
{
    // Message rights take two bits per class from bit 16 up, for classes 0 to 7. With 0x00090000
    // class 0 gets 1 and class 1 gets 2; a class outside the range gets 0.
    if (access != 0) return caller_class < 0 || caller_class >= 8 ? 0 : (access >> (16 + 2 * caller_class)) & 3;
    // The defaults for a zero word: classes 1 and 2 get their own number, the rest 0.
    return caller_class == 1 ? 1 : caller_class == 2 ? 2 : 0;
}
