// Recording fakes of the peer sessions' user connections and call
// acceptance that the session actions call (com_user_*), until those are
// built; each call is one line in session_fake::state().calls, and the
// answers come from action_fake::state().
#include <cstdio>
#include <cstring>

#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "platform/strings.h"
#include "session/action_calls.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/session_fakes.h"

namespace {

void rec(const char* name, const T_Uc* uc, const char* text = nullptr, long value = 0)
{
    char line[160];
    snprintf(line, sizeof line, "%s %s%s%s %ld", name, uc ? uc->uid.name.name : "-", text ? " " : "",
             text ? text : "", value);
    session_fake::state().calls.emplace_back(line);
}

}  // namespace

void com_user_acl_override(T_Uc* uc, int32_t ring) { rec("com_user_acl_override", uc, nullptr, ring); }
void com_user_disconnect_uc(T_Uc* uc, const char* reason) { rec("com_user_disconnect_uc", uc, reason); }
void com_user_connect_closed(T_Uc* uc) { rec("com_user_connect_closed", uc); }
bool com_user_open_missed(T_Uc* uc)
{
    rec("com_user_open_missed", uc);
    return action_fake::state().open_missed;
}
void com_user_connect_list(char* out, int32_t size) { strncpyn(out, action_fake::state().connected_list.c_str(), size); }
void com_user_connect_response(T_Uc* uc, int32_t kind, int32_t code, const char* text)
{
    char line[160];
    snprintf(line, sizeof line, "com_user_connect_response %d %d %s", kind, code, text ? text : "");
    session_fake::state().calls.emplace_back(line);
    (void)uc;
}
void com_user_delete_uc(T_Uc* uc) { rec("com_user_delete_uc", uc); }
void com_user_avm_play_stop(T_Uc* uc) { rec("com_user_avm_play_stop", uc); }
