// The place directory's statement bodies (see cds_bodies.h).
//
// Node identifier: u32 node id, u32 flags, u32 previous id, u32 key.
// Place record: u32 node id, u32 flags, u32 child count, u16 member count,
// name (28), text (24), pad. Member record, after its u32 member id:
//   plain     account id, domain id, name, text
//   form 1    account id, domain id, u8 index, name, text, [u8 flags]
//   form 2    account id, domain id, u8 index, name, text, u8 flags, pin (4)
//   connect   account id, domain id, u8 index, name, text
// each padded to 4 from the member id. Text record: u16 flags, u16 value,
// string (1020).
#include "core/cds/cds_bodies.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/tkt_kinds.h"
#include "core/tkt_sections.h"

namespace {

// Marks a body that ran past its end: one fixed position, lim + 1, so callers need a single test,
// p > lim. A position equal to lim is a complete fit, not an error. It is a template so that
// readers (const pointers) and writers share it.
template <class P>
P* past(P* lim)
{
    return lim + 1;
}

// Selects the optional fields in unpack_mbr and pack_mbr: the index byte is in every form but
// Plain, the flags byte in Form1 and Form2, the pin in Form2 alone. A change to a form has to be
// made in both functions, or the two sides read different layouts.
enum class MbrForm { Plain, Form1, Form2, Connect };

// Decodes into locals and copies them out at the end, so a short record leaves the caller's values
// as they were. Either output pointer may be null when the caller has no use for it. Returns the
// position after the padding, or lim + 1.
const uint8_t* unpack_mbr(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* out, MbrForm form)
{
    // The padding is counted from here, the member id, so the record's own address need not be a
    // multiple of 4.
    const uint8_t* base = p;
    T_CdsMbr m{};
    uint32_t id = 0;
    p = com_unpack_long(p, lim, &id);
    p = com_unpack_long(p, lim, &m.account_id);
    p = com_unpack_long(p, lim, &m.domain_id);
    if (form != MbrForm::Plain) p = com_unpack_byte(p, lim, &m.name_index);
    p = com_unpack_string(p, lim, m.name, sizeof m.name);
    p = com_unpack_string(p, lim, m.text, sizeof m.text);
    // The reads above are chained without tests, so this one catches a shortfall in any of them.
    // It has to come before the Form1 branch, whose clamp to lim would turn an overrun into a good
    // result.
    if (p > lim) return past(lim);
    if (form == MbrForm::Form1) {
        // The flags byte is optional: a statement that ends after the text
        // reads flags 0.
        if (p < lim) p = com_unpack_byte(p, lim, &m.flags);
        // This form also tolerates missing pad bytes. If the fields end 22 bytes from base and the
        // body ends there too, the padding would reach 24, and the clamp returns lim instead of a
        // failure.
        p = std::min(com_unpad_4(p, lim, base), lim);
    } else {
        // Here the flags and the pin are required, unlike the flags of Form1: a body without them
        // fails the test below.
        if (form == MbrForm::Form2) {
            p = com_unpack_byte(p, lim, &m.flags);
            p = com_unpack_mem(p, lim, m.pin, sizeof m.pin);
        }
        // Not clamped, so in the forms other than Form1 a missing pad byte makes the whole record
        // short.
        p = com_unpad_4(p, lim, base);
    }
    if (p > lim) return past(lim);
    if (mbr_id != nullptr) *mbr_id = id;
    if (out != nullptr) *out = m;
    return p;
}

// Writes the fields in the order unpack_mbr reads them. Nothing is tested here: the caller gets
// the position com_pad_4 returns and has to compare it with lim. The record must not be null.
uint8_t* pack_mbr(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m, MbrForm form)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, mbr_id);
    p = com_pack_long(p, lim, m->account_id);
    p = com_pack_long(p, lim, m->domain_id);
    if (form != MbrForm::Plain) p = com_pack_byte(p, lim, m->name_index);
    p = com_pack_string(p, lim, m->name);
    p = com_pack_string(p, lim, m->text);
    // Form1 writes its flags byte even when it is 0, although the reader accepts a record without
    // it.
    if (form == MbrForm::Form1 || form == MbrForm::Form2) p = com_pack_byte(p, lim, m->flags);
    if (form == MbrForm::Form2) p = com_pack_mem(p, lim, m->pin, sizeof m->pin);
    return com_pad_4(p, lim, base);
}

