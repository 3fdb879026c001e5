// The sharing window's test world (see sharing_world.h).
#include "tests/support/windows/sharing_world.h"

#include <cstdio>
#include <cstring>

#include "app/shell/documents.h"
#include "core/session_calls.h"
#include "media/media_state.h"
#include "platform/app_calls.h"
#include "platform/net_calls.h"
#include "session/file_transfer.h"
#include "session/file_transfer_calls.h"
#include "session/file_transfer_options.h"
#include "session/screen_file.h"
#include "session/screen_share.h"

// Fakes for the calls the sharing window and its dialogs make downwards, joined to them by
// linking. A recorded call becomes a line in sharing_world.calls through rec, and answers come
// from the fields of sharing_world, which a test sets before it drives the window. Pictures handed
// down are unpacked by keep_frame into sharing_world.frames, so a test can check the pixels as
// well as the call. One reset puts lines, frames and answers back together.
SharingWorld sharing_world;

namespace {

void rec(const std::string& line) { sharing_world.calls.push_back(line); }

void keep_frame(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    SharingFrame f{{}, width, height, row_bytes};
    for (int32_t v = 0; v < height; ++v) {
        // The core takes pixels big-endian.
        const uint8_t* row = pixels + size_t(v) * size_t(row_bytes);
        // A row may be longer than its pixels: with width 3 and row_bytes 8, bytes 6 and 7 are
        // skipped. The bytes 0x12 0x34 become the value 0x1234 on any host.
        for (int32_t c = 0; c < width; ++c) f.pixels.push_back(uint16_t(row[c * 2] << 8 | row[c * 2 + 1]));
    }
    sharing_world.frames.push_back(std::move(f));
}

}  // namespace

void sharing_world_reset() { sharing_world = SharingWorld{}; }

// Counts by bare prefix, so "com_user_screen_update" also counts the "com_user_screen_update_idle"
// lines.
int sharing_count(const std::string& prefix) { return int(sharing_calls_of(prefix).size()); }

std::vector<std::string> sharing_calls_of(const std::string& prefix)
{
    std::vector<std::string> out;
    for (auto& c : sharing_world.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

void com_user_ft_cancel_recv_all() { rec("com_user_ft_cancel_recv_all"); }
void com_user_ft_cancel_send_all() { rec("com_user_ft_cancel_send_all"); }
bool com_user_ft_active() { return sharing_world.ft_active; }
int32_t com_user_ft_url(const char* path, char* out_name, uint32_t, uint8_t)
{
    rec(std::string("com_user_ft_url ") + path);
    // The caller's buffer must hold 256 bytes; a longer title is cut to 255 characters and the
    // terminator. With no title set, the name comes out empty and the answer is 0.
    snprintf(out_name, 256, "%s", sharing_world.file_title.c_str());
    return sharing_world.file_title.empty() ? 0 : 1;
}
void com_user_ft_url_complete(T_Uc*) { rec("com_user_ft_url_complete"); }
void com_user_recv_dialog_complete(const char* domain, const char* user, T_Ft* ft, int32_t choice)
{
    char line[160];
    snprintf(line, sizeof line, "com_user_recv_dialog_complete %s %s %p %d", domain, user, static_cast<void*>(ft),
             int(choice));
    rec(line);
}

int32_t com_user_screen_path_load(const char* path)
{
    // A path has to equal a listed source exactly. One that is not listed returns 0 and leaves no
    // line, so a test tells a refusal by the missing line.
    for (auto& s : sharing_world.screen_sources)
        if (s == path) {
            rec(std::string("com_user_screen_path_load ") + path);
            return 1;
        }
    return 0;
}
void com_user_screen_update() { rec("com_user_screen_update"); }
void com_user_screen_update_idle() { rec("com_user_screen_update_idle"); }
bool com_user_screen_continuous_get() { return sharing_world.continuous; }
void com_user_screen_continuous_set(bool on)
{
    sharing_world.continuous = on;
    rec(std::string("com_user_screen_continuous_set ") + (on ? "1" : "0"));
}
uint32_t com_user_screen_newframe(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    rec("com_user_screen_newframe " + std::to_string(width) + "x" + std::to_string(height) + " " +
        std::to_string(row_bytes));
    keep_frame(pixels, width, height, row_bytes);
    return 1;
}
void com_user_screen_pix_to_file(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    rec("com_user_screen_pix_to_file " + std::to_string(width) + "x" + std::to_string(height));
    // Both picture calls append to the same list, so the frames follow the order of the calls and
    // not their kind.
    keep_frame(pixels, width, height, row_bytes);
}
int32_t com_user_screen_file_to_pix(const char* path)
{
    rec(std::string("com_user_screen_file_to_pix ") + path);
    return 0;
}

void VT_Set_URL_send(bool on) { rec(std::string("VT_Set_URL_send ") + (on ? "1" : "0")); }
void VT_Set_URL_recv(bool on) { rec(std::string("VT_Set_URL_recv ") + (on ? "1" : "0")); }

int32_t com_logged_in() { return sharing_world.logged_in ? 1 : 0; }
void com_ui_fto_complete(const T_Fto* fto)
{
    rec("com_ui_fto_complete " + std::to_string(fto->received_choice) + " " + std::to_string(fto->sent_choice) + " " +
        std::to_string(fto->receive_mode));
}
void com_ui_fto_help() { rec("com_ui_fto_help"); }
void AVF_com_playout_pause(int32_t paused) { rec("AVF_com_playout_pause " + std::to_string(paused)); }
void av_OpenDocumentPath(const char* path) { rec(std::string("av_OpenDocumentPath ") + path); }

// The client folders' calls into the engine and the debug window, and the
// file dialogs' event hand-back to the shell: no hardware address, debug
// lines and background events go nowhere.
void av_NavigationEventProc(const T_UiEvent*) {}
bool Addr_GetMAC(uint8_t out[6])
{
    // Zeroed even though the answer is no, so a caller that reads the bytes anyway gets the same
    // ones on each run.
    memset(out, 0, 6);
    return false;
}
void av_Debug_DebugStringNum(const char*, int32_t, int32_t) {}
