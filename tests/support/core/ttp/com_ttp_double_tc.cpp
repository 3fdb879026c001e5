// The double's record accessors and the connect request's MAC check: a
// record is whatever T_ComTtpTc the test hands in.
#include <cstring>

#include "platform/strings.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace core_fake {
bool auth_ok = true;
std::vector<std::pair<T_ComTtpTc*, uint32_t>> remote_cids;
std::vector<std::pair<T_ComTtpTc*, uint32_t>> segsizes;
}  // namespace core_fake

int32_t com_ttp_auth_connect_request(T_TtpMsg*, const uint8_t*) { return core_fake::auth_ok ? 1 : 0; }

void com_ttp_set_tc_user(T_ComTtpTc* tc, void* owner)
{
    if (tc) tc->owner = owner;
}
void* com_ttp_get_tc_user(T_ComTtpTc* tc) { return tc ? tc->owner : nullptr; }
void com_ttp_get_tc_ep(T_ComTtpTc* tc, T_TtpEp* out)
{
    if (tc && out) *out = tc->ep;
}
void com_ttp_get_tc_ep_string(T_ComTtpTc* tc, char* out, int32_t size)
{
    if (out == nullptr || size <= 0) return;
    out[0] = '\0';
    if (tc == nullptr) return;
    const uint32_t a = tc->ep.address;
    snprintfn(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
              static_cast<unsigned>(tc->ep.port));
}
uint32_t com_ttp_get_cid(T_ComTtpTc* tc) { return tc ? tc->cid : 0; }
int32_t com_ttp_is_connected(T_ComTtpTc* tc)
{
    if (tc == nullptr || tc->kind == kTc_Deleted) return 0;
    for (T_ComTtpTc* d : core_fake::disconnected)
        if (d == tc) return 0;
    for (T_ComTtpTc* c : core_fake::connecting)
        if (c == tc) return 0;
    return 1;
}
void com_ttp_dump_tc(T_ComTtpTc*) {}

uint32_t com_ttp_maxlen_connect() { return kComTtpMaxConnectData; }
void com_ttp_set_segsize(T_ComTtpTc* tc, uint32_t size) { core_fake::segsizes.emplace_back(tc, size); }

// The same rule as the transport's: the record whose local plus remote cid
// is the smaller goes; none when the sums are equal.
T_ComTtpTc* com_ttp_resolve_double_connect(T_ComTtpTc* a, T_ComTtpTc* b)
{
    if (a == nullptr || b == nullptr) return nullptr;
    auto sum = [](T_ComTtpTc* tc) {
        uint64_t s = tc->cid;
        for (auto& [r, cid] : core_fake::remote_cids)
            if (r == tc) s += cid;
        return s;
    };
    const uint64_t sa = sum(a), sb = sum(b);
    if (sa == sb) return nullptr;
    return sa < sb ? a : b;
}