// Name and domain of statements 40, 41, 47 and 60.
uint8_t* pack_name_domain(uint8_t* p, uint8_t* lim, const char* name, const char* domain)
{
    // A null string is sent as an empty one, so both fields are present and the reader stays in
    // step. The name goes first on the wire, while several callers take domain before name in
    // their parameters.
    p = com_pack_string(p, lim, name ? name : "");
    return com_pack_string(p, lim, domain ? domain : "");
}

// Leaves the link unpadded, because a text record may follow it directly; the caller pads once,
// from the start of its whole body.
uint8_t* pack_lnk(uint8_t* p, uint8_t* lim, const T_CdsLnk* l)
{
    p = com_pack_long(p, lim, l->parent_id);
    p = com_pack_long(p, lim, l->child_id);
    p = com_pack_long(p, lim, l->flags);
    p = com_pack_string(p, lim, l->name);
    return com_pack_string(p, lim, l->text);
}

// Stores into the caller's link as it goes, so after a short read the link may be partly filled.
// Like the writer, it leaves the padding to the caller.
const uint8_t* unpack_lnk(const uint8_t* p, const uint8_t* lim, T_CdsLnk* l)
{
    p = com_unpack_long(p, lim, &l->parent_id);
    p = com_unpack_long(p, lim, &l->child_id);
    p = com_unpack_long(p, lim, &l->flags);
    p = com_unpack_string(p, lim, l->name, sizeof l->name);
    return com_unpack_string(p, lim, l->text, sizeof l->text);
}

// Also unpadded: it may start at any offset after a link's text, and the caller closes the body.
uint8_t* pack_text_record(uint8_t* p, uint8_t* lim, const T_CdsText* t)
{
    p = com_pack_short(p, lim, t->flags);
    p = com_pack_short(p, lim, t->value);
    return com_pack_string(p, lim, t->text);
}

// Fills the record directly and tests nothing; callers learn of a short body from done().
const uint8_t* unpack_text_record(const uint8_t* p, const uint8_t* lim, T_CdsText* t)
{
    p = com_unpack_short(p, lim, &t->flags);
    p = com_unpack_short(p, lim, &t->value);
    return com_unpack_string(p, lim, t->text, sizeof t->text);
}

// A reader's end: padded from base, or lim + 1 when anything ran past.
const uint8_t* done(const uint8_t* p, const uint8_t* lim, const uint8_t* base)
{
    // An overrun is settled before the padding is looked at. The padding itself must be present:
    // fields ending 13 bytes from base need a body of 16, and one of 13 gives lim + 1.
    if (p > lim) return past(lim);
    p = com_unpad_4(p, lim, base);
    return p > lim ? past(lim) : p;
}

}  // namespace

// ---- Both sides ----

uint8_t* cds_pack_node_identifier(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, uint32_t previous,
                                  uint32_t key)
{
    // Room for all four words is tested first, so the identifier is written whole or not at all. A
    // position already past lim from an earlier writer comes back as lim + 1 as well.
    if (p > lim || lim - p < 16) return past(lim);
    p = com_pack_long(p, lim, node_id);
    p = com_pack_long(p, lim, flags);
    p = com_pack_long(p, lim, previous);
    return com_pack_long(p, lim, key);
}

// Any output may be null, and none is written unless all four words were read. Four words need no
// padding.
const uint8_t* cds_unpack_node_identifier(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                          uint32_t* previous, uint32_t* key)
{
    uint32_t v[4] = {};
    // The order of v is the wire order: node id, flags, previous id, key. The copies below depend
    // on it.
    for (uint32_t& x : v) p = com_unpack_long(p, lim, &x);
    if (p > lim) return past(lim);
    if (node_id) *node_id = v[0];
    if (flags) *flags = v[1];
    if (previous) *previous = v[2];
    if (key) *key = v[3];
    return p;
}

