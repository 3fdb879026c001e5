// The loopback test and the relay identity the presence client reads and
// sets, for the core's unit tests, where no engine runs. Programs that
// run the real network layer never link this.
#include <cstdint>

#include "net/pio_streams.h"
#include "net/relay.h"

bool PIO_addr_is_loopback(uint32_t address) { return (address >> 24) == 127; }
bool ppx_get_home_ppx(uint32_t*, uint16_t*) { return false; }
uint32_t ppx_local_key() { return 0; }
void ppx_set_account(uint32_t, uint32_t, uint32_t) {}
