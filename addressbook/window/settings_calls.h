// The call of the contact-settings dialog up into the peer sessions: its
// result, which the sessions turn into the contact's access word and
// per-contact switches. Main thread; the sessions define it, and a
// recording fake does in this folder's tests.
#pragma once
#include <cstdint>

void com_ui_user_settings_close(const char* domain, const char* user_name, int32_t call_choice,
                                int32_t message_choice, int32_t transfer, int32_t file_offer, int32_t avm,
                                int32_t option);
