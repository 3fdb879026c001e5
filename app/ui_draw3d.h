// The grey 3D look of panels, bars and separators, the default-button
// outline, the coloured text button T_CTB (chat tabs, address-book
// buttons), and text fitted or aligned at the pen. Everything draws into
// the current port (host/ui/ui_draw.h) and leaves its pen and colours as
// it found them. Main thread only.
#pragma once
#include <cstdint>

#include "app/ui_strings.h"
#include "host/ui/ui_draw.h"

struct UiWindow;

// Grey ramp: entry i is 0x1111 * i in every component (0 black, 15 white).
extern const UiRGB RGBgrays[16];
extern const UiRGB RGBbgColor;   // 0xDDDD grey: panel background
extern const UiRGB RGBdkColor;   // 0x6666 grey
extern const UiRGB RGBwhite;
extern const UiRGB RGBred;       // 0xEEEE, 0, 0
extern const UiRGB RGBblack;

void av_UI_Draw3DRect(const GfxRect& r, int16_t depth, int16_t shade);
void av_UI_Draw3DRectHollow(const GfxRect& r, int16_t depth, int16_t shade);
void av_UI_Draw3DBar(const GfxRect& r, int16_t depth, int16_t shade);
void av_UI_Draw3DSeparatorRect(const GfxRect& r, bool raised);
void av_UI_DrawDefaultButtonRect(const GfxRect& r);
void av_UI_DrawGrowBox(UiWindow* w);
void av_UI_OffsetRect(GfxRect* r, int16_t dh, int16_t dv);
void av_UI_GetGlobalWindowPos(UiWindow* w, int16_t* h, int16_t* v);

// Coloured text button.
enum : uint8_t { kCTBHidden = 0, kCTBNormal = 1, kCTBSelected = 2, kCTBAttention = 3, kCTBPressed = 4 };

struct T_CTB {
    GfxRect rect;
    unsigned char text[32];   // length-prefixed, 31 characters at most
    uint8_t state;
    int16_t text_size;
    UiRGB sel_bg;             // background in states 2 and 4
    UiRGB sel_text;           // label colour in states 2 and 4
};

void av_UI_CTB_Init(T_CTB* b, int16_t text_size, const UiRGB& selected_background, const UiRGB& selected_text);
void av_UI_CTB_SetRect(T_CTB* b, const GfxRect& r);
void av_UI_CTB_SetText(T_CTB* b, const char* c_text);
// 1 when the state changed (the caller redraws).
int av_UI_CTB_SetState(T_CTB* b, uint8_t state);
bool av_UI_CTB_HitTest(const T_CTB* b, UiPoint local);
void av_UI_CTB_Draw(const T_CTB* b);

// Shortens a text that is not narrower than width to end in "..." (in the
// port's font); answers its final width.
int16_t av_UI_FitString(unsigned char* text, int16_t width);
// Draws at the pen: 0 from it, 1 centred on it, 2 ending at it.
void av_UI_DrawStringJustified(int16_t mode, const unsigned char* text);
