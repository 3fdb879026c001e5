// Objects over acknowledged data cut into pieces: the writer and the
// helpers a reader needs (the prefix of a first piece, the size codes of
// key frames). The media glue's icon and key-frame streams use them, and so
// does the test media link. Main thread; the writer keeps one piece buffer.
//
// Piece payload after the engine's 16-byte head:
//  16 u16 payload type   18 u16 message number (never 0; 65535 is followed by 1)
//  first piece only: 20 u8 kind or size code, 21 u24 total (descriptor
//  rounded to words plus data), 24 descriptor (at most 64 bytes)
//  then data, padded with zero bytes to whole words.
#pragma once
#include <cstdint>

struct T_ObjSender {
    uint8_t stream, priority;
    uint16_t type;
    bool busy;
    uint16_t message;
    uint16_t start;  // first piece of the object new receivers begin with
    uint16_t last;   // last piece written
};

// Called with each piece's bytes (payload head, prefix, data and 16) before
// it is written; may be null.
using T_ObjCounter = void (*)(int32_t bytes);

// 0 when every piece was queued; -2 for a descriptor over 64 bytes (or a
// negative length), -1 while the stream's previous object is still being
// written, else the engine's code for the first piece it refused. Length 0
// writes only a start marker after the last piece.
int32_t vt_write_object(T_ObjSender* s, uint16_t port, const uint8_t* data, uint8_t kind, int32_t length,
                        int32_t start_here, const uint8_t* descriptor, int32_t descriptor_length,
                        T_ObjCounter counted);

// A first piece's prefix: kind and total; false when the piece is shorter
// than the prefix. data and length move past it.
bool vt_object_prefix(const uint8_t*& data, int32_t& length, uint8_t* kind, uint32_t* total);

// Width and height of a key frame's size code; false for other codes.
bool vt_size_of(uint8_t code, int* width, int* height);
