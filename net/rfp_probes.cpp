// Next-hop probes, their answers, the adaptation of each hop's rate and the
// bandwidth maintenance pass.
#include "net/rfp_probes.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/pio_streams.h"
#include "net/rfp_dataplane.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_handlers.h"
#include "net/rfp_queues.h"
#include "platform/bytes.h"
#include "platform/log.h"

namespace {

// Added to the current time this is the farthest point a signed 32-bit difference still sees as
// future. It also serves as a byte interval, where it keeps the byte count from triggering a
// probe.
constexpr uint32_t kNever = 0x7FFFFFFF;  // cs: a deadline that never comes
constexpr uint32_t kProbePeriod = 500, kReportTimeout = 150, kRetries = 4;
constexpr uint32_t kFirstMTU = 500, kMaxProbe = 1400;
constexpr uint32_t kFastPadMin = 488, kFastPadMax = 1388;
constexpr uint32_t kReportEvery = 1000;  // cs between local reports
constexpr int64_t kMaxReportTimeout = 0x3FFFFFFF;  // cs, half the signed range

uint32_t g_report_last = 0;  // cs of the last local report pass

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
uint32_t clampu32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }
int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

uint8_t low_byte(uint32_t address) { return static_cast<uint8_t>(address & 0xFF); }

// Starts a new measuring interval: take_report subtracts these three values from the next report's
// to get bytes sent, bytes received and elapsed time.
void rebase(T_NDBW* b, uint32_t sent, uint32_t recv, uint32_t time)
{
    b->base_sent = sent;
    b->base_recv = recv;
    b->base_time = time;
}

// The hop's rate, its kbps and its bucket (plain, 1000 ms).
void set_rate(T_NDBW* b, uint64_t rate)
{
    b->rate = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
    b->kbps = rfp_bw_kbps(b->rate);
    RFP_BW_SetBucketRate(&b->bucket, b->rate, kBW_HopDepthMs, 1);
}

// Fast-start probes are padded with an eighth of what the hop received so far.
void fast_probe(T_dbND* nd, uint32_t received)
{
    // The padding goes into the probe sent on the next line: 8000 bytes received give 1000, while
    // 2000 give 250, which is raised to 488. With the 12-byte head, the limits make probes of 500
    // to 1400 bytes.
    nd->bw.padding = std::clamp<uint32_t>(received / 8, kFastPadMin, kFastPadMax);
    RFP_BW_WriteBWM(nd, false);
    // Must follow the write, which sets the next probe a whole period ahead. Pulling it back to
    // now lets the next maintenance pass probe again without waiting for the answer.
    nd->bw.next_probe_time = rfp_now();
}

void complete_fast_start(T_dbND* nd)
{
    T_NDBW* b = &nd->bw;
    b->fs_state = kFS_Complete;
    // With the 12-byte head these make probes of exactly 1000 or 1400 bytes, the next packet size
    // to try. Once size probing is over, probes go unpadded.
    b->padding = b->mtu_probe ? (b->mtu < 1000 ? 988 : 1388) : 0;
    b->probe_period = kProbePeriod;
    if (rfp_bw_level(&b->bucket) < 0)
        rfp_bw_set_level(&b->bucket, 0);
    ttp_os_log("D fast Start complete rate value %u %d\n", b->rate >> 10, rfp_bw_level(&b->bucket));
    // take_delays compares each echoed send time with this, so only probes sent after the fast
    // start can switch on the slowdown by round trip.
    b->fs_end = b->last_probe_time;
}

