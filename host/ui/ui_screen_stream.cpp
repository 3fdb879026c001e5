// The screen cast's PipeWire stream (see ui_screen_stream.h). Everything
// PipeWire calls runs on its thread loop's thread: the format, buffer and
// process callbacks fill the slot's back picture and publish it. Only the
// newest queued buffer of a burst is copied; the others go straight back.
#include "host/ui/ui_screen_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "host/ui/ui_screen_capture.h"

namespace {

// The largest cursor bitmap asked for in the metadata (only its position is
// used, but the desktop sends the bitmap with it).
constexpr uint32_t kCursorSide = 64;
// The metadata holds the cursor header, a bitmap header and then 4 bytes a pixel, so a side of 64
// adds 64 * 64 * 4 = 16384 bytes to the two headers.
constexpr uint32_t cursor_meta_size(uint32_t side)
{
    return uint32_t(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

struct Stream {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook stream_listener{};
    int order = -1;   // of the negotiated format; -1 none we read
    int width = 0, height = 0;
    int wake = -1;
};
Stream g_s;   // made and destroyed by the portal's thread, used by PipeWire's

std::atomic<int> g_state{kCastStreamOff};
// PipeWire's thread fills the back picture and publishes it, and readers take newest().
CastSlot g_slot;
// Raised by each start and each stop. On the first start the inner stop makes it 1 and the start
// 2; frames are tagged 2, and the next stop makes it 3, so they no longer match.
std::atomic<uint32_t> g_session{0};      // tags the frames of the running cast
// Both halves share one atomic so that a reader cannot pair the x of one position with the y of
// another.
std::atomic<uint64_t> g_pointer{0};      // x, y as two 32-bit halves
std::atomic<bool> g_pointer_known{false};

// The state is set before the wake is written, so whoever wakes up already reads the failure.
// Nothing is torn down here: this runs in callbacks on the loop's thread, which cannot stop its
// own loop.
void fail()
{
    g_state = kCastStreamFailed;
    if (g_s.wake >= 0) {
        // An eventfd takes exactly 8 bytes, added to its counter.
        const uint64_t one = 1;
        (void)!write(g_s.wake, &one, sizeof one);
    }
}

void on_core_error(void*, uint32_t id, int, int, const char*)
{
    // Errors on other objects of the connection do not end the cast.
    if (id == PW_ID_CORE) fail();
}

void on_state_changed(void*, pw_stream_state, pw_stream_state state, const char*)
{
    if (state == PW_STREAM_STATE_ERROR) fail();
    else if (state == PW_STREAM_STATE_STREAMING) g_state = kCastStreamOn;
    else if (state == PW_STREAM_STATE_UNCONNECTED && g_state == kCastStreamOn) fail();
}

// Stores the agreed format for take_frame, then answers with the buffers and metadata this side
// wants.
void on_param_changed(void*, uint32_t id, const spa_pod* param)
{
    // A null param means the format was cleared; the values of the last one stay.
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t media = 0, sub = 0;
    if (spa_format_parse(param, &media, &sub) < 0 || media != SPA_MEDIA_TYPE_video || sub != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // The x and A variants share an order, so which of them was agreed is not kept. Any other
    // format gives -1, which makes take_frame drop the buffers.
    switch (info.format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: g_s.order = kUiPixBGRX; break;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: g_s.order = kUiPixRGBX; break;
    default: g_s.order = -1; break;
    }
    g_s.width = int(info.size.width);
    g_s.height = int(info.size.height);

    // The four pods are built inside this stack buffer, so they must be handed over before the
    // function returns, and a further one would have to fit in the same 1024 bytes.
    uint8_t buf[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buf, sizeof buf);
    const spa_pod* params[4];
    // Four buffers preferred, 2 to 16 accepted. Only plain memory and memory fds are named,
    // because take_frame reads the pixels through a mapped pointer.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    // A range lets a source with another bitmap size, from 1 to 256 pixels a side, still agree on
    // cursor metadata.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int(cursor_meta_size(kCursorSide)), int(cursor_meta_size(1)), int(cursor_meta_size(256)))));
    params[3] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_region)))));
    pw_stream_update_params(g_s.stream, params, 4);
}

