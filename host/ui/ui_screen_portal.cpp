// The screen-cast portal's conversation (see ui_screen_portal.h), with
// libdbus on a private session-bus connection that only the portal's
// thread touches. Each portal call returns a request object at once and
// answers later with that object's Response signal (the chooser may stay
// open for minutes); the matches are added before the first call so an
// early answer waits in the connection's queue. Signals count only when
// they come from the portal's own unique name: another client on the bus
// could send a Response of its own making.
#include "host/ui/ui_screen_portal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/ui/ui_screen_stream.h"

namespace {

// Runs the screen-cast conversation on its own thread and publishes its progress as one atomic
// state. Starting launches converse, which finds the portal's owner, creates a session, selects a
// monitor, starts the cast and hands the PipeWire descriptor to the stream. The thread then waits
// until the session closes, the stream fails or a stop is asked, with g_wake breaking the wait.
// Stopping joins the thread before it returns. The message builders and the response parser need
// no connection of their own.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kCastIface = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";
constexpr int kCallTimeoutMs = 25000;   // one call's reply; the user's answer has no bound
// This is 65536, so an accepted position plus an accepted size stays far inside 32 bits.
constexpr int32_t kPlaceMax = 4 * kCastMaxSide;

std::thread* g_thread = nullptr;   // main thread's; never destroyed while running
std::atomic<int> g_state{kCastIdle};
std::atomic<bool> g_stop{false};
int g_wake = -1;                   // eventfd: stop asked, or the stream failed
void (*g_on_change)() = nullptr;
CastPlace g_place{};               // written before g_state turns kCastOn
uint32_t g_token = 0;

// Runs on the portal's thread. The state is stored before the callback, so a main loop woken by it
// reads the new value.
void set_state(int s)
{
    g_state = s;
    if (g_on_change) g_on_change();
}

// ---- Writing an a{sv} of options ----

class Options {
public:
    // Opens the dict at once, so whatever precedes the options in the message must be appended
    // first. A failure stays in ok_, turns later adds into no-ops and comes out of close().
    explicit Options(DBusMessageIter* parent) : parent_(parent)
    {
        ok_ = dbus_message_iter_open_container(parent, DBUS_TYPE_ARRAY, "{sv}", &dict_);
    }
    // As libdbus expects, value is the address of the basic value; for a string that is the
    // address of the char pointer, not the text itself.
    void add(const char* key, int type, const void* value)
    {
        if (!ok_) return;
        DBusMessageIter entry, var;
        // D-Bus type codes are ASCII letters, so a basic type's signature is that one letter and a
        // terminator.
        const char sig[2] = {char(type), 0};
        ok_ = dbus_message_iter_open_container(&dict_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &var) &&
              dbus_message_iter_append_basic(&var, type, value) && dbus_message_iter_close_container(&entry, &var) &&
              dbus_message_iter_close_container(&dict_, &entry);
    }
    void add_string(const char* key, const char* s) { add(key, DBUS_TYPE_STRING, &s); }
    void add_u32(const char* key, uint32_t v) { add(key, DBUS_TYPE_UINT32, &v); }
    void add_bool(const char* key, bool v)
    {
        // libdbus reads a boolean as a 32-bit dbus_bool_t; the address of a one-byte bool would
        // make it read past the variable.
        const dbus_bool_t b = v;
        add(key, DBUS_TYPE_BOOLEAN, &b);
    }
    // Closes the dict; false when any part could not be written.
    bool close() { return dbus_message_iter_close_container(parent_, &dict_) && ok_; }

private:
    DBusMessageIter* parent_;
    DBusMessageIter dict_;
    bool ok_;
};

DBusMessage* cast_call(const char* method) { return dbus_message_new_method_call(kPortalName, kPortalPath, kCastIface, method); }

// The message, or null (and freed) when it could not be completed.
DBusMessage* done(DBusMessage* m, bool ok)
{
    if (ok) return m;
    dbus_message_unref(m);
    return nullptr;
}

bool append_path(DBusMessageIter* it, const char* path)
{
    // libdbus demands a valid path from its caller, and the session path is text from the portal's
    // answer, so it is validated before it is appended.
    return dbus_validate_path(path, nullptr) && dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &path);
}

// ---- Reading an answer ----

