// The windows' side of the file-transfer fakes (ft_fakes.h): the content
// window, the permission and options dialogs, the chat window's file lines
// and status, and the party window's rate field. The client driver links
// these alone; the presence service and pacing fakes stay in ft_fakes.cpp.
#include "tests/support/session/ft_fakes.h"

#include "session/file_transfer_calls.h"
#include "session/file_transfer_options.h"

namespace ft_fake {

State& state()
{
    static State s;
    return s;
}
int count(const std::string& prefix)
{
    int n = 0;
    for (const auto& c : state().calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace ft_fake

using ft_fake::state;

void ui_browser_set_status_bar(const char* text) { state().content_status.emplace_back(text); }
void ui_browser_update_buttons() { state().calls.emplace_back("ui_browser_update_buttons"); }
int32_t ui_browser_refresh_folder(const char*) { return 0; }
void ui_browser_navigate_file(const char* title, const char* path, int32_t, int32_t)
{
    state().navigated.push_back(std::string(title) + "|" + path);
}
void ui_browser_navigate(const char* url, int32_t) { state().navigated.emplace_back(url); }
void ui_browser_init_user(const char*, const char*) {}
bool ui_browser_permit_dialog(const char*, const char* text, const char buttons[4][64], uint8_t, T_Ft* ft,
                              const char* domain, const char* user)
{
    if (!state().dialog_ok) return false;
    state().dialogs.push_back({text, {buttons[0], buttons[1], buttons[2], buttons[3]}, ft, domain, user});
    return true;
}
void av_UI_ChatSetFTStatus(const char* text) { state().chat_status.emplace_back(text); }
void av_OS_CP_DisplayRateString(const char* text) { state().rates.emplace_back(text); }
void av_UI_ChatOutput_AdjustFileMsg(T_Uc*, uint32_t id, const char* text, const uint8_t*)
{
    state().chat_lines.emplace_back(id, text);
}

void ui_com_fto_open_dialog(T_Fto* fto)
{
    state().calls.emplace_back(std::string("ui_com_fto_open_dialog ") + fto->explanation);
}
