// Calls of the peer sessions up into the call and conference windows: the
// party windows, their buttons and status line, the participant list and
// the self-view's title. Main thread. The call windows define them; the
// session tests link recording fakes (tests/support/session/).
#pragma once
#include <cstdint>

struct T_cP;
struct T_OsCP;

T_OsCP* av_OS_CP_New();
void av_OS_CP_Delete(T_OsCP* part);
void av_UI_CPWindow_Open(T_cP* party);
void av_OS_CPWindow_Remote_Open(T_cP* party, int32_t mode);
// final 0 closes the window, 1 closes it for good.
void av_OS_CP_CloseWindow(T_cP* party, int32_t final);
bool av_OS_CP_Closeable();
void av_UI_cP_onClose(T_cP* party);

void av_UI_CPWindow_NotifyConnection(T_cP* party);
void av_UI_CPWindow_NotifyDisconnection(T_cP* party);
void av_UI_CPWindow_AdjustStatusText(T_cP* party);
void av_OS_CP_AdjustWindowTitle(T_cP* party);
void av_OS_CP_OpenMessagesPanel(T_cP* party);
void av_OS_CP_Alert(T_cP* party);

bool av_UI_CP_ButtonsShowing(T_cP* party);
bool av_UI_PL_ButtonsShowing(T_cP* party);
int32_t av_UI_CP_GetButtonState(T_cP* party, int32_t index);
void av_OS_CP_DrawButton(T_cP* party, int32_t index, int32_t state);
void av_OS_PL_DrawButton(T_cP* party, int32_t index, int32_t state);
void av_UI_CPWindow_AdjustAllButtons(T_cP* party);
// Lays the bar out again when the call's button mode changed.
void av_OS_CP_ButtonMode(T_cP* party);
// 0 when nothing was done (a refused private click), else 1.
int32_t av_UI_CP_DoButtonClick(T_cP* party, int32_t button);

void av_OS_CP_CompositeActivate(T_cP* party);

void av_UI_PL_InitCP(T_cP* party);
void av_UI_PL_CloseCP(T_cP* party, int32_t final);
void av_UI_PL_UpdateList(int32_t value);
void av_UI_PL_JoinConf(const char* room_name, int32_t value);
void av_UI_PL_LeaveConf();

void av_UI_LocalAV_AdjustWindowTitle(const char* text);
