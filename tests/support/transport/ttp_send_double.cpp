// The engine's send entry for transport datagrams, doubled for the
// transport's tests: it records each datagram and, with a stream set, sends
// it (or them) on that stream. Alone in its file so that a program linking the
// engine's own entry takes that one.
#include <cstdint>

#include "net/pio_streams.h"
#include "net/relay.h"
#include "tests/support/transport/ttp_double.h"

int32_t RFP_Local_WritePacket(uint8_t* datagram, uint32_t length, uint32_t address, uint16_t port,
                              const uint8_t* saved_relay_header)
{
    if (length > kPIO_DataSize) length = kPIO_DataSize;
    ttp_double::note_write(datagram, length, address, port);
    T_PioStream* s = ttp_double::stream();
    if (!s) return 0;
    // As the engine's: a peer behind a relay that is not registered here is
    // answered with the header last saved from it.
    uint8_t copy[kPPX_HeaderLen];
    T_PpxSd entry;
    if (port == kPIO_RelayPort && !saved_relay_header && !ppx_select_sd_id(address, &entry) &&
        ppx_saved_header(address, copy))
        saved_relay_header = copy;
    return PIO_Write_Sync(s, datagram, length, address, port, saved_relay_header);
}

int32_t RFP_Local_WritePackets(T_UdpOut* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (out[i].length > kPIO_DataSize) out[i].length = kPIO_DataSize;
        ttp_double::note_write(out[i].data, out[i].length, out[i].address, out[i].port);
    }
    T_PioStream* s = ttp_double::stream();
    if (!s) return 0;
    return PIO_Write_Many(s, out, count);
}
