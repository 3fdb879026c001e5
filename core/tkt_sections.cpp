// Ticket section bodies, sealing and opening, client keys and the stored
// form of a ticket (see tkt_sections.h). A sealed body is
//   0  4  sec_checksum over bytes 4 to the end (sections with a checksum)
//   4  n  the fields
//      .  zeros to at least 16 bytes and a multiple of 4
// enciphered whole, in place, with sec_encrypt. Readers copy at most 512
// bytes, decipher the copy and check the sum before reading a field.
#include "core/tkt_sections.h"

#include <algorithm>
#include <cstring>

#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_hash.h"
#include "crypto/sec_random.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/strings.h"

namespace {

// Writes and reads the section bodies of tickets, derives the two client keys, and converts a
// ticket to and from its stored bytes. A sealed encoder packs its fields with a moving pointer and
// ends in tkt_seal, which pads, sums and enciphers. Its decoder has tkt_open_sealed work on a
// local copy, and changes the caller's record once the fields are known to fit, so a failed
// section leaves that record as it was. Overflow travels along the pointer chain as an address
// past lim and is tested at the end, not after each field.
constexpr uint32_t kSum = 4;

// Reserves the checksum word in front of the fields.
uint8_t* begin_sealed(uint8_t* body, uint8_t* lim, bool checksum)
{
    // The zeros just hold the place: tkt_seal sums the bytes after them and writes the sum over
    // them.
    return checksum ? com_pack_zero(body, lim, kSum) : body;
}

}  // namespace

// body must be the place where packing began, since padding and checksum are counted from it.
// Returns the end of the padded body, or lim + 1 when it does not fit; in that case nothing has
// been summed or enciphered and the bytes must not be sent.
uint8_t* tkt_seal(uint8_t* body, uint8_t* end, uint8_t* lim, const uint8_t* key, bool checksum)
{
    // The minimum of 16 matches tkt_open_sealed, which refuses a shorter enciphered body. 9 bytes
    // become 16, and 21 become 24. The test below also catches an overflow from the pack calls
    // before, whose end is already past lim.
    end = com_pad_4m16(end, lim, body);
    if (end > lim) return lim + 1;
    int32_t len = static_cast<int32_t>(end - body);
    if (checksum) {
        uint8_t sum[kSum];
        // The sum is taken over the clear bytes with the padding in place, and is then enciphered
        // with them. The opener deciphers first and sums up to the end of the body, so summing
        // before the padding or after sec_encrypt would not match.
        sec_checksum(body + kSum, len - static_cast<int32_t>(kSum), sum,
                     static_cast<int32_t>(lim - body) - static_cast<int32_t>(kSum));
        memcpy(body, sum, kSum);
    }
    if (key != nullptr) sec_encrypt(body, len, key);
    return end;
}

// buf must be kTkSealedMax bytes whatever len is, because sec_checksum is told of that much room.
// body itself is not altered, so the caller can still keep the sealed bytes to present later.
// mismatch is returned for a wrong sum and lets each section report its own code.
int32_t tkt_open_sealed(const uint8_t* body, uint32_t len, uint8_t* buf, const uint8_t* key, bool checksum,
                  int32_t mismatch)
{
    if (body == nullptr || len > static_cast<uint32_t>(kTkSealedMax)) return kTk_Malformed;
    // Protects len - kSum below: with a len of 3 the unsigned result would wrap to a huge length.
    if (checksum && len < kSum) return kTk_Malformed;
    if (key != nullptr && len < 16) return kTk_Malformed;
    memcpy(buf, body, len);
    if (key != nullptr) sec_decrypt(buf, static_cast<int32_t>(len), key);
    // The sum also serves as the test of the key, since the wrong key gives bytes that do not
    // match it. For a body without a sum kTk_Ok says nothing about the key, and the decoder can go
    // by its field lengths alone.
    if (checksum) {
        uint8_t sum[kSum];
        sec_checksum(buf + kSum, static_cast<int32_t>(len - kSum), sum, kTkSealedMax - static_cast<int32_t>(kSum));
        if (memcmp(sum, buf, kSum) != 0) return mismatch;
    }
    return kTk_Ok;
}

namespace {

uint8_t* pack_key_or_random(uint8_t* p, uint8_t* lim, const uint8_t key[16], bool clear)
{
    // The clear form keeps a 16-byte place for the key, so both forms have one layout, but random
    // bytes go there instead of the key.
    if (!clear) return com_pack_mem(p, lim, key, 16);
    return tkt_pack_rand(p, lim, 16);
}

void put_hdr(uint8_t* p, const T_ComSt& h)
{
    // Always four bytes, with the length big-endian. There is no limit test: p must point into a
    // record of fixed size, as in tkt_store_ticket.
    p[0] = h.type;
    p[1] = h.flag;
    be_put16(p + 2, h.length);
}

T_ComSt get_hdr(const uint8_t* p)
{
    return T_ComSt{p[0], p[1], be_get16(p + 2)};
}

void copy_text(char* out, const uint8_t* in, size_t size)
{
    // Reads size bytes however short the text is, so in must be a whole field. The last byte is
    // replaced by the end mark; a text that fills all 32 bytes comes out with 31 characters.
    memcpy(out, in, size);
    out[size - 1] = '\0';
}

}  // namespace

