// Any bytes as an address a peer shares: with the window open, only web
// addresses reach the opener (each recorded, nothing started), nothing
// else is opened or launched, and every address enters the history, which
// never holds more than 24 entries.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/ui/ui_desktop_apps.h"
#include "host/ui/ui_events.h"
#include "host/url_open.h"
#include "session/file_transfer_calls.h"
#include "tests/support/windows/sharing_world.h"
#include "windows/sharing.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

}  // namespace

// What Qt's and fontconfig's caches keep until exit is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6Core.so\nleak:libQt6Widgets.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        require(ui_init() == 1);
        host_url_recorder_on();
        ui_desktop_recorder_on();
        require(ui_browser_open() == 1);
        ready = true;
    }
    std::string address(reinterpret_cast<const char*>(data), size);
    address = address.substr(0, address.find('\0'));
    const size_t opened = host_url_recorded().size();
    ui_browser_navigate(address.c_str(), 1);
    const bool web = strncasecmp(address.c_str(), "http://", 7) == 0 ||
                     strncasecmp(address.c_str(), "https://", 8) == 0 || strncasecmp(address.c_str(), "www.", 4) == 0;
    if (!web) require(host_url_recorded().size() == opened);
    require(ui_desktop_launched().empty());
    require(gBR_OS->items <= kBrHistoryMax);
    if (!address.empty()) require(av_OS_BR_Menu_Find(address.substr(0, 255).c_str()) >= 0);
    sharing_world.calls.clear();
    return 0;
}
