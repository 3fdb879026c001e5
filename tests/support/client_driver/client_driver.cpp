// A test-only client: one real core per process, with its main loop, its own
// data folder (DORNAK_HOME) and a UDP socket at the port given on the
// command line (0: any; the port in use is the first line printed), bound
// to the address given (a dotted IPv4 address; without one, every address,
// and the client's own address is 127.0.0.1).
// End-to-end tests start it as a child, write commands on its standard
// input and read its standard output: one line per call of the core into
// the layers above ("call <name> <key arguments>"), one per command's
// result ("result <command> <value> ...") and one whenever a ticket comes or
// goes, a batch run starts or ends, a contact enters the Log or a watched
// contact's presence changes ("event ..."). Above the core run the real
// peer sessions and address book with the contacts database on files in the
// driver's folder (driver_ab_commands.cpp, driver_session_commands.cpp);
// beside them runs the real media glue on the real media flow engine, whose
// one stream also carries the transport, as in the program; the windows,
// sounds, video and audio paths beside the sessions and the glue are their
// recording fakes, and the shell, dialogs and chat windows the core's, which
// give the thinnest real answers where the core needs one (the 'COMP' record
// in a file). The log goes to standard error. Never linked into the program.
//
//   client_driver <port> [<address>]
//
// With DORNAK_DRIVER_DROP_FROM set to dotted addresses (comma-separated),
// the socket drops every datagram from those addresses, so that a test can
// cut two drivers off from each other while both still reach a third.
//
// Commands (one a line): id, uds_at, logon, state, quit
// (driver_commands.cpp), the directory service's operations: tickets,
// passwords, profile pages, provisional users, administrator requests,
// batch files and account lists (driver_uds_commands.cpp); call set-up with
// check-ticket (driver_cim_commands.cpp); the place directory's requests
// (driver_cds_commands.cpp); the address book's input line and folders
// (driver_ab_commands.cpp); the Places tab: its page, buttons, clicks,
// paths and place dialogs (driver_places_commands.cpp); calls between two
// drivers (driver_session_commands.cpp); audio/video messages, chat lines
// and configuration-document requests (driver_avm_commands.cpp); screen
// sharing from a synthetic screen, screen picture files and the peer proxy
// (driver_screen_commands.cpp); chat, icons, key frames, banners, audio,
// caps, encryption and stream masks over the media glue
// (driver_media_commands.cpp).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com_life.h"
#include "media/media_glue.h"
#include "net/impair.h"
#include "net/pio_streams.h"
#include "net/rfp_engine.h"
#include "net/udp_socket.h"
#include "platform/timebase.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "tests/support/client_driver/driver_commands.h"
#include "tests/support/core/core_fakes.h"

namespace {

// Lines from standard input, split as they arrive.
struct Input {
    std::string pending;
    bool closed = false;
};

bool read_input(Input* in)
{
    char buf[1024];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        in->closed = true;
        return false;
    }
    in->pending.append(buf, static_cast<size_t>(n));
    return true;
}

// The socket layer and time base, before the engine's stream opens: the
// node's address is 127.0.0.1 with its stream bound to every address, or
// the given address (host order) with the stream bound to it alone.
void node_init(uint32_t address)
{
    g_driver_wake = eventfd(0, EFD_NONBLOCK);
    OT_Init();
    udp_set_read_priority(0);
    udp_set_bind_address(address);
    UDP_Init();
    PIO_Init(address ? address : kPIO_Loopback);
}

// The drop rules of DORNAK_DRIVER_DROP_FROM; false for an address that is
// not one, or more than the filter holds.
bool drop_rules()
{
    const char* list = getenv("DORNAK_DRIVER_DROP_FROM");
    if (list == nullptr || list[0] == '\0') return true;
    static const T_UdpImpair no_impairment{};
    udp_impair_set(&no_impairment);
    std::string rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string one = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        in_addr a{};
        if (inet_pton(AF_INET, one.c_str(), &a) != 1 || !udp_impair_drop_from(ntohl(a.s_addr), 0)) return false;
    }
    return true;
}

}  // namespace

void driver_wait(int ms)
{
    pollfd p{g_driver_wake, POLLIN, 0};
    poll(&p, 1, ms);
    uint64_t v;
    (void)!read(g_driver_wake, &v, sizeof v);
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: client_driver <port> [<address>]\n");
        return 2;
    }
    char* end = nullptr;
    long want = strtol(argv[1], &end, 10);
    if (*end != '\0' || want < 0 || want > 65535) return 2;
    in_addr bind_to{};
    if (argc == 3 && inet_pton(AF_INET, argv[2], &bind_to) != 1) return 2;
    if (!drop_rules()) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // No display: the message dialogs open on Qt's offscreen platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    node_init(ntohl(bind_to.s_addr));
    core_fake::reset();
    core_fake::on_call = [](const std::string& line) { printf("call %s\n", line.c_str()); };
    // The party pool, which the media glue's receive side reaches.
    av_CM_cP_Initialize();
    // The engine's tables, then the core with the transport and the media
    // glue, then the stream: from its opening on, the receive thread hands
    // every tunnelled datagram to the transport and every media record to
    // the glue.
    if (RFP_Init_Tables(kRFP_DefaultPort) != 0 || !com_init()) {
        printf("result start 0\n");
        return 3;
    }
    VT_RFP_Init_Glue(nullptr);
    // DK_DRIVER_IMPAIR="<seed> <drop> <delay> <delay min ms> <delay max ms>"
    // (per mille) impairs what this driver's socket receives.
    if (const char* impair = getenv("DK_DRIVER_IMPAIR")) {
        unsigned seed = 0, drop = 0, delay = 0, lo = 0, hi = 0;
        if (sscanf(impair, "%u %u %u %u %u", &seed, &drop, &delay, &lo, &hi) == 5) {
            T_UdpImpair setting{seed, static_cast<uint16_t>(drop), 0, 0, static_cast<uint16_t>(delay),
                                static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)};
            udp_impair_set(&setting);
        }
    }
    uint16_t port = static_cast<uint16_t>(want);
    if (RFP_Init_Stream(&port) != 0) {
        printf("result start 0\n");
        return 4;
    }
    VT_RFP_Init_Port();
    // Call control once the stream is open, as the program's start-up has
    // it: its own media endpoint is the socket's, which the local source's
    // announcements and a self recording's loop-back request name.
    CC_Init(nullptr);
    printf("result start 1 %u\n", port);

    Input in;
    for (;;) {
        VT_RFP_Maint();   // the core's maintenance is part of it
        driver_maint();
        size_t nl;
        while ((nl = in.pending.find('\n')) != std::string::npos) {
            std::string line = in.pending.substr(0, nl);
            in.pending.erase(0, nl + 1);
            if (driver_command(line) == kDriverQuit) {
                VT_RFP_Shutdown();
                return 0;
            }
        }
        if (in.closed) {
            driver_command("quit");
            VT_RFP_Shutdown();
            return 0;
        }
        pollfd p[2] = {{g_driver_wake, POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(p, 2, 20);   // the transport's timers want a pass at least this often
        uint64_t v;
        (void)!read(g_driver_wake, &v, sizeof v);
        if (n > 0 && (p[1].revents & (POLLIN | POLLHUP))) read_input(&in);
    }
}
