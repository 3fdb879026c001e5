// Fault injection under the file layer, so that tests can show each failure
// of a disk call reported as a failure: fail the Nth open, read, write,
// rename or fsync from now, or cut the Nth read short. Only the file
// service's own data calls count (opens of files, reads and writes of forks,
// renames of files, fsyncs), not its sidecar bookkeeping. Main thread only;
// everything is off until a test arms it.
#pragma once
#include <cstdint>

enum HostFileOp : int { kFopOpen, kFopRead, kFopWrite, kFopRename, kFopFsync, kFopCount };

// The nth call of op from now (1 = the next one) fails with errno err.
void host_file_fault_fail(HostFileOp op, uint32_t nth, int err = 5 /* EIO */);
// The nth read from now returns at most bytes bytes.
void host_file_fault_short_read(uint32_t nth, uint32_t bytes);
// Disarms everything and zeroes the counters.
void host_file_fault_clear();
// Calls of op seen since the last clear (armed or not).
uint32_t host_file_fault_calls(HostFileOp op);

// Crash mode: a simulated power loss. While it is on, every write through
// the file service (and every change of a file's length) remembers what it
// replaced, until the file is next synced (fsync/fdatasync), which makes
// the file's content up to then durable. At the crash each write not yet
// synced is, piece by piece (512-byte sectors of the file), kept, dropped
// (the bytes before it come back, and a file that grew shrinks to what its
// kept writes and its last sync need) or, with garble, overwritten with
// random bytes; the choice is drawn from seed. Renames, creations and
// deletions are durable at once (the file service syncs the folder).
enum HostCrashMode : int { kCrashDrop = 0, kCrashGarble = 1 };
// Turns crash mode on (forgetting anything remembered) and, when at is not
// 0, makes the at-th write or sync from now the moment of the crash: the
// damage is done and the process ends at once with _exit(kHostCrashExit),
// before that call does anything.
void host_file_crash_arm(uint32_t at, uint32_t seed, HostCrashMode mode);
inline constexpr int kHostCrashExit = 86;
// The crash now, without ending the process: the damage is done, crash
// mode ends. Files stay open; tests drop their handles (or reopen) after.
void host_file_crash_now();
// Writes and syncs seen in crash mode (to choose crash points from).
uint32_t host_file_crash_calls();
