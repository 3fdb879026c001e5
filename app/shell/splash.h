// Dialog 1006 three ways: the splash of start-up with one status line per
// step, kept up at least 240 ticks; the about box of the Apple menu, which
// dismisses itself after a minute; and the quit box shown while the program
// shuts down. Each shows the version at the top right, two owner lines at
// the top left and the build stamp at the right, over our own art. Main
// thread only.
#pragma once
#include <cstdint>

struct UiDialog;
struct UiWindow;

constexpr int16_t kSplashDialogId = 1006;
constexpr uint32_t kSplashMinTicks = 240;

void av_UI_Registration_Initialize();
void av_UI_Registration_GetRegisteredName(unsigned char* out);   // length-prefixed
void av_UI_Registration_GetRegisteredOrg(unsigned char* out);

void av_UI_Dialog_SplashScreen_Open();
// The splash window while it is shown, else null.
UiWindow* av_UI_Dialog_SplashScreen_Window();
void av_UI_Dialog_SplashScreen_Close();
void av_UI_Dialog_SplashScreen_DrawStatus(const char* text);
void av_UI_Dialog_SplashScreen_OpenAboutBox();
void av_UI_Dialog_SplashScreen_QuitBoxOpen();
void av_UI_Dialog_SplashScreen_DrawMessage(const char* text);
void av_UI_Dialog_SplashScreen_QuitBoxClose();
void av_UI_Dialog_SplashScreen_DrawVersion(UiDialog* d);
void av_UI_Dialog_SplashScreen_DrawRegistrationInfo(UiDialog* d);

// For the shell and tests: the open splash and quit box (null when closed),
// the tick the splash opened, the status line and message shown, and a
// hook run on the about box when it has been drawn (tests, screenshots).
UiDialog* av_UI_Dialog_SplashScreen();
UiDialog* av_UI_Dialog_SplashScreen_QuitBox();
uint32_t av_UI_Dialog_SplashScreen_TimeOpened();
const char* av_UI_Dialog_SplashScreen_Status();
const char* av_UI_Dialog_SplashScreen_Message();
void av_UI_Dialog_SplashScreen_SetAboutHook(void (*hook)(UiDialog* about));
