// Opening statement 48 with the core's body reader; the password field the
// clients send (always empty) is not kept.
#include "servers/uds/uds_reg_request.h"

#include <cstring>

#include "core/core_settings.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_wipe.h"

// Unpacks the sealed body into a local field set and copies everything but the password into rq,
// which stays untouched when unpacking fails.
int32_t uds_open_reg_request(const uint8_t* body, uint32_t length, T_UdsRegRequest* rq)
{
    T_UdsPuserRequest u{};
    int32_t code = uds_srv_unpack_create_puser(body, length, &u, core_provisional_user_key());
    // Wiped before the code is tested, so a failed opening leaves no password behind either.
    sec_wipe(u.password, sizeof u.password);
    if (code) return code;
    memset(rq, 0, sizeof *rq);
    // Each memcpy below takes its size from the destination, so the two layouts must agree.
    static_assert(sizeof rq->domain == sizeof u.domain && sizeof rq->name == sizeof u.name &&
                  sizeof rq->email == sizeof u.email && sizeof rq->machine_id == sizeof u.machine_id);
    memcpy(rq->domain, u.domain, sizeof rq->domain);
    memcpy(rq->name, u.name, sizeof rq->name);
    memcpy(rq->email, u.email, sizeof rq->email);
    memcpy(rq->machine_id, u.machine_id, sizeof rq->machine_id);
    rq->notify = u.notify;
    rq->request_type = u.request_type;
    return 0;
}
