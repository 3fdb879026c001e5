// The servers' configuration reader on arbitrary text: every entry, tag and
// value shape, with the settings checked to stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "servers/host/srv_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_SrvConfig c;
    srv_config_defaults(&c);
    srv_config_parse(&c, reinterpret_cast<const char*>(data), size);
    if (strnlen(c.domain, sizeof c.domain) == sizeof c.domain) abort();
    if (strnlen(c.uds.path, sizeof c.uds.path) == sizeof c.uds.path) abort();
    if (strnlen(c.uds.name, sizeof c.uds.name) == sizeof c.uds.name) abort();
    if (c.ppx_n < 0 || c.ppx_n > kCfgPpxMax || c.super_n > kCfgSuperMax) abort();
    for (int i = 0; i < c.ppx_n; i++)
        if (strnlen(c.ppx[i].pass, 16) == 16) abort();
    return 0;
}
