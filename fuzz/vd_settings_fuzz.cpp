// The camera settings record as start-up finds it in the preferences file:
// unpacked, and whatever is accepted packs back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/vd_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    T_VD_Settings s;
    if (!av_VD_Settings_Unpack(data, size, &s)) return 0;
    const std::vector<uint8_t> again = av_VD_Settings_Pack(s);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
