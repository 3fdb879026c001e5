// Statement 49's composer (see uds_confirm.h).
#include "servers/uds/uds_confirm.h"

#include <cstring>

#include "core/uds/uds_bodies.h"
#include "crypto/sec_wipe.h"
#include "platform/strings.h"

namespace {

// A null pointer and an empty string both become "000000", so a caller may pass either for a
// password that is not there.
void pass_or_zeros(char* out, int32_t size, const char* pass)
{
    strncpyn(out, pass != nullptr && pass[0] != '\0' ? pass : "000000", size);
}

}  // namespace

uint32_t uds_compose_confirm_puser(const T_UdsConfirmFields* f, const uint8_t key[16], uint8_t* buf, uint32_t room)
{
    T_UdsConfirmPuser c{};
    c.kind = f->state;
    strncpyn(c.domain, f->domain ? f->domain : "", sizeof c.domain);
    strncpyn(c.name, f->name ? f->name : "", sizeof c.name);
    pass_or_zeros(c.password1, sizeof c.password1, f->email_pass);
    pass_or_zeros(c.password2, sizeof c.password2, f->user_pass);
    strncpyn(c.email, f->email ? f->email : "", sizeof c.email);
    c.address = f->address;
    c.value2 = f->user_word;
    c.notify = f->notify;
    uint8_t* lim = buf + room;
    // uds_statement gives the lambda the start and limit of the body behind the header; the lambda
    // seals c there.
    uint8_t* end = uds_statement(buf, lim, kUds_ConfirmPuser, 0, [&](uint8_t* b, uint8_t* l) {
        return uds_srv_pack_confirm_puser(b, l, &c, key);
    });
    // c holds both passwords in clear, so it is wiped whether or not the statement fitted.
    sec_wipe(&c, sizeof c);
    // An end past lim means that the statement did not fit.
    return end > lim ? 0 : static_cast<uint32_t>(end - buf);
}
