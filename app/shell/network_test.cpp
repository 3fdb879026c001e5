#include "app/shell/network.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "app/shell/shell_test_env.h"
#include "core/com_settings_files.h"
#include "media/media_glue.h"
#include "net/udp_socket.h"
#include "platform/client_folders.h"
#include "platform/timebase.h"

namespace {

// The media start-up record's port: the network settings' port, where 1
// picks one from 49152 to 65535, and the configuration file's local_port in
// place of either when it is set; capacities of 0 are 1500.
TEST_F(ShellTest, TheStartRecordTakesItsPortFromTheSettingsOrTheConfigurationFile)
{
    OT_Init();
    ttp_os_init();
    com_set_clt_data_path("Dornak Data", "com");
    struct Case {
        const char* what;
        uint16_t settings_port;
        const char* config;   // null: no configuration file
        uint16_t low, high;
    } cases[] = {
        {"settings port", 7000, nullptr, 7000, 7000},
        {"random", 1, nullptr, 49152, 65535},
        {"local_port wins", 7000, "local_port=5000\n", 5000, 5000},
        {"local_port wins over random", 1, "local_port=5000\n", 5000, 5000},
        {"local_port 0 leaves the settings", 7000, "local_port=0\n", 7000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com_ns_write(0, 2000, c.settings_port);
        const std::string cfg = root.data() + "/config.dkm";
        std::remove(cfg.c_str());
        if (c.config) std::ofstream(cfg) << c.config;
        T_VtRfpInit r{};
        av_Network_StartRecord(&r);
        EXPECT_EQ(r.option, 0u);
        EXPECT_GE(r.port, c.low);
        EXPECT_LE(r.port, c.high);
        EXPECT_EQ(r.send_kbps, 1500);
        EXPECT_EQ(r.recv_kbps, 2000);
    }
    ttp_os_shutdown();
}

// A UDP socket holding a port on every address (as another program would);
// port 0 takes any free one.
struct HeldPort {
    int fd = -1;
    uint16_t port = 0;
    explicit HeldPort(uint16_t wanted)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted);
        socklen_t len = sizeof a;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort()
    {
        if (fd >= 0) close(fd);
    }
};

// A second copy on the same machine finds its port held by the first and
// takes the next free one; a free port, and a low one (the engine's 9940),
// are taken as they are.
TEST(NetworkPort, APortInUseGivesWayToTheNextFreeOne)
{
    // Two held ports in a row, so that the choice must look past both.
    std::unique_ptr<HeldPort> first, second;
    for (int i = 0; i < 20 && !second; ++i) {
        first = std::make_unique<HeldPort>(0);
        ASSERT_NE(first->port, 0);
        if (first->port >= 0xFFF0) continue;
        second = std::make_unique<HeldPort>(static_cast<uint16_t>(first->port + 1));
        if (second->port == 0) second.reset();
    }
    ASSERT_TRUE(second) << "no two free ports in a row";
    const uint16_t chosen = av_Network_ChoosePort(first->port);
    EXPECT_GT(chosen, second->port);
    EXPECT_LT(chosen, first->port + 32);
    EXPECT_TRUE(udp_port_bindable(chosen));
    for (uint16_t p = static_cast<uint16_t>(second->port + 1); p < chosen; ++p)
        EXPECT_FALSE(udp_port_bindable(p)) << p << " was free and passed over";

    uint16_t free_port = 0;
    {
        HeldPort probe(0);
        free_port = probe.port;
    }
    EXPECT_EQ(av_Network_ChoosePort(free_port), free_port);
    EXPECT_EQ(av_Network_ChoosePort(80), av_Network_ChoosePort(9940));
}

}  // namespace
