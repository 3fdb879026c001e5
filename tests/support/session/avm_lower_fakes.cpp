// The address book's send-without-confirmation setting as the message
// buttons read and write it, recorded; see avm_fakes.h. Programs that run
// the real address book under the sessions leave this file out.
#include <string>

#include "addressbook/ab_settings.h"
#include "tests/support/session/avm_fakes.h"

using avm_fake::state;

int32_t com_ab_settings_avms_get() { return state().avms; }
void com_ab_settings_avms_set(int32_t value)
{
    state().calls.push_back("com_ab_settings_avms_set " + std::to_string(value));
    state().avms = value;
}
