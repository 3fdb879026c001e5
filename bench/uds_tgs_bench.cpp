// Service tickets on loopback: the user-directory server's presence-service
// ticket (an authenticated block carrying sub-request 20) against MIT
// krb5kdc's ticket-granting-service exchange, both set up as
// uds_bench_sides.h says, each serving one client in this process, one
// request at a time, with a ticket-granting ticket obtained once before.
// Rounds alternate (ours, krb5kdc, ours, ...) so machine noise falls on
// both. Prints requests per second (median round) and the server's CPU
// time (user + system, from /proc) per request over all rounds, and both
// ratios (targets: >= 1.0 x krb5kdc on both).
//
// Ours: each request is made by the client's own composer from a service
// record holding the ticket-granting ticket (a fresh session key each
// time); each reply is opened with the client's reader and must carry a
// new user key. krb5kdc: krb5_get_credentials for a service principal
// from a memory cache that holds only the ticket-granting ticket; the
// service ticket is never stored (KRB5_GC_NO_STORE), so every call asks
// the KDC, and each must carry a new session key. After the run both
// servers' logs must show every request served.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/uds_bench_sides.h"
#include "core/com_service.h"
#include "core/com_statement.h"
#include "core/tkt_kinds.h"
#include "core/uds/uds_compose.h"
#include "crypto/sec_random.h"

namespace {

using namespace uds_bench;

constexpr int kRounds = 7;
constexpr int kPerRound = 1500;

// The client's service record and the last ticket's user key.
struct OurClient {
    Ours* ours;
    T_Service sv{};
    uint8_t last_key[16] = {};

    bool ticket()
    {
        uint8_t req[1024];
        sec_random_16(sv.session_key);
        const int32_t n = uds_compose_get_svt(&sv, kUds_GetCimTicket, req, req + sizeof req);
        if (n <= 0 || !ours->exchange(req, static_cast<uint32_t>(n))) return fail(-1);
        const uint8_t* lim = ours->reply.data() + ours->reply.size();
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(ours->reply.data(), lim, &st);
        if (body > lim || st.type != kUds_CimTicket || st.length != lim - body) return fail(st.type);
        T_Ticket t = sv.ticket;
        int32_t code = -1;
        tkt_unpack_ticket(body, lim, &code, &t, sv.session_key);
        if (code != 0 || t.user.account_id != 1 || t.svcl.type != kSvc_Cim || strcmp(t.svcl.host, kCimHost) != 0 ||
            memcmp(t.user.key, last_key, 16) == 0)
            return fail(code);
        memcpy(last_key, t.user.key, 16);
        return true;
    }

    static bool fail(int32_t code)
    {
        fprintf(stderr, "ours: no new service ticket (%d)\n", code);
        return false;
    }
};

struct KdcClient {
    Kdc* kdc;
    krb5_ccache cc = nullptr;
    krb5_principal service = nullptr;
    krb5_keyblock last{};
    uint8_t last_key[16] = {};

    bool setup()
    {
        krb5_creds tgt;
        if (!kdc->tgt(&tgt)) return false;
        const bool ok = krb5_parse_name(kdc->ctx, kKdcService, &service) == 0 &&
                        krb5_cc_new_unique(kdc->ctx, "MEMORY", nullptr, &cc) == 0 &&
                        krb5_cc_initialize(kdc->ctx, cc, kdc->client) == 0 &&
                        krb5_cc_store_cred(kdc->ctx, cc, &tgt) == 0;
        krb5_free_cred_contents(kdc->ctx, &tgt);
        return ok;
    }

    bool ticket()
    {
        krb5_creds in;
        memset(&in, 0, sizeof in);
        in.client = kdc->client;
        in.server = service;
        krb5_creds* out = nullptr;
        const krb5_error_code e = krb5_get_credentials(kdc->ctx, KRB5_GC_NO_STORE, cc, &in, &out);
        const bool ok = e == 0 && out->ticket.length > 0 && out->keyblock.length == 16 &&
                        memcmp(out->keyblock.contents, last_key, 16) != 0;
        if (ok) memcpy(last_key, out->keyblock.contents, 16);
        else fprintf(stderr, "krb5kdc: no new service ticket (%d)\n", static_cast<int>(e));
        if (out) krb5_free_creds(kdc->ctx, out);
        return ok;
    }

    void stop()
    {
        if (cc) krb5_cc_destroy(kdc->ctx, cc);
        if (service) krb5_free_principal(kdc->ctx, service);
        cc = nullptr;
        service = nullptr;
    }
};

}  // namespace

int main()
{
    if (!begin()) return 1;
    Ours ours;
    Kdc kdc;
    OurClient a{&ours};
    KdcClient b{&kdc};
    uint8_t s[16];
    bool ok = ours.setup(DORNAK_SERVER_PROGRAM) && ours.tgt(&a.sv.ticket, s) && kdc.setup() && b.setup();
    a.sv.ticket.held = 1;
    Rounds r;
    ok = ok && alternate(ours.server, [&] { return a.ticket(); }, kdc.server, [&] { return b.ticket(); }, kRounds,
                         kPerRound, &r);
    b.stop();
    ours.stop();
    kdc.stop();
    // Every request reached its server (the logs are whole once they stopped).
    const long asked = kWarmUp + static_cast<long>(kRounds) * kPerRound;
    const long ours_served = log_lines("uds.log", "issue new cim ticket");
    const long kdc_served = log_lines("krb5/kdc.log", "TGS_REQ");
    if (ok && (ours_served < asked || kdc_served < asked)) {
        fprintf(stderr, "served fewer than %ld: ours %ld, krb5kdc %ld\n", asked, ours_served, kdc_served);
        ok = false;
    }
    end(ok);
    if (!ok) return 1;
    double ocpu = 0, kcpu = 0;
    for (int i = 0; i < kRounds; i++) {
        ocpu += r.ours[i].cpu_us / kRounds;
        kcpu += r.kdc[i].cpu_us / kRounds;
    }
    const double orate = median(r.ours, &Result::per_sec), krate = median(r.kdc, &Result::per_sec);
    printf("presence-service tickets against krb5kdc's TGS exchange on loopback, one client, %d per round, %d rounds,"
           " stores in %s, %s (served: ours %ld, krb5kdc %ld):\n",
           kPerRound, kRounds, store_base(), pinning(), ours_served, kdc_served);
    printf("  requests/s (median round):       ours %.0f  krb5kdc %.0f\n", orate, krate);
    printf("  server CPU per request (all rounds): ours %.1f us  krb5kdc %.1f us\n", ocpu, kcpu);
    printf("  ratio requests/s ours/krb5kdc %.2f (target >= 1.0)\n", orate / krate);
    printf("  ratio CPU per request krb5kdc/ours %.2f (target >= 1.0)\n", kcpu / ocpu);
    return 0;
}
