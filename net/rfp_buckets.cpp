// Bucket records, the bucket list and each destination's rate logic.
#include "net/rfp_buckets.h"

#include <algorithm>
#include <climits>

#include "host/clock.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "platform/timebase.h"

T_Bucket* gBucketListHead = nullptr;
std::atomic<uint8_t> gBucketsValid{0};
uint8_t gBW_Avail_Invalid = 0;
T_Bucket gLocalSend_bucket{};
uint32_t g_rfp_bw_min_bps_send = 16384;
std::atomic<uint16_t> g_rfp_bw_min_kbps{500};

// The local send bucket waiting for the receive thread to link it.
static std::atomic<T_Bucket*> g_bw_link_slot{nullptr};

static uint16_t sat_u16(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

static void set_fills(T_Bucket* b, uint32_t rate)
{
    // Multiplied in 64 bits, as rate * 10 passes 32 bits from about 430 Mbit/s. 16384 bit/s gives
    // 163 bits per 10 ms and 16 per ms.
    std::atomic_ref<uint32_t>(b->fill10).store(static_cast<uint32_t>(static_cast<uint64_t>(rate) * 10 / 1000),
                                                std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(b->fill_ms).store(rate / 1000, std::memory_order_relaxed);
}

// Depth, cap and thresholds of a rate; a depth stays small enough that the
// cap (twice it for priority buckets) fits its field.
// The local send bucket is reshaped on the main thread while the receive
// thread fills it, so the cap the fill reads is stored atomically.
static void set_shape(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain)
{
    // With 2000 ms, 512000 bit/s gives a depth of 1024000 bits, priority thresholds of 1536000,
    // 1024000, 512000 and 0, and a cap of 2048000. 5120 bit/s gives only 10240, raised to 24000.
    // The upper limit keeps 4 * h at 2147483644, just inside 32 signed bits.
    uint64_t depth = static_cast<uint64_t>(rate) * depth_ms / 1000;
    depth = std::clamp<uint64_t>(depth, kBW_MinDepth, INT32_MAX / 2);
    b->depth = static_cast<int32_t>(depth);
    int32_t cap = b->depth;
    if (!plain) {
        const int32_t h = b->depth / 2;
        b->t[0] = 3 * h;
        b->t[1] = 2 * h;
        b->t[2] = h;
        b->t[3] = 0;
        cap = 4 * h;
    }
    std::atomic_ref<int32_t>(b->cap).store(cap, std::memory_order_relaxed);
}

static void link_head(T_Bucket* b)
{
    // The value found is put back later, not 1, so that an edit made inside a longer one does not
    // let fills resume too early.
    const uint8_t saved = gBucketsValid.exchange(0);
    b->prev = nullptr;
    b->next = gBucketListHead;
    if (gBucketListHead)
        gBucketListHead->prev = b;
    gBucketListHead = b;
    gBucketsValid.store(saved);
}

static void init_fields(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain)
{
    if (rate == 0)
        rate = kBW_DefaultRate;
    rfp_bw_set_level(b, 0);
    for (int32_t& t : b->t)
        t = 0;
    b->paused = 0;
    b->rate = rate;
    set_fills(b, rate);
    set_shape(b, rate, depth_ms, plain);
    if (!plain)
        rfp_bw_set_level(b, b->t[2]);
    // Without this the first fill would credit all the time since an older or zero moment and
    // could fill the bucket at once.
    b->last_fill = ttp_os_time();
}

void RFP_BW_InitBucket(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain)
{
    // b must not be in the list already, since linking overwrites its links; RFP_BW_DeleteBucket
    // must take it out before its memory is reused.
    init_fields(b, rate, depth_ms, plain);
    link_head(b);
}

void RFP_BW_DeleteBucket(T_Bucket* b)
{
    const uint8_t saved = gBucketsValid.exchange(0);
    if (b->prev)
        b->prev->next = b->next;
    else if (gBucketListHead == b)
        gBucketListHead = b->next;
    if (b->next)
        b->next->prev = b->prev;
    // Null links make a second delete do nothing: it finds no neighbours, and b is no longer the
    // head.
    b->next = b->prev = nullptr;
    gBucketsValid.store(saved);
}

void RFP_BW_SetBucketRate(T_Bucket* b, uint32_t rate, uint32_t depth_ms, uint8_t plain)
{
    // An unchanged rate returns early, so a new depth or kind alone is not applied. The level is
    // never touched here; if it is above a smaller cap, the next fill brings it down.
    if (!b || rate == b->rate)
        return;
    b->rate = rate;
    if (!b->paused)
        set_fills(b, rate);
    set_shape(b, rate, depth_ms, plain);
}

void RFP_BW_PauseBucket(T_Bucket* b)
{
    b->paused = 1;
    rfp_bw_set_level(b, 0);
    set_fills(b, 0);
}

void RFP_BW_ResumeBucket(T_Bucket* b)
{
    if (!b->paused)
        return;
    b->paused = 0;
    set_fills(b, b->rate);
}

void rfp_bw_fill(T_Bucket* b, uint32_t now_ms)
{
    // Unsigned subtraction stays right when the millisecond clock wraps, but now_ms must not lie
    // before last_fill: the difference would be huge and could fill the bucket to its cap.
    const uint64_t gain = static_cast<uint64_t>(now_ms - b->last_fill) *
                          std::atomic_ref<uint32_t>(b->fill_ms).load(std::memory_order_relaxed);
    b->last_fill = now_ms;
    // Charges from the other thread may land between the load and the store:
    // the exchange retries so that none is lost.
    std::atomic_ref<int32_t> level(b->level);
    const int32_t cap = std::atomic_ref<int32_t>(b->cap).load(std::memory_order_relaxed);
    int32_t old = level.load(std::memory_order_relaxed);
    int32_t next;
    do {
        // A failed exchange reloads old, so the sum and the cap are worked out again from the
        // charged level. Limiting the gain and adding in 64 bits keeps a long gap between fills
        // from overflowing.
        const int64_t v = static_cast<int64_t>(old) + static_cast<int64_t>(std::min<uint64_t>(gain, INT32_MAX));
        next = v > cap ? cap : static_cast<int32_t>(v);
    } while (!level.compare_exchange_weak(old, next, std::memory_order_relaxed));
}

void RFP_BW_I_FillBuckets()
{
    // Done before the guard below, so a waiting bucket is linked even when this pass fills
    // nothing. A skipped pass loses no time: last_fill stays, and the next fill credits it, up to
    // the cap.
    if (T_Bucket* b = g_bw_link_slot.exchange(nullptr))
        link_head(b);
    if (!gBucketsValid.load() || gBW_Avail_Invalid)
        return;
    const uint32_t now = ttp_os_time();
    for (T_Bucket* b = gBucketListHead; b; b = b->next)
        rfp_bw_fill(b, now);
}

void RFP_BW_InitLocalSend(uint32_t rate)
{
    init_fields(&gLocalSend_bucket, rate, kBW_LocalDepthMs, 1);
    // The fields must be complete before the slot is set, as the receive thread may link and fill
    // the bucket at once.
    g_bw_link_slot.store(&gLocalSend_bucket);
    RFP_Wake();
}

bool RFP_BW_LinkPending() { return g_bw_link_slot.load() != nullptr; }

uint16_t RFP_BW_GetMinKbps() { return g_rfp_bw_min_kbps.load(std::memory_order_relaxed); }

void rfp_bw_set_min_rates(uint32_t dests, uint16_t lowest_kbps)
{
    g_rfp_bw_min_bps_send = dests <= 1 ? 16384 : 5120;
    g_rfp_bw_min_kbps.store(std::min<uint16_t>(500, lowest_kbps), std::memory_order_relaxed);
}

void rfp_sd_init(T_SDBW* bw, uint32_t rate)
{
    const uint32_t now = rfp_now();
    bw->offered = bw->passed = bw->held_avg = 0;
    bw->interval_start = now;
    bw->req_rate = bw->cur_rate = bw->passed_rate = 0;
    bw->rr_stream = bw->q_in_use = 0;
    bw->fs_start = now;
    // The farthest moment that a signed difference still sees as ahead, so no fast start falls due
    // until the first shaped request sets a real time.
    bw->fs_due = now + kBW_NoFastStart;
    bw->rate_unset = 1;
    for (T_BDTBlock& k : bw->bdt) {
        k = T_BDTBlock{};
        k.cur_group = 255;
    }
    for (T_QU_QNP& q : bw->adt)
        q = T_QU_QNP{};
    RFP_BW_InitBucket(&bw->bucket, rate, kBW_DestDepthMs, 0);
}

// Sets the destination bucket to e bit/s and reports e >> 10 in the request
// and as the current rate.
static bool take_rate(T_SDBW* bw, uint8_t* req, uint32_t e)
{
    RFP_BW_SetBucketRate(&bw->bucket, e, kBW_DestDepthMs, 0);
    // Steps too small to show in kbps count as no change: 524288 and 524900 both give 512.
    const uint16_t k = sat_u16(e >> 10);
    be_put16(req + kREQ_Kbps, k);
    if (k == bw->cur_rate)
        return false;
    bw->cur_rate = k;
    return true;
}

bool rfp_sd_adjust_req(T_SDBW* bw, uint8_t* req, bool unshaped, const T_NDBW* hop)
{
    uint16_t a = be_get16(req + kREQ_Kbps);
    if (unshaped) {
        if (a == bw->req_rate)
            return false;
        bw->req_rate = a;
        return true;
    }
    if (a == bw->req_rate)
        return rfp_sd_adjust(bw, req, hop, false);
    bw->req_rate = a;
    // With a hop of 400 kbps a request for 1000 is cut to 480.
    if (hop)
        a = std::min<uint16_t>(a, sat_u16(static_cast<uint64_t>(hop->kbps) * 120 / 100));
    RFP_BW_SetBucketRate(&bw->bucket, static_cast<uint32_t>(a) << 10, kBW_DestDepthMs, 0);
    const uint32_t now = rfp_now();
    // Only the first request starts with a full bucket and sets the first fast-start step, 100 cs
    // or one second ahead.
    if (bw->rate_unset) {
        bw->rate_unset = 0;
        bw->fs_due = now + 100;
        rfp_bw_set_level(&bw->bucket, bw->bucket.cap);
        ttp_os_log("SDBW_init rate value %d %d\n", a, bw->bucket.cap);
    }
    // A new interval begins, so that bytes counted under the old rate do not judge the new one.
    bw->offered = bw->passed = 0;
    bw->interval_start = now;
    be_put16(req + kREQ_Kbps, a);
    if (a == bw->cur_rate)
        return false;
    bw->cur_rate = a;
    return true;
}

bool rfp_sd_adjust(T_SDBW* bw, uint8_t* req, const T_NDBW* hop, bool fast)
{
    const uint64_t f = static_cast<uint64_t>(bw->req_rate) << 10;
    uint64_t e = bw->bucket.rate;
    const uint32_t now = rfp_now();
    const int32_t d = static_cast<int32_t>(now - bw->interval_start);
    if (d > 100) {
        const uint64_t offered = bw->offered, passed = bw->passed;
        // Bytes over centiseconds to bit/s: 8 bits times 100. 120000 bytes in 120 cs make 800000
        // bit/s, and as many passed bytes make 800 kbps below.
        const uint64_t o = offered * 800 / static_cast<uint64_t>(d);
        bw->passed_rate = sat_u16(passed * 8 / (static_cast<uint64_t>(d) * 10));
        bw->held_avg += bw->offered - bw->passed;
        bw->held_avg -= bw->held_avg / 64;
        bw->offered = bw->passed = 0;
        bw->interval_start = now;
        // The measured share moves the rate only if more than 60 % of it was offered, since a
        // quiet destination tells little about the path. The test also rules out a zero divisor
        // below.
        if (o * 100 > e * 60) {
            const uint64_t p = passed * 100 / offered;
            uint64_t factor;
            if (p >= 100)
                factor = bw->held_avg >= 2000 ? 120 : 200;
            else if (p >= 75)
                factor = p;
            else
                factor = 75;
            // Dividing by 95 makes 95 % passed the balance point. From 500000 bit/s, 85 % passed
            // gives 447368; all passed gives 631578, or 1052631 while little has been held back.
            e = e * factor / 95;
        }
    }
    if (hop) {
        const uint64_t c = static_cast<uint64_t>(hop->rate) * 110 / 100;
        e = std::min(e, c);
        // Fast start does not wait for measurements to climb: it lifts the rate to at least half
        // the hop's limit or 524288 bit/s, whichever is less, unless bytes are being held back.
        if (fast && bw->held_avg < 1000)
            e = std::max(e, std::min<uint64_t>(c / 2, 524288));
    }
    if (e > f)
        e = f;
    else if (e < kBW_MinDestRate)
        e = kBW_MinDestRate;
    return take_rate(bw, req, static_cast<uint32_t>(e));
}

bool rfp_sd_fast_start(T_SDBW* bw, uint8_t* req, const T_NDBW* hop)
{
    const uint32_t now = rfp_now();
    // Ends when the full requested rate is reached, or once more than 1000 cs, ten seconds, have
    // passed since the destination was set up.
    if (bw->cur_rate == bw->req_rate || static_cast<int32_t>(now - bw->fs_start) > 1000) {
        ttp_os_log("SD fast Start complete\n");
        bw->fs_due = now + kBW_NoFastStart;
        return false;
    }
    if (static_cast<int32_t>(now - bw->interval_start) < 100) {
        ttp_os_log("SD fast Start too soon\n");
        bw->fs_due = bw->interval_start + 100;
        return false;
    }
    bw->fs_due = now + 100;
    return rfp_sd_adjust(bw, req, hop, true);
}

static const T_NDBW* hop_of(const T_dbD* d) { return d->d_nd ? &d->d_nd->bw : nullptr; }

void RFP_BW_InitSDBW(T_dbD* d, uint32_t rate) { rfp_sd_init(&d->bw, rate); }

// A local destination of a remote source is not shaped.
bool RFP_BW_AdjustREQ_Rate(T_dbD* d) { return rfp_sd_adjust_req(&d->bw, d->req, d->local_d && !d->local_s, hop_of(d)); }

bool RFP_BW_AdjustSD_Rate(T_dbD* d, bool fast) { return rfp_sd_adjust(&d->bw, d->req, hop_of(d), fast); }

bool RFP_BW_FastStartSD_Rate(T_dbD* d) { return rfp_sd_fast_start(&d->bw, d->req, hop_of(d)); }

static thread_local bool t_bw_clock_held = false;
static thread_local uint32_t t_bw_clock_ms = 0;

// An inner hold changes nothing: the moment of the first one stays, and only that one's end
// releases it.
T_BWClockHold::T_BWClockHold() : outermost(!t_bw_clock_held)
{
    if (!outermost) return;
    t_bw_clock_ms = ttp_os_time();
    t_bw_clock_held = true;
}

T_BWClockHold::~T_BWClockHold()
{
    if (outermost) t_bw_clock_held = false;
}

// A bucket set up or filled since the hold began fills to its own moment.
static void fill_to(T_Bucket* b, uint32_t now)
{
    // The held moment can be older than last_fill. From 1005 to 1000 the unsigned difference would
    // be 4294967291 ms and could fill the bucket to its cap.
    if (t_bw_clock_held && host_ms_diff(now, b->last_fill) < 0)
        now = b->last_fill;
    rfp_bw_fill(b, now);
}

void RFP_BW_I_FillBucketD(T_dbD* d)
{
    const uint32_t now = t_bw_clock_held ? t_bw_clock_ms : ttp_os_time();
    if (d->d_nd)
        fill_to(&d->d_nd->bw.bucket, now);
    fill_to(&d->bw.bucket, now);
}

static void charge_hop(T_dbND* nd, uint32_t length)
{
    if (!nd)
        return;
    rfp_bw_charge(&nd->bw.bucket, static_cast<int32_t>(std::min<uint64_t>(uint64_t{length} * 8, INT32_MAX)));
    nd->bytes_sent += length;
}

void RFP_BW_I_SAA_Sent(T_dbD* d, uint32_t length) { charge_hop(d->sender_nd, length); }

void RFP_BW_I_REQRCA_Sent(T_dbAC* ac, uint32_t length) { charge_hop(ac->reqdst_nd, length); }

void RFP_BW_I_dbND_Sent(T_dbND* nd, uint32_t length, bool charge)
{
    nd->bytes_sent += length;
    if (charge)
        rfp_bw_charge(&nd->bw.bucket, static_cast<int32_t>(length % 8192 * 8));
}

void RFP_BW_I_Misc_Sent(uint32_t address, uint16_t port, uint32_t length)
{
    // Without a hop of its own the packet is charged to the busiest hop.
    T_dbND* nd = RFP_Find_dbND(address, port);
    if (!nd) {
        // An empty list leaves nd null, and the packet is charged to no hop. On a tie the hop
        // nearer the head is kept.
        nd = gdbNDListHead;
        for (T_dbND* n = gdbNDListHead; n; n = n->next)
            if (n->bytes_sent > nd->bytes_sent)
                nd = n;
    }
    if (nd)
        rfp_bw_charge(&nd->bw.bucket, static_cast<int32_t>(length % 8192 * 8));
}
