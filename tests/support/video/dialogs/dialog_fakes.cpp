// The dialog toolkit's note alert as capture start-up calls it, recorded in
// capture_fake::state(). Programs that link the real toolkit (the camera
// panel's tests) leave this library out.
#include "tests/support/video/capture_fakes.h"
#include "video/capture_calls.h"

void ui_com_alert_text(const char* text) { capture_fake::state().alert_text = text; }
void av_UI_Dialogs_AlertNote() { ++capture_fake::state().alerts; }
