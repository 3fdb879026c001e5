// See core_dumps.h. Non-dumpable also keeps other processes of the same
// user from attaching a debugger or reading /proc/<pid>/mem, which would
// reach the same secrets; the zero limit covers a dumper that ignores the
// flag (a core pattern piped to a helper still honours it).
#include "platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

bool proc_core_dumps_start()
{
    const char* asked = getenv("DORNAK_CORE_DUMPS");
    if (asked != nullptr && strcmp(asked, "1") == 0) return false;
    const struct rlimit none{0, 0};
    const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}