bool read_pair(DBusMessageIter* var, int32_t* a, int32_t* b)
{
    // The first number may already be written when the second turns out to be missing, so callers
    // must test the result before using either.
    DBusMessageIter st;
    if (dbus_message_iter_get_arg_type(var) != DBUS_TYPE_STRUCT) return false;
    dbus_message_iter_recurse(var, &st);
    if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_INT32) return false;
    dbus_message_iter_get_basic(&st, a);
    if (!dbus_message_iter_next(&st) || dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_INT32) return false;
    dbus_message_iter_get_basic(&st, b);
    return true;
}

// Calls fn(key, value iterator) for each entry of the a{sv} at it.
template <typename Fn>
bool each_entry(DBusMessageIter* it, Fn fn)
{
    // The element type is tested rather than the first entry, so an empty dict counts as success
    // with no calls to fn.
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(it) != DBUS_TYPE_DICT_ENTRY)
        return false;
    DBusMessageIter dict;
    dbus_message_iter_recurse(it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, var;
        dbus_message_iter_recurse(&dict, &entry);
        // A malformed entry is skipped, not fatal. The key given to fn points into the message and
        // lasts only as long as it does.
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &var);
        fn(key, &var);
    }
    return true;
}

// The first stream of an a(ua{sv}).
void read_streams(DBusMessageIter* var, CastResponse* out)
{
    if (dbus_message_iter_get_arg_type(var) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(var) != DBUS_TYPE_STRUCT)
        return;
    DBusMessageIter arr, st;
    dbus_message_iter_recurse(var, &arr);
    // An empty list leaves has_stream false, which converse turns into a failure.
    if (dbus_message_iter_get_arg_type(&arr) != DBUS_TYPE_STRUCT) return;
    dbus_message_iter_recurse(&arr, &st);
    if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_UINT32) return;
    dbus_message_iter_get_basic(&st, &out->node);
    // The node alone is enough to cast; a missing or unreadable property dict just leaves the
    // default place.
    out->has_stream = true;
    if (!dbus_message_iter_next(&st)) return;
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool at = false, size = false;
    each_entry(&st, [&](const char* key, DBusMessageIter* v) {
        if (!strcmp(key, "position")) at = read_pair(v, &x, &y);
        else if (!strcmp(key, "size")) size = read_pair(v, &w, &h);
    });
    // A place the desktop could not have: ignored, the frame's own used.
    if (at && x > -kPlaceMax && x < kPlaceMax && y > -kPlaceMax && y < kPlaceMax) {
        out->place.x = x;
        out->place.y = y;
    }
    // Position and size are judged separately, so one can be kept without the other. A size left
    // at 0 means the frame's own size.
    if (size && w > 0 && h > 0 && w <= kCastMaxSide && h <= kCastMaxSide) {
        out->place.width = w;
        out->place.height = h;
    }
}

// ---- The conversation ----

