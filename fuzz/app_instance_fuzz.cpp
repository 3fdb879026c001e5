// The single-instance socket's message reader on any bytes, as a later
// launch (or any process of the same user) may send them: a message it
// takes holds only absolute paths without NULs and tokens of printable
// characters without blanks, quotes or backslashes, all within the bounds,
// and the sender's encoder makes the same bytes of what it read (an
// activation part with both tokens empty excepted: the encoder leaves it
// out).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/shell/single_instance.h"

namespace {

void check_token(const std::string& t)
{
    if (t.size() > kInstanceMaxToken) abort();
    for (unsigned char c : t)
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '\\') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> docs{"/stale"};
    InstanceActivation activation{"stale", "stale"};
    if (!av_Instance_Decode(bytes, &docs, &activation)) return 0;
    if (docs.size() > kInstanceMaxDocuments) abort();
    for (const std::string& d : docs)
        if (d.empty() || d.size() > kInstanceMaxPath || d[0] != '/' || memchr(d.data(), 0, d.size())) abort();
    check_token(activation.startup_id);
    check_token(activation.activation_token);
    const std::string again = av_Instance_Encode(docs, activation);
    if (again == bytes) return 0;
    const bool no_tokens = activation.startup_id.empty() && activation.activation_token.empty();
    if (!no_tokens || bytes.compare(0, again.size(), again) != 0 || bytes.size() != again.size() + 8) abort();
    return 0;
}