const uint8_t* tkt_unpack_tkh(const uint8_t* p, const uint8_t* lim, T_ComSt* hdr)
{
    return com_unpack_com_st(p, lim, hdr);
}

uint8_t* tkt_pack_tkh(uint8_t* p, uint8_t* lim, const T_ComSt* hdr)
{
    return com_pack_com_sta(p, lim, hdr->type, hdr->flag, hdr->length);
}

uint8_t* tkt_pack_tkha(uint8_t* p, uint8_t* lim, uint8_t type, uint8_t flag, uint16_t length)
{
    return com_pack_com_sta(p, lim, type, flag, length);
}

uint8_t* tkt_pack_rand(uint8_t* p, uint8_t* lim, uint32_t n)
{
    uint8_t r[16];
    // One random block of 16 bytes is drawn, so a larger n is cut to 16. A caller asking for more
    // would write fewer bytes than its reader steps over.
    if (n > sizeof r) n = sizeof r;
    sec_random_16(r);
    return com_pack_mem(p, lim, r, n);
}

const uint8_t* tkt_unpack_rand(const uint8_t* p, const uint8_t* lim, uint32_t n)
{
    return com_unpack_zero(p, lim, n);
}

// Domain: domain id, value 2, account-id limit, value 4, issue, expiry,
// name, 16-byte domain key.
uint8_t* tkt_encode_domain(uint8_t* body, uint8_t* lim, const T_TkDomain* d, const uint8_t* key)
{
    uint8_t* p = begin_sealed(body, lim, true);
    p = com_pack_long(p, lim, d->domain_id);
    p = com_pack_long(p, lim, d->value2);
    p = com_pack_long(p, lim, d->account_limit);
    p = com_pack_long(p, lim, d->value4);
    p = com_pack_long(p, lim, d->issue);
    p = com_pack_long(p, lim, d->expiry);
    p = com_pack_string(p, lim, d->name);
    p = pack_key_or_random(p, lim, d->key, key == nullptr);
    // A zero mark is left out. The reader starts from a zeroed record, so it also arrives at 0
    // when the body ends right after the key.
    if (d->service != 0) p = com_pack_byte(p, lim, d->service);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_domain(const uint8_t* body, uint32_t len, int32_t* code, T_TkDomain* d, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadDomain);
    if (*code) return;
    const uint8_t* lim = buf + len;
    // Filled beside the caller's record and copied whole at the end: on an error d keeps its old
    // values, and on success no field of the old record survives.
    T_TkDomain v;
    memset(&v, 0, sizeof v);
    SecWipe wipe_v(v);
    v.checksum = be_get32(buf);
    const uint8_t* p = buf + kSum;
    p = com_unpack_long(p, lim, &v.domain_id);
    p = com_unpack_long(p, lim, &v.value2);
    p = com_unpack_long(p, lim, &v.account_limit);
    p = com_unpack_long(p, lim, &v.value4);
    p = com_unpack_long(p, lim, &v.issue);
    p = com_unpack_long(p, lim, &v.expiry);
    p = com_unpack_string(p, lim, v.name, sizeof v.name);
    p = com_unpack_mem(p, lim, v.key, sizeof v.key);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    // A service mark, or the zeros the sealing pads with.
    if (p < lim) com_unpack_byte(p, lim, &v.service);
    // Wiped so that random bytes are not later used as a domain key, for example to open a user
    // section.
    if (key == nullptr) sec_wipe(v.key, sizeof v.key);   // the clear form's key is filler
    *d = v;
}

// Domain values: 4 random bytes, the four domain words.
uint8_t* tkt_encode_domainp(uint8_t* body, uint8_t* lim, const T_TkDomain* d, const uint8_t* key)
{
    uint8_t* p = begin_sealed(body, lim, true);
    // The random word makes the clear bytes differ between two sealings of the same values. Sum 4,
    // random 4 and four words of 4 make 24 bytes, so no padding is added.
    p = tkt_pack_rand(p, lim, 4);
    p = com_pack_long(p, lim, d->domain_id);
    p = com_pack_long(p, lim, d->value2);
    p = com_pack_long(p, lim, d->account_limit);
    p = com_pack_long(p, lim, d->value4);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_domainp(const uint8_t* body, uint32_t len, int32_t* code, T_TkDomain* d, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSealed);
    if (*code) return;
    const uint8_t* lim = buf + len;
    uint32_t w[4] = {};
    const uint8_t* p = tkt_unpack_rand(buf + kSum, lim, 4);
    for (uint32_t& x : w) p = com_unpack_long(p, lim, &x);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    // Four words are replaced and the rest of the domain record stays: its name, times and key are
    // not in this section.
    d->domain_id = w[0];
    d->value2 = w[1];
    d->account_limit = w[2];
    d->value4 = w[3];
}

