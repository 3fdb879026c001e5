// The place directory's bodies over the servers' records (see
// cds_srv_bodies.h).
#include "servers/cds/cds_srv_bodies.h"

#include <cstring>

#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "servers/cds/cds_du.h"
#include "servers/cds/lndb.h"
#include "servers/uds/uds_db.h"

namespace {

// Counted back from now and not stored as zero, so the value stays a clock time like any other: at
// now 1700000000 the user has been ready since 1699996400.
constexpr uint32_t kReadyBack = 3600;        // a user not busy has been ready this long
constexpr uint32_t kLinkKindBits = 0xF0000000;

// The session key's place in the ticket's session part.
const uint8_t* session_key(const T_CdsDu* du) { return du->key_block + sizeof du->key_block - 16; }

// Copies a stored field of size bytes as a string, cut to size - 1
// characters: a damaged record may lack its NUL.
void stored_string(char* out, const void* field, size_t size)
{
    // Looks at no more than size - 1 bytes of the field, so the field must be at least that long
    // and out must hold size. A 28-byte field with no NUL gives 27 characters and the NUL in
    // out[27].
    const char* s = static_cast<const char*>(field);
    size_t n = strnlen(s, size - 1);
    memcpy(out, s, n);
    out[n] = 0;
}

// One logon statement's body into du; false when the body is short.
bool logon_statement(const uint8_t* body, const uint8_t* end, uint8_t type, T_CdsDu* du, uint32_t now)
{
    // Each case decodes into locals and compares the reader's position with end before it writes
    // to du, so a short body leaves du as the earlier statements set it. Bytes left over behind
    // the fields are ignored.
    switch (type) {
    case kSt_Time: {
        uint32_t t = 0;
        if (com_unpack_long(body, end, &t) > end) return false;
        // The subtraction wraps in unsigned arithmetic and the cast brings the sign back: a client
        // 20 seconds behind gives 0xFFFFFFEC, stored as -20.
        du->clock_offset = static_cast<int32_t>(t - now);
        return true;
    }
    case kCds_EpPrivate: {
        T_TtpEp ep{};
        if (com_unpack_ep(body, end, &ep) > end) return false;
        du->priv_addr = ep.address;
        du->priv_port = ep.port;
        return true;
    }
    case kCds_UuKey: {
        uint32_t value = 0;
        uint8_t uu_key[16];
        // Declared before the decoding, so the early return for a short body also leaves through
        // this guard.
        SecWipe wipe_uu_key(uu_key);
        if (tkt_decode_uu_key(body, end, &value, uu_key, session_key(du)) > end) return false;
        du->uu_value = value;
        memcpy(du->uu_key, uu_key, sizeof uu_key);
        return true;
    }
    case kCds_HomeNode: {
        uint32_t home = 0;
        if (cds_unpack_home_node(body, end, &home, nullptr, nullptr) > end) return false;
        du->home_id = home;
        return true;
    }
    case kCds_MbrNode: {
        uint32_t mbr = 0;
        if (com_unpack_long(body, end, &mbr) > end) return false;
        du->mbr_id = mbr;
        return true;
    }
    case kCds_Status: {
        uint8_t online = 0, mode = 0, busy = 0;
        // One check after three reads is enough, because a position past end stays past end in the
        // following reads. The mode is kept nowhere but has to be read to reach the busy byte.
        const uint8_t* q = com_unpack_byte(body, end, &online);
        q = com_unpack_byte(q, end, &mode);
        q = com_unpack_byte(q, end, &busy);
        if (q > end) return false;
        du->online = online;
        du->call_busy = busy;
        // A busy user keeps the ready time already in du.
        if (busy == 0) du->ready_since = now - kReadyBack;
        char name[sizeof du->user.names[0].name];
        stored_string(name, du->user.names[0].name, sizeof name);
        ttp_os_log("call_list logon %s du_busy %d ready_time %d\n", name, static_cast<int32_t>(busy),
                   static_cast<int32_t>(du->ready_since));
        return true;
    }
    // Returning true lets the caller step over the body by the length in its header.
    default: ttp_os_log("cds_srv_unpack_logon unknown type = %d\n", static_cast<int32_t>(type)); return true;
    }
}

}  // namespace

const uint8_t* cds_srv_unpack_logon(const uint8_t* p, const uint8_t* lim, T_CdsDu* du, uint32_t now)
{
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        // The header is checked first, so lim - body cannot be negative when the length is
        // compared with it. Comparing sizes also avoids forming a pointer beyond the buffer.
        if (body > lim || st.length > lim - body) return lim + 1;
        const uint8_t* end = body + st.length;
        // The body is read against its own end and not lim, so a short statement cannot take its
        // missing bytes from the next one.
        if (!logon_statement(body, end, st.type, du, now)) return lim + 1;
        p = end;
    }
    return p;
}

uint8_t* cds_srv_pack_plc(uint8_t* p, uint8_t* lim, const T_LndbNode* node, const T_LndbLink* link,
                          uint32_t link_flags)
{
    T_CdsPlc plc{};
    plc.node_id = node->id;
    // Node flags 0xA0000030 listed with link flags 0x50004000 give 0x50000030: the top four bits
    // come from the link, all others from the node.
    plc.flags = (node->flags & ~kLinkKindBits) | (link_flags & kLinkKindBits);
    plc.child_count = node->c_count;
    // The place offsets mean something only in a place's type data; in a member node the same
    // bytes hold other fields.
    if ((node->flags & kNfTypeMask) == kLndbPlace) {
        const uint8_t* d = lndb_data(node);
        plc.member_count = be_get16(d + kPlcCount);
        stored_string(plc.name, d + kPlcName, sizeof plc.name);
        stored_string(plc.text, d + kPlcText, sizeof plc.text);
    }
    // Runs after the place's own fields so that the link's name and text replace them, even when
    // they are empty. The member count stays the node's.
    if (link != nullptr) {
        stored_string(plc.name, link->name, sizeof plc.name);
        stored_string(plc.text, link->text, sizeof plc.text);
    }
    return cds_srv_pack_plc(p, lim, &plc);
}

uint8_t* cds_clt_pack_mbr_cadd(uint8_t* p, uint8_t* lim, uint32_t domain_id, const T_UdsAccount* acc, uint8_t kind,
                               const char* path)
{
    // Padding is counted from the start of the body, wherever that lies in the caller's buffer.
    uint8_t* base = p;
    p = com_pack_long(p, lim, domain_id);
    p = com_pack_long(p, lim, acc->head.account_id);
    p = com_pack_long(p, lim, acc->head.flags);
    p = com_pack_uname(p, lim, &acc->head.names[0]);
    p = com_pack_byte(p, lim, kind);
    p = com_pack_string(p, lim, path ? path : "");
    return com_pad_4(p, lim, base);
}

const uint8_t* cds_srv_unpack_cadd(const uint8_t* p, const uint8_t* lim, T_CdsCadd* c)
{
    const uint8_t* base = p;
    // Filled in place of *c, which is assigned only after the last check, so a refused body leaves
    // the caller's record untouched.
    T_CdsCadd v{};
    p = com_unpack_long(p, lim, &v.domain_id);
    p = com_unpack_long(p, lim, &v.account_id);
    p = com_unpack_long(p, lim, &v.flags);
    p = com_unpack_uname(p, lim, &v.name);
    p = com_unpack_byte(p, lim, &v.kind);
    p = com_unpack_string(p, lim, v.path, sizeof v.path);
    if (p > lim) return lim + 1;
    p = com_unpad_4(p, lim, base);
    if (p > lim) return lim + 1;
    *c = v;
    return p;
}
