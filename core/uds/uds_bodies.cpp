// Packers and unpackers of the UDS bodies (see uds_bodies.h). Strings are
// packed from caller records through a bounded copy, so a record whose
// field lacks its NUL still puts at most the field on the wire; on reading
// they are cut to the reader's field. Sealed bodies share the ticket
// sections' sealing steps (tkt_seal, tkt_open_sealed).
#include "core/uds/uds_bodies.h"

#include <cstring>

#include "core/tkt_sections.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/strings.h"

uint8_t g_uds_clt_admin_key[16];

namespace {

constexpr uint32_t kSum = 4;

// Packs the text of a field of n bytes (at most n - 1 characters). The
// field may be a password, so the copy is wiped.
template <size_t N>
uint8_t* pack_field(uint8_t* p, uint8_t* lim, const char (&field)[N])
{
    char t[N];
    strncpyn(t, field, static_cast<int32_t>(N));
    p = com_pack_string(p, lim, t);
    sec_wipe(t, sizeof t);
    return p;
}

uint8_t* pack_text(uint8_t* p, uint8_t* lim, const char* text, int32_t size)
{
    char t[kUdsSealedMax];
    if (size > static_cast<int32_t>(sizeof t)) size = sizeof t;
    strncpyn(t, text ? text : "", size);
    return com_pack_string(p, lim, t);
}

// Copies a received sealed body (cut to 512 bytes) and opens it: 0, 3 or 15.
int32_t open_body(const uint8_t* body, uint32_t len, uint8_t* buf, const uint8_t key[16])
{
    if (len > static_cast<uint32_t>(kUdsSealedMax)) len = kUdsSealedMax;
    return tkt_open_sealed(body, len, buf, key, true, kUds_BadSum);
}

}  // namespace

// Statement 39's body:
//   domain string, user name string, key (16), partial key (16),
//   u8 reset, u8 kind, zeros to 4 from the body start.
uint8_t* uds_pack_create_user(uint8_t* body, uint8_t* lim, const T_UdsCreateUser* u)
{
    uint8_t* p = pack_field(body, lim, u->domain);
    p = pack_field(p, lim, u->name);
    p = com_pack_mem(p, lim, u->key, 16);
    p = com_pack_mem(p, lim, u->pkey, 16);
    p = com_pack_byte(p, lim, u->reset);
    p = com_pack_byte(p, lim, u->kind);
    return com_pad_4(p, lim, body);
}

const uint8_t* uds_unpack_create_user(const uint8_t* body, const uint8_t* lim, T_UdsCreateUser* out)
{
    T_UdsCreateUser u;
    memset(&u, 0, sizeof u);
    SecWipe wipe_u(u);
    const uint8_t* p = com_unpack_string(body, lim, u.domain, sizeof u.domain);
    p = com_unpack_string(p, lim, u.name, sizeof u.name);
    p = com_unpack_mem(p, lim, u.key, 16);
    p = com_unpack_mem(p, lim, u.pkey, 16);
    p = com_unpack_byte(p, lim, &u.reset);
    p = com_unpack_byte(p, lim, &u.kind);
    if (p > lim) return lim + 1;
    p = com_unpad_4(p, lim, body);
    if (p > lim) return lim + 1;
    *out = u;
    return p;
}

// Fetch header: u32 last index, u8 field mask, u8 done, 2 zeros.
uint8_t* uds_srv_pack_fetch_header(uint8_t* p, uint8_t* lim, uint32_t last_index, uint8_t fields, uint8_t done)
{
    p = com_pack_long(p, lim, last_index);
    p = com_pack_byte(p, lim, fields);
    p = com_pack_byte(p, lim, done);
    p = com_pack_zero(p, lim, 2);
    return p > lim ? lim + 1 : p;
}

const uint8_t* uds_clt_unpack_fetch_header(const uint8_t* p, const uint8_t* lim, T_UdsFetchHeader* out)
{
    T_UdsFetchHeader h{};
    p = com_unpack_long(p, lim, &h.last_index);
    p = com_unpack_byte(p, lim, &h.fields);
    p = com_unpack_byte(p, lim, &h.done);
    p = com_unpack_zero(p, lim, 2);
    if (p > lim) return lim + 1;
    *out = h;
    return p;
}

