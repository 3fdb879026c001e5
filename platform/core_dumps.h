// Core dumps. A core file would hold whatever the process held when it
// died: passwords, session keys, tickets. Both the program and the servers
// turn them off as they start, before any secret is read, unless the user
// asks for them with DORNAK_CORE_DUMPS=1 (to debug a crash on a machine of
// their own). Main thread, once, first thing in main.
#pragma once

// Turns core dumps off (the process is made non-dumpable and its core size
// limit 0) unless DORNAK_CORE_DUMPS is "1". True when they are off.
bool proc_core_dumps_start();
