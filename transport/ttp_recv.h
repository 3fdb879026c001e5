// The receive worker, the main thread's pump and the transport's start-up.
// The worker turns queued tunnel packets into messages; it hands over at
// most one packet's messages per run, then services the timer wheel. A
// chain that finds no free message entry is kept and goes first on the next
// run; until then the worker takes no packet and skips the wheel, so no
// delivered message is ever dropped.
#pragma once
#include <cstdint>

#include "transport/ttp_types.h"

// Main thread. Returns 0 or kTtp_NoTableMemory.
int32_t ttp_init();
void ttp_shutdown();

// Under the caller's lock (the receive thread's try-lock, or ttp_recv).
void ttp_recv_worker();
// Main thread: the next chain of delivered messages, or null, and its code.
T_TtpMsg* ttp_recv(uint16_t* code);
// True while a chain waits for a message entry.
bool ttp_recv_chain_waiting();
