// The chat window's resources, compiled in: the window template 131, the
// popup menu 240 with the font menu 241 (the desktop's two families, fonts
// 3 and 4) and the size menu 242, and the popup icon 1320 (1321 while its
// menu is open). Installed once with the application's own tables, which
// hold the cursors 1, 1000 and 1005. Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_window.h"

constexpr int16_t kChatWind = 131;
enum : int16_t { kChatMenu = 240, kChatFontMenu = 241, kChatSizeMenu = 242 };
enum : int16_t { kChatIconPopup = 1320, kChatIconPopupOpen = 1321 };
enum : int16_t { kChatCursorSplitter = 1000, kChatCursorIBeam = 1, kChatCursorHand = 1005 };
// Items of menu 240.
enum : int16_t {
    kChatItemSave = 1, kChatItemSendFile = 2, kChatItemLog = 4, kChatItemLoad = 5, kChatItemJoinAlert = 6,
    kChatItemClear = 8, kChatItemFont = 10, kChatItemSize = 11,
};

struct T_ChatFont {
    int16_t number;
    const char* name;
};
extern const T_ChatFont kChatFonts[2];
// The font a saved name names (any case), else 3; and a font's name.
int16_t av_UI_ChatWindow_FontNumber(const uint8_t* pascal_name);
const char* av_UI_ChatWindow_FontName(int16_t number);
extern const int16_t kChatSizes[6];

UiWindowDesc av_UI_ChatWindow_Template();
void av_UI_ChatWindow_AddResources();