struct Bus {
    DBusConnection* c = nullptr;
    std::string owner;   // the portal's unique name
    ~Bus()
    {
        if (c) {
            // libdbus requires a private connection to be closed before its last reference goes.
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }
};

// Sends m (taken) and waits for its reply; null when it fails, with the
// error's name in error when asked.
DBusMessage* call(Bus& b, DBusMessage* m, std::string* error = nullptr)
{
    // A null message passes through as a failed call, so builders' results can be handed over
    // unchecked.
    if (!m) return nullptr;
    DBusError e;
    dbus_error_init(&e);
    // Signals that arrive while this blocks stay in the connection's queue for wait_signal. g_stop
    // is not looked at until the call returns.
    DBusMessage* r = dbus_connection_send_with_reply_and_block(b.c, m, kCallTimeoutMs, &e);
    dbus_message_unref(m);
    // The name is copied because dbus_error_free releases it.
    if (error && dbus_error_is_set(&e)) *error = e.name;
    dbus_error_free(&e);
    return r;
}

// Sends m (taken) without waiting for an answer.
void send(Bus& b, DBusMessage* m)
{
    if (!m) return;
    dbus_connection_send(b.c, m, nullptr);
    // Flushing matters because the connection may be closed straight after, as when the session is
    // closed at the end of converse.
    dbus_connection_flush(b.c);
    dbus_message_unref(m);
}

// The one argument of a reply, of the type given.
bool reply_arg(DBusMessage* r, int type, void* out)
{
    if (!r) return false;
    DBusMessageIter it;
    // A string or path put in out still belongs to the reply, so callers copy it before dropping
    // the reply. An error reply fails the type test.
    const bool ok = dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_iter_init(r, &it) &&
                    dbus_message_iter_get_arg_type(&it) == type;
    if (ok) dbus_message_iter_get_basic(&it, out);
    return ok;
}

uint32_t available_cursor_modes(Bus& b, bool* portal_there)
{
    DBusMessage* m = dbus_message_new_method_call(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = kCastIface;
    const char* prop = "AvailableCursorModes";
    if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
    std::string error;
    DBusMessage* r = call(b, m, &error);
    // An old portal without the property still casts; no portal does not.
    *portal_there = r || (!error.empty() && error != DBUS_ERROR_SERVICE_UNKNOWN &&
                          error != DBUS_ERROR_NAME_HAS_NO_OWNER && error != DBUS_ERROR_NO_REPLY &&
                          error != DBUS_ERROR_TIMEOUT && error != DBUS_ERROR_SPAWN_CHILD_EXITED);
    uint32_t modes = 0;
    DBusMessageIter it, var;
    if (r && dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &var);
        if (dbus_message_iter_get_arg_type(&var) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(&var, &modes);
    }
    if (r) dbus_message_unref(r);
    return modes;
}

// Must follow the property call: GetNameOwner does not start a service, so asked first it could
// find no owner.
bool find_owner(Bus& b)
{
    DBusMessage* m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    const char* name = kPortalName;
    if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* r = call(b, m);
    const char* owner = nullptr;
    const bool ok = reply_arg(r, DBUS_TYPE_STRING, &owner);
    if (ok) b.owner = owner;
    if (r) dbus_message_unref(r);
    return ok;
}

bool add_match(Bus& b, const char* iface, const char* member)
{
    const std::string rule = "type='signal',sender='" + b.owner + "',interface='" + iface + "',member='" + member + "'";
    DBusError e;
    dbus_error_init(&e);
    // Passing an error makes libdbus wait for the bus to confirm the rule, so the match is in
    // force before the next request goes out.
    dbus_bus_add_match(b.c, rule.c_str(), &e);
    const bool ok = !dbus_error_is_set(&e);
    dbus_error_free(&e);
    return ok;
}

// Waits for the portal's signal iface.member on path. Null when stopped,
// the bus is lost, or (with stream_watch) the stream failed.
DBusMessage* wait_signal(Bus& b, const char* iface, const char* member, const std::string& path, bool stream_watch)
{
    int fd = -1;
    if (!dbus_connection_get_unix_fd(b.c, &fd)) return nullptr;
    for (;;) {
        // The queue is emptied before polling, because messages read during an earlier blocking
        // call no longer make the descriptor readable.
        while (DBusMessage* m = dbus_connection_pop_message(b.c)) {
            const char* sender = dbus_message_get_sender(m);
            const char* p = dbus_message_get_path(m);
            if (dbus_message_is_signal(m, iface, member) && sender && b.owner == sender && p && path == p) return m;
            dbus_message_unref(m);
        }
        // Tested after the queue, so a wanted signal already there wins over a stop. A stop set
        // between this test and poll is not lost: the eventfd stays readable and poll returns at
        // once.
        if (g_stop || (stream_watch && cast_stream_state() == kCastStreamFailed)) return nullptr;
        pollfd pf[2] = {{fd, POLLIN, 0}, {g_wake, POLLIN, 0}};
        if (poll(pf, 2, -1) < 0 && errno != EINTR) return nullptr;
        // Reading resets the eventfd's counter; left readable, it would make every later poll
        // return immediately. After EINTR revents is still zero, so nothing is read.
        if (pf[1].revents & POLLIN) {
            uint64_t n;
            (void)!read(g_wake, &n, sizeof n);
        }
        // With a zero timeout this only moves waiting bytes into the queue; false means the
        // connection is gone.
        if (!dbus_connection_read_write(b.c, 0)) return nullptr;
    }
}

// The process id keeps programs apart and the counter keeps requests apart. Tokens become part of
// an object path, so only letters, digits and underscores may appear.
std::string next_token() { return "dornak" + std::to_string(getpid()) + "_" + std::to_string(++g_token); }

// Makes one request and waits for its Response. The state to end in when
// it is not granted (kCastOn means go on).
int request(Bus& b, DBusMessage* m, CastResponse* r)
{
    DBusMessage* reply = call(b, m);
    const char* handle = nullptr;
    const bool ok = reply_arg(reply, DBUS_TYPE_OBJECT_PATH, &handle);
    // The request's path is copied out because it dies with the reply, while the wait and a
    // possible Close still need it.
    const std::string path = ok ? handle : "";
    if (reply) dbus_message_unref(reply);
    if (!ok) return kCastFailed;
    DBusMessage* sig = wait_signal(b, kRequestIface, "Response", path, false);
    if (!sig) {
        // On a stop the request is withdrawn, so the desktop need not keep its chooser open for an
        // answer nobody awaits.
        if (g_stop) send(b, dbus_message_new_method_call(kPortalName, path.c_str(), kRequestIface, "Close"));
        return g_stop ? kCastIdle : kCastFailed;
    }
    const bool parsed = cast_parse_response(sig, r);
    dbus_message_unref(sig);
    if (!parsed) return kCastFailed;
    // Code 0 is granted and 1 is the user's cancel; other codes count as failure.
    if (r->code == 0) return kCastOn;
    return r->code == 1 ? kCastRefused : kCastFailed;
}

void close_session(Bus& b, const std::string& session)
{
    if (session.empty() || !dbus_validate_path(session.c_str(), nullptr)) return;
    send(b, dbus_message_new_method_call(kPortalName, session.c_str(), kSessionIface, "Close"));
}

// The whole conversation; the state it ends in.
int converse()
{
    Bus b;
    DBusError e;
    dbus_error_init(&e);
    b.c = dbus_bus_get_private(DBUS_BUS_SESSION, &e);
    dbus_error_free(&e);
    if (!b.c) return kCastFailed;
    // By default libdbus ends the whole process when a bus connection drops; here that must only
    // end the cast.
    dbus_connection_set_exit_on_disconnect(b.c, false);
    const char* me = dbus_bus_get_unique_name(b.c);
    bool there = false;
    const uint32_t modes = available_cursor_modes(b, &there);   // also starts the portal
    if (!me || !there || !find_owner(b) || !add_match(b, kRequestIface, "Response") ||
        !add_match(b, kSessionIface, "Closed"))
        return kCastFailed;

    CastResponse r;
    std::string token = next_token();
    int s = request(b, cast_msg_create_session(token.c_str(), next_token().c_str()), &r);
    if (s != kCastOn) return s;
    // Kept apart from r, which each later response overwrites. From the validated path on, every
    // outcome runs down to close_session instead of returning early.
    const std::string session = r.session;
    if (!dbus_validate_path(session.c_str(), nullptr)) return kCastFailed;

    token = next_token();
    s = request(b, cast_msg_select_sources(session.c_str(), token.c_str(), cast_cursor_mode(modes)), &r);
    if (s == kCastOn) {
        token = next_token();
        r = CastResponse{};
        s = request(b, cast_msg_start(session.c_str(), token.c_str()), &r);
        if (s == kCastOn && !r.has_stream) s = kCastFailed;
    }
    int fd = -1;
    if (s == kCastOn) {
        DBusMessage* reply = call(b, cast_msg_open_remote(session.c_str()));
        // Descriptor passing duplicates the fd for the receiver, so it outlives the reply released
        // below.
        if (!reply_arg(reply, DBUS_TYPE_UNIX_FD, &fd)) s = kCastFailed;   // libdbus gave us our own copy of the fd
        if (reply) dbus_message_unref(reply);
    }
    if (s == kCastOn) {
        // The plain write to g_place comes before the atomic state change, so a thread that sees
        // kCastOn also sees the place.
        g_place = r.place;
        if (!cast_stream_start(fd, r.node, g_wake)) s = kCastFailed;
    }
    if (s == kCastOn) {
        set_state(kCastOn);
        // The thread spends the cast's whole life here, with the stream failure watched as well.
        DBusMessage* closed = wait_signal(b, kSessionIface, "Closed", session, true);
        if (closed) dbus_message_unref(closed);
        // A stop wins over everything. A failed stream counts as failure only when no Closed
        // signal came; a closed session or a lost bus gives kCastEnded.
        s = g_stop ? kCastIdle : cast_stream_state() == kCastStreamFailed && !closed ? kCastFailed : kCastEnded;
        cast_stream_stop();
    }
    close_session(b, session);
    return s;
}

// Joining a thread that has already finished returns at once, so this also clears up after a
// conversation that ended by itself.
void join()
{
    if (!g_thread) return;
    g_thread->join();
    delete g_thread;
    g_thread = nullptr;
}

}  // namespace

void cast_portal_start(void (*on_change)())
{
    const int s = g_state;
    // Only a running conversation blocks a new one; after a refusal, failure or end the user can
    // be asked again.
    if (s == kCastAsking || s == kCastOn) return;
    // A finished thread's object must be joined and deleted before g_thread is replaced, and
    // afterwards the shared variables can be written without a race.
    join();
    // The eventfd is kept from run to run. A count left by an earlier stop merely causes one extra
    // turn of the next wait, since g_stop has been cleared.
    if (g_wake < 0) g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wake < 0) {
        g_state = kCastFailed;
        return;
    }
    dbus_threads_init_default();
    g_on_change = on_change;
    g_stop = false;
    // Set before the thread exists, so it cannot overwrite a state the thread reports, and a
    // second start sees it at once.
    g_state = kCastAsking;
    g_thread = new std::thread([] { set_state(converse()); });
}