// User: account id, creation time, flags, issue, expiry, 8-byte id, name
// count, the names, 16-byte user key.
uint8_t* tkt_encode_user(uint8_t* body, uint8_t* lim, const T_TkUser* u, const uint8_t* key,
                         int32_t name_index)
{
    uint8_t* p = begin_sealed(body, lim, true);
    p = com_pack_long(p, lim, u->account_id);
    p = com_pack_long(p, lim, u->creation_time);
    p = com_pack_long(p, lim, u->flags);
    p = com_pack_long(p, lim, u->issue);
    p = com_pack_long(p, lim, u->expiry);
    p = com_pack_mem(p, lim, u->id, sizeof u->id);
    // An index of 0 or more sends one name under a count of 1, which keeps the section short. A
    // negative index sends the names from the start of the array, as many as name_count says.
    if (name_index >= 0) {
        p = com_pack_byte(p, lim, 1);
        p = com_pack_uname(p, lim, &u->names[com_inamea(name_index)]);
    } else {
        // Cut to the size of the names array, which the loop would otherwise read past. The count
        // byte and the loop must use the same n, or the reader would look for the key in the wrong
        // place.
        uint8_t n = std::min<uint8_t>(u->name_count, kTkMaxNames);
        p = com_pack_byte(p, lim, n);
        for (uint8_t i = 0; i < n; i++) p = com_pack_uname(p, lim, &u->names[i]);
    }
    p = pack_key_or_random(p, lim, u->key, key == nullptr);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_user(const uint8_t* body, uint32_t len, int32_t* code, T_TkUser* u, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadUser);
    if (*code) return;
    const uint8_t* lim = buf + len;
    T_TkUser v;
    memset(&v, 0, sizeof v);
    SecWipe wipe_v(v);
    v.checksum = be_get32(buf);
    const uint8_t* p = buf + kSum;
    p = com_unpack_long(p, lim, &v.account_id);
    p = com_unpack_long(p, lim, &v.creation_time);
    p = com_unpack_long(p, lim, &v.flags);
    p = com_unpack_long(p, lim, &v.issue);
    p = com_unpack_long(p, lim, &v.expiry);
    p = com_unpack_mem(p, lim, v.id, sizeof v.id);
    uint8_t count = 0;
    p = com_unpack_byte(p, lim, &count);
    // At most eight names are kept; further ones are read past.
    for (uint32_t i = 0; i < count && p <= lim; i++)
        p = com_unpack_uname(p, lim, i < kTkMaxNames ? &v.names[i] : nullptr);
    // With a count of 10, names 0 to 7 are kept, names 8 and 9 are read past so that the key is
    // found behind them, and name_count becomes 8. The loop also stops as soon as p is past lim,
    // so a false count of 255 in a short body ends early.
    v.name_count = std::min<uint8_t>(count, kTkMaxNames);
    p = com_unpack_mem(p, lim, v.key, sizeof v.key);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    // In the clear form these 16 bytes are random filler and must not pass for a user key.
    if (key == nullptr) sec_wipe(v.key, sizeof v.key);
    *u = v;
}

// Session: time, 16-byte session key.
uint8_t* tkt_encode_session(uint8_t* body, uint8_t* lim, const T_TkSession* s, const uint8_t* key)
{
    // Sum 4, time 4 and key 16 make 24 bytes, so nothing is padded. That is also the width of the
    // section 6 body in the stored ticket; a longer session body would not fit there.
    uint8_t* p = begin_sealed(body, lim, true);
    p = com_pack_long(p, lim, s->time);
    p = com_pack_mem(p, lim, s->key, sizeof s->key);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_session(const uint8_t* body, uint32_t len, int32_t* code, T_TkSession* s, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSession);
    if (*code) return;
    const uint8_t* lim = buf + len;
    T_TkSession v{};
    SecWipe wipe_v(v);
    v.checksum = be_get32(buf);
    const uint8_t* p = com_unpack_long(buf + kSum, lim, &v.time);
    p = com_unpack_mem(p, lim, v.key, sizeof v.key);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    *s = v;
}

