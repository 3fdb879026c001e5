// The screen-cast portal's conversation: the requests as built, the
// answers as read (with hostile ones), and whole conversations against a
// fake portal on a private session bus: a refused chooser, a failing
// portal, a forged answer from another client, a PipeWire remote that
// dies. Every wait is for an event (the client's state change, the fake's
// record of a call) bounded by a deadline. Skipped where dbus-daemon is
// missing.
#include "host/ui/ui_screen_portal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ui_env/dbus_bus.h"
#include "tests/support/ui_env/test_procs.h"

namespace {

// FakePortal claims this name on the private bus, and the request test checks that built messages
// are sent to it, so both sides agree on one spelling.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The entries of an a{sv} as "key=value" (strings as their text, booleans
// and numbers as numbers), in the order sent.
std::vector<std::string> options(DBusMessageIter* it)
{
    // Recursing works on a second iterator, so the caller's stays on the array and can still be
    // asked whether anything follows it. A missing or mistyped dict yields the single entry "not a
    // dict", which keeps it apart from an empty dict, which yields an empty list.
    std::vector<std::string> out;
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return {"not a dict"};
    DBusMessageIter dict;
    dbus_message_iter_recurse(it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter e, v;
        dbus_message_iter_recurse(&dict, &e);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&e, &key);
        dbus_message_iter_next(&e);
        dbus_message_iter_recurse(&e, &v);
        std::string text = std::string(key) + "=";
        switch (dbus_message_iter_get_arg_type(&v)) {
        case DBUS_TYPE_STRING: {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&v, &s);
            text += s;
            break;
        }
        case DBUS_TYPE_UINT32: {
            uint32_t u = 0;
            dbus_message_iter_get_basic(&v, &u);
            text += std::to_string(u);
            break;
        }
        case DBUS_TYPE_BOOLEAN: {
            // libdbus writes a four-byte dbus_bool_t here; a C++ bool would be too small for it.
            dbus_bool_t b = 0;
            dbus_message_iter_get_basic(&v, &b);
            text += b ? "true" : "false";
            break;
        }
        // A type the tests do not expect stays visible as "key=?", so a comparison fails instead
        // of the entry being dropped.
        default: text += "?"; break;
        }
        out.push_back(text);
    }
    return out;
}

std::string basic_string(DBusMessageIter* it)
{
    // Strings and object paths both come out as a char pointer into the message, so the text is
    // copied before the message can be released. The iterator must stand on one of these two
    // types.
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    return s ? s : "";
}