// Without cursor metadata the last position stands; metadata marked invalid makes the pointer
// unknown.
void take_pointer(spa_buffer* buf)
{
    auto* mc = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!mc) return;
    if (!spa_meta_cursor_is_valid(mc)) {   // off this stream
        g_pointer_known = false;
        return;
    }
    // Stored before the flag, so a reader that sees the flag set finds a position already there.
    // The casts to 32 bits keep a negative y from spreading its sign into the x half.
    g_pointer = uint64_t(uint32_t(mc->position.x)) << 32 | uint32_t(mc->position.y);
    g_pointer_known = true;
}

// Each early return leaves the slot unpublished, so readers keep the last good frame.
void take_frame(spa_buffer* buf)
{
    if (g_s.order < 0 || buf->n_datas < 1) return;
    auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    if (h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
    const spa_data& d = buf->datas[0];
    // A chunk of size 0 brings no new pixels; on_process has already taken the pointer from such a
    // buffer.
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
    // The chunk's bytes, bounded by the mapped size.
    const size_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
    // This is an end position counted from d.data, not a length. With maxsize 13056, offset 256
    // and chunk size 13000 the sum 13256 is cut to 13056.
    const size_t size = std::min<size_t>(d.maxsize, offset + d.chunk->size);
    size_t first = offset;
    int width = g_s.width, height = g_s.height;
    auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    // The sums are 64-bit so that a huge position cannot wrap round and pass. A crop that leaves
    // the frame is ignored and the whole frame used: x 10 with width 60 makes 70, too much for a
    // width of 64.
    if (crop && spa_meta_region_is_valid(crop) && crop->region.position.x >= 0 && crop->region.position.y >= 0 &&
        int64_t(crop->region.position.x) + crop->region.size.width <= width &&
        int64_t(crop->region.position.y) + crop->region.size.height <= height) {
        // With a stride of 272, a crop at x 2, y 3 starts 3 * 272 + 2 * 4 = 824 bytes further on.
        if (d.chunk->stride > 0)
            first += size_t(crop->region.position.y) * size_t(d.chunk->stride) + size_t(crop->region.position.x) * 4;
        width = int(crop->region.size.width);
        height = int(crop->region.size.height);
    }
    CastFrame* f = g_slot.back();
    if (!cast_frame_store(f, static_cast<const uint8_t*>(d.data), size, first, d.chunk->stride, width, height, g_s.order))
        return;
    // The tag must be in place before publish, since cast_stream_frame compares it with the
    // running session.
    f->session = g_session;
    g_slot.publish();
}

// Empties the queue. With A, B and C waiting, A and B give only their pointer and C gives pointer
// and picture. The older pointers matter when C has no cursor metadata. Each buffer taken out is
// queued again, or the source would run out of them.
void on_process(void*)
{
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(g_s.stream)) {
        if (newest) {
            take_pointer(newest->buffer);
            pw_stream_queue_buffer(g_s.stream, newest);
        }
        newest = b;
    }
    if (!newest) return;
    take_pointer(newest->buffer);
    take_frame(newest->buffer);
    pw_stream_queue_buffer(g_s.stream, newest);
}

// The listeners' tables, every other entry empty.
pw_core_events core_events()
{
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_core_error;
    return e;
}
pw_stream_events stream_events()
{
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state_changed;
    e.param_changed = on_param_changed;
    e.process = on_process;
    return e;
}
// The listeners keep a pointer to these tables rather than a copy, so they must outlive the stream
// and the core.
const pw_core_events kCoreEvents = core_events();
const pw_stream_events kStreamEvents = stream_events();