// Service user key: issue, expiry, 16-byte key.
uint8_t* tkt_encode_ukey(uint8_t* body, uint8_t* lim, const T_TkUser* u, const uint8_t* key)
{
    // Sum 4, issue 4, expiry 4 and key 16 make 28 bytes, already a multiple of 4.
    uint8_t* p = begin_sealed(body, lim, true);
    p = com_pack_long(p, lim, u->issue);
    p = com_pack_long(p, lim, u->expiry);
    p = com_pack_mem(p, lim, u->key, sizeof u->key);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_ukey(const uint8_t* body, uint32_t len, int32_t* code, T_TkUser* u, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSession);
    if (*code) return;
    const uint8_t* lim = buf + len;
    uint32_t issue = 0, expiry = 0;
    uint8_t k[16];
    SecWipe wipe_k(k);
    const uint8_t* p = com_unpack_long(buf + kSum, lim, &issue);
    p = com_unpack_long(p, lim, &expiry);
    p = com_unpack_mem(p, lim, k, sizeof k);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    // The account id, flags and names stay as an earlier section left them; a service ticket
    // replaces the times and the key together, after the whole body has been read.
    u->issue = issue;
    u->expiry = expiry;
    memcpy(u->key, k, sizeof k);
}

// Machine identifier: 4 random bytes, 8-byte identifier, 8-byte hardware hash.
uint8_t* tkt_encode_machineID(uint8_t* body, uint8_t* lim, const uint8_t machine_id[8],
                              const uint8_t hw_hash[8], const uint8_t* key)
{
    // Sum 4, random 4, identifier 8 and hash 8 make 24 bytes, so the section gets no padding.
    uint8_t* p = begin_sealed(body, lim, true);
    p = tkt_pack_rand(p, lim, 4);
    p = com_pack_mem(p, lim, machine_id, 8);
    p = com_pack_mem(p, lim, hw_hash, 8);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_machineID(const uint8_t* body, uint32_t len, int32_t* code, uint8_t machine_id[8],
                          uint8_t hw_hash[8], const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSealed);
    if (*code) return;
    const uint8_t* lim = buf + len;
    // Read into locals so that the two outputs are set together or not at all.
    uint8_t m[8], h[8];
    SecWipe wipe_m(m), wipe_h(h);
    const uint8_t* p = tkt_unpack_rand(buf + kSum, lim, 4);
    p = com_unpack_mem(p, lim, m, 8);
    p = com_unpack_mem(p, lim, h, 8);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    memcpy(machine_id, m, 8);
    memcpy(hw_hash, h, 8);
}

// E-mail: 4 random bytes, the address (at most 64 characters read).
uint8_t* tkt_encode_email(uint8_t* body, uint8_t* lim, const char* email, const uint8_t* key)
{
    char text[65];
    // A null address is packed as an empty text, so the section still has its normal form. A
    // longer address is cut to 64 characters, which with the end mark fills the reader's 65 bytes.
    strncpyn(text, email ? email : "", sizeof text);
    uint8_t* p = begin_sealed(body, lim, true);
    p = tkt_pack_rand(p, lim, 4);
    p = com_pack_string(p, lim, text);
    return tkt_seal(body, p, lim, key, true);
}

void tkt_decode_email(const uint8_t* body, uint32_t len, int32_t* code, char email[65], const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    *code = tkt_open_sealed(body, len, buf, key, true, kTk_BadSealed);
    if (*code) return;
    const uint8_t* lim = buf + len;
    char text[65];
    const uint8_t* p = tkt_unpack_rand(buf + kSum, lim, 4);
    p = com_unpack_string(p, lim, text, sizeof text);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    memcpy(email, text, sizeof text);
}

// Guest name (no checksum): name index, guest name, 4-byte calling code.
uint8_t* tkt_encode_tkg(uint8_t* body, uint8_t* lim, const T_TkGuest* g, const uint8_t* key)
{
    char name[16];
    // Goes through a local field so that the text is ended even when all 16 bytes of the name are
    // in use; at most 15 characters are sent.
    copy_text(name, reinterpret_cast<const uint8_t*>(g->name.name), sizeof name);
    // Without a checksum the fields start at offset 0, and the decoder reads from buf, not from
    // buf + kSum. The false here, in tkt_seal and in the decoder's tkt_open_sealed must change
    // together.
    uint8_t* p = begin_sealed(body, lim, false);
    p = com_pack_byte(p, lim, g->index);
    p = com_pack_string(p, lim, name);
    p = com_pack_mem(p, lim, g->name.pin, 4);
    return tkt_seal(body, p, lim, key, false);
}

void tkt_decode_tkg(const uint8_t* body, uint32_t len, int32_t* code, T_TkGuest* g, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, false, kTk_Malformed);
    if (*code) return;
    const uint8_t* lim = buf + len;
    T_TkGuest v;
    memset(&v, 0, sizeof v);
    SecWipe wipe_v(v);
    const uint8_t* p = com_unpack_byte(buf, lim, &v.index);
    p = com_unpack_string(p, lim, v.name.name, sizeof v.name.name);
    p = com_unpack_mem(p, lim, v.name.pin, 4);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    *g = v;
}

