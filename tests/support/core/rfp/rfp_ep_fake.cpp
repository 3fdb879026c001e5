// The media engine's own endpoint, for the core's test programs, where no
// engine runs: a fixed private address and port.
#include <cstdint>

#include "net/rfp_engine.h"

bool RFP_GetEP(uint32_t* address, uint16_t* port)
{
    *address = 0x0A000001;
    *port = 9940;
    return true;
}