// Works as the node identifier does, with three words: 12 bytes of room or nothing written.
uint8_t* cds_pack_home_node(uint8_t* p, uint8_t* lim, uint32_t home_id, uint32_t flags, uint32_t key)
{
    if (p > lim || lim - p < 12) return past(lim);
    p = com_pack_long(p, lim, home_id);
    p = com_pack_long(p, lim, flags);
    return com_pack_long(p, lim, key);
}

// Reads the three words into locals first, so a short body changes no output. Each output may be
// null.
const uint8_t* cds_unpack_home_node(const uint8_t* p, const uint8_t* lim, uint32_t* home_id, uint32_t* flags,
                                    uint32_t* key)
{
    uint32_t v[3] = {};
    for (uint32_t& x : v) p = com_unpack_long(p, lim, &x);
    if (p > lim) return past(lim);
    if (home_id) *home_id = v[0];
    if (flags) *flags = v[1];
    if (key) *key = v[2];
    return p;
}

// Uses the cim packer, so an address has the same wire form in both modules; a change there
// changes these statements too.
uint8_t* cds_pack_uaddr(uint8_t* p, uint8_t* lim, const T_UAddr* ua) { return cim_pack_uaddr(p, lim, ua); }

const uint8_t* cds_unpack_uaddr(const uint8_t* p, const uint8_t* lim, T_UAddr* ua)
{
    return cim_unpack_uaddr(p, lim, ua);
}

// Builds the whole statement, header included: cds_statement hands the lambda the body's start and
// limit. Null name, domain or text are sent as empty strings.
uint8_t* cds_pack_node_msg(uint8_t* st, uint8_t* lim, uint32_t node_id, uint32_t time, uint32_t account_id,
                           const char* name, const char* domain, const char* text)
{
    return cds_statement(st, lim, kCds_NodeMsg, 0, [&](uint8_t* p, uint8_t* l) {
        uint8_t* base = p;
        p = com_pack_long(p, l, node_id);
        p = com_pack_long(p, l, time);
        p = pack_name_domain(p, l, name, domain);
        p = com_pack_string(p, l, text ? text : "");
        // The padding comes before the account id, not at the end, so the id starts on a multiple
        // of 4 from the body's start, where the reader looks for it after its own padding step.
        p = com_pad_4(p, l, base);
        return com_pack_long(p, l, account_id);
    });
}

// The strings go straight into the caller's buffers, even when the body proves short; the three
// numbers are stored only on success. So the strings mean nothing until the returned position has
// been tested.
const uint8_t* cds_unpack_node_msg(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* time,
                                   uint32_t* account_id, char name[kCdsMbrName], char domain[kCdsDomain], char* text,
                                   int32_t text_size)
{
    const uint8_t* base = p;
    uint32_t id = 0, t = 0, acc = 0;
    p = com_unpack_long(p, lim, &id);
    p = com_unpack_long(p, lim, &t);
    p = com_unpack_string(p, lim, name, kCdsMbrName);
    p = com_unpack_string(p, lim, domain, kCdsDomain);
    p = com_unpack_string(p, lim, text, text_size);
    // Has to run before the bytes left are counted, or pad bytes would be counted towards the
    // account id. After it, 0 to 3 bytes left mean no id, and the account id reads 0.
    p = done(p, lim, base);
    if (p > lim) return p;
    // The sender's account id is optional.
    if (lim - p >= 4) p = com_unpack_long(p, lim, &acc);
    *node_id = id;
    *time = t;
    *account_id = acc;
    return p;
}

// ---- Client side ----

uint8_t* cds_clt_pack_ep_private(uint8_t* st, uint8_t* lim, const T_TtpEp* ep)
{
    // The body is the packed endpoint alone, with no padding added here.
    return cds_statement(st, lim, kCds_EpPrivate, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_ep(p, l, ep); });
}

