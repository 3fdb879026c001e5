// Checks of our own invariants: what a module's opening paragraph promises
// about its state (a lock held, a count within its pool, a size fixed by a
// layout). Input from the wire, files or users is never asserted; it is
// refused with ordinary code. DK_ASSERT is on when the build defines
// DK_ASSERTS=1 (Debug, sanitizer and fuzz builds; see CMakeLists.txt) and off
// otherwise; off, the condition is still compiled, so it cannot rot, but
// never evaluated. A failed check prints its file, line and condition to
// standard error and aborts. Self-contained (no library to link), any thread.
#pragma once
#include <cstdio>
#include <cstdlib>

#ifndef DK_ASSERTS
#define DK_ASSERTS 0
#endif

[[noreturn]] inline void dk_assert_fail(const char* file, int line, const char* cond, const char* text)
{
    std::fprintf(stderr, "%s:%d: DK_ASSERT failed: %s%s%s\n", file, line, cond, text[0] ? ": " : "", text);
    std::fflush(stderr);
    std::abort();
}

#if DK_ASSERTS
#define DK_ASSERT_MSG(cond, text) \
    (static_cast<bool>(cond) ? static_cast<void>(0) : dk_assert_fail(__FILE__, __LINE__, #cond, text))
#else
#define DK_ASSERT_MSG(cond, text) static_cast<void>(sizeof(static_cast<bool>(cond)))
#endif
#define DK_ASSERT(cond) DK_ASSERT_MSG(cond, "")
