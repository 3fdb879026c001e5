// The message ring every log line of the program ends in: 512 slots of 256
// bytes, each a length-prefixed line with a line feed after its text.
// Any thread appends (av_Debug_MessageWindow_NewMessage, the log sink); only
// the main thread reads, draws and writes the log file. An append claims a
// ticket with one atomic add; the slot it names is taken by a compare-and-
// swap on the slot's sequence word, filled by copying, and published by the
// next sequence value, so lines stay whole, nothing is allocated and lines
// from one thread keep their order. The ring keeps the newest 511 lines; a
// reader that finds a slot reused by a newer ticket counts the older line
// as lost.
#pragma once
#include <cstdint>

constexpr int kDebugRingSlots = 512;
constexpr int kDebugRingLines = kDebugRingSlots - 1;   // head == tail means empty
constexpr int kDebugSlotBytes = 256;

// Appends a line (length byte first). Frozen or null: nothing.
void debug_ring_append(const unsigned char* line);
// Tickets: every appended line has one, counting from 0 at reset.
uint64_t debug_ring_head();
// The oldest ticket still held (head less at most 511).
uint64_t debug_ring_tail();
// Copies the line of a ticket (length-prefixed, with the line feed after
// the text, at most 256 bytes) into out. 1 done; 0 when the writer has
// not finished it; -1 when it was overwritten or never held.
int debug_ring_read(uint64_t ticket, unsigned char out[kDebugSlotBytes]);
// Empties the ring (main thread, while nobody appends).
void debug_ring_reset();

void debug_ring_set_frozen(bool frozen);
bool debug_ring_frozen();
