// Feeds arbitrary bytes to the readers of screen sharing and the peer
// proxy: the screen statements (44, 45, 46) to a contact that already holds
// a decoder, an update straight to a decoder, a screen picture file, and
// statement 59 requests and replies. The first byte picks the reader; the
// rest is the input, in a buffer of exactly its size. Each statement must be
// answered at most once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/uc_calls.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "session/later_calls.h"
#include "session/peer_proxy.h"
#include "session/screen_coder.h"
#include "session/screen_file.h"
#include "session/screen_share.h"
#include "session/user_statements.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/relay_fakes.h"
#include "tests/support/session/screen_fakes.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

HostFileTestRoot& root()
{
    static HostFileTestRoot r;
    return r;
}

// A statement 44 that opens a 64 x 48 stream of id 1 at version 0.
void open_decoder(T_ComTtpTc* tc, T_TtpMsg* msg, T_Uc* uc)
{
    uint8_t h[kStHeader + kScrHeader] = {kUserSt_ScreenHeader, 0, 0, kScrHeader};
    be_put32(h + 4, 1);
    h[12] = kScrType_New;
    h[13] = kScrFormat16;
    be_put16(h + 14, 48);
    be_put16(h + 16, 64);
    com_user_screen_proc_request(tc, msg, uc, h, h + sizeof h);
}

// Walks the input as statements, as the dispatcher hands them over.
void screen_statements(const uint8_t* p, const uint8_t* end)
{
    T_Uc uc{};
    uc.st = kUcst_Connected;
    T_ComTtpTc tc{};
    tc.cid = 5;
    uc.tc = &tc;
    T_TtpMsg msg{};
    open_decoder(&tc, &msg, &uc);
    while (p < end) {
        const size_t before = core_fake::replies.size();
        const size_t left = static_cast<size_t>(end - p);
        const size_t n = left >= kStHeader ? kStHeader + be_get16(p + 2) : left;
        const uint8_t* stop = n < left ? p + n : end;
        uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(stop - p) + 1));
        memcpy(copy, p, static_cast<size_t>(stop - p));
        com_user_screen_proc_request(&tc, &msg, &uc, copy, copy + (stop - p));
        free(copy);
        if (core_fake::replies.size() > before + 1) abort();
        p = stop;
    }
    com_user_screen_delete_uc(&uc);
}

// An update straight to a decoder: width and height (at most 255 each),
// the map's length, then compressed data and map.
void decode(const uint8_t* p, const uint8_t* end)
{
    if (end - p < 3) return;
    const int32_t w = p[0], h = p[1];
    uint32_t map_length = p[2];
    p += 3;
    T_Upd* d = UPD_New(1, w, h);
    if (d == nullptr) abort();
    const uint32_t n = static_cast<uint32_t>(end - p);
    if (map_length > n) map_length = n;
    if (map_length > d->map_capacity) map_length = d->map_capacity;
    uint32_t comp = n - map_length;
    if (comp > d->data_capacity) comp = d->data_capacity;
    memcpy(d->data, p, comp);
    memcpy(d->map, p + (n - map_length), map_length);
    d->data_got = comp;
    d->map_got = map_length;
    uint8_t* picture = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 2 + 1));
    UPD_Decode(d, picture, w, h, w * 2);
    free(picture);
    UPD_Delete(d);
}

void picture_file(const uint8_t* p, const uint8_t* end)
{
    const std::string file = root().data() + "/in.dkm";
    FILE* f = fopen(file.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(p, 1, static_cast<size_t>(end - p), f);
    fclose(f);
    com_user_screen_file_to_pix("Dornak:in.dkm");
}

// Statement 59's body at the proxy and at the client; the proxy's answer
// must fit its buffer.
void proxy_statement(bool at_proxy, const uint8_t* p, const uint8_t* end)
{
    T_Uc peer{};
    peer.st = kUcst_Connected;
    peer.public_ep = {0x01020304, 9940, 0};
    T_ComSt st{kUserSt_PpxRequest, 0, static_cast<uint16_t>(end - p)};
    if (!at_proxy) {
        com_user_ppx_proc_reply(&peer, &st, p, end);
        return;
    }
    uint8_t reply[8 + 255 * 24 + kStHeader];
    uint8_t* r = com_user_ppx_proc_request(&peer, &st, p, end, reply, reply + sizeof reply);
    if (r < reply || r > reply + sizeof reply) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        log_set_sink(quiet);
        root();
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    screen_fake::reset();
    core_fake::reset_ttp();
    const size_t n = size - 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(buf, data + 1, n);
    relay_fake::reset();
    switch (data[0] % 5) {
    case 0: screen_statements(buf, buf + n); break;
    case 1: decode(buf, buf + n); break;
    case 2: picture_file(buf, buf + n); break;
    case 3: proxy_statement(true, buf, buf + n); break;
    default: proxy_statement(false, buf, buf + n); break;
    }
    free(buf);
    com_user_screen_shutdown();
    core_fake::reset_ttp();
    return 0;
}