// Round trip and delay drift of one report (times in hundredths of a cs);
// true when the hop must slow down.
bool take_delays(T_NDBW* b, uint32_t g, uint32_t e, int64_t o, int64_t r)
{
    const uint32_t now = rfp_now();
    const int64_t rtt = static_cast<int64_t>(static_cast<int32_t>(now - g)) * 100;
    // ott_base is the first report's arrival minus send time, so subtracting it cancels the offset
    // between the two hosts' clocks. With a base of 50003, a later difference of 50005 gives 200,
    // that is 2 cs of added delay.
    const int64_t ott = (static_cast<int64_t>(static_cast<int32_t>(e - g)) - b->ott_base) * 100;
    // The first sample seeds the averages and extremes as they stand, since there is no history to
    // smooth against, and it never slows the hop.
    if (!b->rtt_started) {
        b->rtt_started = 1;
        b->srtt = b->rttdev = b->rtt_min = b->rtt_max = clamp32(rtt);
        b->dx_mean = clamp32(ott);
        b->dx_dev = clamp32(iabs(ott));
        return false;
    }
    const int64_t old_srtt = b->srtt;
    // Uses the mean from before this sample, so it has to use old_srtt. Both averages give the new
    // sample a weight of 1/64: a mean of 1000 and a sample of 7400 give 1100.
    b->rttdev = clamp32((iabs(rtt - old_srtt) + 63 * int64_t{b->rttdev} + 31) / 64);
    b->srtt = clamp32((rtt + 63 * old_srtt + 31) / 64);
    int64_t bound = int64_t{b->srtt} + 2 * int64_t{b->rttdev};
    // Only a new maximum moves the report timeout: a round trip of 3000 (30 cs) sets it to 35 cs.
    if (rtt > b->rtt_max) {
        b->rtt_max = clamp32(rtt);
        // A report's echoed time is the peer's word: keep the deadline it
        // sets from wrapping into the past.
        b->report_timeout = clampu32(std::min<int64_t>(rtt / 100 + 5, kMaxReportTimeout));
    } else if (rtt < b->rtt_min) {
        b->rtt_min = clamp32(rtt);
    }
    // The ceiling depends on the best round trip seen: under 1 s it is 2 s, under 5 s it is 10 s,
    // otherwise 30 s.
    const int64_t limit = b->rtt_min < 10000 ? 20000 : b->rtt_min < 50000 ? 100000 : 300000;
    bound = std::min(bound, limit);
    // Only samples no slower than the mean feed the one-way baseline, so that delay from a filling
    // queue shows up as drift instead of being absorbed.
    if (rtt <= b->srtt)
        b->sott = clamp32((ott + 63 * int64_t{b->sott} + 32) / 64);
    b->srecv = clampu32((o + 31 * int64_t{b->srecv}) >> 5);
    // k is the weight of this sample in the drift averages, out of k + 630. It falls as the send
    // rate outgrows the smoothed receive rate: with srecv 100000, r of 40000 keeps 40, 100000
    // gives 10, and 125000 gives 8 and so 1. The test also guarantees a divisor of at least 1.
    int64_t k = 40;
    if (r / 10 > int64_t{b->srecv} / 20) {
        k = int64_t{b->srecv} / (r / 10);
        if (k < 9)
            k = 1;
        else if (k == 9)
            k = 5;
    }
    // The drift: how far this one-way delay lies above its smoothed baseline.
    const int64_t x = ott - b->sott;
    const int64_t old_mean = b->dx_mean;
    b->dx_dev = clamp32((630 * int64_t{b->dx_dev} + k * iabs(x - old_mean)) / (k + 630));
    b->dx_mean = clamp32((630 * old_mean + k * x) / (k + 630));
    // Mean plus two deviations plus a fixed margin of 2 cs, so that a very steady path does not
    // react to clock granularity.
    const int64_t threshold = int64_t{b->dx_mean} + 2 * int64_t{b->dx_dev} + 200;
    if (!b->rtt_adj && static_cast<int32_t>(g - b->fs_end) > 0) {
        ttp_os_log("Begin RTT adjustment\n");
        b->rtt_adj = 1;
    }
    bool slow = false;
    // A high drift alone does not slow the hop; the round trip must also exceed its own bound, and
    // the adjustment must have begun. Either way, such a report does not raise max_bps.
    if (x > threshold || rtt > limit) {
        if (rtt > bound && b->rtt_adj) {
            slow = true;
            ttp_os_log("!rtt slow down max_bps recvbpsmax rtt ott %u %u %d %d\n", b->max_bps, b->recvbpsmax,
                       clamp32(rtt / 100), clamp32(x / 100));
        }
    } else if (o > b->max_bps) {
        // Moves three quarters of the way up to a new peak: from 0, a rate of 800000 gives 600000.
        b->max_bps = clampu32((int64_t{b->max_bps} + 3 * o) / 4);
    }
    // Decays by 1/256 with each report, so an old peak fades when the path gets slower.
    b->max_bps -= b->max_bps >> 8;
    return slow;
}

