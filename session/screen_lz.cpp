// The compression layer over zlib (see screen_lz.h). zlib keeps its own
// pointers into the windows set here, so a window must outlive the next
// call on its stream; the encoders and decoders own theirs.
#include "session/screen_lz.h"

#include <zlib.h>

#include <new>

struct T_LzC {
    z_stream z;
    uint32_t flushed_total;   // total_out at the last flush
};

struct T_LzD {
    z_stream z;
    uint32_t total;   // kept 0
};

int32_t LZ_compress(uint8_t* out, uint32_t* out_length, const uint8_t* in, uint32_t in_length)
{
    z_stream z{};
    int32_t code = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (code != Z_OK) {
        *out_length = 0;
        return code;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = in_length;
    z.next_out = out;
    z.avail_out = *out_length;
    code = deflate(&z, Z_FINISH);
    *out_length = code == Z_STREAM_END ? static_cast<uint32_t>(z.total_out) : 0;
    return deflateEnd(&z);
}

int32_t LZ_decompress(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    z_stream z{};
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = in_length;
    int32_t code = inflateInit(&z);
    if (code != Z_OK) {
        *out_length = 0;
        return code;
    }
    z.next_out = out;
    z.avail_out = *out_length;
    code = inflate(&z, Z_FINISH);
    *out_length = code == Z_STREAM_END ? static_cast<uint32_t>(z.total_out) : 0;
    return inflateEnd(&z);
}

T_LzC* LZ_CNew()
{
    T_LzC* c = new (std::nothrow) T_LzC{};
    if (c == nullptr) return nullptr;
    if (deflateInit(&c->z, 9) != Z_OK) {
        delete c;
        return nullptr;
    }
    return c;
}

void LZ_CSetOutput(T_LzC* c, uint8_t* out, uint32_t room)
{
    c->z.next_out = out;
    c->z.avail_out = room;
}

int32_t LZ_CUpdate(T_LzC* c, const uint8_t* in, uint32_t length)
{
    c->z.next_in = const_cast<Bytef*>(in);
    c->z.avail_in = length;
    return deflate(&c->z, Z_NO_FLUSH);
}

uint32_t LZ_CFlush(T_LzC* c)
{
    deflate(&c->z, Z_SYNC_FLUSH);
    // total_out wraps like the u32 it is compared with.
    const uint32_t total = static_cast<uint32_t>(c->z.total_out);
    const uint32_t n = total - c->flushed_total;
    c->flushed_total = total;
    return n;
}

void LZ_CDelete(T_LzC* c)
{
    if (c == nullptr) return;
    deflateEnd(&c->z);
    delete c;
}

T_LzD* LZ_DNew()
{
    T_LzD* d = new (std::nothrow) T_LzD{};
    if (d == nullptr) return nullptr;
    if (inflateInit(&d->z) != Z_OK) {
        delete d;
        return nullptr;
    }
    return d;
}

void LZ_DSetInput(T_LzD* d, const uint8_t* in, uint32_t length)
{
    d->z.next_in = const_cast<Bytef*>(in);
    d->z.avail_in = length;
}

uint32_t LZ_DUpdate(T_LzD* d, uint8_t* out, uint32_t length, uint32_t* produced)
{
    d->z.next_out = out;
    d->z.avail_out = length;
    // Called even without input: a match may still be copying into this block.
    inflate(&d->z, Z_SYNC_FLUSH);
    if (produced) *produced = length - d->z.avail_out;
    return d->z.avail_in;
}

void LZ_DReset(T_LzD* d)
{
    inflateReset(&d->z);
    d->total = 0;
}

void LZ_DDelete(T_LzD* d)
{
    if (d == nullptr) return;
    inflateEnd(&d->z);
    delete d;
}
