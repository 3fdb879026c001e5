// The logon text: a message a server (or the missed-call summary) hands
// over to be shown once the logon is done. It waits, armed, while the
// logon dialog is open or the program is in the background, and is shown
// once. Main thread.
#include <cstdlib>
#include <cstring>

#include "core/com_life.h"
#include "core/session_calls.h"
#include "core/ui_calls.h"
#include "platform/strings.h"

namespace {

constexpr int32_t kLogonText = 2048;   // with its NUL

struct LogonText {
    uint8_t armed;
    uint16_t value;
    char text[kLogonText];
};
LogonText* g_logon_text;

}  // namespace

void com_client_logon_text_init()
{
    if (g_logon_text == nullptr) g_logon_text = static_cast<LogonText*>(calloc(1, sizeof(LogonText)));
}

void com_client_logon_text_delete()
{
    free(g_logon_text);
    g_logon_text = nullptr;
}

void com_client_logon_text_reset()
{
    if (g_logon_text == nullptr) return;
    g_logon_text->armed = 1;
    g_logon_text->value = 0;
    g_logon_text->text[0] = '\0';
}

void com_client_logon_text_set(const char* text, int32_t value)
{
    LogonText* t = g_logon_text;
    if (t == nullptr || !t->armed) return;
    if (text != nullptr) {
        strncpyn(t->text, text, kLogonText);
        t->value = static_cast<uint16_t>(value);
    }
    if (com_logon_is_open() || t->text[0] == '\0' || com_get_in_background()) return;
    VT_com_display_text(t->value, t->text, static_cast<int32_t>(strlen(t->text)));
    t->armed = 0;
    t->text[0] = '\0';
}