// With a second record given, the name and text go there and those of plc become empty; the
// numbers go to plc in either case. The two must be different records: plc is stored last and
// would blank the strings. Nothing is stored when the body is short.
const uint8_t* cds_clt_unpack_plc(const uint8_t* p, const uint8_t* lim, T_CdsPlc* plc, T_CdsPlc* second)
{
    const uint8_t* base = p;
    T_CdsPlc v{};
    T_CdsPlc* names = second ? second : &v;
    // Local buffers keep the second record untouched until the whole body has been checked.
    char name[kCdsPlcName] = {}, text[kCdsPlcText] = {};
    p = com_unpack_long(p, lim, &v.node_id);
    p = com_unpack_long(p, lim, &v.flags);
    p = com_unpack_long(p, lim, &v.child_count);
    p = com_unpack_short(p, lim, &v.member_count);
    p = com_unpack_string(p, lim, name, sizeof name);
    p = com_unpack_string(p, lim, text, sizeof text);
    p = done(p, lim, base);
    if (p > lim) return p;
    memcpy(names->name, name, sizeof name);
    memcpy(names->text, text, sizeof text);
    *plc = v;
    return p;
}

// Lays out the body that cds_srv_unpack_plc_create reads. Of the creation record only the member
// limit, name and text are sent.
uint8_t* cds_clt_pack_plc_create(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, const T_CdsCreate* c)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_long(p, lim, flags);
    p = com_pack_zero(p, lim, 12);   // value and two zero words
    // These two bytes are what the server reads as value1 and value2; this writer sends 0 for
    // both, whatever the record holds.
    p = com_pack_byte(p, lim, 0);
    p = com_pack_byte(p, lim, 0);
    p = com_pack_short(p, lim, c->member_limit);
    p = com_pack_string(p, lim, c->name);
    p = com_pack_string(p, lim, c->text);
    return com_pad_4(p, lim, base);
}

uint8_t* cds_clt_pack_lnk_create(uint8_t* p, uint8_t* lim, const T_CdsLnk* l)
{
    uint8_t* base = p;
    return com_pad_4(pack_lnk(p, lim, l), lim, base);
}

// The fields take 4 + 4 + 1 = 9 bytes, so the padding brings the body to 12.
uint8_t* cds_clt_pack_lnk_to_ban(uint8_t* p, uint8_t* lim, uint32_t parent_id, uint32_t child_id, uint8_t add)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, parent_id);
    p = com_pack_long(p, lim, child_id);
    p = com_pack_byte(p, lim, add);
    return com_pad_4(p, lim, base);
}

// The four member readers differ only in the form they pass on, so all share the rules of
// unpack_mbr: nullable outputs, and nothing stored from a short record.
const uint8_t* cds_clt_unpack_mbr(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m)
{
    return unpack_mbr(p, lim, mbr_id, m, MbrForm::Plain);
}
const uint8_t* cds_clt_unpack_mbr1(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m)
{
    return unpack_mbr(p, lim, mbr_id, m, MbrForm::Form1);
}
const uint8_t* cds_clt_unpack_mbr2(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m)
{
    return unpack_mbr(p, lim, mbr_id, m, MbrForm::Form2);
}
const uint8_t* cds_clt_unpack_mbr_c(const uint8_t* p, const uint8_t* lim, uint32_t* mbr_id, T_CdsMbr* m)
{
    return unpack_mbr(p, lim, mbr_id, m, MbrForm::Connect);
}

// Mind the argument order: domain comes before name here, but the name is written first, as the
// server's reader expects.
uint8_t* cds_clt_pack_mbr_add(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t mbr_id, uint8_t add,
                              const char* domain, const char* name)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_long(p, lim, mbr_id);
    p = com_pack_byte(p, lim, add);
    p = pack_name_domain(p, lim, name, domain);
    return com_pad_4(p, lim, base);
}

uint8_t* cds_clt_pack_mbr_parents(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, const char* domain,
                                  const char* name)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    // The node type bits are masked out, so the server gets the remaining flags alone.
    p = com_pack_long(p, lim, flags & ~kCdsNodeType);
    p = pack_name_domain(p, lim, name, domain);
    return com_pad_4(p, lim, base);
}

