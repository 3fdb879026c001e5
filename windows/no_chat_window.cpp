// The answers of a program without a chat window: none is open, there is
// no window to place around, and there is no status line to adjust. The
// program links this until it links the chat window, which answers these
// itself (and this file goes).
#include "media/media_upper_calls.h"
#include "windows/lower_calls.h"

bool av_UI_IsChatWindowOpen() { return false; }
UiWindow* av_UI_ChatWindow_GetWindowPtr() { return nullptr; }
void av_UI_ChatWindow_AdjustStatusString() {}
