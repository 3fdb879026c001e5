// Audio transmit (see au_transmit.h). A frame is in exactly one place at a
// time: the pool, capture's frame being filled, the external timed queue,
// the send queue or the media task's hands. Stamps of a talk spurt are its
// start time plus the sound sent so far, computed from bytes, so they
// advance by the frame duration even when frames arrive in bursts.
#include "audio/au_transmit.h"

#include <cstdlib>

#include "audio/au_capture.h"
#include "audio/au_codec.h"
#include "audio/upper_calls.h"
#include "audio/voice_gate.h"
#include "platform/log.h"
#include "platform/timebase.h"
#include "video/vd_capture.h"

// Holds the idle frames. Capture, a movie's sound and the end-of-spurt marker all draw from it,
// and the media task puts each frame back once it has been sent or dropped. A frame that is not
// put back is gone for good, since the pool is not refilled.
T_QU_LIFO gAU_Transmit_Pool;
T_QU_Q gAU_Transmit_Send_Queue;
static T_QU_Q gAU_Transmit_Queue;  // external frames waiting for their stamp
std::atomic<uint8_t> gAU_Transmit_Recording{0}, gAU_Transmit_Transmitting{0}, gAU_Transmit_Mute{0},
    gAU_Transmit_SquelchMode{0}, g_AU_Transmit_Ext{0}, gAU_PTT_button_down{0}, gAU_PTT_avm_down{0};
std::atomic<int32_t> gAU_Transmit_SquelchLevel{0}, gAU_Transmit_Threshold{0}, gAU_Transmit_InputLevel{0},
    gAU_Transmit_InputLevel_Smooth{0};
std::atomic<uint32_t> gAU_Transmit_SpurtNumber{0}, gAU_Transmit_SequenceNumber{0};

static std::atomic<uint8_t> gAU_Digitizer_AudioEnabled{0};
static std::atomic<uint8_t> gAU_Transmit_PTTKeyDown{0};
static bool gAU_Transmit_SwitchMike = false;
static bool gAU_Digitizer_PlayThru = false;
static bool g_ptt_shown = false;                  // sending flag the talk button last showed
// Start time of the current spurt and the PCM bytes stamped since. A count of 0 tells the media
// task that the next frame opens the spurt and must take a fresh start time.
static std::atomic<uint32_t> gAU_Transmit_RFP_Clock{0}, gAU_Transmit_ByteCount{0};  // media task
static uint32_t gAU_Transmit_Ext_RFP_Clock = 0, gAU_Transmit_Ext_ByteCount = 0;     // main thread
static void* g_ext_block = nullptr;               // the 24 extra frames, kept to the end
static int32_t g_max_queue = 0;

constexpr int32_t kPoolFrames = 8;
constexpr int32_t kExtFrames = 24;

uint32_t av_AU_MediaClock() { return ttp_os_time() / 10; }

void av_AU_Digitizer_Initialize()
{
    gAU_Digitizer_AudioEnabled = 1;
}

bool av_AU_Digitizer_Enabled() { return gAU_Digitizer_AudioEnabled; }

// Does nothing until av_AU_Digitizer_Initialize has set the enabled flag, so that call has to come
// first.
void av_AU_Transmit_Initialize()
{
    if (!gAU_Digitizer_AudioEnabled) return;
    if (!gAU_Transmit_Pool.live) QU_Init_LIFO(&gAU_Transmit_Pool, sizeof(T_AU_TransmitFrame), kPoolFrames);
    gAU_Transmit_SpurtNumber = 0;
    gAU_Transmit_SequenceNumber = 0;
    gAU_Transmit_Recording = 0;
    gAU_Transmit_Transmitting = 0;
    gAU_Transmit_InputLevel = 0;
    QU_Init_Q(&gAU_Transmit_Send_Queue);
    QU_Init_Q(&gAU_Transmit_Queue);
}

void av_AU_Transmit_Shutdown()
{
    if (!gAU_Digitizer_AudioEnabled) return;
    av_AU_Transmit_StopRecording();
    gAU_Transmit_InputLevel = 0;
    av_AU_ConfigureDevice(0);
}

// Each early return leaves the recording flag at 0, so the next idle step that still wants the
// input tries again.
void av_AU_Transmit_StartRecording()
{
    if (gAU_Transmit_Recording) return;
    ttp_os_log("AU_Transmit: Start Recording\n");
    int32_t device = 0;
    const int32_t err = snd_input_default(&device);
    if (err) {
        ttp_os_log("AU_Transmit:  defaultInputDevice err = %d\n", err);
        return;
    }
    // The send codec depends on the input's rate and channels, so a format that is already known
    // is handed over before the device is configured. While either value is 0 this is skipped.
    if (gAU_Transmit_sampleRate && gAU_Transmit_channels)
        av_AU_Codec_SetInputCapability(0, gAU_Transmit_sampleRate, gAU_Transmit_channels);
    if (!av_AU_ConfigureDevice(device)) return;
    au_capture_start();
    gAU_Transmit_Recording = 1;
    av_AU_VG_Active_Reset();
}

