// The client driver's screen-sharing and peer-proxy commands, over the real
// sessions. The content window is this file's: a synthetic screen stands in
// for the capture, the picture the decoder draws into is a buffer here, and
// every redraw prints "event screen-picture <width> <height> <sha256>" (of
// the picture's rows back to back). The source menu prints "call
// av_OS_BR_Menu_Insert <path> <select>". A few calls into the sessions are
// tapped (the linker wraps them): received screen statements can be saved
// to a file, and the proxy's statements print "call <name> <user> ...".
//   share <on|off>                 live sharing
//   frame <width> <height> <seed>  a new synthetic screen (random pixels with
//                                  random top bits), scanned at once:
//                                  "<sha256 of it with every top bit clear>"
//   change <percent>               repaints about that share of its 8x8
//                                  blocks and scans: as frame
//   screen-watch <user>            watches the contact's screen (statement 46)
//                                  ("watch" is the presence command)
//   screen-reset                   deletes every screen decoder
//   screen-save <path|off>         appends each screen statement received to
//                                  the file: 'S', a u32 length, the statement;
//                                  each screen-reset as 'R'
//   snap                           saves the synthetic screen as a picture
//                                  file: "<sha256 of its rows as captured>
//                                  <POSIX path>"
//   pix-open <name>                opens the picture file of that name in the
//                                  folder of the last snap: "<result>"
//   proxy-default <user|-> <password|->   the default proxy
//   proxy-pass <password|->        the access password proxy clients must know
//   ppx-find <user|->              asks a proxy for the contact (- registers
//                                  this user alone): "<1|0>"
//   ppx-state <user>               "<provider> <request> <st> <pst> <public
//                                  address> <port> <relay id>"
//   ppx-relay <account> <domain>   this node's relay entry of that client:
//                                  "<address> <port> <keyed 0|1>", or "-"
//   ppx-key                        this node's relay key, as its relayed
//                                  headers carry it: "<key in hex>"
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com_identity.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "host/file_path.h"
#include "net/relay.h"
#include "platform/uname.h"
#include "session/later_calls.h"
#include "session/peer_proxy.h"
#include "session/screen_calls.h"
#include "session/screen_coder.h"
#include "session/screen_file.h"
#include "session/screen_share.h"
#include "session/user_statements.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/session/synthetic_screen.h"

