// The chat window: every conversation's text in one window, a tab per chat
// output (0 the call's public chat, 1 to 7 private conversations, places
// and messages opened by the core), a transcript with scroll-back, a
// splitter above the input field, a status line and a popup menu.
// chat_outputs.cpp keeps the outputs and lays messages into them,
// chat_window.cpp is the window (layout, drawing, mouse, keys, menus,
// fonts, drops), chat_files.cpp saves, logs and sends text files, and
// chat_links.h finds addresses and file offers. Other layers reach it
// through the calls their upper-call headers declare. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui_draw3d.h"
#include "host/ui/ui_text.h"
#include "platform/file_record.h"
#include "windows/chat_links.h"

struct UiWindow;
struct UiScrollBar;
struct UiCursorArt;
struct T_UiEvent;

constexpr int32_t kChatOutputs = 8;
// Kinds of message (high byte the layout; low byte 1 a notice).
enum : int32_t {
    kChatPlain = 0x0000, kChatNotice = 0x0001, kChatPrivate = 0x0100, kChatIncoming = 0x0200,
    kChatOutgoing = 0x0300, kChatStamped = 0x0400, kChatItalic = 0x0500, kChatGray = 0x0600, kChatLost = 0xFF00,
};
// Transcript limits: messages keep it at or below kChatTrimAt, text
// blocks at or below kChatBlockTrimAt.
constexpr int32_t kChatTrimAt = 32760;
constexpr int32_t kChatBlockTrimAt = 32765;
constexpr int16_t kChatMinInput = 64;

struct T_ChatOutput {
    UiTE* te;                 // null while the slot is free
    uint32_t node_id;
    char title[32];
    T_CTB button;
    int16_t position;
    T_AvFile log;
    bool logging;
    std::string log_name;
    T_ChatLinkList links;
};

// The splitter or a transcript selection held down with the mouse.
enum : uint8_t { kChatTrackNone = 0, kChatTrackSplitter = 1, kChatTrackText = 2, kChatTrackScroll = 3 };

struct T_ChatData {
    UiWindow* window;
    int16_t height, width;
    UiTE* shown;              // the current output's text
    UiTE* input;
    UiTE* focus;              // input or shown
    int16_t font, size;
    UiTEStyle base;
    const UiCursorArt* cursors[3];   // splitter 1000, I-beam 1, hand 1005
    int16_t input_height;
    GfxRect scrollback_line, popup, transcript, transcript_sb, tab_row, splitter, input_area, input_sb, status;
    UiScrollBar* sb;
    UiScrollBar* isb;
    int16_t status_code;
    char status_text[256];
    bool active;
    bool popup_open;
    std::string ft_status;    // drawn in place of the status line until it is next drawn
    // The splitter drag: where the mouse went down, where the outline is,
    // and the pixels the outline covers.
    uint8_t tracking;
    int16_t track_start_v, track_v;
    std::vector<uint32_t> under_outline;
};

extern T_ChatData gChatData;
extern T_ChatOutput gChatOutputs[kChatOutputs];
extern int32_t gChatCurrent;      // the output shown
extern int32_t gChatOpenCount;    // open outputs, the public one included
extern bool gChatScrollBack;
extern int16_t gChatScrollStep;

// ---- Outputs (chat_outputs.cpp) ----
void av_UI_ChatOutputs_Reset();
bool av_UI_ChatOutput_MakeText(int32_t index);
int32_t av_UI_ChatReadyIndex(int32_t index);   // 1 when index names an open output
void av_UI_ChatWindow_AddNewReceivedString(int32_t tab, uint32_t time, const char* name, const char* text,
                                           int32_t kind, int32_t flag);
void av_UI_ChatWindow_AppendMessage(int32_t tab, const char* sender, const char* text, uint32_t time,
                                    int32_t style);
