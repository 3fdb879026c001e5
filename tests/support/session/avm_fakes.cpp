/*
 * Stands in for the audio/video recorder and player by turning calls into text lines that a test
 * reads back from one shared state. The AVF entry points forward to functions in avm_fake, which a
 * program linking the real recorder can call directly. Recording is a start and stop pair: the
 * start remembers the path, and the stop writes a file there and reports its length. Window
 * openings and closings are counted instead of listed.
 */
#include "tests/support/session/avm_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/ab_settings.h"
#include "platform/file_path.h"
#include "session/app_calls.h"
#include "session/avm_calls.h"

namespace avm_fake {

State& state()
{
    static State s;
    return s;
}

void reset() { state() = State{}; }

std::vector<std::string> player()
{
    std::vector<std::string> out;
    // Matches at the start of the line only. The final underscore keeps AVF_com_playout_pause
    // lines out of the result.
    for (const std::string& c : state().calls)
        if (c.rfind("AVF_com_play_", 0) == 0) out.push_back(c);
    return out;
}

}  // namespace avm_fake

using avm_fake::state;

namespace {

// Declared separately to carry the format attribute, which lets the compiler check each call's
// arguments against its format string.
void add(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    state().calls.emplace_back(line);
}

// Path parts are separated by colons, so "Disk:folder:clip" gives "clip". A path without a colon
// is returned whole, and null gives "-".
const char* leaf(const char* path)
{
    const char* colon = path ? strrchr(path, ':') : nullptr;
    return colon ? colon + 1 : path ? path : "-";
}

// A short text, or record_bytes bytes drawn from a generator seeded by the
// path, so that two recordings never hold the same bytes.
void write_recording(int32_t ref, const std::string& path)
{
    const int32_t size = state().record_bytes;
    if (size <= 0) {
        const char text[] = "recorded message";
        // sizeof counts the terminating zero, so the file is 17 bytes long.
        db_os_file_write(ref, text, sizeof text);
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An FNV-1a hash of the path seeds a xorshift generator, so the same path yields the same
    // bytes on each run. The cast to uint8_t keeps characters above 127 from being sign-extended
    // into the hash.
    uint32_t x = 2166136261u;
    for (char c : path) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    if (x == 0) x = 1;   // the generator's one fixed point
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    db_os_file_write(ref, bytes.data(), size);
}

}  // namespace

namespace avm_fake {

void play_path(const char* path, T_CC*, uint32_t, int32_t preview, uint8_t status, int32_t direction)
{
    if (!path) {
        add("AVF_com_play_path -");
        return;
    }
    // Set only for a real path, so shown survives a later call with null.
    state().shown = path;
    add("AVF_com_play_path %s preview %d status %u direction %d", leaf(path), preview, status, direction);
}
void play_none(T_CC*) { add("AVF_com_play_none"); }
void playout_pause(int32_t paused) { add("AVF_com_playout_pause %d", paused); }
void play_status_change(T_CC*, uint32_t, uint8_t status, int32_t playing)
{
    add("AVF_com_play_status_change status %u playing %d", status, playing);
}

// On a start, path is read; on a stop it is written, and must have room for 256 bytes. A stop with
// nothing running returns 0 and leaves path alone.
int32_t record_path(char* path, int32_t start, int32_t video, int32_t, uint32_t, T_Uc*)
{
    if (start) {
        state().recording = path;
        add("AVF_com_record_path start %s video %d", leaf(path), video);
        return 1;
    }
    if (state().recording.empty()) {
        add("AVF_com_record_path stop none");
        return 0;
    }
    std::string at = state().recording;
    state().recording.clear();
    int32_t ref = db_os_file_create_dkm(at.c_str());
    if (ref > 0) {
        write_recording(ref, at);
        db_os_file_close(ref);
    }
    snprintf(path, 256, "%s", at.c_str());
    add("AVF_com_record_path stop %s", leaf(path));
    // The added one keeps a recording of 0 seconds distinct from the 0 that means none was
    // running; the default of 3 seconds returns 4.
    return state().record_seconds + 1;
}

}  // namespace avm_fake

// The recorder's and player's entry points, weak: a program that links the
// real recorder reaches the fakes above through its own names.
__attribute__((weak)) void AVF_com_play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview,
                                             uint8_t status, int32_t direction)
{
    avm_fake::play_path(path, cc, time, preview, status, direction);
}
__attribute__((weak)) void AVF_com_play_none(T_CC* cc) { avm_fake::play_none(cc); }
// Not weak, unlike the other player entry points, so a second ordinary definition in the same
// program would fail to link.
void AVF_com_playout_pause(int32_t paused) { avm_fake::playout_pause(paused); }
__attribute__((weak)) void AVF_com_play_status_change(T_CC* cc, uint32_t id, uint8_t status, int32_t playing)
{
    avm_fake::play_status_change(cc, id, status, playing);
}
__attribute__((weak)) int32_t AVF_com_record_path(char* path, int32_t start, int32_t video, int32_t ptt,
                                                  uint32_t time, T_Uc* uc)
{
    return avm_fake::record_path(path, start, video, ptt, time, uc);
}

// A picture whose pixel at row r, column c holds the bytes r and c, when
// the fake is told to have one.
__attribute__((weak)) int32_t AVF_com_extract_icon(const char* path, uint8_t* out)
{
    // The call is recorded even without a picture, in which case out is untouched. Otherwise out
    // needs two bytes per pixel, row by row: row 1, column 2 lands at offset (kAvfIconWidth + 2) *
    // 2 as the bytes 1 and 2.
    add("AVF_com_extract_icon %s", leaf(path));
    if (!state().icons) return 0;
    for (int32_t r = 0; r < kAvfIconHeight; ++r)
        for (int32_t c = 0; c < kAvfIconWidth; ++c) {
            out[(r * kAvfIconWidth + c) * 2] = static_cast<uint8_t>(r);
            out[(r * kAvfIconWidth + c) * 2 + 1] = static_cast<uint8_t>(c);
        }
    return 1;
}

bool av_UI_IsChatWindowOpen() { return state().chat_window_open; }

void av_UI_Dialogs_PlaceUnderModals(UiWindow*) { add("av_UI_Dialogs_PlaceUnderModals"); }
void av_Menus_NotifyWindowOpened() { state().windows_opened++; }
void av_Menus_NotifyWindowClosed() { state().windows_closed++; }

