// Scheduling settings the transport's benchmarks give the threads of both
// sides alike, set on a thread by its id and read back for printing.
#pragma once
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/udp_socket.h"

constexpr int kRealTimePriority = 34;  // the engine's receive priority

struct Tuning {
    bool tuned;
    bool real_time;  // the tuned receive threads at SCHED_FIFO rather than with the slice
};

inline T_SchedAttr sched_of(pid_t tid)
{
    T_SchedAttr a{};
    if (syscall(SYS_sched_getattr, tid, &a, sizeof a, 0) != 0) a = T_SchedAttr{};
    return a;
}

// A receive thread's setting: the tuned slice or real-time priority, or the
// normal policy's default slice.
inline void tune_thread(pid_t tid, const Tuning& t)
{
    T_SchedAttr a{};
    a.size = sizeof a;
    if (t.tuned && t.real_time) {
        a.sched_policy = SCHED_FIFO;
        a.sched_priority = kRealTimePriority;
    } else {
        a.sched_policy = SCHED_OTHER;
        a.sched_runtime = t.tuned ? uint64_t{kUDP_ReadSliceUs} * 1000 : 0;  // 0: the default slice
    }
    if (syscall(SYS_sched_setattr, tid, &a, 0) != 0) perror("sched_setattr");
}

inline std::string describe(pid_t tid)
{
    const T_SchedAttr a = sched_of(tid);
    char text[96];
    if (a.sched_policy == SCHED_FIFO)
        snprintf(text, sizeof text, "SCHED_FIFO %u", a.sched_priority);
    else
        snprintf(text, sizeof text, "%s slice %.0f us", a.sched_policy == SCHED_OTHER ? "SCHED_OTHER" : "other",
                 a.sched_runtime / 1e3);
    return text;
}