int cast_portal_state() { return g_state; }

// g_stop is set before the wake-up is written, so the woken thread finds it. The join comes before
// the idle state, which then also replaces a result such as kCastRefused.
void cast_portal_stop()
{
    if (!g_thread) return;
    g_stop = true;
    const uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
    join();
    g_state = kCastIdle;
}

// Meaningful once the state has been kCastOn; before the first cast it is all zeros.
CastPlace cast_portal_place() { return g_place; }

DBusMessage* cast_msg_create_session(const char* token, const char* session_token)
{
    DBusMessage* m = cast_call("CreateSession");
    if (!m) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    Options o(&it);
    o.add_string("handle_token", token);
    // This token names the session and handle_token names the request, so the two must differ in
    // purpose and are drawn separately.
    o.add_string("session_handle_token", session_token);
    return done(m, o.close());
}

DBusMessage* cast_msg_select_sources(const char* session, const char* token, uint32_t cursor_mode)
{
    DBusMessage* m = cast_call("SelectSources");
    if (!m) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    if (!append_path(&it, session)) return done(m, false);
    Options o(&it);
    o.add_string("handle_token", token);
    o.add_u32("types", kCastSourceMonitor);
    o.add_bool("multiple", false);
    // A mode of 0 means none was offered, so the option is omitted and the portal's default
    // applies.
    if (cursor_mode) o.add_u32("cursor_mode", cursor_mode);
    return done(m, o.close());
}