// Writes the name and domain even when both are null, as two empty strings, though the server's
// reader also takes a body that ends after the duration.
uint8_t* cds_clt_pack_ban_user(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t mbr_id, uint32_t duration,
                               const char* domain, const char* name)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_long(p, lim, mbr_id);
    p = com_pack_long(p, lim, duration);
    p = pack_name_domain(p, lim, name, domain);
    return com_pad_4(p, lim, base);
}

// Walks a sequence of nested statements, in whatever order they come. An output whose statement is
// absent keeps its old value, so the caller should set defaults first; an empty body gives error 0
// and changes nothing else. Success needs both error 0 and a position not past lim.
const uint8_t* cds_clt_unpack_uu_connect(const uint8_t* p, const uint8_t* lim, int32_t* error, T_UAddr* ua,
                                         T_Ticket* t, uint32_t* connection_flags, uint32_t* create_date)
{
    *error = 0;
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The position is tested first, so the room left is not negative when the length is
        // compared with it. Comparing lengths also avoids forming a pointer beyond the buffer.
        if (body > lim || st.length > lim - body) {
            *error = kCom_Malformed;
            return past(lim);
        }
        // Each statement is read against its own end, so a short one cannot take bytes from the
        // statement after it.
        const uint8_t* end = body + st.length;
        switch (st.type) {
        case kCds_UAddr:
            if (cds_unpack_uaddr(body, end, ua) > end) *error = kCom_Malformed;
            break;
        // The ticket reader reports through error itself, so its returned position is not used;
        // the test after the switch picks up a failure.
        case kCds_UuTicket: tkt_unpack_ticket(body, end, error, t, t->session.key); break;
        case kCds_UuInfo: {
            uint32_t f = 0, d = 0;
            // Both words go into locals first, so a body with only one of them leaves the caller's
            // flags and date alone.
            const uint8_t* q = com_unpack_long(body, end, &f);
            q = com_unpack_long(q, end, &d);
            if (q > end) {
                *error = kCom_Malformed;
                break;
            }
            *connection_flags = f;
            *create_date = d;
            break;
        }
        // Unknown types are not an error: the step to end below skips them.
        default: break;
        }
        // A bad statement body returns its own end, which lies within lim. The position alone
        // therefore looks like success, and callers must test error as well.
        if (*error != 0) return end;
        // Goes on from the stated length, not from where the body's reader stopped, so extra bytes
        // at the end of a known statement are skipped.
        p = end;
    }
    return p;
}

// Optional arguments keep their place on the wire: a null key is sent as four zero bytes, a null
// comment as an empty string and a null address as a zeroed one.
uint8_t* cds_clt_pack_node_join(uint8_t* p, uint8_t* lim, uint32_t node_id, const uint8_t key[4], const char* comment,
                                const T_UAddr* ua)
{
    static const uint8_t none[4] = {};
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_mem(p, lim, key ? key : none, 4);
    p = com_pack_string(p, lim, comment ? comment : "");
    // Padded before the address, because the server's reader pads after the comment and looks for
    // the address there.
    p = com_pad_4(p, lim, base);
    T_UAddr zero{};
    return cds_pack_uaddr(p, lim, ua ? ua : &zero);
}

// The body is a single word, so it needs no padding.
uint8_t* cds_clt_pack_call_list(uint8_t* p, uint8_t* lim, uint32_t node_id) { return com_pack_long(p, lim, node_id); }

uint8_t* cds_clt_pack_path(uint8_t* p, uint8_t* lim, uint32_t node_id, uint32_t flags, uint32_t key, const char* path)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_long(p, lim, flags);
    p = com_pack_long(p, lim, key);
    p = com_pack_string(p, lim, path ? path : "");
    return com_pad_4(p, lim, base);
}

uint8_t* cds_clt_pack_broadcast(uint8_t* p, uint8_t* lim, uint32_t node_id, const char* text)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_string(p, lim, text ? text : "");
    return com_pad_4(p, lim, base);
}

