// The hash of the machine's hardware address that every ticket-granting
// request carries: the first 8 bytes of the keyed 16-byte hash of the 6
// address bytes under the build's hardware-hash key. Computed once; a
// machine whose address cannot be read sends zeros and tries again at the
// next request. Main thread.
#include <cstring>

#include "core/core_settings.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_hash.h"
#include "platform/client_folders.h"

uint8_t g_enet_hash[8];

void uds_get_enet_hash()
{
    if (g_enet_hash[0] != 0) return;
    uint8_t mac[6];
    uint8_t h[16];
    if (!com_read_enet_addr(mac) || !sec_keyhash16(core_enet_hash_key(), mac, sizeof mac, h)) {
        memset(g_enet_hash, 0, sizeof g_enet_hash);
        return;
    }
    memcpy(g_enet_hash, h, sizeof g_enet_hash);
}
