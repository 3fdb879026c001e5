// Any bytes as an item of an application list ("Auto Open", "No Open"):
// the id read is empty or a plain desktop id (no path separator, no control
// character, ending ".desktop", at most 255 characters), never read past
// the bytes given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/ui/ui_desktop_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string id = ui_desktop_list_parse(reinterpret_cast<const char*>(data), size);
    if (id.empty()) return 0;
    if (id.size() > 255 || id.find('/') != std::string::npos || id.size() < 9 ||
        id.compare(id.size() - 8, 8, ".desktop") != 0 || id[0] == '.')
        abort();
    for (char c : id)
        if (static_cast<unsigned char>(c) < 0x20) abort();
    return 0;
}
