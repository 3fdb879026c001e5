// The client's registration request for the server's tests (see
// uds_world.h). Kept apart: the statement's field set and the store's
// provisional-user record share a name.
#include <cstring>

#include "core/core_settings.h"
#include "core/uds/uds_bodies.h"
#include "platform/strings.h"
#include "tests/support/servers/uds_world.h"

namespace uds_world {

uint32_t reg_request(const RegAsk& ask, uint8_t* buf, uint32_t room)
{
    T_UdsPuserRequest u{};
    strncpyn(u.domain, ask.domain, sizeof u.domain);
    strncpyn(u.name, ask.name, sizeof u.name);
    strncpyn(u.email, ask.email, sizeof u.email);
    memcpy(u.machine_id, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    u.notify = ask.notify;
    u.request_type = ask.request_type;
    uint8_t* lim = buf + room;
    uint8_t* end = uds_clt_pack_create_puser(buf + kStHeader, lim, &u, core_provisional_user_key());
    if (end > lim) return 0;
    com_pack_com_sta(buf, lim, kUds_CreatePuser, 0, static_cast<uint16_t>(end - buf - kStHeader));
    return static_cast<uint32_t>(end - buf);
}

}  // namespace uds_world
