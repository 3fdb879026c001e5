// The resource tables (see ui_resources.h): one map from type and number
// to the record.
#include "host/ui/ui_resources.h"

#include <map>
#include <utility>

namespace {
std::map<std::pair<uint32_t, int16_t>, const void*>& table()
{
    static std::map<std::pair<uint32_t, int16_t>, const void*> t;
    return t;
}
}  // namespace

void ui_add_resources(const UiResource* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) table()[{rows[i].type, rows[i].id}] = rows[i].data;
}

const void* ui_get_resource(uint32_t type, int16_t id)
{
    auto it = table().find({type, id});
    return it == table().end() ? nullptr : it->second;
}

void ui_reset_resources() { table().clear(); }
