// Monotonic millisecond clock for the whole program, with a fake that tests
// drive by hand. Any thread may read it.
#pragma once
#include <cstdint>

// Milliseconds since the clock's start, wrapping at 2^32 (about 49.7 days).
// Compare two readings with a signed difference, never with <.
uint32_t host_clock_ms();

// Microseconds since the clock's start, 64 bits, for measurements.
uint64_t host_clock_us();

// Seconds since 1970 (UTC), from the system's calendar clock; while the fake
// clock is on, from the fake: the calendar then moves with the fake
// milliseconds, one second per 1000 ms.
int64_t host_calendar_seconds();

// Restarts the clock's zero at the present moment.
void host_clock_reset();

// Fake clock for tests: while on, both readings come from the fake value.
void host_clock_fake_on(uint32_t start_ms);
void host_clock_fake_advance(uint32_t ms);
void host_clock_fake_off();
// While the fake is on: the calendar reads seconds now and moves on with
// the fake milliseconds from here. host_clock_fake_on starts it at the
// system's calendar time.
void host_clock_fake_calendar(int64_t seconds);

// Signed difference a - b of two wrapping millisecond readings.
inline int32_t host_ms_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