// Fetch record: u32 account, user name, u8 disabled, then by the mask the
// e-mail string (1), u32 creation (2), u32 last logon (4), u32 fourth (8).
uint8_t* uds_srv_pack_fetch(uint8_t* p, uint8_t* lim, uint8_t fields, const T_UdsFetchRec* r)
{
    p = com_pack_long(p, lim, r->account);
    p = com_pack_uname(p, lim, &r->name);
    p = com_pack_byte(p, lim, r->disabled);
    if (fields & kUdsF_Email) p = pack_field(p, lim, r->email);
    if (fields & kUdsF_Created) p = com_pack_long(p, lim, r->created);
    if (fields & kUdsF_LastLogon) p = com_pack_long(p, lim, r->last_logon);
    if (fields & kUdsF_Fourth) p = com_pack_long(p, lim, r->fourth);
    return p > lim ? lim + 1 : p;
}

const uint8_t* uds_clt_unpack_fetch(const uint8_t* p, const uint8_t* lim, uint8_t fields, T_UdsFetchRec* out)
{
    T_UdsFetchRec r;
    memset(&r, 0, sizeof r);
    p = com_unpack_long(p, lim, &r.account);
    p = com_unpack_uname(p, lim, &r.name);
    p = com_unpack_byte(p, lim, &r.disabled);
    if (fields & kUdsF_Email) p = com_unpack_string(p, lim, r.email, sizeof r.email);
    if (fields & kUdsF_Created) p = com_unpack_long(p, lim, &r.created);
    if (fields & kUdsF_LastLogon) p = com_unpack_long(p, lim, &r.last_logon);
    if (fields & kUdsF_Fourth) p = com_unpack_long(p, lim, &r.fourth);
    if (p > lim) return lim + 1;
    *out = r;
    return p;
}

// Statement 48, sealed:
//   checksum (4), domain, user name, password, e-mail (strings),
//   machine identifier (8), u8 notify, u8 request type,
//   zeros to at least 16 and a multiple of 4.
uint8_t* uds_clt_pack_create_puser(uint8_t* body, uint8_t* lim, const T_UdsPuserRequest* u, const uint8_t key[16])
{
    uint8_t* p = com_pack_zero(body, lim, kSum);
    p = pack_field(p, lim, u->domain);
    p = pack_field(p, lim, u->name);
    p = pack_field(p, lim, u->password);
    p = pack_field(p, lim, u->email);
    p = com_pack_mem(p, lim, u->machine_id, 8);
    p = com_pack_byte(p, lim, u->notify);
    p = com_pack_byte(p, lim, u->request_type);
    if (p > lim) return lim + 1;
    return tkt_seal(body, p, lim, key, true);
}

int32_t uds_srv_unpack_create_puser(const uint8_t* body, uint32_t length, T_UdsPuserRequest* out, const uint8_t key[16])
{
    uint8_t buf[kUdsSealedMax];
    SecWipe wipe_buf(buf);
    int32_t code = open_body(body, length, buf, key);
    if (code) return code;
    const uint8_t* lim = buf + (length > static_cast<uint32_t>(kUdsSealedMax) ? kUdsSealedMax : length);
    T_UdsPuserRequest u;
    memset(&u, 0, sizeof u);
    SecWipe wipe_u(u);
    const uint8_t* p = com_unpack_string(buf + kSum, lim, u.domain, sizeof u.domain);
    p = com_unpack_string(p, lim, u.name, sizeof u.name);
    p = com_unpack_string(p, lim, u.password, sizeof u.password);
    p = com_unpack_string(p, lim, u.email, sizeof u.email);
    p = com_unpack_mem(p, lim, u.machine_id, 8);
    p = com_unpack_byte(p, lim, &u.notify);
    p = com_unpack_byte(p, lim, &u.request_type);
    if (p > lim) return kUds_Malformed;
    *out = u;
    return kUds_Ok;
}

