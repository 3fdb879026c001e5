// Settings files: the data-usage counters carry whole MiB out of their
// remainders and Python's struct reads the file as ten big-endian words;
// the network settings' default rule and their layout ('>3IH2x'); the
// 'COMP' record keeps the machine identifier at its offset.
#include "core/com_settings_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com_machine_id.h"
#include "host/clock.h"
#include "host/file_test_root.h"
#include "platform/bytes.h"
#include "platform/client_folders.h"
#include "platform/small_files.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/platform/run_command.h"

namespace {

uint32_t g_sent, g_recv;
void counts(uint32_t* s, uint32_t* r)
{
    *s = g_sent;
    *r = g_recv;
}

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset();
        com_set_clt_data_path("Dornak Data", "com");
        host_clock_fake_on(0);
        host_clock_fake_calendar(1700000000);
        g_sent = 0xFFFFFF00u;   // the socket's counters wrap
        g_recv = 5;
        com_ndu_set_counts(counts);
    }
    void TearDown() override
    {
        com_ndu_set_counts(nullptr);
        host_clock_fake_off();
    }
    // The file as big-endian words, read here (Python checks the last state).
    std::string words(const std::string& file, int n)
    {
        uint8_t b[64] = {};
        int32_t got = com_cfg_file_read(file.c_str(), b, 4 * n);
        std::string out = std::to_string(got);
        for (int i = 0; i < n; i++) out += " " + std::to_string(be_get32(b + 4 * i));
        return out;
    }
    std::string py(const std::string& file, const std::string& format)
    {
        std::string path = root.data() + "/Dornak Data/com/settings/" + file;
        return run_command("python3 -c \"import struct;print(*struct.unpack('" + format + "',open('" + path +
                           "','rb').read()))\"");
    }
    HostFileTestRoot root;
};

TEST_F(SettingsFiles, DataUsageCarriesWholeMiBAndIsReadByPython)
{
    com_ndu_init();   // no file: a fresh start
    uint32_t start = g_ndu.start_time;
    g_sent += 3 * 1048576 + 100;
    g_recv += 1048575;
    com_ndu_update(1);
    g_recv += 2;      // the remainder passes a whole MiB
    host_clock_fake_advance(59000);
    com_ndu_maint(g_ndu.last_update + 59);
    EXPECT_EQ(words("data_usage", 10), "40 0 " + std::to_string(start) + " 3 100 0 1048575 3 100 0 1048575");
    com_ndu_maint(g_ndu.last_update + 60);
    EXPECT_EQ(words("data_usage", 10), "40 0 " + std::to_string(start) + " 3 100 1 1 3 100 1 1");

    // A new run goes on from the file.
    com_ndu_init();
    EXPECT_EQ(g_ndu.start_time, start);
    g_sent += 1048476;
    com_ndu_shutdown();
    EXPECT_EQ(py("data_usage", ">10I"), "0 " + std::to_string(start) + " 4 0 1 1 4 0 1 1");
}

TEST_F(SettingsFiles, NetworkSettingsDefaultBandAndLayout)
{
    uint32_t a = 9, b = 9;
    uint16_t port = 9;
    EXPECT_EQ(com_ns_read(&a, &b, &port), 1);   // missing: zeros
    EXPECT_EQ(a + b + port, 0u);

    // Never saved by the dialog: a capacity from 400 to 1499 reads as 1500.
    uint8_t raw[16] = {0, 0, 0, 0, 0, 0, 3, 0x20, 0, 0, 1, 0x8F, 0x26, 0xDA, 0xAB, 0xCD};
    ASSERT_EQ(com_cfg_file_write("net_settings", raw, 16), 1);
    com_ns_read(&a, &b, &port);
    EXPECT_EQ(a, 1500u);   // 800
    EXPECT_EQ(b, 399u);
    EXPECT_EQ(port, 0x26DA);

    // Saved by the dialog: read as written; the last two bytes are kept.
    com_ns_write(800, 2000, 1);
    EXPECT_EQ(py("net_settings", ">3IH2x"), "1 800 2000 1");
    EXPECT_EQ(words("net_settings", 4), "16 1 800 2000 " + std::to_string(0x0001ABCD));   // the last two kept
    com_ns_read(&a, &b, &port);
    EXPECT_EQ(a, 800u);
    EXPECT_EQ(b, 2000u);
    EXPECT_EQ(port, 1);
}

TEST_F(SettingsFiles, MachineIdentifierLivesInTheCompRecord)
{
    uint8_t id[8];
    com_read_machineID(id);
    EXPECT_EQ(memcmp(id, "\0\0\0\0\0\0\0\0", 8), 0);   // no record yet
    com_write_machineID(reinterpret_cast<const uint8_t*>("ABCDEFGH"));
    std::string path = root.prefs() + "/434F4D50-1000";
    EXPECT_EQ(run_command("python3 -c \"import struct;d=open('" + path +
                          "','rb').read();print(len(d),struct.unpack('>I',d[:4])[0],d[117:125].decode(),sum(d[4:117]+d[125:]))\""),
              "132 2 ABCDEFGH 0");
    com_load_prefs();
    com_read_machineID(id);
    EXPECT_EQ(memcmp(id, "ABCDEFGH", 8), 0);
}

}  // namespace
