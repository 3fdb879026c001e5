// Bounded copies, fixed-buffer printf, field splitting, URL escaping and
// case-folding comparisons for the core's texts. Only A-Z and a-z have
// case; every other byte compares as a signed 8-bit value, as stored names
// and keys have always been ordered. Caller storage only; any thread.
#include "platform/strings.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dk_assert.h"

static inline int fold(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return static_cast<signed char>(c);
}

static inline bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char* strncpyn(char* out, const char* text, int32_t size)
{
    DK_ASSERT(size >= 1);  // the terminator needs its byte
    int32_t i = 0;
    for (; i < size - 1 && text[i] != '\0'; i++)
        out[i] = text[i];
    out[i] = '\0';
    return out + i + 1;
}

char* strncatn(char* out, const char* text, int32_t size)
{
    int32_t i = 0;
    while (i < size - 1 && out[i] != '\0')
        i++;
    // A text already at or over the limit is cut to size - 1.
    return strncpyn(out + i, text, size - i);
}

int32_t snprintfn(char* out, int32_t size, const char* format, ...)
{
    if (size <= 0)
        return 0;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, static_cast<size_t>(size), format, ap);
    va_end(ap);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return n > size - 1 ? size - 1 : n;
}

const char* com_delimit_copy(const char* text, char* out, char delimiter, int32_t size)
{
    int32_t i = 0;
    for (; i < size - 1; i++) {
        char c = text[i];
        if (c == '\0')
            break;
        if (c == delimiter) {
            out[i] = '\0';
            return text + i + 1;
        }
        out[i] = c;
    }
    out[i] = '\0';
    // A field that exactly fills out may still be followed by its delimiter.
    if (text[i] != '\0' && text[i] == delimiter)
        return text + i + 1;
    return nullptr;
}

const char* delimit_copy(const char* text, char* out, char delimiter, int32_t size)
{
    return com_delimit_copy(text, out, delimiter, size);
}

void com_url_string_encode(char* out, const char* text, int32_t size)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    int32_t pos = 0;
    for (; *text != '\0'; text++) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (is_alnum(static_cast<char>(c))) {
            if (size - pos < 2)
                break;
            out[pos++] = static_cast<char>(c);
        } else {
            if (size - pos < 6)
                break;
            out[pos++] = '%';
            out[pos++] = kHex[c >> 4];
            out[pos++] = kHex[c & 15];
        }
    }
    out[pos] = '\0';
}

int com_strcasecmp(const char* a, const char* b)
{
    return com_strcasecmp_until(a, b, '\0');
}

int com_strcasecmp_until(const char* a, const char* b, char stop)
{
    for (;; a++, b++) {
        char ca = *a == stop ? '\0' : *a;
        char cb = *b == stop ? '\0' : *b;
        int d = fold(ca) - fold(cb);
        if (d != 0 || ca == '\0')
            return d;
    }
}

int com_strcasepcmp(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; text++, prefix++) {
        int d = fold(*text) - fold(*prefix);
        if (d != 0)
            return d;
    }
    return 0;
}

int com_string_contains(const char* text, const char* part)
{
    int tl = 0, pl = 0;
    while (text[tl] != '\0')
        tl++;
    while (part[pl] != '\0')
        pl++;
    for (int i = 0; i <= tl - pl; i++)
        if (com_strcasepcmp(text + i, part) == 0)
            return 1;
    return 0;
}

char* com_trim_space(char* text)
{
    while (*text == ' ')
        text++;
    char* end = text;
    while (*end != '\0')
        end++;
    while (end > text && end[-1] == ' ')
        *--end = '\0';
    return text;
}

void com_trim_space_in_place(char* text)
{
    char* from = com_trim_space(text);
    if (from == text)
        return;
    char* to = text;
    while ((*to++ = *from++) != '\0') {
    }
}

void com_normalize_domain(char* text)
{
    for (; *text != '\0'; text++)
        *text = static_cast<char>(fold(*text));
}

void com_code_normalize_email(char* text, int32_t size)
{
    int32_t i = 0;
    for (; i < size - 1 && text[i] != '\0'; i++)
        text[i] = static_cast<char>(fold(text[i]));
    text[i] = '\0';
}