// Push 49, sealed:
//   checksum (4), u8 kind, domain, user name, first and second password
//   fields, e-mail (strings), address (4, network order), second value
//   (4), u8 notify, zeros to at least 16 and a multiple of 4.
uint8_t* uds_srv_pack_confirm_puser(uint8_t* body, uint8_t* lim, const T_UdsConfirmPuser* c, const uint8_t key[16])
{
    uint8_t* p = com_pack_zero(body, lim, kSum);
    p = com_pack_byte(p, lim, c->kind);
    p = pack_field(p, lim, c->domain);
    p = pack_field(p, lim, c->name);
    p = pack_field(p, lim, c->password1);
    p = pack_field(p, lim, c->password2);
    p = pack_field(p, lim, c->email);
    p = com_pack_long(p, lim, c->address);
    p = com_pack_long(p, lim, c->value2);
    p = com_pack_byte(p, lim, c->notify);
    if (p > lim) return lim + 1;
    return tkt_seal(body, p, lim, key, true);
}

void uds_clt_unpack_confirm_puser(const uint8_t* body, const uint8_t* end, T_UdsConfirmPuser* out,
                                  const uint8_t key[16], int32_t* code)
{
    if (body == nullptr || end < body) {
        *code = kUds_Malformed;
        return;
    }
    uint32_t length = static_cast<uint32_t>(end - body);
    uint8_t buf[kUdsSealedMax];
    SecWipe wipe_buf(buf);
    *code = open_body(body, length, buf, key);
    if (*code) return;
    const uint8_t* lim = buf + (length > static_cast<uint32_t>(kUdsSealedMax) ? kUdsSealedMax : length);
    T_UdsConfirmPuser c;
    memset(&c, 0, sizeof c);
    SecWipe wipe_c(c);
    const uint8_t* p = com_unpack_byte(buf + kSum, lim, &c.kind);
    p = com_unpack_string(p, lim, c.domain, sizeof c.domain);
    p = com_unpack_string(p, lim, c.name, sizeof c.name);
    p = com_unpack_string(p, lim, c.password1, sizeof c.password1);
    p = com_unpack_string(p, lim, c.password2, sizeof c.password2);
    p = com_unpack_string(p, lim, c.email, sizeof c.email);
    p = com_unpack_long(p, lim, &c.address);
    p = com_unpack_long(p, lim, &c.value2);
    p = com_unpack_byte(p, lim, &c.notify);
    if (p > lim) {
        *code = kUds_Malformed;
        return;
    }
    *out = c;
}

// Request 41: u8 page kind, 3 zeros, the text when given, zeros to 4.
uint8_t* uds_pack_acc_url_req(uint8_t* body, uint8_t* lim, uint8_t kind, const char* text)
{
    uint8_t* p = com_pack_byte(body, lim, kind);
    p = com_pack_zero(p, lim, 3);
    if (text != nullptr) p = pack_text(p, lim, text, kUdsPageTextMax + 1);
    return com_pad_4(p, lim, body);
}

const uint8_t* uds_unpack_acc_url_req(const uint8_t* body, const uint8_t* lim, uint8_t* kind, char* text,
                                      int32_t size)
{
    uint8_t k = 0;
    const uint8_t* p = com_unpack_byte(body, lim, &k);
    p = com_unpack_zero(p, lim, 3);
    if (p > lim) return lim + 1;
    if (size > 0) text[0] = '\0';
    if (p < lim) {
        p = com_unpack_string(p, lim, text, size);
        if (p > lim) return lim + 1;
    }
    p = com_unpad_4(p, lim, body);
    if (p > lim) return lim + 1;
    *kind = k;
    return p;
}

// Reply 41: checksum (4), the address string, sealed under the session key.
uint8_t* uds_srv_pack_acc_url(uint8_t* body, uint8_t* lim, const char* url, const uint8_t key[16])
{
    uint8_t* p = com_pack_zero(body, lim, kSum);
    p = pack_text(p, lim, url, kUdsSealedMax - kSum);
    if (p > lim) return lim + 1;
    return tkt_seal(body, p, lim, key, true);
}

int32_t uds_clt_unpack_acc_url(const uint8_t* body, uint32_t length, char* url, int32_t size, const uint8_t key[16])
{
    if (size > 0) url[0] = '\0';
    if (length >= static_cast<uint32_t>(kUdsSealedMax)) return kUds_Malformed;
    uint8_t buf[kUdsSealedMax];
    int32_t code = tkt_open_sealed(body, length, buf, key, true, kUds_BadSum);
    if (code) return code;
    const uint8_t* p = com_unpack_string(buf + kSum, buf + length, url, size);
    if (p > buf + length) {
        if (size > 0) url[0] = '\0';
        return kUds_Malformed;
    }
    return kUds_Ok;
}