// The link and the text record are written back to back with no padding between them; the one pad
// at the end counts from the start of the link.
uint8_t* cds_clt_pack_txt_create(uint8_t* p, uint8_t* lim, const T_CdsLnk* l, const T_CdsText* t)
{
    uint8_t* base = p;
    p = pack_lnk(p, lim, l);
    p = pack_text_record(p, lim, t);
    return com_pad_4(p, lim, base);
}

// Decodes into locals, so the caller's node id and text survive a short body.
const uint8_t* cds_clt_unpack_text(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, T_CdsText* t)
{
    const uint8_t* base = p;
    T_CdsText v{};
    uint32_t id = 0;
    p = com_unpack_long(p, lim, &id);
    p = unpack_text_record(p, lim, &v);
    p = done(p, lim, base);
    if (p > lim) return p;
    *node_id = id;
    *t = v;
    return p;
}

const uint8_t* cds_clt_unpack_display_text(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint16_t* length,
                                           uint8_t* buf, int32_t size)
{
    // The shared reader may report a missing pad as a position beyond
    // lim + 1; either way the body is short.
    const uint8_t* q = cim_clt_unpack_display_text(p, lim, node_id, length, buf, size);
    // Brings every overrun back to lim + 1, the marker the other readers here return. The outputs
    // are as the shared reader left them, so test the position before using them.
    return q > lim ? past(lim) : q;
}

const uint8_t* cds_clt_unpack_display_url(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint8_t* kind,
                                          uint16_t* value, char* url, int32_t size)
{
    const uint8_t* q = cim_clt_unpack_display_url(p, lim, node_id, kind, value, url, size);
    return q > lim ? past(lim) : q;
}

// ---- Server side ----

uint8_t* cds_srv_pack_ep_public(uint8_t* st, uint8_t* lim, const T_TtpEp* ep)
{
    return cds_statement(st, lim, kCds_EpPublic, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_ep(p, l, ep); });
}

// Takes the strings from the same record as the numbers; the client's reader may split them over
// two records.
uint8_t* cds_srv_pack_plc(uint8_t* p, uint8_t* lim, const T_CdsPlc* plc)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, plc->node_id);
    p = com_pack_long(p, lim, plc->flags);
    p = com_pack_long(p, lim, plc->child_count);
    p = com_pack_short(p, lim, plc->member_count);
    p = com_pack_string(p, lim, plc->name);
    p = com_pack_string(p, lim, plc->text);
    return com_pad_4(p, lim, base);
}

// The server's four member writers pair by form with the client's readers: a record packed as one
// form has to be read with the same one, since nothing in the record tells them apart.
uint8_t* cds_srv_pack_mbr(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m)
{
    return pack_mbr(p, lim, mbr_id, m, MbrForm::Plain);
}
uint8_t* cds_srv_pack_mbr1(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m)
{
    return pack_mbr(p, lim, mbr_id, m, MbrForm::Form1);
}
uint8_t* cds_srv_pack_mbr2(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m)
{
    return pack_mbr(p, lim, mbr_id, m, MbrForm::Form2);
}
uint8_t* cds_srv_pack_mbr_c(uint8_t* p, uint8_t* lim, uint32_t mbr_id, const T_CdsMbr* m)
{
    return pack_mbr(p, lim, mbr_id, m, MbrForm::Connect);
}

uint8_t* cds_srv_pack_text(uint8_t* p, uint8_t* lim, uint32_t node_id, const T_CdsText* t)
{
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = pack_text_record(p, lim, t);
    return com_pad_4(p, lim, base);
}

uint8_t* cds_srv_pack_display_text(uint8_t* p, uint8_t* lim, uint32_t node_id, uint16_t length, const uint8_t* bytes)
{
    return cim_srv_pack_display_text(p, lim, node_id, length, bytes);
}

uint8_t* cds_srv_pack_display_url(uint8_t* p, uint8_t* lim, uint32_t node_id, uint8_t kind, uint16_t value,
                                  const char* url)
{
    // The fields are not aligned one by one: after the 4-byte id and the kind byte the value
    // starts at offset 5 and the string at 7. Only the end is padded, counted from here.
    uint8_t* base = p;
    p = com_pack_long(p, lim, node_id);
    p = com_pack_byte(p, lim, kind);
    p = com_pack_short(p, lim, value);
    p = com_pack_string(p, lim, url);
    return com_pad_4(p, lim, base);
}

