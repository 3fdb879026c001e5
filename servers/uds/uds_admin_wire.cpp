// Bridges to the shared UDS body readers and packers (see uds_admin_wire.h).
#include "servers/uds/uds_admin_wire.h"

#include <cstring>

#include "core/uds/uds_bodies.h"
#include "crypto/sec_wipe.h"

// Bridges the server's own record types to the shared body readers and packers, so callers never
// handle the shared types. The bool readers compare the end pointer the unpacker returns with lim:
// a body ending exactly at lim is accepted, one ending past it is short. The packers hand the end
// pointer back untested, so their caller has to compare it with lim before using the bytes.
bool uds_admin_read_name(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21])
{
    return uds_unpack_admin_name(p, lim, domain, name) <= lim;
}

bool uds_admin_read_disable(const uint8_t* p, const uint8_t* lim, char domain[32], char name[21], uint8_t* remove)
{
    return uds_unpack_admin_disable(p, lim, domain, name, remove) <= lim;
}

bool uds_admin_read_disable_email(const uint8_t* p, const uint8_t* lim, char email[65], uint8_t* remove)
{
    return uds_unpack_admin_disable_email(p, lim, email, remove) <= lim;
}

bool uds_admin_read_fetch(const uint8_t* p, const uint8_t* lim, uint32_t* start, uint8_t* fields)
{
    return uds_unpack_admin_fetch(p, lim, start, fields) <= lim;
}

// Leaves *u untouched when the body is short, so test the returned end against lim before reading
// any field. On success the end marks where data behind the fixed body would begin.
const uint8_t* uds_admin_read_create(const uint8_t* p, const uint8_t* lim, T_UdsAdminCreate* u)
{
    T_UdsCreateUser c{};
    const uint8_t* end = uds_unpack_create_user(p, lim, &c);
    if (end <= lim) {
        memcpy(u->domain, c.domain, sizeof u->domain);
        memcpy(u->name, c.name, sizeof u->name);
        memcpy(u->key, c.key, 16);
        memcpy(u->pkey, c.pkey, 16);
        u->keys_given = c.reset;
        u->kind = c.kind;
    }
    // c held copies of both keys; the wipe runs on the short path too.
    sec_wipe(&c, sizeof c);
    return end;
}

uint8_t* uds_admin_pack_fetch_header(uint8_t* p, uint8_t* lim, uint32_t last_index, uint8_t fields, uint8_t done)
{
    return uds_srv_pack_fetch_header(p, lim, last_index, fields, done);
}

uint8_t* uds_admin_pack_fetch(uint8_t* p, uint8_t* lim, uint8_t fields, const T_UdsAdminFetchRec* rec)
{
    T_UdsFetchRec r{};
    r.account = rec->account;
    r.name = rec->name;
    r.disabled = rec->disabled;
    // r starts zeroed and the copy stops one byte early, so a cut address stays terminated and a
    // null one packs as empty.
    if (rec->email) strncpy(r.email, rec->email, sizeof r.email - 1);
    r.created = rec->created;
    r.last_logon = rec->last_ticket;
    return uds_srv_pack_fetch(p, lim, fields, &r);
}

uint8_t* uds_admin_pack_gpass(uint8_t* p, uint8_t* lim, const char* password, const uint8_t key[16])
{
    return uds_srv_pack_gpass(p, lim, password, key);
}
