// The menu bar and the high-level events: Apple (128), File (129), Edit
// (130), Settings (131), Tools (132), Debug (140) and two items of our own in
// the help menu; items enabled by the front window and the logon state; each
// choice routed to its module; the handlers of 'oapp', 'odoc' and 'quit'.
// A command whose module is not part of the program yet keeps its item
// disabled. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/single_instance.h"

struct T_UiEvent;

enum : int16_t {
    kMenuApple = 128, kMenuFile = 129, kMenuEdit = 130, kMenuSettings = 131, kMenuTools = 132,
    kMenuDebug = 140,
};

extern bool g_menu_file_profile;
extern int16_t g_dornak_help_item;

void av_Menus_Initialize();
void av_Menus_HandleMenuChoice(int32_t choice);
void av_Menus_HandleEditMenuChoice(int16_t item);
void av_Menus_AdjustMenuBar();
void av_Menus_AdjustMenus();
void av_Menus_AdjustEditMenu();
void av_Menus_AdjustSettingsMenu();
void av_Menus_AdjustWindowsMenu();
void av_Menus_EnableDisableMenuItem(int16_t menu, int16_t item, bool enable);
void av_Menus_NotifyWindowOpened();
void av_Menus_NotifyWindowClosed();
void ui_com_activate_profile_access(bool on);
// Opens the service's help page in the browser; nothing while none is set.
void av_Menu_Load_Help();
// The service's help page: an http or https address of printable
// characters, at most 200 of them; anything else is refused (false). Help's
// first item is enabled only while one is set. Null or "" forgets it.
bool av_Menu_SetHelpPage(const char* url);

// A high-level event as its handler sees it: class, id and the documents
// (absolute paths) of an 'odoc'.
struct T_AppleEvent {
    uint32_t event_class;
    uint32_t event_id;
    std::vector<std::string> documents;
};
using T_AEHandler = int32_t (*)(const T_AppleEvent& ev);

void av_AEvents_Initialize();
int32_t av_AEvents_HandleOAPP(const T_AppleEvent& ev);
int32_t av_AEvents_HandleODOC(const T_AppleEvent& ev);
int32_t av_AEvents_HandleQUIT(const T_AppleEvent& ev);
// Installs (or replaces) the handler of a class and id.
void av_AEvents_InstallHandler(uint32_t event_class, uint32_t event_id, T_AEHandler handler);
// Queues a high-level record of class 'aevt' (documents for an 'odoc').
void av_AEvents_Post(uint32_t event_id, const std::vector<std::string>& documents);
// Runs the handler of a high-level record; -1708 when none takes it.
int32_t av_AEvents_Process(const T_UiEvent& ev);
// A later launch for the same data folder (single_instance.h): its
// documents are queued as an 'odoc'; a launch without documents brings the
// main window to the front. The launcher's startup id or token goes with
// that activation, or only ends the launch feedback when documents came.
void av_AEvents_LaterLaunch(const std::vector<std::string>& documents, const InstanceActivation& activation);

constexpr uint32_t kAEOpenApplication = 0x6F617070;   // 'oapp'
constexpr uint32_t kAEOpenDocuments = 0x6F646F63;     // 'odoc'