// Key list (no checksum): kind, length (at most 30), the bytes.
uint8_t* tkt_encode_tkl(uint8_t* body, uint8_t* lim, const T_TkKeyList* l, const uint8_t* key)
{
    // The length byte and the copied bytes use the same n, so a list longer than 30 loses its tail
    // but stays readable. A full list makes 32 bytes with kind and length; an empty one is padded
    // from 2 to 16.
    uint8_t n = std::min<uint8_t>(l->length, sizeof l->bytes);
    uint8_t* p = begin_sealed(body, lim, false);
    p = com_pack_byte(p, lim, l->kind);
    p = com_pack_byte(p, lim, n);
    p = com_pack_mem(p, lim, l->bytes, n);
    return tkt_seal(body, p, lim, key, false);
}

void tkt_decode_tkl(const uint8_t* body, uint32_t len, int32_t* code, T_TkKeyList* l, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    SecWipe wipe_buf(buf);
    *code = tkt_open_sealed(body, len, buf, key, false, kTk_Malformed);
    if (*code) return;
    const uint8_t* lim = buf + len;
    T_TkKeyList v;
    memset(&v, 0, sizeof v);
    SecWipe wipe_v(v);
    const uint8_t* p = com_unpack_byte(buf, lim, &v.kind);
    p = com_unpack_byte(p, lim, &v.length);
    // A length byte can say up to 255 while the array holds 30. Such a value is turned into the
    // past-lim failure before the copy, and the section ends as kTk_Malformed.
    if (p <= lim && v.length > sizeof v.bytes) p = lim + 1;
    p = com_unpack_mem(p, lim, v.bytes, v.length);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    *l = v;
}

// Names in clear: domain name, user name, zeros to 4.
uint8_t* tkt_encode_ud_clear(uint8_t* body, uint8_t* lim, const char* domain, const T_UName* user)
{
    char d[32];
    // A null domain is packed as an empty text, and a longer one is cut to the 31 characters that
    // the reader's field can hold. The body has neither sum nor cipher, so it can be read without
    // a key.
    strncpyn(d, domain ? domain : "", sizeof d);
    uint8_t* p = com_pack_string(body, lim, d);
    p = com_pack_uname(p, lim, user);
    p = com_pad_4(p, lim, body);
    return p > lim ? lim + 1 : p;
}

void tkt_decode_ud_clear(const uint8_t* body, uint32_t len, int32_t* code, char domain[32], T_UName* user)
{
    const uint8_t* lim = body + len;
    char d[32];
    T_UName u{};
    const uint8_t* p = com_unpack_string(body, lim, d, sizeof d);
    p = com_unpack_uname(p, lim, &u);
    // An overrun is the one error here; the padding behind the names is neither read nor checked.
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    *code = kTk_Ok;
    memcpy(domain, d, sizeof d);
    *user = u;
}

// Authority (clear): authority id, name, zeros to 4.
uint8_t* tkt_pack_authority(uint8_t* body, uint8_t* lim, const T_TkAuthority* a)
{
    char name[32];
    // Copying through a whole 32-byte field ends the name even if the record has no zero in it, so
    // com_pack_string cannot run beyond it.
    copy_text(name, reinterpret_cast<const uint8_t*>(a->name), sizeof name);
    uint8_t* p = com_pack_long(body, lim, a->id);
    p = com_pack_string(p, lim, name);
    p = com_pad_4(p, lim, body);
    return p > lim ? lim + 1 : p;
}

void tkt_unpack_authority(const uint8_t* body, uint32_t len, int32_t* code, T_TkAuthority* a)
{
    const uint8_t* lim = body + len;
    T_TkAuthority v{};
    const uint8_t* p = com_unpack_long(body, lim, &v.id);
    p = com_unpack_string(p, lim, v.name, sizeof v.name);
    if (p > lim) {
        *code = kTk_Malformed;
        return;
    }
    *code = kTk_Ok;
    *a = v;
}

// User-to-user key block (24 bytes, no checksum): value, key, 4 zeros.
uint8_t* tkt_encode_uu_key(uint8_t* body, uint8_t* lim, uint32_t value, const uint8_t key[16],
                           const uint8_t* seal_key)
{
    // Value 4, key 16 and zeros 4 make the fixed 24 bytes that the reader counts on; sealing adds
    // no padding to them.
    uint8_t* p = com_pack_long(body, lim, value);
    p = com_pack_mem(p, lim, key, 16);
    p = com_pack_zero(p, lim, 4);
    return tkt_seal(body, p, lim, seal_key, false);
}

