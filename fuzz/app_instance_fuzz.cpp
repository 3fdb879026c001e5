// The single-instance socket's message reader on any bytes, as a later
// launch (or any process of the same user) may send them: a message it
// takes holds only absolute paths without NULs within the bounds, and is
// exactly what the sender's encoder makes of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> docs{"/stale"};
    if (!av_Instance_Decode(bytes, &docs)) return 0;
    if (docs.size() > kInstanceMaxDocuments) abort();
    for (const std::string& d : docs)
        if (d.empty() || d.size() > kInstanceMaxPath || d[0] != '/' || memchr(d.data(), 0, d.size())) abort();
    if (av_Instance_Encode(docs) != bytes) abort();
    return 0;
}
