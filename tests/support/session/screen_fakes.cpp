// The recording fakes of screen sharing's neighbours (see screen_fakes.h).
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/transport_pacing.h"

#include "session/screen_calls.h"
#include "transport/com_ttp.h"

// Gives screen sharing a picture to draw into and keeps what it reports in one shared State for
// the tests to read. The pixel buffer is made on the first request for a size and handed out by
// pointer, so a request for another size or a reset makes earlier pointers invalid. A capture
// request runs the test's on_capture at once, before it returns.
struct T_cP;

namespace screen_fake {

State& state()
{
    static State s;
    return s;
}
void reset()
{
    state() = State{};
    pacing_fake::reset();
    pacing_fake::state().url_send = true;
}

}  // namespace screen_fake

using screen_fake::state;

bool av_OS_BR_GetBits(int32_t width, int32_t height, uint8_t** bits, int32_t* row_bytes)
{
    auto& s = state();
    if (!s.picture_ok) return false;
    // The same size again keeps the buffer and its pixels; a new size starts from zeros. A width
    // of 100 gives rows of 206 bytes.
    if (s.width != width || s.height != height) {
        s.width = width;
        s.height = height;
        s.row_bytes = width * 2 + 6;   // rows with slack, as a real surface has
        s.picture.assign(static_cast<size_t>(s.row_bytes) * static_cast<size_t>(height) + 1, 0);
    }
    *bits = s.picture.data();
    *row_bytes = s.row_bytes;
    return true;
}
void av_OS_BR_UpdateBits(int32_t full)
{
    state().updates++;
    if (full) state().full_updates++;
}
void av_OS_BR_Menu_Insert(const char* title, const char* path, int32_t select)
{
    state().menu.push_back({title, path, select});
}
void av_OS_BR_SetStatus(const char* text) { state().status.emplace_back(text); }
void av_OS_BR_LoadFPath(const char* path) { state().loaded.emplace_back(path); }
void SendScreenSelection(int32_t)
{
    state().captures++;
    if (state().on_capture) state().on_capture();
}
bool AVF_com_recording() { return state().recording; }
void com_user_update_record_id(void*) {}
void com_user_record_statement(const uint8_t* statement, uint32_t length)
{
    state().recorded.emplace_back(statement, statement + length);
}


