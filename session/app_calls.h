// Calls of the peer sessions up into the application: the call sounds,
// the two questions of the data key, and what the audio/video-message
// dialogs take from the dialog toolkit and the menus. Main thread. The application defines
// them (app/ui_sounds.h, app/dialogs.h); the session tests link recording
// fakes.
#pragma once
#include <cstdint>

struct UiWindow;

void av_UI_Sound_Play(int16_t index);
// 1 yes, 0 no.
int32_t ui_com_yes_no_dlg(const char* text);
void ui_com_alert_dlg(const char* text);
// A new modeless dialog goes behind any open modal one; the menus learn of
// every window opened and closed.
void av_UI_Dialogs_PlaceUnderModals(UiWindow* w);
void av_Menus_NotifyWindowOpened();
void av_Menus_NotifyWindowClosed();