void av_UI_ChatWindow_AddNewText(int32_t tab, const char* text, int32_t length, int32_t a, int32_t b);
void av_UI_ChatWindow_SendLine();                       // Return in the input field
void av_UI_ChatWindow_SendInput(const char* line, int32_t size);
void av_UI_ChatWindow_ClearTranscript();
// The click handlers of the shown transcript; 1 when handled.
int32_t process_file_id(int32_t offset);
int32_t process_url(int32_t offset);

// ---- Window (chat_window.cpp) ----
void av_UI_ChatWindow_Initialize();
void av_UI_ChatWindow_Shutdown();
void av_UI_ChatWindow_Open();
void av_UI_ChatWindow_Close();
bool av_UI_IsChatWindowOpen();
UiWindow* av_UI_ChatWindow_GetWindowPtr();
void av_UI_ChatWindow_Resize();
void av_UI_ChatWindow_RecalcTE();
void av_UI_ChatWindow_AdjustControls();
void av_UI_ChatWindow_ScrollToEnd();
void av_UI_ChatWindow_DrawScrollbackLine();
void av_UI_ChatWindow_DrawStatusString();
void av_UI_ChatWindow_AdjustStatusString();
void av_UI_ChatWindow_DrawButton(int32_t index);
void av_UI_ChatWindow_DrawAll();
void av_UI_ChatWindow_HandleUpdateEvent();
void av_UI_ChatWindow_HandleActivate(bool active);
void av_UI_ChatWindow_HandleSuspendResume();
void av_UI_ChatWindow_HandleClickContent(const T_UiEvent& ev);
// Mouse moves and the release while the splitter, a selection or the
// scroll bar is held.
void av_UI_ChatWindow_HandleMouseMove(const T_UiEvent& ev);
void av_UI_ChatWindow_HandleMouseUp(const T_UiEvent& ev);
void av_UI_ChatWindow_HandleClickClose();
void av_UI_ChatWindow_HandleClickGrow(const T_UiEvent& ev);
void av_UI_ChatWindow_HandleKeyDownEvent(const T_UiEvent& ev);
void av_UI_ChatWindow_AdjustCursor(UiPoint global);
void av_UI_ChatWindow_Idle();
// Menu 240 prepared, and its item carried out; fonts (241) and sizes (242).
void av_UI_ChatWindow_AdjustMenu();
void av_UI_ChatWindow_DoMenu(int16_t menu, int16_t item);
void av_UI_ChatWindow_NewFontSize(int16_t font, int16_t size);
// Dropped items (files and texts): 0 when one was used, else -1857.
int32_t av_UI_ChatWindow_DragReceive(const std::vector<UiDropItem>& items);
// The window's draws into the transcript when the output is shown.
bool av_UI_ChatWindow_Visible();

// ---- Text files (chat_files.cpp) ----
// The proposed file name: the title with "/" replaced, "chat" when empty,
// then ".txt".
std::string av_UI_ChatWindow_FileName(const char* title);
// Transcript bytes (Mac Roman, CR lines) as a user's text file: UTF-8
// with line feeds.
std::string av_UI_ChatWindow_FileText(const std::string& transcript, size_t from);
void av_UI_ChatWindow_Save();
void av_UI_ChatWindow_Log();
void av_UI_ChatWindow_LogClose(int32_t index);
void av_UI_ChatWindow_LogText(int32_t index, int32_t from);
void av_UI_ChatWindow_LogMenuTitle(char* buffer, int32_t size);
void av_UI_ChatWindow_DoPlayMenu();
void av_UI_ChatWindow_PlayMenuTitle(char* buffer, int32_t size);
void av_UI_ChatWindow_PlayFile(T_AvFile* file);
void av_UI_ChatWindow_PlayIdle();
bool av_UI_ChatWindow_Loading();
void av_UI_ChatWindow_PlayStop();
void av_UI_ChatWindow_InsertLines(const uint8_t* text, int32_t length, int32_t max_lines);
