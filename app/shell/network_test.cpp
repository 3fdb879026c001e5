#include "app/shell/network.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/shell_test_env.h"
#include "core/com_settings_files.h"
#include "media/media_glue.h"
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

}  // namespace
