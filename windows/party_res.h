// The party window's resources of our own: its colour icons (the numbers
// the icon tables name; those the self-view draws too are the self-view's,
// added with them), the normal and collapsed window templates (WIND
// 129 and 130) and the popup menu 230 with its display-size and frame-rate
// submenus 233 and 234. av_OS_CP_AddResources adds them to the host's
// tables once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/ui/ui_icon.h"
#include "host/ui/ui_window.h"

extern const int16_t kCPIconIds[];
extern const size_t kCPIconCount;
extern const UiIconArt* const kCPIconArt;

constexpr int16_t kCPWindNormal = 129;
constexpr int16_t kCPWindCollapsed = 130;
constexpr int16_t kCPMenuPopup = 230;
constexpr int16_t kCPMenuSize = 233;
constexpr int16_t kCPMenuFrameRate = 234;
// Items of menu 230 that open the submenus.
constexpr int16_t kCPItemSizeMenu = 15;
constexpr int16_t kCPItemFrameRateMenu = 16;

// WIND 129: a document window with a close and a zoom box, hidden when
// made; WIND 130: the 80 x 60 collapsed window, hidden, no title.
UiWindowDesc av_OS_CP_WindowTemplate(int16_t id);
void av_OS_CP_AddResources();
