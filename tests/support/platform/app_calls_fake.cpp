// Recording stand-ins for the shell, recorder and network calls of the
// platform's file records, for the platform tests.
#include "tests/support/platform/app_calls_fake.h"

#include <cstring>

#include "platform/app_calls.h"
#include "platform/net_calls.h"

AppCallsFake g_app_calls;

void app_calls_fake_reset() { g_app_calls = AppCallsFake{}; }

std::string app_calls_fake_name(const T_AvFile* f)
{
    char name[64];
    av_File_GetFileName(f, name, sizeof name);
    return name;
}

void av_BM_Open_BookFile(T_AvFile* file) { g_app_calls.book_files.push_back(app_calls_fake_name(file)); }

void av_Debug_DebugStringNum(const char* text, int32_t number, int32_t)
{
    g_app_calls.debug_texts.emplace_back(text ? text : "");
    g_app_calls.debug_numbers.push_back(number);
}

void av_NavigationEventProc(const T_UiEvent*) { g_app_calls.nav_events++; }

void av_UI_Dialogs_ModalPrepare()
{
    g_app_calls.modal_depth++;
    if (g_app_calls.modal_depth > g_app_calls.modal_max) g_app_calls.modal_max = g_app_calls.modal_depth;
}

void av_UI_Dialogs_ModalCleanup() { g_app_calls.modal_depth--; }

bool Addr_GetMAC(uint8_t out[6])
{
    if (!g_app_calls.mac_found) return false;
    memcpy(out, g_app_calls.mac, 6);
    return true;
}
