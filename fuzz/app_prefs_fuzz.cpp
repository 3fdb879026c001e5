// The preferences file's reader on any bytes: a file it takes must be
// exactly what its writer makes of the records it read (so nothing it
// accepts is lost or invented on the next save), and a file it refuses
// yields no records at all. Each input is read as it is and once more with
// its last four bytes replaced by the right hash, so that mutations get past
// the hash to the records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/prefs_file.h"

namespace {

void check(const std::vector<uint8_t>& file)
{
    std::vector<T_PrefsRecord> recs{{1, 2, "stale", {3}}};
    if (!av_Preferences_Parse(file.data(), file.size(), &recs)) {
        if (!recs.empty()) abort();
        return;
    }
    if (av_Preferences_Serialize(recs) != file) abort();
}

// The file's hash: FNV-1a over every byte before it, big-endian.
void stamp(std::vector<uint8_t>* file)
{
    const size_t n = file->size() - 4;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ (*file)[i]) * 16777619u;
    for (int i = 0; i < 4; ++i) (*file)[n + static_cast<size_t>(i)] = static_cast<uint8_t>(h >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    check(file);
    if (size >= 4) {
        stamp(&file);
        check(file);
    }
    return 0;
}
