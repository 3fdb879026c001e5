// The address rate limit and the provisional users' lifetimes. The rate
// table keeps, per address, a moving average of the seconds between its
// registration requests (score = (score * 127 + gap) / 128, at most 639): a
// burst drags it under 600 within nine requests, half an hour's pause lifts
// it back. 256 buckets of 32 entries; a bucket's list ends at address 0.
// Expiry records are appended to a file the mailing side reads. Main thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "servers/uds/uds_db.h"
#include "servers/uds/uds_register.h"

namespace {

struct Entry {
    uint8_t* p;
    uint32_t address() const { return be_get32(p); }
    uint32_t time() const { return be_get32(p + 4); }
    uint32_t score() const { return be_get32(p + 8); }
    void set(uint32_t a, uint32_t t, uint32_t s) const
    {
        be_put32(p, a);
        be_put32(p + 4, t);
        be_put32(p + 8, s);
    }
};

}  // namespace

bool uds_puser_ipr_reject_ip(uint32_t a)
{
    if (g_uds_ipra == nullptr) return false;
    const uint32_t bucket = (a + (a >> 16) + (a >> 8) + (a >> 24)) & 0xFF;
    uint8_t* base = g_uds_ipra + bucket * kUdsIpraEntries * kUdsIpraEntry;
    auto at = [&](int32_t i) { return Entry{base + i * kUdsIpraEntry}; };
    const uint32_t now = com_local_time();
    int32_t first_stale = -1, oldest = -1;
    int32_t i = 0;
    for (; i < static_cast<int32_t>(kUdsIpraEntries) && at(i).address() != 0; i++) {
        Entry e = at(i);
        if (e.address() == a) {
            uint32_t score = (e.score() * 127 + (now - e.time())) / 128;
            if (score > kUdsIpraNewScore) score = kUdsIpraNewScore;
            if (first_stale >= 0) {
                // Live addresses gather at the front of the bucket.
                at(first_stale).set(a, now, score);
                e.set(a, now - kUdsIpraStale, score);
            } else {
                e.set(a, now, score);
            }
            return score <= kUdsIpraRefuseAt;
        }
        if (now - e.time() < kUdsIpraStale) {
            if (oldest < 0 || static_cast<int32_t>(e.time() - at(oldest).time()) < 0) oldest = i;
        } else if (first_stale < 0) {
            first_stale = i;
        }
    }
    int32_t slot = first_stale >= 0 ? first_stale : i < static_cast<int32_t>(kUdsIpraEntries) ? i : oldest;
    at(slot).set(a, now, kUdsIpraNewScore);
    if (slot == i && i + 1 < static_cast<int32_t>(kUdsIpraEntries)) at(i + 1).set(0, 0, 0);
    return false;
}

bool uds_puser_is_expired(const T_UdsPuser* pu)
{
    const uint32_t life = pu->state == kUdsPu_Assistant ? g_uds_puser_expire_secs_scan : g_uds_puser_expire_secs;
    return com_local_time() - pu->time >= life;
}

void uds_puser_expire_write_check(const T_UdsPuser* pu, uint32_t time)
{
    const char* fname = g_uds_puser_expire_write_fname;
    if (fname[0] == '\0') return;
    int fd = open(fname, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        ttp_os_log("uds_expire_puser_write_check open append fails %s\n", fs8(fname));
        fd = open(fname, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            ttp_os_log("uds_expire_puser_write_check create fails %s\n", fs8(fname));
            return;
        }
    }
    uint32_t expiry = time + g_uds_puser_expire_secs;
    if (expiry == 0) expiry = 1;
    uint8_t rec[kUdsExpiryRecord] = {};
    be_put32(rec, expiry);
    memcpy(rec + 4, pu->name, 16);
    rec[4 + 15] = 0;
    if (write(fd, rec, sizeof rec) != static_cast<ssize_t>(sizeof rec))
        ttp_os_log("uds_expire_puser_write_check write fails %s\n", fs8(fname));
    else
        ttp_os_log("uds_expire_puser_write_check %s %u\n", fs8(pu->name), expiry);
    close(fd);
}
