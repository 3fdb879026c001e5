// The 'COMP' record and the machine identifier in it (see
// com_machine_id.h). The record is loaded once, when first asked for.
#include "core/com_machine_id.h"

#include <cstring>
#include <vector>

#include "core/ui_calls.h"
#include "platform/bytes.h"

uint8_t g_machineID[8];

namespace {

constexpr uint32_t kAtMachineId = 117;
static_assert(kAtMachineId + 8 + 7 == kCompBytes);

uint8_t g_comp[kCompBytes];
bool g_comp_loaded;

}  // namespace

bool com_get_machineID(uint8_t out[8])
{
    memcpy(out, g_machineID, sizeof g_machineID);
    return be_get32(out) != 0 || be_get32(out + 4) != 0;
}

void com_set_machineID(const uint8_t id[8]) { memcpy(g_machineID, id, sizeof g_machineID); }

void com_init_prefs()
{
    memset(g_comp, 0, sizeof g_comp);
    be_put32(g_comp, kCompVersion);
}

void com_load_prefs()
{
    com_init_prefs();
    std::vector<uint8_t> rec;
    if (av_Preferences_CopyResource(&rec, kCompType, kCompId) && rec.size() >= 4 &&
        be_get32(rec.data()) == kCompVersion) {
        // A shorter record lies over the defaults; a longer one is cut.
        memcpy(g_comp, rec.data(), rec.size() < kCompBytes ? rec.size() : kCompBytes);
    }
    g_comp_loaded = true;
}

int32_t com_save_prefs()
{
    return av_Preferences_SaveResource(g_comp, kCompBytes, kCompType, kCompId, "");
}

void com_read_machineID(uint8_t out[8])
{
    if (!g_comp_loaded) com_load_prefs();
    memcpy(out, g_comp + kAtMachineId, 8);
}

void com_write_machineID(const uint8_t id[8])
{
    if (!g_comp_loaded) com_load_prefs();
    memcpy(g_comp + kAtMachineId, id, 8);
    com_save_prefs();
}
