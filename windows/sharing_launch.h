// Opening what is shared: web addresses in the user's browser, files and
// folders in the user's applications. A received item goes through the
// launch permission: applications the user approved open received
// documents at once, refused ones never do (the item's folder opens
// instead), anything that would run code always asks, and the rest asks
// once per document. Approvals live as small files naming an application
// in "Auto Open" and "No Open" under "Application Launching" in the
// received-files folder. Applications are named by desktop entry id,
// documents by canonical POSIX path. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kOfcEntries = 32;

struct T_AppList {
    char path[256];                  // colon path of the folder
    std::vector<std::string> apps;   // desktop ids
};

struct T_OfcEntry {
    std::string app, doc;
    uint8_t decision;   // 1 open this time, 0 do not open
    uint8_t used;
};

extern T_AppList gBR_Approved, gBR_Refused;
extern T_OfcEntry gBR_Ofc[kOfcEntries];
extern int32_t gBR_OfcOldest;
extern char gBR_FilesPath[256];   // received files (colon path, ends ":")
extern char gBR_AppsPath[256];    // "Application Launching"

void av_OS_BR_Init_Approved(const char* folder, const char* subfolder);
// Web address: "file:" addresses become their path and go through the
// permission rule; anything else opens in the browser.
int32_t av_OS_BR_OpenURL(const char* address);
// A colon path, through the permission rule. 0, or an error for a path
// that names nothing.
int32_t av_OS_BR_OpenFile(const char* path);
int32_t av_OS_BR_OpenFileDefault(const char* path);
// A received photo: opened as image/jpeg only when its bytes start with
// FF D8 FF.
int32_t av_OS_BR_OpenPhoto(const char* path);
void av_OS_BR_Open_Approved();
void av_OS_BR_Permit_Complete(const char* app, const char* doc, int32_t answer);
void av_OS_BR_MoveWindow(const char* app);

// Internal steps, open for tests.
void ofc_init();
int32_t ofc_find_doc(const std::string& doc);
void ofc_cache_add(const std::string& app, const std::string& doc, uint8_t decision);
bool ofc_cache_find(const std::string& app, const std::string& doc);
void av_OS_BR_Init_FSR(T_AppList* list);
void av_OS_BR_Add_Alias(T_AppList* list, const std::string& app);
bool av_OS_BR_FSR_Approved(const std::string& app);
bool av_OS_BR_FSR_NotApproved(const std::string& app);
// Whether the POSIX path lies in the received-files folder (both made
// canonical, compared without case).
bool av_OS_BR_IsReceived(const char* posix);
