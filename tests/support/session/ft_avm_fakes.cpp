/*
 * Answers file transfer's message-index calls from one shared state: a test sets the loaded flag,
 * first unplayed number and send folder beforehand, then reads the logged calls afterwards.
 */
#include "tests/support/session/ft_avm_fakes.h"

#include <cstring>

#include "session/file_transfer_calls.h"

namespace ft_avm_fake {

State& state()
{
    static State s;
    return s;
}
void reset() { state() = State{}; }

}  // namespace ft_avm_fake

using ft_avm_fake::state;

bool com_user_avm_idx_loaded(const T_Uc*) { return state().loaded; }
// While loaded is false the answer is -1 whatever first_unplayed holds, so a test must set both.
int32_t com_user_avm_idx_first_unplayed(T_Uc*) { return state().loaded ? state().first_unplayed : -1; }
bool com_user_avm_idx_load(T_Uc*, int32_t position)
{
    state().calls.push_back("load " + std::to_string(position));
    return true;
}
void com_user_avm_goto_unplayed(T_Uc*, int32_t first)
{
    state().calls.push_back("goto_unplayed " + std::to_string(first));
}
void com_user_avm_idx_dispose(T_Uc*) { state().calls.emplace_back("dispose"); }
bool com_user_avm_send_path(T_Uc*, char* out)
{
    if (state().send_path.empty()) return false;
    strcpy(out, state().send_path.c_str());
    return true;
}
