// A window manager (openbox) on a test's private X server, started and
// waited for: it is ready once it names the list of windows it manages on
// the root, which the root's property events announce. Header-only.
#pragma once
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "host/ui/ui_x11_props.h"
#include "tests/support/ui_env/test_procs.h"

// Starts openbox as one of wm's children; false when it has not come up
// within ms.
inline bool xvfb_start_window_manager(xcb_connection_t* conn, Children* wm, int ms)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t list = ui_x_atom(conn, "_NET_CLIENT_LIST_STACKING");
    xcb_flush(conn);
    wm->start({"openbox", "--sm-disable"});
    auto up = [&] {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, list, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        const bool named = r && r->type != XCB_NONE;
        free(r);
        return named;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!up()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pf{xcb_get_file_descriptor(conn), POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, int(left)) != 1) return up();
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) free(e);
    }
    return true;
}
