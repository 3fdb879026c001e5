// Any bytes as a desktop entry's Exec line: the split either refuses it or
// gives a program and arguments in which the item appears as one whole
// argument (and, without an item, nowhere unless the line itself spells
// it), and no argument holds a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ui/ui_desktop_apps.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string exec(reinterpret_cast<const char*>(data), size);
    UiDesktopApp app;
    app.name = "Name";
    app.path = "/p/e.desktop";
    const char* item = "/item/\x01path with space";
    std::vector<std::string> argv;
    if (ui_desktop_split_exec(exec, app, item, &argv)) {
        require(!argv.empty());
        int seen = 0;
        for (const std::string& a : argv) {
            seen += a == item ? 1 : 0;
            require(a.find('\0') == std::string::npos);
        }
        require(seen >= 1);
    }
    std::vector<std::string> none;
    if (ui_desktop_split_exec(exec, app, nullptr, &none))
        for (const std::string& a : none) {
            require(a.find('\0') == std::string::npos);
            require(exec.find(item) != std::string::npos || a.find(item) == std::string::npos);
        }
    return 0;
}
