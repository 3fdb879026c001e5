// The pending logon request (see reg_config.h). The toolkit sits on the
// host and platform layers only, so the password is wiped here with
// explicit_bzero itself (what sec_wipe rests on) rather than through the
// cryptography library.
#include "app/reg_config.h"

#include <string.h>

T_RegConfig g_com_reg_config;
bool g_com_reg_config_set = false;

void com_reg_config_free()
{
    explicit_bzero(&g_com_reg_config, sizeof g_com_reg_config);
    g_com_reg_config_set = false;
}
