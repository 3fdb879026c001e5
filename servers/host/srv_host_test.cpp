// The user-directory start-up's notice services: the presence server's
// record from the CIM_ tags, none for a place-directory server without a
// name, and the key of the services database drawn once, kept private and
// read back on the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "crypto/sec_hash.h"
#include "host/file_test_root.h"
#include "platform/strings.h"
#include "servers/host/srv_host.h"
#include "servers/uds/uds_notices.h"

namespace {

TEST(SrvUdsStart, NoticeServicesComeFromTheConfigurationAndTheServicesKeyStays)
{
    HostFileTestRoot root;
    sec_init(5, 6);
    T_SrvConfig cfg{};
    strncpyn(cfg.domain, "example.org", sizeof cfg.domain);
    strncpyn(cfg.uds.path, root.data().c_str(), sizeof cfg.uds.path);
    strncpyn(cfg.cim.name, "cim.example.org", sizeof cfg.cim.name);
    cfg.cim.ip = 0x7F000002;
    cfg.cim.port = 9947;
    cfg.cds.ip = 0x7F000003;   // no CDS_NAME: no place-directory notices

    ASSERT_TRUE(srv_uds_start(&cfg));
    ASSERT_NE(g_uds_hcim, nullptr);
    EXPECT_EQ(g_uds_hcim->type, kSvType_Cim);
    EXPECT_STREQ(g_uds_hcim->host, "cim.example.org");
    EXPECT_EQ(g_uds_hcim->ep.address, 0x7F000002u);
    EXPECT_EQ(g_uds_hcim->ep.port, 9947);
    EXPECT_STREQ(g_uds_hcim->ticket.domain.name, "example.org");
    EXPECT_EQ(g_uds_hcds, nullptr);
    ASSERT_NE(g_uds_svc_dbh, nullptr);

    struct stat st{};
    ASSERT_EQ(stat((root.data() + "/svc_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 16);
    uint8_t first[16];
    memcpy(first, g_uds_svc_key, 16);
    const uint8_t zeros[16] = {};
    EXPECT_NE(memcmp(first, zeros, 16), 0);
    srv_uds_stop();
    EXPECT_EQ(g_uds_hcim, nullptr);

    ASSERT_TRUE(srv_uds_start(&cfg));
    EXPECT_EQ(memcmp(first, g_uds_svc_key, 16), 0);
    srv_uds_stop();
}

}  // namespace
