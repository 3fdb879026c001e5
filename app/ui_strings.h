// Text helpers every window uses: length-prefixed strings of at most 255
// characters (a length byte, then the bytes), bounded copies of
// NUL-terminated texts, and the number, time and IPv4 address forms the
// windows show and the user types. Pure functions, any thread.
#pragma once
#include <cstdint>

using Str255 = unsigned char[256];

// Length-prefixed copy of at most min(max, 255) characters.
void av_UI_CtoPString(const char* text, unsigned char* out, int32_t max);
// NUL-terminated copy of at most max characters; out holds max + 1 bytes.
void av_UI_PtoCString(const unsigned char* text, char* out, int32_t max);
void av_UI_Str255Cpy(unsigned char* dst, const unsigned char* src);
// Appends; the result is cut at 255 characters.
void av_UI_Str255Cat(unsigned char* dst, const unsigned char* src);
// At most src_max characters of src, never past dst_size bytes of dst;
// terminated when room is left.
void av_UI_StrNCpyN(char* dst, int32_t dst_size, const char* src, int32_t src_max);
void av_UI_StrNCatN(char* dst, int32_t dst_size, const char* src, int32_t src_max);

// "h:mm:ss" from one hour up, else "m:ss"; out holds 16 bytes.
void av_UI_FormatTime(uint32_t seconds, char* out);
// Rounded half up at places decimals; "-" in front of a negative value;
// no point for places <= 0. Places above 9 count as 9. out holds size bytes.
void av_UI_DoubleToString(double x, char* out, int32_t size, int16_t places);
// The value right-aligned in width characters with a point before the last
// decimals digits (a "0" before a lone point); out holds width + 8 bytes.
void av_UI_FormatUShort(uint16_t value, int16_t width, int16_t decimals, char* out);

// Dotted form of an address (highest byte first); out holds 16 bytes.
void av_UI_IPToDotNotation(uint32_t address, char* out);
void av_UI_IPToPString(uint32_t address, unsigned char* out);
// "a.b.c.d:port", with "*" in front when relayed.
void av_UI_IPPortToPString(uint32_t address, uint16_t port, bool relayed, unsigned char* out);
// Four decimal numbers below 256 separated by ".", an optional ":" and a
// port up to 65535, then only a blank or the end. 1 with the address and
// port (0 when absent), else 0 and the outputs untouched.
int av_UI_DotNotationToIP(const char* text, uint32_t* address, uint16_t* port);