// Each built message is flattened to text and compared with a row of the table. The table holds
// the only reference to its messages, and the loop drops each one after its checks.
TEST(ScreenCastPortal, RequestsCarryTheirArgumentsAndOptions)
{
    using Strings = std::vector<std::string>;
    const char* session = "/org/freedesktop/portal/desktop/session/1_7/s1";
    struct Case {
        DBusMessage* m;
        const char* member;
        Strings leading;   // arguments before the options, as text
        Strings opts;
    };
    // The two SelectSources rows differ in the cursor mode: 4 is sent as cursor_mode=4, while 0
    // leaves the option out altogether. OpenPipeWireRemote has no options to give, but its dict
    // must still be there, since a missing one would read as "not a dict".
    const Case cases[] = {
        {cast_msg_create_session("t1", "s1"), "CreateSession", {}, {"handle_token=t1", "session_handle_token=s1"}},
        {cast_msg_select_sources(session, "t2", kCastCursorMetadata), "SelectSources", {session},
         {"handle_token=t2", "types=1", "multiple=false", "cursor_mode=4"}},
        {cast_msg_select_sources(session, "t3", 0), "SelectSources", {session},
         {"handle_token=t3", "types=1", "multiple=false"}},
        {cast_msg_start(session, "t4"), "Start", {session, ""}, {"handle_token=t4"}},
        {cast_msg_open_remote(session), "OpenPipeWireRemote", {session}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        ASSERT_NE(c.m, nullptr);
        EXPECT_STREQ(dbus_message_get_destination(c.m), kPortal);
        EXPECT_STREQ(dbus_message_get_path(c.m), kPortalPath);
        EXPECT_STREQ(dbus_message_get_interface(c.m), "org.freedesktop.portal.ScreenCast");
        EXPECT_STREQ(dbus_message_get_member(c.m), c.member);
        DBusMessageIter it;
        ASSERT_TRUE(dbus_message_iter_init(c.m, &it));
        Strings leading;
        // Paths and strings are gathered until the first argument of another type, which has to be
        // the options' array. Start's empty string counts as an argument, so its row expects two.
        while (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH ||
               dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
            leading.push_back(basic_string(&it));
            dbus_message_iter_next(&it);
        }
        EXPECT_EQ(leading, c.leading);
        EXPECT_EQ(options(&it), c.opts);
        EXPECT_FALSE(dbus_message_iter_next(&it)) << "arguments after the options";
        dbus_message_unref(c.m);
    }
    // A session handle that is no object path is refused, not sent.
    for (const char* bad : {"", "relative/path", "/a//b", "/trailing/", "/with space"}) {
        // Each text breaks one rule of D-Bus object paths: it is empty, lacks the leading slash,
        // has an empty element, ends in a slash, or holds a character that is not allowed. The
        // builders return null, so there is nothing to release.
        EXPECT_EQ(cast_msg_select_sources(bad, "t", 0), nullptr) << bad;
        EXPECT_EQ(cast_msg_start(bad, "t"), nullptr) << bad;
        EXPECT_EQ(cast_msg_open_remote(bad), nullptr) << bad;
    }
}

TEST(ScreenCastPortal, CursorModeIsMetadataWhenOfferedElseHidden)
{
    // The left number is a bit set, the right one a single mode. 7 is 1+2+4 and gives 4; 3 is 1+2
    // and gives 1. With 2 alone, neither metadata nor hidden is on offer, so the answer is 0,
    // which SelectSources turns into no cursor option.
    const std::pair<uint32_t, uint32_t> cases[] = {{7, 4}, {5, 4}, {4, 4}, {3, 1}, {1, 1}, {2, 0}, {0, 0}};
    for (auto [available, asked] : cases) EXPECT_EQ(cast_cursor_mode(available), asked) << available;
}

// ---- Answers ----

// Appends (ii) under a variant.
void add_pair(DBusMessageIter* dict, const char* key, int32_t a, int32_t b)
{
    // The nesting is dict entry, variant, struct, and the containers are closed in the reverse
    // order, as libdbus demands. Dict entries and structs are opened with a null signature because
    // theirs follows from what is appended; only the variant has to name its content.
    DBusMessageIter e, v, st;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "(ii)", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &st);
    dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &a);
    dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &b);
    dbus_message_iter_close_container(&v, &st);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(dict, &e);
}

void add_basic(DBusMessageIter* dict, const char* key, int type, const void* value)
{
    DBusMessageIter e, v;
    // A basic D-Bus type code is the very character used in signatures, so the variant's signature
    // is that character and a terminator: DBUS_TYPE_UINT32 becomes "u". The value is passed by
    // address, which for strings means the address of a char pointer.
    const char sig[2] = {char(type), 0};
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(dict, &e);
}

// Position and size are signed as on the wire, so a test can place a monitor left of or above the
// origin, or send a negative size.
struct Stream {
    uint32_t node;
    int32_t x, y, w, h;
};

// "streams" holding the given ones, each with a position and size.
void add_streams(DBusMessageIter* dict, const std::vector<Stream>& streams)
{
    DBusMessageIter e, v, arr;
    const char* key = "streams";
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    // The variant names the whole type with its leading "a", while the array opened inside it
    // names just its element. The array is opened even for an empty vector, which gives a list
    // that is present but holds no stream.
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "a(ua{sv})", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(ua{sv})", &arr);
    for (const Stream& s : streams) {
        DBusMessageIter st, props;
        dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &st);
        dbus_message_iter_append_basic(&st, DBUS_TYPE_UINT32, &s.node);
        dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "{sv}", &props);
        add_pair(&props, "position", s.x, s.y);
        add_pair(&props, "size", s.w, s.h);
        dbus_message_iter_close_container(&st, &props);
        dbus_message_iter_close_container(&arr, &st);
    }
    dbus_message_iter_close_container(&v, &arr);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(dict, &e);
}

