// Strings, numbers and addresses (see ui_strings.h).
#include "app/ui_strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

void av_UI_CtoPString(const char* text, unsigned char* out, int32_t max)
{
    // The length byte can count no further than 255, so max is clamped to that; a zero or negative
    // max gives an empty string. The bound is tested before text[n] is read, so text needs no NUL
    // within its first limit characters.
    int32_t limit = std::clamp<int32_t>(max, 0, 255), n = 0;
    while (n < limit && text[n]) ++n;
    std::memcpy(out + 1, text, static_cast<size_t>(n));
    out[0] = static_cast<unsigned char>(n);
}

void av_UI_PtoCString(const unsigned char* text, char* out, int32_t max)
{
    // A negative max counts as 0, so out still gets its NUL. With 3 characters in text and max 2,
    // two are copied and out[2] ends them.
    int32_t n = std::min<int32_t>(text[0], std::max<int32_t>(max, 0));
    std::memcpy(out, text + 1, static_cast<size_t>(n));
    out[n] = 0;
}

// The length byte moves along with its characters, and memmove allows the two strings to overlap.
void av_UI_Str255Cpy(unsigned char* dst, const unsigned char* src) { std::memmove(dst, src, size_t(src[0]) + 1); }

void av_UI_Str255Cat(unsigned char* dst, const unsigned char* src)
{
    // Only the free room is filled: appending 200 characters to 200 gives n = 55.
    int n = std::min<int>(src[0], 255 - dst[0]);
    std::memmove(dst + 1 + dst[0], src + 1, static_cast<size_t>(n));
    dst[0] = static_cast<unsigned char>(dst[0] + n);
}

void av_UI_StrNCpyN(char* dst, int32_t dst_size, const char* src, int32_t src_max)
{
    if (dst_size <= 0) return;
    // With dst emptied, the append starts at index 0 and applies the same limits to a copy.
    dst[0] = 0;
    av_UI_StrNCatN(dst, dst_size, src, src_max);
}

void av_UI_StrNCatN(char* dst, int32_t dst_size, const char* src, int32_t src_max)
{
    if (dst_size <= 0) return;
    // If dst holds no NUL within dst_size, at ends at dst_size and nothing is written.
    int32_t at = 0;
    while (at < dst_size && dst[at]) ++at;
    int32_t taken = 0;
    while (taken < src_max && src[taken] && at < dst_size) dst[at++] = src[taken++];
    if (at < dst_size) dst[at] = 0;
}

void av_UI_FormatTime(uint32_t seconds, char* out)
{
    // 3725 gives h = 1, m = 62 % 60 = 2 and s = 5. The largest input prints as 1193046:28:15,
    // which fits the 16 bytes.
    uint32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) std::snprintf(out, 16, "%u:%.2u:%.2u", h, m, s);
    else std::snprintf(out, 16, "%u:%.2u", m, s);
}

void av_UI_DoubleToString(double x, char* out, int32_t size, int16_t places)
{
    if (size <= 0) return;
    if (!std::isfinite(x)) x = 0;
    int p = std::clamp<int>(places, 0, 9);
    bool neg = x < 0;
    // Half a unit of the last place is added to the magnitude and the digits are then cut off, so
    // -1.25 at one place becomes 1.3 with the sign put back.
    double a = std::fabs(x) + 0.5 * std::pow(10.0, -p);
    double ip = std::floor(a);
    if (ip > 1e15) ip = 1e15;
    double frac = a - ip;
    // At most 9 digits are stored, so the zero fill leaves a NUL behind them.
    char digits[16] = {0};
    for (int i = 0; i < p; ++i) {
        frac *= 10;
        int d = std::clamp(static_cast<int>(frac), 0, 9);
        digits[i] = static_cast<char>('0' + d);
        frac -= d;
    }
    if (p > 0) std::snprintf(out, static_cast<size_t>(size), "%s%.0f.%s", neg ? "-" : "", ip, digits);
    else std::snprintf(out, static_cast<size_t>(size), "%s%.0f", neg ? "-" : "", ip);
}

void av_UI_FormatUShort(uint16_t value, int16_t width, int16_t decimals, char* out)
{
    int d = std::clamp<int>(decimals, 0, 5);
    int w = std::clamp<int>(width, 0, 16);
    char num[8];
    // At least one digit before the point: at most 6 digits, so it fits.
    const int nlen = std::snprintf(num, sizeof num, "%0*u", d + 1, static_cast<unsigned>(value));
    char body[24];
    // For 7 with one decimal num is "07" and nlen 2, giving "0", the point and "7".
    if (d > 0) std::snprintf(body, sizeof body, "%.*s.%s", nlen - d, num, num + nlen - d);
    else std::snprintf(body, sizeof body, "%s", num);
    std::snprintf(out, static_cast<size_t>(w) + 8, "%*s", w, body);
}

void av_UI_IPToDotNotation(uint32_t a, char* out)
{
    std::snprintf(out, 16, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

void av_UI_IPToPString(uint32_t address, unsigned char* out)
{
    char c[16];
    av_UI_IPToDotNotation(address, c);
    av_UI_CtoPString(c, out, 255);
}

void av_UI_IPPortToPString(uint32_t address, uint16_t port, bool relayed, unsigned char* out)
{
    char c[32];
    char ip[16];
    av_UI_IPToDotNotation(address, ip);
    std::snprintf(c, sizeof c, "%s%s:%u", relayed ? "*" : "", ip, port);
    av_UI_CtoPString(c, out, 255);
}

// Reads decimal digits up to max; null when there are none or the value
// passes max.
static const char* read_number(const char* p, uint32_t max, uint32_t* v)
{
    if (*p < '0' || *p > '9') return nullptr;
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + uint32_t(*p - '0');
        // Testing after each digit keeps n within max before the next multiplication, so with the
        // limits used here n cannot wrap, however long the number.
        if (n > max) return nullptr;
        ++p;
    }
    *v = n;
    return p;
}

int av_UI_DotNotationToIP(const char* text, uint32_t* address, uint16_t* port)
{
    const char* p = text;
    // Results gather in locals until the whole text has passed, which keeps the caller's values
    // intact on failure.
    uint32_t a = 0, v = 0, pt = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return 0;
            ++p;
        }
        if (!(p = read_number(p, 255, &v))) return 0;
        a = a << 8 | v;
    }
    if (*p == ':') {
        if (!(p = read_number(p + 1, 65535, &pt))) return 0;
    }
    // A fifth part such as the ".5" in "10.0.0.1.5" ends here.
    if (*p != 0 && *p != ' ') return 0;
    *address = a;
    *port = static_cast<uint16_t>(pt);
    return 1;
}
