// What the layers below ask of the shell under names of their own: the
// push-to-talk key, text drawn on a picture, whether a file is a recording,
// and the directory servers' logon handlers, which a client program has
// none of: every logon a peer sends to it as to a server is refused.
// Main thread, except av_Shell_PTTKeyDown (any thread).
#include <cstring>

#include "audio/upper_calls.h"
#include "core/server_calls.h"
#include "host/ui/ui_draw.h"
#include "host/ui/ui_events.h"
#include "platform/file_record.h"
#include "platform/doc_dispatch.h"
#include "platform/strings.h"
#include "video/capture_calls.h"

namespace {

constexpr int32_t kLogonRefused = 1;

int32_t refuse_logon(uint32_t* reply_length)
{
    *reply_length = 0;
    return kLogonRefused;
}

}  // namespace

int32_t uds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t* reply_length)
{
    return refuse_logon(reply_length);
}

int32_t cim_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t* reply_length)
{
    return refuse_logon(reply_length);
}

int32_t cds_server_proc_logon(T_ComTtpTc*, T_TtpMsg*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t* reply_length)
{
    return refuse_logon(reply_length);
}

// The Control key held alone talks; with another key it is a command.
// Ctrl is also the records' Command key, so the key map decides, not the
// modifier bits.
bool av_Shell_PTTKeyDown() { return ui_key_alone(kUiKeyControl); }

void av_UI_DrawStringOn(GfxSurface* surface, int16_t h, int16_t v, int16_t justify, int16_t size, uint8_t face,
                        bool erase, const char* text)
{
    if (surface == nullptr || text == nullptr) return;
    uint8_t pstr[256];
    const size_t n = strnlen(text, 255);
    pstr[0] = static_cast<uint8_t>(n);
    memcpy(pstr + 1, text, n);
    UiPort port;
    ui_port_init(&port, surface);
    UiPort* saved = ui_get_port();
    ui_set_port(&port);
    ui_text_size(size);
    ui_text_face(face);
    const int16_t width = ui_string_width(pstr);
    const int16_t left = justify == 2 ? static_cast<int16_t>(h - width) : h;
    UiFontInfo fi{};
    ui_get_font_info(&fi);
    if (erase) {
        ui_rgb_fore_color(UiRGB{0, 0, 0});
        ui_paint_rect(GfxRect{static_cast<int16_t>(v - fi.ascent), left, static_cast<int16_t>(v + fi.descent),
                              static_cast<int16_t>(left + width)});
    }
    ui_rgb_fore_color(UiRGB{0xFFFF, 0xFFFF, 0xFFFF});
    ui_text_mode(kUiSrcOr);
    ui_move_to(left, v);
    ui_draw_string(pstr);
    ui_set_port(saved);
}

bool av_File_Is_AVF(const char* path)
{
    if (path == nullptr) return false;
    T_AvFile f;
    av_File_InitFile(&f);
    const bool is = av_File_FromPath(&f, path) == 0 && av_File_Is_AVF(&f) != 0;
    av_File_DisposeFile(&f);
    return is;
}
