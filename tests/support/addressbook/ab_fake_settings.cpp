// The answers the address book's recording fakes give (ab_fakes.h), apart
// from the window's fake so a program with the real window keeps them.
#include "tests/support/addressbook/ab_fakes.h"

namespace ab_fake {
int32_t top_idx;
std::string input, up_title, open_path, save_path;
std::vector<std::string> rows;
int32_t owner = 2;
bool pin_valid = true;
uint32_t avp_ft_id;
int32_t save_offered;
std::string panel_text;
T_Pled* pled;

void reset()
{
    panel_text.clear();
    pled = nullptr;
    top_idx = 0;
    input.clear();
    up_title.clear();
    open_path.clear();
    save_path.clear();
    rows.clear();
    owner = 2;
    pin_valid = true;
    avp_ft_id = 0;
    save_offered = 0;
}
}  // namespace ab_fake
