// Any bytes as a desktop entry's Exec line, split for two different items
// and for none: the splits agree on whether the line is taken, and the
// two item splits differ in exactly one argument, which is the item whole;
// without an item that argument drops out and the rest stay as they are.
// No argument holds a NUL.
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
    const char* other = "/another item";
    std::vector<std::string> a, b, none;
    const bool took = ui_desktop_split_exec(exec, app, item, &a);
    require(took == ui_desktop_split_exec(exec, app, other, &b));
    const bool took_none = ui_desktop_split_exec(exec, app, nullptr, &none);
    for (const std::string& arg : none) require(arg.find('\0') == std::string::npos);
    if (!took) return 0;
    require(!a.empty() && a.size() == b.size());
    size_t at = a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        require(a[i].find('\0') == std::string::npos);
        if (a[i] == b[i]) continue;
        require(at == a.size() && a[i] == item && b[i] == other);
        at = i;
    }
    require(at < a.size());
    if (took_none) {
        a.erase(a.begin() + long(at));
        require(none == a);
    }
    return 0;
}
