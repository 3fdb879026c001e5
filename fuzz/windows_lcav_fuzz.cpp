// Any bytes loaded as the self-view's stored record: whatever they hold,
// the loaded record keeps the window's ranges (size code, zoom, squelch
// level, a banner of exactly 24 characters, repaired codec preferences);
// bytes of another version give the defaults; and a loaded record packs
// and loads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "windows/self_view_prefs.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_LcavRecord r;
    const bool used = lcav_unpack(data, size, &r);
    require(used == (size >= 4 && be_get32(data) == kLcavVersion));
    if (!used) {
        T_LcavRecord d;
        lcav_defaults(&d);
        require(memcmp(&d, &r, sizeof r) == 0);
    }
    require(r.size_code >= 0 && r.size_code <= 4);
    require(r.zoom == 0 || r.zoom == 1);
    require(r.squelch_level >= 0 && r.squelch_level <= 255);
    require(r.banner[0] == 24);
    require(r.device_rate == 8000 || r.device_rate == 44100);
    require(r.device_channels == 1 || r.device_channels == 2);
    require(r.device_quality >= 1 && r.device_quality <= 10);
    require(r.file_rate == 8000 || r.file_rate == 44100);
    require(r.file_channels == 1 || r.file_channels == 2);
    require(r.file_quality >= 1 && r.file_quality <= 10);
    uint8_t bytes[kLcavSize];
    lcav_pack(r, bytes);
    T_LcavRecord back;
    require(lcav_unpack(bytes, sizeof bytes, &back));
    require(memcmp(&back, &r, sizeof r) == 0);
    return 0;
}
