// The program's own printf-style formatter behind every log line. It knows a
// handful of conversions (X x u d o n b c s p with an optional ".N" width;
// each text conversion prints only its own kind of argument);
// anything else ends the output, so a stray "%" in a format can never read
// past its arguments. Works only on the caller's buffer and stack, so every
// thread may call it at once, and it never allocates.
#include "platform/log_format.h"

namespace {

// Writes into buf[0 .. size-1); once the last byte is reached the output is
// full and every further character is dropped.
struct Out {
    char* buf;
    int size;
    int pos;
    bool full;

    void put(char c)
    {
        if (full)
            return;
        if (pos >= size - 1) {
            full = true;
            return;
        }
        buf[pos++] = c;
    }
};

constexpr const char kDigits[] = "0123456789ABCDEF";
constexpr int kMaxWidth = 1 << 20;   // any wider pads past every buffer anyway

void put_number(Out& o, uint64_t value, unsigned base, bool negative, int width)
{
    char digits[72];
    int n = 0;
    do {
        digits[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    if (negative)
        o.put('-');
    // The sign stands before the zeros and does not count toward the width.
    for (int i = n; i < width && !o.full; i++)
        o.put('0');
    while (n > 0)
        o.put(digits[--n]);
}

// Exactly `width` characters when a width is given (cut or blank-padded); a
// width of 0 still writes the first character of a non-empty text.
void put_text(Out& o, const unsigned char* text, int len, int width)
{
    if (width < 0) {
        for (int i = 0; i < len; i++)
            o.put(static_cast<char>(text[i]));
        return;
    }
    int want = width == 0 && len > 0 ? 1 : width;
    int i = 0;
    for (; i < want && i < len; i++)
        o.put(static_cast<char>(text[i]));
    for (; i < want && !o.full; i++)
        o.put(' ');
}

int text_len(const char* s)
{
    int n = 0;
    while (s[n] != '\0')
        n++;
    return n;
}

}  // namespace

int vsnoutputf(char* buf, int size, const char* fmt, const LogArg* args, int nargs)
{
    if (buf == nullptr || size <= 0)
        return 0;
    Out o{buf, size, 0, false};
    int next = 0;
    const LogArg none{LogArg::Word, 0, nullptr};
    const char* f = fmt != nullptr ? fmt : "";

    while (*f != '\0' && !o.full) {
        char c = *f++;
        if (c != '%') {
            o.put(c);
            continue;
        }
        int width = -1;
        if (*f == '.') {
            f++;
            width = 0;
            while (*f >= '0' && *f <= '9') {
                if (width < kMaxWidth)
                    width = width * 10 + (*f - '0');
                f++;
            }
        }
        const LogArg& a = next < nargs && args != nullptr ? args[next] : none;
        // Pointers other than texts print in full under the numeric
        // conversions; everything else is its one 32-bit word.
        uint64_t value = a.ptr != nullptr ? reinterpret_cast<uintptr_t>(a.ptr) : a.word;
        switch (*f) {
        case 'X':
        case 'x': put_number(o, value, 16, false, width); break;
        case 'u': put_number(o, value, 10, false, width); break;
        case 'o': put_number(o, value, 8, false, width); break;
        case 'n': put_number(o, value, 4, false, width); break;
        case 'b': put_number(o, value, 2, false, width); break;
        case 'd':
            if (a.ptr == nullptr && static_cast<int32_t>(a.word) < 0)
                put_number(o, 0u - static_cast<uint64_t>(static_cast<int32_t>(a.word)), 10, true, width);
            else
                put_number(o, value, 10, false, width);
            break;
        case 'c': {
            // A text is no character: only the width's blanks.
            int i = 0;
            if (a.kind == LogArg::Word) {
                o.put(static_cast<char>(a.word & 0xFF));
                i = 1;
            }
            for (; i < width && !o.full; i++)
                o.put(' ');
            break;
        }
        case 's': {
            // Only a text argument is read as a text; anything else is empty.
            const char* s = a.kind == LogArg::Text ? static_cast<const char*>(a.ptr) : nullptr;
            put_text(o, reinterpret_cast<const unsigned char*>(s ? s : ""), s ? text_len(s) : 0, width);
            break;
        }
        case 'p': {
            // Only a length-prefixed text: a C string's first character must
            // never be taken for a length (it would read past the string).
            const unsigned char* p = a.kind == LogArg::LenText ? static_cast<const unsigned char*>(a.ptr) : nullptr;
            put_text(o, p ? p + 1 : nullptr, p ? p[0] : 0, width);
            break;
        }
        default:
            // Any other conversion (also "%%", "%l", "%0", the format's end)
            // ends the whole output here.
            buf[o.pos] = '\0';
            return o.pos;
        }
        next++;
        f++;
    }
    if (o.full) {
        buf[size - 1] = '\0';
        return size - 1;
    }
    buf[o.pos] = '\0';
    return o.pos;
}
