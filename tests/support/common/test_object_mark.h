// The build includes this before every source compiled from tests/support,
// so each object made there defines the symbol below. The program's link
// refuses any object that defines it (app/program_link.ld): no recording
// fake or fixture can take the place of a module in dornak.
#pragma once

extern "C" {
extern char dk_test_support_object;
__attribute__((weak, used)) char dk_test_support_object = 1;
}