const uint8_t* tkt_decode_uu_key(const uint8_t* p, const uint8_t* lim, uint32_t* value, uint8_t key_out[16],
                                 const uint8_t* key)
{
    constexpr uint32_t kBlock = 24;
    // Unlike the section decoders, this reads a block inside a longer run and returns the place
    // after it. With fewer than 24 bytes left it returns lim + 1 and leaves both outputs alone. p
    // > lim is tested first, so a chain that has already overrun fails here too.
    if (p > lim || lim - p < static_cast<ptrdiff_t>(kBlock)) return lim + 1;
    uint8_t buf[kBlock];
    memcpy(buf, p, kBlock);
    if (key != nullptr) sec_decrypt(buf, kBlock, key);
    *value = be_get32(buf);
    memcpy(key_out, buf + 4, 16);
    sec_wipe(buf, sizeof buf);
    return p + kBlock;
}

// Join ticket (16 bytes, no checksum): address, port word, relay word, zero.
uint8_t* tkt_encode_join_tkt(uint8_t* body, uint8_t* lim, const T_TtpEp* ep, const uint8_t* key)
{
    uint8_t* p = com_pack_long(body, lim, ep->address);
    p = com_pack_long(p, lim, ep->port);
    p = com_pack_long(p, lim, ep->relay);
    // The fourth word fills the body to 16 bytes, the least that tkt_seal produces. The reader
    // does not look at it.
    p = com_pack_long(p, lim, 0);
    return tkt_seal(body, p, lim, key, false);
}

void tkt_decode_join_tkt(const uint8_t* body, uint32_t len, int32_t* code, T_Ticket* t, const uint8_t* key)
{
    uint8_t buf[kTkSealedMax];
    *code = tkt_open_sealed(body, len, buf, key, false, kTk_Malformed);
    if (*code) return;
    // The three words read below take 12 bytes. With a key tkt_open_sealed has already asked for
    // 16, so this matters for a null key, where any length gets through.
    if (len < 12) {
        *code = kTk_Malformed;
        return;
    }
    t->join_address = be_get32(buf);
    t->join_port = be_get32(buf + 4);
    t->join_relay = be_get32(buf + 8);
}

void tkt_set_keys(const char* password, const char* domain, uint8_t k_out[16], uint8_t p_out[16])
{
    // Without a password both outputs are wiped, so a caller that reuses its buffers is not left
    // with the keys of an earlier user.
    if (password == nullptr || password[0] == '\0') {
        sec_wipe(k_out, 16);
        sec_wipe(p_out, 16);
        return;
    }
    // Password and domain share 95 characters and the excess is cut from the end: 70 and 31
    // characters lose the last 6 of the domain, and a password of 95 or more leaves the domain
    // without effect. Another limit would give other keys for such long input.
    constexpr int32_t kJoined = 95;
    char d[32];
    strncpyn(d, domain ? domain : "", sizeof d);
    // Must precede the joining, because the keys depend on the exact text: spellings that come out
    // equal here give equal keys. It works on the local copy, so the caller's domain is not
    // changed.
    com_normalize_domain(d);
    char joined[kJoined + 1];
    strncpyn(joined, password, sizeof joined);
    strncatn(joined, d, sizeof joined);
    // K and P come from the same joined text through two different functions, so a change of
    // password or domain changes the input of both.
    sec_str2key16(joined, k_out);
    sec_str2pkey16(joined, p_out);
    sec_wipe(joined, sizeof joined);
}

namespace {

// A text field of size bytes: at most size - 1 characters, zeros after.
void put_text(uint8_t* field, const char* text, size_t size)
{
    memset(field, 0, size);
    // strnlen stops at size - 1, so a text without an end mark is not read past its field, and the
    // last byte stays zero from the memset.
    memcpy(field, text, strnlen(text, size - 1));
}

// A text field read back: ended at its first zero or at size - 1, zeros after.
void get_text(char* out, const uint8_t* field, size_t size)
{
    memset(out, 0, size);
    for (size_t i = 0; i < size - 1 && field[i] != 0; i++) out[i] = static_cast<char>(field[i]);
}

}  // namespace

// Domain record (76 bytes):
//   0  4  checksum      4  4  issue          8  4  expiry        12 16  domain key
//  28  4  domain id    32  4  value 2       36  4  account limit 40  4  value 4
//  44 32  domain name
void tkt_store_domain(uint8_t out[kTkDomainStored], const T_TkDomain* d)
{
    // Numbers are written big-endian one by one instead of copying the struct, so the record
    // depends neither on the machine's byte order nor on the struct's padding.
    be_put32(out + 0, d->checksum);
    be_put32(out + 4, d->issue);
    be_put32(out + 8, d->expiry);
    memcpy(out + 12, d->key, 16);
    be_put32(out + 28, d->domain_id);
    be_put32(out + 32, d->value2);
    be_put32(out + 36, d->account_limit);
    be_put32(out + 40, d->value4);
    put_text(out + 44, d->name, sizeof d->name);
}

