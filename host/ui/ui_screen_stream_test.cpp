// The screen cast's PipeWire stream against a real PipeWire: a private
// daemon and session manager in a private runtime folder, and a video
// source of our own standing in for the desktop's cast (padded rows, the
// pointer in the cursor metadata). Our stream, given a connection to the
// daemon and the source's node as the portal would give them, must hand
// over frames that cut and reduce to the source's pixels, and the pointer
// where the source put it. Waits are for events (the daemon's socket
// appearing, state changes) or conditions with deadlines. Skipped where
// pipewire or wireplumber is missing.
#include "host/ui/ui_screen_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/ui_screen_capture.h"
#include "tests/support/ui_env/dbus_bus.h"
#include "tests/support/ui_env/test_procs.h"

namespace {

using Clock = std::chrono::steady_clock;

// kPad is in bytes, not pixels: a row takes 64 * 4 + 16 = 272 bytes and a frame 272 * 48 = 13056.
constexpr int kW = 64, kH = 48, kPad = 16;
// Inside the frame and unequal, so swapped coordinates would show.
constexpr int32_t kPointerX = 21, kPointerY = 13;

// One pixel to the right adds 8 to red and one row down adds 8 to green, a full step at 5 bits a
// channel, so a cut that is off by one pixel cannot match. Red wraps at 256, which keeps
// neighbours different.
void colour(int x, int y, uint8_t rgb[3])
{
    rgb[0] = uint8_t(x * 8 + y);
    rgb[1] = uint8_t(y * 8 + 4);
    rgb[2] = uint8_t(x * 4 + 2);
}

// A connected socket to the daemon, as the portal hands one out.
int remote(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte short of the array, so the zeroed struct keeps its terminator.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // The caller owns the returned socket; a failed connect closes it and gives -1.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The stand-in for the desktop's cast: a driving BGRx source.
struct Source {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool cursor_sent = false;   // its thread only

    // Once a format is agreed, offers buffers and metadata that overlap what the stream under test
    // asks for; without a common choice the two could not be linked.
    static void on_param(void* data, uint32_t id, const spa_pod* param)
    {
        auto* s = static_cast<Source*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        uint8_t buf[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buf, sizeof buf);
        const int stride = kW * 4 + kPad;
        // Room for a 64 by 64 bitmap, the size the reader prefers.
        const int cursor = int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4);
        const spa_pod* params[3];
        // One block of 13056 bytes with the stride fixed at 272, so the padding is part of what is
        // agreed.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * kH), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                       SPA_POD_Int(int(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(cursor)));
        pw_stream_update_params(s->stream, params, 3);
    }

    static void on_process(void* data)
    {
        auto* s = static_cast<Source*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
        // No buffer is free while the reader holds them or before the two are linked; this cycle
        // then makes no frame.
        if (!b) return;
        spa_buffer* buf = b->buffer;
        spa_data& d = buf->datas[0];
        const int stride = kW * 4 + kPad;
        if (d.data && d.maxsize >= uint32_t(stride * kH)) {
            auto* p = static_cast<uint8_t*>(d.data);
            // A reader that took rows as 256 bytes would run into these bytes and be shifted from
            // the second row on.
            memset(p, 0xEE, size_t(stride * kH));   // padding a reader must skip
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    uint8_t rgb[3];
                    colour(x, y, rgb);
                    uint8_t* px = p + y * stride + x * 4;
                    // BGRx puts blue in the first byte, so the colour goes in reversed.
                    px[0] = rgb[2];
                    px[1] = rgb[1];
                    px[2] = rgb[0];
                    px[3] = 0;
                }
            d.chunk->offset = 0;
            d.chunk->stride = stride;
            d.chunk->size = uint32_t(stride * kH);
        }
        auto* mc = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (mc) {
            // An id other than 0 marks the cursor as valid; with 0 the reader would call the
            // pointer unknown.
            mc->id = 1;
            mc->position.x = kPointerX;
            mc->position.y = kPointerY;
            mc->hotspot.x = 0;
            mc->hotspot.y = 0;
            // An offset of 0 says that no bitmap follows, which is enough as the reader uses only
            // the position.
            mc->bitmap_offset = 0;
            s->cursor_sent = true;
        }
        pw_stream_queue_buffer(s->stream, b);
    }

