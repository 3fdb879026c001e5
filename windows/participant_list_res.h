// The participant list's resources of our own: the window template (WIND
// 133: 160 pixels wide, a close box, hidden when made) and its popup menu
// 134. av_OS_PL_AddResources adds them to the host's tables once; the
// popup icon and the row icons are the party window's (party_res.h).
#pragma once
#include <cstdint>

#include "host/ui/ui_window.h"

constexpr int16_t kPLWind = 133;
constexpr int16_t kPLMenuPopup = 134;

UiWindowDesc av_OS_PL_WindowTemplate();
void av_OS_PL_AddResources();