// The steady state's step of the hop's rate after a complete interval of s
// bytes sent, m received, at send rate r.
void adapt(T_NDBW* b, int64_t s, int64_t m, int64_t r, bool slow)
{
    // Delivered share in thousandths. The caller has capped m at s, so it is at most 1000, and
    // outside a fast start a complete interval has at least 500 bytes sent, so s is not zero.
    int64_t q = m * 1000 / s;
    b->loss = static_cast<int16_t>(std::max<int64_t>(0, 1000 - q));
    b->sloss = static_cast<int16_t>((b->loss + 15 * b->sloss) / 16);
    // The bytes that three seconds at this rate amount to (800000 bit/s gives 300000). WriteBWM
    // uses it to probe a busy hop sooner than the period would.
    b->byte_interval = static_cast<uint32_t>(uint64_t{b->rate} * 3 / 8);
    const uint64_t rate = b->rate;
    uint64_t next;
    if (q < 1000) {
        // Limits how far one bad interval can cut the rate. Dividing by 980 tolerates 2% loss: at
        // a rate of 1000000, 990 delivered still raises it to 1016410, while 900 lowers it to
        // 924009.
        q = std::max<int64_t>(q, 750);
        next = (rate + 6144) * static_cast<uint64_t>(q) / 980;
        if (next > b->recvbpsmax && q < 980)
            next = b->recvbpsmax;
    } else {
        next = rate;
        // Without loss the rate grows only if more than 80% of it was really used; an idle hop
        // proves nothing about a higher rate. Growth is about 10%, or 2% once the rate is above
        // 90% of either known peak.
        if (rate * 1000 < static_cast<uint64_t>(r) * 1250 && !slow) {
            const bool near_max = rate * 1000 > 900 * uint64_t{b->recvbpsmax} || rate * 1000 > 900 * uint64_t{b->max_bps};
            next = (rate + 6144) * (near_max ? 1020 : 1100) / 1000;
        }
    }
    if (slow)
        next = next * 95 / 100;
    set_rate(b, std::max<uint64_t>(next, g_rfp_bw_min_bps_send));
}

