// Calls of the peer sessions up into the application: the call sounds and
// the two questions of the data key. Main thread. The application defines
// them (app/ui_sounds.h, app/dialogs.h); the session tests link recording
// fakes.
#pragma once
#include <cstdint>

void av_UI_Sound_Play(int16_t index);
// 1 yes, 0 no.
int32_t ui_com_yes_no_dlg(const char* text);
void ui_com_alert_dlg(const char* text);
