// Audio receive, jitter buffer and playout (see au_receive.h).
//
// Threads: the receive thread produces into a party's two queues and writes
// its expected stamp and arrival; the render thread is the only consumer of
// the playout queue while the output stream runs and owns the current frame
// and the delays; the main thread configures, and touches the queues and
// the current frame only after stopping the stream (which returns once no
// render call runs), marking the state stopping so that the receive thread
// drops frames meanwhile.
//
// A short decode (a cut or hostile frame) is zero-filled to the frame's
// bytes and played, and exported, as a full frame: the read end stays at
// buffer + frame bytes, so a repeat never replays stale PCM and every frame
// counts one frame step.
#include "audio/au_receive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/au_codec.h"
#include "audio/au_transmit.h"
#include "audio/upper_calls.h"
#include "audio/voice_gate.h"
#include "host/snd.h"
#include "net/pio_streams.h"
#include "platform/log.h"
#include "video/party.h"

constexpr int32_t kAuFrames = 81;
constexpr int32_t kAuParties = 16;
constexpr int32_t kMaxRepeats = 10;
// Sound kept queued beyond the target delay (and a centisecond of margin)
// at this many frame boundaries in a row is surplus delay: an underrun's
// repeat whose late frame came soon after, or frames that piled up while the
// output stream started. The least surplus seen in the run is taken out at
// the next quiet boundary, or at the latest after twice as many: a whole
// frame dropped, or the start of the next frame cut.
constexpr int32_t kSurplusRun = 5;
constexpr int32_t kSurplusMarginCs = 1;
constexpr int32_t kQuietPeak = 4;  // of 254: the frame just played was near silence

T_QU_LIFO gAU_AUFrame_pool;
std::atomic<uint8_t> gAU_Receive_Mute{0}, gAU_Receive_Update{0};
std::atomic<int32_t> gAU_Receive_OutputLevel{0}, gAU_DEBUG_pending{0}, gAU_DEBUG_init{0};

static bool gAU_Receive_Initialized = false;
static T_QU_LIFO gAU_cpD_pool;
static T_AU_cpD gAU_cpD_store[kAuParties];  // the pool's records, made once
static T_AU_cpD* gAU_cpD_ListHead = nullptr;  // main thread

static void return_frame(AUFrame* f) { QU_I_Enqueue_LIFO(&gAU_AUFrame_pool, f); }

void av_AU_Receive_Initialize()
{
    if (gAU_Receive_Initialized) return;
    gAU_Receive_Initialized = true;
    gAU_cpD_ListHead = nullptr;
    gAU_Receive_OutputLevel = 0;
    av_AU_Transmit_SetThreshold(0);
    QU_Init_LIFO(&gAU_AUFrame_pool, sizeof(AUFrame), kAuFrames);
    QU_Init_LIFO(&gAU_cpD_pool, 0, 0);
    for (int32_t i = kAuParties - 1; i >= 0; --i) QU_I_Enqueue_LIFO(&gAU_cpD_pool, &gAU_cpD_store[i]);
}

void av_AU_Receive_Shutdown()
{
    if (!gAU_Receive_Initialized) return;
    gAU_Receive_Initialized = false;
    QU_Shutdown_LIFO(&gAU_AUFrame_pool);
    QU_Shutdown_LIFO(&gAU_cpD_pool);
    gAU_AUFrame_pool.top = nullptr;
    gAU_AUFrame_pool.count = 0;
    gAU_cpD_pool.top = nullptr;
    gAU_cpD_pool.count = 0;
}

void av_AU_Receive_CPData_Init(T_cP* cP)
{
    auto* s = static_cast<T_AU_cpD*>(QU_I_Dequeue_LIFO(&gAU_cpD_pool));
    if (!s) return;  // beyond 16 parties: no audio
    s->~T_AU_cpD();
    new (s) T_AU_cpD{};
    s->party = cP;
    s->next = gAU_cpD_ListHead;
    gAU_cpD_ListHead = s;
    s->last_arrival = av_AU_MediaClock() - 0x7FFFFFFF;
    QU_Init_Q(&s->playout);
    QU_Init_Q(&s->reconfig);
    cP->au = s;
}