// Takes a report in stages: settle the probe it answers, set a base if there is none, then measure
// delays on every report but rates only over a complete interval. g and c are the echoed send time
// and byte count, e and f the peer's arrival time and received bytes.
void take_report(T_dbND* nd, uint32_t g, uint32_t c, uint32_t e, uint32_t f)
{
    T_NDBW* b = &nd->bw;
    const uint32_t now = rfp_now();
    // An answer to an older probe still feeds the measurements below, but it neither clears the
    // deadline nor proves a packet size.
    if (g == b->last_probe_time) {
        // The answer to the latest probe.
        b->retries = kRetries;
        b->report_deadline = now + kNever;
        if (b->mtu_probe && b->last_probe_size > b->mtu) {
            b->mtu = b->last_probe_size;
            if (b->mtu >= kMaxProbe) {
                ttp_os_log("packet limit reached set mtu_probe false\n");
                b->mtu_probe = 0;
                // During a fast start the padding belongs to fast_probe and must not be cleared
                // here.
                if (b->fs_state != kFS_Running)
                    b->padding = 0;
            }
        }
        // Sizes climb from 500 to 1000 to 1400, each step taken only after the previous size was
        // answered.
        if (b->mtu_probe && b->mtu < kMaxProbe)
            b->padding = b->mtu < 1000 ? 988 : 1388;
        if (b->bucket.paused) {
            ttp_os_log("!!!Resuming outgoing data to %u\n", low_byte(nd->address));
            RFP_BW_ResumeBucket(&b->bucket);
        }
    }
    // One report gives no interval to measure, so it only sets the base and the clock offset. A
    // probe follows in either case, because FastStartBegin sends its own when it returns true.
    if (!b->got_report) {
        ttp_os_log("!!!Got first BWR\n");
        b->got_report = 1;
        rebase(b, c, f, e);
        b->ott_base = static_cast<int32_t>(e - g);
        b->sott = b->srtt = b->dx_mean = b->dx_dev = 0;
        b->max_bps = b->srecv = 0;
        if (!RFP_BW_FastStartBegin(nd, true))
            RFP_BW_WriteBWM(nd, false);
        return;
    }
    // The answer to the probe sent when the fast start was asked for; the climb starts from a
    // fresh base.
    if (b->fs_state == kFS_Asked) {
        rebase(b, c, f, e);
        RFP_BW_FastStartBegin(nd, true);
        return;
    }
    // Signed differences survive the 32-bit counters wrapping: from 0xFFFFFF00 to 0x100 is 512
    // bytes.
    const int64_t s = static_cast<int32_t>(c - b->base_sent);
    int64_t m = static_cast<int32_t>(f - b->base_recv);
    const int64_t d = static_cast<int32_t>(e - b->base_time);
    if (m > s) {
        ttp_os_log("!recvBytes > sendBytes %d %d\n", clamp32(m), clamp32(s));
        m = s;
    }
    if (s < 0 || m < 0 || d < 0) {
        // Counts going backwards (a restarted peer): only a new base.
        rebase(b, c, f, e);
        return;
    }
    // Bytes times 8 bits times 100 cs per second: 5000 bytes in 50 cs are 80000 bit/s. An elapsed
    // time of 0 counts as 1 cs.
    const int64_t o = d > 0 ? m * 800 / d : m * 800;  // bit/s received
    const int64_t r = d > 0 ? s * 800 / d : s * 800;  // bit/s sent
    const bool slow = take_delays(b, g, e, o, r);
    const bool running = b->fs_state == kFS_Running;
    // A steady interval needs 500 bytes over 10 cs, and then either 1 s or 4000 bytes. A fast
    // start also accepts one as soon as 200 bytes are missing. Until then the base stays put and
    // the interval keeps growing.
    const bool complete = (running && s - m >= 200 && d > 0) || (d >= 10 && s >= 500 && (d >= 100 || s >= 4000));
    if (!complete) {
        if (!running)
            return;
        // Still climbing, with too little data to judge: send another probe. The other branch is
        // reached only when 200 or more bytes are missing with no time elapsed, and it ends the
        // climb.
        if (s - m < 200) {
            fast_probe(nd, f);
        } else {
            ttp_os_log("!!!Lost Bytes S R cSec %d %d\n", clamp32(s), clamp32(m));
            complete_fast_start(nd);
        }
        return;
    }
    rebase(b, c, f, e);
    b->lost = clamp32(int64_t{b->lost} + s - m);
    // Old losses fade by 1/64 per complete interval; below 64 bytes the integer division leaves
    // them as they are.
    if (b->lost > 0)
        b->lost -= b->lost / 64;
    b->send_kbps = static_cast<uint16_t>(std::min<int64_t>(r >> 10, 0xFFFF));
    // The first value is taken whole, later peaks count half. The decay of 1/512 below lets the
    // maximum follow a path that has become slower.
    if (o > b->recvbpsmax)
        b->recvbpsmax = b->recvbpsmax ? clampu32((int64_t{b->recvbpsmax} + o) / 2) : clampu32(o);
    b->recvbpsmax -= b->recvbpsmax >> 9;
    if (!running) {
        adapt(b, s, m, r, slow);
        return;
    }
    const int64_t rate = b->rate;
    // Goes half way to the received rate, up or down: 500000 with 900000 received becomes 700000.
    // The test that follows sees this new rate.
    set_rate(b, static_cast<uint64_t>(std::max<int64_t>(rate + (o - rate) / 2, g_rfp_bw_min_bps_send)));
    // The climb goes on while probes are few or the hop still receives more than the new rate, as
    // long as losses stay under 200 bytes and the receive rate under 1024000 bit/s.
    if ((b->probes_sent < 20 || o > b->rate) && b->lost < 200 && o < 1000 * 1024) {
        fast_probe(nd, f);
    } else {
        if (b->lost > 200)
            ttp_os_log("!!!Lost Bytes %d\n", b->lost);
        complete_fast_start(nd);
    }
}

