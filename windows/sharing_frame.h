// The screen selection frame: a coloured frame the user lays over the
// desktop to mark the area to share, moved by its top or left edge and
// sized from anywhere else on it, drawn red while continuous sharing runs
// and light blue otherwise; and the captures of the area inside it, once
// into a screen-picture file or frame after frame for the screen-sharing
// coder. The frame lives in the host's overlay window, which lets every
// click outside the frame's band through. Main thread only.
#pragma once
#include <cstdint>

#include "host/gfx_surface.h"
#include "host/ui/ui_events.h"

constexpr int16_t kOverlayPointerIcon = 136;
constexpr uint32_t kOverlayRed = 0xFFFF0000u;
constexpr uint32_t kOverlayBlue = 0xFF02ABEAu;   // (0.00784, 0.6705, 0.918)

struct T_OverlayBox {
    float x, y, width, height;
};

void InitScreenCap(const GfxRect& r);
void OpenScreenSelectionWindow();
void CloseScreenSelectionWindow();
void StopScreenSelection();
bool IsPointOnOverlay(UiPoint p, bool* near_top_left);
void GetOverlaySelect(GfxRect* out);

// A press, move or release on the frame (global coordinates), as the
// overlay window reports them.
void OverlayWindowEventHandlerProc(int16_t what, UiPoint global);
void DrawOverlay();
void CapScreenToFile(const GfxRect& selection);
void CapScreenContinuous(const GfxRect& selection);

// State, for the content window and tests.
T_OverlayBox overlay_box();
GfxRect overlay_selection();
GfxRect overlay_band();
bool overlay_showing();
// The kept continuous capture bitmap (empty before the first).
const GfxSurface& overlay_capture_bits();
void overlay_forget();   // shutdown: frees the bitmap and the window
