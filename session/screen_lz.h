// Compression for screen sharing and screen picture files, over the system
// zlib: one-shot calls for a whole buffer, and long-lived streams whose
// history runs from one screen update to the next, so that each update of a
// receiver costs only its new blocks. A compression stream ends every
// update with a sync flush, so the receiver can inflate the update as soon
// as it holds it. Main thread; each stream belongs to one encoder or decoder.
#pragma once
#include <cstdint>

struct T_LzC;   // a deflate stream at level 9
struct T_LzD;   // an inflate stream

// One-shot. *out_length is the capacity going in and the produced length
// coming out (0 when the data did not fit or the input was not one whole
// stream); the result is zlib's code of the end call.
int32_t LZ_compress(uint8_t* out, uint32_t* out_length, const uint8_t* in, uint32_t in_length);
int32_t LZ_decompress(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length);

// Compression stream: null when memory runs out.
T_LzC* LZ_CNew();
void LZ_CSetOutput(T_LzC* c, uint8_t* out, uint32_t room);
// Feeds bytes without flushing; zlib's code.
int32_t LZ_CUpdate(T_LzC* c, const uint8_t* in, uint32_t length);
// Sync flush: the bytes the stream produced since the previous flush.
uint32_t LZ_CFlush(T_LzC* c);
void LZ_CDelete(T_LzC* c);

// Decompression stream: null when memory runs out.
T_LzD* LZ_DNew();
void LZ_DSetInput(T_LzD* d, const uint8_t* in, uint32_t length);
// Inflates up to length bytes into out (*produced, optional, says how
// many); the result is the input bytes still unread.
uint32_t LZ_DUpdate(T_LzD* d, uint8_t* out, uint32_t length, uint32_t* produced = nullptr);
void LZ_DReset(T_LzD* d);
void LZ_DDelete(T_LzD* d);