// A hop whose deadline passed: probe again, or pause it after the last retry.
void report_missed(T_dbND* nd, uint32_t now)
{
    T_NDBW* b = &nd->bw;
    // Each retry arms the deadline again, so with the initial timeout of 1.5 s a silent hop is
    // paused about 7.5 s after the first unanswered probe.
    if (b->retries) {
        RFP_BW_WriteBWM(nd, true);
        b->retries--;
        return;
    }
    // The padded size may be what got lost, so the packet size stays at the last one answered and
    // later probes shrink to the bare head.
    if (b->mtu_probe) {
        ttp_os_log("packet lost set mtu_probe false\n");
        b->mtu_probe = 0;
    }
    if (b->fs_state != kFS_Running)
        b->padding = 0;
    if (!b->bucket.paused) {
        ttp_os_log("!!!Pausing outgoing data to %u\n", low_byte(nd->address));
        // Turns off probing by byte count while paused. Probes by period continue, and the answer
        // to the latest one resumes the bucket in take_report.
        b->byte_interval = kNever;
        RFP_BW_PauseBucket(&b->bucket);
    }
    // Parks the deadline until the next periodic probe arms it again.
    b->report_deadline = now + kNever;
}

void set_packet_sizes(bool counted, uint32_t size)
{
    // The sizes follow the smallest hop that has finished size probing. If hops exist but none has
    // finished, both sizes keep their values; the full 1400 comes back only when the hop list is
    // empty.
    if (counted) {
        if (size != gRFP_transmit_packet_size.load())
            ttp_os_log("Update transmission mtu gRFP_transmit_packet_size %u\n", size);
        gRFP_transmit_packet_size.store(size);
        gRFP_BDT_packet_size.store(size);
    } else if (!gdbNDListHead) {
        if (gRFP_transmit_packet_size.load() != kMaxProbe || gRFP_BDT_packet_size.load() != kMaxProbe)
            ttp_os_log("No Connections gRFP_transmit_packet_size %u\n", kMaxProbe);
        gRFP_transmit_packet_size.store(kMaxProbe);
        gRFP_BDT_packet_size.store(kMaxProbe);
    }
}

// A destination's fast-start step; a changed rate changes what its session
// requests upstream.
void fast_start_dest(T_dbAC* ac, T_dbD* d)
{
    if (!RFP_BW_FastStartSD_Rate(d) || !ac->cons)
        return;
    const uint16_t rate = RFP_ConsolidateREQ_Rate(ac);
    // An unchanged rate sends nothing upstream, which keeps fast-start steps from flooding it with
    // identical requests.
    if (rate == be_get16(ac->cons->pkt + kREQ_Kbps))
        return;
    be_put16(ac->cons->pkt + kREQ_Kbps, rate);
    RFP_Write_REQ(ac, nullptr);
}

}  // namespace

void rfp_bw_maint_init() { g_report_last = rfp_now(); }

// Rates beyond 16 bits of kbps are capped at 0xFFFE, because 0xFFFF in a probe would make the
// receiver delete its entry for us.
uint16_t rfp_bw_kbps(uint32_t rate) { return static_cast<uint16_t>(std::min<uint32_t>(rate >> 10, 0xFFFE)); }

void RFP_BW_InitNDBW(T_dbND* nd, uint32_t rate)
{
    T_NDBW* b = &nd->bw;
    const uint32_t now = rfp_now();
    if (rate == 0)
        rate = kBW_DefaultRate;
    *b = T_NDBW{};
    b->rate = rate;
    b->kbps = rfp_bw_kbps(rate);
    b->mtu_probe = 1;
    b->mtu = kFirstMTU;
    b->probe_period = kProbePeriod;
    b->report_timeout = kReportTimeout;
    b->byte_interval = kNever;
    b->report_deadline = now + kNever;
    b->retries = kRetries;
    // Keeps the slowdown by round trip off until complete_fast_start puts a real time here.
    b->fs_end = now + kNever;
    RFP_BW_InitBucket(&b->bucket, rate, kBW_HopDepthMs, 1);
}

// Calls the overload that takes a bucket, not itself.
void RFP_BW_DeleteBucket(T_dbND* nd) { RFP_BW_DeleteBucket(&nd->bw.bucket); }

void RFP_BW_InitNSBW(T_dbNS* ns)
{
    ns->bytes = 0;
    ns->last_arrival = 0;
    ns->stat_snapshot = 0;
}

