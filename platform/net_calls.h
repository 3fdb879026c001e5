// Calls from the platform layer up into the network layer (net/): the media
// flow engine and the socket layer define them; the platform's own tests
// link recording fakes.
#pragma once
#include <cstdint>

// Logs the engine's queue counts, one line per queue.
void DEBUG_RFP_QCount();
// The hardware address of the first active Ethernet port; true when found.
bool Addr_GetMAC(uint8_t out[6]);
