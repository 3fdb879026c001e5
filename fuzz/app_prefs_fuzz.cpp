// The preferences file's reader on any bytes: a file it takes must be
// exactly what its writer makes of the records it read (so nothing it
// accepts is lost or invented on the next save), and a file it refuses
// yields no records at all.
#include <cstdint>
#include <cstdlib>

#include "app/prefs_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<T_PrefsRecord> recs{{1, 2, "stale", {3}}};
    if (!av_Preferences_Parse(data, size, &recs)) {
        if (!recs.empty()) abort();
        return 0;
    }
    const std::vector<uint8_t> again = av_Preferences_Serialize(recs);
    if (again != std::vector<uint8_t>(data, data + size)) abort();
    return 0;
}