void RFP_BW_WriteBWM(T_dbND* nd, bool charge)
{
    if (nd->local || !nd->valid)
        return;
    T_NDBW* b = &nd->bw;
    // Taken before any probe state changes, so running out of buffers leaves the times and counts
    // as they were.
    T_udpWrite* w = UDP_I_Set_Write(nullptr, 0);
    if (!w) {
        ttp_os_log("RFP_WriteBWM could not get T_udpWrite buffer\n");
        return;
    }
    const uint32_t len = std::min<uint32_t>(b->padding + kBWM_Head, kMaxProbe);
    const uint32_t now = rfp_now();
    if (b->probes_sent < 4)
        ttp_os_log("Write BWM D Time count %u %u %u %u\n", low_byte(nd->address), nd->port, now, b->probes_sent);
    // A fast start's probes measure the path; they are not paid for.
    if (b->fs_state == kFS_Running)
        charge = false;
    b->last_probe_time = now;
    b->next_probe_time = now + b->probe_period;
    b->report_deadline = now + b->report_timeout;
    b->probes_sent++;
    b->last_probe_size = len;
    // Must come before the byte count is written below, since the count a probe carries includes
    // the probe itself.
    RFP_BW_I_dbND_Sent(nd, len, charge);
    memset(w->data, 0, len);
    be_put16(w->data, RFP_Word(kRFP_BWM, len));
    be_put16(w->data + kBWM_Rate, b->kbps);
    be_put32(w->data + kBWM_Time, now);
    be_put32(w->data + kBWM_Bytes, nd->bytes_sent);
    w->length = static_cast<uint16_t>(len);
    rfp_send_write(w, nd->address, nd->port);
    b->bytes_at_probe = nd->bytes_sent;
    b->next_probe_bytes = nd->bytes_sent + b->byte_interval;
}

void RFP_BW_WriteBWM_Deleted(T_dbND* nd)
{
    if (nd->local || nd->address == 0)
        return;
    uint8_t p[kBWM_Head];
    be_put16(p, RFP_Word(kRFP_BWM, kBWM_Head));
    be_put16(p + kBWM_Rate, kBWM_Removed);
    be_put32(p + kBWM_Time, rfp_now());
    be_put32(p + kBWM_Bytes, nd->bytes_sent);
    rfp_send(p, sizeof p, nd->address, nd->port);
}

// With begin true the climb starts at once; with false the state becomes asked, and the probe's
// answer starts it. False is returned, and nothing sent, for a local or non-forwarding hop and for
// one already climbing or done.
bool RFP_BW_FastStartBegin(T_dbND* nd, bool begin)
{
    if (nd->local)
        return false;
    T_NDBW* b = &nd->bw;
    ttp_os_log("RFP_BW_FastStartBegin F G F %u %u %u\n", b->fs_state, b->got_report, nd->forwarding);
    if (b->fs_state >= kFS_Running || !nd->forwarding)
        return false;
    if (begin) {
        ttp_os_log("RFP_BW_FastStartBegin D %u %u\n", low_byte(nd->address), nd->port);
        b->fs_state = kFS_Running;
        b->padding = kFastPadMin;
    } else {
        b->fs_state = kFS_Asked;
    }
    RFP_BW_WriteBWM(nd, false);
    return true;
}

// A probe's header word states its length rounded down to words.
static bool probe_ok(const T_udpRead* r) { return RFP_Bytes(be_get16(r->data)) == (r->length & ~3u); }

void RFP_I_ProcBWMPacket(T_udpRead* r)
{
    // A padded probe need not be a multiple of 4: padding of 489 makes 501 bytes, whose header
    // states 500, and 501 rounded down matches it.
    if (!probe_ok(r)) {
        UDP_I_Return_TCP(kRet_BadReport, r);
        return;
    }
    // A removal or an unknown sender changes the source table, so it is deferred to
    // RFP_ProcessBWM; the rest is answered right here.
    if (be_get16(r->data + kBWM_Rate) == kBWM_Removed || !r->dbNS) {
        RFP_I_DeferRead(r);
        return;
    }
    RFP_I_WriteBWR(r);
    UDP_I_Return_TCP(kRet_ProbeAnswered, r);
}

