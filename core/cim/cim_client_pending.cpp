// The presence client's call set-up, not built yet: its pushes are
// answered 2 (not taken, so the server keeps them).
#include "core/cim/cim_client.h"

const uint8_t* cim_clt_proc_conreq(const T_ComSt*, const uint8_t*, const uint8_t* end, const uint8_t*,
                                   int32_t* code)
{
    *code = kCom_Unknown;
    return end;
}

const uint8_t* cim_clt_proc_conrep(const T_ComSt*, const uint8_t*, const uint8_t* end, const uint8_t*,
                                   int32_t* code)
{
    *code = kCom_Unknown;
    return end;
}
