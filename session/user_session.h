// The local user session: opening the logged-on identity's folder,
// settings and databases (com_user_new, core/session_calls.h), closing
// them again (com_user_delete), and the substitute identity a recording is
// played under. Main thread only.
#pragma once
#include "core/session_calls.h"

// Puts the own identity back when the playback identity is in use.
void com_user_restore_id();
// The domain of the open session; empty while none is open.
const char* com_user_current_domain();
