// Client hooks for the transport's tests: local-forward records go back at
// once and wake-ups of the main thread are counted. Kept apart from the
// upper-half double so that programs linking the net layer's client fake
// take that one instead.
#include <cstdint>

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "tests/support/transport/ttp_double.h"

void RFP_I_LocalForward(T_localFwd* lf) { UDP_I_ReturnLF(lf); }
int32_t RFP_I_Schedule_Maint(int32_t value)
{
    ttp_double::note_wake();
    return value;
}
void RFP_I_ReturnOldReads(uint32_t) {}
int32_t RFP_I_User_PT(int32_t value) { return value; }
void RFP_I_Encrypt(uint8_t*, uint32_t, const uint8_t*) {}
void RFP_I_Decrypt(uint8_t*, uint32_t, const uint8_t*) {}
