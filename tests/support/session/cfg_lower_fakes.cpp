// The layers below chat sending and the configuration actions, recorded
// (the places model, the address book, the directory clients and the
// contacts database); see cfg_fakes.h. Programs that run the real core and
// address book under the sessions leave this file out.
#include <cstring>

#include "addressbook/ab_page.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_image.h"
#include "core/cds/cds_client.h"
#include "core/uc_calls.h"
#include "core/uds/uds_profile.h"
#include "platform/strings.h"
#include "tests/support/session/cfg_fakes.h"

using cfg_fake::rec;
using cfg_fake::state;

// Places model and address book.
bool com_pl_broadcast(const char* line)
{
    rec("com_pl_broadcast", line, 0);
    return true;
}
void com_pl_open_path(const char* path, int32_t join) { rec("com_pl_open_path", path, join); }
int32_t com_pl_join_title_find(uint32_t node_id, int32_t*, char* title, int32_t size)
{
    auto it = state().join_titles.find(node_id);
    if (title != nullptr && size > 0) strncpyn(title, it == state().join_titles.end() ? "" : it->second.c_str(), size);
    return it == state().join_titles.end() ? -1 : 0;
}
void com_ab_insert_username(const char* text) { rec("com_ab_insert_username", text, 0); }

// Directory clients.
int32_t cds_node_msg_begin(uint32_t node_id, const char* text)
{
    rec("cds_node_msg_begin", text, node_id);
    return state().node_msg_ok ? 1 : 0;
}
int32_t uds_get_acc_url_begin(uint8_t kind, const char* text, int32_t, T_Transaction*)
{
    rec("uds_get_acc_url_begin", text, kind);
    return 1;
}

// Contacts database: pictures and icons.
void uc_db_save_icon(T_Uc* uc, const uint8_t*, int32_t depth, int32_t, int32_t height, int32_t)
{
    char what[64];
    snprintf(what, sizeof what, "%s %d", uc->uid.name.name, static_cast<int>(depth));
    rec("uc_db_save_icon", what, height);
}
bool uc_db_save_image(const T_Uc* uc, int32_t format, int32_t, int32_t height, const uint8_t*, uint32_t size)
{
    char what[64];
    snprintf(what, sizeof what, "%s %d %u", uc->uid.name.name, static_cast<int>(format), size);
    rec("uc_db_save_image", what, height);
    return true;
}
bool uc_db_load_image(const T_Uc* uc, int32_t* format, int32_t* width, int32_t* height, int32_t depth, uint8_t*,
                      int32_t, uint32_t*)
{
    rec("uc_db_load_image", uc->uid.name.name, depth);
    if (!state().image_stored) return false;
    *format = depth == 16 ? 1 : 2;
    *width = state().stored_width;
    *height = state().stored_height;
    return true;
}
