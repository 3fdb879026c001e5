// Placing another application's window (see ui_foreign_window.h), on Qt's
// own X connection.
#include "host/ui/ui_foreign_window.h"

#include "host/ui/ui_x11_props.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kLookMs = 100;        // between looks for the window
// Measured in milliseconds from each request's own start, so at one look every 100 ms a request
// gets about a hundred looks before it is given up.
constexpr qint64 kLookForMs = 10000;
constexpr size_t kPendingMax = 16;   // the oldest gives way

struct Pending {
    int pid;
    UiPoint at;
    QElapsedTimer since;
};

// Oldest request first. Two requests for the same process both stay and are carried out in order,
// so the later position wins.
std::vector<Pending> g_pending;
QTimer* g_timer = nullptr;

// The connection stays Qt's and must not be closed here; on any platform but xcb the result is
// null.
xcb_connection_t* connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Top-level windows bottom to top: the window manager's stacking list,
// else (no window manager) the root's children.
std::vector<uint32_t> top_levels(xcb_connection_t* c, xcb_window_t root)
{
    std::vector<uint32_t> out = ui_x_list(c, root, ui_x_atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (!out.empty()) return out;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (t) {
        const xcb_window_t* kids = xcb_query_tree_children(t);
        out.assign(kids, kids + xcb_query_tree_children_length(t));
    }
    free(t);
    return out;
}

// A window destroyed since it was listed gives no reply and counts as not viewable.
bool viewable(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
}

// The process's front window, none while it has no viewable one.
xcb_window_t front_window(xcb_connection_t* c, xcb_window_t root, int pid)
{
    const xcb_atom_t wm_pid = ui_x_atom(c, "_NET_WM_PID");
    const std::vector<uint32_t> windows = top_levels(c, root);
    // The list runs bottom to top, so walking it backwards makes the first match the frontmost
    // one.
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
        const std::vector<uint32_t> p = ui_x_list(c, *w, wm_pid, XCB_ATOM_CARDINAL);
        if (p.size() == 1 && p[0] == uint32_t(pid) && viewable(c, *w)) return *w;
    }
    return XCB_WINDOW_NONE;
}

void move(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, UiPoint at)
{
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_get_geometry_reply_t* s = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
    // The window can vanish between being found and being measured; nothing is moved then, yet
    // look() still drops the request.
    if (!g || !s) {
        free(g);
        free(s);
        return;
    }
    // The window keeps its size, cut where it would pass the screen.
    const int x = std::max<int>(at.h, 0), y = std::max<int>(at.v, 0);
    // On a screen 1920 wide, a window 800 wide placed at x 1500 is cut to 420. At x 2000 the
    // remainder is -80, and the outer max keeps the width at 1, since X refuses a zero size.
    const uint32_t width = uint32_t(std::max(1, std::min<int>(g->width, s->width - x)));
    const uint32_t height = uint32_t(std::max(1, std::min<int>(g->height, s->height - y)));
    free(g);
    free(s);
    const xcb_atom_t request = ui_x_atom(c, "_NET_MOVERESIZE_WINDOW");
    const std::vector<uint32_t> supported = ui_x_list(c, root, ui_x_atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    // The message works only if the window manager lists it as supported; otherwise the window is
    // configured directly.
    if (request != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), request) != supported.end()) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = request;
        // North-west gravity; x, y, width and height given; asked for the
        // user (source 2), as a pager or task bar asks.
        ev.data.data32[0] = XCB_GRAVITY_NORTH_WEST | 0xF00 | (2u << 12);
        ev.data.data32[1] = uint32_t(x);
        ev.data.data32[2] = uint32_t(y);
        ev.data.data32[3] = width;
        ev.data.data32[4] = height;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        // The values must follow the order of the mask bits, lowest first: x, y, width, height.
        const uint32_t values[] = {uint32_t(x), uint32_t(y), width, height};
        xcb_configure_window(c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    // xcb buffers requests, so without the flush the move could sit unsent.
    xcb_flush(c);
}

void look()
{
    xcb_connection_t* c = connection();
    xcb_window_t root = XCB_WINDOW_NONE;
    if (c) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        root = xcb_setup_roots_iterator(setup).data->root;
    }
    // The index advances only past a kept request, because erasing shifts the next one into the
    // same slot.
    for (size_t i = 0; i < g_pending.size();) {
        const Pending& p = g_pending[i];
        const xcb_window_t w = c ? front_window(c, root, p.pid) : xcb_window_t(XCB_WINDOW_NONE);
        if (w != XCB_WINDOW_NONE) move(c, root, w, p.at);
        // A window that never shows stays where its application puts it.
        if (w != XCB_WINDOW_NONE || !c || p.since.elapsed() > kLookForMs) {
            g_pending.erase(g_pending.begin() + long(i));
            continue;
        }
        ++i;
    }
    if (g_pending.empty() && g_timer) g_timer->stop();
}

}  // namespace

// A started result means only that the request is queued: the first look comes a timer interval
// later, and its outcome is not reported back.
UiForeignMove ui_foreign_window_move(int pid, UiPoint global_top_left)
{
    if (!qApp) return kUiForeignMoveNone;
    // Tested before the connection, which is null on Wayland too and would turn this answer into
    // the plain none.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return kUiForeignMoveWayland;
    if (!connection() || pid <= 0) return kUiForeignMoveNone;
    Pending p{pid, global_top_left, {}};
    p.since.start();
    if (g_pending.size() >= kPendingMax) g_pending.erase(g_pending.begin());
    g_pending.push_back(p);
    if (!g_timer) {
        g_timer = new QTimer(qApp);
        g_timer->setInterval(kLookMs);
        QObject::connect(g_timer, &QTimer::timeout, look);
    }
    // Restarting a running timer would begin its interval again, so requests arriving faster than
    // every 100 ms would keep putting off the look.
    if (!g_timer->isActive()) g_timer->start();
    return kUiForeignMoveStarted;
}

// Falls to zero when requests are given up as well as when their windows were moved.
int ui_foreign_window_pending() { return static_cast<int>(g_pending.size()); }
