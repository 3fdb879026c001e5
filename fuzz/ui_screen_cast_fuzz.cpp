// The screen cast's readers of what the desktop sends: the portal's
// Response messages (as marshalled on the bus) and the stream's frame
// buffers with the sizes their chunk claims.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstring>

#include "host/ui/ui_screen_capture.h"
#include "host/ui/ui_screen_frame.h"
#include "host/ui/ui_screen_portal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1) {
        // A frame: 16 bytes of claimed geometry, then the buffer.
        if (size < 17) return 0;
        int32_t g[4];
        memcpy(g, data + 1, sizeof g);
        const uint8_t* buf = data + 17;
        const size_t n = size - 17;
        CastFrame f;
        if (!cast_frame_store(&f, buf, n, size_t(uint32_t(g[0]) % (n + 2)), g[1], g[2] % 512, g[3] % 512,
                              data[0] & 2 ? kUiPixRGBX : kUiPixBGRX))
            return 0;
        GfxSurface dst{};
        if (!gfx_surface_new(&dst, 16, 64, 48)) return 0;
        const CastPlace at{int32_t(int8_t(data[0])), int32_t(int8_t(g[0] >> 8)), (g[1] >> 4) % 700, (g[2] >> 4) % 700};
        cast_frame_cut(f, at, GfxRect{int16_t(-8), int16_t(-8), int16_t(40), int16_t(56)}, &dst);
        gfx_surface_dispose(&dst);
        return 0;
    }
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* m = dbus_message_demarshal(reinterpret_cast<const char*>(data + 1), int(size - 1), &e);
    dbus_error_free(&e);
    if (!m) return 0;
    CastResponse r;
    cast_parse_response(m, &r);
    dbus_message_unref(m);
    return 0;
}
