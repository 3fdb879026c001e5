// Recording fake of the sessions above the contact-settings dialog: its
// result is recorded like the core's own fakes' calls.
#include "addressbook/window/settings_calls.h"
#include "tests/support/core/core_fake_record.h"

void com_ui_user_settings_close(const char* domain, const char* user_name, int32_t call, int32_t message,
                                int32_t transfer, int32_t file_offer, int32_t avm, int32_t option)
{
    core_fake::rec("com_ui_user_settings_close", domain, user_name, call, message, transfer, file_offer, avm, option);
}
