// The stored forms of the user-directory records and their keys. Each
// record is packed field by field, big-endian, at the offsets below; every
// key is built as bytes (zero-filled) and read as big-endian words. No
// state; any thread.
#include <cstring>

#include "db/record_db.h"
#include "platform/bytes.h"
#include "servers/uds/uds_db.h"

static_assert(kUdsMaxNames == kTkMaxNames, "an account keeps the names a ticket carries");

namespace {

// Copies at most max characters of text into a zero-filled field of
// max + 1 bytes, lower-cased when asked.
void put_text(uint8_t* field, int32_t max, const char* text, bool lower)
{
    memset(field, 0, static_cast<size_t>(max) + 1);
    for (int32_t i = 0; i < max && text[i] != '\0'; i++) {
        char c = text[i];
        if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        field[i] = static_cast<uint8_t>(c);
    }
}

// A text field read back: at most size - 1 characters, always terminated.
void get_text(char* out, int32_t size, const uint8_t* field)
{
    int32_t i = 0;
    for (; i < size - 1 && field[i] != 0; i++) out[i] = static_cast<char>(field[i]);
    out[i] = '\0';
}

void words_from_bytes(uint32_t* key, const uint8_t* bytes, int32_t words)
{
    for (int32_t i = 0; i < words; i++) key[i] = be_get32(bytes + 4 * i);
}

void lower_copy(char* out, int32_t max, const char* text)
{
    put_text(reinterpret_cast<uint8_t*>(out), max, text, true);
}

// Service class as the account keeps it (40 bytes): address, port, type,
// a zero byte, the host name.
void put_svcl(uint8_t* p, const T_Svcl* s)
{
    be_put32(p, s->address);
    be_put16(p + 4, s->port);
    p[6] = s->type;
    p[7] = 0;
    put_text(p + 8, 31, s->host, false);
}

void get_svcl(T_Svcl* s, const uint8_t* p)
{
    s->address = be_get32(p);
    s->port = be_get16(p + 4);
    s->type = p[6];
    get_text(s->host, sizeof s->host, p + 8);
}

}  // namespace

// The names end in padding before K at 212; the entry handle is the last field.
static_assert(49 + 20 * kUdsMaxNames + 3 == 212 && 584 + 4 == kUdsAccountSize);

// ---- The account record ----
//   0 212  the user record (tkt_store_user): checksum slot, last ticket issue,
//          ticket cut-off, user key, account number, creation time, flags,
//          public machine id, names                            212  16  K
// 228  16  P                    244  16  provisional K        260  16  provisional P
// 276   4  domain id            280   8  private machine id   288  32  domain
// 320  65  e-mail               385  13  reserved             398   2  padding
// 400  40  presence class       440   1  made mark (4)        441   1  TGT issued
// 444   4  provisional time     448   1  disabled             449   1  machine-id kind
// 450   2  machine changes      452   4  zero                 456   4  presence tickets
// 460  16  zero                 476   1  partials equal       477   1  alternation
// 480  40  place class          520   4  zero                 524  16  guest K
// 540  16  guest P              556  16  guest password       572   8  zero
// 580   1  e-mail slot count    581   1  e-mail slot index    582   2  zero
// 584   4  entry handle while fetched: stored as zero
void uds_account_pack(uint8_t out[kUdsAccountSize], const T_UdsAccount* a)
{
    memset(out, 0, kUdsAccountSize);
    tkt_store_user(out, &a->head);
    memcpy(out + 212, a->k, 16);
    memcpy(out + 228, a->p, 16);
    memcpy(out + 244, a->prov_k, 16);
    memcpy(out + 260, a->prov_p, 16);
    be_put32(out + 276, a->domain_id);
    memcpy(out + 280, a->private_id, 8);
    put_text(out + 288, 31, a->domain, false);
    put_text(out + 320, 64, a->email, false);
    memcpy(out + 385, a->reserved, 13);
    put_svcl(out + 400, &a->cim_svcl);
    out[440] = a->made_mark;
    out[441] = a->tgt_issued;
    be_put32(out + 444, a->prov_time);
    out[448] = a->disabled;
    out[449] = a->id_kind;
    be_put16(out + 450, a->id_changes);
    be_put32(out + 456, a->cim_tickets);
    out[476] = a->partials_equal;
    out[477] = a->alternation;
    put_svcl(out + 480, &a->cds_svcl);
    memcpy(out + 524, a->guest_k, 16);
    memcpy(out + 540, a->guest_p, 16);
    put_text(out + 556, 15, a->guest_pass, false);
    out[580] = a->email_slots;
    out[581] = a->email_slot;
}

