// What launches need of the desktop beyond Qt (see ui_app_hooks.h). The X
// parts speak to the server through xcb: a trial connection before Qt
// starts, and on Qt's own connection the activation request with the
// launch's time and the startup-notification "remove" message, which Qt
// sends by itself only when a window is first shown. On Wayland, Qt takes
// the activation token from XDG_ACTIVATION_TOKEN when a window asks to be
// activated.
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/ui/ui_app_hooks.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_x11_props.h"

namespace {

constexpr size_t kStartupChunk = 20;   // bytes of text per startup-notification message

bool set(const char* name)
{
    const char* v = getenv(name);
    return v && *v;
}

// The X server time a startup id carries after its "_TIME", 0 when none.
uint32_t startup_time(const std::string& id)
{
    const size_t at = id.rfind("_TIME");
    if (at == std::string::npos) return 0;
    uint64_t t = 0;
    for (size_t i = at + 5; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return 0;
        t = t * 10 + uint64_t(id[i] - '0');
        if (t > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(t);
}

xcb_window_t root_of(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    const xcb_window_t root = r ? r->root : xcb_window_t(XCB_WINDOW_NONE);
    free(r);
    return root;
}

struct X11Target {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE, root = XCB_WINDOW_NONE;
};

// Qt's X connection and the main window's X window, when Qt runs on X.
X11Target x11_target(QWidget* w)
{
    X11Target t;
    if (!w || QGuiApplication::platformName() != QLatin1String("xcb")) return t;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return t;
    t.c = x11->connection();
    t.window = static_cast<xcb_window_t>(w->winId());
    t.root = root_of(t.c, t.window);
    if (t.root == XCB_WINDOW_NONE) t.c = nullptr;
    return t;
}

// "remove: ID=<id>" with its closing NUL, in pieces: the first message
// typed _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO.
void send_startup_remove(const X11Target& t, const std::string& id)
{
    const std::string text = "remove: ID=" + id;
    const size_t length = text.size() + 1;
    const xcb_atom_t begin = ui_x_atom(t.c, "_NET_STARTUP_INFO_BEGIN"), more = ui_x_atom(t.c, "_NET_STARTUP_INFO");
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 8;
    ev.window = t.window;
    for (size_t sent = 0; sent < length; sent += kStartupChunk) {
        ev.type = sent == 0 ? begin : more;
        memset(ev.data.data8, 0, sizeof ev.data.data8);
        memcpy(ev.data.data8, text.c_str() + sent, std::min(kStartupChunk, length - sent));
        xcb_send_event(t.c, 0, t.root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&ev));
    }
}

// Asks the window manager to activate the window on behalf of the launch,
// as of the time the user started it.
void send_active_window(const X11Target& t, uint32_t time)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = t.window;
    ev.type = ui_x_atom(t.c, "_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 1;   // the request comes from an application
    ev.data.data32[1] = time;
    ev.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(t.c, 0, t.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

bool ui_display_opens(std::string* why)
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        if (strncmp(platform, "xcb", 3) != 0) return true;
    } else {
        const char* session = getenv("XDG_SESSION_TYPE");
        if (set("WAYLAND_DISPLAY") || (session && strcmp(session, "wayland") == 0)) return true;
    }
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    const bool opened = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    if (!opened) {
        const char* display = getenv("DISPLAY");
        *why = std::string("the X display \"") + (display ? display : "") + "\" cannot be opened";
    }
    return opened;
}

void ui_activate_main_window(const char* startup_id, const char* activation_token)
{
    QWidget* w = ui_main_widget();
    if (!w) return;
    const std::string id = startup_id ? startup_id : "";
    const std::string token = activation_token && *activation_token ? activation_token : id;
    const X11Target x11 = x11_target(w);
    if (x11.c) {
        if (!id.empty()) send_startup_remove(x11, id);
        send_active_window(x11, startup_time(id));
        xcb_flush(x11.c);
    }
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland && !token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray(token.c_str()));
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
    if (wayland) qunsetenv("XDG_ACTIVATION_TOKEN");
}

void ui_end_launch_feedback(const char* startup_id)
{
    if (!startup_id || !*startup_id) return;
    const X11Target x11 = x11_target(ui_main_widget());
    if (!x11.c) return;
    send_startup_remove(x11, startup_id);
    xcb_flush(x11.c);
}

bool ui_main_window_active()
{
    QWidget* w = ui_main_widget();
    return w && QApplication::activeWindow() == w;
}