    // Returns false with whatever was made left in the members, and the destructor releases it.
    bool start()
    {
        loop = pw_thread_loop_new("dk-test-source", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (pw_thread_loop_start(loop) < 0) return false;
        pw_thread_loop_lock(loop);
        // With no properties the daemon is found through the environment, so XDG_RUNTIME_DIR must
        // be set before this.
        core = pw_context_connect(context, nullptr, 0);
        if (core) {
            stream = pw_stream_new(core, "dk-test-source",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CLASS, "Stream/Output/Video",
                                                     nullptr));
            // Static because the listener keeps a pointer to the table after start returns.
            static pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.param_changed = on_param;
                e.process = on_process;
                return e;
            }();
            // The callbacks get this pointer, so a started Source must stay where it is.
            pw_stream_add_listener(stream, &listener, &events, this);
            uint8_t buf[1024];
            spa_pod_builder b{};
            spa_pod_builder_init(&b, buf, sizeof buf);
            spa_rectangle size{kW, kH};
            // 0/1 means a variable rate: frames come when pushed, not on a clock.
            spa_fraction rate{0, 1};
            const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
                SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
            // As the driver, this stream begins the graph's cycles itself, through push. It asks
            // for no automatic link; the reader names it as its target instead.
            pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
        }
        pw_thread_loop_unlock(loop);
        return core && stream;
    }
    // SPA_ID_INVALID until the daemon has given the stream a node, so the caller has to poll.
    uint32_t node()
    {
        pw_thread_loop_lock(loop);
        const uint32_t id = pw_stream_get_node_id(stream);
        pw_thread_loop_unlock(loop);
        return id;
    }
    // Starts one cycle, in which on_process fills a buffer.
    void push()
    {
        pw_thread_loop_lock(loop);
        pw_stream_trigger_process(stream);
        pw_thread_loop_unlock(loop);
    }
    ~Source()
    {
        // The thread stops first; after that nothing else touches the objects and no lock is
        // needed.
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

TEST(ScreenCastStream, FramesFromARealPipeWireComeOutCutWithThePointer)
{
    for (const char* t : {"pipewire", "wireplumber"})
        if (!on_path(t)) GTEST_SKIP() << t << " is missing";
    char tmp[] = "/tmp/dk-pipewire-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    const std::string dir = tmp;
    // Set before the daemons start, since they inherit it, and before the source connects.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // This variable would take precedence and could lead the source to another daemon.
    unsetenv("PIPEWIRE_REMOTE");
    // The session manager wants a session bus.
    DbusBus bus;
    ASSERT_TRUE(bus.start(private_bus_conf(dir)));
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    Children kids;
    kids.start({"pipewire"});
    ASSERT_TRUE(wait_for_file(dir, "pipewire-0")) << "pipewire did not start";
    kids.start({"wireplumber"});

    // The source uses PipeWire before cast_stream_start makes its own pw_init call.
    pw_init(nullptr, nullptr);
    // Declared after the child processes and the bus, so it is destroyed before them.
    Source source;
    ASSERT_TRUE(source.start());
    uint32_t node = SPA_ID_INVALID;
    for (auto end = Clock::now() + std::chrono::seconds(10); node == SPA_ID_INVALID && Clock::now() < end;)
        node = source.node();
    ASSERT_NE(node, SPA_ID_INVALID);

    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int fd = remote(dir + "/pipewire-0");
    ASSERT_GE(fd, 0);
    // From here fd belongs to the stream, even on failure, so the test does not close it.
    ASSERT_TRUE(cast_stream_start(fd, node, wake));
    // The source drives: each push makes a frame once the two are linked.
    const CastFrame* f = nullptr;
    // Pushes repeat because a single one need not produce a frame that has arrived by the time of
    // the check; ten seconds is the limit.
    for (auto end = Clock::now() + std::chrono::seconds(10); !f && Clock::now() < end;) {
        if (cast_stream_state() == kCastStreamOn) source.push();
        f = cast_stream_frame();
        if (!f) std::this_thread::yield();
    }
    ASSERT_NE(f, nullptr) << "no frame came; stream state " << cast_stream_state();
    EXPECT_EQ(cast_stream_state(), kCastStreamOn);
    EXPECT_EQ(f->width, kW);
    EXPECT_EQ(f->height, kH);

    GfxSurface dst{};
    ASSERT_EQ(gfx_surface_new(&dst, 16, 20, 10), 1);
    // The rectangle is top, left, bottom, right: rows 30 to 39 and columns 40 to 59, the 20 by 10
    // pixels of dst.
    cast_frame_cut(*f, CastPlace{}, GfxRect{30, 40, 40, 60}, &dst);
    int differ = 0;
    for (int v = 0; v < 10; v++)
        for (int u = 0; u < 20; u++) {
            uint8_t rgb[3];
            colour(40 + u, 30 + v, rgb);
            // The first pixel is x 40, y 30: red 350 wraps to 94, green is 244 and blue 162.
            // Reduced to 5 bits they are 11, 30 and 20, which pack to 12244.
            const uint16_t want = uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3));
            differ += reinterpret_cast<const uint16_t*>(dst.base + size_t(v) * dst.row_bytes)[u] != want;
        }
    EXPECT_EQ(differ, 0);
    gfx_surface_dispose(&dst);
    // Neither start value is a position the source sends, so an unwritten result fails the checks
    // below.
    int32_t x = -1, y = -1;
    EXPECT_TRUE(cast_stream_pointer(&x, &y));
    EXPECT_EQ(x, kPointerX);
    EXPECT_EQ(y, kPointerY);

    cast_stream_stop();
    EXPECT_EQ(cast_stream_frame(), nullptr) << "a stopped cast's frame is still shown";
    // Closed only after the stop, because until its thread has ended the stream may still write to
    // it.
    close(wake);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
