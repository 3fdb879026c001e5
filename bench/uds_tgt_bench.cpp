// Ticket-granting tickets on loopback: the user-directory server against
// MIT krb5kdc (both set up as uds_bench_sides.h says), each issuing
// tickets to one client in this process, one request at a time. Rounds
// alternate (ours, krb5kdc, ours, ...) so machine noise falls on both; each
// side's figure is its median round. Prints tickets per second and the
// server's CPU time (user + system, from /proc) per ticket, and both ratios
// (targets: >= 1.0 x krb5kdc on tickets per second, <= 1.0 x on CPU per
// ticket).
//
// Ours: ticket-granting requests made by the core's encoder; each ticket
// is opened with the client's reader under its session key. krb5kdc:
// libkrb5's krb5_get_init_creds_keytab (the key from a keytab, so no
// password hashing on the client), which costs the KDC two requests per
// ticket (the first is answered "preauth required") as every MIT client
// does.
#include <cstdio>

#include "bench/uds_bench_sides.h"

namespace {

using namespace uds_bench;

constexpr int kRounds = 7;
constexpr int kPerRound = 400;

bool our_ticket(Ours& ours)
{
    T_Ticket t;
    uint8_t s[16];
    if (ours.tgt(&t, s)) return true;
    fprintf(stderr, "ours: a ticket did not open\n");
    return false;
}

bool kdc_ticket(Kdc& kdc)
{
    krb5_creds creds;
    if (!kdc.tgt(&creds)) {
        fprintf(stderr, "krb5kdc: no ticket\n");
        return false;
    }
    krb5_free_cred_contents(kdc.ctx, &creds);
    return true;
}

}  // namespace

int main()
{
    if (!begin()) return 1;
    Ours ours;
    Kdc kdc;
    if (!ours.setup(DORNAK_SERVER_PROGRAM) || !kdc.setup()) {
        fprintf(stderr, "set-up failed\n");
        ours.stop();
        kdc.stop();
        end(false);
        return 1;
    }
    Rounds r;
    const bool ok = alternate(ours.server, [&] { return our_ticket(ours); }, kdc.server, [&] { return kdc_ticket(kdc); },
                              kRounds, kPerRound, &r);
    ours.stop();
    kdc.stop();
    end(ok);
    if (!ok) return 1;
    const double orate = median(r.ours, &Result::per_sec), krate = median(r.kdc, &Result::per_sec);
    const double ocpu = median(r.ours, &Result::cpu_us), kcpu = median(r.kdc, &Result::cpu_us);
    printf("ticket-granting tickets on loopback, one client, %d per round, median of %d rounds, stores in %s, %s:\n",
           kPerRound, kRounds, store_base(), pinning());
    printf("  tickets/s:            ours %.0f  krb5kdc %.0f\n", orate, krate);
    printf("  server CPU per ticket: ours %.1f us  krb5kdc %.1f us\n", ocpu, kcpu);
    printf("  ratio tickets/s ours/krb5kdc %.2f (target >= 1.0)\n", orate / krate);
    printf("  ratio CPU per ticket krb5kdc/ours %.2f (target >= 1.0)\n", kcpu / ocpu);
    return 0;
}