uint8_t* cds_srv_pack_msg_chat(uint8_t* st, uint8_t* lim, const char* text)
{
    // The text is the whole body, with no node id and no padding added here.
    return cds_statement(st, lim, kCds_MsgChat, 0, [&](uint8_t* p, uint8_t* l) { return com_pack_string(p, l, text); });
}

// Writes three statements one after another, each from the position the one before returned, so
// the caller has one final position to test. The client's cds_clt_unpack_uu_connect reads them
// back by type.
uint8_t* cds_srv_pack_uu_connect(uint8_t* st, uint8_t* lim, const T_CimUuTicket* tk, const T_UAddr* ua,
                                 const T_TkUser* user, int32_t index, uint32_t connection_flags,
                                 uint32_t create_date, uint32_t room_id)
{
    uint8_t* p = cds_statement(st, lim, kCds_UAddr, 0, [&](uint8_t* b, uint8_t* l) { return cds_pack_uaddr(b, l, ua); });
    // The join section names the chat room by its node id.
    const T_TtpEp room{room_id, 0, 0};
    // A room id of 0 means no chat room: the encoder then gets a null room in place of an endpoint
    // with id 0.
    p = cds_statement(p, lim, kCds_UuTicket, 0, [&](uint8_t* b, uint8_t* l) {
        return tkt_encode_uu_tkt(b, l, tk->authority, tk->domain, tk->peer_key, user, index,
                                 room_id != 0 ? &room : nullptr, tk->requester_key);
    });
    return cds_statement(p, lim, kCds_UuInfo, 0, [&](uint8_t* b, uint8_t* l) {
        b = com_pack_long(b, l, connection_flags);
        return com_pack_long(b, l, create_date);
    });
}

const uint8_t* cds_srv_unpack_plc_create(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                         T_CdsCreate* c)
{
    const uint8_t* base = p;
    T_CdsCreate v{};
    uint32_t id = 0, f = 0;
    p = com_unpack_long(p, lim, &id);
    p = com_unpack_long(p, lim, &f);
    // Steps over the 12 bytes the client writes as zeros, so that the two byte values and the
    // member limit are read at their right offsets.
    p = com_unpack_zero(p, lim, 12);
    p = com_unpack_byte(p, lim, &v.value1);
    p = com_unpack_byte(p, lim, &v.value2);
    p = com_unpack_short(p, lim, &v.member_limit);
    p = com_unpack_string(p, lim, v.name, sizeof v.name);
    p = com_unpack_string(p, lim, v.text, sizeof v.text);
    p = done(p, lim, base);
    if (p > lim) return p;
    *node_id = id;
    *flags = f;
    *c = v;
    return p;
}

// Reads into a local link because unpack_lnk may leave one half filled; the caller's link changes
// only when the padded body fits.
const uint8_t* cds_srv_unpack_lnk_create(const uint8_t* p, const uint8_t* lim, T_CdsLnk* l)
{
    const uint8_t* base = p;
    T_CdsLnk v{};
    p = done(unpack_lnk(p, lim, &v), lim, base);
    if (p <= lim) *l = v;
    return p;
}

// Expects the 9 bytes of fields and 3 of padding; a body of 9 is short, and then none of the
// outputs is set.
const uint8_t* cds_srv_unpack_lnk_to_ban(const uint8_t* p, const uint8_t* lim, uint32_t* parent_id, uint32_t* child_id,
                                         uint8_t* add)
{
    const uint8_t* base = p;
    uint32_t a = 0, b = 0;
    uint8_t c = 0;
    p = com_unpack_long(p, lim, &a);
    p = com_unpack_long(p, lim, &b);
    p = com_unpack_byte(p, lim, &c);
    p = done(p, lim, base);
    if (p > lim) return p;
    *parent_id = a;
    *child_id = b;
    *add = c;
    return p;
}

