// The address book's switches (its own header's return types).
#include "addressbook/ab_control.h"
#include "addressbook/ab_settings.h"
#include "tests/support/settings/settings_fakes.h"


int32_t com_ab_accept_no_pin_get() { return settings_fake::accept_no_pin; }
void com_ab_accept_no_pin_set(int32_t value)
{
    // The value is recorded and then stored unchanged: setting 5 leaves the line
    // "com_ab_accept_no_pin_set 5", and the getter then returns 5.
    settings_fake::add("com_ab_accept_no_pin_set %d", value);
    settings_fake::accept_no_pin = value;
}
int32_t com_ab_show_pin_get() { return settings_fake::show_pin; }
void com_ab_show_pin_set(int32_t value)
{
    // The getters here add no line, so reading a switch does not disturb a test's call counts.
    settings_fake::add("com_ab_show_pin_set %d", value);
    settings_fake::show_pin = value;
}
int32_t com_ab_settings_avms_get() { return settings_fake::avms; }
void com_ab_settings_avms_set(int32_t value)
{
    settings_fake::add("com_ab_settings_avms_set %d", value);
    settings_fake::avms = value;
}