void RFP_ProcessBWM(T_udpRead* r)
{
    T_dbNS* ns = RFP_Find_dbNS(r->address, r->port);
    ttp_os_log("ProcessBWM deferred S dbNS %X %u %u\n", r->address, r->port, ns ? 1u : 0u);
    if (be_get16(r->data + kBWM_Rate) == kBWM_Removed) {
        // The sender's last probe: it dropped us as a hop.
        if (ns)
            RFP_Delete_dbNS(ns);
        r->dbNS = nullptr;
        return;
    }
    if (ns)
        return;
    ns = RFP_Create_dbNS(r->address, r->port);
    if (!ns)
        return;
    // The entry did not exist when this probe arrived, so its bytes are counted here; the answer
    // below would otherwise report them as lost.
    ns->bytes = r->length;
    ns->last_arrival = r->arrival;
    ns->expiry = r->arrival + kRFP_NSLife;
    r->dbNS = ns;
    RFP_I_WriteBWR(r);
}

void RFP_I_WriteBWR(T_udpRead* r)
{
    T_dbNS* ns = r->dbNS ? r->dbNS : RFP_Find_dbNS(r->address, r->port);
    uint8_t p[kBWR_Size];
    be_put16(p, kBWR_Word);
    be_put16(p + 2, 0);
    // Copies send time and byte count in one piece: both packets hold them at offsets 4 and 8, so
    // the prober gets its own bytes back unchanged.
    memcpy(p + kBWR_Time, r->data + kBWM_Time, 8);
    be_put32(p + kBWR_Arrival, r->arrival);
    be_put32(p + kBWR_Recv, ns ? ns->bytes : 0);
    if (!rfp_send(p, sizeof p, r->address, r->port))
        ttp_os_log("RFP_I_WriteBWR could not get T_udpWrite buffer\n");
}

void RFP_I_ProcBWRPacket(T_udpRead* r)
{
    const uint8_t* p = r->data;
    if (be_get16(p) != kBWR_Word || r->length != kBWR_Size) {
        UDP_I_Return_TCP(kRet_BadReport, r);
        return;
    }
    T_dbND* nd = RFP_Find_dbND(r->address, r->port);
    // A report from an unknown, invalid or local hop is dropped, yet its buffer still goes back
    // below.
    if (nd && nd->valid && !nd->local)
        take_report(nd, be_get32(p + kBWR_Time), be_get32(p + kBWR_Bytes), be_get32(p + kBWR_Arrival),
                    be_get32(p + kBWR_Recv));
    UDP_I_Return_TCP(kRet_ReportDone, r);
}

void RFP_BW_Maint()
{
    const uint32_t now = rfp_now();
    uint32_t size = kMaxProbe;
    bool counted = false;
    for (T_dbND* nd = gdbNDListHead; nd; nd = nd->next) {
        if (nd->local || !nd->valid)
            continue;
        T_NDBW* b = &nd->bw;
        if (!b->mtu_probe) {
            counted = true;
            size = std::min(size, b->mtu);
        }
        // At most one probe per hop and pass: the missed deadline comes first and sends its own
        // retry, and only otherwise do byte count and period decide.
        if (rfp_due(b->report_deadline, now))
            report_missed(nd, now);
        else if (static_cast<int32_t>(nd->bytes_sent - b->next_probe_bytes) > 0 ||
                 static_cast<int32_t>(now - b->next_probe_time) > 0)
            RFP_BW_WriteBWM(nd, true);
    }
    set_packet_sizes(counted, size);

    const bool report = static_cast<int32_t>(now - g_report_last) > static_cast<int32_t>(kReportEvery);
    if (report)
        g_report_last = now;
    uint32_t dests = 0;
    uint16_t lowest = 500;
    for (T_dbS* s = gdbSListHead; s; s = s->next) {
        T_dbAC* ac = s->active;
        if (!ac || !ac->active)
            continue;
        for (T_dbD* d = ac->d_head; d; d = d->next) {
            if (d->local_d)
                continue;
            if (rfp_due(d->bw.fs_due, now))
                fast_start_dest(ac, d);
            if (!d->mask_force)
                continue;
            RFP_BW_I_FillBucketD(d);
            RFP_BW_DelayQ_Clear(d);
            if (!s->local)
                continue;
            // Only forced destinations of local sources count towards the minimum rates. The start
            // value of 500 caps the result and is what gets passed along with a count of 0 when
            // there are none.
            lowest = std::min(lowest, d->bw.cur_rate);
            dests++;
            if (report)
                RFP_BW_BWR_ToLocal(d);
        }
    }
    rfp_bw_set_min_rates(dests, lowest);
}
