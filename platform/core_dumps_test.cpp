#include "platform/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct Seen {
    int started;   // what proc_core_dumps_start returned
    int dumpable;  // PR_GET_DUMPABLE afterwards
    long core_limit;
    long limit_before;  // the child's limit before the start function ran
};

// The start function changes the whole process, so it runs in a child that
// reports what it then reads of itself.
Seen start_in_child(const char* env_value)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (env_value) setenv("DORNAK_CORE_DUMPS", env_value, 1);
        else unsetenv("DORNAK_CORE_DUMPS");
        // A parent that allows dumps of any size, as a shell with "ulimit -c unlimited" does.
        struct rlimit lim{};
        getrlimit(RLIMIT_CORE, &lim);
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_CORE, &lim);
        Seen s{};
        s.limit_before = static_cast<long>(lim.rlim_cur);
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        s.started = proc_core_dumps_start() ? 1 : 0;
        s.dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        getrlimit(RLIMIT_CORE, &lim);
        s.core_limit = static_cast<long>(lim.rlim_cur);
        const bool ok = write(fds[1], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Seen s{-1, -1, -1, -1};
    EXPECT_EQ(read(fds[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return s;
}

TEST(CoreDumps, OffAtStartUnlessTheUserAsksForThem)
{
    struct Case { const char* env; bool off; };
    const Case cases[] = {{nullptr, true}, {"0", true}, {"", true}, {"yes", true}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        const Seen s = start_in_child(c.env);
        EXPECT_EQ(s.started, c.off ? 1 : 0);
        EXPECT_EQ(s.dumpable, c.off ? 0 : 1);
        EXPECT_EQ(s.core_limit, c.off ? 0 : s.limit_before);
    }
}

}  // namespace