bool uds_keys_zero(const uint8_t k[16], const uint8_t p[16])
{
    static const uint8_t zero[16] = {};
    return memcmp(k, zero, 16) == 0 || memcmp(p, zero, 16) == 0;
}

void uds_account_unpack(T_UdsAccount* a, const uint8_t in[kUdsAccountSize])
{
    memset(a, 0, sizeof *a);
    tkt_load_user(&a->head, in);
    memcpy(a->k, in + 212, 16);
    memcpy(a->p, in + 228, 16);
    memcpy(a->prov_k, in + 244, 16);
    memcpy(a->prov_p, in + 260, 16);
    a->domain_id = be_get32(in + 276);
    memcpy(a->private_id, in + 280, 8);
    get_text(a->domain, sizeof a->domain, in + 288);
    get_text(a->email, sizeof a->email, in + 320);
    memcpy(a->reserved, in + 385, 13);
    get_svcl(&a->cim_svcl, in + 400);
    a->made_mark = in[440];
    a->tgt_issued = in[441];
    a->prov_time = be_get32(in + 444);
    a->disabled = in[448];
    a->id_kind = in[449];
    a->id_changes = be_get16(in + 450);
    a->cim_tickets = be_get32(in + 456);
    a->partials_equal = in[476];
    a->alternation = in[477];
    get_svcl(&a->cds_svcl, in + 480);
    memcpy(a->guest_k, in + 524, 16);
    memcpy(a->guest_p, in + 540, 16);
    get_text(a->guest_pass, sizeof a->guest_pass, in + 556);
    a->email_slots = in[580];
    a->email_slot = in[581];
}

// ---- The e-mail index record ----
//   0  4  domain id    4  4  account (0: dead)    8 65  address
//  73  1  slot index  74  1  slot count          75  1  last byte
void uds_email_pack(uint8_t out[kUdsEmailSize], const T_UdsEmail* e)
{
    memset(out, 0, kUdsEmailSize);
    be_put32(out, e->domain_id);
    be_put32(out + 4, e->account);
    put_text(out + 8, 64, e->address, false);
    out[73] = e->slot;
    out[74] = e->slot_count;
    out[75] = e->last;
}

void uds_email_unpack(T_UdsEmail* e, const uint8_t in[kUdsEmailSize])
{
    memset(e, 0, sizeof *e);
    e->domain_id = be_get32(in);
    e->account = be_get32(in + 4);
    get_text(e->address, sizeof e->address, in + 8);
    e->slot = in[73];
    e->slot_count = in[74];
    e->last = in[75];
}

// ---- The provisional-user record ----
//   0  4  time of last request   4  4  IPv4 that asked     8  8  machine id
//  16 16  user name             32 65  e-mail             97 16  e-mail password
// 113 16  user password        129  1  account kind      130  1  state
// 131  5  zero                 136  4  entry handle while fetched: stored as zero
void uds_puser_pack(uint8_t out[kUdsPuserSize], const T_UdsPuser* pu)
{
    memset(out, 0, kUdsPuserSize);
    be_put32(out, pu->time);
    be_put32(out + 4, pu->address);
    memcpy(out + 8, pu->machine_id, 8);
    put_text(out + 16, 15, pu->name, false);
    put_text(out + 32, 64, pu->email, false);
    put_text(out + 97, 15, pu->email_pass, false);
    put_text(out + 113, 15, pu->user_pass, false);
    out[129] = pu->kind;
    out[130] = pu->state;
}

void uds_puser_unpack(T_UdsPuser* pu, const uint8_t in[kUdsPuserSize])
{
    memset(pu, 0, sizeof *pu);
    pu->time = be_get32(in);
    pu->address = be_get32(in + 4);
    memcpy(pu->machine_id, in + 8, 8);
    get_text(pu->name, sizeof pu->name, in + 16);
    get_text(pu->email, sizeof pu->email, in + 32);
    get_text(pu->email_pass, sizeof pu->email_pass, in + 97);
    get_text(pu->user_pass, sizeof pu->user_pass, in + 113);
    pu->kind = in[129];
    pu->state = in[130];
}

