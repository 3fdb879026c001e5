// Chat sending's and the configuration actions' neighbours, recorded; see
// cfg_fakes.h.
#include "tests/support/session/cfg_fakes.h"

#include <cstdio>
#include <cstring>

#include "addressbook/ab_page.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_image.h"
#include "core/cds/cds_client.h"
#include "core/uc_calls.h"
#include "core/uds/uds_profile.h"
#include "platform/file_dialogs.h"
#include "platform/strings.h"
#include "session/cfg_calls.h"
#include "tests/support/session/session_fakes.h"
#include "video/vp_image.h"
#include "video/vp_pipeline.h"

namespace cfg_fake {

State& state()
{
    static State s;
    return s;
}

void reset() { state() = State{}; }

}  // namespace cfg_fake

void cfg_fake::rec(const char* name, const char* text, long value)
{
    char line[320];
    snprintf(line, sizeof line, "%s %s %ld", name, text ? text : "-", value);
    session_fake::state().calls.emplace_back(line);
}

using cfg_fake::rec;
using cfg_fake::state;

// Above: the logon start and the menus.
int32_t com_register_logon(int32_t open)
{
    rec("com_register_logon", nullptr, open);
    return 1;
}
void ui_com_activate_profile_access(bool on) { rec("ui_com_activate_profile_access", nullptr, on); }

// File dialog (weak: a program with the real file dialogs runs those) and
// the video pipeline's local picture.
__attribute__((weak)) int32_t ui_com_select_read_path(const char* type_letters, char* out, int32_t size, int32_t)
{
    rec("ui_com_select_read_path", type_letters, size);
    if (state().selected_path.empty()) return 0;
    strncpyn(out, state().selected_path.c_str(), size);
    return 1;
}
T_VP_Image* VP_com_local_video() { return state().local_picture; }
