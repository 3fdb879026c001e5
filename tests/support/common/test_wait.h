// The bound on a test's wait for an event that a working program delivers
// at once (a datagram, a wake, a thread's report). It only ends a broken
// run: long enough for a sanitizer build on a loaded machine, well short of
// ctest's time-out, so a lost event fails by assertion instead of hanging.
//
//   std::unique_lock<std::mutex> g(lock);
//   ASSERT_TRUE(changed.wait_until(g, test_wait_deadline(), [&] { return n >= 3; }));
#pragma once
#include <chrono>

inline constexpr std::chrono::seconds kTestWaitBound{30};

inline std::chrono::steady_clock::time_point test_wait_deadline()
{
    return std::chrono::steady_clock::now() + kTestWaitBound;
}
