// Calls of the settings dialogs down into the recorder, whose own header
// does not exist yet: its rate and size limits, its record button and the
// hide-addresses switch of recorded sessions. Each declaration moves into
// the recorder's header when it lands. Main thread only.
#pragma once
#include <cstdint>

// The recording rate limit, kbps (16 bits reach the recorder).
uint32_t AVF_Record_GetRate();
void AVF_Record_SetRate(uint16_t kbps);
// The recording size limit, KB.
uint32_t AVF_Record_GetSize();
void AVF_Record_SetSize(uint32_t kbytes);
// A click on one of the self-view's record buttons; 4 toggles whether
// others may record the user and announces the local sources again.
void AVF_Record_ButtonClick(int32_t button);
// Whether addresses are hidden in recorded sessions.
int32_t com_avf_hide_address_get();
void com_avf_hide_address_set(int32_t value);
