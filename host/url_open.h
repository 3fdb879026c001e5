// Opens an address in the user's browser: the opener program (xdg-open) is
// started directly with the address as its one argument, never through a
// shell, and is not waited for (finished openers are reaped on later calls).
// Checking which addresses may be opened is the caller's job; the one change
// made here, for every caller, is that a mailto address loses the attach=
// and attachment= fields of its query (names in any case, percent-encoded
// or not), so no address can have a mail program attach the user's own
// files; the rest of the address stays as it was. Tests switch
// on the recorder, which keeps the addresses instead of starting anything,
// or point the opener at a program of their own. Main thread only.
#pragma once
#include <string>
#include <vector>

// 0 when the opener was started (or recorded), else an errno value (EINVAL
// for an empty address or one that starts with "-").
int host_url_open(const char* url);

// Recorder: while on, host_url_open only appends the address here.
void host_url_recorder_on();
void host_url_recorder_off();
const std::vector<std::string>& host_url_recorded();

// The program started for each address ("xdg-open", looked up in PATH).
void host_url_set_program(const char* program);
// Waits for every started opener to end (tests); returns how many were reaped.
int host_url_wait_all();
