// The core's "net_settings", the peer sessions and the media layer.
#include "core/com_settings_files.h"
#include "media/media_state.h"
#include "session/cc_records.h"
#include "session/contact_menu.h"
#include "session/data_key.h"
#include "session/user_settings.h"
#include "tests/support/settings/settings_fakes.h"

using settings_fake::add;

int32_t com_ns_read(uint32_t* first, uint32_t* second, uint16_t* port)
{
    // Unlike com_user_encrypt_get, this read leaves a line, so it shows up among the recorded
    // calls. The three pointers are written unchecked and must not be null.
    add("com_ns_read");
    *first = settings_fake::ns_send;
    *second = settings_fake::ns_recv;
    *port = settings_fake::ns_port;
    return 1;
}
void com_ns_write(uint32_t first, uint32_t second, uint16_t port)
{
    add("com_ns_write %u %u %u", first, second, port);
    settings_fake::ns_send = first;
    settings_fake::ns_recv = second;
    settings_fake::ns_port = port;
}
void CC_Set_Settings(const uint8_t settings[3])
{
    // Reads three bytes, so the caller's array must hold at least that many; nothing is stored.
    add("CC_Set_Settings %u %u %u", settings[0], settings[1], settings[2]);
}
void com_set_comment(const char* text) { add("com_set_comment %s", text); }
bool com_user_encrypt_get() { return settings_fake::encrypt; }
void com_user_encrypt_set(bool on)
{
    add("com_user_encrypt_set %d", on);
    settings_fake::encrypt = on;
}
// Recorded without touching settings_fake::encrypt, so com_user_encrypt_get keeps its answer.
void com_user_settings_encrypt_set(bool on) { add("com_user_settings_encrypt_set %d", on); }
void VT_RFP_UpdateDefaultRFP_Node(uint32_t address, uint16_t port)
{
    add("VT_RFP_UpdateDefaultRFP_Node %u.%u.%u.%u %u", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
        address & 255, port);
}
void VT_RFP_BW_SetSendKbps(uint16_t kbps) { add("VT_RFP_BW_SetSendKbps %u", kbps); }
void VT_RFP_BW_SetRecvKbps(uint16_t kbps) { add("VT_RFP_BW_SetRecvKbps %u", kbps); }
