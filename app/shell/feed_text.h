// The input feed's fields (input_feed.h): what every read-out and request
// of the feed writes and reads, in one place. Main thread only.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gfx_surface.h"

// A field of an answer: tabs and line ends would split it.
inline std::string feed_clean(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// A field from a fixed-size text that may lack its terminator.
inline std::string feed_clean(const char* s, size_t max) { return feed_clean(std::string(s, strnlen(s, max))); }

// A rectangle as four fields: top, left, bottom, right.
inline std::string feed_rect(const GfxRect& r)
{
    return std::to_string(r.top) + "\t" + std::to_string(r.left) + "\t" + std::to_string(r.bottom) + "\t" +
           std::to_string(r.right);
}

// A request's 16-bit number (a point's coordinate, a menu or item); false
// when the field is no such number.
inline bool feed_short(const std::string& s, int16_t* out)
{
    if (s.empty() || s.size() > 6) return false;
    char* end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -32768 || v > 32767) return false;
    *out = static_cast<int16_t>(v);
    return true;
}
