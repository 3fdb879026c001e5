// Rotating buffers behind fs8 and com_format_ep. The callers are the main
// thread; the slot counters are atomic all the same so that a stray call
// from another thread costs a shared slot at worst, never a torn counter.
#include "platform/log_text.h"

#include <atomic>
#include <cstdio>

static char g_fs8_buf[8][64];
static std::atomic<unsigned> g_fs8_next{0};
static char g_ep_buf[4][32];
static std::atomic<unsigned> g_ep_next{0};

const char* fs8(const char* text)
{
    char* out = g_fs8_buf[g_fs8_next.fetch_add(1, std::memory_order_relaxed) % 8];
    int n = 0;
    // Anything that could end, garble or confuse a log line becomes "*".
    for (; text != nullptr && n < 63 && text[n] != '\0'; n++) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        bool bad = c < 0x20 || c > 0x7E || c == '"' || c == '%' || c == '\'' || c == '^' || c == '`';
        out[n] = bad ? '*' : static_cast<char>(c);
    }
    out[n] = '\0';
    return out;
}

const char* com_format_ep(const T_TtpEp* ep)
{
    char* out = g_ep_buf[g_ep_next.fetch_add(1, std::memory_order_relaxed) % 4];
    uint32_t a = ep != nullptr ? ep->address : 0;
    unsigned port = ep != nullptr ? ep->port : 0;
    snprintf(out, 32, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, port);
    return out;
}
