// The presence server's configuration reread and its peer-proxy list (see
// cim_config.h).
#include "servers/cim/cim_config.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com_statement.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/strings.h"
#include "servers/host/srv_config.h"

char g_cim_config_file[256] = "";
int64_t g_cim_config_date = 0;
T_CimPpxId g_cim_ppx_id[kCimPpxMax] = {};
int32_t g_cim_ppx_id_n = 0;

namespace {

// Called by the configuration parser for a tag and its value. Tags other than the peer-proxy one
// are passed over, and an entry that cfg_srv_read_ppx refuses adds nothing to the list.
void take_ppx(void*, char* tag, char* value)
{
    if (cfg_srv_tag_map(tag, g_cim_tags) != kCimTag_PpxServer) return;
    char cls = 0, user[24], pass[16];
    if (cfg_srv_read_ppx(value, &cls, user, pass)) cim_set_ppx_id(user, pass, static_cast<uint8_t>(cls));
    sec_wipe(pass, sizeof pass);
}

}  // namespace

void cim_set_ppx_id_reset()
{
    sec_wipe(g_cim_ppx_id, sizeof g_cim_ppx_id);
    g_cim_ppx_id_n = 0;
}

void cim_set_ppx_id(const char* user_text, const char* pass, uint8_t cls)
{
    // Entries past the limit are dropped, so the first three in the file win.
    if (g_cim_ppx_id_n >= kCimPpxMax) return;
    T_CimPpxId& e = g_cim_ppx_id[g_cim_ppx_id_n];
    memset(&e, 0, sizeof e);
    com_uname_from_string(&e.name, user_text);
    strncpyn(e.pass, pass, sizeof e.pass);
    e.cls = cls;
    ttp_os_log("cim_set_ppx_id %d %s flags %x\n", g_cim_ppx_id_n, fs8(user_text), static_cast<uint32_t>(cls));
    g_cim_ppx_id_n++;
}

int32_t cim_server_update_config()
{
    struct stat st{};
    if (g_cim_config_file[0] == '\0' || stat(g_cim_config_file, &st) != 0) return 0;
    // Nanoseconds since the epoch: 1000 s and 5 ns give 1000000000005. The test below is for a
    // different time, not a later one, so putting back an older file is read too.
    int64_t date = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (date == g_cim_config_date) return 0;
    // Noted before the open, so a file that cannot be read is not tried again at each logon, only
    // once its time changes.
    g_cim_config_date = date;
    FILE* f = fopen(g_cim_config_file, "rb");
    if (f == nullptr) {
        ttp_os_log("No configuration found:  using defaults\n");
        return 0;
    }
    // Only the first 1 MiB of the file is read and parsed.
    constexpr size_t kMax = 1 << 20;
    char* buf = static_cast<char*>(malloc(kMax));
    size_t n = buf ? fread(buf, 1, kMax, f) : 0;
    bool read_ok = buf != nullptr && ferror(f) == 0;
    fclose(f);
    if (read_ok) {
        ttp_os_log("cim_server_update_config reading %s\n", fs8(g_cim_config_file));
        // The old list goes only once the new text is in memory; a failed open or read leaves the
        // earlier proxies in use.
        cim_set_ppx_id_reset();
        cfg_srv_parse(buf, n, take_ppx, nullptr);
    } else {
        ttp_os_log("cim_server_update_config %s cannot be read\n", fs8(g_cim_config_file));
    }
    sec_wipe(buf, n);   // the file's passwords
    free(buf);
    return read_ok ? 1 : 0;
}

uint8_t* cim_write_ppx_id(uint8_t* out, uint8_t* end, const uint8_t session_key[16])
{
    if (g_cim_ppx_id_n == 0 || out == nullptr || end == nullptr || out > end) return out;
    const T_CimPpxId& e = g_cim_ppx_id[0];
    uint8_t st[96];   // the password in the clear until sealed; wiped on every return
    SecWipe wipe_st(st);
    uint8_t* lim = st + sizeof st;
    uint8_t* body = st + kStHeader;
    uint8_t* p = com_pack_uname(body, lim, &e.name);
    p = com_pack_string(p, lim, e.pass);
    // Padding counts from the body, not from the header. A body of 9 bytes becomes 12 here and 16
    // in the loop; one of 18 becomes 20 and skips the loop.
    p = com_pad_4(p, lim, body);
    while (p <= lim && p - body < 16) p = com_pack_zero(p, lim, 4);
    if (p > lim) return out;
    int32_t len = static_cast<int32_t>(p - body);
    sec_encrypt(body, len, session_key);
    com_pack_com_sta(st, lim, kSt_PeerProxy, 0, static_cast<uint16_t>(len));
    int32_t total = static_cast<int32_t>(p - st);
    // The statement is built aside and copied whole, so a reply without room for it stays
    // untouched.
    if (end - out < total) return out;
    memcpy(out, st, static_cast<size_t>(total));
    return out + total;
}
