// The contact record's stored bytes: every field packed and unpacked at its
// offset in the layout of uc_record.h, and the load-time visit that moves
// an older record's fields into place, refuses damaged names and clears
// what no load may keep. The session key is never packed: the file always
// holds zeros there, whatever the record in memory holds.
#include "addressbook/uc_record.h"

#include <cstring>

#include "crypto/sec_wipe.h"
#include "platform/bytes.h"
#include "platform/dk_assert.h"

namespace {

// A cursor over the stored bytes, so that pack and unpack read as the
// layout table does, one field after another.
struct Packer {
    uint8_t* p;
    void u8(uint8_t v) { be_put8(p, v), p += 1; }
    void u16(uint16_t v) { be_put16(p, v), p += 2; }
    void u32(uint32_t v) { be_put32(p, v), p += 4; }
    void bytes(const void* v, uint32_t n) { memcpy(p, v, n), p += n; }
    void zeros(uint32_t n) { memset(p, 0, n), p += n; }
    void ep(const T_TtpEp& e) { u32(e.address), u16(e.port), zeros(2), u32(e.relay); }
};

struct Unpacker {
    const uint8_t* p;
    uint8_t u8() { return be_get8((p += 1) - 1); }
    uint16_t u16() { return be_get16((p += 2) - 2); }
    uint32_t u32() { return be_get32((p += 4) - 4); }
    void bytes(void* v, uint32_t n) { memcpy(v, p, n), p += n; }
    void skip(uint32_t n) { p += n; }
    void ep(T_TtpEp* e) { e->address = u32(), e->port = u16(), skip(2), e->relay = u32(); }
};

}  // namespace

void uc_pack(const T_Uc* uc, uint8_t out[kUcStored])
{
    Packer w{out};
    w.u32(uc->did.domain_id), w.u32(uc->did.value2), w.u32(uc->did.account_limit), w.u32(uc->did.value4);
    w.bytes(uc->did.name, sizeof uc->did.name);
    w.u32(uc->uid.account_id), w.u32(uc->uid.creation_time), w.u32(uc->uid.flags);
    w.bytes(uc->uid.id, sizeof uc->uid.id);
    w.u8(uc->uid.name_index);
    w.bytes(uc->uid.name.name, sizeof uc->uid.name.name), w.bytes(uc->uid.name.pin, sizeof uc->uid.name.pin);
    w.zeros(3);
    w.ep(uc->public_ep), w.ep(uc->private_ep);
    w.u32(static_cast<uint32_t>(uc->ticket_time_offset));
    w.u16(uc->cim_port), w.bytes(uc->cim_host, sizeof uc->cim_host);
    w.zeros(sizeof uc->session_key);   // a peer logon's key stays in memory
    w.zeros(2);
    for (uint32_t id : uc->node_ids) w.u32(id);
    w.u32(uc->access), w.u32(uc->override_time), w.u8(uc->override), w.u8(uc->online);
    w.u16(uc->unread);
    w.u32(uc->last_contact), w.u32(uc->alert_time), w.u32(uc->open_time), w.u32(uc->close_time);
    w.u32(uc->connected_time);
    w.u8(uc->transfer_permission), w.u8(uc->file_offer), w.u8(uc->held_quietly), w.u8(uc->avm_setting);
    w.u32(uc->ft_time), w.u8(uc->avm_unplayed), w.u8(uc->options), w.zeros(2);
    DK_ASSERT(w.p == out + kUcStored);
}

void uc_unpack(const uint8_t in[kUcStored], T_Uc* uc)
{
    Unpacker r{in};
    uc->did.domain_id = r.u32(), uc->did.value2 = r.u32(), uc->did.account_limit = r.u32(), uc->did.value4 = r.u32();
    r.bytes(uc->did.name, sizeof uc->did.name);
    uc->uid.account_id = r.u32(), uc->uid.creation_time = r.u32(), uc->uid.flags = r.u32();
    r.bytes(uc->uid.id, sizeof uc->uid.id);
    uc->uid.name_index = r.u8();
    r.bytes(uc->uid.name.name, sizeof uc->uid.name.name), r.bytes(uc->uid.name.pin, sizeof uc->uid.name.pin);
    r.skip(3);
    r.ep(&uc->public_ep), r.ep(&uc->private_ep);
    uc->ticket_time_offset = static_cast<int32_t>(r.u32());
    uc->cim_port = r.u16(), r.bytes(uc->cim_host, sizeof uc->cim_host);
    r.bytes(uc->session_key, sizeof uc->session_key);
    r.skip(2);
    for (uint32_t& id : uc->node_ids) id = r.u32();
    uc->access = r.u32(), uc->override_time = r.u32(), uc->override = r.u8(), uc->online = r.u8();
    uc->unread = r.u16();
    uc->last_contact = r.u32(), uc->alert_time = r.u32(), uc->open_time = r.u32(), uc->close_time = r.u32();
    uc->connected_time = r.u32();
    uc->transfer_permission = r.u8(), uc->file_offer = r.u8(), uc->held_quietly = r.u8(), uc->avm_setting = r.u8();
    uc->ft_time = r.u32(), uc->avm_unplayed = r.u8(), uc->options = r.u8(), r.skip(2);
    DK_ASSERT(r.p == in + kUcStored);
}

bool com_valid_string(const char* text, int32_t size)
{
    for (int32_t i = 0; i < size; i++) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == 0) return true;
        if (c < 32 || c > 127) return false;
    }
    return false;
}

bool uc_upgrade(uint32_t version, uint8_t* data, uint32_t own_account)
{
    if (version < 5) {
        // Node ids, access word and override time moved down unchanged.
        memmove(data + 172, data + kUcOldOffNodes, 20);
        data[192] = data[464];
        memmove(data + 194, data + 466, 2);
        memmove(data + 196, data + 468, 4);
        data[193] = 0;
    }
    if (version < 6) be_put16(data + kUcOffUnread, 0);
    if (!com_valid_string(reinterpret_cast<const char*>(data + kUcOffDomainName), 32) ||
        !com_valid_string(reinterpret_cast<const char*>(data + kUcOffUser), 16) ||
        !com_valid_string(reinterpret_cast<const char*>(data + kUcOffCimHost), 32))
        return false;
    // A guest is known only under the account that met it; another
    // account's settings for it do not carry over.
    if (data[kUcOffUser] == '"' && be_get32(data + 48) != own_account) {
        be_put32(data + 184, 0);
        data[192] = 0;
    }
    data[193] = 0;
    sec_wipe(data + kUcOffSessionKey, 16);
    return true;
}
