// Calls of the core up into the windows. Main thread; the windows define them.
#pragma once

// The session state of a service changed: redraw the server status.
void ui_com_server_status_update();