// Reply 47: 16 bytes, the password NUL-padded, enciphered as one block.
uint8_t* uds_srv_pack_gpass(uint8_t* p, uint8_t* lim, const char* password, const uint8_t key[16])
{
    uint8_t block[16] = {};
    if (password != nullptr) {
        size_t n = strnlen(password, kUdsGuestPassMax);
        memcpy(block, password, n);
    }
    sec_encrypt(block, 16, key);
    return com_pack_mem(p, lim, block, 16);
}

int32_t uds_clt_unpack_gpass(const uint8_t* body, uint32_t length, char out[16], const uint8_t key[16])
{
    out[0] = '\0';
    if (body == nullptr || length < 16) return kUds_Malformed;
    uint8_t block[16];
    memcpy(block, body, 16);
    sec_decrypt(block, 16, key);
    memcpy(out, block, 15);
    out[15] = '\0';
    sec_wipe(block, sizeof block);
    return kUds_Ok;
}

// Inner statements 36 (domain, user name) and 28 (the same, u8 mode).
uint8_t* uds_pack_admin_name(uint8_t* p, uint8_t* lim, const char* domain, const char* name)
{
    p = pack_text(p, lim, domain, 32);
    return pack_text(p, lim, name, 21);
}

const uint8_t* uds_unpack_admin_name(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21])
{
    char d[32], n[21];
    p = com_unpack_string(p, lim, d, sizeof d);
    p = com_unpack_string(p, lim, n, sizeof n);
    if (p > lim) return lim + 1;
    memcpy(domain, d, sizeof d);
    memcpy(name, n, sizeof n);
    return p;
}

uint8_t* uds_pack_admin_disable(uint8_t* p, uint8_t* lim, const char* domain, const char* name, uint8_t mode)
{
    p = uds_pack_admin_name(p, lim, domain, name);
    return com_pack_byte(p, lim, mode);
}

const uint8_t* uds_unpack_admin_disable(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21],
                                        uint8_t* mode)
{
    char d[32], n[21];
    uint8_t m = 0;
    p = uds_unpack_admin_name(p, lim, d, n);
    p = com_unpack_byte(p, lim, &m);
    if (p > lim) return lim + 1;
    memcpy(domain, d, sizeof d);
    memcpy(name, n, sizeof n);
    *mode = m;
    return p;
}

// Inner statement 29: e-mail string, u8 mode.
uint8_t* uds_pack_admin_disable_email(uint8_t* p, uint8_t* lim, const char* email, uint8_t mode)
{
    p = com_pack_string(p, lim, email ? email : "");   // whole: the server refuses one too long
    return com_pack_byte(p, lim, mode);
}

const uint8_t* uds_unpack_admin_disable_email(const uint8_t* p, const uint8_t* lim, char email[65], uint8_t* mode)
{
    char e[65];
    uint8_t m = 0;
    p = com_unpack_string_whole(p, lim, e, sizeof e);
    p = com_unpack_byte(p, lim, &m);
    if (p > lim) return lim + 1;
    memcpy(email, e, sizeof e);
    *mode = m;
    return p;
}

// Inner statement 42: u32 start index, u8 field mask, 3 zeros.
uint8_t* uds_pack_admin_fetch(uint8_t* p, uint8_t* lim, uint32_t start, uint8_t fields)
{
    p = com_pack_long(p, lim, start);
    p = com_pack_byte(p, lim, fields);
    p = com_pack_zero(p, lim, 3);
    return p > lim ? lim + 1 : p;
}

const uint8_t* uds_unpack_admin_fetch(const uint8_t* p, const uint8_t* lim, uint32_t* start, uint8_t* fields)
{
    uint32_t s = 0;
    uint8_t f = 0;
    p = com_unpack_long(p, lim, &s);
    p = com_unpack_byte(p, lim, &f);
    p = com_unpack_zero(p, lim, 3);
    if (p > lim) return lim + 1;
    *start = s;
    *fields = f;
    return p;
}