void tkt_load_domain(T_TkDomain* d, const uint8_t in[kTkDomainStored])
{
    // The record has no place for d->service, which is left as it was. tkt_load_ticket zeroes the
    // ticket beforehand; any other caller has to clear d itself.
    d->checksum = be_get32(in + 0);
    d->issue = be_get32(in + 4);
    d->expiry = be_get32(in + 8);
    memcpy(d->key, in + 12, 16);
    d->domain_id = be_get32(in + 28);
    d->value2 = be_get32(in + 32);
    d->account_limit = be_get32(in + 36);
    d->value4 = be_get32(in + 40);
    get_text(d->name, in + 44, sizeof d->name);
}

// User record (212 bytes):
//   0  4  checksum      4  4  issue          8  4  expiry        12 16  user key
//  28  4  account id   32  4  creation time 36  4  flags         40  8  machine id
//  48  1  name count   49 160 names, 8 x (name 16, PIN 4)       209  3  zero
void tkt_store_user(uint8_t out[kTkUserStored], const T_TkUser* u)
{
    be_put32(out + 0, u->checksum);
    be_put32(out + 4, u->issue);
    be_put32(out + 8, u->expiry);
    memcpy(out + 12, u->key, 16);
    be_put32(out + 28, u->account_id);
    be_put32(out + 32, u->creation_time);
    be_put32(out + 36, u->flags);
    memcpy(out + 40, u->id, 8);
    out[48] = std::min<uint8_t>(u->name_count, kTkMaxNames);
    // All eight slots are written, used or not, which keeps the record at one length. Slot 7
    // starts at 49 + 140 = 189 and ends at 209, where the three filler zeros begin.
    for (int32_t i = 0; i < kTkMaxNames; i++) {
        uint8_t* n = out + 49 + 20 * i;
        put_text(n, u->names[i].name, sizeof u->names[i].name);
        memcpy(n + 16, u->names[i].pin, 4);
    }
    memset(out + 209, 0, 3);
}

void tkt_load_user(T_TkUser* u, const uint8_t in[kTkUserStored])
{
    u->checksum = be_get32(in + 0);
    u->issue = be_get32(in + 4);
    u->expiry = be_get32(in + 8);
    memcpy(u->key, in + 12, 16);
    u->account_id = be_get32(in + 28);
    u->creation_time = be_get32(in + 32);
    u->flags = be_get32(in + 36);
    memcpy(u->id, in + 40, 8);
    // Cut on reading as well: a damaged count byte of 200 would let a loop over name_count leave
    // the array of eight names.
    u->name_count = std::min<uint8_t>(in[48], kTkMaxNames);
    for (int32_t i = 0; i < kTkMaxNames; i++) {
        const uint8_t* n = in + 49 + 20 * i;
        get_text(u->names[i].name, n, sizeof u->names[i].name);
        memcpy(u->names[i].pin, n + 16, 4);
    }
}

// Stored ticket (1068 bytes), offsets within the ticket:
//    0 auth header   4 auth id   8 auth name[32]  40 reserved 16  56 auth body[56]
//  112 domain record (tkt_store_domain)
//  188 domain header  192 reserved  193 domain body[80]  273 reserved 3
//  276 user record (tkt_store_user)
//  488 user header  492 held  493 user body[216]  709 reserved 3
//  712 session: checksum, time 716, key 720[16]
//  736 section 6 header  740 section 6 body[24]
//  764 service class: address, port 768, type 770, reserved, host 772[32]  804 reserved 20
//  824 e-mail header  828 e-mail[65]  893 e-mail body[80]  973 reserved 3
//  976 join: address, port 980, relay 984  988 join header  992 join body[16]
// 1008 authority cut-off  1012 guest name[20]  1032 guest index  1033 reserved 3
// 1036 key list: kind, length 1037, bytes 1038[30]
void tkt_store_ticket(uint8_t out[kTicketStored], const T_Ticket* t)
{
    // Gives the reserved gaps, such as 40 to 55 and 804 to 823, zeros instead of whatever out held
    // before.
    memset(out, 0, kTicketStored);
    put_hdr(out + 0, t->auth_hdr);
    be_put32(out + 4, t->auth_id);
    memcpy(out + 8, t->auth_name, 32);
    // Bodies are copied at the full width of their fields, not at the header's length, so that
    // everything behind them keeps a fixed offset. Bytes beyond the header's length carry no
    // meaning.
    memcpy(out + 56, t->auth_body, kTkAuthorityBody);
    tkt_store_domain(out + 112, &t->domain);
    put_hdr(out + 188, t->domain_hdr);
    memcpy(out + 193, t->domain_body, kTkDomainBody);
    tkt_store_user(out + 276, &t->user);
    put_hdr(out + 488, t->user_hdr);
    out[492] = t->held;
    // The sealed section is stored beside the opened user record because both are needed later:
    // this body is presented as it is, while the record's key seals the session section that goes
    // with it.
    memcpy(out + 493, t->user_body, kTkUserBody);
    be_put32(out + 712, t->session.checksum);
    be_put32(out + 716, t->session.time);
    memcpy(out + 720, t->session.key, 16);
    put_hdr(out + 736, t->s6_hdr);
    memcpy(out + 740, t->s6_body, kTkTgtSessionBody);
    be_put32(out + 764, t->svcl.address);
    be_put16(out + 768, t->svcl.port);
    out[770] = t->svcl.type;
    memcpy(out + 772, t->svcl.host, 32);
    put_hdr(out + 824, t->email_hdr);
    memcpy(out + 828, t->email, 65);
    memcpy(out + 893, t->email_body, kTkEmailBody);
    be_put32(out + 976, t->join_address);
    be_put32(out + 980, t->join_port);
    be_put32(out + 984, t->join_relay);
    put_hdr(out + 988, t->join_hdr);
    memcpy(out + 992, t->join_body, kTkJoinBody);
    be_put32(out + 1008, t->auth_cutoff);
    // Copies 20 bytes as they lie in memory, so T_UName must remain 16 name bytes followed
    // directly by the 4 of the calling code. Changing that struct would change the stored format.
    memcpy(out + 1012, &t->guest.name, 20);
    out[1032] = t->guest.index;
    out[1036] = t->tkl.kind;
    out[1037] = t->tkl.length;
    memcpy(out + 1038, t->tkl.bytes, 30);
}