// Call with the loop locked. On failure whatever was made stays in g_s for cast_stream_stop to
// release.
bool connect_stream(int fd, uint32_t node)
{
    g_s.core = pw_context_connect_fd(g_s.context, fd, nullptr, 0);
    if (!g_s.core) return false;
    pw_core_add_listener(g_s.core, &g_s.core_listener, &kCoreEvents, nullptr);
    g_s.stream = pw_stream_new(g_s.core, "Dornak screen",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!g_s.stream) return false;
    pw_stream_add_listener(g_s.stream, &g_s.stream_listener, &kStreamEvents, nullptr);

    uint8_t buf[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buf, sizeof buf);
    spa_rectangle size_def{1920, 1080}, size_min{1, 1}, size_max{kCastMaxSide, kCastMaxSide};
    // A minimum rate of 0/1 admits sources of variable rate, which send a frame only when
    // something changes.
    spa_fraction rate_def{30, 1}, rate_min{0, 1}, rate_max{240, 1};
    // The first id of an enum choice is its default, so BGRx is listed twice and the count is 5
    // for four formats.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max)));
    // Mapping the buffers is what fills d.data for memory fds. Without the real-time flag
    // on_process runs on the loop's thread like the other callbacks, so they share g_s without a
    // lock.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    // Success here only means the request went out; on_state_changed reports later whether video
    // flows.
    return pw_stream_connect(g_s.stream, PW_DIRECTION_INPUT, node, flags, &format, 1) == 0;
}

}  // namespace

bool cast_stream_start(int fd, uint32_t node, int wake_fd)
{
    cast_stream_stop();
    pw_init(nullptr, nullptr);
    g_session++;
    g_pointer_known = false;
    g_state = kCastStreamStarting;
    // Set before the loop's thread starts, so a failure in a callback finds it.
    g_s.wake = wake_fd;
    g_s.loop = pw_thread_loop_new("dk-screen", nullptr);
    g_s.context = g_s.loop ? pw_context_new(pw_thread_loop_get_loop(g_s.loop), nullptr, 0) : nullptr;
    if (!g_s.context || pw_thread_loop_start(g_s.loop) < 0) {
        // No core has taken fd yet, so it is closed here to keep the promise that it is always
        // taken.
        close(fd);
        cast_stream_stop();
        // Set after the stop, which would turn the starting state into off.
        g_state = kCastStreamFailed;
        return false;
    }
    // The loop already runs. The lock holds callbacks back until g_s.core and g_s.stream are
    // assigned, as on_param_changed and on_process use the stream.
    pw_thread_loop_lock(g_s.loop);
    const bool ok = connect_stream(fd, node);   // the core owns fd from here, even when it fails
    pw_thread_loop_unlock(g_s.loop);
    if (!ok) {
        // Called with the lock released: stopping waits for the loop's thread, which could not
        // finish while the lock was held.
        cast_stream_stop();
        g_state = kCastStreamFailed;
    }
    return ok;
}

void cast_stream_stop()
{
    // The thread ends first, so the rest can be destroyed without the lock, each object before the
    // one it was made from. The null checks let this run on a partly built or empty Stream.
    if (g_s.loop) pw_thread_loop_stop(g_s.loop);
    if (g_s.stream) pw_stream_destroy(g_s.stream);
    if (g_s.core) pw_core_disconnect(g_s.core);
    if (g_s.context) pw_context_destroy(g_s.context);
    if (g_s.loop) pw_thread_loop_destroy(g_s.loop);
    // The wake fd is forgotten, not closed; it stays the caller's.
    g_s = Stream{};
    g_session++;   // frames of the stopped cast are no longer shown
    g_pointer_known = false;
    // A failure outlives the teardown, so it can still be read afterwards.
    if (g_state != kCastStreamFailed) g_state = kCastStreamOff;
}

int cast_stream_state() { return g_state; }

const CastFrame* cast_stream_frame()
{
    const CastFrame& f = g_slot.newest();
    if (f.width <= 0 || f.session != g_session) return nullptr;
    return &f;
}

bool cast_stream_pointer(int32_t* x, int32_t* y)
{
    // On false, x and y are left untouched.
    if (!g_pointer_known || g_state != kCastStreamOn) return false;
    // One load, then split, so both coordinates belong to the same update.
    const uint64_t p = g_pointer;
    *x = int32_t(uint32_t(p >> 32));
    *y = int32_t(uint32_t(p));
    return true;
}
