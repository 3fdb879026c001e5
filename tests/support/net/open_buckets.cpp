// Bandwidth out of the way for tests, fuzzing and benchmarks: every bucket
// of a destination and its hop holds more than any of them sends, never
// fills and keeps no thresholds. Receive thread (or the only thread).
#include "net/rfp_engine.h"
#include "tests/support/net/net_fakes.h"

namespace net_fake {

void open_bucket(T_Bucket* b)
{
    b->cap = INT32_MAX / 2;
    b->fill_ms = 0;
    for (int32_t& t : b->t) t = 0;
    rfp_bw_set_level(b, INT32_MAX / 2);
}

void open_session_buckets(T_dbAC* ac)
{
    for (T_dbD* d = ac->d_head; d; d = d->next) {
        open_bucket(&d->bw.bucket);
        if (d->d_nd) open_bucket(&d->d_nd->bw.bucket);
    }
}

void open_all_buckets()
{
    for (T_dbS* s = gdbSListHead; s; s = s->next)
        for (T_dbAC* ac = s->ac_head; ac; ac = ac->next) open_session_buckets(ac);
}

}  // namespace net_fake
