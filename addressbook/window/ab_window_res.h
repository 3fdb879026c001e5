// The address-book window's resources of our own: its colour icons, the
// I-beam cursor (CURS 1), the window template (WIND 132) and the dialog
// templates of the contact settings (DLOG 144) and place dialogs (DLOG 139,
// 142). av_OS_AB_AddResources adds them to the host's tables once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/ui/ui_icon.h"
#include "host/ui/ui_window.h"

extern const int16_t kAbIconIds[];
extern const size_t kAbIconCount;
extern const UiIconArt* const kAbIconArt;

constexpr int16_t kAbWindId = 132;
constexpr int16_t kAbLogoIcon = 254;
constexpr int16_t kAbIBeamCursor = 1;
constexpr int16_t kDlogPlaceText = 139;
constexpr int16_t kDlogPlaceSettings = 142;
constexpr int16_t kDlogUserSettings = 144;

// WIND 132: a growable document window with a close box, hidden when made.
UiWindowDesc av_OS_AB_WindowTemplate();
void av_OS_AB_AddResources();
