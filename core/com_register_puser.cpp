// A provisional user: the identity to create gets records of its own and
// the directory client's provisional-user request is queued (see
// com_life.h). Main thread.
#include <initializer_list>

#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_service.h"
#include "core/uds/uds_puser.h"
#include "platform/strings.h"

int32_t com_client_register_puser(const T_Identity* id, int32_t kind, int32_t notify, char* message, int32_t size)
{
    g_puser_id = *id;
    if (!com_client_logon_init(&g_puser_id)) {
        if (message != nullptr && size > 0) strncpyn(message, g_com_disk_error, size);
        return 0;
    }
    g_puser_request_type = kind == 7 ? 1 : kind == 9 ? 2 : 0;
    g_puser_notify = static_cast<uint8_t>(notify);
    for (T_Service* sv : {g_uds, g_hcim, g_hcds}) sv->ticket.held = 0;
    return uds_create_puser_begin(1);
}