void av_AU_Transmit_StopRecording()
{
    if (!gAU_Transmit_Recording) return;
    ttp_os_log("AU_Transmit: Stop Recording\n");
    gAU_Transmit_Recording = 0;
    au_capture_stop();  // stops the I/O, then returns the frame being filled
    gAU_Transmit_InputLevel = 0;
    av_AU_VG_Active_Reset();
}

// Called from the main thread for push-to-talk and from the media task for squelch, there once for
// each loud frame. The early return for a running spurt keeps those repeated calls from raising
// the spurt number, restarting the stamps or resetting the encoder in mid-spurt.
void av_AU_Transmit_StartTransmitting()
{
    if (!VT_Audio_LocalRequested()) return;
    if (gAU_Transmit_Transmitting) return;
    ttp_os_log("AU_Transmit: Start Transmitting\n");
    gAU_Transmit_Transmitting = 1;
    ++gAU_Transmit_SpurtNumber;
    gAU_Transmit_ByteCount = 0;
    av_AU_Codec_Encode_Reset();
}

void av_AU_Transmit_StopTransmitting()
{
    if (!gAU_Transmit_Transmitting) return;
    ttp_os_log("AU_Transmit: Stop Transmitting\n");
    gAU_Transmit_Transmitting = 0;
    // An empty frame serves as the end marker. It queues behind the frames already waiting, and
    // the media task turns it into a silence packet. Those waiting frames are no longer sent,
    // because the flag is already down when the task reaches them. If the pool is empty, no marker
    // is queued.
    if (auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_LIFO(&gAU_Transmit_Pool))) {
        f->bytes = 0;
        f->stamp = 0;
        QU_I_Append_Q(&gAU_Transmit_Send_Queue, f);
    }
    av_AU_Codec_MDFT_update();
}

// Main-thread step that brings recording and transmitting into line with the controls. Mute wins
// over squelch, and squelch over push-to-talk. In squelch mode only recording is started here,
// because the media task decides frame by frame whether to transmit. While a movie supplies the
// sound, nothing here runs.
void av_AU_Transmit_Idle()
{
    if (!gAU_Digitizer_AudioEnabled || g_AU_Transmit_Ext) return;
    const bool ptt = av_Shell_PTTKeyDown() || gAU_PTT_button_down || gAU_PTT_avm_down;
    // Kept for the media task, which lets a held key override the squelch threshold.
    gAU_Transmit_PTTKeyDown = ptt;
    if (gAU_Transmit_Mute) {
        av_AU_Transmit_StopTransmitting();
        av_AU_Transmit_StopRecording();
    } else if (gAU_Transmit_SquelchMode) {
        av_AU_Transmit_StartRecording();
    } else if (ptt) {
        av_AU_Transmit_StartRecording();
        av_AU_Transmit_StartTransmitting();
    } else {
        gAU_Transmit_InputLevel = 0;
        av_AU_Transmit_StopTransmitting();
        av_AU_Transmit_StopRecording();
    }
    // Comparing with the last shown state also catches changes the media task made through
    // squelch, and it redraws once per change rather than at every step.
    if (bool(gAU_Transmit_Transmitting) != g_ptt_shown) {
        g_ptt_shown = gAU_Transmit_Transmitting;
        av_UI_LocalAV_Draw_PTTButton();
    }
}

// Without a movie, muting stops everything at once, while unmuting only clears the flag and leaves
// the restart to the next idle step. With a movie the transmitting flag stays up, and
// av_AU_Transmit_Ext_PT returns the due frames to the pool instead of sending them.
void av_AU_Transmit_SetMuteMode(bool mute)
{
    gAU_Transmit_Mute = mute;
    if (!g_AU_Transmit_Ext) {
        if (mute) {
            av_AU_Transmit_StopTransmitting();
            av_AU_Transmit_StopRecording();
        }
        return;
    }
    av_VD_Movie_Mute(mute);
    if (mute) {
        ttp_os_log("Transmit_Ext Mute\n");
        gAU_Transmit_InputLevel = 0;
    }
}

void av_AU_Transmit_SetSquelchMode(bool on)
{
    av_AU_VG_Active_Reset();
    gAU_Transmit_SquelchMode = on;
}

void av_AU_Transmit_SetSquelchLevel(int32_t level)
{
    gAU_Transmit_SquelchLevel = level;
    gAU_Transmit_Threshold = level;
}