// A Response signal; fill writes the results.
template <typename Fill>
DBusMessage* response(const char* path, uint32_t code, Fill fill)
{
    // The caller owns the returned message. Fill runs once, while the results' dict is open, and
    // must append whole entries; a fill that does nothing leaves a valid empty dict.
    DBusMessage* m = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    fill(&dict);
    dbus_message_iter_close_container(&it, &dict);
    return m;
}

// Oddities inside the results must not make the parse fail: the answer still counts and the
// affected fields keep their defaults. Only a message whose outer shape is wrong is turned down,
// as the two at the end show.
TEST(ScreenCastPortal, AnswersAreReadAndStrangeOnesLeaveDefaults)
{
    const char* req = "/org/freedesktop/portal/desktop/request/1_7/t";
    const char* handle = "/org/freedesktop/portal/desktop/session/1_7/s";
    struct Case {
        const char* name;
        DBusMessage* m;
        bool parsed;
        CastResponse want;
    };
    const uint32_t seven = 7;
    // The first two rows send the same handle under two D-Bus types and want the same session text
    // from both.
    Case cases[] = {
        {"session handle as a string", response(req, 0, [&](DBusMessageIter* d) {
             add_basic(d, "session_handle", DBUS_TYPE_STRING, &handle);
         }),
         true, {0, handle, false, 0, {}}},
        {"session handle as an object path", response(req, 0, [&](DBusMessageIter* d) {
             add_basic(d, "session_handle", DBUS_TYPE_OBJECT_PATH, &handle);
         }),
         true, {0, handle, false, 0, {}}},
        {"refused, no results", response(req, 1, [](DBusMessageIter*) {}), true, {1, "", false, 0, {}}},
        {"the first of two streams", response(req, 0, [](DBusMessageIter* d) {
             add_streams(d, {{42, 1920, -100, 1280, 1024}, {43, 0, 0, 640, 480}});
         }),
         true, {0, "", true, 42, {1920, -100, 1280, 1024}}},
        {"a place no desktop has", response(req, 0, [](DBusMessageIter* d) {
             // A width of -4 and an x of 1073741824 are not believable, so the place is expected
             // to stay all zero. The stream itself is kept: has_stream is true and node is 9.
             add_streams(d, {{9, 1 << 30, 5, -4, 1 << 20}});
         }),
         true, {0, "", true, 9, {}}},
        {"streams of the wrong type", response(req, 0, [&](DBusMessageIter* d) {
             add_basic(d, "streams", DBUS_TYPE_UINT32, &seven);
         }),
         true, {0, "", false, 0, {}}},
        {"no stream in the list", response(req, 0, [](DBusMessageIter* d) { add_streams(d, {}); }), true,
         {0, "", false, 0, {}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh result starts with code 2, so the 0 or 1 a row expects can only have been read
        // from the message.
        CastResponse r;
        EXPECT_EQ(cast_parse_response(c.m, &r), c.parsed);
        EXPECT_EQ(r.code, c.want.code);
        EXPECT_EQ(r.session, c.want.session);
        EXPECT_EQ(r.has_stream, c.want.has_stream);
        EXPECT_EQ(r.node, c.want.node);
        EXPECT_EQ(r.place.x, c.want.place.x);
        EXPECT_EQ(r.place.y, c.want.place.y);
        EXPECT_EQ(r.place.width, c.want.place.width);
        EXPECT_EQ(r.place.height, c.want.place.height);
        dbus_message_unref(c.m);
    }
    // A code without results, and results before the code, are no answer.
    DBusMessage* bare = dbus_message_new_signal(req, "org.freedesktop.portal.Request", "Response");
    const uint32_t zero = 0;
    dbus_message_append_args(bare, DBUS_TYPE_UINT32, &zero, DBUS_TYPE_INVALID);
    CastResponse r;
    EXPECT_FALSE(cast_parse_response(bare, &r));
    dbus_message_unref(bare);
    DBusMessage* swapped = dbus_message_new_signal(req, "org.freedesktop.portal.Request", "Response");
    const char* text = "x";
    dbus_message_append_args(swapped, DBUS_TYPE_STRING, &text, DBUS_TYPE_UINT32, &zero, DBUS_TYPE_INVALID);
    EXPECT_FALSE(cast_parse_response(swapped, &r));
    dbus_message_unref(swapped);
}

// ---- Whole conversations against a fake portal ----

// Owns the portal's name on the private bus and answers as told, recording
// each call it gets. A second connection can forge answers.
class FakePortal {
public:
    // These three settings are read by the serving thread without a lock, so they must be set
    // before start().
    uint32_t codes[3] = {0, 0, 0};   // CreateSession, SelectSources, Start
    bool forge = false;              // before Start's answer, another client grants it
    bool dead_remote = false;        // OpenPipeWireRemote hands out a socket nobody serves

    bool start()
    {
        // Private connections are used because the destructor closes them, which is not allowed on
        // libdbus's shared one. Two of them have two unique names on the bus, and that difference
        // in sender is all that marks a forged answer.
        c_ = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
        other_ = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
        if (!c_ || !other_) return false;
        // Without the no-queue flag a second claimant would wait behind the present owner; with
        // it, start() fails at once if the name is taken.
        if (dbus_bus_request_name(c_, kPortal, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~FakePortal()
    {
        // The thread is woken through the eventfd, which takes exactly eight bytes, and joined
        // before the connections it uses are closed. If start() failed early there is no thread to
        // join. Closing the connection also gives up the portal's name, so the next case can claim
        // it.
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (DBusConnection* c : {c_, other_})
            if (c) {
                dbus_connection_close(c);
                dbus_connection_unref(c);
            }
        if (stop_ >= 0) close(stop_);
    }
    // Waits until n calls were recorded (at most 10 s); the calls.
    std::vector<std::string> calls(size_t n)
    {
        std::unique_lock<std::mutex> l(m_);
        // A timeout is not reported here: the calls recorded so far are returned, and the caller's
        // comparison shows which are missing.
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    void record(const std::string& s)
    {
        std::lock_guard<std::mutex> l(m_);
        calls_.push_back(s);
        cv_.notify_all();
    }
    static std::string escaped(const char* sender)
    {
        // A unique name such as ":1.7" becomes "1_7", since neither the colon nor the dot may
        // stand in an object path.
        std::string s = sender[0] == ':' ? sender + 1 : sender;
        for (char& ch : s)
            if (ch == '.') ch = '_';
        return s;
    }
    void serve()
    {
        int fd = -1;
        dbus_connection_get_unix_fd(c_, &fd);
        for (;;) {
            // The queue is emptied before polling because libdbus may already have read messages
            // off the socket, for instance while the name was requested; the descriptor would not
            // become readable again for those.
            while (DBusMessage* m = dbus_connection_pop_message(c_)) {
                if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) answer(m);
                dbus_message_unref(m);
            }
            pollfd pf[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
            poll(pf, 2, -1);
            // The stop signal is looked at before more is read, so shutdown does not wait for
            // pending calls. The read below has a zero timeout because poll has done the waiting,
            // and its false result means the connection is gone.
            if (pf[1].revents & POLLIN) return;
            if (!dbus_connection_read_write(c_, 0)) return;
        }
    }
    void reply(DBusMessage* call, const char* path)
    {
        DBusMessage* r = dbus_message_new_method_return(call);
        dbus_message_append_args(r, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        // The reply is queued first and the Response follows on the same connection, so the caller
        // gets the request's path before its outcome. The flush in emit pushes out both.
        dbus_connection_send(c_, r, nullptr);
        dbus_message_unref(r);
    }
    void emit(DBusConnection* c, DBusMessage* sig)
    {
        dbus_connection_send(c, sig, nullptr);
        // The flush matters most for the forging connection: no loop serves it, so nothing else
        // would push out what is still queued. The signal's reference is taken over and dropped
        // here.
        dbus_connection_flush(c);
        dbus_message_unref(sig);
    }
    void answer(DBusMessage* m)
    {
        // Runs on the serving thread. Each ScreenCast call is recorded before it is answered, so
        // once the client acts on an answer, the call behind it is already in the list.
        const std::string member = dbus_message_get_member(m);
        const std::string iface = dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "";
        const std::string who = escaped(dbus_message_get_sender(m));
        DBusMessageIter it;
        const bool args = dbus_message_iter_init(m, &it);
        if (iface == "org.freedesktop.DBus.Properties") {
            const std::string on = args ? basic_string(&it) : "";
            const std::string prop = args && dbus_message_iter_next(&it) ? basic_string(&it) : "";
            record("Get " + on + "." + prop);
            DBusMessage* r = dbus_message_new_method_return(m);
            DBusMessageIter ri, v;
            // Whatever property is asked for, the answer is 7, that is all three cursor modes,
            // which is why the conversations expect cursor_mode=4 in SelectSources.
            const uint32_t modes = 7;
            dbus_message_iter_init_append(r, &ri);
            dbus_message_iter_open_container(&ri, DBUS_TYPE_VARIANT, "u", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &modes);
            dbus_message_iter_close_container(&ri, &v);
            dbus_connection_send(c_, r, nullptr);
            dbus_message_unref(r);
            return;
        }
        if (iface == "org.freedesktop.portal.Session") {
            // The closing call is only recorded, with a note of whether it went to the session
            // handed out; no reply is sent.
            record(member + (dbus_message_get_path(m) == session_ ? " the session" : " another"));
            return;
        }
        if (iface != "org.freedesktop.portal.ScreenCast") return;
        // Leading arguments: the session must be the one handed out.
        std::string text = member;
        while (args && (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH ||
                        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)) {
            const std::string a = basic_string(&it);
            // The known session is written as the word "session" and other arguments in quotes, so
            // Start with its empty second argument reads "Start session ''". The expected texts
            // thus need no bus names or tokens.
            text += a == session_ ? " session" : " '" + a + "'";
            dbus_message_iter_next(&it);
        }
        std::string token, session_token;
        for (const std::string& o : options(&it)) {
            // The search is tied to position 0, so "session_handle_token=" does not match the
            // first test although it contains that text. 13 and 21 are the lengths of the two
            // prefixes.
            if (o.rfind("handle_token=", 0) == 0) token = o.substr(13);
            else if (o.rfind("session_handle_token=", 0) == 0) session_token = o.substr(21);
            else text += " " + o;
        }
        // The tokens' values are the client's choice, so only their presence is noted, after the
        // other options wherever they stood in the dict.
        if (!token.empty()) text += " token";
        if (!session_token.empty()) text += " session_token";
        record(text);
        // For the caller ":1.7" with token "t" this ends in "/request/1_7/t". The method's reply
        // and the Response signal both carry this path, which ties the two together.
        const std::string path = std::string(kPortalPath) + "/request/" + who + "/" + token;
        if (member == "CreateSession") {
            session_ = std::string(kPortalPath) + "/session/" + who + "/" + session_token;
            reply(m, path.c_str());
            const char* s = session_.c_str();
            // The session handle is sent even with a failing code, so a client that looked at the
            // results and not at the code would carry on wrongly.
            emit(c_, response(path.c_str(), codes[0],
                              [&](DBusMessageIter* d) { add_basic(d, "session_handle", DBUS_TYPE_STRING, &s); }));
        } else if (member == "SelectSources") {
            reply(m, path.c_str());
            emit(c_, response(path.c_str(), codes[1], [](DBusMessageIter*) {}));
        } else if (member == "Start") {
            reply(m, path.c_str());
            auto streams = [](DBusMessageIter* d) { add_streams(d, {{42, 0, 0, 640, 480}}); };
            // The forged grant has the right path and a usable stream and is written out before
            // the real answer; only its sender differs. The real answer also lists a stream when
            // refused, so there too the code must decide.
            if (forge) emit(other_, response(path.c_str(), 0, streams));
            emit(c_, response(path.c_str(), codes[2], streams));
        } else if (member == "OpenPipeWireRemote") {
            int pair[2] = {-1, -1};
            DBusMessage* r;
            // Appending a descriptor to a message duplicates it, so both ends can be closed below.
            // The client then holds a socket whose far end is gone. Without dead_remote the pair
            // stays at -1, nothing is closed and the call gets an error.
            if (dead_remote && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
                r = dbus_message_new_method_return(m);
                dbus_message_append_args(r, DBUS_TYPE_UNIX_FD, &pair[0], DBUS_TYPE_INVALID);
            } else {
                r = dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED, "no remote");
            }
            dbus_connection_send(c_, r, nullptr);
            dbus_message_unref(r);
            for (int p : pair)
                if (p >= 0) close(p);
        }
    }

    DBusConnection* c_ = nullptr;
    DBusConnection* other_ = nullptr;
    int stop_ = -1;
    std::thread thread_;
    // Written and read by the serving thread alone, so it needs no lock; the recorded calls are
    // shared with the test and are guarded by the mutex.
    std::string session_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

// These are globals because the client's callback is a plain function pointer with no room for a
// context.
std::mutex g_m;
std::condition_variable g_cv;
void changed()
{
    // Called from the portal's thread. Taking the lock keeps a notification from falling between
    // the waiter's look at the state and its going to sleep, where it would be lost.
    std::lock_guard<std::mutex> l(g_m);
    g_cv.notify_all();
}

// Waits for the client's conversation to end (at most 10 s); its state.
int final_state()
{
    // Idle, asking and on do not end the wait. After the deadline the state is returned as it is,
    // so a stuck conversation fails the comparison instead of hanging the test.
    std::unique_lock<std::mutex> l(g_m);
    g_cv.wait_for(l, std::chrono::seconds(10), [] {
        const int s = cast_portal_state();
        return s == kCastRefused || s == kCastFailed || s == kCastEnded;
    });
    return cast_portal_state();
}

TEST(ScreenCastPortal, ConversationsWithAFakePortal)
{
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is missing";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/dk-portal-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string conf = private_bus_conf(dir);
    DbusBus bus;
    ASSERT_TRUE(bus.start(conf));
    // libdbus finds the session bus through this variable, so it is set before the fake portal or
    // the client connects. An existing value is overwritten, which keeps the test off the real
    // desktop's bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

    using Strings = std::vector<std::string>;
    // The calls of a conversation that gets as far as the chooser, in order. Cases that go on
    // append to a copy of this list; the one that fails early takes only its front.
    const Strings asked = {
        "Get org.freedesktop.portal.ScreenCast.AvailableCursorModes",
        "CreateSession token session_token",
        "SelectSources session types=1 multiple=false cursor_mode=4 token",
        "Start session '' token",
    };
    auto with = [&](Strings more) {
        Strings all = asked;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        const char* name;
        uint32_t codes[3];
        bool forge, dead_remote;
        int state;
        Strings calls;
    };
    // A failed CreateSession ends after two calls, with no session to close; the other cases must
    // end by closing theirs. In the forged case an accepted grant would show up as an
    // OpenPipeWireRemote call and a state other than refused.
    const Case cases[] = {
        {"the user closes the chooser", {0, 0, 1}, false, false, kCastRefused, with({"Close the session"})},
        {"a forged grant from another client is ignored", {0, 0, 1}, true, false, kCastRefused,
         with({"Close the session"})},
        {"the portal cannot make a session", {2, 0, 0}, false, false, kCastFailed,
         Strings(asked.begin(), asked.begin() + 2)},
        {"the portal gives no remote", {0, 0, 0}, false, false, kCastFailed,
         with({"OpenPipeWireRemote session", "Close the session"})},
        {"the remote is a dead socket", {0, 0, 0}, false, true, kCastFailed,
         with({"OpenPipeWireRemote session", "Close the session"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh portal, so recorded calls and the session do not carry over.
        FakePortal portal;
        std::copy(std::begin(c.codes), std::end(c.codes), portal.codes);
        portal.forge = c.forge;
        portal.dead_remote = c.dead_remote;
        ASSERT_TRUE(portal.start());
        cast_portal_start(changed);
        EXPECT_EQ(final_state(), c.state);
        // The final state may be seen before the closing call has reached the portal, so the list
        // is waited for by its expected length.
        EXPECT_EQ(portal.calls(c.calls.size()), c.calls);
        // The client is stopped while its portal still serves; the portal's destructor runs after
        // this, at the end of the loop's body.
        cast_portal_stop();
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The configuration goes first, as rmdir removes only an empty directory.
    std::remove(conf.c_str());
    rmdir(dir);
}

}  // namespace
