// Test doubles for the transport's own tests: of the engine's send entry
// and the client hooks (dk_support_transport), and of the transport's upper
// half (its handlers, timer wheel and segment sender, transport/ttp_calls.h;
// dk_support_transport_upper, linked only with the ground layer). Handlers
// count their calls, give the packet back and return what the test set up;
// the segment sender makes a real try record and marks the segment in
// flight. Counts are atomics: handlers may run on a receive thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "transport/ttp_types.h"

struct T_PioStream;

namespace ttp_double {

enum Call : int {
    kAck, kRequest, kReply, kConnect, kTicketReq, kTicketRep, kService, kUnschedule, kPregrowTsk,
    kSend, kTicketSend, kWrite, kScheduleMaint, kCallCount
};

// Clears everything (the upper-half double's state too).
void reset();
// Clears the counts and the send entry's state only.
void reset_wire();
uint32_t count(Call c);
void note_call(Call c);

// What the next handler call returns (once), and whether handlers try an
// allocation (recorded: refused or not).
void next_result(T_TtpMsg* chain, uint16_t code);
void next_timer_chain(T_TtpMsg* chain);
void alloc_in_handler(bool on);
uint32_t allocs_refused();
uint32_t allocs_granted();

// The last handler call's connection, reply flag, packet length and first bytes.
T_TtpCc* last_cc();
int last_reply();
uint32_t last_length();
const uint8_t* last_packet();  // first 16 bytes

// Segments sent through ttp_send_segment, in order.
uint32_t sent_count();
const T_TtpSs* sent(uint32_t i);

// The engine's send entry: with a stream set, datagrams go out on it;
// always the last datagram's first bytes and length are kept.
void set_stream(T_PioStream* s);
uint32_t last_write_length();
const uint8_t* last_write_bytes();  // first 64 bytes
uint32_t last_write_address();
uint16_t last_write_port();

// Sees every datagram the send entry is given (null: none).
using Tap = void (*)(const uint8_t* datagram, uint32_t length, uint32_t address, uint16_t port);
void set_tap(Tap tap);

// Wake-ups of the main thread also count up this eventfd (-1: none).
void set_wake_fd(int fd);

// Used by the client and send-entry doubles.
void note_wake();
T_PioStream* stream();
void note_write(const uint8_t* datagram, uint32_t length, uint32_t address, uint16_t port);

}  // namespace ttp_double