void av_AU_Transmit_SetThreshold(int32_t) { gAU_Transmit_Threshold = gAU_Transmit_SquelchLevel.load(); }
int32_t av_AU_Transmit_GetInputLevel() { return gAU_Transmit_InputLevel; }
bool av_AU_Transmit_GetRecordingStatus() { return gAU_Transmit_Recording; }
bool av_AU_Transmit_GetTransmittingStatus() { return gAU_Transmit_Transmitting; }
void av_AU_Transmit_SetSwitchMike(bool on) { gAU_Transmit_SwitchMike = on; }
// The input device plays nothing through to the output here: the self-view's
// setting is kept and logged only.
void av_AU_Digitizer_SetDevicePlayThruState(bool on)
{
    gAU_Digitizer_PlayThru = on;
    ttp_os_log("AU_Digitizer: play-through %d\n", on ? 1 : 0);
}
void av_AU_Transmit_SetPTTKeyState(bool down) { gAU_PTT_avm_down = down; }

// Hands the transmit path to a movie's sound. Capture is stopped first because the idle step,
// which would otherwise stop it, returns early once the external flag is up. The transmitting flag
// is set directly, so the check for a local audio request, the new spurt number and the encoder
// reset of av_AU_Transmit_StartTransmitting are bypassed.
void av_AU_Transmit_Ext_Begin()
{
    ttp_os_log("Transmit_Ext_Begin\n");
    av_AU_Transmit_StopRecording();
    g_AU_Transmit_Ext = 1;
    gAU_Transmit_Transmitting = 1;
    av_AU_VG_Suspend(true);
    // The extra frames join the pool once, making 32 in all, and later movies reuse them. The
    // block can't be freed at the end of a movie because its frames are by then mixed with the
    // others in the pool and queues. If the allocation fails, the movie works with the 8 frames
    // there are.
    if (!g_ext_block) {
        g_ext_block = std::calloc(kExtFrames, sizeof(T_AU_TransmitFrame));
        if (g_ext_block)
            for (int32_t i = 0; i < kExtFrames; ++i)
                QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, static_cast<T_AU_TransmitFrame*>(g_ext_block) + i);
    }
    gAU_Transmit_Ext_ByteCount = 0;
    gAU_Transmit_Ext_RFP_Clock = av_AU_MediaClock();
}

// The external flag drops before transmitting stops. Frames still in the timed queue then go back
// to the pool as their stamps come due, rather than being sent after the silence packet.
void av_AU_Transmit_Ext_End()
{
    ttp_os_log("Transmit_Ext_End\n");
    gAU_Transmit_InputLevel = 0;
    g_AU_Transmit_Ext = 0;
    av_AU_Transmit_StopTransmitting();
    av_AU_VG_Suspend(false);
    if (gAU_Transmit_SquelchMode) av_AU_Transmit_SetSquelchMode(true);
}

// The caller owns the frame until it passes it to av_AU_Transmit_Ext_QueueFrame. When the pool is
// empty the result is null and neither output is written.
T_AU_TransmitFrame* av_AU_Transmit_Ext_GetFrame(uint8_t** pcm, int32_t* bytes)
{
    auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_LIFO(&gAU_Transmit_Pool));
    if (!f) return nullptr;
    f->stamp = 0;
    f->bytes = 0;
    *pcm = f->pcm;
    *bytes = gAU_Codec_frame_bytes;
    return f;
}

void av_AU_Transmit_Ext_QueueFrame(T_AU_TransmitFrame* f)
{
    const int32_t bpc = gAU_Codec_bytes_per_csec;
    // The stamp comes from the bytes queued before this frame, so the count is raised only
    // afterwards. The fallback divisor of 1 avoids a division by zero when the codec's byte rate
    // is 0.
    f->stamp = gAU_Transmit_Ext_RFP_Clock + gAU_Transmit_Ext_ByteCount / uint32_t(bpc > 0 ? bpc : 1);
    // The frame counts as a full codec frame however much the caller wrote, so the whole buffer
    // must have been filled.
    f->bytes = uint32_t(gAU_Codec_frame_bytes.load());
    gAU_Transmit_Ext_ByteCount += f->bytes;
    QU_I_Append_Q(&gAU_Transmit_Queue, f);
}

void av_AU_Transmit_Ext_PT()
{
    auto* head = static_cast<T_AU_TransmitFrame*>(QU_I_Peek_Q(&gAU_Transmit_Queue));
    // The signed difference tells whether the stamp is still ahead. A head stamped 1004 waits at
    // clock 1000 (difference 4) and moves on at 1004 (difference 0). At most one frame moves per
    // call.
    if (!head || int32_t(head->stamp - av_AU_MediaClock()) > 0) return;
    auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_Q(&gAU_Transmit_Queue));
    if (!f) return;
    if (gAU_Transmit_Mute || !g_AU_Transmit_Ext) QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, f);
    else QU_I_Append_Q(&gAU_Transmit_Send_Queue, f);
}

