// What the network code needs of the machine besides the socket: the local
// IPv4 address (of the interface that carries the default route, else the
// first interface that is up and not loopback), the Ethernet hardware address
// of the first active Ethernet interface, and the scheduling of the calling
// thread. Any thread may call these; none keeps state.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/net_calls.h"

// Name of the interface that carries the default route, from the kernel's
// routing table; false when there is none.
static bool default_route_ifname(char out[IF_NAMESIZE])
{
    FILE* f = fopen("/proc/net/route", "r");
    if (!f) return false;
    char line[256];
    bool found = false;
    if (!fgets(line, sizeof line, f)) {  // column titles
        fclose(f);
        return false;
    }
    while (!found && fgets(line, sizeof line, f)) {
        // Interface names have at most IF_NAMESIZE - 1 characters; a longer
        // one leaves the line unparsed.
        char name[IF_NAMESIZE] = {0};
        unsigned dest = 1, mask = 1;
        if (sscanf(line, "%15s %x %*x %*x %*d %*d %*d %x", name, &dest, &mask) == 3 &&
            dest == 0 && mask == 0) {
            snprintf(out, IF_NAMESIZE, "%s", name);
            found = true;
        }
    }
    fclose(f);
    return found;
}

uint32_t UDP_Local_IPAddr()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    char route_if[IF_NAMESIZE] = {0};
    const bool have_route = default_route_ifname(route_if);
    uint32_t first = 0, routed = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (!first) first = a;
        if (have_route && !routed && strcmp(i->ifa_name, route_if) == 0) routed = a;
    }
    freeifaddrs(list);
    return routed ? routed : first;
}

int32_t UDP_Get_Local_IP(uint32_t* address, int32_t* count)
{
    *address = UDP_Local_IPAddr();
    *count = 1;
    return 0;
}

bool Addr_GetMAC(uint8_t out[6])
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
        static const uint8_t zero[6] = {0};
        if (memcmp(ll->sll_addr, zero, 6) == 0) continue;
        memcpy(out, ll->sll_addr, 6);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

void get_thread_p()
{
    int policy = 0;
    sched_param p{};
    if (pthread_getschedparam(pthread_self(), &policy, &p) != 0) return;
    if (policy == SCHED_FIFO) ttp_os_log("FIFO policy priority %d\n", p.sched_priority);
    if (policy == SCHED_RR) ttp_os_log("RR policy priority %d\n", p.sched_priority);
}

int32_t set_thread_priority(int policy, int priority)
{
    sched_param p{};
    p.sched_priority = priority;
    // Without the right (CAP_SYS_NICE or an rtprio limit) this fails and the
    // thread keeps its normal priority.
    if (pthread_setschedparam(pthread_self(), policy, &p) != 0) {
        ttp_os_log("Set thread priority failed\n");
        return -1;
    }
    ttp_os_log("Set thread priority %d %d\n", policy, priority);
    return 0;
}

static const uint64_t kSchedFlagResetOnFork = 0x01;

int32_t set_thread_slice(uint32_t slice_us)
{
    T_SchedAttr a{};
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) {
        ttp_os_log("Set thread slice failed\n");
        return -1;
    }
    if (a.sched_policy != SCHED_OTHER && a.sched_policy != SCHED_BATCH) return -1;
    a.size = sizeof a;
    a.sched_flags &= kSchedFlagResetOnFork;
    a.sched_runtime = uint64_t{slice_us} * 1000;
    if (syscall(SYS_sched_setattr, 0, &a, 0) != 0) {
        ttp_os_log("Set thread slice failed\n");
        return -1;
    }
    return 0;
}
