// What the user does in the self-view: the panel collapsors, the three
// popup menus, the squelch slider, the speaker, microphone and talk
// buttons, the five recording buttons, typing the banner, Copy and Paste
// of the picture and files dropped on the window. A collapsor or squelch
// thumb held down is a state machine: the mouse-down starts it, mouse
// records move it on and the mouse-up ends it, so the event loop and its
// idle passes (media, network, other windows) keep running meanwhile.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/ui/ui_events.h"

struct UiWindow;

// Edit menu items.
enum : int16_t { kLavEditCut = 3, kLavEditCopy = 4, kLavEditPaste = 5, kLavEditClear = 6, kLavEditSelectAll = 8 };

// A dropped item: its flavour and data. A file comes as kLavFlavorFile
// with the file's path as its data.
constexpr uint32_t kLavFlavorFile = 0x68667320;   // 'hfs '
// The longest path a drop may hand over (the program's paths end within
// 256 bytes, the NUL included).
constexpr size_t kLavDropPathMax = 255;
constexpr int32_t kLavDragNotAccepted = -1857;
struct T_LavDragItem {
    uint32_t flavor;
    const uint8_t* data;
    size_t size;
};

void av_UI_LocalAV_InitPopups();

void av_UI_LocalAV_HandleClickContent(const T_UiEvent& ev);
void av_UI_LocalAV_HandleMouseMove(const T_UiEvent& ev);
// Every mouse-up: ends a tracked collapsor or squelch drag and releases
// the talk button.
void av_UI_LocalAV_HandleMouseUp(const T_UiEvent& ev);
bool av_UI_LocalAV_Tracking();
// Forgets the tracking state (the window goes).
void av_UI_LocalAV_InputReset();

void av_UI_LocalAV_HandleKeyDownEvent(const T_UiEvent& ev);
void av_UI_LocalAV_HandleUpdateEvent();
void av_UI_LocalAV_HandleActivateEvent(bool active);
void av_UI_LocalAV_HandleSuspendResume();
void av_UI_LocalAV_HandleClickClose();
void av_UI_LocalAV_AdjustEditMenu(int16_t menu);
void av_UI_LocalAV_HandleEditMenu(int16_t item);
// 0 when at least one file was handed to the capture layer, else
// kLavDragNotAccepted.
int32_t av_UI_Local_DragReceive(UiWindow* window, uintptr_t refcon, const T_LavDragItem* items, size_t count);

void av_UI_LocalAV_HandleClickPopupMenu(int16_t panel);
void av_UI_LocalAV_AdjustMenu(int16_t panel);
// Performs a popup choice (menu and item as the popup answers them); true
// when the layout changed.
bool av_UI_LocalAV_DoMenuChoice(int16_t menu, int16_t item);

void av_UI_LocalAV_DoSpeakerMute();
void av_UI_LocalAV_DoMikeMute();
void av_UI_LocalAV_DoPTTButton();
void av_UI_LocalAV_DoRecordButton();
void av_UI_LocalAV_DoRecordPauseButton();
void av_UI_LocalAV_DoRecordSelf();
void av_UI_LocalAV_DoRecordSession();
void av_UI_LocalAV_DoRecordAllowRemote();