void av_AU_Transmit_DT()
{
    const int32_t n = gAU_Transmit_Send_Queue.count;
    if (n > g_max_queue) {
        g_max_queue = n;
        ttp_os_log("Transmit max queue %d\n", n);
    }
    // Runs until the queue is empty, so an end marker that squelch appends while a frame is being
    // handled goes out in the same pass.
    while (auto* f = static_cast<T_AU_TransmitFrame*>(QU_I_Dequeue_Q(&gAU_Transmit_Send_Queue)))
        av_AU_Transmit_DigitizerCallbackDeferredTask(f);
}

static void send_silence()
{
    int32_t room = 0, header = 0;
    uint8_t* payload = VT_Audio_Payload_Get(&room, &header);
    if (payload) VT_Audio_Payload_Write(payload, header, 0, kAuSilence, av_AU_MediaClock());
}

// Handles one queued frame: volume, level, squelch decision, stamp, encoding and sending. The
// level is updated even when nothing is transmitted, since squelch needs it to open. Both ways out
// return the frame to the pool.
void av_AU_Transmit_DigitizerCallbackDeferredTask(T_AU_TransmitFrame* f)
{
    if (f->bytes == 0) {
        send_silence();
        QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, f);
        return;
    }
    const int32_t bytes = int32_t(f->bytes);
    // Volume comes before the peak, so the meter and the squelch judge the frame after this step.
    av_AU_Transmit_SetVolume(f->pcm, bytes);
    const int32_t level = av_AU_Utilities_ComputePeak(16, f->pcm, bytes);
    gAU_Transmit_InputLevel = level;
    av_AU_VG_Set_Input(level);
    av_AU_VG_Adjust();
    const int32_t prev = gAU_Transmit_InputLevel_Smooth, threshold = gAU_Transmit_Threshold;
    // Above the threshold the level falls slowly, and otherwise it follows the input at once, so
    // speech opens the gate on its first loud frame but a short dip doesn't close it. With
    // threshold 100, a 120 followed by 90s gives (3 * 120 + 90) >> 2 = 112, then 106, 102 and 99,
    // which closes it.
    const int32_t smooth = prev > threshold ? (3 * prev + level) >> 2 : level;
    gAU_Transmit_InputLevel_Smooth = smooth;
    const bool ext = g_AU_Transmit_Ext;
    if (gAU_Transmit_SquelchMode && !ext) {
        if (gAU_Transmit_PTTKeyDown || smooth > threshold) av_AU_Transmit_StartTransmitting();
        else av_AU_Transmit_StopTransmitting();
    }
    if (gAU_Transmit_Transmitting) {
        // A movie's frames were already stamped when they were queued.
        if (!ext) {
            if (gAU_Transmit_ByteCount == 0) gAU_Transmit_RFP_Clock = av_AU_MediaClock();
            const int32_t bpc = gAU_Codec_bytes_per_csec;
            // Dividing the running total keeps rounding from adding up. At 160 bytes per
            // centisecond, 768-byte frames last 4.8, so the stamps advance 0, 4, 9, 14, 19, 24,
            // 28, where adding a truncated 4 each time would reach only 24.
            f->stamp = gAU_Transmit_RFP_Clock + gAU_Transmit_ByteCount / uint32_t(bpc > 0 ? bpc : 1);
            gAU_Transmit_ByteCount += f->bytes;
        }
        int32_t room = 0, header = 0;
        uint8_t* payload = VT_Audio_Payload_Get(&room, &header);
        const uint32_t seq = gAU_Transmit_SequenceNumber;
        // Every codec's frame fits the room the media glue gives; a smaller
        // room would be overrun, so such a buffer goes out empty-handed.
        if (payload && room < av_AU_Codec_MaxCodedBytes(av_AU_Codec_GetCompressor())) {
            ttp_os_log("!AU_Transmit: Buffer too small %d\n", room);
            VT_Audio_Payload_Write(payload, header, 0, kAuSilence, f->stamp);
        } else if (payload) {
            // Goes in as the PCM size and comes back as the coded size, which is what gets sent.
            int32_t out = bytes;
            av_AU_Codec_Compress_Buffer(f->pcm, payload, &out);
            VT_Audio_Payload_Write(payload, header, out, uint16_t(av_AU_Codec_GetCompressor()), f->stamp);
        } else {
            ttp_os_log("!AU_Transmit: No Buffer #%u\n", seq);
        }
        // Fits the quality to the bandwidth on frame 0 and on every 128th after it. The number
        // also advances for frames that found no usable buffer.
        if (seq % 128 == 0) av_AU_Codec_BWtoQuality(VT_RFP_BW_GetMinKbps());
        gAU_Transmit_SequenceNumber = seq + 1;
    }
    QU_I_Enqueue_LIFO(&gAU_Transmit_Pool, f);
}
