// Any bytes loaded as the participant list's stored record: bytes with the
// record's version word are used (a short record over the defaults), any
// other bytes give the defaults; the record's first 12 bytes are what it
// holds; and a loaded record packs and loads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "windows/participant_list_prefs.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_PlisRecord r;
    const bool used = plis_unpack(data, size, &r);
    require(used == (size >= 4 && be_get32(data) == kPlisVersion));
    T_PlisRecord d;
    plis_defaults(&d);
    uint8_t want[kPlisSize];
    plis_pack(d, want);
    if (used) memcpy(want, data, size < kPlisSize ? size : kPlisSize);
    uint8_t bytes[kPlisSize];
    plis_pack(r, bytes);
    require(memcmp(bytes, want, kPlisSize) == 0);
    T_PlisRecord back;
    require(plis_unpack(bytes, sizeof bytes, &back));
    require(memcmp(&back, &r, sizeof r) == 0);
    return 0;
}
