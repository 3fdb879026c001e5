// Synthetic input for a window of ours, delivered as the desktop would
// deliver it: Qt mouse and key events sent to the widget under the point
// (a dialog's control, else the window itself), so they pass the input
// filter and become records like a user's. Used by the input feed of tests
// (app/shell/input_feed.h). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui_events.h"

struct UiWindow;

// Named keys a feed can press besides plain characters.
enum class UiInjectKey : uint8_t { kChar, kReturn, kEnter, kEscape, kTab, kBackspace };

// Modifier flags of an injected event.
enum : uint8_t { kUiInjectShift = 1, kUiInjectCtrl = 2, kUiInjectAlt = 4 };

// A press and release of the left button at a window-local point; false
// when the point lies outside the window.
bool ui_inject_click(UiWindow* w, UiPoint local, uint8_t mods);
// A key pressed and released in the window (at its focused control when a
// dialog has one); ch is the character for kChar.
void ui_inject_key(UiWindow* w, UiInjectKey key, char ch, uint8_t mods);

// A modal dialog of the desktop's own (the open and save file dialogs run
// in a loop of their own inside the program's handling of a record):
// whether one is up, with its title and the text of its focused text field.
bool ui_modal_dialog(std::string* title, std::string* field);
// A key pressed and released at the modal dialog's focused control, as
// ui_inject_key; false when no such dialog is up.
bool ui_inject_modal_key(UiInjectKey key, char ch, uint8_t mods);
// Items dragged from a file manager and dropped at a window-local point, as
// the desktop delivers them (an enter, then the drop, the POSIX paths as
// local-file URLs). True when the window took the drop.
bool ui_inject_drop(UiWindow* w, UiPoint local, const std::vector<std::string>& paths);
// Only the press (down) or only the release of the left button at a
// window-local point, for a press held down a while; false when the point
// lies outside the window.
bool ui_inject_button(UiWindow* w, UiPoint local, uint8_t mods, bool down);
