// The desktop's screen-cast portal on the session bus: a session is made,
// one monitor chosen (the desktop's own chooser asks the user), the cast
// started and PipeWire's remote opened, all on a thread of the portal's
// own so the main thread never waits for the user; the stream is then
// read by ui_screen_stream. The message builders and the parser of the
// portal's answers are here for tests.
#pragma once
#include <cstdint>
#include <string>

#include <dbus/dbus.h>

#include "host/ui/ui_screen_frame.h"

enum : int {
    kCastIdle = 0,      // not asked, or the last cast is over
    kCastAsking = 1,    // the portal's conversation (and the chooser) runs
    kCastOn = 2,        // frames come
    kCastRefused = 3,   // the user closed the chooser
    kCastFailed = 4,    // no portal, no PipeWire, or an error on the way
    kCastEnded = 5,     // the desktop or the stream ended a running cast
};

// Starts the conversation unless one runs or a cast is on. Any thread may
// read the state; on_change (may be null) is called from the portal's
// thread at every change.
void cast_portal_start(void (*on_change)());
int cast_portal_state();
// Ends the cast and the conversation; the session is closed.
void cast_portal_stop();
// Where the chosen monitor lies on the desktop (the portal's answer).
CastPlace cast_portal_place();

// ---- Messages, for tests ----
constexpr uint32_t kCastSourceMonitor = 1;
constexpr uint32_t kCastCursorHidden = 1, kCastCursorEmbedded = 2, kCastCursorMetadata = 4;

DBusMessage* cast_msg_create_session(const char* token, const char* session_token);
DBusMessage* cast_msg_select_sources(const char* session, const char* token, uint32_t cursor_mode);
DBusMessage* cast_msg_start(const char* session, const char* token);
DBusMessage* cast_msg_open_remote(const char* session);
// The cursor mode asked for among the available ones: the metadata when
// offered (the pointer is placed by us), else hidden.
uint32_t cast_cursor_mode(uint32_t available);

// A Request's Response: its code (0 granted, 1 refused by the user, 2
// other) and the results this program reads.
struct CastResponse {
    uint32_t code = 2;
    std::string session;   // CreateSession's session handle
    bool has_stream = false;
    uint32_t node = 0;     // the first stream's PipeWire node
    CastPlace place{};     // its position and size, where given and sane
};
bool cast_parse_response(DBusMessage* m, CastResponse* out);