// The real functions behind the tapped ones.
void real_com_user_screen_proc_request(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__real__Z28com_user_screen_proc_requestP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
void real_com_user_ppx_proc_request_ppx(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__real__Z29com_user_ppx_proc_request_ppxP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
void real_com_user_ppx_proc_reply(T_Uc*, const T_ComSt*, const uint8_t*, const uint8_t*) asm(
    "__real__Z23com_user_ppx_proc_replyP4T_UcPK7T_ComStPKhS5_");
void real_com_user_ppx_proc_accept(T_Uc*) asm("__real__Z24com_user_ppx_proc_acceptP4T_Uc");
void real_com_user_ppx_proc_connect_ppx(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__real__Z29com_user_ppx_proc_connect_ppxP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
int32_t real_com_user_ppx_proc_logon(T_Uc*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t) asm(
    "__real__Z23com_user_ppx_proc_logonP4T_UcPKhS2_Phj");
bool real_com_user_ppx_accept_ppx_client(T_Uc*, const char*, const uint8_t*) asm(
    "__real__Z30com_user_ppx_accept_ppx_clientP4T_UcPKcPKh");
bool real_com_user_ppx_connect_uc(T_Uc*, T_TtpEp*) asm("__real__Z23com_user_ppx_connect_ucP4T_UcP7T_TtpEp");
void real_com_user_ppx_timeout(T_Uc*) asm("__real__Z20com_user_ppx_timeoutP4T_Uc");

void tap_com_user_screen_proc_request(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__wrap__Z28com_user_screen_proc_requestP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
void tap_com_user_ppx_proc_request_ppx(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__wrap__Z29com_user_ppx_proc_request_ppxP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
void tap_com_user_ppx_proc_reply(T_Uc*, const T_ComSt*, const uint8_t*, const uint8_t*) asm(
    "__wrap__Z23com_user_ppx_proc_replyP4T_UcPK7T_ComStPKhS5_");
void tap_com_user_ppx_proc_accept(T_Uc*) asm("__wrap__Z24com_user_ppx_proc_acceptP4T_Uc");
void tap_com_user_ppx_proc_connect_ppx(T_ComTtpTc*, T_TtpMsg*, T_Uc*, const uint8_t*, const uint8_t*) asm(
    "__wrap__Z29com_user_ppx_proc_connect_ppxP10T_ComTtpTcP8T_TtpMsgP4T_UcPKhS6_");
int32_t tap_com_user_ppx_proc_logon(T_Uc*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t) asm(
    "__wrap__Z23com_user_ppx_proc_logonP4T_UcPKhS2_Phj");
bool tap_com_user_ppx_accept_ppx_client(T_Uc*, const char*, const uint8_t*) asm(
    "__wrap__Z30com_user_ppx_accept_ppx_clientP4T_UcPKcPKh");
bool tap_com_user_ppx_connect_uc(T_Uc*, T_TtpEp*) asm("__wrap__Z23com_user_ppx_connect_ucP4T_UcP7T_TtpEp");
void tap_com_user_ppx_timeout(T_Uc*) asm("__wrap__Z20com_user_ppx_timeoutP4T_Uc");

namespace {

const char* name_of(const T_Uc* uc) { return uc ? uc->uid.name.name : "-"; }

std::string sha256_hex(const uint8_t* data, size_t n)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; i++) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// SHA-256 of width x height pixels at rows row_bytes apart, their rows back
// to back, with each pixel's top bit cleared when clear_top is set.
std::string picture_sha(const uint8_t* bits, int32_t width, int32_t height, int32_t row_bytes, bool clear_top)
{
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* r = bits + static_cast<size_t>(y) * static_cast<size_t>(row_bytes);
        for (int32_t x = 0; x < width * 2; x += 2) {
            rows.push_back(clear_top ? static_cast<uint8_t>(r[x] & 0x7F) : r[x]);
            rows.push_back(r[x + 1]);
        }
    }
    return sha256_hex(rows.data(), rows.size());
}

struct Screen {
    std::unique_ptr<SyntheticScreen> synthetic;
    // The content window's picture.
    int32_t width = 0, height = 0, row_bytes = 0;
    std::vector<uint8_t> picture;
    std::string status;
    FILE* save = nullptr;
    std::string last_snap;   // colon path of the last picture file written
};
Screen g_screen;

std::string feed()
{
    SyntheticScreen& s = *g_screen.synthetic;
    com_user_screen_newframe(s.bits.data(), s.width, s.height, s.row_bytes);
    return picture_sha(s.bits.data(), s.width, s.height, s.row_bytes, true);
}

bool number(const std::string& word, long lo, long hi, long* out)
{
    char* end = nullptr;
    const long v = strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

T_Uc* contact_of(const std::string& user)
{
    if (user.empty() || user.size() > kUNameMax) return nullptr;
    T_UName name{};
    com_uname_from_string(&name, user.c_str());
    return uc_db_active_get(g_myID.domain, &name);
}

std::string frame(const std::vector<std::string>& w)
{
    long width = 0, height = 0, seed = 0;
    if (!number(w[1], 1, kUpdMaxSide, &width) || !number(w[2], 1, kUpdMaxSide, &height) ||
        !number(w[3], 0, 0x7FFFFFFF, &seed))
        return "0";
    g_screen.synthetic = std::make_unique<SyntheticScreen>(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                           static_cast<uint32_t>(seed));
    return feed();
}

std::string watch(T_Uc* uc)
{
    char title[64], path[64];
    com_user_screen_path_from_uc(title, path, uc);
    return com_user_screen_path_load(path) == 1 && com_user_screen_source() == uc ? "1" : "0";
}

void save_record(char kind, const uint8_t* data, uint32_t n)
{
    if (g_screen.save == nullptr) return;
    const uint8_t head[5] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    fwrite(head, 1, sizeof head, g_screen.save);
    if (n) fwrite(data, 1, n, g_screen.save);
    fflush(g_screen.save);
}

std::string save_to(const std::string& path)
{
    if (g_screen.save) fclose(g_screen.save);
    g_screen.save = nullptr;
    if (path == "off") return "1";
    g_screen.save = fopen(path.c_str(), "wb");
    return g_screen.save ? "1" : "0";
}

std::string snap()
{
    const SyntheticScreen* s = g_screen.synthetic.get();
    if (s == nullptr) return "0";
    g_screen.last_snap.clear();
    com_user_screen_pix_to_file(s->bits.data(), s->width, s->height, s->row_bytes);
    HostPath hp{};
    if (g_screen.last_snap.empty() || host_file_path_from_colon(g_screen.last_snap.c_str(), &hp) != 0) return "0";
    return picture_sha(s->bits.data(), s->width, s->height, s->row_bytes, false) + " " + hp.posix;
}

std::string pix_open(const std::string& name)
{
    const size_t colon = g_screen.last_snap.rfind(':');
    if (colon == std::string::npos || name.empty() || name.find(':') != std::string::npos) return "-";
    const std::string path = g_screen.last_snap.substr(0, colon + 1) + name;
    return std::to_string(com_user_screen_file_to_pix(path.c_str()));
}

std::string ppx_state(T_Uc* uc)
{
    return std::to_string(uc->ppx_svc_provider) + " " + std::to_string(uc->ppx_svc_request) + " " +
           std::to_string(uc->st) + " " + std::to_string(uc->pst) + " " + std::to_string(uc->public_ep.address) + " " +
           std::to_string(uc->public_ep.port) + " " + std::to_string(uc->ppx_relay_id);
}

std::string ppx_relay(const std::string& account, const std::string& domain)
{
    long a = 0, d = 0;
    if (!number(account, 0, 0x7FFFFFFF, &a) || !number(domain, 0, 0x7FFFFFFF, &d)) return "0";
    T_PpxDst e{};
    if (!ppx_select_dst(static_cast<uint32_t>(a), static_cast<uint32_t>(d), &e)) return "-";
    char out[64];
    snprintf(out, sizeof out, "%u.%u.%u.%u %u %d", e.address >> 24, (e.address >> 16) & 255, (e.address >> 8) & 255,
             e.address & 255, e.port, e.key != 0 ? 1 : 0);
    return out;
}

// "-" stands for none on the command line.
const char* or_none(const std::string& word) { return word == "-" ? nullptr : word.c_str(); }

}  // namespace

// ---- The content window, as screen sharing calls it ----

bool av_OS_BR_GetBits(int32_t width, int32_t height, uint8_t** bits, int32_t* row_bytes)
{
    if (width <= 0 || height <= 0) return false;
    Screen& s = g_screen;
    if (s.width != width || s.height != height) {
        s.width = width;
        s.height = height;
        s.row_bytes = width * 2 + 6;   // rows with slack, as a surface has
        s.picture.assign(static_cast<size_t>(s.row_bytes) * static_cast<size_t>(height), 0);
    }
    *bits = s.picture.data();
    *row_bytes = s.row_bytes;
    return true;
}

void av_OS_BR_UpdateBits(int32_t)
{
    const Screen& s = g_screen;
    printf("event screen-picture %d %d %s\n", s.width, s.height,
           picture_sha(s.picture.data(), s.width, s.height, s.row_bytes, false).c_str());
}

void av_OS_BR_Menu_Insert(const char*, const char* path, int32_t select)
{
    printf("call av_OS_BR_Menu_Insert %s %d\n", path, select);
}

void av_OS_BR_SetStatus(const char* text)
{
    if (g_screen.status == text) return;
    g_screen.status = text;
    printf("call av_OS_BR_SetStatus %s\n", text[0] ? text : "\"\"");
}

void av_OS_BR_LoadFPath(const char* path) { g_screen.last_snap = path; }

void SendScreenSelection(int32_t)
{
    if (g_screen.synthetic) feed();
}

// ---- Taps ----

void tap_com_user_screen_proc_request(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                      const uint8_t* end)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    if (body <= end && static_cast<size_t>(end - body) >= st.length)
        save_record('S', data, static_cast<uint32_t>(body - data) + st.length);
    real_com_user_screen_proc_request(tc, msg, uc, data, end);
}

void tap_com_user_ppx_proc_request_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                       const uint8_t* end)
{
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(data, end, &st);
    const int type = body < end ? body[0] : -1;
    const int count = body + 1 < end ? body[1] : -1;
    printf("call com_user_ppx_proc_request_ppx %s %d %d\n", name_of(uc), type, count);
    real_com_user_ppx_proc_request_ppx(tc, msg, uc, data, end);
}

void tap_com_user_ppx_proc_reply(T_Uc* uc, const T_ComSt* st, const uint8_t* body, const uint8_t* end)
{
    real_com_user_ppx_proc_reply(uc, st, body, end);
    printf("call com_user_ppx_proc_reply %s %d %d\n", name_of(uc), body < end ? body[0] : -1,
           body + 1 < end ? body[1] : -1);
}

void tap_com_user_ppx_proc_accept(T_Uc* uc)
{
    printf("call com_user_ppx_proc_accept %s\n", name_of(uc));
    real_com_user_ppx_proc_accept(uc);
}

void tap_com_user_ppx_proc_connect_ppx(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc, const uint8_t* data,
                                       const uint8_t* end)
{
    printf("call com_user_ppx_proc_connect_ppx %s\n", name_of(uc));
    real_com_user_ppx_proc_connect_ppx(tc, msg, uc, data, end);
}

int32_t tap_com_user_ppx_proc_logon(T_Uc* uc, const uint8_t* data, const uint8_t* end, uint8_t* reply,
                                    uint32_t size)
{
    const int32_t n = real_com_user_ppx_proc_logon(uc, data, end, reply, size);
    // The proxy's side (data set): whether a nested 59 was answered.
    if (data) printf("call com_user_ppx_proc_logon %s %d\n", name_of(uc), n);
    return n;
}

bool tap_com_user_ppx_accept_ppx_client(T_Uc* uc, const char* name, const uint8_t* code)
{
    const bool ok = real_com_user_ppx_accept_ppx_client(uc, name, code);
    printf("call com_user_ppx_accept_ppx_client %s %d\n", name_of(uc), ok ? 1 : 0);
    return ok;
}

bool tap_com_user_ppx_connect_uc(T_Uc* uc, T_TtpEp* ep)
{
    const bool via = real_com_user_ppx_connect_uc(uc, ep);
    if (via) printf("call com_user_ppx_connect_uc %s %u\n", name_of(uc), ep->port);
    return via;
}

void tap_com_user_ppx_timeout(T_Uc* uc)
{
    printf("call com_user_ppx_timeout %s %d\n", name_of(uc), uc->ppx_svc_provider);
    real_com_user_ppx_timeout(uc);
}

// ---- Commands ----

bool driver_screen_command(const std::vector<std::string>& w, std::string* out)
{
    const std::string& c = w[0];
    const size_t n = w.size();
    if (c == "share" && n == 2 && (w[1] == "on" || w[1] == "off")) {
        com_user_screen_continuous_set(w[1] == "on");
        *out = "1";
    } else if (c == "frame" && n == 4) {
        *out = frame(w);
    } else if (c == "change" && n == 2) {
        long percent = 0;
        if (g_screen.synthetic && number(w[1], 0, 100, &percent)) {
            g_screen.synthetic->change(static_cast<int32_t>(percent));
            *out = feed();
        } else {
            *out = "0";
        }
    } else if (c == "screen-reset" && n == 1) {
        com_user_screen_reset_recv();
        save_record('R', nullptr, 0);
        *out = "1";
    } else if (c == "screen-save" && n == 2) {
        *out = save_to(w[1]);
    } else if (c == "snap" && n == 1) {
        *out = snap();
    } else if (c == "pix-open" && n == 2) {
        *out = pix_open(w[1]);
    } else if (c == "proxy-default" && n == 3) {
        com_user_ppx_set_default(or_none(w[1]), or_none(w[2]));
        *out = "1";
    } else if (c == "proxy-pass" && n == 2) {
        com_user_ppx_access_password_set(or_none(w[1]));
        *out = "1";
    } else if (c == "ppx-relay" && n == 3) {
        *out = ppx_relay(w[1], w[2]);
    } else if (c == "ppx-key" && n == 1) {
        char key[16];
        snprintf(key, sizeof key, "%08x", ppx_local_key());
        *out = key;
    } else if (c == "ppx-find" && n == 2 && w[1] == "-") {
        *out = std::to_string(com_user_ppx_find(nullptr));
    } else if ((c == "screen-watch" || c == "ppx-state" || c == "ppx-find") && n == 2) {
        T_Uc* uc = contact_of(w[1]);
        if (uc == nullptr) *out = "0";
        else if (c == "screen-watch") *out = watch(uc);
        else if (c == "ppx-find") *out = std::to_string(com_user_ppx_find(uc));
        else *out = ppx_state(uc);
    } else {
        return false;
    }
    return true;
}

// The content window's idle pass paces the updates.
void driver_screen_maint() { com_user_screen_update_idle(); }

void driver_screen_close()
{
    save_to("off");
    g_screen.synthetic.reset();
}
