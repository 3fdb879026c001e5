// The hook the directory clients call when a server's state changes; it
// shows nothing in this program. It lives alone so a program whose other
// neighbours already record it links it once.
#include "core/ui_calls.h"

void ui_com_server_status_update() {}