// ---- output stream ----

static void CA_Init_cpD(T_AU_cpD* s)
{
    if (s->unit) return;
    s->unit = snd_out_open(s->sample_rate, s->channels, CA_GetAudio, s);
    if (s->unit) ttp_os_log("CA_Init_cpD %d %d\n", s->sample_rate.load(), s->channels.load());
}

static void CA_Start_cpD(T_AU_cpD* s)
{
    if (!s->unit) return;
    if (s->unit_running) {
        ttp_os_log("AU start already running\n");
        return;
    }
    if (!snd_out_start(s->unit)) {
        ttp_os_log("AU start error %d\n", -1);
        return;
    }
    ttp_os_log("AU start volume\n");
    s->unit_running = 1;
}

static void CA_Stop_cpD(T_AU_cpD* s)
{
    if (!s->unit_running) {
        ttp_os_log("AU stop already stopped\n");
        return;
    }
    ttp_os_log("AU stop volume\n");
    snd_out_stop(s->unit);
    s->unit_running = 0;
}

static void CA_Dispose_cpD(T_AU_cpD* s)
{
    if (!s->unit) return;
    if (s->unit_running) CA_Stop_cpD(s);
    snd_out_close(s->unit);
    s->unit = nullptr;
}

static void flush_queue(T_QU_Q* q, std::atomic<int32_t>& counter)
{
    while (auto* f = static_cast<AUFrame*>(QU_I_Dequeue_Q(q))) {
        --counter;
        return_frame(f);
    }
}

static void AU_Receive_Stop_cpD(T_AU_cpD* s)
{
    if (!s->playing) return;
    ttp_os_log("Stop cP Play, q average*100 %d\n", s->queue_average);
    s->stopping = 1;
    CA_Stop_cpD(s);
    s->level = 0;
    gAU_Receive_OutputLevel = 0;
    if (AUFrame* f = s->current.exchange(nullptr)) return_frame(f);
    flush_queue(&s->playout, gAU_DEBUG_pending);
    s->playing = 0;
    s->receiving = 0;
    s->surplus_run = 0;
    s->trim = 0;
    s->stopping = 0;
    ttp_os_log("Receive Stop AUFrame queues %d %d %d\n", gAU_AUFrame_pool.count.load(), gAU_DEBUG_pending.load(),
               gAU_DEBUG_init.load());
}

void AU_Receive_Stop(T_AU_cpD* s)
{
    if (s) AU_Receive_Stop_cpD(s);
}