void tkt_load_ticket(T_Ticket* t, const uint8_t in[kTicketStored])
{
    // Fields without a place in the stored form, such as domain.service, begin at zero and not at
    // the values of an earlier ticket.
    memset(t, 0, sizeof *t);
    t->auth_hdr = get_hdr(in + 0);
    t->auth_id = be_get32(in + 4);
    copy_text(t->auth_name, in + 8, 32);
    memcpy(t->auth_body, in + 56, kTkAuthorityBody);
    tkt_load_domain(&t->domain, in + 112);
    t->domain_hdr = get_hdr(in + 188);
    memcpy(t->domain_body, in + 193, kTkDomainBody);
    tkt_load_user(&t->user, in + 276);
    t->user_hdr = get_hdr(in + 488);
    t->held = in[492];
    memcpy(t->user_body, in + 493, kTkUserBody);
    t->session.checksum = be_get32(in + 712);
    t->session.time = be_get32(in + 716);
    memcpy(t->session.key, in + 720, 16);
    t->s6_hdr = get_hdr(in + 736);
    memcpy(t->s6_body, in + 740, kTkTgtSessionBody);
    t->svcl.address = be_get32(in + 764);
    t->svcl.port = be_get16(in + 768);
    t->svcl.type = in[770];
    copy_text(t->svcl.host, in + 772, 32);
    t->email_hdr = get_hdr(in + 824);
    copy_text(t->email, in + 828, 65);
    memcpy(t->email_body, in + 893, kTkEmailBody);
    t->join_address = be_get32(in + 976);
    t->join_port = be_get32(in + 980);
    t->join_relay = be_get32(in + 984);
    t->join_hdr = get_hdr(in + 988);
    memcpy(t->join_body, in + 992, kTkJoinBody);
    t->auth_cutoff = be_get32(in + 1008);
    memcpy(&t->guest.name, in + 1012, 20);
    // The guest name was copied raw, so its end mark is set here; the other texts get theirs from
    // copy_text or get_text.
    t->guest.name.name[15] = '\0';
    t->guest.index = in[1032];
    t->tkl.kind = in[1036];
    // Keeps the length within the 30 bytes that follow, even when the stored byte says more.
    t->tkl.length = std::min<uint8_t>(in[1037], 30);
    memcpy(t->tkl.bytes, in + 1038, 30);
    // A stored header longer than its body's field is damage: drop the section.
    auto bound = [](T_ComSt& h, uint16_t width) {
        // A cleared header has length 0, which the composers take as no section for e-mail and
        // join. The body bytes stay but nothing refers to them. Without this, a damaged length of
        // 300 in user_hdr would make tkt_encode_user_ticket copy beyond the 216 bytes of the user
        // body.
        if (h.length > width) h = T_ComSt{};
    };
    bound(t->auth_hdr, kTkAuthorityBody);
    bound(t->domain_hdr, kTkDomainBody);
    bound(t->user_hdr, kTkUserBody);
    bound(t->s6_hdr, kTkTgtSessionBody);
    bound(t->email_hdr, kTkEmailBody);
    bound(t->join_hdr, kTkJoinBody);
}
