// Hooks the core calls that show nothing in this program: a help text
// given as an alert, and a directory server's changed state. They live
// alone so a program whose other neighbours already record them links
// neither twice.
#include "core/ui_calls.h"
#include "core/uc_calls.h"

void ui_com_help_alert(const char*) {}
void ui_com_server_status_update() {}