void AU_Receive_CPData_Shutdown(T_cP* cP)
{
    T_AU_cpD* s = cP->au;
    if (!s) return;
    cP->au = nullptr;
    AU_Receive_Stop_cpD(s);
    CA_Dispose_cpD(s);
    for (T_AU_cpD** p = &gAU_cpD_ListHead; *p; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    av_AU_Codec_Decode_Delete(s);
    std::free(s->pcm);
    s->pcm = nullptr;
    flush_queue(&s->reconfig, gAU_DEBUG_init);
    flush_queue(&s->playout, gAU_DEBUG_pending);
    QU_I_Enqueue_LIFO(&gAU_cpD_pool, s);
}

static void AU_Receive_Start_cpD(T_AU_cpD* s)
{
    const int32_t id = s->incoming_id;
    if (id != s->decoder_id) {
        ttp_os_log("Reconfigure decode %x\n", id);
        // A spurt that ended before this step keeps its end: its frames play
        // and the playout stops after them.
        const uint8_t was_receiving = s->receiving;
        AU_Receive_Stop_cpD(s);
        s->stopping = 1;
        CA_Dispose_cpD(s);
        s->decoder_id = 0;
        av_AU_Codec_Decode_Delete(s);
        bool ok = av_AU_Codec_Decode_New(s, id) != 0;
        s->frame_bytes = av_AU_Codec_GetEncodingFrameBytes(id);
        if (s->pcm && s->pcm_capacity < s->frame_bytes) {
            std::free(s->pcm);
            s->pcm = nullptr;
        }
        if (!s->pcm && s->frame_bytes > 0) {
            s->pcm = static_cast<uint8_t*>(std::malloc(size_t(s->frame_bytes)));
            s->pcm_capacity = s->pcm ? s->frame_bytes : 0;
        }
        ok = ok && s->pcm && s->frame_bytes > 0;
        while (auto* f = static_cast<AUFrame*>(QU_I_Dequeue_Q(&s->reconfig))) {
            --gAU_DEBUG_init;
            if (ok) {
                QU_I_Append_Q(&s->playout, f);
                ++gAU_DEBUG_pending;
            } else {
                return_frame(f);
            }
        }
        if (!ok) {
            ttp_os_log("!Decode configure failed\n");
            s->stopping = 0;
            s->decodable = 0;
            return;
        }
        std::memset(s->pcm, 0, size_t(s->frame_bytes));
        s->read = s->pcm;
        s->end = s->pcm + s->frame_bytes;
        s->decoder_id = id;
        s->playing = 1;
        s->receiving = was_receiving;
        s->stopping = 0;
        ttp_os_log("Configure complete time %u\n", av_AU_MediaClock());
    }
    if (!s->unit_running) {
        CA_Init_cpD(s);
        CA_Start_cpD(s);
    }
}

void av_AU_Receive_Idle()
{
    if (!gAU_Receive_Update.exchange(0)) return;
    for (T_AU_cpD* s = gAU_cpD_ListHead; s; s = s->next) {
        if (!s->playing) continue;
        // A spurt whose silence packet came before this step still has its
        // frames queued: it starts and plays them, and the render thread
        // ends the playout when they run out.
        const bool queued = s->playout.count > 0 || s->reconfig.count > 0;
        if (s->start_requested && (s->receiving || queued)) {
            AU_Receive_Start_cpD(s);
            s->start_requested = 0;
        } else if (!s->receiving && !s->current) {
            AU_Receive_Stop_cpD(s);
        }
    }
}

// ---- receive thread ----

static void AU_Receive_Frame(AUFrame* f)
{
    T_cP* p = f->party;
    T_AU_cpD* s = p->au;
    if (!s || s->stopping) {
        if (s) ttp_os_log("Stopping audio drop frame %d\n", int32_t{f->stamp});
        return_frame(f);
        return;
    }
    s->is_private = f->is_private;
    if (!p->sw_audio || gAU_Receive_Mute) {
        s->receiving = 0;
        return_frame(f);
        return;
    }
    if (f->codec == kAuSilence) {
        ttp_os_log("Got Silence\n");
        s->receiving = 0;
        // The decoder belongs to the render thread: it resets it before the
        // next spurt's first frame, after this spurt's frames have played.
        s->reset_pending = 1;
        return_frame(f);
        return;
    }
    if (f->codec != s->incoming_id) {
        s->incoming_id = f->codec;
        s->decodable = av_AU_Codec_Decompressor_Available(f->codec) != 0;
        if (s->decodable) {
            s->frame_step = av_AU_Codec_GetEncodingFrameCSec(f->codec);
            s->sample_rate = av_AU_Codec_GetEncodingSampleRate(f->codec);
            s->channels = av_AU_Codec_GetEncodingChannels(f->codec);
            s->playing = 0;
            ttp_os_log("New encoding %d %d\n", s->sample_rate.load(), s->channels.load());
        }
    }
    if (!s->decodable) {
        ttp_os_log("!Unknown encoding\n");
        return_frame(f);
        return;
    }
    f->spurt_start = 0;
    const uint32_t now = av_AU_MediaClock();
    if (s->playing) {
        if (!s->receiving) f->spurt_start = 1;
        s->receiving = 1;
        const int32_t d = int16_t(uint16_t(f->stamp - s->expected));
        if (d < -1) {
            if (d > -20 || s->drops < 3) {
                ++s->drops;
                ttp_os_log("Out of order audio time last %d %d\n", int32_t{f->stamp}, int32_t{s->expected});
                return_frame(f);
                return;
            }
            f->spurt_start = 1;  // the sender restarted its clock
        }
        s->drops = 0;
    } else {
        f->spurt_start = 1;
        s->drops = 0;
        s->receiving = 1;
        s->playing = 1;
        s->target_delay = (s->target_delay / 2) & ~3;
        s->delay = s->target_delay.load();
        s->zeros_to_play = s->target_delay.load();
        ttp_os_log("Begin CA Playout delay bytes %d %u\n", s->delay.load(), now);
        ttp_os_log("AUFrame queues %d %d %d\n", gAU_AUFrame_pool.count.load(), gAU_DEBUG_pending.load(),
                   gAU_DEBUG_init.load());
        s->start_requested = 1;
        gAU_Receive_Update = 1;
        av_wake_up_wne();
    }
    s->expected = uint16_t(f->stamp + s->frame_step);
    s->last_arrival = now;
    if (f->codec == s->decoder_id) {
        ++gAU_DEBUG_pending;
        QU_I_Append_Q(&s->playout, f);
    } else {
        ++gAU_DEBUG_init;
        QU_I_Append_Q(&s->reconfig, f);
    }
}

void av_AU_Receive_IncomingPacketCallback(T_cP* cP, void* buffer, const uint8_t* payload, int32_t length,
                                          uint16_t codec, uint16_t stamp, bool is_private)
{
    auto* f = static_cast<AUFrame*>(QU_I_Dequeue_LIFO(&gAU_AUFrame_pool));
    if (f && cP) {
        f->party = cP;
        f->codec = codec;
        f->stamp = stamp;
        f->is_private = is_private;
        f->repeat_count = 0;
        f->length = uint16_t(length < 0 || !payload ? 0 : length > kAuFramePayload ? kAuFramePayload : length);
        if (f->length) std::memcpy(f->payload, payload, f->length);
    } else if (!f) {
        ttp_os_log("!Couldn't get AUFrame %d %d %d\n", gAU_AUFrame_pool.count.load(), gAU_DEBUG_pending.load(),
                   gAU_DEBUG_init.load());
    }
    if (buffer) UDP_I_ReturnLF(static_cast<T_localFwd*>(buffer));
    if (!f) return;
    if (!cP) {
        return_frame(f);
        return;
    }
    AU_Receive_Frame(f);
}

// ---- render thread ----

void AU_HalveAmplitude(uint8_t* start, uint8_t* end)
{
    for (uint8_t* p = start; p + 1 < end; p += 2) {
        const int16_t v = int16_t(uint16_t(p[0] << 8 | p[1]));
        const int16_t h = int16_t(v / 2);
        p[0] = uint8_t(uint16_t(h) >> 8);
        p[1] = uint8_t(h);
    }
}

// Decodes the current frame into the PCM buffer: false when it was not
// made for the configured decoder.
static bool decode_current(T_AU_cpD* s, AUFrame* f)
{
    f->repeat_count = 1;
    if (f->codec != s->decoder_id) {
        ttp_os_log("!Wrong decoder\n");
        return false;
    }
    if (f->spurt_start && s->reset_pending.exchange(0)) av_AU_Codec_Decode_Reset(s);
    int32_t got = f->length;
    av_AU_Codec_Decode_Buffer(s, f->codec, f->payload, s->pcm, &got);
    if (got < 0) got = 0;
    if (got < s->frame_bytes) std::memset(s->pcm + got, 0, size_t(s->frame_bytes - got));
    if (AVF_QTExportRunning())
        AVF_QTRecordAFrame(s->party, f->spurt_start ? 0 : 1, f->stamp, s->sample_rate, s->channels, s->pcm,
                           s->frame_bytes);
    av_AU_Receive_SetVolume(s->pcm, s->frame_bytes);
    s->read = s->pcm;
    return true;
}

// At a boundary with `queued` frames waiting: the sound that would still
// play if no frame came any more, beyond the moment the next frame after
// them is due (frames come one frame step apart, the newest came at the
// last arrival), less the target delay and the margin; bytes, 0 or more.
static int32_t surplus_now(const T_AU_cpD* s, int32_t queued)
{
    const int32_t per_cs = s->sample_rate * s->channels * 2 / 100;
    const int32_t age_cs = std::clamp<int32_t>(int32_t(av_AU_MediaClock() - s->last_arrival), 0, s->frame_step);
    const int32_t slack = (queued - 1) * s->frame_bytes + age_cs * per_cs;
    const int32_t frame = s->channels * 2;
    const int32_t surplus = slack - s->target_delay - kSurplusMarginCs * per_cs;
    return frame > 0 && surplus > 0 ? surplus / frame * frame : 0;
}

// Counts the boundaries in a row with surplus delay; returns the bytes to
// take out now (0 for none).
static int32_t surplus_due(T_AU_cpD* s, int32_t queued)
{
    const int32_t surplus = surplus_now(s, queued);
    if (surplus <= 0) {
        s->surplus_run = 0;
        return 0;
    }
    s->surplus_least = s->surplus_run == 0 ? surplus : std::min(s->surplus_least, surplus);
    ++s->surplus_run;
    if (s->surplus_run < 2 * kSurplusRun && (s->surplus_run < kSurplusRun || s->level > kQuietPeak)) return 0;
    s->surplus_run = 0;
    return s->surplus_least;
}

// Takes surplus bytes out before the next frame: a whole frame dropped from
// the head of the playout queue (decoded all the same, its sound discarded,
// so that a decoder that carries state from frame to frame stays in step),
// and what is left under a frame cut from the start of the frame that
// plays next.
static void take_out_surplus(T_AU_cpD* s, int32_t bytes)
{
    if (bytes >= s->frame_bytes && s->playout.count > 1) {
        auto* f = static_cast<AUFrame*>(QU_I_Dequeue_Q(&s->playout));
        if (!f) return;
        --gAU_DEBUG_pending;
        ttp_os_log("Drop surplus frame %d\n", int32_t{f->stamp});
        if (f->codec == s->decoder_id) {
            int32_t got = f->length;
            av_AU_Codec_Decode_Buffer(s, f->codec, f->payload, s->pcm, &got);
        }
        return_frame(f);
        bytes -= s->frame_bytes;
    }
    s->trim = std::min(bytes, s->frame_bytes - s->channels * 2);
    if (s->trim > 0) ttp_os_log("Cut surplus bytes %d\n", s->trim);
}

// The current frame is used up: decides between the next frame, a repeat of
// this one, or the end of the playout. Returns false when playout stops.
static bool next_or_repeat(T_AU_cpD* s)
{
    AUFrame* cur = s->current;
    const int32_t queued = s->playout.count;
    s->queue_average = (100 * queued + 15 * s->queue_average) / 16;
    auto* next = static_cast<AUFrame*>(QU_I_Peek_Q(&s->playout));
    const bool exporting = AVF_QTExportRunning();
    bool repeat = false;
    if (!next) {
        s->surplus_run = 0;
        s->frames_since_reset = 0;
        s->delay += s->frame_bytes;
        repeat = true;
    } else if (next->spurt_start || cur->repeat_count > 1 || !s->receiving) {
        s->surplus_run = 0;
        s->delay = s->target_delay.load();
    } else {
        const int32_t gap = int16_t(uint16_t(next->stamp - cur->stamp));
        if (gap > s->frame_step) {
            s->surplus_run = 0;
            ttp_os_log("Gap %d %d\n", int32_t{cur->stamp}, int32_t{next->stamp});
            if (exporting || (s->frames_since_reset <= 100 && queued <= 5)) {
                ttp_os_log("Fill gap with repeat delay %d\n", s->target_delay.load());
                repeat = true;
            } else {
                if (s->target_delay > s->frame_bytes) {
                    s->target_delay -= s->frame_bytes;
                    ttp_os_log("Decrease delay %d\n", s->target_delay.load());
                }
                s->frames_since_reset = 0;
            }
            s->delay = s->target_delay.load();
        } else {
            if (s->delay != s->target_delay) {
                ttp_os_log("Increase delay %d %d\n", s->delay.load(), s->target_delay.load());
                s->target_delay = s->delay.load();
            }
            // Sound the stream keeps queued beyond the target is delay that
            // no gap takes back: take it out (never while a recording is
            // exported, which takes every frame as it plays).
            const int32_t surplus = surplus_due(s, queued);
            if (surplus > 0 && !exporting) take_out_surplus(s, surplus);
        }
    }
    if (!repeat) {
        auto* taken = static_cast<AUFrame*>(QU_I_Dequeue_Q(&s->playout));
        --gAU_DEBUG_pending;
        return_frame(cur);
        s->current = taken;
        ++s->frames_since_reset;
        return true;
    }
    ++cur->repeat_count;
    if (cur->repeat_count > kMaxRepeats || !s->receiving) {
        gAU_Receive_Update = 1;
        s->receiving = 0;
        ttp_os_log("Done playing\n");
        return_frame(cur);
        s->current = nullptr;
        return false;
    }
    s->read = s->pcm;
    ttp_os_log("Repeat frame %u %d %d %d\n", av_AU_MediaClock(), int32_t{cur->stamp}, int32_t{cur->repeat_count},
               s->delay.load());
    const bool extended = !exporting && av_AU_Codec_Decode_Extend(s, s->pcm);
    if (!extended && cur->repeat_count > 3) AU_HalveAmplitude(s->pcm, s->end);
    return true;
}

void CA_GetAudio(void* ref, uint8_t* out, int32_t bytes)
{
    auto* s = static_cast<T_AU_cpD*>(ref);
    int32_t done = std::min<int32_t>(s->zeros_to_play, bytes);
    if (done > 0) {
        std::memset(out, 0, size_t(done));
        s->zeros_to_play -= done;
    } else {
        done = 0;
    }
    while (done < bytes) {
        AUFrame* f = s->current;
        int32_t left;
        if (!f) {
            f = static_cast<AUFrame*>(QU_I_Dequeue_Q(&s->playout));
            if (!f) break;
            --gAU_DEBUG_pending;
            s->current = f;
            ttp_os_log("New spurt %d %u\n", int32_t{f->stamp}, av_AU_MediaClock());
            s->read = s->pcm;
            left = s->frame_bytes;
        } else {
            left = int32_t(s->end - s->read);
        }
        if (left <= 0) {
            if (!next_or_repeat(s)) break;
            f = s->current;
            left = int32_t(s->end - s->read);
        }
        bool fresh = false;
        if (f->repeat_count == 0) {
            fresh = true;
            if (!decode_current(s, f)) {
                return_frame(f);
                s->current = nullptr;
                break;
            }
            left = s->frame_bytes;
            // The frame's own peak is the level even when its start is cut.
            s->read = s->pcm + s->trim;
            left -= s->trim;
            s->trim = 0;
        }
        if (s->read == s->pcm || fresh) {
            const int32_t peak = av_AU_Utilities_ComputePeak(16, s->pcm, s->frame_bytes);
            av_AU_VG_Set_Output(peak);
            s->level = peak;
            gAU_Receive_OutputLevel = peak;
            av_AU_Transmit_SetThreshold(0);
        }
        const int32_t n = std::min(left, bytes - done);
        std::memcpy(out + done, s->read, size_t(n));
        s->read += n;
        done += n;
    }
    if (done < bytes) {
        ttp_os_log("Play silence %d\n", bytes - done);
        std::memset(out + done, 0, size_t(bytes - done));
    }
}

void av_AU_Receive_SetMute(bool mute)
{
    gAU_Receive_Mute = mute;
    if (!mute) return;
    for (T_AU_cpD* s = gAU_cpD_ListHead; s; s = s->next) AU_Receive_Stop_cpD(s);
}

bool av_AU_Receive_GetMute() { return gAU_Receive_Mute; }
int32_t av_AU_Receive_GetOutputLevel() { return gAU_Receive_OutputLevel; }

int32_t av_AU_Receive_GetOutputLevel_cP(const T_AU_cpD* s, bool* is_private)
{
    *is_private = s ? s->is_private.load() : false;
    return s ? s->level.load() : 0;
}

bool av_AU_Receive_GetPlaying_cP(const T_AU_cpD* s, uint32_t* last)
{
    *last = s ? s->last_arrival.load() : av_AU_MediaClock() - 0x7FFFFFFF;
    return s ? s->playing.load() : false;
}