// ---- Keys ----

void uds_account_dbkey(uint32_t key[kUdsAccountKeyWords], uint32_t account, uint32_t domain_id)
{
    key[0] = account;
    key[1] = domain_id;
}

// Hash of the domain plus hash of the lower-cased name; the lower-cased
// name (15 characters) and its NUL; the first 31 characters of the domain.
void uds_name_dbkey(uint32_t key[kUdsNameKeyWords], const char* name, const char* domain)
{
    uint8_t b[4 * kUdsNameKeyWords] = {};
    char lower[16];
    lower_copy(lower, 15, name);
    be_put32(b, db_uhash_string(domain) + db_uhash_string(lower));
    memcpy(b + 4, lower, 16);
    put_text(b + 20, 31, domain, false);
    words_from_bytes(key, b, kUdsNameKeyWords);
}

// Hash of the address plus the slot; the address (66 characters) and its
// NUL; the slot byte last.
void uds_email_dbkey(uint32_t key[kUdsEmailKeyWords], const char* address, uint8_t slot)
{
    uint8_t b[4 * kUdsEmailKeyWords] = {};
    be_put32(b, db_uhash_string(address) + slot);
    put_text(b + 4, 66, address, false);
    b[71] = slot;
    words_from_bytes(key, b, kUdsEmailKeyWords);
}

// Hashes of domain and host plus the type; then type, host and domain
// packed one after the other, each with its NUL.
void uds_dbtkd_dbkey(uint32_t key[kUdsDbtkdKeyWords], uint8_t type, const char* host, const char* domain)
{
    uint8_t b[4 * kUdsDbtkdKeyWords] = {};
    be_put32(b, db_uhash_string(domain) + db_uhash_string(host) + type);
    b[4] = type;
    size_t nh = strnlen(host, 31);
    memcpy(b + 5, host, nh);
    size_t nd = strnlen(domain, 31);
    memcpy(b + 5 + nh + 1, domain, nd);
    words_from_bytes(key, b, kUdsDbtkdKeyWords);
}

void uds_virtd_dbkey(uint32_t key[kUdsVirtdKeyWords], const char* name)
{
    uint8_t b[4 * kUdsVirtdKeyWords] = {};
    be_put32(b, db_uhash_string(name));
    put_text(b + 4, 31, name, false);
    words_from_bytes(key, b, kUdsVirtdKeyWords);
}

// Hash of the lower-cased name and the name itself (15 characters).
void uds_puser_dbkey(uint32_t key[kUdsPuserKeyWords], const char* name)
{
    uint8_t b[4 * kUdsPuserKeyWords] = {};
    char lower[16];
    lower_copy(lower, 15, name);
    be_put32(b, db_uhash_string(lower));
    memcpy(b + 4, lower, 16);
    words_from_bytes(key, b, kUdsPuserKeyWords);
}

void com_rname_dbkey(uint32_t key[kUdsPuserKeyWords], const char* name) { uds_puser_dbkey(key, name); }

// ---- Key callbacks: the database's key of a stored record ----

int32_t uds_dbkeyf_account(const uint8_t* data, uint32_t* key, int32_t)
{
    uds_account_dbkey(key, be_get32(data + 28), be_get32(data + 276));
    return 0;
}

// Name index record: domain id, account, a zero byte, name (16), domain (32).
int32_t uds_dbkeyf_name(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[16], domain[32];
    get_text(name, sizeof name, data + 9);
    get_text(domain, sizeof domain, data + 25);
    uds_name_dbkey(key, name, domain);
    return 0;
}

int32_t uds_dbkeyf_email(const uint8_t* data, uint32_t* key, int32_t)
{
    char address[65];
    get_text(address, sizeof address, data + 8);
    uds_email_dbkey(key, address, data[73]);
    return 0;
}

int32_t uds_dbkeyf_puser(const uint8_t* data, uint32_t* key, int32_t)
{
    char name[16];
    get_text(name, sizeof name, data + 16);
    uds_puser_dbkey(key, name);
    return 0;
}
