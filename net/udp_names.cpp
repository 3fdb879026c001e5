// Dotted IPv4 addresses and host-name lookups. A lookup that needs the name
// service runs getaddrinfo on a short detached thread of its own, which
// writes only a job record it shares with the caller by reference count; the
// caller's poll (main thread) copies the finished address into the caller's
// record. So a caller may give up its record while the thread still runs.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "net/udp_socket.h"
#include "platform/log.h"

struct T_UdpLookupJob {
    std::atomic<int32_t> refs{2};  // the lookup thread and the caller's record
    std::atomic<uint8_t> done{0};  // stored after address (release)
    uint32_t address = 0;
    char name[128] = {0};
};

static const uint32_t kUDP_LookupFailed = 0xFFFFFFFFu;
static std::atomic<void (*)()> g_lookup_finished{nullptr};  // tests only

void udp_set_lookup_finished(void (*fn)()) { g_lookup_finished.store(fn, std::memory_order_release); }

static void lookup_release(T_UdpLookupJob* job)
{
    if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete job;
}

static bool parse_decimal(const char*& p, uint32_t limit, uint32_t* value)
{
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        if (v > limit) return false;
        ++p;
    }
    *value = v;
    return true;
}

bool DNS_DotNotationToIP(const char* text, uint32_t* address, uint16_t* port)
{
    const char* p = text;
    uint32_t a = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (*p != '.') return false;
            ++p;
        }
        uint32_t v = 0;  // an empty group counts as 0
        if (!parse_decimal(p, 255, &v)) return false;
        a = (a << 8) | v;
    }
    uint32_t pt = 0;
    if (*p == ':') {
        ++p;
        if (!parse_decimal(p, 65535, &pt)) return false;
    }
    if (*p != '\0' && *p != ' ') return false;
    *address = a;
    *port = static_cast<uint16_t>(pt);
    return true;
}

static void UDP_DNS(T_UdpLookupJob* job)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    uint32_t a = kUDP_LookupFailed;
    if (getaddrinfo(job->name, nullptr, &hints, &res) == 0 && res) {
        for (addrinfo* r = res; r; r = r->ai_next) {
            if (r->ai_family == AF_INET && r->ai_addr) {
                a = ntohl(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
                break;
            }
        }
    }
    if (res) freeaddrinfo(res);
    job->address = a;
    job->done.store(1, std::memory_order_release);
    lookup_release(job);
    if (void (*fn)() = g_lookup_finished.load(std::memory_order_acquire)) fn();
}

bool UDP_Resolve_Addr(const char* text, T_UdpLookup* record)
{
    UDP_Resolve_Addr_Cancel(record);
    record->done = 0;
    record->address = 0;
    record->port = 0;
    record->numeric = 0;
    record->name[0] = '\0';
    size_t n = 0;
    const char* p = text;
    while (*p && *p != ':' && n < sizeof record->name - 1) record->name[n++] = *p++;
    record->name[n] = '\0';
    while (*p && *p != ':') ++p;  // a longer name is cut
    if (*p == ':') {
        ++p;
        uint32_t port = 0;
        if (!parse_decimal(p, 65535, &port)) return false;
        record->port = static_cast<uint16_t>(port);
    }
    uint32_t a = 0;
    uint16_t ignored = 0;
    if (DNS_DotNotationToIP(record->name, &a, &ignored)) {
        record->address = a;
        record->numeric = 1;
        record->done = 1;
        return true;
    }
    auto* job = new (std::nothrow) T_UdpLookupJob;
    if (!job) return false;
    memcpy(job->name, record->name, sizeof job->name);
    try {
        std::thread(UDP_DNS, job).detach();
    } catch (...) {
        delete job;
        return false;
    }
    record->job = job;
    return true;
}

void UDP_Resolve_Addr_Cont(T_UdpLookup* record)
{
    T_UdpLookupJob* job = record->job;
    if (!job || !job->done.load(std::memory_order_acquire)) return;
    record->address = job->address;
    record->done = 1;
    record->job = nullptr;
    lookup_release(job);
}

void UDP_Resolve_Addr_Cancel(T_UdpLookup* record)
{
    if (!record->job) return;
    lookup_release(record->job);
    record->job = nullptr;
}
