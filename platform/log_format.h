// The program's own printf-style formatter. It knows only its own
// conversions (X x u d o n b c s p, with an optional ".N" width); any other
// conversion ends the output. Arguments arrive through a type-safe front:
// every integer is taken as one 32-bit word (so %u of -1 is 4294967295),
// C strings as texts, length-prefixed texts only when wrapped in
// log_len_text (their own kind), and a conversion never reads an argument of
// the wrong kind or past the last one: %s takes only a C string, %p only a
// length-prefixed text and %c only a word; anything else prints as empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct LogArg {
    enum Kind : uint8_t { Word, Text, LenText };
    Kind kind;
    uint32_t word;      // integers, characters, and the low 32 bits of a pointer
    const void* ptr;    // Text: NUL-terminated; LenText: the first byte is the length
};

// A length-prefixed text (first byte the length, then that many bytes), the
// only argument that %p prints.
struct LogLenText {
    const unsigned char* bytes;
};
constexpr LogLenText log_len_text(const unsigned char* bytes) { return LogLenText{bytes}; }

template <class T>
constexpr LogArg log_arg(T v)
{
    if constexpr (std::is_same_v<T, LogLenText>) {
        return LogArg{LogArg::LenText, 0, static_cast<const void*>(v.bytes)};
    } else if constexpr (std::is_pointer_v<T>) {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<P, char> || std::is_same_v<P, unsigned char> ||
                      std::is_same_v<P, signed char>)
            return LogArg{LogArg::Text, 0, static_cast<const void*>(v)};
        else
            return LogArg{LogArg::Word,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v)),
                          static_cast<const void*>(v)};
    } else if constexpr (std::is_enum_v<T>) {
        return LogArg{LogArg::Word, static_cast<uint32_t>(v), nullptr};
    } else if constexpr (std::is_null_pointer_v<T>) {
        return LogArg{LogArg::Text, 0, nullptr};
    } else {
        static_assert(std::is_integral_v<T>, "log arguments are integers, texts or pointers");
        return LogArg{LogArg::Word, static_cast<uint32_t>(v), nullptr};
    }
}

// Expands fmt into buf (always NUL-terminated inside size bytes) and returns
// the characters written, not counting the NUL. Missing arguments read as 0
// or an empty text.
int vsnoutputf(char* buf, int size, const char* fmt, const LogArg* args, int nargs);

template <class... A>
int snoutputf(char* buf, int size, const char* fmt, A... a)
{
    if constexpr (sizeof...(A) == 0) {
        return vsnoutputf(buf, size, fmt, nullptr, 0);
    } else {
        const LogArg v[] = {log_arg(a)...};
        return vsnoutputf(buf, size, fmt, v, static_cast<int>(sizeof...(A)));
    }
}
