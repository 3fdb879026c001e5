// dornak: the desktop program. Until the application shell exists it starts
// the layers that are built (time base, generators, the data folders, the
// UDP socket with its receive thread), proves the socket by sending itself
// one datagram, shuts everything down again, and says what it does not do yet.
// It answers --help and --version; anything else on the command line is
// refused with the usage (status 2). A place for the folders that cannot be
// had, or no UDP port, ends it with status 1 and the reason on stderr.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/sec_hash.h"
#include "host/file_root.h"
#include "host/wake.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "platform/timebase.h"

static constexpr uint16_t kDefaultPort = 9940;
static constexpr uint32_t kLoopback = 0x7F000001;

static uint8_t g_main_buffer[1500];            // receive thread only
static std::atomic<int32_t> g_main_received{0};

static void main_read_begin(void*, void** handle, uint8_t** buffer, uint32_t* size)
{
    *handle = g_main_buffer;
    *buffer = g_main_buffer;
    *size = sizeof g_main_buffer;
}

static void main_read_complete(void*, int32_t length, uint32_t address, uint16_t port, int32_t)
{
    if (length <= 0)
        return;
    ttp_os_log("UDP received %d bytes from %d.%d.%d.%d:%d\n", length, address >> 24,
               (address >> 16) & 255, (address >> 8) & 255, address & 255, port);
    g_main_received.store(length, std::memory_order_release);
    host_wake_signal();
}

static int32_t main_periodic(void*) { return 100; }

// The usual port, else one the kernel picks among the free ones (as the
// network settings' "random" choice does). Null when neither can be opened;
// why says what each try met.
static T_UdpStream* main_open_socket(uint16_t* port, std::string* why)
{
    for (uint16_t want : {kDefaultPort, uint16_t{0}}) {
        *port = want;
        errno = 0;
        T_UdpStream* s = UDP_OpenStream(0, port, nullptr, main_read_begin, main_read_complete,
                                        main_periodic);
        if (s)
            return s;
        const int err = errno;
        *why += want ? "port " + std::to_string(want) : std::string("; a port chosen by the system");
        *why += std::string(": ") + (err ? strerror(err) : "cannot be opened");
    }
    return nullptr;
}

static const char kUsage[] =
    "Usage: dornak [--help | --version]\n"
    "Starts the Dornak client.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment: DORNAK_HOME (an absolute folder) holds the data folder;\n"
    "else $XDG_DATA_HOME/dornak, else $HOME/.local/share/dornak. Preferences\n"
    "go to $XDG_CONFIG_HOME/dornak, else $HOME/.config/dornak.\n";

// 0 to go on; otherwise the exit status plus one (the options were answered
// or refused here).
static int main_options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 1;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("dornak %s\n", DORNAK_VERSION);
            return 1;
        }
        fprintf(stderr, "dornak: unknown option \"%s\"\n%s", argv[i], kUsage);
        return 3;
    }
    return 0;
}

static int main_fail(const std::string& why)
{
    fprintf(stderr, "dornak: %s\n", why.c_str());
    return 1;
}

int main(int argc, char** argv)
{
    if (int answered = main_options(argc, argv))
        return answered - 1;
    // Checked before anything starts, so a refused environment leaves
    // nothing behind.
    if (host_file_root_from_env() != 0)
        return main_fail(host_file_root_problem());

    OT_Init();
    ttp_os_init();
    sec_init(ttp_random() | (static_cast<uint32_t>(ttp_random()) << 16), ttp_os_time());
    ttp_os_log("Dornak starting\n");
    ttp_os_log("Data folder %s\n", host_file_volume_root(kHostVolData));
    int status = 0;
    if (!host_wake_init()) {
        status = main_fail(std::string("the main thread's wake-up cannot be made: ") + strerror(errno));
        sec_shutdown();
        return status;
    }

    UDP_Init();
    uint16_t port = 0;
    std::string why;
    T_UdpStream* stream = main_open_socket(&port, &why);
    if (!stream) {
        status = main_fail("no UDP port can be opened: " + why);
    } else {
        ttp_os_log("UDP port %d open, receive thread running\n", port);
        static const char hello[] = "dornak self-test";
        UDP_Write_Sync(stream, reinterpret_cast<const uint8_t*>(hello), sizeof hello - 1,
                       kLoopback, port);
        for (int i = 0; i < 10 && g_main_received.load(std::memory_order_acquire) == 0; ++i)
            host_wake_wait(100);
        if (g_main_received.load(std::memory_order_acquire) == 0)
            status = main_fail("the datagram sent to ourselves on port " + std::to_string(port) +
                               " did not arrive");
        UDP_CloseStreamBegin(stream);
        UDP_CloseStream(stream);
    }
    UDP_Shutdown();

    if (status == 0)
        ttp_os_log("Dornak has no windows, logon, calls, media or servers yet; it stops here\n");
    sec_shutdown();
    host_wake_shutdown();
    ttp_os_shutdown();
    return status;
}