// Unlike the link readers above, this one stores each field as it is read, so the outputs may be
// partly set after a short body. Use them only when the returned position is not past lim.
const uint8_t* cds_srv_unpack_mbr_add(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* mbr_id,
                                      uint8_t* add, char domain[kCdsDomain], char name[kCdsMbrName])
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_long(p, lim, mbr_id);
    p = com_unpack_byte(p, lim, add);
    p = com_unpack_string(p, lim, name, kCdsMbrName);
    p = com_unpack_string(p, lim, domain, kCdsDomain);
    return done(p, lim, base);
}

// Stores directly into the outputs too. The name is read before the domain although the parameters
// are the other way round.
const uint8_t* cds_srv_unpack_mbr_parents(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                          char domain[kCdsDomain], char name[kCdsMbrName])
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_long(p, lim, flags);
    p = com_unpack_string(p, lim, name, kCdsMbrName);
    p = com_unpack_string(p, lim, domain, kCdsDomain);
    return done(p, lim, base);
}

// The node id, key and comment are stored as they are read, while the address is not touched if
// the part up to the padding is short.
const uint8_t* cds_srv_unpack_node_join(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint8_t key[4],
                                        char comment[kCdsMbrText], T_UAddr* ua)
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_mem(p, lim, key, 4);
    p = com_unpack_string(p, lim, comment, kCdsMbrText);
    p = done(p, lim, base);
    if (p > lim) return p;
    *ua = T_UAddr{};
    // The address is optional: with fewer than kUAddrWire bytes left it stays zeroed, and the
    // returned position is the end of the padded comment, with the leftover bytes unread.
    if (lim - p >= static_cast<ptrdiff_t>(kUAddrWire)) p = cds_unpack_uaddr(p, lim, ua);
    return p;
}

const uint8_t* cds_srv_unpack_call_list(const uint8_t* p, const uint8_t* lim, uint32_t* node_id)
{
    return com_unpack_long(p, lim, node_id);
}

const uint8_t* cds_srv_unpack_path(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* flags,
                                   uint32_t* key, char path[kCdsPath])
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_long(p, lim, flags);
    p = com_unpack_long(p, lim, key);
    p = com_unpack_string(p, lim, path, kCdsPath);
    return done(p, lim, base);
}

// Accepts two lengths of body: the three words alone, or the words followed by name, domain and
// padding.
const uint8_t* cds_srv_unpack_ban_user(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, uint32_t* mbr_id,
                                       uint32_t* duration, char domain[kCdsDomain], char name[kCdsMbrName])
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_long(p, lim, mbr_id);
    p = com_unpack_long(p, lim, duration);
    // Cleared before the early return, so a body without the strings gives empty ones and not the
    // caller's old contents.
    name[0] = domain[0] = 0;
    // At exactly lim the body ends after 12 bytes, which is complete and needs no padding; past
    // lim it is short, and the caller sees that from the position.
    if (p > lim || p == lim) return p;
    p = com_unpack_string(p, lim, name, kCdsMbrName);
    p = com_unpack_string(p, lim, domain, kCdsDomain);
    return done(p, lim, base);
}

// The size is that of the caller's text buffer; the text may be stored even when the padding after
// it turns out to be missing.
const uint8_t* cds_srv_unpack_broadcast(const uint8_t* p, const uint8_t* lim, uint32_t* node_id, char* text,
                                        int32_t size)
{
    const uint8_t* base = p;
    p = com_unpack_long(p, lim, node_id);
    p = com_unpack_string(p, lim, text, size);
    return done(p, lim, base);
}

// Reads the two records in the order cds_clt_pack_txt_create writes them, with the padding counted
// from the link's start. Both are filled in place, so after a short body either may be incomplete.
const uint8_t* cds_srv_unpack_txt_create(const uint8_t* p, const uint8_t* lim, T_CdsLnk* l, T_CdsText* t)
{
    const uint8_t* base = p;
    p = unpack_lnk(p, lim, l);
    p = unpack_text_record(p, lim, t);
    return done(p, lim, base);
}