DBusMessage* cast_msg_start(const char* session, const char* token)
{
    DBusMessage* m = cast_call("Start");
    if (!m) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    const char* parent = "";   // no parent window: the chooser stands alone
    // The order is fixed by the method's signature: session path, parent window string, then
    // options.
    if (!append_path(&it, session) || !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &parent))
        return done(m, false);
    Options o(&it);
    o.add_string("handle_token", token);
    return done(m, o.close());
}

DBusMessage* cast_msg_open_remote(const char* session)
{
    DBusMessage* m = cast_call("OpenPipeWireRemote");
    if (!m) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    if (!append_path(&it, session)) return done(m, false);
    // The method takes an options dict even when there is nothing to say, so an empty one is still
    // written.
    Options o(&it);
    return done(m, o.close());
}

uint32_t cast_cursor_mode(uint32_t available)
{
    // Metadata is preferred because it delivers the pointer apart from the picture; next best is a
    // picture without a pointer. With neither on offer the result is 0.
    if (available & kCastCursorMetadata) return kCastCursorMetadata;
    return available & kCastCursorHidden ? kCastCursorHidden : 0;
}

bool cast_parse_response(DBusMessage* m, CastResponse* out)
{
    *out = CastResponse{};
    DBusMessageIter it;
    // The signal carries a number and then a dict. On false, out may already hold the code, so the
    // result must be tested first.
    if (!m || !dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return false;
    dbus_message_iter_get_basic(&it, &out->code);
    if (!dbus_message_iter_next(&it)) return false;
    return each_entry(&it, [&](const char* key, DBusMessageIter* v) {
        const int t = dbus_message_iter_get_arg_type(v);
        // Both types are accepted since libdbus returns either as a char pointer; the text is
        // copied into out, which may outlive the message.
        if (!strcmp(key, "session_handle") && (t == DBUS_TYPE_STRING || t == DBUS_TYPE_OBJECT_PATH)) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(v, &s);
            out->session = s;
        } else if (!strcmp(key, "streams")) {
            read_streams(v, out);
        }
    });
}
